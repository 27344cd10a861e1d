/*
 * Rebuilds a Type 1 face as a complete font. rebuild_type1 describes the face, draws its glyphs
 * into CFF charstrings and assembles the tables; for TrueType it then passes that CFF font through
 * the redraw. type1_cff_hints prepares the hint values both for writing and for
 * type1_hints_disagree, so a comparison sees the same cut and shifted zones that a rebuild writes.
 * A failure in describing, drawing, table building or redrawing ends the rebuild and is returned.
 */
#include "build/type1_rebuild.h"

#include <cmath>
#include <map>

#include "build/type1_description.h"
#include "outline/redraw.h"
#include "tables/cff_charstring.h"
#include "tables/cff_read.h"
#include "tables/cff_write.h"

namespace cindral {
namespace {

nlohmann::json note_json(const std::string& code, const nlohmann::json& params) {
  nlohmann::json n = {{"code", code}};
  if (!params.empty()) n["params"] = params;
  return n;
}

std::optional<std::string> non_empty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// The limit applies first, then an odd leftover goes, since a zone needs both edges: 15 values
// with limit 14 give 14, and 7 give 6.
std::vector<double> cut(const std::vector<double>& values, std::size_t limit, bool pairs) {
  std::size_t n = std::min(values.size(), limit);
  if (pairs) n -= n % 2;
  return std::vector<double>(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n));
}

// The Private dictionary's hint parameters in the charstrings' own space.
outline::CffHints private_hints(const Type1Private& p) {
  outline::CffHints h;
  h.blue_values = cut(p.blue_values, 14, true);
  h.other_blues = cut(p.other_blues, 10, true);
  h.family_blues = cut(p.family_blues, 14, true);
  h.family_other_blues = cut(p.family_other_blues, 10, true);
  h.stem_snap_h = cut(p.stem_snap_h, 12, false);
  h.stem_snap_v = cut(p.stem_snap_v, 12, false);
  h.blue_scale = p.blue_scale;
  h.blue_shift = p.blue_shift;
  h.blue_fuzz = p.blue_fuzz;
  h.std_hw = p.std_hw;
  h.std_vw = p.std_vw;
  h.expansion_factor = p.expansion_factor;
  h.force_bold = p.force_bold;
  h.language_group = p.language_group;
  return h;
}

}  // namespace

outline::CffHints type1_cff_hints(const Type1Font& font) {
  outline::CffHints h = private_hints(font.private_dict);
  if (!font.transformed()) return h;
  // Zones stay horizontal only while y does not depend on x and keeps its direction: they move
  // with the y offset, vertical stems scale with x. Other matrices leave no usable hints.
  const std::array<double, 6> m = font.unit_matrix();
  if (m[1] != 0 || m[3] <= 0) return outline::CffHints{};
  // With a y offset of 20 the zone -15, 0 becomes 5, 20, matching where the drawn outlines end up.
  for (auto* zones : {&h.blue_values, &h.other_blues, &h.family_blues, &h.family_other_blues})
    for (double& v : *zones) v += m[5];
  // The absolute value keeps widths positive under a mirrored x: a stem of 80 with factor -0.9
  // becomes 72.
  for (double& v : h.stem_snap_v) v *= std::fabs(m[0]);
  if (h.std_vw) *h.std_vw *= std::fabs(m[0]);
  return h;
}

std::optional<std::string> type1_hints_disagree(const Type1Face& face,
                                                const outline::TableMap& tables) {
  auto cff = tables.find(outline::tag("CFF "));
  // A font without a CFF table, or with one whose hints cannot be read, counts as not carrying
  // them.
  if (cff == tables.end()) return "hinting";
  auto read = outline::read_cff_hints(cff->second);
  if (!read.ok() || !outline::cff_hints_agree(type1_cff_hints(face.font()), read.value()))
    return "hinting";
  return std::nullopt;
}

FaceResult<Type1Rebuild> rebuild_type1(const Type1Face& face, OutlineFlavor flavor,
                                       std::int64_t timestamp) {
  auto described = describe_type1_face(face, timestamp);
  if (!described) return described.error();
  FaceDescription& desc = described.value();
  // A kerning pair spans two glyphs. This has to be set before build_face_tables reads the
  // description.
  if (!face.kerning().empty()) desc.max_context = 2;
  Type1Rebuild out;
  for (const FaceNote& n : face.notes()) out.notes.push_back(note_json(n.code, n.params));

  // The most common advance is defaultWidthX; the charstrings carry the others.
  std::map<std::uint16_t, int> freq;
  for (const GlyphMetrics& m : desc.glyphs) ++freq[m.advance];
  std::uint16_t default_width = 0;
  int best = -1;
  // The map runs from narrow to wide and the comparison is strict, so a tie goes to the narrower
  // advance: two glyphs at 500 and two at 600 give 500.
  for (auto [w, c] : freq)
    if (c > best) best = c, default_width = w;
  std::vector<Bytes> charstrings;
  charstrings.reserve(desc.glyphs.size());
  for (std::uint32_t g = 0; g < face.glyph_count(); ++g) {
    std::optional<double> width;
    // A charstring states its width as a difference from nominalWidthX, which is set to the same
    // default below: 600 against 500 is written as 100. No width at all means the default.
    if (desc.glyphs[g].advance != default_width)
      width = double(desc.glyphs[g].advance) - default_width;
    outline::CharStringPen pen(width);
    if (auto s = face.draw(g, pen); !s.ok()) return FaceError{s.error().code, s.error().params};
    charstrings.push_back(pen.finish());
  }

  const Type1Font& font = face.font();
  outline::CffFontInfo info;
  info.postscript_name = outline::cff_safe_font_name(font.font_name);
  if (info.postscript_name != font.font_name)
    out.notes.push_back(note_json("cff_font_name_adjusted",
                                  {{"name", font.font_name}, {"written", info.postscript_name}}));
  info.full_name = non_empty(font.full_name);
  info.family_name = non_empty(font.family_name);
  info.weight = non_empty(font.weight);
  info.notice = non_empty(font.notice);
  info.copyright = non_empty(font.copyright);
  info.units_per_em = desc.units_per_em;
  bool any = false;
  for (const GlyphMetrics& m : desc.glyphs) {
    if (m.empty) continue;
    // The first glyph with an outline sets the box outright; merging it with the initial values
    // could stretch the box to a point no glyph reaches.
    if (!any) {
      info.bbox[0] = m.x_min, info.bbox[1] = m.y_min, info.bbox[2] = m.x_max,
      info.bbox[3] = m.y_max;
      any = true;
      continue;
    }
    info.bbox[0] = std::min<double>(info.bbox[0], m.x_min);
    info.bbox[1] = std::min<double>(info.bbox[1], m.y_min);
    info.bbox[2] = std::max<double>(info.bbox[2], m.x_max);
    info.bbox[3] = std::max<double>(info.bbox[3], m.y_max);
  }
  info.italic_angle = font.italic_angle;
  // CFF keeps the Type 1 meaning, the centre of the line, so the half thickness added for post is
  // left out here.
  info.underline_position = font.to_units(0, font.underline_position)[1];
  info.underline_thickness = font.underline_thickness;
  info.fixed_pitch = font.fixed_pitch;
  info.default_width = default_width;
  info.nominal_width = default_width;
  const outline::CffHints hints = type1_cff_hints(font);
  info.private_entries = outline::cff_hint_entries(hints);

  // Built with the CFF flavor even when TrueType is wanted, because the redraw starts from a
  // complete CFF font.
  auto tables = build_face_tables(desc, OutlineFlavor::cff);
  if (!tables) return tables.error();
  for (auto& [t, bytes] : tables.value()) out.tables[make_tag(t)] = std::move(bytes);
  out.tables[outline::tag("CFF ")] = outline::build_cff(info, desc.glyph_names, charstrings);
  if (flavor == OutlineFlavor::cff) {
    // A font whose own dictionary has hints but whose matrix left none usable gets the dropped
    // note; one that never had hints gets neither.
    if (!info.private_entries.empty())
      out.notes.push_back(note_json("hinting_preserved", {}));
    else if (!private_hints(font.private_dict).empty())
      out.notes.push_back(note_json("hinting_dropped", {}));
    return out;
  }

  auto redrawn = outline::redraw_cff_to_truetype(out.tables);
  if (!redrawn.ok()) return FaceError{redrawn.error().code, redrawn.error().params};
  // The redraw's table set replaces the CFF one entirely, and its notes follow those of the face.
  out.tables = std::move(redrawn->tables);
  for (const auto& n : redrawn->notes) out.notes.push_back(n);
  return out;
}

}  // namespace cindral
