// The pair model of kerning: glyph pairs with their horizontal adjustment, read from GPOS pair
// adjustment lookups of the kern feature (format 1 pairs, format 2 classes expanded to the
// pairs they apply to, extension lookups unwrapped) and from the kern table.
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
  std::string source = "none";  // "gpos", "kern" or "none"
  std::vector<KernPair> pairs;  // sorted by (left, right), one entry per pair
};

// Pairs beyond this many are not expanded; the count saturates there.
inline constexpr std::size_t kMaxKernPairs = 16u * 1024 * 1024;

Result<std::vector<KernPair>> read_gpos_pairs(const Face& face, std::uint16_t num_glyphs);
Result<std::vector<KernPair>> read_kern_pairs(const Face& face);
// GPOS pairs when the font has any, else those of kern.
Result<Kerning> read_kerning(const Face& face, std::uint16_t num_glyphs);

}  // namespace cindral
