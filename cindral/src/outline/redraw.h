// Conversion between TrueType and CFF outlines (the "redraw" tier), on table maps.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "outline/result.h"
#include "outline/table_map.h"

namespace cindral::outline {

struct RedrawOptions {
  // A variable input's instance (see FreeTypeSource::open); empty: the default instance.
  std::string instance;
};

struct RedrawResult {
  TableMap tables;
  nlohmann::json notes = nlohmann::json::array();  // [{"code": ..., "params": {...}}]
};

// How far a cubic-to-quadratic redraw may move an outline, in font units: one unit per
// 1000 units per em, never less than one unit.
double redraw_tolerance(std::uint32_t units_per_em);

// TrueType glyf to CFF: quadratics written exactly as cubics, components decomposed, a new
// CFF table, maxp 0.5, post 3, TrueType instructions and their tables dropped.
Result<RedrawResult> redraw_truetype_to_cff(const TableMap& in, const RedrawOptions& opts = {});

// CFF2 (a variable font's instance, or its default) to CFF, drawn through FreeType: cubics
// written exactly, stem hints dropped, widths from the instance, the same tables otherwise.
Result<RedrawResult> redraw_cff2_to_cff(const TableMap& in, const RedrawOptions& opts = {});

// CFF or CFF2 to TrueType: cubics approximated within redraw_tolerance, contours reversed,
// glyf/loca, maxp 1.0, post 2, head/hhea/hmtx bounds and sidebearings from the new outlines;
// CFF notices that name does not carry go to meta under "BVRN" and are verified after the write.
Result<RedrawResult> redraw_cff_to_truetype(const TableMap& in, const RedrawOptions& opts = {});

// "glyf", "CFF", "CFF2", or "" for a font without outlines.
std::string outline_kind(const TableMap& tables);

// The tier a conversion to target ("otf", "ttf", "woff", "woff2") takes for outlines of this
// kind: "redraw" between TrueType and CFF, otherwise "repack".
std::string outline_tier(const std::string& kind, const std::string& target);

// The texts of the BVRN entry of a meta table: u16 version 1, u16 count, then per text u16 kind
// (1 copyright, 2 notice), u16 0, u32 length and the UTF-8 text.
struct BvrnNotices {
  std::optional<std::string> copyright, notice;
};
Result<std::optional<BvrnNotices>> read_bvrn(ByteSpan meta);

// What a conversion of this CFF font to TrueType will do with its separate CFF notices:
// "cff_notices_relocated", "cff_notices_not_retained" (existing metadata blocks it; the write
// then fails with cff_notice_archive_failed), or "" when there is nothing to move.
std::string plan_cff_notices(const TableMap& in);

}  // namespace cindral::outline
