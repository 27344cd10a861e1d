// Reading records from engine output that has been buffered element by element, and the
// member-name matching shared by every reader of a record.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"
#include "json/record.h"

namespace brelvane {

// Position of the member `name` in the declaration order of T; none for any other name.
template <json::JsonRecord T>
std::optional<std::size_t> record_field_index(std::string_view name) {
  std::optional<std::size_t> found;
  json::detail::all_fields(T::json_fields(), [&](const auto& f, auto index) {
    if (f.name == name) found = index;
    return !found;
  });
  return found;
}

// One complete JSON value held as its text, exactly as it stood in the answer (members in their
// order, repeated members kept).
struct BufferedValue {
  std::string_view text;
};

// A T from a buffered value; the failure is the reader's bare message.
template <class T>
Result<T> read_buffered(BufferedValue value) {
  T out{};
  json::ReadError error;
  if (!json::parse(value.text, out, error)) return fail(error.message);
  return out;
}

// An engine answer that is one JSON array of untagged elements: each element is buffered whole
// and given to `element`, which gives none when the element matches no variant. That failure,
// like every other, ends the whole answer as unreadable_payload with the reader's message and
// the line and column where reading stopped.
template <class T>
EngineResult<std::vector<T>> parse_untagged_array(
    std::string_view text, const std::function<std::optional<T>(BufferedValue)>& element,
    std::string_view no_match) {
  json::Reader r(text);
  std::vector<T> out;
  bool first = true, more = true;
  if (r.begin_array()) {
    while (r.next_element(first, more) && more) {
      json::Kind kind;
      if (!r.peek(kind)) break;
      std::size_t start = r.offset();
      if (!r.skip_value()) break;
      std::optional<T> item = element(BufferedValue{text.substr(start, r.offset() - start)});
      if (!item) {
        r.fail(std::string(no_match));
        break;
      }
      out.push_back(std::move(*item));
    }
  }
  if (!r.failed() && r.finish()) return out;
  return EngineError(UnreadablePayload{r.error().with_position()});
}

}  // namespace brelvane
