#include <gtest/gtest.h>

#include "faces.h"
#include "family/support.h"
#include "transfer/plan.h"

using namespace brelvane;
using namespace brelvane::testing_support;
using json::Json;

namespace {

using TransferPlanCommand = EngineCommand;

// Serves both as input and as answer. The engine's "before" metrics hold the same eight values as
// an array, so both sides must come out as this text.
const char* kVertical =
    R"({"hhea_ascender":800,"hhea_descender":-200,"hhea_line_gap":0,"typo_ascender":750,)"
    R"("typo_descender":-250,"typo_line_gap":90,"win_ascent":900,"win_descent":300})";

// Members out of order, undeclared members, array forms and absent optionals.
Json engine_plan() {
  // Parsing sorts the members, so dump() gives neither this order nor the wire order, and text
  // edits must look for the sorted spelling, {"a":2,"b":1} for these params. The scale holds the
  // lowest and highest signed 64-bit values and the highest unsigned 32-bit one, so a narrower
  // type or a detour through floating point would show. A denominator of 0 is read like any other
  // number.
  return Json::parse(std::string(R"({"valid":true,"extra":{"x":1},"output_proposal":"/o/A.otf",
   "issues":[{"params":{"b":1,"a":2},"blocking":false,"code":"transfer_partial_kerning_overlap"}],
   "omissions":[{"b":[1.50]}],"review":[],
   "expected_spacing":[0,0,3,3,true],
   "expected_line_metrics":{"before":[800,-200,0,750,-250,90,900,300],"after":)") +
                     kVertical + R"(,
     "fs_selection_before":64,"fs_selection_after":192,"selected":true,"unknown":null},
   "expected_metrics":[[1,"A",null,600,610,true,-10,-10,false]],
   "expected_kerning":null,"retained_target_kerning":[],"incoming_kerning":{"z":1,"a":[]},
   "categories":[{"category":"explicit_kerning","selected":true,"available":true,
     "action":"replace","source_count":3,"transferred_count":2,"omitted_count":1,
     "target_before_count":0,"expected_after_count":2}],
   "kerning_counts":[1,2,3,4,5,6,7,8,9,10,11,12],
   "scale":{"numerator":-9223372036854775808,"denominator":0,"decimal":"1.0",
     "rounded_value_count":4294967295,"maximum_error_numerator":1,
     "maximum_error_denominator":9223372036854775807,"maximum_error_decimal":"0.5"},
   "matching":{"source_sha256":"s","target_sha256":"t","glyphs":[[1,"A",null,null,"unmatched",
     null,[],[]]],"overrides":[],"summary":[0,0,0,0,0,1,0]},
   "choices":[true,false,true,false,true],
   "target_sha256":"t","source_sha256":"s"})");
}

const std::string kPlanAnswer =
    std::string(R"({"source_sha256":"s","target_sha256":"t","choices":{"explicit_kerning":true,)") +
    R"("class_kerning":false,"advance_widths":true,"sidebearings":false,"line_metrics":true},)"
    R"("matching":{"source_sha256":"s","target_sha256":"t","glyphs":[{"source_glyph_index":1,)"
    R"("source_name":"A","target_glyph_index":null,"target_name":null,"state":"unmatched",)"
    R"("basis":null,"candidate_target_indices":[],"shared_unicode_points":[]}],"overrides":[],)"
    R"("summary":{"name_unicode":0,"unicode":0,"name":0,"manual":0,"ambiguous":0,)"
    R"("unmatched":1,"excluded":0}},"scale":{"numerator":-9223372036854775808,)"
    R"("denominator":0,"decimal":"1.0","rounded_value_count":4294967295,)"
    R"("maximum_error_numerator":1,"maximum_error_denominator":9223372036854775807,)"
    R"("maximum_error_decimal":"0.5"},"kerning_counts":{"source_explicit_rules":1,)"
    R"("transferred_explicit_rules":2,"omitted_explicit_rules":3,"source_class_cells":4,)"
    R"("transferred_class_cells":5,"omitted_class_cells":6,"source_effective_pairs":7,)"
    R"("transferred_effective_pairs":8,"omitted_effective_pairs":9,"source_routes":10,)"
    R"("transferred_routes":11,"omitted_routes":12},"categories":[{"category":)"
    R"("explicit_kerning","selected":true,"available":true,"action":"replace",)"
    R"("source_count":3,"transferred_count":2,"omitted_count":1,"target_before_count":0,)"
    R"("expected_after_count":2}],"incoming_kerning":{"a":[],"z":1},)"
    R"("retained_target_kerning":[],"expected_kerning":null,"expected_metrics":[{)"
    R"("target_glyph_index":1,"target_name":"A","source_glyph_index":null,)"
    R"("advance_before":600,"advance_after":610,"advance_selected":true,)"
    R"("sidebearing_before":-10,"sidebearing_after":-10,"sidebearing_selected":false}],)"
    R"("expected_line_metrics":{"before":)" +
    kVertical + R"(,"after":)" + kVertical +
    R"(,"fs_selection_before":64,"fs_selection_after":192,"selected":true},)"
    R"("expected_spacing":{"is_fixed_pitch_before":0,"is_fixed_pitch_after":0,)"
    R"("panose_proportion_before":3,"panose_proportion_after":3,"selected":true},)"
    R"("review":[],"omissions":[{"b":[1.5]}],"issues":[{"code":)"
    R"("transfer_partial_kerning_overlap","blocking":false,"params":{"a":2,"b":1}}],)"
    R"("output_proposal":"/o/A.otf","valid":true})";

// Given when the reply is neither a complete plan nor a failure with error and params. The cases
// put "detail " in front themselves.
const char* kNoVariant = "data did not match any variant of untagged enum TransferPlanResponse";

// The answer for an engine text: the plan's text, "code <code> <params>", or "detail <detail>".
std::string parsed(const std::string& text) {
  // Coded failures and unreadable replies both arrive as errors, and only the code separates them.
  // An engine code is passed through even when it is unfamiliar, as "code unknown_code null"
  // shows.
  EngineResult<TransferPlan> plan = parse_transfer_plan_response(text);
  if (plan) return transfer_plan_answer(*plan);
  Json payload = engine_error_to_json(plan.error());
  if (payload["code"] == "unreadable_payload")
    return "detail " + payload["params"]["detail"].get<std::string>();
  return "code " + payload["code"].get<std::string>() + " " + payload["params"].dump();
}

// The pointer walks names and array positions: "/expected_metrics/0/4" is the fifth element of the
// first metric, advance_after. A name that does not exist is added, which is how "/Valid" becomes
// an undeclared member.
Json changed(const std::string& pointer, Json value) {
  Json plan = engine_plan();
  plan[Json::json_pointer(pointer)] = std::move(value);
  return plan;
}

// Erases by name, so the pointer must end in an object member: "/issues/0/params" goes to the
// first issue and drops its params.
Json removed(const std::string& pointer) {
  Json plan = engine_plan();
  Json::json_pointer p(pointer);
  plan[p.parent_pointer()].erase(p.back());
  return plan;
}

// Edits the text for what a Json value cannot carry, such as a member given twice. Only the first
// match changes. When there is none the test fails but carries on with the text as it was, since
// replace() would throw at npos.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

}  // namespace

TEST_F(TransferPlanCommand, WritesTheSessionRunsTheEngineAndAnswersThePlan) {
  // The newline after the plan must not count as trailing characters.
  set_engine_path_for_testing(engine_printing(engine_plan().dump() + "\n", 3));
  auto a = call("transfer_plan", {{"session", transfer_session()}});
  ASSERT_EQ(a.kind, "text") << a.value.dump();
  EXPECT_EQ(a.text, kPlanAnswer);

  std::string args = read_text(test_path("args"));
  // The test's HOME is root()/home and XDG_CACHE_HOME is unset, so the request file is expected
  // under the test's own .cache.
  const std::string dir = (IsolatedEnvironment::root() /
                           "home/.cache/de.orlimet.brelvane/transfer-plan-session-")
                              .string();
  // The file name goes on with the process id and a dash; what follows is left open. The last 13
  // characters are then ".json", a newline, "--json" and a newline.
  EXPECT_EQ(args.rfind("transfer\nplan\n" + dir + std::to_string(::getpid()) + "-", 0), 0u) << args;
  EXPECT_EQ(args.substr(args.size() - 13), ".json\n--json\n");
  EXPECT_EQ(read_text(test_path("request-copy")), transfer_session_text());
  EXPECT_EQ(files_named("transfer-plan-session"), 0);
}

TEST_F(TransferPlanCommand, FailuresRejectAndRemoveTheRequestFile) {
  // The engine's own code and params reach the caller unchanged, and the request file is removed
  // on this path too.
  set_engine_path_for_testing(engine_printing(R"({"error":"transfer_no_selection","params":{}})"));
  auto coded = call("transfer_plan", {{"session", transfer_session()}});
  EXPECT_EQ(coded.kind, "reject");
  EXPECT_EQ(coded.value, Json({{"code", "transfer_no_selection"}, {"params", Json::object()}}));
  EXPECT_EQ(files_named("transfer-plan-session"), 0);

  // The request file must not stay behind when the engine cannot be started either.
  set_engine_path_for_testing(test_path("no-engine"));
  auto missing = call("transfer_plan", {{"session", transfer_session()}});
  EXPECT_EQ(missing.value["code"], "sidecar_unavailable");
  EXPECT_EQ(files_named("transfer-plan-session"), 0);

  // A session that cannot be read rejects with a plain string naming the missing member, not with
  // a code and params.
  Json bad = transfer_session();
  bad.erase("overrides");
  auto malformed = call("transfer_plan", {{"session", bad}});
  ASSERT_TRUE(malformed.value.is_string());
  EXPECT_NE(malformed.value.get<std::string>().find("missing field `overrides`"),
            std::string::npos);
  auto none = call("transfer_plan", Json::object());
  EXPECT_TRUE(none.value.is_string());
}

TEST(TransferPlanResponse, PlansAndFailuresAreReadStrictly) {
  // The plan by position. The 18 names must stand in wire order, since an array has nothing else
  // to say which value is which. One element more or less is refused.
  Json as_array = Json::array();
  for (const char* key :
       {"source_sha256", "target_sha256", "choices", "matching", "scale", "kerning_counts",
        "categories", "incoming_kerning", "retained_target_kerning", "expected_kerning",
        "expected_metrics", "expected_line_metrics", "expected_spacing", "review", "omissions",
        "issues", "output_proposal", "valid"})
    as_array.push_back(engine_plan()[key]);
  Json longer = as_array;
  longer.push_back(1);
  Json shorter = as_array;
  shorter.erase(shorter.size() - 1);
  // Complete as a plan and as a failure: the plan wins.
  Json plan_and_failure = engine_plan();
  plan_and_failure["error"] = "e";
  plan_and_failure["params"] = nullptr;
  // The plan form fails on valid, so the same object is then read as a failure. The negative count
  // below does the same from deeper inside the plan, and shows that params may be an array.
  Json broken_and_failure = changed("/valid", "yes");
  broken_and_failure["error"] = "transfer_match_invalid";
  broken_and_failure["params"] = {{"glyph", 3}};
  Json negative_and_failure = changed("/categories/0/source_count", -1);
  negative_and_failure["error"] = "e";
  negative_and_failure["params"] = Json::array();

  // answer is what parsed() should return, or only the start of it where the rest is not pinned.
  struct Case {
    std::string text;
    std::string answer;
  };
  // Declared members are strict: names are case-sensitive, none may appear twice, and 2.0 or "3"
  // is no integer. Bounds are tried from both sides: -2147483648 fits advance_after, 2147483648
  // does not, and 9223372036854775808 is one too many for numerator. Free-form params are looser,
  // so a repeated b keeps its last value, [3]. What follows the reply is looked at only once its
  // form is accepted, so "[1] x" fails for its form and not for the x.
  const Case cases[] = {
      {as_array.dump(), kPlanAnswer},
      {engine_plan().dump() + "\n\n\n", kPlanAnswer},
      {plan_and_failure.dump(), kPlanAnswer},
      {changed("/valid", false).dump(), replaced(kPlanAnswer, "\"valid\":true", "\"valid\":false")},
      {changed("/issues", Json::array()).dump(),
       replaced(kPlanAnswer,
                R"({"code":"transfer_partial_kerning_overlap","blocking":false,)"
                R"("params":{"a":2,"b":1}})",
                "")},
      {replaced(engine_plan().dump(), R"({"a":2,"b":1})", R"({"b":1,"a":2,"b":[3]})"),
       replaced(kPlanAnswer, R"({"a":2,"b":1})", R"({"a":2,"b":[3]})")},
      {changed("/issues/0/params", nullptr).dump(),
       replaced(kPlanAnswer, R"({"a":2,"b":1})", "null")},
      {changed("/expected_metrics/0/4", -2147483648ll).dump(),
       replaced(kPlanAnswer, R"("advance_after":610)", R"("advance_after":-2147483648)")},
      {changed("/Valid", false).dump(), kPlanAnswer},
      {replaced(engine_plan().dump(), R"("valid":true)", R"("Valid":true)"),
       std::string("detail ") + kNoVariant},
      {R"({"error":"transfer_no_selection","params":{}})", "code transfer_no_selection {}"},
      {R"({"params":null,"x":1,"error":"unknown_code"})", "code unknown_code null"},
      {broken_and_failure.dump(), R"(code transfer_match_invalid {"glyph":3})"},
      {negative_and_failure.dump(), "code e []"},
      {longer.dump(), std::string("detail ") + kNoVariant},
      {shorter.dump(), std::string("detail ") + kNoVariant},
      {R"({"error":"e"})", std::string("detail ") + kNoVariant},
      {R"({"params":{}})", std::string("detail ") + kNoVariant},
      {R"(["e",{}])", std::string("detail ") + kNoVariant},
      {R"({"error":"e","params":{},"error":"f"})", std::string("detail ") + kNoVariant},
      {replaced(engine_plan().dump(), R"("numerator":-9223372036854775808)", R"("numerator":2.0)"),
       std::string("detail ") + kNoVariant},
      {replaced(engine_plan().dump(), R"("numerator":-9223372036854775808)",
                R"("numerator":9223372036854775808)"),
       std::string("detail ") + kNoVariant},
      {changed("/expected_metrics/0/4", 2147483648ll).dump(), std::string("detail ") + kNoVariant},
      {changed("/matching/summary/0", 3.0).dump(), std::string("detail ") + kNoVariant},
      {changed("/matching/summary/0", "3").dump(), std::string("detail ") + kNoVariant},
      {changed("/review", Json::object()).dump(), std::string("detail ") + kNoVariant},
      {changed("/valid", "true").dump(), std::string("detail ") + kNoVariant},
      {removed("/issues/0/params").dump(), std::string("detail ") + kNoVariant},
      {removed("/matching/glyphs").dump(), std::string("detail ") + kNoVariant},
      {replaced(engine_plan().dump(), R"("valid":true)", R"("valid":true,"valid":true)"),
       std::string("detail ") + kNoVariant},
      {replaced(engine_plan().dump(), R"("selected":true,"source_count")",
                R"("selected":true,"selected":true,"source_count")"),
       std::string("detail ") + kNoVariant},
      {engine_plan().dump() + " x",
       std::string("detail ") + "trailing characters at line 1 column "},
      {engine_plan().dump() + "\n{}", "detail trailing characters at line 2 column 1"},
      {"[1] x", std::string("detail ") + kNoVariant},
      {"{\"valid\":", "detail "},
  };
  for (const Case& c : cases) {
    std::string got = parsed(c.text);
    EXPECT_EQ(got.rfind(c.answer, 0), 0u) << c.text << "\n" << got;
    // The prefix check alone would let extra text after the plan pass, so unchanged plans are also
    // compared whole.
    if (c.answer == kPlanAnswer) {
      EXPECT_EQ(got, kPlanAnswer);
    }
  }

  // 127 levels in all are accepted, 128 are not.
  auto nested = [](int levels) {
    // The plan object is one level itself, so 126 brackets make 127 and 127 make 128.
    // incoming_kerning is used because it takes free-form JSON, leaving depth as the only thing
    // that can be refused.
    return replaced(engine_plan().dump(), R"("incoming_kerning":{"a":[],"z":1})",
                    "\"incoming_kerning\":" + std::string(levels, '[') + std::string(levels, ']'));
  };
  EXPECT_EQ(parsed(nested(126)).rfind("{\"source_sha256\"", 0), 0u);
  EXPECT_EQ(parsed(nested(127)).rfind("detail recursion limit exceeded at line 1 column ", 0), 0u)
      << parsed(nested(127));
}
