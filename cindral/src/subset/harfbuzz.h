// hb-subset on table maps: keeps the glyphs of some characters (with their layout closure and
// composite components) or every glyph, and pins variation axes.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "sfnt/sfnt.h"
#include "subset/selection.h"
#include "util/result.h"

namespace cindral::subset {

struct HbRequest {
  // The characters to keep; null keeps every glyph and every mapped character.
  const std::vector<CodeRange>* unicodes = nullptr;
  // Axes pinned at a design value (all of them cut a static font).
  std::vector<std::pair<std::uint32_t, double>> pins;
  // Tables to drop besides those hb-subset cannot subset.
  std::set<std::uint32_t> drop;
  // Glyphs to keep besides those of the characters (with their closure).
  const std::set<std::uint32_t>* glyphs = nullptr;
  // The layout features to keep; null keeps every feature.
  const std::set<std::uint32_t>* features = nullptr;
  // Only plan: the result gives old_gids and no tables.
  bool plan_only = false;
};

struct HbResult {
  TableMap tables;
  std::vector<std::uint32_t> old_gids;  // source glyph of each output glyph
};

// Glyph names, hinting, every name record, layout feature and script are kept; glyph ids are
// renumbered. The kern table is left out (hb-subset cannot subset it; see subset_kern).
// Fails with conversion_failed {reason "subsetting_failed"}.
Result<HbResult> run_hb_subset(const TableMap& tables, const HbRequest& request);

// The characters of `ranges` that the font's cmap maps, through hb-subset's own reading.
std::vector<std::uint32_t> mapped_characters(const TableMap& tables,
                                             const std::vector<CodeRange>& ranges);

// The kern table restricted to the kept glyphs and renumbered (`new_gid` per source glyph,
// absent for a removed one); none when it is not a version 0 table of format 0 subtables.
std::optional<Bytes> subset_kern(ByteSpan kern, const std::vector<std::int64_t>& new_gid);

// The kern table a subset of `tables` carries: subset_kern of the source's, or none when the
// source has none or a shaper applies it to no text (every language system has a GPOS kern
// feature, and GPOS lists hebr, without which HarfBuzz shapes Hebrew text by the kern table). hb-subset drops the kern features it empties, and a kern table kept beside them
// would kern text that the source's GPOS leaves unkerned.
std::optional<Bytes> subset_legacy_kern(const TableMap& tables,
                                        const std::vector<std::int64_t>& new_gid);

// Gives hb-subset's `subset` of `source` the kerning tables that make a shaper kern it as the
// source: subset_legacy_kern's table when it keeps a pair, and a GPOS whose language systems
// reach a kern feature as the source's did (gpos_keeping_kern_routes).
void carry_kerning(const TableMap& source, TableMap& subset,
                   const std::vector<std::int64_t>& new_gid);

}  // namespace cindral::subset
