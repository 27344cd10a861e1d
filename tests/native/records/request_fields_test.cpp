/*
 * Writes one object through the request field functions, covering strings, integers at their
 * limits, null optionals, lists and a hand-opened array, and compares it byte for byte. The same
 * sample then runs against tighter limits to show where writing starts to fail.
 */
#include "records/request_fields.h"

#include <gtest/gtest.h>

#include <limits>

#include "support/isolated_env.h"

using namespace brelvane;

namespace {

Status write_sample(RequestWriter& w) {
  Open obj;
  Status s = begin_request_object(w, true, obj);
  // Keeps the first failure. The argument is evaluated before this check, so the later write calls
  // still run on a writer that has already overflowed.
  auto step = [&](Status next) {
    if (s.ok()) s = next;
  };
  step(write_request_string_field(w, obj, "name", "a\tb"));
  step(write_request_optional_string_field(w, obj, "style", std::nullopt));
  step(write_request_u32_field(w, obj, "max", std::numeric_limits<std::uint32_t>::max()));
  step(write_request_optional_u32_field(w, obj, "weight", 700));
  step(write_request_i32_field(w, obj, "min", std::numeric_limits<std::int32_t>::min()));
  step(write_request_bool_field(w, obj, "italic", false));
  step(write_request_string_list_field(w, obj, "tags", {}));
  step(write_request_string_list_field(w, obj, "names", {"x", "y"}));
  step(write_request_unicode_points_field(w, obj, {65, 66}));
  step(write_request_key(w, obj, "values"));
  Open arr;
  step(begin_request_array(w, true, arr));
  step(write_request_f64(w, -0.0, &arr));
  step(write_request_null(w, &arr));
  step(write_request_json_value(w, json::Json::parse(R"({"b":1,"a":[]})"), &arr));
  step(end_request_array(w, arr));
  step(end_request_object(w, obj));
  return s;
}

}  // namespace

TEST(RequestFields, WriteCompactInOrder) {
  const std::string expected =
      R"({"name":"a\tb","style":null,"max":4294967295,"weight":700,"min":-2147483648,)"
      R"("italic":false,"tags":[],"names":["x","y"],"unicode_points":[65,66],)"
      R"("values":[-0.0,null,{"a":[],"b":1}]})";
  BoundedRequestWriter w(kRequestLimit);
  ASSERT_TRUE(write_sample(w).ok());
  EXPECT_EQ(w.bytes(), expected);

  // One byte short leaves no room for the closing brace, 0 refuses the first byte, and 40 falls
  // inside the digits of `max`, which fill bytes 35 to 44. The limit itself is inclusive, as the
  // exact-size writer shows.
  for (std::size_t limit : {expected.size() - 1, std::size_t{0}, std::size_t{40}}) {
    BoundedRequestWriter small(limit);
    Status s = write_sample(small);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "engine_request_limit");
    EXPECT_TRUE(small.overflowed());
  }
  BoundedRequestWriter exact(expected.size());
  EXPECT_TRUE(write_sample(exact).ok());
}
