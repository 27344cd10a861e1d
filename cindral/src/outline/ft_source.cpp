/*
 * Loads a font through FreeType and replays its glyphs as Pen commands in font units.
 * open_outline_source chooses the reader: default glyf outlines go to GlyfSource, and everything
 * else is serialized to an sfnt for FreeTypeSource::open. That call fixes the pixel size and the
 * instance once, and the later queries depend on both. draw and advance load into the face's
 * single glyph slot, so despite being const they must not run at the same time on one object.
 */
#include "outline/ft_source.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CID_H
#include FT_MULTIPLE_MASTERS_H
#include FT_OUTLINE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_TABLES_H

#include <cstdlib>
#include <sstream>

#include "tables/glyf_source.h"

namespace cindral::outline {

// FreeType does not copy a memory font, so data must outlive face. The destructor body runs before
// the members are destroyed, which keeps that order, and it closes the face before its library.
// Null checks cover an open that failed halfway.
struct FreeTypeSource::Impl {
  Bytes data;
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  ~Impl() {
    if (face) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
  }
};

namespace {

// Gives the table name used in error messages; the kind "CFF " loses its trailing space here.
std::string table_name(const std::string& kind) {
  return kind == "CFF2" ? "CFF2" : kind == "glyf" ? "glyf" : "CFF";
}

// Reduces a name to bytes that can be compared with an instance string. UTF-16 units outside ASCII
// become '?', and other platforms' bytes pass unchanged.
std::string sfnt_name_text(const FT_SfntName& n) {
  std::string s;
  if (n.platform_id == 3 || n.platform_id == 0) {
    for (FT_UInt i = 0; i + 1 < n.string_len; i += 2) {
      unsigned c = (n.string[i] << 8) | n.string[i + 1];
      if (c < 0x80)
        s += char(c);
      else
        s += '?';
    }
  } else {
    s.assign(reinterpret_cast<const char*>(n.string), n.string_len);
  }
  return s;
}

// The first Windows record wins at once. Failing that, the first non-empty text from another
// platform is returned, or an empty string when there is none.
std::string name_by_id(FT_Face face, unsigned id) {
  FT_UInt count = FT_Get_Sfnt_Name_Count(face);
  std::string mac;
  for (FT_UInt i = 0; i < count; ++i) {
    FT_SfntName n;
    if (FT_Get_Sfnt_Name(face, i, &n) || n.name_id != id) continue;
    if (n.platform_id == 3) return sfnt_name_text(n);
    if (mac.empty()) mac = sfnt_name_text(n);
  }
  return mac;
}

// Adapts FreeType's callbacks, which get this object as their user pointer, to the Pen rule that
// every contour is closed. A line back to the start is held, because close() already implies it: a
// square drawn with four lines reaches the pen as three lines and a close.
struct Decomposer {
  Pen* pen;
  bool open = false;
  FT_Vector start{};
  bool pending_close_line = false;
  static Point P(const FT_Vector* v) { return {v->x / 64.0, v->y / 64.0}; }
  // Another segment follows, so the held line was not the closing one and must be drawn first.
  void flush_line() {
    if (pending_close_line) pen->line_to(P(&start));
    pending_close_line = false;
  }
  static int move(const FT_Vector* to, void* u) {
    auto* d = static_cast<Decomposer*>(u);
    // FreeType reports no end of contour, so the next move closes the previous one, and draw
    // closes the last.
    if (d->open) d->pen->close();
    d->pending_close_line = false;
    d->pen->move_to(P(to));
    d->start = *to;
    d->open = true;
    return 0;
  }
  static int line(const FT_Vector* to, void* u) {
    auto* d = static_cast<Decomposer*>(u);
    d->flush_line();
    // Compares the raw 26.6 integers, so the match is exact.
    if (to->x == d->start.x && to->y == d->start.y)
      d->pending_close_line = true;
    else
      d->pen->line_to(P(to));
    return 0;
  }
  static int conic(const FT_Vector* c, const FT_Vector* to, void* u) {
    auto* d = static_cast<Decomposer*>(u);
    d->flush_line();
    d->pen->quad_to(P(c), P(to));
    return 0;
  }
  static int cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* u) {
    auto* d = static_cast<Decomposer*>(u);
    d->flush_line();
    d->pen->cubic_to(P(c1), P(c2), P(to));
    return 0;
  }
};

}  // namespace

// Defined here because Impl is incomplete in the header, and unique_ptr needs the full type to
// delete it.
FreeTypeSource::~FreeTypeSource() = default;

Result<std::unique_ptr<FreeTypeSource>> FreeTypeSource::open(Bytes font,
                                                             const std::string& instance) {
  std::unique_ptr<FreeTypeSource> s(new FreeTypeSource());
  s->impl_ = std::make_unique<Impl>();
  Impl& im = *s->impl_;
  // The bytes must reach their final owner before the face is opened, since the face keeps
  // pointing into them.
  im.data = std::move(font);
  if (FT_Init_FreeType(&im.lib)) return Error{"engine_failed", {{"detail", "freetype"}}};
  if (FT_New_Memory_Face(im.lib, im.data.data(), static_cast<FT_Long>(im.data.size()), 0, &im.face))
    return corrupt_table("CFF", "FreeType cannot open the font");
  FT_ULong len = 0;
  // With no buffer and a zero length FreeType only looks the table up, so a result of 0 means it
  // is present.
  auto has = [&](FT_ULong t) { return FT_Load_Sfnt_Table(im.face, t, 0, nullptr, &len) == 0; };
  s->kind_ = has(FT_MAKE_TAG('C', 'F', 'F', '2'))   ? "CFF2"
             : has(FT_MAKE_TAG('C', 'F', 'F', ' ')) ? "CFF "
                                                    : "glyf";
  s->variable_ = FT_HAS_MULTIPLE_MASTERS(im.face);
  // One pixel per em unit: outlines come in 26.6, font units to a 64th where the driver keeps
  // fractions (interpolated TrueType instances); the CFF driver gives whole units.
  if (im.face->units_per_EM == 0 || FT_Set_Pixel_Sizes(im.face, 0, im.face->units_per_EM))
    return corrupt_table("head", "units per em");
  if (!instance.empty()) {
    FT_MM_Var* mm = nullptr;
    if (!s->variable_ || FT_Get_MM_Var(im.face, &mm))
      return Error{"no_such_instance", {{"instance", instance}}};
    bool found = false;
    // An equals sign selects the axis form; any other text is looked up as a named instance.
    if (instance.find('=') != std::string::npos) {
      std::vector<FT_Fixed> coords(mm->num_axis);
      // Axes the string does not mention stay at their default.
      for (FT_UInt a = 0; a < mm->num_axis; ++a) coords[a] = mm->axis[a].def;
      std::stringstream ss(instance);
      std::string item;
      found = true;
      while (std::getline(ss, item, ',')) {
        auto eq = item.find('=');
        // An item is a four-character tag, '=' and at least one more character, so in "wght=700"
        // the value starts at index 5.
        if (eq != 4 || item.size() < 6) {
          found = false;
          break;
        }
        FT_ULong t = FT_MAKE_TAG(item[0], item[1], item[2], item[3]);
        char* endp = nullptr;
        double val = std::strtod(item.c_str() + 5, &endp);
        // strtod must consume the whole item, so trailing text such as "700x" is refused.
        if (*endp) {
          found = false;
          break;
        }
        bool axis = false;
        for (FT_UInt a = 0; a < mm->num_axis; ++a) {
          if (mm->axis[a].tag != t) continue;
          // Coordinates are 16.16 fixed point: 700 becomes 45875200. A value outside the axis
          // range is refused rather than clamped, because axis then stays false.
          FT_Fixed f = static_cast<FT_Fixed>(val * 65536.0);
          if (f < mm->axis[a].minimum || f > mm->axis[a].maximum) break;
          coords[a] = f;
          axis = true;
        }
        if (!axis) {
          found = false;
          break;
        }
      }
      if (found) found = FT_Set_Var_Design_Coordinates(im.face, mm->num_axis, coords.data()) == 0;
    } else {
      // FreeType numbers named instances from 1, with 0 for the default, hence i + 1. A psid of
      // 0xFFFF means the instance has no PostScript name.
      for (FT_UInt i = 0; i < mm->num_namedstyles && !found; ++i) {
        const FT_Var_Named_Style& ns = mm->namedstyle[i];
        if (name_by_id(im.face, ns.strid) == instance ||
            (ns.psid != 0xFFFF && name_by_id(im.face, ns.psid) == instance))
          found = FT_Set_Named_Instance(im.face, i + 1) == 0;
      }
    }
    // Freed before the result is tested, so both outcomes release it.
    FT_Done_MM_Var(im.lib, mm);
    if (!found) return Error{"no_such_instance", {{"instance", instance}}};
  }
  return s;
}

std::uint32_t FreeTypeSource::glyph_count() const {
  return static_cast<std::uint32_t>(impl_->face->num_glyphs);
}

Status FreeTypeSource::draw(std::uint32_t gid, Pen& pen) const {
  FT_Face f = impl_->face;
  if (gid >= glyph_count()) return corrupt_table(table_name(kind_), "glyph index out of range");
  if (FT_Load_Glyph(f, gid, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP))
    return corrupt_table(table_name(kind_), "charstring of glyph " + std::to_string(gid));
  // A glyph that is not an outline draws nothing and still succeeds.
  if (f->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return {};
  // Zeroed shift and delta pass the coordinates through unscaled.
  FT_Outline_Funcs funcs{};
  funcs.move_to = &Decomposer::move;
  funcs.line_to = &Decomposer::line;
  funcs.conic_to = &Decomposer::conic;
  funcs.cubic_to = &Decomposer::cubic;
  Decomposer d{&pen};
  if (FT_Outline_Decompose(&f->glyph->outline, &funcs, &d))
    return corrupt_table(table_name(kind_), "outline of glyph " + std::to_string(gid));
  // An empty glyph never opened a contour, so it must not send a close.
  if (d.open) pen.close();
  return {};
}

// FreeType's error and an empty name both count as having no name.
std::optional<std::string> FreeTypeSource::glyph_name(std::uint32_t gid) const {
  FT_Face f = impl_->face;
  if (!FT_HAS_GLYPH_NAMES(f) || gid >= glyph_count()) return std::nullopt;
  char buf[256];
  if (FT_Get_Glyph_Name(f, gid, buf, sizeof buf)) return std::nullopt;
  if (!buf[0]) return std::nullopt;
  return std::string(buf);
}

// FreeType reports an error for a font that is not CID-keyed, which becomes nullopt.
std::optional<std::uint32_t> FreeTypeSource::cid(std::uint32_t gid) const {
  FT_UInt c = 0;
  if (gid >= glyph_count() || FT_Get_CID_From_Glyph_Index(impl_->face, gid, &c))
    return std::nullopt;
  return c;
}

// Reads the coordinates back from the face, so they reflect what open selected. A static font or a
// failed query gives an empty list.
std::vector<std::pair<std::uint32_t, double>> FreeTypeSource::design_coordinates() const {
  std::vector<std::pair<std::uint32_t, double>> out;
  FT_MM_Var* mm = nullptr;
  if (!variable_ || FT_Get_MM_Var(impl_->face, &mm)) return out;
  std::vector<FT_Fixed> coords(mm->num_axis);
  if (FT_Get_Var_Design_Coordinates(impl_->face, mm->num_axis, coords.data()) == 0)
    for (FT_UInt a = 0; a < mm->num_axis; ++a)
      out.emplace_back(static_cast<std::uint32_t>(mm->axis[a].tag), coords[a] / 65536.0);
  FT_Done_MM_Var(impl_->lib, mm);
  return out;
}

// In 16.16, 65536 stands for 1.0, so an axis at its maximum gives 1.
std::vector<double> FreeTypeSource::normalized_coordinates() const {
  std::vector<double> out;
  FT_MM_Var* mm = nullptr;
  if (!variable_ || FT_Get_MM_Var(impl_->face, &mm)) return out;
  std::vector<FT_Fixed> coords(mm->num_axis);
  if (FT_Get_Var_Blend_Coordinates(impl_->face, mm->num_axis, coords.data()) == 0)
    for (FT_UInt a = 0; a < mm->num_axis; ++a) out.push_back(coords[a] / 65536.0);
  FT_Done_MM_Var(impl_->lib, mm);
  return out;
}

Result<double> FreeTypeSource::advance(std::uint32_t gid) const {
  FT_Face f = impl_->face;
  if (gid >= glyph_count() || FT_Load_Glyph(f, gid, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP))
    return corrupt_table(table_name(kind_), "glyph " + std::to_string(gid));
  // linearHoriAdvance is the unhinted advance in 16.16 pixels. open set one pixel per font unit,
  // so dividing by 65536 gives font units with any fraction kept.
  return f->glyph->linearHoriAdvance / 65536.0;
}

Result<std::unique_ptr<OutlineSource>> open_outline_source(const TableMap& tables,
                                                           const std::string& instance) {
  // The direct glyf reader takes no instance, so a glyf font with one named goes through FreeType
  // below, which interpolates it.
  if (has_table(tables, tag("glyf")) && instance.empty()) {
    auto g = GlyfSource::open(tables);
    if (!g.ok()) return g.error();
    return std::unique_ptr<OutlineSource>(new GlyfSource(std::move(g.value())));
  }
  if (!has_table(tables, tag("CFF ")) && !has_table(tables, tag("CFF2")) &&
      !has_table(tables, tag("glyf")))
    return Error{"missing_outlines", {}};
  // FreeType opens a whole font file, so the separate tables are first joined into one.
  auto f = FreeTypeSource::open(write_sfnt(tables), instance);
  if (!f.ok()) return f.error();
  return std::unique_ptr<OutlineSource>(std::move(f.value()));
}

}  // namespace cindral::outline
