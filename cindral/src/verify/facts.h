// The properties of one face that a conversion must keep, read from any font: counts, digests
// of the glyph order, outlines, metrics, cmap and kerning, line metrics, hinting, tables, names
// and embedded rights. Outlines and glyph names are read through FreeType, so glyf and CFF
// outlines are digested the same way whatever container held them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kerning/pairs.h"
#include "rights/rights.h"
#include "sfnt/sfnt.h"
#include "util/result.h"

namespace cindral {

struct VerticalMetrics {
  std::int32_t hhea_ascender = 0, hhea_descender = 0, hhea_line_gap = 0;
  std::int32_t typo_ascender = 0, typo_descender = 0, typo_line_gap = 0;
  std::uint32_t win_ascent = 0, win_descent = 0;
  bool operator==(const VerticalMetrics&) const = default;
};
Json vertical_json(const VerticalMetrics& v);

struct FaceFacts {
  std::uint16_t num_glyphs = 0;
  std::uint16_t units_per_em = 0;
  std::uint16_t fs_type = 0;
  OutlineKind outlines = OutlineKind::kNone;
  std::string family, postscript_name;
  std::string glyph_order, outline_digest, advances, sidebearings, cmap, kerning_digest;
  std::uint32_t cmap_count = 0;
  bool has_glyph_names = false;
  std::vector<std::string> glyph_names;  // FreeType's, empty without names
  Kerning kerning;
  VerticalMetrics vertical;
  std::string hinting;                          // "truetype_instructions", "cff_hints" or "none"
  std::string hinting_digest;                   // of the hinting programs and their tables
  std::map<std::uint32_t, std::string> tables;  // tag to digest; head without its adjustment
  std::string head_lossless;  // head digest also without flag bit 11, which WOFF2 sets
  Rights rights;

  std::string subfamily;                                // name ID 17, else 2
  bool has_os2 = false;
  std::string unicode_ranges;                           // OS/2 ulUnicodeRange1-4, hexadecimal
  std::uint16_t fs_selection = 0, mac_style = 0;
  // Layout features by table: GSUB's, and GPOS's other than kern, each tag once, sorted
  std::vector<std::string> substitutions, nonkern_positioning;
  std::uint32_t kerning_classes = 0;  // classes of the class-based pair subtables in GPOS
  Json hint_parameters;               // a CFF Private DICT's hint values; null without
  std::string glyph_hints;            // "stem_hints", "instructions" or "none"
};

// The words of an fsType value: "installable", "restricted", "preview_print" or "editable".
std::string embedding_permission(std::uint16_t fs_type);

// `data` holds the whole sfnt or collection the face belongs to; `index` is its face index.
Result<FaceFacts> read_facts(ByteSpan data, const Face& face, std::uint32_t index);

// The family name for display (typographic family, else family) and the PostScript name.
std::string face_family(const Face& face);
std::string face_postscript_name(const Face& face);

}  // namespace cindral
