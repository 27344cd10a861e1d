/*
 * Gathers the facts of one face from two readings of the same font: its parsed tables give counts,
 * metrics, kerning, hints, names and rights, while FreeType, opened on the raw bytes, gives glyph
 * names, outlines and the Unicode map. read_facts reads the basic tables first and returns at the
 * first error; the layout and hint helpers answer with partial or fallback values instead. A
 * digest depends on the order in which values are fed to it, so changing that order changes every
 * comparison with digests made before. The hinting digest is built from table digests, so the
 * tables must be hashed first.
 */
#include "verify/facts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include "naming/name_table.h"
#include "tables/cff_read.h"
#include "tables/glyf_source.h"

#include <set>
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
  // A FreeType library must not be used by several threads at once without locking, so each thread
  // gets its own, released when the thread ends.
  thread_local FtLibrary library;
  return library.lib;
}

// Closes the face on every way out of read_facts; the pointer stays null when opening failed.
struct FtFace {
  FT_Face face = nullptr;
  ~FtFace() {
    if (face) FT_Done_Face(face);
  }
};

// The feature tags of a GSUB or GPOS table, each once, sorted; `skip` left out. Damaged data
// gives what could be read.
std::vector<std::string> feature_tags(ByteSpan table, const std::string& skip = {}) {
  // Scripts and languages often list the same feature separately; the set merges these and sorts
  // them.
  std::set<std::string> tags;
  Reader r(table);
  // The header holds the offset of the feature list at byte 6. Zero or a failed read gives no
  // tags.
  r.seek(6);
  std::uint16_t list = r.u16();
  if (!r.ok() || !list) return {};
  r.seek(list);
  std::uint16_t count = r.u16();
  for (std::uint16_t i = 0; r.ok() && i < count; ++i) {
    std::uint32_t t = r.u32();
    // Skips the record's offset. The ok test comes after it, so a record cut off in the middle
    // adds no tag.
    r.u16();
    if (r.ok() && tag_text(t) != skip) tags.insert(tag_text(t));
  }
  return {tags.begin(), tags.end()};
}

// The number of classes (first and second) of every class-based pair adjustment subtable of
// GPOS, extension lookups unwrapped.
std::uint32_t class_count(ByteSpan gpos) {
  Reader r(gpos);
  r.seek(8);
  std::uint16_t lookups = r.u16();
  if (!r.ok() || !lookups) return 0;
  r.seek(lookups);
  std::uint16_t n = r.u16();
  std::uint32_t total = 0;
  for (std::uint16_t i = 0; r.ok() && i < n; ++i) {
    // Lookup offsets count from the start of the lookup list. With the list at 100, the entry for
    // i = 2 is at 100 + 2 + 4 = 106.
    r.seek(lookups + 2 + 2u * i);
    std::size_t at = lookups + std::size_t(r.u16());
    Reader l(gpos);
    l.seek(at);
    std::uint16_t type = l.u16();
    l.u16();
    std::uint16_t subs = l.u16();
    for (std::uint16_t k = 0; l.ok() && k < subs; ++k) {
      l.seek(at + 6 + 2u * k);
      std::size_t sub = at + l.u16();
      // Each level has its own reader, so a failed read inside one subtable does not end the loops
      // over the others.
      Reader s(gpos);
      s.seek(sub);
      // An extension subtable names the real type and a 32-bit offset counted from its own start,
      // hence the addition to sub.
      if (type == 9) {
        std::uint16_t format = s.u16(), inner = s.u16();
        std::uint32_t offset = s.u32();
        if (!s.ok() || format != 1 || inner != 2) continue;
        sub += offset;
        s.seek(sub);
      } else if (type != 2) {
        // The type belongs to the whole lookup, so its other subtables need no look.
        break;
      }
      if (s.u16() != 2) continue;
      // In format 2 the two class counts follow six 16-bit fields, at byte 12. Counts of 5 and 8
      // add 13.
      s.seek(sub + 12);
      std::uint16_t c1 = s.u16(), c2 = s.u16();
      if (s.ok()) total += std::uint32_t(c1) + c2;
    }
  }
  return total;
}

// Whether the glyphs of a glyf table carry instructions of their own.
bool glyphs_instructed(const Face& face) {
  outline::TableMap t;
  for (const char* tag : {"glyf", "loca", "head", "maxp"}) {
    ByteSpan d = face.table(tag);
    t[make_tag(tag)] = Bytes(d.begin(), d.end());
  }
  auto glyf = outline::GlyfSource::open(t);
  // Tables that cannot be opened count as having no instructions; the caller gets no error.
  if (!glyf.ok()) return false;
  for (std::uint32_t g = 0; g < glyf->glyph_count(); ++g)
    if (glyf->has_instructions(g)) return true;
  return false;
}

Json hints_json(const outline::CffHints& h) {
  Json j = Json::object();
  // Empty arrays and absent numbers get no key, so comparing two of these objects also shows a
  // value gained or lost. A number that is present but 0 is still written.
  auto arr = [&](const char* k, const std::vector<double>& v) {
    if (!v.empty()) j[k] = v;
  };
  auto num = [&](const char* k, const std::optional<double>& v) {
    if (v) j[k] = *v;
  };
  arr("BlueValues", h.blue_values), arr("OtherBlues", h.other_blues);
  arr("FamilyBlues", h.family_blues), arr("FamilyOtherBlues", h.family_other_blues);
  num("BlueScale", h.blue_scale), num("BlueShift", h.blue_shift), num("BlueFuzz", h.blue_fuzz);
  num("StdHW", h.std_hw), num("StdVW", h.std_vw);
  arr("StemSnapH", h.stem_snap_h), arr("StemSnapV", h.stem_snap_v);
  if (h.force_bold) j["ForceBold"] = true;
  if (h.language_group) j["LanguageGroup"] = h.language_group;
  num("ExpansionFactor", h.expansion_factor);
  return j;
}

}  // namespace

std::string embedding_permission(std::uint16_t fs_type) {
  // The tests run from the strictest word down, so with several bits set the strictest wins:
  // 0x000C gives preview_print. Other bits do not matter here.
  if (fs_type & 0x0002) return "restricted";
  if (fs_type & 0x0004) return "preview_print";
  if (fs_type & 0x0008) return "editable";
  return "installable";
}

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
  // Two layers: an error means the table could not be read, while an empty value inside a good
  // result means there is none, which is allowed and leaves the defaults in place.
  auto os2 = read_os2(face);
  if (!os2) return os2.error();
  auto names = read_names(face);
  if (!names) return names.error();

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

  f.kerning = read_kerning(face, *n);
  Sha256 kd;
  for (const auto& p : f.kerning.pairs) {
    // Packs both glyphs into one number: left 5 and right 7 give 0x00050007. The order of the
    // pairs is part of the digest.
    kd.add_u32((std::uint32_t(p.left) << 16) | p.right);
    kd.add_i32(p.value);
  }
  f.kerning_digest = kd.hex();

  for (const auto& t : face.tables) {
    if (t.tag == make_tag("head")) {
      // The adjustment is a checksum over the whole file and would differ whenever any other table
      // did.
      Bytes head_copy = head_without_adjustment(t.data);
      f.tables[t.tag] = sha256_hex(head_copy);
      // Byte 16 is the high byte of the big-endian flags field, where bit 11 is 0x08. The full
      // digest is taken before the bit is cleared.
      if (head_copy.size() > 16) head_copy[16] &= ~0x08;
      f.head_lossless = sha256_hex(head_copy);
    } else
      f.tables[t.tag] = sha256_hex(t.data);
  }

  Sha256 hd;
  if (f.outlines == OutlineKind::kCff) {
    // CFF2 blends its hints; a CFF table that cannot be read counts as hinted
    bool hinted = true;
    if (face.has("CFF ")) {
      auto params = outline::read_cff_hints(face.table("CFF "));
      auto stems = outline::read_cff_has_stem_hints(face.table("CFF "));
      // Either a hint value in the DICT or stem hints in the glyphs is enough.
      hinted = !params.ok() || !stems.ok() || !params->empty() || *stems;
    }
    f.hinting = hinted ? "cff_hints" : "none";
    hd.add_text(f.tables[face.has("CFF ") ? make_tag("CFF ") : make_tag("CFF2")]);
  } else {
    bool programs = face.has("fpgm") || face.has("prep") || face.has("cvt ");
    f.hinting = programs ? "truetype_instructions" : "none";
    // A missing table adds an empty text, so losing one changes the digest. gasp is covered here
    // although it does not make a face count as hinted.
    for (const char* tag : {"fpgm", "prep", "cvt ", "gasp"}) {
      auto it = f.tables.find(make_tag(tag));
      hd.add_text(it == f.tables.end() ? std::string() : it->second);
    }
  }
  f.hinting_digest = hd.hex();
  f.rights = read_rights(face);

  if (auto s = best_name(*names, 17))
    f.subfamily = *s;
  else
    f.subfamily = best_name(*names, 2).value_or("");
  f.mac_style = head->mac_style;
  if (*os2) {
    f.has_os2 = true;
    f.fs_selection = (**os2).fs_selection;
    ByteSpan o = face.table("OS/2");
    // The four range fields take bytes 42 to 57, so a table needs 58 bytes to hold them; a shorter
    // one leaves the string empty.
    if (o.size() >= 58) f.unicode_ranges = to_hex(o.subspan(42, 16));
  }
  f.substitutions = feature_tags(face.table("GSUB"));
  f.nonkern_positioning = feature_tags(face.table("GPOS"), "kern");
  f.kerning_classes = class_count(face.table("GPOS"));
  f.glyph_hints = "none";
  if (face.has("CFF ")) {
    auto h = outline::read_cff_hints(face.table("CFF "));
    if (h.ok() && !h->empty()) f.hint_parameters = hints_json(*h);
    auto stems = outline::read_cff_has_stem_hints(face.table("CFF "));
    if (stems.ok() && *stems) f.glyph_hints = "stem_hints";
  } else if (face.has("CFF2")) {
    // The glyphs of a CFF2 face are not examined; it is taken to have stem hints.
    f.glyph_hints = "stem_hints";
  } else if (face.has("glyf") && glyphs_instructed(face)) {
    f.glyph_hints = "instructions";
  }

  // Glyph names, outlines and the Unicode map through FreeType.
  FtFace ft;
  // FreeType does not copy the bytes, so data must stay valid until the face is closed.
  if (FT_New_Memory_Face(freetype(), data.data(), static_cast<FT_Long>(data.size()),
                         static_cast<FT_Long>(index), &ft.face) != 0)
    return make_error("corrupt_table", Json{{"table", "outlines"}, {"reason", "unreadable"}});
  Sha256 order, outlines;
  f.has_glyph_names = FT_HAS_GLYPH_NAMES(ft.face);
  char name[256];
  for (FT_UInt g = 0; g < f.num_glyphs; ++g) {
    if (FT_HAS_GLYPH_NAMES(ft.face) && FT_Get_Glyph_Name(ft.face, g, name, sizeof name) == 0) {
      order.add_text(name);
      f.glyph_names.emplace_back(name);
    } else {
      order.add_text("");
      // An unreadable name still takes a place, which keeps glyph_names indexed by glyph.
      if (f.has_glyph_names) f.glyph_names.emplace_back();
    }
    // Unscaled and unhinted loading gives coordinates in font units, so neither a size nor the
    // hinting affects the digest.
    FT_Error err =
        FT_Load_Glyph(ft.face, g, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
    if (err != 0 || ft.face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
      // A glyph without an outline adds a marker and its error code instead of failing the read,
      // so the same failure in two faces compares as equal.
      outlines.add_u32(0xFFFFFFFFu);
      outlines.add_i32(err);
      continue;
    }
    const FT_Outline& o = ft.face->glyph->outline;
    // The counts come before the points, so the same numbers split differently between glyphs give
    // another digest.
    outlines.add_u32(static_cast<std::uint32_t>(o.n_contours));
    outlines.add_u32(static_cast<std::uint32_t>(o.n_points));
    for (int c = 0; c < o.n_contours; ++c)
      outlines.add_u32(static_cast<std::uint32_t>(o.contours[c]));
    for (int p = 0; p < o.n_points; ++p) {
      outlines.add_i32(static_cast<std::int32_t>(o.points[p].x));
      outlines.add_i32(static_cast<std::int32_t>(o.points[p].y));
      // The low two bits tell on-curve, conic and cubic points apart; the higher ones carry
      // dropout settings, which are not part of the shape.
      outlines.add_u32(o.tags[p] & 3);
    }
  }
  f.glyph_order = order.hex();
  f.outline_digest = outlines.hex();

  Sha256 cmap;
  if (FT_Select_Charmap(ft.face, FT_ENCODING_UNICODE) == 0) {
    FT_UInt gid = 0;
    FT_ULong cp = FT_Get_First_Char(ft.face, &gid);
    // FreeType reports the end of the map with glyph 0. Without a Unicode map the count stays 0
    // and the digest is that of no data.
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
