// The font-wide metrics a variable font varies through MVAR, applied at one instance.
#pragma once

#include <string>
#include <vector>

#include "sfnt/sfnt.h"
#include "util/result.h"

namespace cindral::subset {

// A delta of an item variation store at normalized coordinates (fvar axis order), unrounded.
// `store` is the whole store; fails with corrupt_table {table} when its data does not fit.
Result<double> variation_delta(ByteSpan store, std::uint16_t outer, std::uint16_t inner,
                               const std::vector<double>& coords, const std::string& table);

// Sets each value MVAR varies in the OS/2, hhea, post, vhea and gasp tables of `out` to the
// value in `source` plus its delta at `coords` (so values already varied are not varied twice).
// An empty `mvar` changes nothing.
Status apply_mvar(ByteSpan mvar, const std::vector<double>& coords, const TableMap& source,
                  TableMap& out);

}  // namespace cindral::subset
