// The kerning tables of a font built anew (it has no GPOS or kern of its own), with their notes.
#pragma once

#include <vector>

#include "io/bytes.h"
#include "kerning/pairs.h"
#include "util/result.h"

namespace cindral {

struct RebuiltKerning {
  Bytes gpos;               // empty when there are no pairs
  Bytes kern;               // empty unless asked for and within the pair limit
  std::vector<Json> notes;  // {code, params}: kerning_compressed {pairs, classes} or
                            // kerning_compression_skipped, then legacy_kern_skipped {limit, pairs}
};

// `pairs` sorted by (left, right), one entry per pair; `compress` false for
// --no-compress-kerning, `legacy_kern` true for --legacy-kern.
Result<RebuiltKerning> write_rebuilt_kerning(const std::vector<KernPair>& pairs, bool compress,
                                             bool legacy_kern);

}  // namespace cindral
