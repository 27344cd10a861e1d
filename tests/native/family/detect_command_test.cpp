/*
 * Runs the family_detect command against a fake engine and checks both directions of the exchange.
 * Faces go in as command arguments and reach the engine as a request file with sorted members; the
 * engine's candidates come back checked and rewritten in a fixed member order. Each test sets the
 * engine path before its calls, and the fake's recorded arguments and request copy are read
 * afterwards. Failures must reject with a precise message, and no request file may stay behind.
 */
#include <gtest/gtest.h>

#include "faces.h"
#include "support.h"

using namespace brelvane;
using namespace brelvane::testing_support;
using json::Json;

namespace {

using FamilyDetect = EngineCommand;

// Deliberately untidy engine output: members out of order, unknown "extra" members, an integer
// overlap, no vendor_match in the first pair, and the second pair given as a bare sequence. In
// that sequence the values map by position, so 0.25 is glyph_overlap and the false after it is
// vendor_match.
const char* kCandidate =
    R"({"release_markers":[{"marker":"v2","field":"name_4","face_id":"f1","extra":1}],)"
    R"("extra":{"x":1},"candidate_id":"c1","face_ids":["f1","f2"],"suggested_family":"Acme",)"
    R"("confidence":"possible","evidence":[)"
    R"({"left_id":"f1","right_id":"f2","name_prefix":["Acme"],"glyph_overlap":1,)"
    R"("upem_match":true,"vertical_match":false,"automatic_edge":true},)"
    R"(["f1","f3",[],0.25,false,true,true,false]]})";

// The same candidate after reading and rewriting: unknown members are gone, 1 has become 1.0, the
// absent vendor_match is null and the sequence pair has its member names.
const char* kCandidateAnswer =
    R"({"candidate_id":"c1","face_ids":["f1","f2"],"suggested_family":"Acme",)"
    R"("confidence":"possible","evidence":[)"
    R"({"left_id":"f1","right_id":"f2","name_prefix":["Acme"],"glyph_overlap":1.0,)"
    R"("vendor_match":null,"upem_match":true,"vertical_match":false,"automatic_edge":true},)"
    R"({"left_id":"f1","right_id":"f3","name_prefix":[],"glyph_overlap":0.25,)"
    R"("vendor_match":false,"upem_match":true,"vertical_match":true,"automatic_edge":false}],)"
    R"("release_markers":[{"face_id":"f1","field":"name_4","marker":"v2"}]})";

}  // namespace

TEST_F(FamilyDetect, WritesTheFacesSortedAndAnswersTheCandidates) {
  set_engine_path_for_testing(engine_printing(std::string("[") + kCandidate + "]\n", 2));
  Json with_rights = required_face("f2");
  with_rights["rights"] = rights_record();
  with_rights["name_16"] = "Acme";
  auto a = call("family_detect", {{"faces", {required_face(), with_rights}}});
  ASSERT_EQ(a.kind, "text") << a.value.dump();
  EXPECT_EQ(a.text, std::string("[") + kCandidateAnswer + "]");

  // The recorded arguments stand one to a line: the two command words, the request file's path,
  // then --json.
  std::string args = read_text(test_path("args"));
  EXPECT_EQ(args.rfind("family\ndetect\n", 0), 0u) << args;
  EXPECT_NE(args.find("/family-faces-"), std::string::npos) << args;
  EXPECT_EQ(args.substr(args.size() - 8), "\n--json\n");

  std::string request = read_text(test_path("request-copy"));
  Json expected = {{"faces", {required_face(), with_rights}}};
  // Absent names are sent as null, but absent rights are left out altogether, so only the names
  // are filled in here.
  for (Json& face : expected["faces"])
    for (const char* name :
         {"name_1", "name_2", "name_4", "name_6", "name_16", "name_17", "name_21", "name_22"})
      if (!face.contains(name)) face[name] = nullptr;
  // Comparing parsed values ignores member order, so the text searches that follow are what prove
  // the sorting. They also show -12 written as -12.0 and, for f1, no rights between path and
  // slope_evidence.
  EXPECT_EQ(Json::parse(request), expected);
  EXPECT_EQ(request.rfind(R"({"faces":[{"face_id":"f1","face_index":0,"fs_selection":64,)", 0), 0u)
      << request;
  EXPECT_NE(request.find(R"("italic_angle":-12.0,"mac_style":0,"name_1":null,"name_16":null,)"
                         R"("name_17":null,"name_2":null,)"),
            std::string::npos);
  EXPECT_NE(request.find(R"("path":"/fonts/f2.otf","rights":{"checks":[{"source":"os2",)"
                         R"("status":"ok"}],"omitted":0,"records":[{"encoding_id":1,)"),
            std::string::npos);
  EXPECT_NE(request.find(R"("path":"/fonts/f1.otf","slope_evidence")"), std::string::npos);
  EXPECT_NE(request.find(R"("vendor_id":"ACME","vertical":{"hhea_ascender":800,)"),
            std::string::npos);
  EXPECT_EQ(files_named("family-faces"), 0);

  set_engine_path_for_testing(engine_printing("[]"));
  // An empty list still goes to the engine, with a request of its own.
  a = call("family_detect", {{"faces", Json::array()}});
  EXPECT_EQ(a.text, "[]");
  EXPECT_EQ(read_text(test_path("request-copy")), R"({"faces":[]})");
}

TEST_F(FamilyDetect, FailuresRejectAndLeaveNoRequestFile) {
  Json candidate = Json::parse(kCandidate);
  Json no_markers = candidate;
  no_markers.erase("release_markers");
  struct Case {
    std::string out;
    std::string detail;
  };
  // The columns point at where reading stopped. For the missing field it is the candidate's
  // closing brace, one past its own length because of the leading bracket; for the short sequences
  // it is the bracket that closes them, at 25 and 52.
  const Case cases[] = {
      {"[" + no_markers.dump() + "]", "missing field `release_markers` at line 1 column " +
                                          std::to_string(no_markers.dump().size() + 1)},
      {R"([["c",[],"s","strong",[]]])",
       "invalid length 5, expected struct FamilyCandidate with 6 elements at line 1 column 25"},
      {R"([["c",[],"s","strong",[["a","b",[],1,null,true,true]],[]]])",
       "invalid length 7, expected struct FamilyPairEvidence with 8 elements at line 1 column 52"},
      {"[] x", "trailing characters at line 1 column 4"},
      {R"({"error":"boom"})", "invalid type: map, expected a sequence at line 1 column 0"},
  };
  for (const Case& c : cases) {
    set_engine_path_for_testing(engine_printing(c.out));
    auto a = call("family_detect", {{"faces", {required_face()}}});
    EXPECT_EQ(a.kind, "reject") << c.out;
    EXPECT_EQ(a.value, (Json{{"code", "unreadable_payload"}, {"params", {{"detail", c.detail}}}}))
        << c.out;
  }
  EXPECT_EQ(files_named("family-faces"), 0);

  const std::string missing = test_path("no-engine");
  set_engine_path_for_testing(missing);
  auto a = call("family_detect", {{"faces", {required_face()}}});
  EXPECT_EQ(a.value, (Json{{"code", "sidecar_unavailable"}, {"params", {{"detail", missing}}}}));
  EXPECT_EQ(files_named("family-faces"), 0);

  // The engine path still names a missing file, yet the argument error is what comes back: the
  // faces are checked before the engine is started. Such errors are plain strings, not objects
  // with a code.
  Json bad = required_face();
  bad["units_per_em"] = -1;
  a = call("family_detect", {{"faces", {bad}}});
  EXPECT_EQ(a.value, Json("invalid args `faces` for command `family_detect`: invalid value: "
                          "integer `-1`, expected u32"));
  a = call("family_detect", Json::object());
  EXPECT_EQ(a.value, Json("invalid args `faces` for command `family_detect`: command "
                          "family_detect missing required key faces"));
}
