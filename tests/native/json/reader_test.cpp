/*
 * Pins down the JSON reader by its exact error texts, positions and accepted forms. The same
 * records are read in two ways, `json::parse` from text and `json::from_value` from a parsed
 * value, and only the first adds a line and column. `parse_value` reads text without a record
 * type, filling either a generic value or a `ReadError`. `Pair` and `Outer` are small records
 * whose field lists drive the typed reading.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/record.h"
#include "support/isolated_env.h"

namespace json = brelvane::json;

namespace {

// Has one signed, one unsigned and one optional field, enough to reach the range, type and absence
// rules. `label` may be left out of an object, but an array must still give it a place.
struct Pair {
  std::int32_t low = 0;
  std::uint32_t high = 0;
  std::optional<std::string> label;
  static constexpr std::string_view json_name = "Pair";
  // The names here are the object keys, and their order is the order of the array form:
  // `[1,2,"z"]` sets `low`, `high` and `label`.
  static constexpr auto json_fields() {
    return std::make_tuple(json::field("low", &Pair::low), json::field("high", &Pair::high),
                           json::field("label", &Pair::label));
  }
};

// Puts records inside a list and adds a 64-bit count, to show that the same rules hold one level
// down.
struct Outer {
  std::vector<Pair> pairs;
  std::uint64_t total = 0;
  static constexpr std::string_view json_name = "Outer";
  static constexpr auto json_fields() {
    return std::make_tuple(json::field("pairs", &Outer::pairs),
                           json::field("total", &Outer::total));
  }
};

// `nested(2)` gives `[[]]`: the argument is the number of levels, and the innermost array is
// empty.
std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

struct ReadCase {
  std::string text;
  std::string error;  // empty: accepted
};

}  // namespace

TEST(JsonReader, RecordMessageForms) {
  // The column counts bytes read on the current line: `[1,2]` is too short at its closing bracket,
  // column 5, and empty input fails at column 0. Numbers are reported by value, so `1e0` appears
  // as `1.0`. Undeclared members are skipped but still checked for depth: the text before the
  // brackets in the last case is 22 bytes long, and the 127th bracket, at column 149, is one level
  // too many.
  const ReadCase cases[] = {
      {R"({"low":1,"high":2})", ""},
      {R"( {"high":2,"x":[1,{"y":"\u0041"}],"low":-1,"label":null} )", ""},
      {R"([1,2,"z"])", ""},
      {R"({"low":-2147483648,"high":4294967295})", ""},
      {R"({"low":-0,"high":0})", ""},
      {"[1,2]", "invalid length 2, expected struct Pair with 3 elements at line 1 column 5"},
      {"[1,2,null,4,5]", "invalid length 5, expected fewer elements in array at line 1 column 14"},
      {R"({"low":1})", "missing field `high` at line 1 column 9"},
      {R"({"high":1})", "missing field `low` at line 1 column 10"},
      {R"({"low":1,"low":2,"high":3})", "duplicate field `low` at line 1 column 15"},
      {R"({"low":1.0,"high":2})",
       "invalid type: floating point `1.0`, expected i32 at line 1 column 10"},
      {R"({"low":1e0,"high":2})",
       "invalid type: floating point `1.0`, expected i32 at line 1 column 10"},
      {R"({"low":2147483648,"high":2})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 17"},
      {R"({"low":-2147483649,"high":2})",
       "invalid value: integer `-2147483649`, expected i32 at line 1 column 18"},
      {R"({"low":1,"high":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 18"},
      {R"({"low":1,"high":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 26"},
      {R"({"low":"1","high":2})", "invalid type: string \"1\", expected i32 at line 1 column 10"},
      {"{\"low\":1,\n\"high\":true}",
       "invalid type: boolean `true`, expected u32 at line 2 column 11"},
      {R"({"low":1,"high":2,"label":5})",
       "invalid type: integer `5`, expected a string at line 1 column 27"},
      {"5", "invalid type: integer `5`, expected struct Pair at line 1 column 1"},
      {"null", "invalid type: null, expected struct Pair at line 1 column 4"},
      {R"({"low":1,"high":2} x)", "trailing characters at line 1 column 20"},
      {R"({"low":1,"high":2}{})", "trailing characters at line 1 column 19"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"low":1,"high":2)", "EOF while parsing an object at line 1 column 17"},
      {R"({"low":1,})", "trailing comma at line 1 column 10"},
      {R"({"low" 1})", "expected `:` at line 1 column 8"},
      {R"({low:1})", "key must be a string at line 1 column 2"},
      {R"({"low":01,"high":2})", "invalid number at line 1 column 9"},
      {R"({"low":1,"high":2,"label":"a)"
       "\x01"
       R"("})",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 29"},
      {R"({"low":1,"high":2,"label":"\x"})", "invalid escape at line 1 column 29"},
      {"{\"low\":1,\"high\":2,\"label\":\"\xff\"}",
       "invalid unicode code point at line 1 column 28"},
      {R"({"low":1,"high":2,"label":"\ud800"})",
       "unexpected end of hex escape at line 1 column 33"},
      // The record itself is the first level.
      {R"({"low":1,"high":2,"x":)" + nested(126) + "}", ""},
      {R"({"low":1,"high":2,"x":)" + nested(127) + "}",
       "recursion limit exceeded at line 1 column 149"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = json::parse<Pair>(c.text);
    // An expected failure is compared through a string, so a text that is wrongly accepted shows
    // up as "accepted" and `error()` is not asked for on a success.
    if (c.error.empty())
      EXPECT_TRUE(r.ok()) << r.error();
    else
      EXPECT_EQ(r.ok() ? std::string("accepted") : r.error(), c.error);
  }
}

TEST(JsonReader, RecordValuesLand) {
  auto r = json::parse<Outer>(
      R"({"total":18446744073709551615,"pairs":[[-5,7,"a\"b\u00e9"],{"low":3,"high":4}]})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->total, 18446744073709551615u);
  ASSERT_EQ(r->pairs.size(), 2u);
  EXPECT_EQ(r->pairs[0].low, -5);
  EXPECT_EQ(r->pairs[0].high, 7u);
  EXPECT_EQ(r->pairs[0].label, std::optional<std::string>("a\"b\xc3\xa9"));
  EXPECT_EQ(r->pairs[1].low, 3);
  EXPECT_FALSE(r->pairs[1].label.has_value());
}

TEST(JsonReader, GenericValues) {
  json::Json v;
  json::ReadError e;
  // Without a record type a repeated key is no error, unlike in `Pair`. An exponent makes a number
  // a float even when it is whole, and so does exceeding 64 bits: 18446744073709551615 stays an
  // integer, while one more becomes a float. The two surrogate escapes join into one four-byte
  // character.
  ASSERT_TRUE(json::parse_value(
      R"({"b":1,"a":[1e2,-5,18446744073709551615,18446744073709551616,"\ud83d\ude00"],"b":2})", v,
      e))
      << e.with_position();
  EXPECT_EQ(v["b"], 2);  // last duplicate wins
  EXPECT_TRUE(v["a"][0].is_number_float());
  EXPECT_TRUE(v["a"][1].is_number_integer());
  EXPECT_TRUE(v["a"][2].is_number_unsigned());
  EXPECT_TRUE(v["a"][3].is_number_float());
  EXPECT_EQ(v["a"][4], "\xf0\x9f\x98\x80");
  // Writing sorts the keys and keeps `.0` on a whole float, so 1e2 returns as `100.0` and is still
  // a float when read again.
  EXPECT_EQ(json::to_text(v),
            "{\"a\":[100.0,-5,18446744073709551615,1.8446744073709552e+19,\"\xf0\x9f\x98\x80\"],"
            "\"b\":2}");

  // With no record around them, 127 arrays are allowed, and the 128th bracket, at column 128, is
  // refused.
  ASSERT_TRUE(json::parse_value(nested(127), v, e));
  ASSERT_FALSE(json::parse_value(nested(128), v, e));
  EXPECT_EQ(e.with_position(), "recursion limit exceeded at line 1 column 128");
  // A deep document fails at the limit without walking further.
  ASSERT_FALSE(json::parse_value(std::string(1 << 20, '['), v, e));
  EXPECT_EQ(e.message, "recursion limit exceeded");
  ASSERT_FALSE(json::parse_value("[1,]", v, e));
  EXPECT_EQ(e.with_position(), "trailing comma at line 1 column 4");
  // The value exceeds the range of a double; it has to be an error and must not turn into
  // infinity.
  ASSERT_FALSE(json::parse_value("1e400", v, e));
  EXPECT_EQ(e.message, "number out of range");
}

TEST(JsonReader, FromValueMessagesCarryNoPosition) {
  // `["a"]` is short as well as wrongly typed, and the type of its first element is reported
  // first; the length is named when the elements run out, as with `[]`.
  const std::pair<json::Json, std::string> cases[] = {
      {json::Json::parse(R"({"low":1,"high":2})"), ""},
      {json::Json::parse(R"({"low":1})"), "missing field `high`"},
      {json::Json::parse(R"({"low":1.5,"high":2})"),
       "invalid type: floating point `1.5`, expected i32"},
      {json::Json::parse(R"(["a"])"), "invalid type: string \"a\", expected i32"},
      {json::Json::parse("[]"), "invalid length 0, expected struct Pair with 3 elements"},
  };
  for (const auto& [value, error] : cases) {
    auto r = json::from_value<Pair>(value);
    EXPECT_EQ(r.ok() ? std::string() : r.error(), error) << value.dump();
  }
  auto s = json::from_value<std::string>(json::Json(5));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "invalid type: integer `5`, expected a string");
  // One bad element fails the whole list. Null stands for absence just where the target is
  // optional, like `label`, so a plain string refuses it.
  auto list = json::from_value<std::vector<std::string>>(json::Json::parse(R"(["a",null])"));
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error(), "invalid type: null, expected a string");
}
