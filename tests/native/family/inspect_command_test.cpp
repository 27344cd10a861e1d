/*
 * Runs the family_inspect command against a fake engine and checks that paths go out as arguments
 * and that the answer is rewritten. Each element of the engine's list is read as a full face if
 * possible and otherwise as an error record. An element that fits neither rejects the whole
 * answer. The failure test also covers a missing engine and arguments of the wrong type.
 */
#include <gtest/gtest.h>

#include "faces.h"
#include "support.h"

using namespace brelvane;
using namespace brelvane::testing_support;
using json::Json;

namespace {

using FamilyInspect = EngineCommand;

Json payload(const char* code, Json params) { return {{"code", code}, {"params", params}}; }

}  // namespace

TEST_F(FamilyInspect, PassesThePathsAndAnswersFacesAndErrorRecords) {
  // Explicit nulls for rights and name_1 must give the same text as leaving them out.
  Json face = required_face();
  face["rights"] = nullptr;
  face["name_1"] = nullptr;
  // This face is complete, so the error beside it is ignored and it is answered as a face.
  Json face_with_error = required_face("f2");
  face_with_error["error"] = "e";
  face_with_error["params"] = nullptr;
  // The weight 400.5 is not an integer, so the element fails as a face and falls back to its error
  // record. Only path, error and params survive, with the params sorted to a, b.
  Json failed_face = required_face("f3");
  failed_face["weight_class"] = 400.5;
  failed_face["error"] = "bad_weight";
  failed_face["params"] = {{"b", 1}, {"a", 2}};
  std::string answer = "[" + face.dump() + ",\n" + face_with_error.dump() + "," +
                       failed_face.dump() +
                       R"(,{"path":"/x","error":"unreadable","params":null}])" + "\n";
  set_engine_path_for_testing(engine_printing(answer, 1));

  struct Case {
    std::vector<std::string> paths;
    const char* args;
  };
  // Paths are passed on in the order given, unaltered, even one with a space or one spelled like
  // an option; the command adds its own --json at the end.
  const Case cases[] = {
      {{}, "family\ninspect\n--json\n"},
      {{"b b.ttf", "--json", "a.otf"}, "family\ninspect\nb b.ttf\n--json\na.otf\n--json\n"},
  };
  for (const Case& c : cases) {
    auto a = call("family_inspect", {{"paths", c.paths}});
    ASSERT_EQ(a.kind, "text") << a.value.dump();
    EXPECT_EQ(read_text(test_path("args")), c.args);
    EXPECT_EQ(a.text, std::string("[") + kRequiredFaceText + "," + required_face_text("f2") + "," +
                          R"({"path":"/fonts/f3.otf","error":"bad_weight","params":{"a":2,"b":1}},)"
                          R"({"path":"/x","error":"unreadable","params":null}])");
  }

  set_engine_path_for_testing(engine_printing(" []\n"));
  auto a = call("family_inspect", {{"paths", {"a"}}});
  EXPECT_EQ(a.kind, "text");
  EXPECT_EQ(a.text, "[]");
}

TEST_F(FamilyInspect, FailuresRejectWithTheErrorPayload) {
  Json face = required_face();
  struct Case {
    std::string out;
    Json payload;
  };
  // The first column is the closing brace of the element without an error: the bracket, the face,
  // the comma and 12 characters add 14 to the face's length. Output of nothing but whitespace is
  // an engine failure, not a parse error.
  const Case cases[] = {
      {"[" + face.dump() + R"(,{"path":"p"}])",
       payload("unreadable_payload",
               {{"detail",
                 "data did not match any variant of untagged enum FamilyInspected at "
                 "line 1 column " +
                     std::to_string(face.dump().size() + 14)}})},
      {"[]\n[]",
       payload("unreadable_payload", {{"detail", "trailing characters at line 2 column 1"}})},
      {face.dump(),
       payload("unreadable_payload",
               {{"detail", "invalid type: map, expected a sequence at line 1 column 0"}})},
      {"[{\"path\":}]",
       payload("unreadable_payload", {{"detail", "expected value at line 1 column 10"}})},
      {" \n", payload("engine_failed", {{"stderr", ""}})},
  };
  for (const Case& c : cases) {
    set_engine_path_for_testing(engine_printing(c.out));
    auto a = call("family_inspect", {{"paths", {"a.ttf"}}});
    EXPECT_EQ(a.kind, "reject") << c.out;
    EXPECT_EQ(a.value, c.payload) << c.out;
  }

  const std::string missing = test_path("no-engine");
  set_engine_path_for_testing(missing);
  auto a = call("family_inspect", {{"paths", Json::array()}});
  EXPECT_EQ(a.value, payload("sidecar_unavailable", {{"detail", missing}}));

  // The engine is still missing at this point, so the argument error shows that paths are checked
  // first.
  a = call("family_inspect", {{"paths", "a.ttf"}});
  EXPECT_EQ(a.kind, "reject");
  EXPECT_EQ(a.value, Json("invalid args `paths` for command `family_inspect`: invalid type: "
                          "string \"a.ttf\", expected a sequence"));
}
