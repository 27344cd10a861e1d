/*
 * Turns a Type 1 face into the FaceDescription that the table builders take. describe_type1_face
 * draws each glyph into a bounds pen for its metrics, asks type1_style for the names, weight and
 * slope, and derives the vertical metrics from the drawn glyphs together with the FontBBox.
 * type1_style splits the full name into family and style words, falling back on Weight and
 * ItalicAngle. Metrics are appended in the face's glyph order, so they stay parallel to
 * glyph_names.
 */
#include "build/type1_description.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "outline/font_tables.h"
#include "outline/pen.h"

namespace cindral {
namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::vector<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::string join(const std::vector<std::string>& w) {
  std::string out;
  for (const std::string& s : w) out += (out.empty() ? "" : " ") + s;
  return out;
}

std::string to_utf8(const std::string& s) { return outline::cff_text_to_utf8(s); }

// Matches a whole word in any letter case; 0 means the word names no weight, which callers test
// before they overwrite a class.
std::uint16_t weight_of(const std::string& word) {
  static const std::pair<const char*, std::uint16_t> table[] = {
      {"thin", 100},  {"hairline", 100}, {"extralight", 200}, {"ultralight", 200},
      {"light", 300}, {"book", 400},     {"regular", 400},    {"normal", 400},
      {"roman", 400}, {"medium", 500},   {"semibold", 600},   {"demibold", 600},
      {"demi", 600},  {"bold", 700},     {"extrabold", 800},  {"ultrabold", 800},
      {"heavy", 800}, {"black", 900},    {"ultra", 900},      {"extrablack", 950}};
  std::string w = lower(word);
  for (const auto& [name, value] : table)
    if (w == name) return value;
  return 0;
}

bool is_italic_word(const std::string& w) {
  std::string l = lower(w);
  return l == "italic" || l == "oblique" || l == "slanted" || l == "inclined" || l == "kursiv";
}

// strtod reads the leading number and ignores what follows: "001.005 beta" gives 1.005 * 65536,
// rounded to 65864. Text without a number, and values outside 0 to 32767, fall back to 1.0.
std::uint32_t revision_of(const std::string& version) {
  const char* s = version.c_str();
  char* end = nullptr;
  double v = std::strtod(s, &end);
  if (end == s || !std::isfinite(v) || v < 0 || v > 32767) return 0x00010000;
  return static_cast<std::uint32_t>(std::lround(v * 65536.0));
}

}  // namespace

Type1Style type1_style(const Type1Font& font) {
  std::string family = to_utf8(font.family_name);
  std::string full = to_utf8(font.full_name);
  // Without a hyphen find gives npos, and substr then keeps the whole font name.
  if (family.empty()) family = font.font_name.substr(0, font.font_name.find('-'));
  std::string style;
  // With family "Foo", the full name "Foo Bold Italic" leaves " Bold Italic" as the style. A full
  // name that does not start with the family says nothing usable here, so Weight and the angle
  // supply the words.
  if (!full.empty() && full.rfind(family, 0) == 0) {
    style = full.substr(family.size());
  } else {
    style = font.weight;
    if (font.italic_angle != 0 && lower(style).find("italic") == std::string::npos)
      style += " Italic";
  }
  Type1Style out;
  std::vector<std::string> rest;
  bool bold_word = false;
  for (const std::string& w : words(style)) {
    if (is_italic_word(w)) {
      out.italic = true;
      continue;
    }
    if (lower(w) == "bold") bold_word = true;
    std::uint16_t weight = weight_of(w);
    if (weight) out.weight_class = weight;
    std::string l = lower(w);
    // These words are expressed by the subfamily alone. Others, such as "Light" or "Condensed",
    // have no place among the four linked styles and must go into the family name.
    if (l == "bold" || l == "regular" || l == "roman" || l == "normal") continue;
    rest.push_back(w);
  }
  // A class of 400 may be just the default, so the Weight entry can refine it: "Medium" gives 500.
  // An unknown Weight leaves it alone.
  if (!out.weight_class || out.weight_class == 400) {
    if (std::uint16_t w = weight_of(font.weight)) out.weight_class = w;
  }
  if (font.italic_angle != 0) out.italic = true;
  // Follows the word "Bold" itself, not the weight class, so "Black" becomes the Regular of its
  // own family "Foo Black".
  out.bold = bold_word;
  out.subfamily = out.bold && out.italic ? "Bold Italic"
                  : out.bold             ? "Bold"
                  : out.italic           ? "Italic"
                                         : "Regular";
  // "Foo Condensed Bold Italic" in family "Foo" yields family "Foo Condensed" with "Bold Italic",
  // and typographic "Foo" with "Condensed Bold Italic".
  out.family = rest.empty() ? family : family + " " + join(rest);
  if (!rest.empty()) {
    out.typographic_family = family;
    out.typographic_subfamily = join(words(style));
  }
  return out;
}

FaceResult<FaceDescription> describe_type1_face(const Type1Face& face, std::int64_t timestamp) {
  const Type1Font& font = face.font();
  FaceDescription d;
  d.units_per_em = static_cast<std::uint16_t>(font.units_per_em());
  d.glyph_names = face.glyph_names();
  d.cmap = face.cmap();
  d.created = d.modified = timestamp;
  std::int16_t x_top = 0, h_top = 0;
  for (std::uint32_t g = 0; g < face.glyph_count(); ++g) {
    outline::BoundsPen pen;
    auto drawn = face.draw(g, pen);
    if (!drawn.ok()) return FaceError{drawn.error().code, drawn.error().params};
    GlyphMetrics m;
    m.advance = face.advances()[g];
    // A glyph without an outline, such as a space, keeps zero bounds but is still appended, so
    // indices do not shift.
    if (!pen.exact.empty) {
      auto clamp = [](double v) {
        return static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
      };
      m.empty = false;
      // Rounding outwards keeps the outline inside its box: -0.4 becomes -1 and 500.2 becomes 501.
      // The clamp comes before the cast because an out-of-range conversion is undefined.
      m.x_min = clamp(std::floor(pen.exact.x_min));
      m.y_min = clamp(std::floor(pen.exact.y_min));
      m.x_max = clamp(std::ceil(pen.exact.x_max));
      m.y_max = clamp(std::ceil(pen.exact.y_max));
      if (d.glyph_names[g] == "x") x_top = m.y_max;
      if (d.glyph_names[g] == "H") h_top = m.y_max;
    }
    d.glyphs.push_back(m);
  }
  // Zero stands for "not found", which leaves the optional height unset.
  if (x_top) d.x_height = x_top;
  if (h_top) d.cap_height = h_top;

  Type1Style style = type1_style(font);
  FaceNames& n = d.names;
  std::string version = to_utf8(font.version);
  n.family = style.family;
  n.subfamily = style.subfamily;
  n.typographic_family = style.typographic_family;
  n.typographic_subfamily = style.typographic_subfamily;
  n.full_name =
      font.full_name.empty() ? style.family + " " + style.subfamily : to_utf8(font.full_name);
  n.postscript_name = font.font_name;
  n.version = "Version " + (version.empty() ? std::string("1.000") : version);
  n.unique_id = (version.empty() ? std::string("1.000") : version) + ";" + font.font_name;
  n.copyright = to_utf8(font.copyright.empty() ? font.notice : font.copyright);
  std::string notice = to_utf8(font.notice);
  if (notice != n.copyright && lower(notice).find("trademark") != std::string::npos)
    n.trademark = notice;
  d.font_revision = revision_of(version);

  d.italic_angle = font.italic_angle;
  auto round16 = [](double v) {
    return static_cast<std::int16_t>(std::clamp(std::round(v), -32768.0, 32767.0));
  };
  d.underline_thickness = round16(font.underline_thickness);
  // Type 1 gives the centre of the underline, post its top edge, hence the added half thickness:
  // -100 with thickness 50 becomes -75 under an identity matrix.
  d.underline_position =
      round16(font.to_units(0, font.underline_position)[1] + font.underline_thickness / 2);
  d.fixed_pitch = font.fixed_pitch;
  d.weight_class = style.weight_class;
  d.bold = style.bold;
  d.italic = style.italic;
  int top = 0, bottom = 0;
  for (const GlyphMetrics& m : d.glyphs)
    if (!m.empty) top = std::max<int>(top, m.y_max), bottom = std::min<int>(bottom, m.y_min);
  // the FontBBox corners as the FontMatrix places them
  const auto& b = font.font_bbox;
  // All four corners are mapped because a matrix in which y depends on x can put the extreme at
  // any of them.
  double bbox_top = -1e9, bbox_bottom = 1e9;
  for (double x : {b[0], b[2]})
    for (double y : {b[1], b[3]}) {
      double v = font.to_units(x, y)[1];
      bbox_top = std::max(bbox_top, v), bbox_bottom = std::min(bbox_bottom, v);
    }
  // Takes whichever reaches further, so a FontBBox smaller than the outlines cannot cut them off:
  // glyphs up to 730 and a box up to 700 give 730.
  d.ascender = static_cast<std::int16_t>(std::max<int>(top, round16(bbox_top)));
  d.descender = static_cast<std::int16_t>(std::min<int>(bottom, round16(bbox_bottom)));
  d.line_gap = 0;
  // One code between 'A' and 'z' is enough to count the face as Latin.
  bool latin = false;
  for (const CmapEntry& c : d.cmap) latin = latin || (c.code >= 'A' && c.code <= 'z');
  d.symbol = !latin;
  return d;
}

}  // namespace cindral
