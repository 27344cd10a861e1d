/*
 * Reads fonts through the table readers and FreeType into plain values that can be compared for
 * equality. Each outline becomes a byte string in font units, and each line metric an integer.
 * Both functions open their own FreeType library and face over the caller's bytes and return
 * copies, so the results do not depend on the font afterwards.
 */
#include "subset/glyph_facts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H
#include FT_TRUETYPE_TABLES_H

#include "sfnt/sfnt.h"
#include "tables/basic.h"

namespace cindral::subset {

namespace {

struct Ft {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  Ft() { FT_Init_FreeType(&lib); }
  // The face goes first because it belongs to the library. A face opened from memory reads the
  // caller's bytes in place, so they must outlive this object.
  ~Ft() {
    if (face) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
  }
  bool open(ByteSpan font) {
    return lib &&
           FT_New_Memory_Face(lib, font.data(), static_cast<FT_Long>(font.size()), 0, &face) == 0;
  }
};

Error unreadable() {
  return make_error("corrupt_table", Json{{"table", "outlines"}, {"reason", "unreadable"}});
}

void put32(std::string& s, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

Result<GlyphFacts> read_glyph_facts(ByteSpan font) {
  auto face = parse_sfnt(font);
  if (!face) return face.error();
  auto n = read_num_glyphs(*face);
  if (!n) return n.error();
  auto hmtx = read_hmtx(*face, *n);
  if (!hmtx) return hmtx.error();
  GlyphFacts g;
  g.advances = hmtx->advances;
  g.lsbs = hmtx->lsbs;
  Ft ft;
  if (!ft.open(font)) return unreadable();
  bool named = FT_HAS_GLYPH_NAMES(ft.face);
  char name[256];
  for (FT_UInt gid = 0; gid < *n; ++gid) {
    // A failed lookup still adds an empty entry, which keeps names indexed by glyph.
    if (named)
      g.names.push_back(FT_Get_Glyph_Name(ft.face, gid, name, sizeof name) == 0 ? name : "");
    std::string o;
    FT_Error err =
        FT_Load_Glyph(ft.face, gid, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
    // The marker cannot be a contour count, so a glyph without an outline differs from an empty
    // one, which stores 0.
    if (err != 0 || ft.face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
      put32(o, 0xFFFFFFFFu);
      put32(o, static_cast<std::uint32_t>(err));
    } else {
      const FT_Outline& out = ft.face->glyph->outline;
      put32(o, static_cast<std::uint32_t>(out.n_contours));
      for (int c = 0; c < out.n_contours; ++c)
        put32(o, static_cast<std::uint32_t>(out.contours[c]));
      for (int p = 0; p < out.n_points; ++p) {
        put32(o, static_cast<std::uint32_t>(out.points[p].x));
        put32(o, static_cast<std::uint32_t>(out.points[p].y));
        // The low two bits tell on-curve, quadratic and cubic points apart.
        o.push_back(static_cast<char>(out.tags[p] & 3));
      }
    }
    g.outlines.push_back(std::move(o));
  }
  if (FT_Select_Charmap(ft.face, FT_ENCODING_UNICODE) == 0) {
    FT_UInt gid = 0;
    for (FT_ULong cp = FT_Get_First_Char(ft.face, &gid); gid != 0;
         cp = FT_Get_Next_Char(ft.face, cp, &gid))
      g.cmap[static_cast<std::uint32_t>(cp)] = gid;
  }
  return g;
}

Result<std::vector<std::int32_t>> line_metrics_at(
    ByteSpan font, const std::vector<std::pair<std::uint32_t, double>>& coords) {
  Ft ft;
  if (!ft.open(font)) return unreadable();
  if (!coords.empty()) {
    FT_MM_Var* mm = nullptr;
    if (FT_Get_MM_Var(ft.face, &mm)) return unreadable();
    std::vector<FT_Fixed> fixed(mm->num_axis);
    for (FT_UInt a = 0; a < mm->num_axis; ++a) {
      // Axes missing from coords stay at their default, and tags the font lacks have no effect.
      // Values are 16.16 fixed point: 62.5 becomes 4096000.
      fixed[a] = mm->axis[a].def;
      for (const auto& [tag, value] : coords)
        if (tag == mm->axis[a].tag) fixed[a] = static_cast<FT_Fixed>(value * 65536.0);
    }
    FT_Error err = FT_Set_Var_Design_Coordinates(ft.face, mm->num_axis, fixed.data());
    // Freed before the error is tested, so both outcomes release it.
    FT_Done_MM_Var(ft.lib, mm);
    if (err) return unreadable();
  }
  // Fetched after the coordinates are set, so that the values include the MVAR deltas.
  auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(ft.face, FT_SFNT_HHEA));
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ft.face, FT_SFNT_OS2));
  if (!hhea) return unreadable();
  std::vector<std::int32_t> m = {hhea->Ascender, hhea->Descender, hhea->Line_Gap, 0, 0, 0, 0, 0};
  // FreeType marks a missing OS/2 table with version 0xFFFF; the last five values then stay 0.
  if (os2 && os2->version != 0xFFFF) {
    m[3] = os2->sTypoAscender, m[4] = os2->sTypoDescender, m[5] = os2->sTypoLineGap;
    m[6] = os2->usWinAscent, m[7] = os2->usWinDescent;
  }
  return m;
}

}  // namespace cindral::subset
