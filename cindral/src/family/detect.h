// Proposes family groups for a set of face records: faces whose typographic family names agree
// once release markers and trailing style words are set aside form one group; groups whose names
// differ are offered together, as uncertain, when their names relate and the pairwise evidence
// (shared name words, glyph overlap, vendor, units per em, line metrics) agrees. Each candidate
// carries that evidence and the release markers found in its names.
#pragma once

#include "util/result.h"

namespace cindral::family {

// The family name a face is grouped under: name ID 16 (unless not `typographic`), else 1, else
// what its full or PostScript name gives, without release markers and, for a legacy family
// name (unless `whole`), without the weight and slope words it ends in.
std::string grouping_family(const Json& face, bool typographic = true, bool whole = false);

// `faces`: the face records (objects; others are skipped). Gives the candidate array. A face
// without family names is grouped under the family its file still states, when the file at its
// `path` is still the one it was read from.
Json detect_families(const Json& faces);

}  // namespace cindral::family
