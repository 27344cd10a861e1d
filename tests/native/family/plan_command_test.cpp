/*
 * Runs the `family_plan` command through the dispatcher with a shell script as its engine and
 * compares answers as exact text. The session travels to the script in a request file, the script
 * prints a canned plan, and the command reads that output strictly before writing it again in a
 * fixed member order. The engine path is shared state: a test sets it before `call`, and the
 * fixture's `TearDown` clears it afterwards. The answer expected by the first test is also the
 * base from which the second derives its malformed plans.
 */
#include <gtest/gtest.h>

#include "faces.h"
#include "support.h"

using namespace brelvane;
using namespace brelvane::testing_support;
using json::Json;

namespace {

using FamilyPlanCommand = EngineCommand;

// Leaves out `installed_scan`, so the request file has to show it as an explicit null.
Json session() {
  return {{"faces", {required_face()}},
          {"edits", {{{"face_id", "f1"}, {"family_name", "Acme"}, {"style_name", "Bold"}}}}};
}

// Members out of order, undeclared members, array forms, absent and null optionals.
const char* kEnginePlan = R"({"valid":false,"extra":[1],"installed_scan_status":"partial",
 "collisions":[{"proposed_path":"/p","postscript_name":"Acme-Bold","source_kind":"installed",
   "proposed_face_id":"f1"}],
 "issues":[["family_mixed",["f1"],{"z":1.50,"a":{"y":2,"x":-3}},true]],
 "legacy_menu":[["Acme",[["f1","Bold","Acme-Bold",700,5,"upright"]]]],
 "typographic_menu":[],
 "faces":[{"issues":[{"code":"c","face_ids":[],"params":null,"blocking":false,"more":0}],
   "face_id":"f1","path":"/p","family_name":"Acme","style_name":"Bold",
   "names":["Acme","Bold","Acme Bold","Acme-Bold","Acme","Bold",null,"x"],
   "weight_class":4294967295,"width_class":5,"slope":"upright","non_wws":["Caption"],
   "fs_selection":32,"mac_style":1}]})";

// What `kEnginePlan` must turn into. Undeclared members (`extra`, `more`) are dropped, array forms
// gain member names, and absent `conflicting_*` members become null. The eight `names` entries map
// by position, so the seventh, null, lands in `name_21` and the eighth, "x", in `name_22`. Inside
// the free-form `params` the keys come out sorted and 1.50 is written as 1.5.
const char* kPlanAnswer =
    R"({"faces":[{"face_id":"f1","path":"/p","family_name":"Acme","style_name":"Bold",)"
    R"("names":{"name_1":"Acme","name_2":"Bold","name_4":"Acme Bold","name_6":"Acme-Bold",)"
    R"("name_16":"Acme","name_17":"Bold","name_21":null,"name_22":"x"},)"
    R"("weight_class":4294967295,"width_class":5,"slope":"upright","non_wws":["Caption"],)"
    R"("fs_selection":32,"mac_style":1,)"
    R"("issues":[{"code":"c","face_ids":[],"params":null,"blocking":false}]}],)"
    R"("typographic_menu":[],"legacy_menu":[{"family":"Acme","styles":[{"face_id":"f1",)"
    R"("style":"Bold","postscript_name":"Acme-Bold","weight_class":700,"width_class":5,)"
    R"("slope":"upright"}]}],)"
    R"("issues":[{"code":"family_mixed","face_ids":["f1"],)"
    R"("params":{"a":{"x":-3,"y":2},"z":1.5},"blocking":true}],)"
    R"("collisions":[{"postscript_name":"Acme-Bold","source_kind":"installed",)"
    R"("proposed_face_id":"f1","proposed_path":"/p","conflicting_face_id":null,)"
    R"("conflicting_path":null,"conflicting_display_label":null}],)"
    R"("installed_scan_status":"partial","valid":false})";

}  // namespace

TEST_F(FamilyPlanCommand, SendsTheSessionAndAnswersThePlanInWireOrder) {
  // The added newline checks that whitespace after the plan is not taken for trailing characters.
  set_engine_path_for_testing(engine_printing(std::string(kEnginePlan) + "\n"));
  auto a = call("family_plan", {{"session", session()}});
  ASSERT_EQ(a.kind, "text") << a.value.dump();
  EXPECT_EQ(a.text, kPlanAnswer);

  // The script writes one argument per line, so the eight characters compared at the end, newline,
  // `--json`, newline, prove that the flag is a whole argument and the last one.
  std::string args = read_text(test_path("args"));
  EXPECT_EQ(args.rfind("family\nplan\n", 0), 0u) << args;
  EXPECT_NE(args.find("/family-session-"), std::string::npos) << args;
  EXPECT_EQ(args.substr(args.size() - 8), "\n--json\n");
  EXPECT_EQ(read_text(test_path("request-copy")),
            std::string(R"({"faces":[)") + kRequiredFaceText +
                R"(],"edits":[{"face_id":"f1","family_name":"Acme","style_name":"Bold"}],)"
                R"("installed_scan":null})");
  // By the time the answer arrives the request file must be gone; the content checked above
  // survives because the script copied it.
  EXPECT_EQ(files_named("family-session"), 0);

  // The array form of the whole plan.
  Json plan = Json::parse(kPlanAnswer);
  // In array form position replaces the name, so this list has to follow the declared order of the
  // plan's members, which is also the order of the answer.
  Json seq = Json::array();
  for (const char* m : {"faces", "typographic_menu", "legacy_menu", "issues", "collisions",
                        "installed_scan_status", "valid"})
    seq.push_back(plan[m]);
  set_engine_path_for_testing(engine_printing(seq.dump()));
  a = call("family_plan", {{"session", session()}});
  EXPECT_EQ(a.text, kPlanAnswer);
}

TEST_F(FamilyPlanCommand, MalformedPlansAndFailuresReject) {
  Json plan = Json::parse(kPlanAnswer);
  // Copies the good plan and replaces one member of its first face, so a case fails for that
  // member alone.
  auto with_face = [&](const char* member, Json v) {
    Json p = plan;
    p["faces"][0][member] = std::move(v);
    return p.dump();
  };
  // A repeated key cannot be held in a `Json` object, so it is spliced into the text just after
  // the opening brace.
  std::string twice = plan.dump();
  twice.insert(1, R"("faces":[],)");
  // The first test accepts a null `params`; removing the key altogether must be an error.
  Json no_params = plan;
  no_params["issues"][0].erase("params");
  struct Case {
    std::string out;
    std::string detail_start;
  };
  // 4294967296 is one above the largest u32, and 400.0 is refused although it is whole, because a
  // float is never taken for an integer. Seven names are too few, while a ninth is reported as
  // trailing characters. An error object printed with exit status 0 gets no special treatment: it
  // is read as a plan that lacks `faces`.
  const Case cases[] = {
      {with_face("weight_class", 4294967296u),
       "invalid value: integer `4294967296`, expected u32 at line 1"},
      {with_face("weight_class", -1), "invalid value: integer `-1`, expected u32 at line 1"},
      {with_face("weight_class", 400.0), "invalid type: floating point `400.0`, expected u32"},
      {with_face("names", {"a", "b", "c", "d", "e", "f", "g"}),
       "invalid length 7, expected struct FamilyDerivedNames with 8 elements"},
      {with_face("names", {"a", "b", "c", "d", "e", "f", "g", "h", "i"}), "trailing characters"},
      {twice, "duplicate field `faces`"},
      {no_params.dump(), "missing field `params`"},
      {R"({"error":"boom","params":{}})", "missing field `faces`"},
      {"[]", "invalid length 0, expected struct FamilyPlan with 7 elements"},
      {"\"plan\"", "invalid type: string \"plan\", expected struct FamilyPlan"},
      {plan.dump() + " {}", "trailing characters at line 1"},
  };
  for (const Case& c : cases) {
    set_engine_path_for_testing(engine_printing(c.out));
    auto a = call("family_plan", {{"session", session()}});
    ASSERT_EQ(a.kind, "reject") << c.out;
    ASSERT_EQ(a.value["code"], "unreadable_payload") << a.value.dump();
    std::string detail = a.value["params"]["detail"];
    // Compared as a prefix because the column depends on the length of the dumped plan; the next
    // check still demands that a position is present.
    EXPECT_EQ(detail.rfind(c.detail_start, 0), 0u) << detail;
    EXPECT_NE(detail.find(" at line 1 column "), std::string::npos) << detail;
  }

  // Exits with status 0 but prints nothing except whitespace. That counts as an engine failure,
  // with stderr passed on, and not as an unreadable plan.
  set_engine_path_for_testing(write_script("engine", "echo oops >&2; printf '  \\n \\n'"));
  auto a = call("family_plan", {{"session", session()}});
  EXPECT_EQ(a.value, (Json{{"code", "engine_failed"}, {"params", {{"stderr", "oops\n"}}}}));

  const std::string missing = test_path("no-engine");
  set_engine_path_for_testing(missing);
  a = call("family_plan", {{"session", session()}});
  EXPECT_EQ(a.value, (Json{{"code", "sidecar_unavailable"}, {"params", {{"detail", missing}}}}));
  EXPECT_EQ(files_named("family-session"), 0);

  // The engine path still points at the missing file, so getting the argument message shows that
  // the session is read before the engine is needed. This rejection is a plain string, not an
  // object with `code` and `params`.
  a = call("family_plan", {{"session", {{"faces", Json::array()}}}});
  EXPECT_EQ(a.value, Json("invalid args `session` for command `family_plan`: missing field "
                          "`edits`"));
}
