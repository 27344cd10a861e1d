// The legacy kern table: version 0, one horizontal format 0 subtable.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "io/bytes.h"
#include "kerning/pairs.h"
#include "sfnt/sfnt.h"
#include "util/result.h"

namespace cindral {

// A subtable's 16-bit length holds 14 header bytes and 6 bytes per pair.
inline constexpr std::size_t kKernMaxPairs = (0xFFFF - 14) / 6;

// `pairs` sorted by (left, right), one entry per pair. Fails with conversion_failed {reason
// "kerning_pairs_unsorted"}, {reason "kerning_value_out_of_range"} or {reason "kern_pair_limit"}
// past kKernMaxPairs.
Result<Bytes> write_kern_table(const std::vector<KernPair>& pairs);

// Whether the kern feature of a GPOS table is nothing but horizontal pair kerning: pair
// adjustment lookups (also behind extensions) without lookup flags, whose values set only the
// first glyph's x advance, and every kern feature uses the same lookups.
bool gpos_kerning_is_plain_pairs(ByteSpan gpos);

enum class LegacyKernAction {
  kWrite,            // write_kern_table(kerning.pairs)
  kNone,             // no pairs: nothing written, no note
  kPreserved,        // legacy_kern_preserved
  kUnrepresentable,  // legacy_kern_unrepresentable
  kSkipped,          // legacy_kern_skipped {limit, pairs}
};

struct LegacyKernPlan {
  LegacyKernAction action = LegacyKernAction::kNone;
  std::string note;  // the note's code, empty for kWrite and kNone
  Json params = Json::object();
};

// What --legacy-kern does for a font: `face` is the source font, `kerning` its pairs as
// read_kerning gives them (for a rebuilt font without GPOS, the pairs written to its GPOS).
LegacyKernPlan plan_legacy_kern(const Face& face, const Kerning& kerning);

}  // namespace cindral
