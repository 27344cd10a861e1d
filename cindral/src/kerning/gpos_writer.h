// A fresh GPOS table holding pair kerning: scripts DFLT and latn, the feature kern, one pair
// adjustment lookup (wrapped in extension subtables when it outgrows 16-bit offsets).
#pragma once

#include <optional>
#include <vector>

#include "io/bytes.h"
#include "kerning/class_compress.h"
#include "kerning/pairs.h"
#include "util/result.h"

namespace cindral {

struct GposKerning {
  Bytes table;
  Compression compression;  // compressed false: written as individual pairs
  bool not_smaller = false;  // exact classes were possible but no smaller than the pairs
};

// `pairs` sorted by (left, right), one entry per pair (else conversion_failed {reason
// "kerning_pairs_unsorted"}), values within 16 bits (else {reason "kerning_value_out_of_range"}).
// With `compress`, the pairs are written as classes when compress_pairs succeeds and the classes
// fit and make a smaller table, else as pairs.
Result<GposKerning> write_kerning_gpos(const std::vector<KernPair>& pairs, bool compress);

// The two layouts on their own.
Result<Bytes> write_pair_gpos(const std::vector<KernPair>& pairs);
// Nothing when one row of classes cannot fit a subtable.
std::optional<Bytes> write_class_gpos(const PairClassTable& table);

// Their pair adjustment subtables alone (x advance of the first glyph, each subtable within
// 16-bit offsets), for a caller that places them in a GPOS of its own.
Result<std::vector<Bytes>> pair_kerning_subtables(const std::vector<KernPair>& pairs);
std::optional<std::vector<Bytes>> class_kerning_subtables(const PairClassTable& table);

}  // namespace cindral
