#include "verify/facts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include "naming/name_table.h"
#include "tables/basic.h"
#include "util/digest.h"

namespace cindral {

namespace {

struct FtLibrary {
  FT_Library lib = nullptr;
  FtLibrary() { FT_Init_FreeType(&lib); }
  ~FtLibrary() { FT_Done_FreeType(lib); }
};

FT_Library freetype() {
  thread_local FtLibrary library;
  return library.lib;
}

struct FtFace {
  FT_Face face = nullptr;
  ~FtFace() {
    if (face) FT_Done_Face(face);
  }
};

}  // namespace

Json vertical_json(const VerticalMetrics& v) {
  return Json{{"hhea_ascender", v.hhea_ascender},   {"hhea_descender", v.hhea_descender},
              {"hhea_line_gap", v.hhea_line_gap},   {"typo_ascender", v.typo_ascender},
              {"typo_descender", v.typo_descender}, {"typo_line_gap", v.typo_line_gap},
              {"win_ascent", v.win_ascent},         {"win_descent", v.win_descent}};
}

std::string face_family(const Face& face) {
  auto names = read_names(face);
  if (!names) return "";
  if (auto s = best_name(*names, 16)) return *s;
  return best_name(*names, 1).value_or("");
}

std::string face_postscript_name(const Face& face) {
  auto names = read_names(face);
  if (!names) return "";
  return best_name(*names, 6).value_or("");
}

Result<FaceFacts> read_facts(ByteSpan data, const Face& face, std::uint32_t index) {
  FaceFacts f;
  auto head = read_head(face);
  if (!head) return head.error();
  auto n = read_num_glyphs(face);
  if (!n) return n.error();
  auto hhea = read_hhea(face);
  if (!hhea) return hhea.error();
  auto hmtx = read_hmtx(face, *n);
  if (!hmtx) return hmtx.error();
  auto os2 = read_os2(face);
  if (!os2) return os2.error();
  auto names = read_names(face);
  if (!names) return names.error();
  auto kerning = read_kerning(face, *n);
  if (!kerning) return kerning.error();

  f.num_glyphs = *n;
  f.units_per_em = head->units_per_em;
  f.outlines = outline_kind(face);
  f.family = face_family(face);
  f.postscript_name = face_postscript_name(face);
  f.vertical.hhea_ascender = hhea->ascender;
  f.vertical.hhea_descender = hhea->descender;
  f.vertical.hhea_line_gap = hhea->line_gap;
  if (*os2) {
    const Os2Table& o = **os2;
    f.fs_type = o.fs_type;
    f.vertical.typo_ascender = o.typo_ascender;
    f.vertical.typo_descender = o.typo_descender;
    f.vertical.typo_line_gap = o.typo_line_gap;
    f.vertical.win_ascent = o.win_ascent;
    f.vertical.win_descent = o.win_descent;
  }

  Sha256 adv, lsb;
  for (std::size_t g = 0; g < hmtx->advances.size(); ++g) {
    adv.add_u32(hmtx->advances[g]);
    lsb.add_i32(hmtx->lsbs[g]);
  }
  f.advances = adv.hex();
  f.sidebearings = lsb.hex();

  f.kerning = kerning.take();
  Sha256 kd;
  for (const auto& p : f.kerning.pairs) {
    kd.add_u32((std::uint32_t(p.left) << 16) | p.right);
    kd.add_i32(p.value);
  }
  f.kerning_digest = kd.hex();

  for (const auto& t : face.tables) {
    if (t.tag == make_tag("head")) {
      Bytes head_copy = head_without_adjustment(t.data);
      f.tables[t.tag] = sha256_hex(head_copy);
      if (head_copy.size() > 16) head_copy[16] &= ~0x08;
      f.head_lossless = sha256_hex(head_copy);
    } else
      f.tables[t.tag] = sha256_hex(t.data);
  }

  Sha256 hd;
  if (f.outlines == OutlineKind::kCff) {
    f.hinting = "cff_hints";
    hd.add_text(f.tables[face.has("CFF ") ? make_tag("CFF ") : make_tag("CFF2")]);
  } else {
    bool programs = face.has("fpgm") || face.has("prep") || face.has("cvt ");
    f.hinting = programs ? "truetype_instructions" : "none";
    for (const char* tag : {"fpgm", "prep", "cvt ", "gasp"}) {
      auto it = f.tables.find(make_tag(tag));
      hd.add_text(it == f.tables.end() ? std::string() : it->second);
    }
  }
  f.hinting_digest = hd.hex();
  f.rights = read_rights(face);

  // Glyph names, outlines and the Unicode map through FreeType.
  FtFace ft;
  if (FT_New_Memory_Face(freetype(), data.data(), static_cast<FT_Long>(data.size()),
                         static_cast<FT_Long>(index), &ft.face) != 0)
    return make_error("corrupt_table", Json{{"table", "outlines"}, {"reason", "unreadable"}});
  Sha256 order, outlines;
  f.has_glyph_names = FT_HAS_GLYPH_NAMES(ft.face);
  char name[256];
  for (FT_UInt g = 0; g < f.num_glyphs; ++g) {
    if (FT_HAS_GLYPH_NAMES(ft.face) && FT_Get_Glyph_Name(ft.face, g, name, sizeof name) == 0)
      order.add_text(name);
    else
      order.add_text("");
    FT_Error err =
        FT_Load_Glyph(ft.face, g, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
    if (err != 0 || ft.face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
      outlines.add_u32(0xFFFFFFFFu);
      outlines.add_i32(err);
      continue;
    }
    const FT_Outline& o = ft.face->glyph->outline;
    outlines.add_u32(static_cast<std::uint32_t>(o.n_contours));
    outlines.add_u32(static_cast<std::uint32_t>(o.n_points));
    for (int c = 0; c < o.n_contours; ++c)
      outlines.add_u32(static_cast<std::uint32_t>(o.contours[c]));
    for (int p = 0; p < o.n_points; ++p) {
      outlines.add_i32(static_cast<std::int32_t>(o.points[p].x));
      outlines.add_i32(static_cast<std::int32_t>(o.points[p].y));
      outlines.add_u32(o.tags[p] & 3);
    }
  }
  f.glyph_order = order.hex();
  f.outline_digest = outlines.hex();

  Sha256 cmap;
  if (FT_Select_Charmap(ft.face, FT_ENCODING_UNICODE) == 0) {
    FT_UInt gid = 0;
    FT_ULong cp = FT_Get_First_Char(ft.face, &gid);
    while (gid != 0) {
      cmap.add_u32(static_cast<std::uint32_t>(cp));
      cmap.add_u32(gid);
      ++f.cmap_count;
      cp = FT_Get_Next_Char(ft.face, cp, &gid);
    }
  }
  f.cmap = cmap.hex();
  return f;
}

}  // namespace cindral
