/*
 * Reads ZIP central directories into entries, finds where a member's data starts, and streams that
 * member out decompressed. A caller opens the archive with an end record it has already found,
 * asks locate for one entry's data offset, then hands entry and offset to a ZipMemberStream and
 * calls read until it returns 0 or -1. File access goes through pread at explicit offsets, so the
 * caller's descriptor must stay open but its position is never used or moved. Failures come back
 * as text, through the error argument or the stream's own error string.
 */
#include "dropped/zip_reader.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>

#include "dropped/text.h"

namespace brelvane::dropped {
namespace {

constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kCentralBytes = 46;
constexpr std::size_t kLocalBytes = 30;
constexpr std::size_t kChunk = 65536;

// Code page 437, bytes 0x80 to 0xFF.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
  // Widening before the shift matters: a top byte of 0x80 or more shifted by 24 would not fit a
  // signed int.
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}

// Three bytes are enough because no value in the table exceeds 0xFFFF. For example 0xE9 takes the
// middle branch and becomes C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

std::string decode_cp437(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  // Iterating as unsigned char keeps high bytes positive; as a signed char they would give a
  // negative table index.
  for (unsigned char c : raw) append_utf8(out, c < 0x80 ? char32_t(c) : kCp437High[c - 0x80]);
  return out;
}

// Reads exactly n bytes at offset: 0, or an errno (EIO for a short read).
int pread_exact(int fd, void* buffer, std::size_t n, std::uint64_t offset) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = ::pread(fd, out + done, n - done, off_t(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    // End of file before n bytes gives -1. Real errno values are positive, so callers test err < 0
    // to tell a truncated file from an I/O error.
    if (got == 0) return -1;
    done += std::size_t(got);
  }
  return 0;
}

}  // namespace

std::string zip_io_error(int err) { return "i/o error: " + os_error_text(err); }

std::optional<ZipArchive> ZipArchive::open(int fd, std::uint64_t file_size, const ZipEndRecord& end,
                                           std::string* error) {
  // The sum is taken in 64 bits, since two 32-bit fields could wrap and slip under the bound.
  std::uint64_t directory_end = std::uint64_t(end.directory_offset) + end.directory_size;
  if (directory_end > end.record_offset || end.record_offset > file_size) {
    *error = "invalid Zip archive: Invalid central directory size or offset";
    return std::nullopt;
  }
  // The check above limits this allocation to the size of the file.
  std::vector<std::uint8_t> directory(end.directory_size);
  if (int err = pread_exact(fd, directory.data(), directory.size(), end.directory_offset)) {
    *error = err < 0 ? "invalid Zip archive: Truncated central directory" : zip_io_error(err);
    return std::nullopt;
  }
  ZipArchive archive;
  archive.fd_ = fd;
  // Local headers and member data must end before the directory begins; locate checks against this
  // bound.
  archive.data_end_ = end.directory_offset;
  // One more entry than the end record states is enough to see that the counts differ.
  std::size_t cap = std::size_t(end.entries) + 1;
  std::size_t pos = 0;
  // Stops at the end of the directory or at the cap, and a count that differs from the end record
  // is no error here. With 3 stated entries and 5 present, 4 are kept.
  while (pos < directory.size() && archive.entries_.size() < cap) {
    const std::uint8_t* h = directory.data() + pos;
    // The length test comes first so that the signature and the fixed fields below are never read
    // past the buffer.
    if (directory.size() - pos < kCentralBytes || le32(h) != kCentralSignature) {
      *error = "invalid Zip archive: Invalid Central Directory header";
      return std::nullopt;
    }
    std::size_t name_len = le16(h + 28), extra_len = le16(h + 30), comment_len = le16(h + 32);
    // The variable parts follow the fixed 46 bytes, so a 9-byte name with no extra field or
    // comment makes a record of 55 bytes.
    std::size_t total = kCentralBytes + name_len + extra_len + comment_len;
    if (directory.size() - pos < total) {
      *error = "invalid Zip archive: Invalid Central Directory header";
      return std::nullopt;
    }
    ZipEntry e;
    e.host = h[5];
    e.flags = le16(h + 8);
    e.method = le16(h + 10);
    e.crc32 = le32(h + 16);
    e.compressed_size = le32(h + 20);
    e.uncompressed_size = le32(h + 24);
    e.external_attributes = le32(h + 38);
    e.local_header_offset = le32(h + 42);
    // In ZIP64 archives all ones in a 32-bit field means that the real value is in the extra
    // field, which is not parsed here. Offset 34 holds the number of the disk on which the member
    // starts.
    if (e.compressed_size == 0xFFFFFFFFu || e.uncompressed_size == 0xFFFFFFFFu ||
        e.local_header_offset == 0xFFFFFFFFu || le16(h + 34) != 0) {
      *error = "unsupported Zip archive: ZIP64 and multi-disk entries are not supported";
      return std::nullopt;
    }
    std::string_view raw(reinterpret_cast<const char*>(h + kCentralBytes), name_len);
    // Bit 11 declares the name to be UTF-8.
    if ((e.flags & 0x0800) != 0) {
      if (!is_utf8(raw)) {
        *error = "invalid Zip archive: File name is not valid UTF-8";
        return std::nullopt;
      }
      e.name = std::string(raw);
    } else {
      e.name = decode_cp437(raw);
    }
    archive.entries_.push_back(std::move(e));
    pos += total;
  }
  return archive;
}

std::optional<std::uint64_t> ZipArchive::locate(std::size_t index, std::string* error) const {
  const ZipEntry& e = entries_.at(index);
  std::uint8_t h[kLocalBytes];
  if (e.local_header_offset + kLocalBytes > data_end_) {
    *error = "invalid Zip archive: Invalid local file header";
    return std::nullopt;
  }
  if (int err = pread_exact(fd_, h, kLocalBytes, e.local_header_offset)) {
    *error = err < 0 ? "invalid Zip archive: Invalid local file header" : zip_io_error(err);
    return std::nullopt;
  }
  if (le32(h) != kLocalSignature) {
    *error = "invalid Zip archive: Invalid local file header";
    return std::nullopt;
  }
  // The name and extra lengths are taken from the local header because its extra field may differ
  // in length from the central one. A header at 100 with a 9-byte name and 28 extra bytes puts the
  // data at 100 + 30 + 9 + 28 = 167.
  std::uint64_t data = e.local_header_offset + kLocalBytes + le16(h + 26) + le16(h + 28);
  if (data + e.compressed_size > data_end_) {
    *error = "invalid Zip archive: Member data lies outside the archive";
    return std::nullopt;
  }
  return data;
}

// Keeps the zlib state and its input buffer together on the heap. zlib's internal state points
// back to the z_stream, so it must not move once initialised, and ready limits inflateEnd to
// streams whose initialisation succeeded.
struct ZipMemberStream::Inflater {
  z_stream z{};
  std::vector<std::uint8_t> input = std::vector<std::uint8_t>(kChunk);
  bool ready = false;
  ~Inflater() {
    if (ready) inflateEnd(&z);
  }
};

// A constructor cannot return a failure, so problems are left in error_ and the first read reports
// them as -1.
ZipMemberStream::ZipMemberStream(const ZipArchive& archive, const ZipEntry& entry,
                                 std::uint64_t data_offset)
    : fd_(archive.fd()),
      method_(entry.method),
      expected_crc_(entry.crc32),
      next_offset_(data_offset),
      compressed_left_(entry.compressed_size) {
  if (method_ == 8 && compressed_left_ == 0) {
    finished_ = true;  // some archivers store empty members as deflated without any data
  } else if (method_ == 8) {
    inflater_ = std::make_unique<Inflater>();
    // Negative window bits select raw deflate data, because ZIP members carry no zlib header or
    // trailer.
    inflater_->ready = inflateInit2(&inflater_->z, -MAX_WBITS) == Z_OK;
    if (!inflater_->ready) error_ = "corrupt deflate stream";
  } else if (method_ != 0) {
    error_ = "unsupported Zip archive: Compression method not supported";
  }
}

// Defined here because unique_ptr needs the complete Inflater type to destroy it.
ZipMemberStream::~ZipMemberStream() = default;

// Returns stored bytes directly and deflated ones through inflate, updating the CRC over the
// uncompressed output. An error is final: later calls return -1 again. capacity must be above 0,
// since a stored member treats a zero-length read as its end.
long ZipMemberStream::read(std::uint8_t* buffer, std::size_t capacity) {
  if (!error_.empty()) return -1;
  if (capacity > kChunk) capacity = kChunk;
  if (method_ == 0) {
    std::size_t n = std::size_t(std::min<std::uint64_t>(capacity, compressed_left_));
    if (n > 0) {
      if (int err = pread_exact(fd_, buffer, n, next_offset_)) {
        error_ = err < 0 ? "unexpected end of file" : zip_io_error(err);
        return -1;
      }
      next_offset_ += n;
      compressed_left_ -= n;
      crc_ = std::uint32_t(crc32(crc_, buffer, uInt(n)));
      return long(n);
    }
    finished_ = true;
  }
  while (!finished_) {
    z_stream& z = inflater_->z;
    // Input is refilled only once zlib has used up the previous chunk, as a refill overwrites the
    // buffer from its start.
    if (z.avail_in == 0 && compressed_left_ > 0) {
      std::size_t n = std::size_t(std::min<std::uint64_t>(kChunk, compressed_left_));
      if (int err = pread_exact(fd_, inflater_->input.data(), n, next_offset_)) {
        error_ = err < 0 ? "unexpected end of file" : zip_io_error(err);
        return -1;
      }
      next_offset_ += n;
      compressed_left_ -= n;
      z.next_in = inflater_->input.data();
      z.avail_in = uInt(n);
    }
    z.next_out = buffer;
    z.avail_out = uInt(capacity);
    int rc = inflate(&z, Z_NO_FLUSH);
    std::size_t produced = capacity - z.avail_out;
    // The last output can arrive together with the end marker. Those bytes are returned first, and
    // the next call skips the loop and checks the CRC.
    if (rc == Z_STREAM_END) {
      finished_ = true;
    } else if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_MEM_ERROR) {
      error_ = "corrupt deflate stream";
      return -1;
    } else if (produced == 0 && z.avail_in == 0 && compressed_left_ == 0) {
      error_ = "incomplete deflate stream";
      return -1;
    }
    if (produced > 0) {
      crc_ = std::uint32_t(crc32(crc_, buffer, uInt(produced)));
      return long(produced);
    }
  }
  // Reached only when the member is finished. An empty deflated member arrives here with a CRC of
  // 0.
  if (crc_ != expected_crc_) {
    error_ = "Invalid checksum";
    return -1;
  }
  return 0;
}

}  // namespace brelvane::dropped
