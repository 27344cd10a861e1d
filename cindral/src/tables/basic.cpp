/*
 * Reads selected fields of fixed-layout font tables by stepping a Reader forward and skipping what
 * is not needed. The reader's state is tested once after the last field, before a result is
 * returned, so the order and size of each read and skip must match the table layout. OS/2 and post
 * may be absent and then give an empty optional; the other tables are required.
 */
#include "tables/basic.h"

namespace cindral {

Error corrupt_table(const std::string& table, const std::string& reason) {
  return make_error("corrupt_table", Json{{"table", table}, {"reason", reason}});
}

Result<HeadTable> read_head(const Face& face) {
  if (!face.has("head")) return corrupt_table("head", "missing");
  Reader r(face.table("head"));
  HeadTable h;
  r.skip(12);
  std::uint32_t magic = r.u32();
  h.flags = r.u16();
  h.units_per_em = r.u16();
  // Passes the two 8-byte dates and the four 16-bit bounds.
  r.skip(16 + 8);
  h.mac_style = r.u16();
  r.skip(4);
  h.index_to_loc_format = r.i16();
  if (!r.ok()) return corrupt_table("head", "truncated");
  // Tested after the length, so a short table is reported as truncated.
  if (magic != 0x5F0F3CF5) return corrupt_table("head", "magic_number");
  return h;
}

Result<std::uint16_t> read_num_glyphs(const Face& face) {
  if (!face.has("maxp")) return corrupt_table("maxp", "missing");
  Reader r(face.table("maxp"));
  r.skip(4);
  std::uint16_t n = r.u16();
  if (!r.ok()) return corrupt_table("maxp", "truncated");
  if (n == 0) return corrupt_table("maxp", "no_glyphs");
  return n;
}

Result<HheaTable> read_hhea(const Face& face) {
  if (!face.has("hhea")) return corrupt_table("hhea", "missing");
  Reader r(face.table("hhea"));
  HheaTable h;
  r.skip(4);
  h.ascender = r.i16();
  h.descender = r.i16();
  h.line_gap = r.i16();
  r.skip(24);
  h.number_of_hmetrics = r.u16();
  if (!r.ok()) return corrupt_table("hhea", "truncated");
  return h;
}

Result<HmtxTable> read_hmtx(const Face& face, std::uint16_t num_glyphs) {
  auto hhea = read_hhea(face);
  if (!hhea) return hhea.error();
  if (!face.has("hmtx")) return corrupt_table("hmtx", "missing");
  std::uint16_t long_count = hhea->number_of_hmetrics;
  // The tail below repeats entry long_count - 1, so there must be at least one; more than
  // num_glyphs would write past the vectors.
  if (long_count == 0 || long_count > num_glyphs) return corrupt_table("hhea", "metric_count");
  Reader r(face.table("hmtx"));
  HmtxTable m;
  m.advances.resize(num_glyphs);
  m.lsbs.resize(num_glyphs);
  for (std::uint16_t i = 0; i < long_count; ++i) {
    m.advances[i] = r.u16();
    m.lsbs[i] = r.i16();
  }
  // With 5 glyphs and 3 full records, glyphs 3 and 4 take the advance of glyph 2 but read their
  // own sidebearings.
  for (std::uint32_t i = long_count; i < num_glyphs; ++i) {
    m.advances[i] = m.advances[long_count - 1];
    m.lsbs[i] = r.i16();
  }
  if (!r.ok()) return corrupt_table("hmtx", "truncated");
  return m;
}

Result<std::optional<Os2Table>> read_os2(const Face& face) {
  if (!face.has("OS/2")) return std::optional<Os2Table>{};
  Reader r(face.table("OS/2"));
  Os2Table o;
  o.version = r.u16();
  r.skip(2);
  o.weight_class = r.u16();
  o.width_class = r.u16();
  o.fs_type = r.u16();
  r.skip(48);
  auto vendor = r.bytes(4);
  o.fs_selection = r.u16();
  r.skip(4);
  o.typo_ascender = r.i16();
  o.typo_descender = r.i16();
  o.typo_line_gap = r.i16();
  o.win_ascent = r.u16();
  o.win_descent = r.u16();
  if (!r.ok()) return corrupt_table("OS/2", "truncated");
  // Bytes outside printable ASCII become spaces, so the id can be used as text.
  for (auto c : vendor) o.vendor_id.push_back(c >= 0x20 && c < 0x7f ? char(c) : ' ');
  return std::optional<Os2Table>(o);
}

Result<std::optional<PostTable>> read_post(const Face& face) {
  if (!face.has("post")) return std::optional<PostTable>{};
  Reader r(face.table("post"));
  PostTable p;
  r.skip(4);
  // The angle is signed 16.16 fixed point: 0xFFF40000 is -786432, which gives -12 degrees.
  p.italic_angle = r.i32() / 65536.0;
  r.skip(4);
  p.is_fixed_pitch = r.u32();
  if (!r.ok()) return corrupt_table("post", "truncated");
  return std::optional<PostTable>(p);
}

}  // namespace cindral
