/*
 * Writes single values and key-value pairs of a request through the JSON writer. Each function
 * first does the step that must precede its value, an array separator or a key, and then writes
 * the value. The caller's Open state carries the position inside the object or array from one call
 * to the next, so calls must be made in output order. A failure returns at once and leaves what
 * was already written in place.
 */
#include "records/request_fields.h"

namespace brelvane {

// Evaluates the expression once and leaves the enclosing function on failure, so it fits only
// functions that return Status. The do-while makes it one statement, which lets it stand as a loop
// body without braces.
#define TRY(expr)            \
  do {                       \
    Status s_ = (expr);      \
    if (!s_.ok()) return s_; \
  } while (0)

namespace {
// A null array means the value stands alone or follows a key; no separator is written then and the
// step succeeds.
Status element(RequestWriter& w, Open* array) {
  return array ? json::next_element(w, *array) : Status();
}
}  // namespace

Status write_request_string(RequestWriter& w, std::string_view v, Open* array) {
  TRY(element(w, array));
  return json::write_string(w, v);
}
Status write_request_u32(RequestWriter& w, std::uint32_t v, Open* array) {
  TRY(element(w, array));
  return json::write_u32(w, v);
}
Status write_request_bool(RequestWriter& w, bool v, Open* array) {
  TRY(element(w, array));
  return json::write_bool(w, v);
}
Status write_request_null(RequestWriter& w, Open* array) {
  TRY(element(w, array));
  return json::write_null(w);
}
Status write_request_f64(RequestWriter& w, double v, Open* array) {
  TRY(element(w, array));
  return json::write_f64(w, v);
}
Status write_request_json_value(RequestWriter& w, const json::Json& v, Open* array) {
  TRY(element(w, array));
  return json::write_value(w, v);
}

Status write_request_string_field(RequestWriter& w, Open& obj, std::string_view key,
                                  std::string_view v) {
  TRY(write_request_key(w, obj, key));
  return json::write_string(w, v);
}
Status write_request_optional_string_field(RequestWriter& w, Open& obj, std::string_view key,
                                           const std::optional<std::string>& v) {
  TRY(write_request_key(w, obj, key));
  // The key is already out at this point, so an absent value has to be written as null to keep the
  // object well formed.
  return v ? json::write_string(w, *v) : json::write_null(w);
}
Status write_request_u32_field(RequestWriter& w, Open& obj, std::string_view key, std::uint32_t v) {
  TRY(write_request_key(w, obj, key));
  return json::write_u32(w, v);
}
Status write_request_optional_u32_field(RequestWriter& w, Open& obj, std::string_view key,
                                        std::optional<std::uint32_t> v) {
  TRY(write_request_key(w, obj, key));
  return v ? json::write_u32(w, *v) : json::write_null(w);
}
Status write_request_i32_field(RequestWriter& w, Open& obj, std::string_view key, std::int32_t v) {
  TRY(write_request_key(w, obj, key));
  return json::write_i32(w, v);
}
Status write_request_bool_field(RequestWriter& w, Open& obj, std::string_view key, bool v) {
  TRY(write_request_key(w, obj, key));
  return json::write_bool(w, v);
}
Status write_request_string_list_field(RequestWriter& w, Open& obj, std::string_view key,
                                       const std::vector<std::string>& v) {
  TRY(write_request_key(w, obj, key));
  Open arr;
  // Whether the array is empty must be told before the first element is written.
  TRY(begin_request_array(w, !v.empty(), arr));
  // Every element gets the same state, which is how the writer knows the first from the later
  // ones. For {"a", "b"} the comma comes with "b".
  for (const std::string& s : v) TRY(write_request_string(w, s, &arr));
  return end_request_array(w, arr);
}
Status write_request_unicode_points_field(RequestWriter& w, Open& obj,
                                          const std::vector<std::uint32_t>& v) {
  // The key is fixed here, unlike in the other field writers.
  TRY(write_request_key(w, obj, "unicode_points"));
  Open arr;
  TRY(begin_request_array(w, !v.empty(), arr));
  for (std::uint32_t cp : v) TRY(write_request_u32(w, cp, &arr));
  return end_request_array(w, arr);
}

}  // namespace brelvane
