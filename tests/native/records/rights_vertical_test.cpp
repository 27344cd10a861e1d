#include <gtest/gtest.h>

#include "records/rights.h"
#include "records/vertical.h"
#include "support/isolated_env.h"

using namespace brelvane;
using brelvane::json::Json;

namespace {

const char* kRecordFull =
    R"({"kind":"copyright","source":"name","name_id":0,"platform_id":3,"encoding_id":1,)"
    R"("language_id":1033,"status":"present","text":"(c) \"A\"\n","truncated":true})";

std::string rights_text(const FontMetadataRights& r) {
  json::StringSink s;
  Open obj;
  EXPECT_TRUE(json::begin_object(s, true, obj).ok());
  write_response_rights_field(s, obj, r);
  EXPECT_TRUE(json::end_object(s, obj).ok());
  return s.take();
}

}  // namespace

TEST(Rights, ObjectAndArrayFormsReadAndWriteBackInDeclarationOrder) {
  struct Case {
    const char* input;
    const char* written;  // the "rights" member as written back
  };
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
    auto r = read_font_metadata_rights(Json::parse(c.input));
    ASSERT_TRUE(r.ok()) << c.input << ": " << r.error();
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ(rights_text(**r), c.written);
    auto buffered = read_font_metadata_rights_content(BufferedValue{c.input});
    ASSERT_TRUE(buffered.ok()) << buffered.error();
    EXPECT_EQ(*buffered, **r);
  }
  auto none = read_font_metadata_rights(Json(nullptr));
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  auto records = read_font_right_records(Json::parse(std::string("[") + kRecordFull + "]"));
  ASSERT_TRUE(records.ok()) << records.error();
  json::StringSink s;
  ASSERT_TRUE(json::write(s, (*records)[0]).ok());
  EXPECT_EQ(s.bytes(), kRecordFull);
}

TEST(Rights, MalformedRecordsFailWithTheReadersMessage) {
  auto rec = [](std::string members) {
    return R"({"rights":{"status":"s","checks":[],"omitted":0,"records":[{"kind":"k",)"
           R"("source":"s","status":"s","truncated":false)" +
           members + "}]}}";
  };
  struct Case {
    std::string input;
    const char* message;
  };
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
    auto r = read_font_metadata_rights(doc["rights"]);
    std::string text = c.input.substr(10, c.input.size() - 11);
    auto buffered = read_font_metadata_rights_content(BufferedValue{text});
    ASSERT_FALSE(buffered.ok()) << text;
    EXPECT_EQ(buffered.error(), c.message) << text;
    if (std::string_view(c.message).starts_with("duplicate")) {
      // The page's arguments arrive parsed: a repeated member keeps its last value.
      EXPECT_TRUE(r.ok()) << c.input;
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.input;
    EXPECT_EQ(r.error(), c.message) << c.input;
  }
  EXPECT_EQ(read_font_right_checks(Json::parse("{}")).error(),
            "invalid type: map, expected a sequence");
}

TEST(Rights, RequestFieldKeepsTheLimit) {
  FontMetadataRights r{
      "present", {{"k", "name", 1, std::nullopt, 2, 3, "ok", "é/\t", false}}, {}, 4294967295u};
  const std::string expected =
      R"({"rights":{"status":"present","records":[{"kind":"k","source":"name","name_id":1,)"
      R"("platform_id":null,"encoding_id":2,"language_id":3,"status":"ok","text":"é/\t",)"
      R"("truncated":false}],"checks":[],"omitted":4294967295}})";
  for (std::size_t limit : {expected.size(), expected.size() - 1}) {
    RequestWriter w(limit);
    Open obj;
    Status s = begin_request_object(w, true, obj);
    if (s) s = write_request_rights_field(w, obj, r);
    if (s) s = end_request_object(w, obj);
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
  const std::string base =
      R"("hhea_ascender":1,"hhea_descender":-2,"hhea_line_gap":3,"typo_ascender":4,)"
      R"("typo_descender":5,"typo_line_gap":-6,"win_ascent":7)";
  auto with = [&](std::string last) { return "{" + base + "," + last + "}"; };
  struct Case {
    std::string input;
    const char* message;  // empty: reads
  };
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
    auto r = read_family_vertical_metrics(Json::parse(c.input));
    auto buffered = read_vertical_metrics_content(BufferedValue{c.input});
    if (std::string_view(c.message).starts_with("duplicate")) {
      EXPECT_TRUE(r.ok()) << c.input;  // parsed arguments keep the last value
      ASSERT_FALSE(buffered.ok());
      EXPECT_EQ(buffered.error(), c.message);
    } else if (*c.message == 0) {
      ASSERT_TRUE(r.ok()) << c.input << ": " << r.error();
      ASSERT_TRUE(buffered.ok()) << buffered.error();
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
  auto v = read_family_vertical_metrics(Json::parse(
      R"({"win_descent":4294967295,"win_ascent":0,"typo_line_gap":-1,"typo_descender":-2147483648,)"
      R"("typo_ascender":800,"hhea_line_gap":0,"hhea_descender":-200,"hhea_ascender":900,"q":1})"));
  ASSERT_TRUE(v.ok()) << v.error();
  const std::string members =
      R"({"hhea_ascender":900,"hhea_descender":-200,"hhea_line_gap":0,"typo_ascender":800,)"
      R"("typo_descender":-2147483648,"typo_line_gap":-1,"win_ascent":0,"win_descent":4294967295})";

  RequestWriter w(1000);
  Open obj;
  ASSERT_TRUE(begin_request_object(w, true, obj).ok());
  ASSERT_TRUE(write_request_string_field(w, obj, "path", "a").ok());
  ASSERT_TRUE(write_request_vertical_field(w, obj, *v).ok());
  ASSERT_TRUE(end_request_object(w, obj).ok());
  EXPECT_EQ(w.bytes(), R"({"path":"a","vertical":)" + members + "}");

  json::StringSink answer;
  Open a;
  ASSERT_TRUE(json::begin_object(answer, true, a).ok());
  write_response_vertical_field(answer, a, "before", *v);
  write_response_vertical_field(answer, a, "after", *v);
  ASSERT_TRUE(json::end_object(answer, a).ok());
  EXPECT_EQ(answer.bytes(), R"({"before":)" + members + R"(,"after":)" + members + "}");
}
