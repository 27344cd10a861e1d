/*
 * Checks the record codecs for rights and vertical metrics in both directions. Most inputs are
 * read twice, once from a parsed JSON value and once from the raw text, and the two readers must
 * agree on the record or on the error message, except for repeated members, which the parsed value
 * no longer shows. Records are then written back through `write_member` into a plain string sink
 * or a size-limited request writer, and the bytes are compared with text in declaration order.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/request_file.h"
#include "records/rights.h"
#include "records/vertical.h"
#include "support/isolated_env.h"

using namespace brelvane;
using brelvane::json::Json;

namespace {

// One member: its key, then the value as its record codec writes it.
template <class T>
Status write_member(json::Sink& w, json::Open& obj, std::string_view key, const T& value) {
  // A failed key returns at once, so no value is written without its key.
  if (Status e = json::write_key(w, obj, key); !e) return e;
  return json::write(w, value);
}

const char* kRecordFull =
    R"({"kind":"copyright","source":"name","name_id":0,"platform_id":3,"encoding_id":1,)"
    R"("language_id":1033,"status":"present","text":"(c) \"A\"\n","truncated":true})";

// Wraps the record in a one-member object, because the expected texts include the `rights` key.
// `take` comes last, once the closing brace is in the sink.
std::string rights_text(const FontMetadataRights& r) {
  json::StringSink s;
  json::Open obj;
  EXPECT_TRUE(json::begin_object(s, true, obj).ok());
  (void)write_member(s, obj, "rights", r);
  EXPECT_TRUE(json::end_object(s, obj).ok());
  return s.take();
}

Status write_sample(BoundedRequestWriter& w) {
  json::Open obj;
  Status s = json::begin_object(w, true, obj);
  // The write sits behind the status check, so after the first failure nothing more reaches the
  // writer and `s` still holds that first error. The type of `value` picks the codec, which is why
  // the calls below spell out types such as `std::optional<std::uint32_t>`.
  auto member = [&](std::string_view key, const auto& value) {
    if (s.ok()) s = write_member(w, obj, key, value);
  };
  member("name", std::string("a\tb"));
  member("style", std::optional<std::string>());
  member("max", std::numeric_limits<std::uint32_t>::max());
  member("weight", std::optional<std::uint32_t>(700));
  member("min", std::numeric_limits<std::int32_t>::min());
  member("italic", false);
  member("tags", std::vector<std::string>{});
  member("names", std::vector<std::string>{"x", "y"});
  member("unicode_points", std::vector<std::uint32_t>{65, 66});
  member("values", json::Json::parse(R"([-0.0,null,{"b":1,"a":[]}])"));
  if (s.ok()) s = json::end_object(w, obj);
  return s;
}

}  // namespace

TEST(Rights, ObjectAndArrayFormsReadAndWriteBackInDeclarationOrder) {
  struct Case {
    const char* input;
    const char* written;  // the "rights" member as written back
  };
  // A missing optional and an explicit null end up the same, written as null, while unknown
  // members such as `x` and `z` vanish. In the array forms position replaces the name: in the
  // nine-entry record 4294967295 is `name_id`, 0 is `platform_id`, null is `encoding_id` and 1 is
  // `language_id`. Empty strings and empty lists are accepted as values.
  const Case cases[] = {
      // members out of order, an unknown member, missing and null optionals
      {R"({"omitted":7,"x":{"y":[1]},"checks":[{"status":"checked","source":"name","z":1}],)"
       R"("records":[{"truncated":false,"status":"missing","source":"cff","kind":"notice"},)"
       R"({"kind":"k","source":"s","name_id":null,"platform_id":null,"encoding_id":null,)"
       R"("language_id":null,"status":"","text":null,"truncated":false}],"status":"partial"})",
       R"({"rights":{"status":"partial","records":[)"
       R"({"kind":"notice","source":"cff","name_id":null,"platform_id":null,"encoding_id":null,)"
       R"("language_id":null,"status":"missing","text":null,"truncated":false},)"
       R"({"kind":"k","source":"s","name_id":null,"platform_id":null,"encoding_id":null,)"
       R"("language_id":null,"status":"","text":null,"truncated":false}],)"
       R"("checks":[{"source":"name","status":"checked"}],"omitted":7}})"},
      // array forms at every level, identifiers at the ends of their range
      {R"(["present",[["kind","name",4294967295,0,null,1,"ok","t",true]],[["name","ok"]],0])",
       R"({"rights":{"status":"present","records":[{"kind":"kind","source":"name",)"
       R"("name_id":4294967295,"platform_id":0,"encoding_id":null,"language_id":1,)"
       R"("status":"ok","text":"t","truncated":true}],"checks":[{"source":"name",)"
       R"("status":"ok"}],"omitted":0}})"},
      {R"({"status":"","records":[],"checks":[],"omitted":0})",
       R"({"rights":{"status":"","records":[],"checks":[],"omitted":0}})"},
  };
  for (const Case& c : cases) {
    // Reading through `std::optional` adds a layer: the outer result tells whether reading worked,
    // the inner one whether a record was there. Hence the two assertions before `**r`.
    auto r = json::from_value<std::optional<FontMetadataRights>>(Json::parse(c.input));
    ASSERT_TRUE(r.ok()) << c.input << ": " << r.error();
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ(rights_text(**r), c.written);
    // Takes the raw text instead of the parsed value; comparing the records catches a difference
    // between the two readers that the written text might not show.
    auto buffered = read_buffered<FontMetadataRights>(BufferedValue{c.input});
    ASSERT_TRUE(buffered.ok()) << buffered.error();
    EXPECT_EQ(*buffered, **r);
  }
  // At this level null is a successful read of an empty optional, not an error.
  auto none = json::from_value<std::optional<FontMetadataRights>>(Json(nullptr));
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  // The text is already in declaration order with every member filled, so it must come back
  // unchanged, including the escaped quotes and newline.
  auto records = json::from_value<std::vector<FontRightRecord>>(Json::parse(std::string("[") + kRecordFull + "]"));
  ASSERT_TRUE(records.ok()) << records.error();
  json::StringSink s;
  ASSERT_TRUE(json::write(s, (*records)[0]).ok());
  EXPECT_EQ(s.bytes(), kRecordFull);
}

TEST(Rights, MalformedRecordsFailWithTheReadersMessage) {
  // Without `members` the record would be valid, since the four identifiers and `text` are
  // optional. Whatever a case adds is therefore the cause of its failure.
  auto rec = [](std::string members) {
    return R"({"rights":{"status":"s","checks":[],"omitted":0,"records":[{"kind":"k",)"
           R"("source":"s","status":"s","truncated":false)" +
           members + "}]}}";
  };
  struct Case {
    std::string input;
    const char* message;
  };
  // When several members are missing, the first in declaration order is named: an object lacking
  // both `status` and `checks` reports `status`. Arrays have to match exactly, with one wording
  // for too short and another for too long. The eight-entry record ends with a null for `text`, so
  // `truncated` is the entry it lacks. 13.0 is refused for u32 although it is whole.
  const Case cases[] = {
      {rec(R"(,"name_id":-1)"), "invalid value: integer `-1`, expected u32"},
      {rec(R"(,"language_id":4294967296)"), "invalid value: integer `4294967296`, expected u32"},
      {rec(R"(,"name_id":13.0)"), "invalid type: floating point `13.0`, expected u32"},
      {rec(R"(,"platform_id":"3")"), "invalid type: string \"3\", expected u32"},
      {rec(R"(,"text":5)"), "invalid type: integer `5`, expected a string"},
      {rec(R"(,"name_id":true)"), "invalid type: boolean `true`, expected u32"},
      {R"({"rights":{"status":"s","records":[{"kind":"k","source":"s","status":"s",)"
       R"("truncated":null}],"checks":[],"omitted":0}})",
       "invalid type: null, expected a boolean"},
      {rec(R"(,"kind":"again")"), "duplicate field `kind`"},
      {R"({"rights":{"status":"s","records":[{"kind":"k","source":"s","status":"s"}],)"
       R"("checks":[],"omitted":0}})",
       "missing field `truncated`"},
      {R"({"rights":{"status":"a","status":"b","records":[],"checks":[],"omitted":0}})",
       "duplicate field `status`"},
      {R"({"rights":{"records":[],"omitted":0}})", "missing field `status`"},
      {R"({"rights":["s",[],[]]})",
       "invalid length 3, expected struct FontMetadataRights with 4 elements"},
      {R"({"rights":["s",[],[],0,1]})", "invalid length 5, expected fewer elements in array"},
      {R"({"rights":["s",[["k","s",null,null,null,null,"s",null]],[],0]})",
       "invalid length 8, expected struct FontRightRecord with 9 elements"},
      {R"({"rights":["s",[],[["name"]],0]})",
       "invalid length 1, expected struct FontRightCheck with 2 elements"},
      {R"({"rights":"present"})",
       "invalid type: string \"present\", expected struct FontMetadataRights"},
      {R"({"rights":{"status":"s","records":{},"checks":[],"omitted":0}})",
       "invalid type: map, expected a sequence"},
      {R"({"rights":{"status":"s","records":[],"checks":[7],"omitted":0}})",
       "invalid type: integer `7`, expected struct FontRightCheck"},
      {R"({"rights":{"status":"s","records":[],"checks":[],"omitted":-3}})",
       "invalid value: integer `-3`, expected u32"},
  };
  for (const Case& c : cases) {
    Json doc = Json::parse(c.input);
    auto r = json::from_value<std::optional<FontMetadataRights>>(doc["rights"]);
    // Cuts out the bare record: `{"rights":` is 10 characters and the closing brace is 1, hence
    // the offset of 10 and the length reduced by 11.
    std::string text = c.input.substr(10, c.input.size() - 11);
    auto buffered = read_buffered<FontMetadataRights>(BufferedValue{text});
    // The raw reader has to fail in each case, duplicates included, so it is checked before the
    // branch below.
    ASSERT_FALSE(buffered.ok()) << text;
    EXPECT_EQ(buffered.error(), c.message) << text;
    if (std::string_view(c.message).starts_with("duplicate")) {
      // The page's arguments arrive parsed: a repeated member keeps its last value.
      EXPECT_TRUE(r.ok()) << c.input;
      // Skips the failure checks, which cannot hold for a value that was read successfully.
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.input;
    EXPECT_EQ(r.error(), c.message) << c.input;
  }
  EXPECT_EQ(json::from_value<std::vector<FontRightCheck>>(Json::parse("{}")).error(),
            "invalid type: map, expected a sequence");
}

TEST(Rights, RequestFieldKeepsTheLimit) {
  // `platform_id` is the empty one among the identifiers, so a null has to appear between numbers.
  // The text holds a real tab, which comes out as `\t`, while `é` and `/` stay as they are.
  FontMetadataRights r{
      "present", {{"k", "name", 1, std::nullopt, 2, 3, "ok", "é/\t", false}}, {}, 4294967295u};
  const std::string expected =
      R"({"rights":{"status":"present","records":[{"kind":"k","source":"name","name_id":1,)"
      R"("platform_id":null,"encoding_id":2,"language_id":3,"status":"ok","text":"é/\t",)"
      R"("truncated":false}],"checks":[],"omitted":4294967295}})";
  // Both sizes count bytes, so `é` weighs two in UTF-8. The exact size must fit; one byte less
  // must fail, and only the closing brace is then too much.
  for (std::size_t limit : {expected.size(), expected.size() - 1}) {
    BoundedRequestWriter w(limit);
    json::Open obj;
    Status s = json::begin_object(w, true, obj);
    if (s) s = write_member(w, obj, "rights", r);
    if (s) s = json::end_object(w, obj);
    if (limit == expected.size()) {
      ASSERT_TRUE(s.ok());
      EXPECT_EQ(w.bytes(), expected);
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error(), "engine_request_limit");
      EXPECT_TRUE(w.overflowed());
    }
  }
}

TEST(Vertical, RangesFormsAndMessages) {
  // Seven of the eight members, with `win_descent` held back. `with` supplies the rest, and `base`
  // on its own serves as the case for a missing last member.
  const std::string base =
      R"("hhea_ascender":1,"hhea_descender":-2,"hhea_line_gap":3,"typo_ascender":4,)"
      R"("typo_descender":5,"typo_line_gap":-6,"win_ascent":7)";
  auto with = [&](std::string last) { return "{" + base + "," + last + "}"; };
  struct Case {
    std::string input;
    const char* message;  // empty: reads
  };
  // The `hhea_*` and `typo_*` members are signed and the `win_*` ones unsigned, so -1 is refused
  // only for the latter. A bad value is reported before missing members are looked for: an object
  // holding nothing but `hhea_descender` at -2147483649 fails on the range. The number `1e2` shows
  // up in the message as `100.0`, because it is read as a floating point value.
  const Case cases[] = {
      {with(R"("win_descent":4294967295,"extra":[1])"), ""},
      {R"({"hhea_ascender":2147483647,"hhea_descender":-2147483648,"hhea_line_gap":0,)"
       R"("typo_ascender":0,"typo_descender":0,"typo_line_gap":0,"win_ascent":0,"win_descent":0})",
       ""},
      {R"([1,-2,3,4,5,-6,7,8])", ""},
      {with(R"("win_descent":-1)"), "invalid value: integer `-1`, expected u32"},
      {with(R"("win_descent":4294967296)"), "invalid value: integer `4294967296`, expected u32"},
      {R"({"hhea_descender":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
      {R"({"hhea_descender":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"typo_line_gap":0.0})", "invalid type: floating point `0.0`, expected i32"},
      {R"({"typo_line_gap":1e2})", "invalid type: floating point `100.0`, expected i32"},
      {with(R"("win_descent":8,"win_ascent":7)"), "duplicate field `win_ascent`"},
      {"{" + base + "}", "missing field `win_descent`"},
      {R"({"win_descent":1})", "missing field `hhea_ascender`"},
      {R"([1,2,3,4,5,6,7])",
       "invalid length 7, expected struct FamilyVerticalMetrics with 8 elements"},
      {R"([1,2,3,4,5,6,7,8,9])", "invalid length 9, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct FamilyVerticalMetrics"},
      {"true", "invalid type: boolean `true`, expected struct FamilyVerticalMetrics"},
  };
  for (const Case& c : cases) {
    auto r = json::from_value<FamilyVerticalMetrics>(Json::parse(c.input));
    auto buffered = read_buffered<FamilyVerticalMetrics>(BufferedValue{c.input});
    // Both readers see the same input, but the parsed value has already merged the two
    // `win_ascent` members, so only the raw one can object.
    if (std::string_view(c.message).starts_with("duplicate")) {
      EXPECT_TRUE(r.ok()) << c.input;  // parsed arguments keep the last value
      ASSERT_FALSE(buffered.ok());
      EXPECT_EQ(buffered.error(), c.message);
    } else if (*c.message == 0) {
      ASSERT_TRUE(r.ok()) << c.input << ": " << r.error();
      ASSERT_TRUE(buffered.ok()) << buffered.error();
      // For accepted input no expected text is kept; the two readers check each other.
      EXPECT_EQ(*r, *buffered);
    } else {
      ASSERT_FALSE(r.ok()) << c.input;
      EXPECT_EQ(r.error(), c.message) << c.input;
      ASSERT_FALSE(buffered.ok()) << c.input;
      EXPECT_EQ(buffered.error(), c.message) << c.input;
    }
  }
}

TEST(Vertical, WrittenInDeclarationOrder) {
  // The members arrive in reverse order with an unknown `q`, so the order written below can only
  // come from the codec. The values include both ends of a range: -2147483648 for a signed member
  // and 4294967295 for an unsigned one.
  auto v = json::from_value<FamilyVerticalMetrics>(Json::parse(
      R"({"win_descent":4294967295,"win_ascent":0,"typo_line_gap":-1,"typo_descender":-2147483648,)"
      R"("typo_ascender":800,"hhea_line_gap":0,"hhea_descender":-200,"hhea_ascender":900,"q":1})"));
  ASSERT_TRUE(v.ok()) << v.error();
  const std::string members =
      R"({"hhea_ascender":900,"hhea_descender":-200,"hhea_line_gap":0,"typo_ascender":800,)"
      R"("typo_descender":-2147483648,"typo_line_gap":-1,"win_ascent":0,"win_descent":4294967295})";

  // The record is written as a later member here, after `path`, and twice in a row into a string
  // sink further down, which checks the commas around it and that one record can be written
  // repeatedly.
  BoundedRequestWriter w(1000);
  json::Open obj;
  ASSERT_TRUE(json::begin_object(w, true, obj).ok());
  ASSERT_TRUE(write_member(w, obj, "path", std::string("a")).ok());
  ASSERT_TRUE(write_member(w, obj, "vertical", *v).ok());
  ASSERT_TRUE(json::end_object(w, obj).ok());
  EXPECT_EQ(w.bytes(), R"({"path":"a","vertical":)" + members + "}");

  json::StringSink answer;
  json::Open a;
  ASSERT_TRUE(json::begin_object(answer, true, a).ok());
  ASSERT_TRUE(write_member(answer, a, "before", *v).ok());
  ASSERT_TRUE(write_member(answer, a, "after", *v).ok());
  ASSERT_TRUE(json::end_object(answer, a).ok());
  EXPECT_EQ(answer.bytes(), R"({"before":)" + members + R"(,"after":)" + members + "}");
}

TEST(RequestFields, WriteCompactInOrder) {
  const std::string expected =
      R"({"name":"a\tb","style":null,"max":4294967295,"weight":700,"min":-2147483648,)"
      R"("italic":false,"tags":[],"names":["x","y"],"unicode_points":[65,66],)"
      R"("values":[-0.0,null,{"a":[],"b":1}]})";
  BoundedRequestWriter w(kRequestLimit);
  ASSERT_TRUE(write_sample(w).ok());
  EXPECT_EQ(w.bytes(), expected);

  // The three limits stop the sample at its closing brace, at its first byte and inside the digits
  // of `max`. Each time the error text and the writer's own flag must both report it.
  for (std::size_t limit : {expected.size() - 1, std::size_t{0}, std::size_t{40}}) {
    BoundedRequestWriter small(limit);
    Status s = write_sample(small);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "engine_request_limit");
    EXPECT_TRUE(small.overflowed());
  }
  // A limit equal to the length succeeds, so the limit counts as allowed.
  BoundedRequestWriter exact(expected.size());
  EXPECT_TRUE(write_sample(exact).ok());
}
