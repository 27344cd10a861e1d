/*
 * Converts between the bytes of a single sfnt font and a map of its tables. Reading copies each
 * table out of the input, so the map does not depend on the font bytes afterwards. Writing walks
 * the map twice in the same tag order, first for the directory and then for the data, so the
 * offsets computed in the first pass match where the second puts the bytes.
 */
#include <algorithm>

#include "outline/table_map.h"

namespace cindral::outline {

Result<TableMap> read_sfnt_tables(ByteSpan font) {
  Reader r(font);
  std::uint32_t version = r.u32();
  std::uint16_t count = r.u16();
  r.skip(6);
  if (!r.ok() ||
      (version != 0x00010000 && version != make_tag("OTTO") && version != make_tag("true")))
    return Error{"unsupported_format", {}};
  TableMap out;
  for (std::uint16_t i = 0; i < count; ++i) {
    std::uint32_t t = r.u32();
    r.skip(4);
    std::uint32_t off = r.u32(), len = r.u32();
    if (!r.ok()) return corrupt_table("sfnt", "directory");
    auto s = slice(font, off, len);
    if (!s) return corrupt_table(tag_text(t), "table outside the file");
    // A tag listed twice keeps the bytes of its later entry.
    out[t] = Bytes(s->begin(), s->end());
  }
  return out;
}

static std::uint32_t checksum(ByteSpan b) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < b.size(); i += 4) {
    std::uint32_t v = 0;
    // Bytes past the end count as zero, so a tail of 01 02 adds 0x01020000, the same as after
    // padding.
    for (std::size_t k = 0; k < 4; ++k) v = (v << 8) | (i + k < b.size() ? b[i + k] : 0);
    sum += v;
  }
  return sum;
}

Bytes write_sfnt(const TableMap& tables) {
  const std::uint16_t n = static_cast<std::uint16_t>(tables.size());
  // The search fields come from the largest power of two within n: 10 tables give sel 8 and pow2
  // 3, written as 128, 3 and 32.
  std::uint16_t sel = 1, pow2 = 0;
  while (2u * sel <= n) sel *= 2, ++pow2;
  Writer w;
  w.u32(has_table(tables, tag("CFF ")) || has_table(tables, tag("CFF2")) ? make_tag("OTTO")
                                                                         : 0x00010000);
  w.u16(n);
  w.u16(sel * 16);
  w.u16(pow2);
  w.u16(n * 16 - sel * 16);
  std::size_t offset = 12 + 16u * n;
  std::size_t head_at = 0;
  for (const auto& [t, b] : tables) {
    Bytes copy = b;
    if (t == tag("head") && copy.size() >= 12) std::fill(copy.begin() + 8, copy.begin() + 12, 0);
    w.u32(t);
    w.u32(checksum(copy));
    w.u32(static_cast<std::uint32_t>(offset));
    w.u32(static_cast<std::uint32_t>(b.size()));
    if (t == tag("head")) head_at = offset;
    offset += (b.size() + 3) & ~std::size_t(3);
  }
  for (const auto& [t, b] : tables) {
    std::size_t at = w.size();
    w.bytes(b);
    if (t == tag("head") && b.size() >= 12) w.patch_u32(at + 8, 0);
    w.pad4();
  }
  Bytes out = w.take();
  // The sum is taken while the adjustment field still holds zero, and the difference stored there
  // brings the whole font to 0xB1B0AFBA.
  if (head_at && has_table(tables, tag("head")) && tables.at(tag("head")).size() >= 12) {
    std::uint32_t adj = 0xB1B0AFBAu - checksum(out);
    for (int i = 0; i < 4; ++i)
      out[head_at + 8 + i] = static_cast<std::uint8_t>(adj >> (24 - 8 * i));
  }
  return out;
}

}  // namespace cindral::outline
