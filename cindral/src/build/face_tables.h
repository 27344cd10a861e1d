// The tables of a complete sfnt font built from a face description: head, hhea, hmtx, maxp,
// OS/2, name, cmap and post. The outline tables (CFF, or glyf and loca) come from their builders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "build/face_error.h"
#include "io/bytes.h"

namespace cindral {

struct GlyphMetrics {
  std::uint16_t advance = 0;
  // Tight bounds of the outline; ignored when `empty`.
  std::int16_t x_min = 0, y_min = 0, x_max = 0, y_max = 0;
  bool empty = true;
};

struct CmapEntry {
  std::uint32_t code = 0;
  std::uint16_t glyph = 0;
  bool operator<(const CmapEntry& o) const { return code < o.code; }
};

// Name strings in UTF-8; empty ones are not written.
struct FaceNames {
  std::string copyright;              // 0
  std::string family;                 // 1
  std::string subfamily;              // 2
  std::string unique_id;              // 3
  std::string full_name;              // 4
  std::string version;                // 5
  std::string postscript_name;        // 6
  std::string trademark;              // 7
  std::string typographic_family;     // 16
  std::string typographic_subfamily;  // 17
};

struct FaceDescription {
  std::uint16_t units_per_em = 1000;
  std::vector<std::string> glyph_names;  // glyph order; index 0 is .notdef
  std::vector<GlyphMetrics> glyphs;      // same length as glyph_names
  std::vector<CmapEntry> cmap;           // any order; one glyph per code
  FaceNames names;
  std::uint32_t font_revision = 0x00010000;  // 16.16
  std::int64_t created = 0, modified = 0;    // seconds since 1904-01-01
  double italic_angle = 0;
  std::int16_t underline_position = 0, underline_thickness = 0;
  bool fixed_pitch = false;
  std::uint16_t weight_class = 400, width_class = 5;
  bool bold = false, italic = false;
  std::uint16_t fs_type = 0;
  std::int16_t ascender = 0, descender = 0, line_gap = 0;  // typographic, also hhea
  std::optional<std::int16_t> x_height, cap_height;
  std::string vendor_id = "NONE";
  std::uint16_t max_context = 0;
  bool symbol = false;  // a symbol font: no Latin code page claimed
};

// The maxp figures of TrueType outlines, as the glyf builder counts them.
struct TrueTypeProfile {
  std::uint16_t max_points = 0, max_contours = 0;
  std::uint16_t max_composite_points = 0, max_composite_contours = 0;
  std::uint16_t max_component_elements = 0, max_component_depth = 0;
};

enum class OutlineFlavor { cff, truetype };

// The number of long metrics hmtx holds (trailing equal advances folded into one).
std::uint16_t hmetric_count(const FaceDescription& face);

// `long_loca` sets indexToLocFormat (TrueType); checkSumAdjustment is left 0 for the writer.
Bytes build_head(const FaceDescription& face, bool long_loca);
Bytes build_hhea(const FaceDescription& face);
Bytes build_hmtx(const FaceDescription& face);
Bytes build_maxp(const FaceDescription& face, OutlineFlavor flavor,
                 const TrueTypeProfile& profile = {});
Bytes build_os2(const FaceDescription& face);
Bytes build_name(const FaceNames& names);
// Format 4 for the BMP and format 12 when a code lies beyond it; `rebuild_failed` when the
// BMP mapping does not fit format 4.
FaceResult<Bytes> build_cmap(std::vector<CmapEntry> cmap);
// Version 3.0 (CFF, names live in the CFF table) or 2.0 with the glyph names.
Bytes build_post(const FaceDescription& face, bool with_names);

// Every table above for the flavor, sorted by tag; the outline tables are the caller's.
FaceResult<std::vector<std::pair<std::string, Bytes>>> build_face_tables(
    const FaceDescription& face, OutlineFlavor flavor, const TrueTypeProfile& profile = {},
    bool long_loca = false);

// The 258 glyph names of the standard Macintosh order.
const std::vector<std::string>& mac_standard_glyph_names();

}  // namespace cindral
