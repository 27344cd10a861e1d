// The checks of a subset and of an instance against their source, on table maps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sfnt/sfnt.h"
#include "util/result.h"

namespace cindral::subset {

struct SubsetCheck {
  std::optional<std::string> failed;  // key of the first property found wrong
  // where it was found (glyphs of the checked font): the glyph, or a kerning pair's two glyphs
  std::vector<std::uint32_t> failed_glyphs;
  std::size_t dropped_pairs = 0;      // source kerning pairs naming a removed glyph
  std::size_t selected_glyphs = 0;    // distinct glyphs of the selected characters, not .notdef
};

// `old_gids` gives the source glyph of each subset glyph (hb-subset's plan); glyphs are mapped
// by name instead where both fonts name every glyph uniquely, and the two must agree
// (glyph_order). Every kept glyph keeps its outline (outline_digest), advance (advances) and
// left sidebearing (sidebearings); the cmap is the source's restricted to `chars`, the selected
// characters the source maps (cmap); the kerning pairs among kept glyphs are all there with
// their values and no others (kerning_pairs); the name records are the same (preserved_tables).
Result<SubsetCheck> check_subset(const TableMap& source, const TableMap& subset,
                                 const std::vector<std::uint32_t>& old_gids,
                                 const std::vector<std::uint32_t>& chars);

// The first property a check found wrong, and where (as SubsetCheck's failed_glyphs).
struct CheckFailure {
  std::string property;
  std::vector<std::uint32_t> glyphs;
};

// An instance against FreeType's rendering of the source at `instance` (design coordinates
// `coords`): outlines within the redraw tolerance (outline_digest), advances (advances),
// sidebearings, the line metrics MVAR varies (vertical) and the kerning as HarfBuzz shapes the
// source at the instance (kerning_pairs). Gives the first property found wrong.
Result<std::optional<CheckFailure>> check_instance(
    const TableMap& source, const TableMap& instance, const std::string& name,
    const std::vector<std::pair<std::uint32_t, double>>& coords);

}  // namespace cindral::subset
