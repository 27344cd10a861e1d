// Outline comparison across a change of outline kind, within a tolerance.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "outline/result.h"
#include "outline/source.h"
#include "outline/table_map.h"

namespace cindral::outline {

struct OutlineComparison {
  std::uint32_t glyphs_before = 0, glyphs_after = 0;
  std::uint32_t outline_mismatches = 0;      // glyphs whose contours or bounds moved too far
  std::uint32_t advance_mismatches = 0;      // hmtx advances that differ
  std::uint32_t sidebearing_mismatches = 0;  // outline xMin moved, or a glyf lsb off its xMin
  double max_deviation = 0;                  // largest bounds difference seen, font units
  double tolerance = 0;
  std::vector<std::uint32_t> examples;  // first mismatching glyph ids
  std::vector<std::uint32_t> metric_examples;  // first glyph ids whose metrics differ
  std::vector<std::uint32_t> advance_examples;  // first glyph ids whose advances differ
  bool outlines_agree() const { return glyphs_before == glyphs_after && outline_mismatches == 0; }
  bool metrics_agree() const { return advance_mismatches == 0 && sidebearing_mismatches == 0; }
  nlohmann::json to_json() const;
};

// Compares every glyph of two fonts (any outline kinds): the same number of contours, each
// contour's and the glyph's exact bounds within `tolerance`, each contour's area within its
// perimeter times `tolerance` (direction may differ), hmtx advances exactly, the sidebearings
// from the outlines (exact xMin) within `tolerance`, and for a glyf output hmtx lsb exactly at
// the glyph's xMin. tolerance <= 0 uses
// redraw_tolerance of the font's units per em. With `instance`, `before` is drawn at that
// instance and its advances are FreeType's there, rounded, and a glyf output's lsb need only lie
// within `tolerance` of the outline's xMin there (instancers round composites' lsb).
Result<OutlineComparison> compare_outlines(const TableMap& before, const TableMap& after,
                                           double tolerance = 0, const std::string& instance = {});
// The same for outlines drawn by any source (not glyf) with these advances; tolerance <= 0
// uses the redraw tolerance of the output's units per em.
Result<OutlineComparison> compare_outlines(const OutlineSource& before,
                                           const std::vector<std::uint16_t>& advances,
                                           const TableMap& after, double tolerance = 0);

}  // namespace cindral::outline
