// The control values a variable TrueType font varies through cvar, applied at one instance.
#pragma once

#include <vector>

#include "sfnt/sfnt.h"
#include "util/result.h"

namespace cindral::subset {

// Sets `out`'s cvt to the source's cvt plus the cvar deltas at normalized coordinates
// `coords` (fvar axis order), each value's sum rounded once. An empty `cvar` changes nothing;
// damaged data fails with corrupt_table {table "cvar"}.
Status apply_cvar(ByteSpan cvar, const std::vector<double>& coords, const TableMap& source,
                  TableMap& out);

}  // namespace cindral::subset
