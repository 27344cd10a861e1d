// Kerning as a list of glyph pairs with their horizontal adjustment: the pairs that the kerning
// model (kerning/model.h) says a shaper adjusts, expanded. Counting and comparing need no
// expansion: use the model for those.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sfnt/sfnt.h"
#include "util/result.h"

namespace cindral {

struct KernPair {
  std::uint16_t left = 0, right = 0;
  std::int32_t value = 0;  // x advance adjustment of the first glyph, font units
};

struct Kerning {
  // "gpos", "kern", "none", or "unreadable" for kerning in a form this reader cannot expand
  // (damaged GPOS or kern data, kern subtables other than format 0)
  std::string source = "none";
  std::vector<KernPair> pairs;  // sorted by (left, right), one entry per pair
};

// Pairs beyond this many are not expanded; the count saturates there.
inline constexpr std::size_t kMaxKernPairs = 16u * 1024 * 1024;

// The pairs of the GPOS alone, or of the kern table alone.
Result<std::vector<KernPair>> read_gpos_pairs(const Face& face, std::uint16_t num_glyphs);
Result<std::vector<KernPair>> read_kern_pairs(const Face& face, std::uint16_t num_glyphs);
// The pairs a shaper applies, from GPOS and kern alike. Never fails: kerning that cannot be
// read has the source "unreadable".
Kerning read_kerning(const Face& face, std::uint16_t num_glyphs);

}  // namespace cindral
