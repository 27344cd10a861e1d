// The language systems through which a subset's text reaches its kerning.
#pragma once

#include <optional>

#include "io/bytes.h"

namespace cindral::subset {

// hb-subset drops a kern feature whose lookups the subset empties; a shaper then applies the
// legacy kern table to the text of that language system, which the source kerned through GPOS.
// Gives `subset_gpos` (empty: the subset has none) with an empty kern feature in every language
// system that has one in `source_gpos` and reaches none in the subset, as HarfBuzz picks them
// (the script, else DFLT, dflt, latn; the language, else the default). A script or language
// system it has to list again gets the features the subset gave its text, and the empty kern
// feature where the source kerned it. None when nothing is missing, or when the tables cannot
// be read or rewritten (offsets that would not fit, feature variations naming moved features).
std::optional<Bytes> gpos_keeping_kern_routes(ByteSpan source_gpos, ByteSpan subset_gpos);

}  // namespace cindral::subset
