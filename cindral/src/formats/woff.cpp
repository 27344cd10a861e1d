#include "formats/woff.h"

#include <woff2/decode.h>
#include <woff2/encode.h>
#include <woff2/output.h>
#include <zlib.h>

#include <algorithm>
#include <string>

namespace cindral {

namespace {

Error corrupt_woff(const std::string& table, const std::string& reason) {
  return make_error("corrupt_table", Json{{"table", table}, {"reason", reason}});
}

}  // namespace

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
  if (count == 0 || count > data.size() / 20) return corrupt_woff("wOFF", "table_count");
  if (total > kMaxDecodedBytes) return corrupt_woff("wOFF", "sfnt_size");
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
    if (comp > orig || sum > std::size_t(total) + 3 * count || sum > kMaxDecodedBytes)
      return corrupt_woff(tag_text(tag), "table_length");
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

Result<Bytes> encode_woff(const Face& face) {
  std::vector<TableRecord> tables = face.tables;
  std::sort(tables.begin(), tables.end(), [](auto& a, auto& b) { return a.tag < b.tag; });
  Writer w;
  w.u32(make_tag("wOFF"));
  w.u32(face.flavor);
  w.u32(0);  // length, patched below
  w.u16(static_cast<std::uint16_t>(tables.size()));
  w.u16(0);
  std::uint32_t total = 12 + 16 * static_cast<std::uint32_t>(tables.size());
  for (const auto& t : tables) total += (static_cast<std::uint32_t>(t.data.size()) + 3) & ~3u;
  w.u32(total);
  w.u16(1);
  w.u16(0);
  w.zeros(20);  // no metadata, no private data
  std::size_t dir_at = w.size();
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
    bool use = compress2(packed.data(), &bound, t.data.data(), t.data.size(), 9) == Z_OK &&
               bound < t.data.size();
    std::size_t at = w.size();
    if (use) {
      packed.resize(bound);
      w.bytes(packed);
    } else {
      w.bytes(t.data);
    }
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
  w.patch_u32(8, static_cast<std::uint32_t>(w.size()));
  return w.take();
}

Result<Bytes> decode_woff2(ByteSpan data) {
  std::size_t final_size = woff2::ComputeWOFF2FinalSize(data.data(), data.size());
  if (final_size == 0) return corrupt_woff("wOF2", "header");
  if (final_size > kMaxDecodedBytes) return corrupt_woff("wOF2", "sfnt_size");
  std::string out;
  out.reserve(final_size);
  woff2::WOFF2StringOut sink(&out);
  sink.SetMaxSize(kMaxDecodedBytes);
  if (!woff2::ConvertWOFF2ToTTF(data.data(), data.size(), &sink))
    return corrupt_woff("wOF2", "decode_failed");
  out.resize(sink.Size());
  return Bytes(out.begin(), out.end());
}

Result<Bytes> encode_woff2(ByteSpan sfnt) {
  std::size_t cap = woff2::MaxWOFF2CompressedSize(sfnt.data(), sfnt.size());
  Bytes out(cap);
  std::size_t len = cap;
  woff2::WOFF2Params params;
  if (!woff2::ConvertTTFToWOFF2(sfnt.data(), sfnt.size(), out.data(), &len, params))
    return make_error("conversion_failed", Json{{"reason", "woff2_encode_failed"}});
  out.resize(len);
  return out;
}

}  // namespace cindral
