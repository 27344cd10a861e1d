/*
 * Checks the text the JSON writer produces, from strings and numbers to sorted values, records
 * with declared fields and containers opened and closed by hand. The tests before the last write
 * without a size limit and compare the whole text, so a stray space or a changed member order
 * fails them. The last one writes a single document into a bounded sink at each limit from zero to
 * one past its length, and checks where success turns into failure and what is left behind.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/record.h"
#include "support/isolated_env.h"

namespace json = brelvane::json;

namespace {

// The two optionals are declared with different rules for an absent value: size goes through field
// and is written as null, while note goes through field_omitted_when_absent and leaves no trace in
// the text.
struct Entry {
  std::string name;
  std::optional<std::uint32_t> size;
  std::optional<std::string> note;
  std::vector<std::string> tags;
  static constexpr std::string_view json_name = "Entry";
  static constexpr auto json_fields() {
    return std::make_tuple(json::field("name", &Entry::name), json::field("size", &Entry::size),
                           json::field_omitted_when_absent("note", &Entry::note),
                           json::field("tags", &Entry::tags));
  }
};

// EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
// After a failed write the partial text is still returned, so the comparison in the caller shows
// how far it got.
std::string text_of(auto write) {
  json::StringSink s;
  EXPECT_TRUE(write(s).ok());
  return s.text();
}

}  // namespace

TEST(JsonWriter, StringEscapes) {
  EXPECT_EQ(
      text_of([](auto& s) { return json::write_string(s, "a\tb\nc\x01\"\\/\x7f\x1f\b\f\r"); }),
      "\"a\\tb\\nc\\u0001\\\"\\\\/\x7f\\u001f\\b\\f\\r\"");
  EXPECT_EQ(text_of([](auto& s) { return json::write_string(s, "Schrift \xc3\xa9\xe2\x82\xac"); }),
            "\"Schrift \xc3\xa9\xe2\x82\xac\"");
  // The length is given explicitly because a view built from the plain literal would stop at the
  // NUL and be empty.
  EXPECT_EQ(text_of([](auto& s) { return json::write_string(s, std::string_view("\0", 1)); }),
            "\"\\u0000\"");
}

TEST(JsonWriter, NumberForms) {
  // The rows pin both switches to exponent form: 1e-5 is still plain and 1e-6 is not, 1e15 is
  // plain and 1e16 is not. Plain whole numbers keep ".0" so they read back as floats. Near
  // 1234567890123456 doubles lie 0.25 apart, so .7 is stored as .75, and the printed .8 reads back
  // as that same double. JSON has no form for NaN or infinity, hence null.
  const std::pair<double, const char*> floats[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {100.0, "100.0"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {1e-5, "0.00001"},
      {1.5e-7, "1.5e-7"},
      {1e-6, "1e-6"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1e20, "1e+20"},
      {-2.5e300, "-2.5e+300"},
      {123456.789, "123456.789"},
      {1234567890123456.7, "1234567890123456.8"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (auto [v, text] : floats) EXPECT_EQ(json::format_f64(v), text) << v;
  // The smallest value has no positive counterpart, so code that negated it before printing digits
  // would overflow.
  EXPECT_EQ(
      text_of([](auto& s) { return json::write_i32(s, std::numeric_limits<std::int32_t>::min()); }),
      "-2147483648");
  EXPECT_EQ(
      text_of([](auto& s) { return json::write_i64(s, std::numeric_limits<std::int64_t>::min()); }),
      "-9223372036854775808");
  EXPECT_EQ(text_of([](auto& s) { return json::write_u32(s, 4294967295u); }), "4294967295");
  EXPECT_EQ(text_of([](auto& s) { return json::write_u32(s, 0); }), "0");
}

TEST(JsonWriter, ValuesSortedAndCompact) {
  json::Json v;
  json::ReadError e;
  ASSERT_TRUE(json::parse_value(
      R"({ "b" : [ 3, [2, 1], {} , [] ], "a" : 1e2, "B": null, "\u00e9": true, "a\u0000": -1 })", v,
      e));
  // Keys sort by their bytes: B (0x42) comes before a (0x61), a before the longer a-NUL, and the
  // two-byte é last. 1e2 was read as a float and prints as 100.0, while 3 stays an integer.
  EXPECT_EQ(json::to_text(v),
            "{\"B\":null,\"a\":100.0,\"a\\u0000\":-1,\"b\":[3,[2,1],{},[]],\"\xc3\xa9\":true}");
}

TEST(JsonWriter, RecordsInDeclarationOrder) {
  Entry e{"x", std::nullopt, std::nullopt, {}};
  EXPECT_EQ(json::to_text(e), R"({"name":"x","size":null,"tags":[]})");
  e.size = 7;
  e.note = "n";
  e.tags = {"a", "b"};
  std::string text = json::to_text(e);
  EXPECT_EQ(text, R"({"name":"x","size":7,"note":"n","tags":["a","b"]})");
  // Entry has no equality operator, so the round trip is checked by writing the parsed record
  // again.
  auto back = json::parse<Entry>(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(json::to_text(*back), text);
}

TEST(JsonWriter, ContainerStates) {
  json::StringSink s;
  json::Open obj, arr, inner;
  // The flag is true for containers that receive entries here and false for those closed straight
  // away. The test writes no commas itself: write_key and next_element must place them from the
  // state in the Open they are given.
  ASSERT_TRUE(json::begin_object(s, true, obj).ok());
  ASSERT_TRUE(json::write_key(s, obj, "list").ok());
  ASSERT_TRUE(json::begin_array(s, false, inner).ok());
  ASSERT_TRUE(json::end_array(s, inner).ok());
  ASSERT_TRUE(json::write_key(s, obj, "k\"").ok());
  ASSERT_TRUE(json::begin_array(s, true, arr).ok());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(json::next_element(s, arr).ok());
    ASSERT_TRUE(json::write_bool(s, i == 1).ok());
  }
  ASSERT_TRUE(json::end_array(s, arr).ok());
  ASSERT_TRUE(json::write_key(s, obj, "e").ok());
  ASSERT_TRUE(json::begin_object(s, false, inner).ok());
  ASSERT_TRUE(json::end_object(s, inner).ok());
  ASSERT_TRUE(json::end_object(s, obj).ok());
  EXPECT_EQ(s.text(), R"({"list":[],"k\"":[false,true,false],"e":{}})");
}

// A document fits exactly when its compact length is at most the limit, wherever the piece that
// does not fit falls.
TEST(JsonWriter, BoundedSinkRoomCheck) {
  json::Json v = json::Json::parse(
      R"({"name":"a\tb\u0001c","list":[1,-2,3.5,true,null],"nested":{"k":"v\"w"}})");
  const std::string full = json::to_text(v);
  // The limits run through the middle of keys, numbers and escapes. Equality with the full length
  // must succeed, which catches a room check that is off by one.
  for (std::size_t limit = 0; limit <= full.size() + 1; ++limit) {
    json::BoundedSink sink(limit);
    brelvane::Status st = json::write_value(sink, v);
    ASSERT_LE(sink.bytes().size(), limit);
    if (limit >= full.size()) {
      ASSERT_TRUE(st.ok()) << limit;
      EXPECT_FALSE(sink.overflowed());
      EXPECT_EQ(sink.bytes(), full);
    } else {
      ASSERT_FALSE(st.ok()) << limit;
      EXPECT_EQ(st.error(), "engine_request_limit");
      EXPECT_TRUE(sink.overflowed());
      // What was written before the failure must be a prefix of the full text, so no later,
      // shorter piece may slip in after one that did not fit.
      EXPECT_EQ(full.compare(0, sink.bytes().size(), sink.bytes()), 0);
    }
  }
}
