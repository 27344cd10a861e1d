// The characters a subset keeps, as the caller writes them: Unicode code points and ranges such
// as "U+0041-005A, U+00E9 U+20AC".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/result.h"

namespace cindral::subset {

struct CodeRange {
  std::uint32_t first = 0, last = 0;  // inclusive
  bool operator==(const CodeRange&) const = default;
};

// Items are `U+XXXX` or `U+XXXX-YYYY` (1 to 6 hex digits, any case, at most U+10FFFF, low <= high),
// separated by a comma, white space, or a comma with white space around it. Fails with
// invalid_subset_selection {reason "subset_empty"} when there is no item, or {reason
// "subset_unparsable", item} naming the first item that is not of that form (an empty item
// between two commas is "").
Result<std::vector<CodeRange>> parse_selection(const std::string& text);

}  // namespace cindral::subset
