// Field writers of request records: thin, named steps over the compact JSON writer, each
// returning the first failure (the bounded buffer's "engine_request_limit") unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/request_file.h"
#include "json/writer.h"

namespace brelvane {

using json::Open;
using RequestWriter = json::Sink;

// Sets up the state that the key and field writers of this object need. Whether members will
// follow must be known before the first is written.
inline Status begin_request_object(RequestWriter& w, bool has_members, Open& state) {
  return json::begin_object(w, has_members, state);
}
// Takes the state by reference because a key moves it on: the next key has to know that a member
// came before. A value must follow before the next key.
inline Status write_request_key(RequestWriter& w, Open& state, std::string_view key) {
  return json::write_key(w, state, key);
}
// Takes the state by value, as nothing may be written to the object afterwards. Pass the state
// that the begin call filled.
inline Status end_request_object(RequestWriter& w, Open state) {
  return json::end_object(w, state);
}
// A nested array needs an Open of its own; the enclosing object's state stays as it is until the
// next key.
inline Status begin_request_array(RequestWriter& w, bool has_elements, Open& state) {
  return json::begin_array(w, has_elements, state);
}
inline Status end_request_array(RequestWriter& w, Open state) { return json::end_array(w, state); }

// Bare values; inside an array pass its state, so that "," goes before every element but the
// first.
Status write_request_string(RequestWriter& w, std::string_view v, Open* array = nullptr);
// After a key, leave the array out: the key has dealt with the separator already.
Status write_request_u32(RequestWriter& w, std::uint32_t v, Open* array = nullptr);
Status write_request_bool(RequestWriter& w, bool v, Open* array = nullptr);
Status write_request_null(RequestWriter& w, Open* array = nullptr);
Status write_request_f64(RequestWriter& w, double v, Open* array = nullptr);
Status write_request_json_value(RequestWriter& w, const json::Json& v, Open* array = nullptr);
// Takes no array state, so it cannot place an element's comma.
inline Status write_request_member_value(RequestWriter& w, const json::Json& v) {
  return json::write_member_value(w, v);
}

// Key and value in one step. The object must have been begun with the same state and not yet
// ended.
Status write_request_string_field(RequestWriter& w, Open& obj, std::string_view key,
                                  std::string_view v);
// An absent string keeps its key and is written as null; an empty one is written as "", so the two
// stay distinct.
Status write_request_optional_string_field(RequestWriter& w, Open& obj, std::string_view key,
                                           const std::optional<std::string>& v);
Status write_request_u32_field(RequestWriter& w, Open& obj, std::string_view key, std::uint32_t v);
// Here too absent means null, while 0 is written as a number.
Status write_request_optional_u32_field(RequestWriter& w, Open& obj, std::string_view key,
                                        std::optional<std::uint32_t> v);
Status write_request_i32_field(RequestWriter& w, Open& obj, std::string_view key, std::int32_t v);
Status write_request_bool_field(RequestWriter& w, Open& obj, std::string_view key, bool v);
// An empty list still gives its key, with an array of no elements. Order and duplicates are kept.
Status write_request_string_list_field(RequestWriter& w, Open& obj, std::string_view key,
                                       const std::vector<std::string>& v);
// Writes the points as plain numbers, so U+0041 becomes 65. They are neither sorted nor checked
// for range.
Status write_request_unicode_points_field(RequestWriter& w, Open& obj,
                                          const std::vector<std::uint32_t>& v);

}  // namespace brelvane
