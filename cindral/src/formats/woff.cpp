/*
 * Converts between sfnt bytes and the two WOFF containers. WOFF 1 is packed and unpacked here
 * table by table with zlib, while WOFF 2 goes through the woff2 library with stderr silenced.
 * Decoding yields only the sfnt, so metadata and private data survive a conversion only if
 * read_container_blocks fetches them and an encoder is given them; container_blocks_carried can
 * then check the result. Both decoders hold the output to max_decoded_bytes of the input size.
 */
#include "formats/woff.h"

#include <brotli/decode.h>
#include <woff2/decode.h>
#include <woff2/encode.h>
#include <woff2/output.h>
#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>

#include "naming/name_table.h"
#include "util/isolated.h"

namespace cindral {

namespace {

Error corrupt_woff(const std::string& table, const std::string& reason) {
  return make_error("corrupt_table", Json{{"table", table}, {"reason", reason}});
}

std::string base64(ByteSpan data) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each round packs up to three bytes into 24 bits and emits four 6-bit digits; digits with no
  // input byte become '='. The single byte 0x4D gives 0x4D0000, digits 19 and 16, hence "TQ==".
  for (std::size_t i = 0; i < data.size(); i += 3) {
    std::uint32_t v = data[i] << 16;
    if (i + 1 < data.size()) v |= data[i + 1] << 8;
    if (i + 2 < data.size()) v |= data[i + 2];
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += i + 1 < data.size() ? abc[(v >> 6) & 63] : '=';
    out += i + 2 < data.size() ? abc[v & 63] : '=';
  }
  return out;
}

// The private block goes last, on a 4-byte boundary; the header's length follows it.
void append_private(Bytes& font, std::size_t header_at, const Bytes& data) {
  if (data.empty()) return;
  Writer w(std::move(font));
  w.pad4();
  std::size_t at = w.size();
  w.bytes(data);
  w.patch_u32(header_at, static_cast<std::uint32_t>(at));
  w.patch_u32(header_at + 4, static_cast<std::uint32_t>(data.size()));
  // The total length was set before this block existed, so it is patched again to include it.
  w.patch_u32(8, static_cast<std::uint32_t>(w.size()));
  font = w.take();
}

// The woff2 library reports every file it writes ("Compressed N to M.") on stderr, which is
// kept for the engine's own words: while any of its calls runs, stderr points to /dev/null.
class QuietStderr {
 public:
  QuietStderr() {
    static const bool held = (hold_while_forking(mutex_), true);
    (void)held;
    std::lock_guard<std::mutex> lock(mutex_);
    // Descriptor 2 belongs to the whole process, so overlapping users share one redirection. With
    // two threads users_ goes 0, 1, 2, 1, 0: only the first step replaces stderr and only the last
    // restores it.
    if (users_++ > 0) return;
    std::fflush(stderr);
    saved_ = ::dup(2);
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Redirects only when the old descriptor was saved, as it could not be restored otherwise.
    if (saved_ >= 0 && null >= 0) ::dup2(null, 2);
    if (null >= 0) ::close(null);
  }
  ~QuietStderr() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--users_ > 0) return;
    // Text still buffered must go to /dev/null before the real stderr returns.
    std::fflush(stderr);
    if (saved_ >= 0) {
      ::dup2(saved_, 2);
      ::close(saved_);
    }
    saved_ = -1;
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  static inline std::mutex mutex_;
  static inline int users_ = 0;
  static inline int saved_ = -1;
};

}  // namespace

ContainerBlocks read_container_blocks(ByteSpan file) {
  ContainerBlocks out;
  Reader sig(file);
  std::uint32_t signature = sig.u32();
  bool woff2 = signature == make_tag("wOF2");
  if (!sig.ok() || (!woff2 && signature != make_tag("wOFF"))) return out;
  // The block fields start at offset 24 in WOFF and 28 in WOFF 2, whose header has one more 32-bit
  // field before them.
  Reader r(file, woff2 ? 28 : 24);
  std::uint32_t meta_off = r.u32(), meta_len = r.u32(), meta_orig = r.u32();
  std::uint32_t priv_off = r.u32(), priv_len = r.u32();
  if (!r.ok()) return out;
  auto meta = slice(file, meta_off, meta_len);
  if (meta_len && meta) {
    // The declared size decides the allocation below, so it must be non-zero and within the limit
    // first.
    bool ok = meta_orig && meta_orig <= max_decoded_bytes(file.size());
    Bytes xml(ok ? meta_orig : 0);
    if (ok && woff2) {
      std::size_t size = xml.size();
      ok = BrotliDecoderDecompress(meta->size(), meta->data(), &size, xml.data()) ==
               BROTLI_DECODER_RESULT_SUCCESS &&
           size == xml.size();
    } else if (ok) {
      uLongf size = xml.size();
      ok = uncompress(xml.data(), &size, meta->data(), meta->size()) == Z_OK && size == xml.size();
    }
    // Decoding counts only if it fills exactly meta_orig bytes; otherwise the block is kept in its
    // compressed form.
    if (ok)
      out.metadata = std::move(xml);
    else
      out.metadata_stored = Bytes(meta->begin(), meta->end());
  }
  auto priv = slice(file, priv_off, priv_len);
  if (priv_len && priv) out.private_data = Bytes(priv->begin(), priv->end());
  return out;
}

bool container_blocks_carried(const ContainerBlocks& blocks, ByteSpan file) {
  ContainerBlocks got = read_container_blocks(file);
  // metadata_stored is left out of the comparison, in line with the encoders, which write only
  // `metadata`.
  return got.metadata == blocks.metadata && got.private_data == blocks.private_data;
}

Json container_blocks_json(const ContainerBlocks& b) {
  if (b.empty()) return nullptr;
  Json out{{"metadata", nullptr}, {"metadata_base64", nullptr}, {"private_data_base64", nullptr}};
  // Text must be valid UTF-8 to go into JSON as a string; other bytes go out as base64. Under
  // metadata_base64 a reader may therefore find either decoded or still compressed data.
  if (!b.metadata.empty() && valid_utf8(ByteSpan(b.metadata)))
    out["metadata"] = std::string(b.metadata.begin(), b.metadata.end());
  else if (!b.metadata.empty())
    out["metadata_base64"] = base64(b.metadata);
  else if (!b.metadata_stored.empty())
    out["metadata_base64"] = base64(b.metadata_stored);
  if (!b.private_data.empty()) out["private_data_base64"] = base64(b.private_data);
  return out;
}

Result<Bytes> decode_woff(ByteSpan data) {
  Reader r(data);
  std::uint32_t signature = r.u32();
  std::uint32_t flavor = r.u32();
  std::uint32_t length = r.u32();
  std::uint16_t count = r.u16();
  r.u16();  // reserved
  std::uint32_t total = r.u32();
  r.skip(24);  // versions, metadata and private blocks
  if (!r.ok() || signature != make_tag("wOFF")) return corrupt_woff("wOFF", "truncated_header");
  if (length != data.size()) return corrupt_woff("wOFF", "length_mismatch");
  // A directory entry takes 20 bytes, so a 1000-byte file can list at most 50 tables.
  if (count == 0 || count > data.size() / 20) return corrupt_woff("wOFF", "table_count");
  const std::size_t limit = max_decoded_bytes(data.size());
  if (total > limit) return corrupt_woff("wOFF", "sfnt_size");
  // Sized once and never grown, because `tables` holds spans into these buffers until write_sfnt
  // has run.
  std::vector<Bytes> decoded(count);
  std::vector<std::pair<std::uint32_t, ByteSpan>> tables;
  std::size_t sum = 12 + 16 * std::size_t(count);
  for (std::uint16_t i = 0; i < count; ++i) {
    std::uint32_t tag = r.u32(), off = r.u32(), comp = r.u32(), orig = r.u32();
    r.u32();  // checksum of the original table, recomputed on writing
    if (!r.ok()) return corrupt_woff("wOFF", "truncated_directory");
    auto src = slice(data, off, comp);
    if (!src) return corrupt_woff(tag_text(tag), "offset_out_of_range");
    sum += (std::size_t(orig) + 3) & ~std::size_t(3);
    // Checked before the buffer is allocated. The slack of 3 bytes per table admits a header total
    // that counts unpadded lengths, while `sum` counts padded ones: a 5-byte table adds 8.
    if (comp > orig || sum > std::size_t(total) + 3 * count || sum > limit)
      return corrupt_woff(tag_text(tag), "table_length");
    // Equal lengths mark a table stored uncompressed, so its span points straight into the input.
    if (comp == orig) {
      tables.emplace_back(tag, *src);
      continue;
    }
    decoded[i].resize(orig);
    uLongf out_len = orig;
    if (uncompress(decoded[i].data(), &out_len, src->data(), src->size()) != Z_OK ||
        out_len != orig)
      return corrupt_woff(tag_text(tag), "zlib_stream");
    tables.emplace_back(tag, decoded[i]);
  }
  for (std::size_t i = 0; i < tables.size(); ++i)
    for (std::size_t j = i + 1; j < tables.size(); ++j)
      if (tables[i].first == tables[j].first)
        return corrupt_woff(tag_text(tables[i].first), "duplicate_table");
  return write_sfnt(flavor, tables);
}

Result<Bytes> encode_woff(const Face& face, const ContainerBlocks* blocks) {
  std::vector<TableRecord> tables = face.tables;
  // Sorts a copy, so the directory is in tag order and the caller's face keeps its own.
  std::sort(tables.begin(), tables.end(), [](auto& a, auto& b) { return a.tag < b.tag; });
  Writer w;
  w.u32(make_tag("wOFF"));
  w.u32(face.flavor);
  w.u32(0);  // length, patched below
  w.u16(static_cast<std::uint16_t>(tables.size()));
  w.u16(0);
  std::uint32_t total = 12 + 16 * static_cast<std::uint32_t>(tables.size());
  // Tables of 10 and 8 bytes give 12 + 32 + 12 + 8 = 64.
  for (const auto& t : tables) total += (static_cast<std::uint32_t>(t.data.size()) + 3) & ~3u;
  w.u32(total);
  w.u16(1);
  w.u16(0);
  w.zeros(20);  // no metadata, no private data
  std::size_t dir_at = w.size();
  // Reserves the directory; its entries are patched in once each table's offset and stored length
  // are known.
  w.zeros(20 * tables.size());
  // The sfnt that decoding gives back, for the original checksums (head's adjustment zeroed).
  Bytes sfnt = write_sfnt(face);
  auto decoded_faces = parse_faces(sfnt);
  if (!decoded_faces) return decoded_faces.error();
  const Face& decoded = decoded_faces->front();
  for (std::size_t i = 0; i < tables.size(); ++i) {
    const auto& t = tables[i];
    uLongf bound = compressBound(t.data.size());
    Bytes packed(bound);
    // Compressed data is used only when strictly smaller, since equal lengths tell a decoder that
    // the table is stored raw.
    bool use = compress2(packed.data(), &bound, t.data.data(), t.data.size(), 9) == Z_OK &&
               bound < t.data.size();
    std::size_t at = w.size();
    if (use) {
      packed.resize(bound);
      w.bytes(packed);
    } else {
      w.bytes(t.data);
    }
    // Taken before padding, because the directory records the unpadded length.
    std::size_t stored = w.size() - at;
    w.pad4();
    const TableRecord* rec = decoded.find(t.tag);
    std::size_t d = dir_at + 20 * i;
    w.patch_u32(d, t.tag);
    w.patch_u32(d + 4, static_cast<std::uint32_t>(at));
    w.patch_u32(d + 8, static_cast<std::uint32_t>(stored));
    w.patch_u32(d + 12, static_cast<std::uint32_t>(t.data.size()));
    w.patch_u32(d + 16, rec ? rec->checksum : table_checksum(t.data));
  }
  if (blocks && !blocks->metadata.empty()) {
    uLongf bound = compressBound(blocks->metadata.size());
    Bytes packed(bound);
    if (compress2(packed.data(), &bound, blocks->metadata.data(), blocks->metadata.size(), 9) !=
        Z_OK)
      return make_error("conversion_failed", Json{{"reason", "woff_metadata_encode_failed"}});
    packed.resize(bound);
    w.pad4();
    // Offsets 24, 28 and 32 hold the block's position, compressed length and original length, as
    // read_container_blocks expects.
    w.patch_u32(24, static_cast<std::uint32_t>(w.size()));
    w.patch_u32(28, static_cast<std::uint32_t>(packed.size()));
    w.patch_u32(32, static_cast<std::uint32_t>(blocks->metadata.size()));
    w.bytes(packed);
  }
  // Must precede append_private, which patches the length again if it adds a block.
  w.patch_u32(8, static_cast<std::uint32_t>(w.size()));
  Bytes out = w.take();
  if (blocks) append_private(out, 36, blocks->private_data);
  return out;
}

Result<Bytes> decode_woff2(ByteSpan data) {
  std::size_t final_size = woff2::ComputeWOFF2FinalSize(data.data(), data.size());
  if (final_size == 0) return corrupt_woff("wOF2", "header");
  const std::size_t limit = max_decoded_bytes(data.size());
  if (final_size > limit) return corrupt_woff("wOF2", "sfnt_size");
  std::string out;
  out.reserve(final_size);
  woff2::WOFF2StringOut sink(&out);
  // final_size is only what the header declares, so the sink enforces the limit on what is really
  // written.
  sink.SetMaxSize(limit);
  bool decoded;
  {
    QuietStderr quiet;
    decoded = woff2::ConvertWOFF2ToTTF(data.data(), data.size(), &sink);
  }
  if (!decoded)
    return corrupt_woff("wOF2", "decode_failed");
  // Cuts the string to the bytes the sink received.
  out.resize(sink.Size());
  return Bytes(out.begin(), out.end());
}

Result<Bytes> encode_woff2(ByteSpan sfnt, const ContainerBlocks* blocks) {
  woff2::WOFF2Params params;
  if (blocks) params.extended_metadata.assign(blocks->metadata.begin(), blocks->metadata.end());
  // The metadata must already be in `params`, as the bound depends on its length.
  std::size_t cap = woff2::MaxWOFF2CompressedSize(sfnt.data(), sfnt.size(), params.extended_metadata);
  Bytes out(cap);
  // Goes in as the buffer's capacity and comes back as the number of bytes written.
  std::size_t len = cap;
  bool encoded;
  {
    QuietStderr quiet;
    encoded = woff2::ConvertTTFToWOFF2(sfnt.data(), sfnt.size(), out.data(), &len, params);
  }
  if (!encoded)
    return make_error("conversion_failed", Json{{"reason", "woff2_encode_failed"}});
  out.resize(len);
  // The private offset field is at 40 here, against 36 in WOFF.
  if (blocks) append_private(out, 40, blocks->private_data);
  return out;
}

}  // namespace cindral
