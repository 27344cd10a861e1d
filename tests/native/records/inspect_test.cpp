/*
 * Feeds hand-built engine texts through `parse_inspected` and `inspected_answer` and compares the
 * exact text that comes out: the rewritten list on success, the failure JSON otherwise. Fonts and
 * errors are assembled from shared string pieces, so expected answers and error columns can be
 * worked out from the same pieces as the input. One test covers accepted lists in their different
 * forms, the other lists that fail as a whole because of one bad element or a syntax error.
 */
#include "records/inspect.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/engine.h"
#include "engine/fixture.h"
#include "lib/dispatcher.h"
#include "lib/fake_shell.h"

using namespace brelvane;
using namespace brelvane::testing_support;
using brelvane::json::Json;

namespace {

// The keys stand in the order the answer writes them, so the text serves as input and as expected
// output. The array form of `tiers` used below fills the same four keys in this order.
const std::string kTiers = R"({"otf":"redraw","ttf":"repack","woff":"repack","woff2":"rebuild"})";
const std::string kRights =
    R"({"status":"present","records":[{"kind":"copyright","source":"name","name_id":0,)"
    R"("platform_id":3,"encoding_id":1,"language_id":1033,"status":"present","text":"c",)"
    R"("truncated":false}],"checks":[{"source":"name","status":"checked"}],"omitted":0})";
// `glyph_count` sits at the u32 maximum. `rights` is left out because the answer puts it ahead of
// `path`, and `faces` because it goes between these members and `tiers`.
const std::string kFontMembers =
    R"("path":"/f/a.ttf","format":"ttf","glyph_count":4294967295,"kerning_pairs":0,)"
    R"("kerning_source":"gpos","units_per_em":1000,"family":"A","postscript_name":"A-R",)"
    R"("fs_type":8)";

// `extra` must bring its own leading comma, since it is glued straight onto `members`. Naming a
// member that is already there gives a repeated key, which the `/again` case needs.
std::string font(const std::string& extra = "", const std::string& members = kFontMembers) {
  return "{" + members + extra + R"(,"tiers":)" + kTiers + "}";
}

// The answer to the page for an engine text, or the detail of its failure.
std::string through_parse(const std::string& engine_text) {
  // A successful answer starts with `[`, so the `FAIL ` prefix keeps a failure from being taken
  // for one.
  EngineResult<std::vector<Inspected>> r = parse_inspected(engine_text);
  if (!r) return "FAIL " + engine_error_to_json(std::move(r.error())).dump();
  return inspected_answer(*r);
}

std::string fail_detail(const std::string& detail) {
  return "FAIL " + Json{{"code", "unreadable_payload"}, {"params", {{"detail", detail}}}}.dump();
}

// `nested(2)` is `[[]]`: the text is twice `depth` bytes long, which the expected columns below
// count on.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

constexpr const char* kNoMatch = "data did not match any variant of untagged enum Inspected";

}  // namespace

TEST(InspectParse, WellFormedAnswersAreRewrittenInDeclarationOrder) {
  const std::string page_font = "{" + kFontMembers + R"(,"tiers":)" + kTiers + "}";
  const std::string page_error = R"({"path":"/x","error":"unreadable_path","params":null})";
  struct Case {
    std::string engine;
    std::string page;
  };
  // Input order is free, output order is not: `rights` given after `faces` still comes out first.
  // In the array form the leading null is `rights` and the 2 after `fs_type` is `faces`. In the
  // last case the outer array, the object and 125 brackets make 127 levels.
  const Case cases[] = {
      {"[]", "[]"},
      {" \t\r\n[ ] \n", "[]"},
      // rights and faces absent, null, present; faces 0 kept
      {"[" + font() + "," + font(R"(,"rights":null,"faces":null)") + "]",
       "[" + page_font + "," + page_font + "]"},
      {"[" + font(R"(,"faces":0,"rights":)" + kRights) + "]",
       R"([{"rights":)" + kRights + "," + kFontMembers + R"(,"faces":0,"tiers":)" + kTiers + "}]"},
      // members in another order, unknown members dropped; error members beside a full font
      {R"([{"tiers":["redraw","repack","repack","rebuild"],"fs_type":8,"postscript_name":"A-R",)"
       R"("family":"A","units_per_em":1000,"kerning_source":"gpos","kerning_pairs":0,)"
       R"("glyph_count":4294967295,"format":"ttf","path":"/f/a.ttf","error":"e","params":{},)"
       R"("new":{"deep":[1,2]}}])",
       "[" + page_font + "]"},
      // the twelve-element array form
      {R"([[null,"/f/a.ttf","ttf",4294967295,0,"gpos",1000,"A","A-R",8,2,)" + kTiers + "]]",
       "[" + font(R"(,"faces":2)") + "]"},
      // errors: params null, params sorted, a malformed rights makes it an error, a repeated path
      {R"([{"params":null,"error":"unreadable_path","path":"/x"},)"
       R"({"path":"/y","error":"bad","params":{"z":[1.5,-2],"a":"é\u0001"},"rights":"x"},)"
       R"(["/x","unreadable_path",null]])",
       "[" + page_error + R"(,{"path":"/y","error":"bad","params":{"a":"é\u0001","z":[1.5,-2]}},)" +
           page_error + "]"},
      // nesting up to the reader's limit inside an element
      {R"([{"path":"/x","error":"e","params":)" + nested(125) + "}]",
       R"([{"path":"/x","error":"e","params":)" + nested(125) + "}]"},
  };
  for (const Case& c : cases) EXPECT_EQ(through_parse(c.engine), c.page) << c.engine;
}

TEST(InspectParse, MalformedAnswersFailWholeWithMessageAndPosition) {
  // Swaps the ten digits of the glyph count for `v` and leaves the rest valid, so the number alone
  // decides. 4294967296 is one past u32; `12.0` and `1e3` fail although their values are whole.
  auto glyphs = [](const std::string& v) {
    std::string m = kFontMembers;
    return font("", m.replace(m.find("4294967295"), 10, v));
  };
  // A single element that matches neither record: the position is just after it.
  const std::string unmatched[] = {
      "1",
      "null",
      glyphs("-1"),
      glyphs("4294967296"),
      glyphs("12.0"),
      glyphs("1e3"),
      glyphs("\"12\""),
      font(R"(,"rights":{"status":"s"})"),
      font(R"(,"rights":["s",[],[]])"),
      font(R"(,"tiers":["a","b","c"])"),
      font(R"(,"faces":-1)"),
      font(R"(,"path":"/again")"),
      R"({"path":"/x","error":"e"})",
      R"({"path":"/x","error":"e","params":1,"path":"/y"})",
      R"({"path":"/x","error":7,"params":{}})",
      R"(["/x","e"])",
  };
  for (const std::string& element : unmatched) {
    // The outer bracket takes column 1, so an element of n bytes ends at column n + 1: `null`
    // gives 5.
    EXPECT_EQ(through_parse("[" + element + "]"),
              fail_detail(std::string(kNoMatch) + " at line 1 column " +
                          std::to_string(element.size() + 1)))
        << element;
  }

  struct Case {
    std::string engine;
    std::string detail;
  };
  // The second font adds the 17 bytes of `,"glyph_count":-1`, so it ends at 1 + n + 1 + n + 17 =
  // 2n + 19. With 126 brackets inside the list, 127 levels still read and the element merely
  // matches nothing, at 1 + 252 = 253; one level more stops the reader at bracket 128.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\n  ", "EOF while parsing a value at line 2 column 2"},
      {R"({"a":1})", "invalid type: map, expected a sequence at line 1 column 0"},
      {"\"x\"", "invalid type: string \"x\", expected a sequence at line 1 column 3"},
      {"[] []", "trailing characters at line 1 column 4"},
      {"[]\n{}", "trailing characters at line 2 column 1"},
      {"[" + font() + "] x",
       "trailing characters at line 1 column " + std::to_string(font().size() + 4)},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[\n" + font() + ",\n  \"x\"]", std::string(kNoMatch) + " at line 3 column 5"},
      {"[" + font() + "," + font(R"(,"glyph_count":-1)") + "]",
       std::string(kNoMatch) + " at line 1 column " + std::to_string(2 * font().size() + 19)},
      {R"([{"path":"/x","error":"e","params":[1,]}])", "trailing comma at line 1 column 39"},
      {"[" + nested(126) + "]", std::string(kNoMatch) + " at line 1 column 253"},
      {"[" + nested(127) + "]", "recursion limit exceeded at line 1 column 128"},
  };
  for (const Case& c : cases) EXPECT_EQ(through_parse(c.engine), fail_detail(c.detail)) << c.engine;
}
