// Rewriting the pair kerning of a font's own GPOS while keeping its scripts, language systems
// and features.
#pragma once

#include "io/bytes.h"
#include "util/result.h"

namespace cindral {

struct GposKernLayout {
  // Every feature is kern (no FeatureVariations, no feature parameters) and its lookups are
  // plain horizontal pair kerning, so the lookups can be replaced as a whole.
  bool replaceable = false;
  // Some kern lookup holds pairs listed one by one (pair adjustment format 1).
  bool has_pair_lists = false;
};

GposKernLayout inspect_gpos_kern_layout(ByteSpan gpos);

// `gpos` with its lookups replaced by the single lookup of `fresh` (a table made by
// write_kerning_gpos): scripts and language systems are kept, every feature points at the new
// lookup. Fails with conversion_failed {reason "gpos_not_replaceable"} unless
// inspect_gpos_kern_layout(gpos).replaceable.
Result<Bytes> replace_gpos_kern_lookups(ByteSpan gpos, ByteSpan fresh);

}  // namespace cindral
