// Request files are read as JSON; nesting far deeper than the application writes is refused
// before parsing, since values that deep exhaust the stack in recursive copies and walks.
#pragma once

#include <cstdint>
#include <vector>

#include "util/result.h"

namespace cindral {

// Arrays and objects nested this deep, the outermost counting as the first level, are refused.
inline constexpr int kMaxJsonDepth = 128;

// The document, or a discarded value when it is no JSON or nested too deep.
Json parse_json_text(const std::vector<std::uint8_t>& bytes);

}  // namespace cindral
