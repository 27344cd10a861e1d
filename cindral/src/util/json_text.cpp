/*
 * Tracks bracket depth over the raw bytes without recursion, and parses them only if it stays
 * below the limit.
 */
#include "util/json_text.h"

namespace cindral {

namespace {

bool nested_within(const std::vector<std::uint8_t>& bytes, int limit) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (std::uint8_t c : bytes) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      // Brackets inside a string are text and must not count.
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With limit 128, depth 127 passes and 128 is refused.
      if (++depth >= limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  // Unbalanced brackets pass here; the parser rejects them.
  return true;
}

}  // namespace

Json parse_json_text(const std::vector<std::uint8_t>& bytes) {
  if (!nested_within(bytes, kMaxJsonDepth)) return Json(Json::value_t::discarded);
  return Json::parse(bytes.begin(), bytes.end(), nullptr, false);
}

}  // namespace cindral
