// The language systems through which a subset's text reaches its kerning.
#pragma once

#include <optional>

#include "io/bytes.h"

namespace cindral::subset {

// hb-subset drops a kern feature whose lookups the subset empties, a script whose features it
// all empties and a language system left like its script's default. A shaper then applies the
// legacy kern table (`legacy`: the subset carries one) to text the source kerned through GPOS, or
// GPOS kerning of a fallback script (DFLT, dflt, latn) to text the source did not kern that way.
// Gives `subset_gpos` (empty: the subset has none) with every language system of `source_gpos`
// reaching a kern feature exactly where it did in the source (without a kern table, only where a
// kern feature would be reached that the source did not reach matters): a lost kern feature
// comes back as an empty one, a dropped script is listed again with its language systems (empty
// but for that feature), a dropped language system gets its default's features with the kern
// feature added or taken out. None when nothing is to change, or when the tables cannot be read
// or rewritten (offsets that would not fit, feature variations naming moved features).
std::optional<Bytes> gpos_keeping_kern_routes(ByteSpan source_gpos, ByteSpan subset_gpos,
                                             bool legacy);

}  // namespace cindral::subset
