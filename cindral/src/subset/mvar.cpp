/*
 * Moves font-wide metrics, such as ascenders and underline position, to one place in the design
 * space. apply_mvar walks the MVAR value records, has variation_delta work out each change from
 * the variation store, and writes the source value plus the rounded change into the output tables.
 * Coordinates are normalised and follow the axis order of the store. Records are applied one by
 * one, so an error in a later record leaves earlier changes in the output.
 */
#include "subset/mvar.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "tables/basic.h"

namespace cindral::subset {

namespace {

// Ties a value tag to a 16-bit field, offset bytes from the start of its table. is_unsigned
// decides both how the old value is read and the limits of the new one.
struct Field {
  const char* tag;
  const char* table;
  std::size_t offset;
  bool is_unsigned;
};

// Where each MVAR value tag lives.
const Field kFields[] = {
    {"hasc", "OS/2", 68, false}, {"hdsc", "OS/2", 70, false}, {"hlgp", "OS/2", 72, false},
    {"hcla", "OS/2", 74, true},  {"hcld", "OS/2", 76, true},  {"xhgt", "OS/2", 86, false},
    {"cpht", "OS/2", 88, false}, {"sbxs", "OS/2", 10, false}, {"sbys", "OS/2", 12, false},
    {"sbxo", "OS/2", 14, false}, {"sbyo", "OS/2", 16, false}, {"spxs", "OS/2", 18, false},
    {"spys", "OS/2", 20, false}, {"spxo", "OS/2", 22, false}, {"spyo", "OS/2", 24, false},
    {"strs", "OS/2", 26, false}, {"stro", "OS/2", 28, false}, {"hcrs", "hhea", 18, false},
    {"hcrn", "hhea", 20, false}, {"hcof", "hhea", 22, false}, {"undo", "post", 8, false},
    {"unds", "post", 10, false}, {"vasc", "vhea", 4, false},  {"vdsc", "vhea", 6, false},
    {"vlgp", "vhea", 8, false},  {"vcrs", "vhea", 22, false}, {"vcrn", "vhea", 24, false},
    {"vcof", "vhea", 26, false},
};

// 16384 stands for 1.0, so 8192 gives 0.5 and -16384 gives -1.0.
double f2dot14(std::int16_t v) { return v / 16384.0; }

}  // namespace

// outer picks a data block and inner a row in it. The row has one delta per region, and the result
// is their sum, each weighted by how far coords lies inside its region. It is not rounded.
Result<double> variation_delta(ByteSpan store, std::uint16_t outer, std::uint16_t inner,
                               const std::vector<double>& coords, const std::string& table) {
  auto bad = [&] { return corrupt_table(table, "item variation store"); };
  Reader r(store);
  std::uint16_t format = r.u16();
  std::uint32_t regions_at = r.u32();
  std::uint16_t data_count = r.u16();
  if (!r.ok() || format != 1 || outer >= data_count) return bad();
  r.skip(4u * outer);
  std::uint32_t data_at = r.u32();
  Reader regions(store, regions_at);
  std::uint16_t axis_count = regions.u16(), region_count = regions.u16();
  Reader d(store, data_at);
  std::uint16_t item_count = d.u16(), word_field = d.u16(), region_index_count = d.u16();
  if (!regions.ok() || !d.ok() || inner >= item_count) return bad();
  bool long_words = word_field & 0x8000;
  std::uint16_t words = word_field & 0x7fff;
  if (words > region_index_count) return bad();
  std::vector<std::uint16_t> indexes(region_index_count);
  for (auto& i : indexes) i = d.u16();
  // The first words columns are wide and the rest half as wide. With 3 regions, 1 word and no long
  // flag a row takes 2 + 2 = 4 bytes, so inner = 2 skips 8. The check above keeps the subtraction
  // from wrapping.
  std::size_t row =
      (long_words ? 4u : 2u) * words + (long_words ? 2u : 1u) * (region_index_count - words);
  d.skip(row * inner);
  double delta = 0;
  for (std::uint16_t k = 0; k < region_index_count; ++k) {
    std::int32_t v = k < words ? (long_words ? d.i32() : d.i16()) : (long_words ? d.i16() : d.i8());
    if (indexes[k] >= region_count) return bad();
    // A region takes 6 bytes per axis after a 4-byte header: with 2 axes, region 3 starts 40 bytes
    // into the list.
    Reader reg(store, regions_at + 4 + 6u * axis_count * indexes[k]);
    double scalar = 1;
    for (std::uint16_t a = 0; a < axis_count; ++a) {
      double start = f2dot14(reg.i16()), peak = f2dot14(reg.i16()), end = f2dot14(reg.i16());
      double c = a < coords.size() ? coords[a] : 0;
      // Such an axis leaves the weight unchanged. The c == peak test must come before the range
      // test: with peak and end both 1, c = 1 would otherwise count as outside and lose the full
      // delta.
      if (peak == 0 || start > peak || peak > end || (start < 0 && end > 0) || c == peak) continue;
      if (c <= start || c >= end) {
        scalar = 0;
        break;
      }
      // With start 0, peak 1 and c = 0.25 the factor is 0.25, so a delta of 40 adds 10. Neither
      // divisor can be zero, as c lies strictly between start and end and is not the peak.
      scalar *= c < peak ? (c - start) / (peak - start) : (end - c) / (end - peak);
    }
    if (!reg.ok()) return bad();
    delta += scalar * v;
  }
  if (!d.ok()) return bad();
  return delta;
}

Status apply_mvar(ByteSpan mvar, const std::vector<double>& coords, const TableMap& source,
                  TableMap& out) {
  if (mvar.empty()) return ok_status();
  Reader r(mvar);
  r.skip(6);
  std::uint16_t record_size = r.u16(), record_count = r.u16(), store_at = r.u16();
  if (!r.ok() || record_size < 8 || store_at == 0 || store_at > mvar.size())
    return corrupt_table("MVAR", "header");
  ByteSpan store = mvar.subspan(store_at);
  for (std::uint16_t i = 0; i < record_count; ++i) {
    // Records are stepped by their declared size, so ones longer than the 8 bytes read here still
    // line up.
    Reader rec(mvar, 12 + std::size_t(record_size) * i);
    std::uint32_t tag = rec.u32();
    std::uint16_t outer = rec.u16(), inner = rec.u16();
    if (!rec.ok()) return corrupt_table("MVAR", "value records");
    auto delta = variation_delta(store, outer, inner, coords, "MVAR");
    if (!delta.ok()) return delta.error();
    // Halves round upwards: 2.5 becomes 3 and -2.5 becomes -2.
    std::int32_t add = static_cast<std::int32_t>(std::floor(*delta + 0.5));
    std::uint32_t table = 0;
    std::size_t offset = 0;
    bool is_unsigned = false;
    for (const auto& f : kFields)
      if (make_tag(f.tag) == tag)
        table = make_tag(f.table), offset = f.offset, is_unsigned = f.is_unsigned;
    // Each gasp range takes 4 bytes after a 4-byte header, so gsp2 lands at offset 12.
    std::string text = tag_text(tag);
    // gasp range limits: gsp0 to gsp9
    if (text.size() == 4 && text.compare(0, 3, "gsp") == 0 && text[3] >= '0' && text[3] <= '9')
      table = make_tag("gasp"), offset = 4 + 4u * static_cast<unsigned>(text[3] - '0'),
      is_unsigned = true;
    // A tag that matched nothing leaves table at 0 and is skipped, as is a field that either copy
    // of the table is missing or too short to hold.
    auto from = source.find(table);
    auto it = out.find(table);
    if (!table || from == source.end() || it == out.end() || from->second.size() < offset + 2 ||
        it->second.size() < offset + 2)
      continue;
    Bytes& b = it->second;
    // The base comes from the source, so whatever the output holds in this field is replaced, not
    // added to.
    std::int32_t old = (from->second[offset] << 8) | from->second[offset + 1];
    if (!is_unsigned && old >= 0x8000) old -= 0x10000;
    std::int32_t v = old + add;
    // Clamping stops a wrap: 65530 + 10 is stored as 65535, not 4.
    v = is_unsigned ? std::clamp(v, 0, 0xffff) : std::clamp(v, -0x8000, 0x7fff);
    b[offset] = static_cast<std::uint8_t>((v >> 8) & 0xff);
    b[offset + 1] = static_cast<std::uint8_t>(v & 0xff);
  }
  return ok_status();
}

}  // namespace cindral::subset
