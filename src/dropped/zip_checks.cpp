/*
 * Decides whether a ZIP archive is acceptable before anything is unpacked. read_zip_end_record
 * finds the end record in the file's tail and passes on where the directory lies.
 * scan_archive_members then judges the entries by name, type and declared size, and stops at the
 * first problem. extract_archive builds paths from these names without repeating the checks, so
 * the scan has to come first. charge_unpacked_bytes counts an amount against the limit shared by
 * the whole drop.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "dropped/archive.h"
#include "dropped/text.h"

namespace brelvane::dropped {
namespace {

constexpr std::size_t kEndRecordBytes = 22;
// Room for the 22-byte record, the longest comment a 16-bit length allows (65535) and the 20-byte
// ZIP64 locator that may stand before the record.
constexpr std::size_t kTailBytes = 65577;

std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}

// Empty components vanish, so "a//b/" gives "a" and "b". The parts are views into name, which must
// outlive them.
std::vector<std::string_view> split_components(std::string_view name) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    auto slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    if (slash > start) parts.push_back(name.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// No root and never above the top while walking the components.
bool is_enclosed(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return false;
  if (!name.empty() && name.front() == '/') return false;
  long level = 0;
  for (auto part : split_components(name)) {
    if (part == ".") continue;
    // "a/../../b" runs through 1, 0 and -1 and is refused. "a/../b" passes here, but the scan
    // refuses any ".." later.
    level += part == ".." ? -1 : 1;
    if (level < 0) return false;
  }
  return true;
}

// The file type of the entry's mode, or none.
std::optional<std::uint32_t> entry_mode(const ZipEntry& e) {
  // Without attributes there is no type to judge, and the scan skips its type checks.
  if (e.external_attributes == 0) return std::nullopt;
  if (e.host == 0) {
    std::uint32_t mode = (e.external_attributes & 0x10) != 0 ? 040775 : 0100664;
    if ((e.external_attributes & 0x01) != 0) mode &= 0555;
    return mode;
  }
  // Host 3 is Unix, which keeps the file mode in the upper 16 bits.
  if (e.host == 3) return e.external_attributes >> 16;
  return std::nullopt;
}

}  // namespace

// "./a//b/" becomes "a/b". A ".." is kept as it is, so the result is only fit for building paths
// once the scan has ruled that out.
std::string normalized_member_path(std::string_view name) {
  std::string out;
  for (auto part : split_components(name)) {
    if (part == ".") continue;
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

std::optional<DropError> read_zip_end_record(int fd, const std::string& path, ZipEndRecord& end) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return DropError::archive_unreadable(path, os_error_text(errno));
  std::uint64_t size = std::uint64_t(st.st_size);
  if (size > ArchiveLimits::kArchiveBytes) return DropError::archive_limit(path, "archive_bytes");
  std::size_t tail_len = std::size_t(std::min<std::uint64_t>(size, kTailBytes));
  std::vector<std::uint8_t> tail(tail_len);
  std::size_t done = 0;
  while (done < tail_len) {
    // pread may return less than asked, hence the loop. A return of 0 means the file ended before
    // the size fstat gave.
    ssize_t got = ::pread(fd, tail.data() + done, tail_len - done, off_t(size - tail_len + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return DropError::archive_unreadable(path, os_error_text(errno));
    if (got == 0) {
      return DropError::archive_unreadable(path, "failed to fill whole buffer");
    }
    done += std::size_t(got);
  }
  // Below 22 bytes the start position of the search would wrap around.
  if (size < kEndRecordBytes) return DropError::archive_unreadable(path, "zip_end_index_missing");
  std::optional<std::size_t> found;
  // Searches backwards from the last place a record fits. The comment length must reach exactly to
  // the end of the file: in a 100-byte file a record at 78 needs length 0, one at 70 needs 8.
  // Signature bytes that merely occur in other data thus rarely match.
  for (std::size_t o = tail_len - kEndRecordBytes + 1; o-- > 0;) {
    const std::uint8_t* p = tail.data() + o;
    if (p[0] == 0x50 && p[1] == 0x4B && p[2] == 0x05 && p[3] == 0x06 &&
        le16(p + 20) == tail_len - (o + kEndRecordBytes)) {
      found = o;
      break;
    }
  }
  if (!found) return DropError::archive_unreadable(path, "zip_end_index_missing");
  const std::uint8_t* r = tail.data() + *found;
  std::uint16_t disk = le16(r + 4), directory_disk = le16(r + 6);
  std::uint16_t on_disk = le16(r + 8), total = le16(r + 10);
  std::uint32_t directory_size = le32(r + 12), directory_offset = le32(r + 16);
  bool zip64_locator = *found >= 20 && tail[*found - 20] == 0x50 && tail[*found - 19] == 0x4B &&
                       tail[*found - 18] == 0x06 && tail[*found - 17] == 0x07;
  // Archives split over several disks and ZIP64 archives are refused. The all-ones values are the
  // markers by which ZIP64 says that the real number is stored elsewhere.
  if (disk != 0 || directory_disk != 0 || on_disk != total || zip64_locator ||
      directory_size == 0xFFFFFFFFu || directory_offset == 0xFFFFFFFFu || total == 0xFFFF) {
    return DropError::archive_unreadable(path, "unsupported_zip_end_index");
  }
  if (total > ArchiveLimits::kEntries) return DropError::archive_limit(path, "entries");
  if (::lseek(fd, 0, SEEK_SET) < 0)
    return DropError::archive_unreadable(path, os_error_text(errno));
  end.entries = total;
  end.directory_size = directory_size;
  end.directory_offset = directory_offset;
  // Turns the tail position into a file offset: with 100000 bytes the tail starts at 34423, so a
  // record found at 65555 lies at 99978.
  end.record_offset = size - tail_len + *found;
  return std::nullopt;
}

// Maps "__MACOSX/fonts/._a.ttf" to "fonts/a.ttf", the file the companion belongs to. The result is
// not normalized, so it must be before it is compared with member names.
std::optional<std::string> apple_double_target(std::string_view name) {
  if (name.size() <= 8 || name.substr(0, 9) != "__MACOSX/") return std::nullopt;
  std::string_view rest = name.substr(9);
  auto slash = rest.rfind('/');
  std::string_view folder, base = rest;
  bool has_folder = slash != std::string_view::npos;
  if (has_folder) {
    folder = rest.substr(0, slash);
    base = rest.substr(slash + 1);
  }
  // Three bytes are the least, since "._" alone names no file.
  if (base.size() < 3 || base.substr(0, 2) != "._") return std::nullopt;
  std::string target = has_folder ? std::string(folder) + "/" : std::string();
  target += base.substr(2);
  // "__MACOSX//._a" would otherwise yield the absolute path "/a".
  if (target.front() == '/') return std::nullopt;
  auto parts = split_components(target);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i] == ".." || (i == 0 && parts[i] == ".")) return std::nullopt;
  }
  return target;
}

std::optional<DropError> scan_archive_members(const ZipArchive& archive, const std::string& path,
                                              unsigned depth_limit, std::uint64_t& unpacked) {
  const auto& entries = archive.entries();
  if (entries.size() > ArchiveLimits::kEntries) return DropError::archive_limit(path, "entries");
  std::set<std::string> seen;
  std::uint64_t total = 0, companions = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ZipEntry& e = entries[i];
    const std::string& name = e.name;
    std::string reader_error;
    if (!archive.locate(i, &reader_error)) return DropError::archive_unreadable(path, reader_error);
    if (!is_enclosed(name)) return DropError::unsafe_member(name);

    std::string normalized = normalized_member_path(name);
    auto parts = split_components(normalized);
    bool folder_name = !name.empty() && (name.back() == '/' || name.back() == '\\');
    // Counts folders only: "a/b/c.ttf" and "a/b/" both have depth 2.
    std::size_t depth = parts.size();
    if (!folder_name && depth > 0) --depth;
    if (depth > depth_limit) return DropError::input_limit(path, "depth");
    if (normalized.empty()) return DropError::unsafe_member(name);
    // The explicit length 3 is needed because the set starts with a NUL, which would end a plain C
    // string.
    if (name.find_first_of(std::string_view("\0\\:", 3)) != std::string::npos) {
      return DropError::unsafe_member(name);
    }
    for (auto part : parts) {
      // On macOS "..namedfork" below a file's path leads to its forks, not to an ordinary folder.
      if (part == ".." || part == "..namedfork") return DropError::unsafe_member(name);
    }

    if (auto mode = entry_mode(e)) {
      std::uint32_t type = *mode & 0xF000;
      if ((*mode & 0xA000) == 0xA000) return DropError::unsupported_archive_entry(name);
      // Type 0 means no type bits. A read-only file from host 0 arrives this way, as 0100664
      // masked with 0555 leaves 0444.
      if (type != 0 && type != 0x8000 && type != 0x4000) {
        return DropError::unsupported_archive_entry(name);
      }
      // Extraction recognizes folders by the trailing slash alone, so a folder mode without one
      // would be written as a file.
      if (type == 0x4000 && name.back() != '/') return DropError::unsupported_archive_entry(name);
    }

    // Comparing normalized names makes "a/b" and "./a//b" duplicates, and likewise "a" and "a/",
    // which would need the same place on disk.
    if (!seen.insert(normalized).second) return DropError::unsupported_archive_entry(name);
    if (e.uncompressed_size > ArchiveLimits::kMemberBytes) {
      return DropError::archive_limit(path, "member_bytes");
    }
    // Sizes are 32-bit here, so 200 times the compressed size always fits.
    if (e.uncompressed_size > ArchiveLimits::kExpansion * e.compressed_size) {
      return DropError::archive_limit(path, "expansion");
    }
    if (total + e.uncompressed_size > ArchiveLimits::kTotalBytes) {
      return DropError::archive_limit(path, "total_bytes");
    }
    total += e.uncompressed_size;
    if (apple_double_target(name)) {
      if (e.uncompressed_size > ArchiveLimits::kCompanionBytes) {
        return DropError::archive_limit(path, "companion_bytes");
      }
      if (companions + e.uncompressed_size > ArchiveLimits::kCompanionsTotalBytes) {
        return DropError::archive_limit(path, "companions_total_bytes");
      }
      companions += e.uncompressed_size;
    }
  }
  // Set only on success, and a sum of declared sizes. Extraction counts the real bytes again.
  unpacked = total;
  return std::nullopt;
}

std::optional<DropError> charge_unpacked_bytes(DropLimits& limits, std::uint64_t amount,
                                               const std::string& path) {
  // Subtracting instead of adding avoids overflow, and the first test keeps the subtraction from
  // wrapping. With 1536 MiB charged, 512 are left, so 600 are refused and the counter stays
  // unchanged.
  if (limits.unpacked_bytes > DropLimits::kUnpackedBytes ||
      amount > DropLimits::kUnpackedBytes - limits.unpacked_bytes) {
    return DropError::input_limit(path, "unpacked_bytes");
  }
  limits.unpacked_bytes += amount;
  return std::nullopt;
}

}  // namespace brelvane::dropped
