/*
 * Builds a drawable face from Type 1 data, combining the project's own parser with FreeType.
 * Type1Face::open fixes the glyph order, gives names and codes to glyphs that lack usable ones,
 * then takes kerning from a sidecar file or, without one, from a FOND. Names, FreeType indices and
 * advances run in parallel by output glyph number, and draw uses the same numbers to find the
 * outline in FreeType. The Engine keeps the font bytes and FreeType handles alive for as long as
 * the face.
 */
#include "formats/type1_face.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_GLYPH_H

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>
#include <variant>

#include "build/type1_description.h"
#include "naming/name_table.h"
#include "tables/cff_write.h"

namespace cindral {

struct Type1Face::Engine {
  Bytes data;  // FreeType reads from it for the face's lifetime
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  ~Engine() {
    // The face goes before the library that owns it; the data member is destroyed after this body,
    // so FreeType can still read it here.
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

namespace {

FaceError rebuild_failed(std::string reason) {
  return face_error("rebuild_failed", {{"reason", std::move(reason)}});
}

// Clamps before the cast, because converting an out-of-range double to an integer is undefined.
// 70000 becomes 65535, -12 becomes 0, and a non-finite value gives 0.
std::uint16_t round_advance(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<std::uint16_t>(std::clamp(std::round(v), 0.0, 65535.0));
}

std::int16_t round_kern(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<std::int16_t>(std::clamp(std::round(v), -32768.0, 32767.0));
}

outline::Point point(const FT_Vector* v) { return {double(v->x), double(v->y)}; }

// FreeType reports where a contour starts but not where it ends, so the flag remembers that one is
// waiting to be closed.
struct Decomposer {
  outline::Pen* pen;
  bool open = false;
};

int move_to(const FT_Vector* to, void* user) {
  auto* d = static_cast<Decomposer*>(user);
  if (d->open) d->pen->close();
  d->pen->move_to(point(to));
  d->open = true;
  // Zero tells FreeType to go on; a non-zero value would stop the decomposition.
  return 0;
}
int line_to(const FT_Vector* to, void* user) {
  static_cast<Decomposer*>(user)->pen->line_to(point(to));
  return 0;
}
int conic_to(const FT_Vector* c, const FT_Vector* to, void* user) {
  static_cast<Decomposer*>(user)->pen->quad_to(point(c), point(to));
  return 0;
}
int cubic_to(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  static_cast<Decomposer*>(user)->pen->cubic_to(point(c1), point(c2), point(to));
  return 0;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The kerning pairs of the face's style from the family's FOND: the one named like the font's
// family (FamilyName, or the family of the rebuilt names), else the only one.
FaceResult<std::vector<MacKernPair>> fond_kerning(const Type1Font& font,
                                                  const std::vector<MacFond>& fonds) {
  if (fonds.empty()) return std::vector<MacKernPair>{};
  Type1Style style = type1_style(font);
  std::set<std::string> families = {lower(font.family_name), lower(style.family),
                                    lower(style.typographic_family)};
  // Without this, a font lacking a family name would match a FOND whose name is empty.
  families.erase("");
  // A lone FOND is used even when its name does not match. Among several, the last match wins, and
  // no match means no kerning.
  const MacFond* chosen = fonds.size() == 1 ? &fonds[0] : nullptr;
  for (const MacFond& f : fonds)
    if (f.name && families.count(lower(mac_roman_to_utf8(ByteSpan(
                      reinterpret_cast<const std::uint8_t*>(f.name->data()), f.name->size())))))
      chosen = &f;
  if (!chosen) return std::vector<MacKernPair>{};
  // Bit 0 is bold and bit 1 italic, so bold italic asks for style 3.
  std::uint16_t code = (style.bold ? 1 : 0) | (style.italic ? 2 : 0);
  return read_fond_kerning(chosen->data, code);
}

}  // namespace

// The special members are defined here, after Engine, because destroying the owned engine needs
// its complete type.
Type1Face::Type1Face() = default;
Type1Face::Type1Face(Type1Face&&) noexcept = default;
Type1Face& Type1Face::operator=(Type1Face&&) noexcept = default;
Type1Face::~Type1Face() = default;

FaceResult<Type1Face> Type1Face::open(Bytes data, const std::optional<std::filesystem::path>& path,
                                      const std::vector<MacFond>& fonds) {
  auto parsed = parse_type1(data);
  if (!parsed) return parsed.error();
  Type1Face face;
  face.font_ = std::move(parsed.value());
  face.engine_ = std::make_unique<Engine>();
  Engine& e = *face.engine_;
  // Moved into the engine before FreeType opens it, since FT_New_Memory_Face keeps a pointer to
  // the buffer and makes no copy.
  e.data = std::move(data);
  if (FT_Init_FreeType(&e.library)) return rebuild_failed("freetype");
  if (FT_New_Memory_Face(e.library, e.data.data(), static_cast<FT_Long>(e.data.size()), 0, &e.face))
    return rebuild_failed("freetype_open");

  // Glyph order: .notdef first, then the CharStrings order; a later duplicate name is dropped.
  std::unordered_map<std::string, std::uint16_t> index;
  // Extends the name and FreeType index lists together; the caller must append the matching
  // advance to keep the three lists in step.
  auto add = [&](const std::string& name, int ft) {
    index.emplace(name, static_cast<std::uint16_t>(face.names_.size()));
    face.names_.push_back(name);
    face.ft_index_.push_back(ft);
  };
  // FreeType's glyph index of each name (its order moves .notdef to 0).
  std::unordered_map<std::string, int> ft_by_name;
  char ft_name[256];
  for (FT_Long i = 0; i < e.face->num_glyphs; ++i)
    if (!FT_Get_Glyph_Name(e.face, static_cast<FT_UInt>(i), ft_name, sizeof ft_name))
      ft_by_name.emplace(ft_name, static_cast<int>(i));
  auto ft_index = [&](const std::string& name) {
    auto it = ft_by_name.find(name);
    return it == ft_by_name.end() ? -1 : it->second;
  };
  const Type1Glyph* notdef = face.font_.find_glyph(".notdef");
  // A font without .notdef still gets glyph 0, with index -1 and advance 0; draw treats -1 as an
  // empty glyph.
  add(".notdef", notdef ? ft_index(".notdef") : -1);
  if (notdef && face.ft_index_[0] < 0) return rebuild_failed("glyph_name");
  // The width from hsbw or sbw, else the one FreeType finds by running the charstring.
  // A transforming FontMatrix scales the advance by its x scale (FreeType's advance also holds
  // the x offset, taken off here: an offset moves the outline, not the next origin).
  const std::array<double, 6> matrix = face.font_.unit_matrix();
  auto advance_of = [&](const Type1Glyph& g, int ft) -> std::uint16_t {
    // With an x scale of 0.9, an advance of 600 becomes 540.
    if (g.width_known) return round_advance(g.advance * matrix[0]);
    if (FT_Load_Glyph(e.face, static_cast<FT_UInt>(ft), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING))
      return 0;
    return round_advance(static_cast<double>(e.face->glyph->metrics.horiAdvance) - matrix[4]);
  };
  face.advances_.push_back(notdef ? advance_of(*notdef, face.ft_index_[0]) : 0);
  for (const Type1Glyph& g : face.font_.glyphs) {
    // Skips repeated names, and also .notdef, which was placed at 0 above.
    if (index.count(g.name)) continue;
    // Keeps glyph numbers within 16 bits, which the cast in add depends on.
    if (face.names_.size() >= 0xFFFF) return rebuild_failed("glyph_count");
    int ft = ft_index(g.name);
    if (ft < 0) return rebuild_failed("glyph_name");  // a name FreeType does not know
    add(g.name, ft);
    face.advances_.push_back(advance_of(g, ft));
  }

  // Names the output cannot hold get a substitute; `index` keeps the font's own names.
  std::vector<bool> renamed(face.names_.size(), false);
  {
    // Starts with the font's own names so that a substitute cannot collide with one. Glyph 7
    // becomes "glyph7", or "glyph7.1" if that is taken.
    std::set<std::string> taken(face.names_.begin(), face.names_.end());
    for (std::size_t g = 1; g < face.names_.size(); ++g) {
      if (outline::glyph_name_expressible(face.names_[g])) continue;
      std::string base = "glyph" + std::to_string(g), name = base;
      for (int k = 1; taken.count(name); ++k) name = base + "." + std::to_string(k);
      taken.insert(name);
      face.names_[g] = name;
      renamed[g] = true;
    }
  }

  // Unicode values by glyph name through FreeType's Unicode charmap for Type 1 faces.
  if (FT_Select_Charmap(e.face, FT_ENCODING_UNICODE) == 0) {
    FT_UInt gi = 0;
    char name[256];
    for (FT_ULong code = FT_Get_First_Char(e.face, &gi); gi != 0;
         code = FT_Get_Next_Char(e.face, code, &gi)) {
      if (FT_Get_Glyph_Name(e.face, gi, name, sizeof name)) continue;
      // Goes through the name because FreeType's glyph numbers differ from the output order. Codes
      // that lead to glyph 0 are left out.
      auto it = index.find(name);
      if (it == index.end() || it->second == 0 || code > 0x10FFFF) continue;
      face.cmap_.push_back({static_cast<std::uint32_t>(code), it->second});
    }
  }
  std::sort(face.cmap_.begin(), face.cmap_.end());
  std::vector<bool> mapped(face.names_.size(), false);
  std::set<std::uint32_t> taken;
  for (const CmapEntry& c : face.cmap_) {
    mapped[c.glyph] = true;
    taken.insert(c.code);
  }
  std::vector<std::uint16_t> unmapped;
  for (std::size_t g = 1; g < face.names_.size(); ++g)
    if (!mapped[g]) unmapped.push_back(static_cast<std::uint16_t>(g));
  std::size_t free_codes = 0;
  // Counts the private-use codes the font does not occupy itself; the check that follows
  // guarantees that the search for the next free code stays inside the range.
  for (std::uint32_t c = kPrivateUseStart; c <= kPrivateUseEnd; ++c) free_codes += !taken.count(c);
  if (unmapped.size() > free_codes)
    return face_error("private_use_area_exhausted",
                      {{"count", unmapped.size()}, {"capacity", free_codes}});
  std::uint32_t next = kPrivateUseStart;
  // Codes are handed out in glyph order, stepping over used ones: if U+E000 is taken, the first
  // glyph gets U+E001.
  for (std::uint16_t g : unmapped) {
    while (taken.count(next)) ++next;
    face.cmap_.push_back({next++, g});
    face.unmapped_.push_back(face.names_[g]);
  }
  // Sorted again because the new codes were appended, and may belong before existing ones such as
  // U+FB01. by_unicode searches this list by halves.
  std::sort(face.cmap_.begin(), face.cmap_.end());
  if (!face.unmapped_.empty())
    face.notes_.push_back(
        {"unmapped_glyphs",
         {{"count", face.unmapped_.size()}, {"names", face.unmapped_}, {"pua_start", "U+E000"}}});

  // Kerning and widths from the sidecar, in thousandths of the em.
  if (path) face.sidecar_ = find_sidecar(*path);
  // For an em of 2048 units the factor is 2.048, so a kern of -50 becomes -102.4 and rounds to
  // -102.
  double scale = face.font_.units_per_em() / 1000.0;
  std::map<std::pair<std::uint16_t, std::uint16_t>, std::int16_t> pairs;
  std::vector<KerningPair> ordered;
  // A pair with an unknown glyph is only counted. The map detects repeats, so the first value of a
  // pair stands, while the vector keeps the order of the source.
  auto add_pair = [&](std::optional<std::uint16_t> l, std::optional<std::uint16_t> r, double v) {
    if (!l || !r) {
      ++face.kerning_dropped_;
      return;
    }
    if (pairs.emplace(std::pair{*l, *r}, round_kern(v * scale)).second)
      ordered.push_back({*l, *r, round_kern(v * scale)});
  };
  auto by_name = [&](const std::string& name) -> std::optional<std::uint16_t> {
    auto it = index.find(name);
    if (it == index.end()) return std::nullopt;
    return it->second;
  };
  auto by_unicode = [&](std::uint32_t u) -> std::optional<std::uint16_t> {
    // Zero is what cp1252_to_unicode returns for a code without a character, so it must not be
    // looked up.
    if (!u) return std::nullopt;
    auto it = std::lower_bound(face.cmap_.begin(), face.cmap_.end(), CmapEntry{u, 0});
    if (it == face.cmap_.end() || it->code != u) return std::nullopt;
    return it->glyph;
  };
  // Moves the collected pairs into the face, so it has to run once, after the last add_pair, when
  // the dropped counts are final too.
  auto finish_kerning = [&](const std::string& source, const std::string& note_source) {
    face.kerning_ = std::move(ordered);
    face.kerning_source_ = source;
    if (face.kerning_dropped_)
      face.notes_.push_back({"kerning_pairs_dropped", {{"count", face.kerning_dropped_}}});
    if (face.kerning_unexpressible_)
      face.notes_.push_back(
          {"kerning_names_unexpressible", {{"count", face.kerning_unexpressible_}}});
    face.notes_.push_back({"kerning_from_sidecar", {{"source", note_source}}});
  };
  // A sidecar takes precedence; the FOND resources are consulted only when none was found.
  if (!face.sidecar_) {
    auto fond = fond_kerning(face.font_, fonds);
    if (!fond) return fond.error();
    if (fond->empty()) {
      // Noted only when there was a path to search beside; for data from memory no sidecar was
      // looked for.
      if (path) face.notes_.push_back({"type1_no_sidecar"});
      return face;
    }
    // Mac codes: Mac Roman for a font in StandardEncoding (as Mac printer drivers re-encode
    // it), the font's own encoding otherwise.
    auto by_code = [&](std::uint8_t code) -> std::optional<std::uint16_t> {
      // Goes from Mac code to Unicode to glyph; the other branch goes through the glyph name in
      // the font's encoding.
      if (face.font_.standard_encoding) return by_unicode(mac_roman_to_unicode(code));
      const std::string& n = face.font_.encoding[code];
      if (n.empty()) return std::nullopt;
      return by_name(n);
    };
    // FOND distances are in ems, whereas add_pair expects thousandths: 0.05 becomes 50 before
    // scaling.
    for (const MacKernPair& p : fond.value())
      add_pair(by_code(p.first), by_code(p.second), p.value * 1000.0);  // in thousandths
    finish_kerning("fond", "fond");
    return face;
  }
  auto metrics = read_sidecar(*face.sidecar_);
  if (!metrics) return metrics.error();
  if (const auto* afm = std::get_if<AfmMetrics>(&metrics.value())) {
    // Sidecar widths replace the advances found in the font. Characters the font does not have are
    // ignored, and renamed glyphs are still found by their original names.
    for (const AfmChar& c : afm->chars)
      if (auto g = by_name(c.name)) face.advances_[*g] = round_advance(c.width * scale);
    for (const AfmKernPair& p : afm->kern_pairs) {
      auto l = by_name(p.left), r = by_name(p.right);
      // Counted apart from dropped pairs, because here both glyphs exist and only a name was
      // replaced.
      if (l && r && (renamed[*l] || renamed[*r])) {
        ++face.kerning_unexpressible_;  // the output has no glyph of that name
        continue;
      }
      add_pair(l, r, p.value);
    }
  } else {
    const auto& pfm = std::get<PfmMetrics>(metrics.value());
    // Codes are Windows-1252 for text fonts, the font's own encoding for symbol fonts.
    auto by_code = [&](std::uint8_t code) -> std::optional<std::uint16_t> {
      if (pfm.charset == 2) {
        const std::string& n = face.font_.encoding[code];
        if (n.empty()) return std::nullopt;
        return by_name(n);
      }
      return by_unicode(cp1252_to_unicode(code));
    };
    // parse_pfm has made sure that first_char plus the index does not exceed last_char, so the
    // cast to a byte cannot wrap.
    for (std::size_t i = 0; i < pfm.widths.size(); ++i)
      if (auto g = by_code(static_cast<std::uint8_t>(pfm.first_char + i)))
        face.advances_[*g] = round_advance(pfm.widths[i] * scale);
    for (const PfmKernPair& p : pfm.kern_pairs)
      add_pair(by_code(p.left), by_code(p.right), p.value);
  }
  finish_kerning(face.sidecar_->kind == SidecarKind::afm ? "afm" : "pfm",
                 face.sidecar_->path.filename().string());
  return face;
}

// Sends one outline to the pen in font units. Although const, it loads into the single glyph slot
// of the shared FreeType face, so calls on the same face must not overlap. After a failure the pen
// may already hold part of the outline.
outline::Status Type1Face::draw(std::uint32_t glyph, outline::Pen& pen) const {
  auto fail = [&](const char* reason) {
    outline::Error e{"rebuild_failed", {{"reason", reason}}};
    // The name is added only for a valid number, as this also reports numbers out of range.
    if (glyph < names_.size()) e.params["glyph"] = names_[glyph];
    return e;
  };
  if (glyph >= ft_index_.size()) return fail("glyph_index");
  // The .notdef added for a font that has none succeeds without drawing.
  if (ft_index_[glyph] < 0) return {};
  FT_Face f = engine_->face;
  if (FT_Load_Glyph(f, static_cast<FT_UInt>(ft_index_[glyph]),
                    FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP))
    return fail("charstring");
  if (f->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return fail("charstring");
  // The two zeros are FreeType's shift and delta, so coordinates pass through unchanged.
  FT_Outline_Funcs funcs{move_to, line_to, conic_to, cubic_to, 0, 0};
  Decomposer d{&pen};
  if (FT_Outline_Decompose(&f->glyph->outline, &funcs, &d)) return fail("charstring");
  // move_to closes a contour only when another begins, which leaves the last one to be closed
  // here.
  if (d.open) pen.close();
  return {};
}

}  // namespace cindral
