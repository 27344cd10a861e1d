#include <gtest/gtest.h>

#include "faces.h"
#include "family/support.h"
#include "transfer/inspect.h"

using namespace brelvane;
using namespace brelvane::testing_support;
using json::Json;

namespace {

using TransferInspectCommand = EngineCommand;

// The shared face has no role, but a face in an engine document is refused without one. Where role
// is added does not matter, since Json sorts its members.
Json engine_face(const std::string& role, const std::string& id) {
  Json face = transfer_face(id);
  face["role"] = role;
  return face;
}

// substr(1) drops the opening brace of the face text so that role can come first: ("source", "s")
// starts with {"role":"source","face_id":"s". This relies on the text beginning with exactly one
// brace.
std::string answered_face(const std::string& role, const std::string& id) {
  return R"({"role":")" + role + "\"," + transfer_face_text(id).substr(1);
}

// Mixes the accepted spellings: members out of wire order, one glyph as an object with an
// undeclared x and without its optional members, the other glyph, the override and the summary as
// arrays read by position.
const char* kMatches =
    R"({"summary":[1,0,0,0,0,1,0],"glyphs":[{"source_glyph_index":1,"source_name":"A",)"
    R"("state":"unmatched","candidate_target_indices":[],"shared_unicode_points":[65],"x":1},)"
    R"([2,"B",3,"B","automatic","name",[3],[]]],"overrides":[[1,null,true,"s","t"]],)"
    R"("target_sha256":"t","source_sha256":"s"})";

// What kMatches must become. The array glyph [2,"B",3,...] gets its member names, the object glyph
// loses x and gains null for target_glyph_index, target_name and basis, and the summary
// [1,0,0,0,0,1,0] puts its ones at name_unicode and unmatched.
const char* kMatchesAnswer =
    R"({"source_sha256":"s","target_sha256":"t","glyphs":[{"source_glyph_index":1,)"
    R"("source_name":"A","target_glyph_index":null,"target_name":null,"state":"unmatched",)"
    R"("basis":null,"candidate_target_indices":[],"shared_unicode_points":[65]},)"
    R"({"source_glyph_index":2,"source_name":"B","target_glyph_index":3,"target_name":"B",)"
    R"("state":"automatic","basis":"name","candidate_target_indices":[3],)"
    R"("shared_unicode_points":[]}],"overrides":[{"source_glyph_index":1,)"
    R"("target_glyph_index":null,"excluded":true,"source_sha256":"s","target_sha256":"t"}],)"
    R"("summary":{"name_unicode":1,"unicode":0,"name":0,"manual":0,"ambiguous":0,)"
    R"("unmatched":1,"excluded":0}})";

// The answer text for an engine document, or the unreadable_payload detail.
std::string parsed(const std::string& text) {
  // EXPECT is used because ASSERT needs a function returning void. The "detail: " prefix lets a
  // table case tell a refusal from an answer.
  EngineResult<TransferInspectionResult> r = parse_transfer_inspection(text);
  if (r) return transfer_inspection_answer(*r);
  Json payload = engine_error_to_json(r.error());
  EXPECT_EQ(payload["code"], "unreadable_payload");
  return "detail: " + payload["params"]["detail"].get<std::string>();
}

std::string document(const Json& source, const Json& target) {
  return Json{{"source", source}, {"target", target}}.dump();
}

// Replaces the member, or adds it when the face has none, as with rights.
Json face_with(const char* key, Json value) {
  Json face = engine_face("source", "s");
  face[key] = std::move(value);
  return face;
}

// The error record that can stand in place of a face. kErrorText is the same record in wire order,
// since dump() would put error first.
const Json kError = {{"role", "target"}, {"path", "/t.otf"}, {"error", "e"}, {"params", nullptr}};
const std::string kErrorText = R"({"role":"target","path":"/t.otf","error":"e","params":null})";
// The one message for a record that is neither a face nor an error record; it does not say which
// member was wrong.
const std::string kNoVariant =
    "detail: data did not match any variant of untagged enum "
    "TransferInspected";

}  // namespace

// One face with an error record beside it still makes a full answer. The document also covers a
// role that is neither source nor target, a numeric modified_ns, free-form kerning and undeclared
// members.
TEST_F(TransferInspectCommand, RunsTheEngineAndAnswersTheResultInWireOrder) {
  Json source = engine_face("anything", "s");
  source["rights"] = rights_record();
  source["modified_ns"] = 42;
  source["kerning_program"] = Json::parse(R"({"z":{"b":1,"a":2},"y":[]})");
  source["extra"] = {{"nested", 1}};
  const std::string engine_text = R"({"target":)" + kError.dump() + R"(,"source":)" +
                                  source.dump() + R"(,"matches":)" + kMatches + ",\"more\":7}\n\n";
  set_engine_path_for_testing(engine_printing(engine_text, 1));

  auto a = call("transfer_inspect", {{"source", "/fonts/a b.otf"}, {"target", "rel/ü.ttf"}});
  ASSERT_EQ(a.kind, "text") << a.value.dump();
  // The expected face is the shared text with the same changes made by hand: 42 comes back as the
  // string "42", and the kerning program keeps its content with sorted names. The lengths 6 and 25
  // are those of the replaced texts; if faces.h changes them, find() misses and replace() throws.
  std::string face = answered_face("anything", "s");
  face = face.replace(face.find(R"("0042")"), 6, R"("42")");
  face =
      face.replace(face.find(R"({"pairs":[["A","V",-50]]})"), 25, R"({"y":[],"z":{"a":2,"b":1}})");
  // In wire order rights follows role directly, so it is inserted right after that member.
  face.insert(std::string(R"({"role":"anything",)").size(),
              std::string(R"("rights":)") + kRightsText + ",");
  EXPECT_EQ(a.text, R"({"source":)" + face + R"(,"target":)" + kErrorText + R"(,"matches":)" +
                        kMatchesAnswer + "}");
  // One argument per line: the path with a space stays one argument and the relative path is
  // passed on as given.
  EXPECT_EQ(read_text(test_path("args")), "transfer\ninspect\n/fonts/a b.otf\nrel/ü.ttf\n--json\n");
}

TEST_F(TransferInspectCommand, FailuresRejectWithTheErrorPayload) {
  set_engine_path_for_testing(test_path("missing-engine"));
  auto missing = call("transfer_inspect", {{"source", "/a"}, {"target", "/b"}});
  EXPECT_EQ(missing.kind, "reject");
  EXPECT_EQ(missing.value["code"], "sidecar_unavailable");

  // An error object at the top level is not read as a coded failure here, unlike in transfer_plan.
  // It is a result without source, noticed at its closing brace, the 42nd character.
  set_engine_path_for_testing(engine_printing(R"({"error":"transfer_same_file","params":{}})"));
  auto failed = call("transfer_inspect", {{"source", "/a"}, {"target", "/a"}});
  EXPECT_EQ(failed.kind, "reject");
  EXPECT_EQ(failed.value,
            Json({{"code", "unreadable_payload"},
                  {"params", {{"detail", "missing field `source` at line 1 column 42"}}}}));

  // A bad argument rejects with a plain string naming it, not with a code and params.
  auto no_target = call("transfer_inspect", {{"source", "/a"}, {"target", 5}});
  EXPECT_EQ(no_target.kind, "reject");
  EXPECT_TRUE(no_target.value.is_string()) << no_target.value.dump();
  EXPECT_NE(no_target.value.get<std::string>().find("`target`"), std::string::npos);
}

TEST(TransferInspection, FacesAndErrorRecordsAreToldApart) {
  const std::string face = answered_face("source", "s");
  // Satisfies both forms, and the face is the one answered.
  Json face_and_error = engine_face("source", "s");
  face_and_error["error"] = "x";
  face_and_error["params"] = {};
  Json error_with_extra = kError;
  error_with_extra["hint"] = 1;
  // params may be null but must be present.
  Json error_no_params = kError;
  error_no_params.erase("params");
  Json no_role = engine_face("source", "s");
  no_role.erase("role");
  struct Case {
    std::string text;
    std::string answer;  // the answered source record, or the detail
  };
  // Records may also be arrays by position. A modified_ns must be a string or number that stands
  // for a whole number of zero or more, file_size takes no string, and 4294967296 is one more than
  // units_per_em can hold in 32 bits.
  const Case cases[] = {
      {document(engine_face("source", "s"), kError), face},
      {document(face_with("rights", nullptr), kError), face},
      {document(face_and_error, kError), face},
      {document(error_with_extra, kError), kErrorText},
      {document(Json::array({"target", "/t.otf", "e", nullptr}), kError), kErrorText},
      {document(error_no_params, kError), kNoVariant},
      {document(no_role, kError), kNoVariant},
      {document(face_with("role", 1), kError), kNoVariant},
      {R"({"source":)" + face.substr(0, face.size() - 1) + R"(,"role":"again"},"target":)" +
           kErrorText + "}",
       kNoVariant},
      {document(face_with("modified_ns", ""), kError), kNoVariant},
      {document(face_with("modified_ns", "-1"), kError), kNoVariant},
      {document(face_with("modified_ns", 1.5), kError), kNoVariant},
      {document(face_with("modified_ns", nullptr), kError), kNoVariant},
      {document(face_with("file_size", "1"), kError), kNoVariant},
      {document(face_with("units_per_em", 4294967296ull), kError), kNoVariant},
      {document(Json::array({"source"}), kError), kNoVariant},
  };
  for (const Case& c : cases) {
    std::string got = parsed(c.text);
    // Details are compared up to the column, which is left open; answers are compared whole.
    if (c.answer.rfind("detail: ", 0) == 0)
      EXPECT_EQ(got.rfind(c.answer + " at line 1 column ", 0), 0u) << c.text << "\n" << got;
    else
      EXPECT_EQ(got,
                R"({"source":)" + c.answer + R"(,"target":)" + kErrorText + R"(,"matches":null})")
          << c.text;
  }
}

TEST(TransferInspection, TheDocumentsShape) {
  // Left unclosed so that each case can add its third element and its own ending.
  const std::string both = "[" + kErrorText + "," + kErrorText;
  const std::string answer =
      R"({"source":)" + kErrorText + R"(,"target":)" + kErrorText + R"(,"matches":null})";
  const std::string deep = std::string(125, '[') + std::string(125, ']');
  std::string deep_face = engine_face("source", "s").dump();
  struct Case {
    std::string text;
    std::string answer;
  };
  // The result may be an array of exactly three elements or an object, with only whitespace after
  // it. Faults outside the two records keep their precise message, such as the -1 in the summary.
  // The last case pins no wording.
  const Case cases[] = {
      {both + ",null]", answer},
      {both + ",null] \n\t\r\n", answer},
      {"{\"source\":" + kErrorText + ",\"target\":" + kErrorText + ",\"matches\":null}", answer},
      {both + "]",
       "detail: invalid length 2, expected struct TransferInspectionResult with 3 "
       "elements at line 1 column "},
      {both + ",null,1]", "detail: invalid length 4"},
      {both + ",null] x", "detail: trailing characters at line 1 column "},
      {"{\"source\":" + kErrorText + ",\"source\":" + kErrorText + "}",
       "detail: duplicate field `source`"},
      {"{\"source\":" + kErrorText + "}", "detail: missing field `target`"},
      {both + R"(,{"source_sha256":"s"}])", "detail: missing field `target_sha256`"},
      {both + R"(,{"source_sha256":"s","target_sha256":"t","glyphs":[],"overrides":[],)"
              R"("summary":[0,0,0,0,0,0,-1]}])",
       "detail: invalid value: integer `-1`, expected u32"},
      {"\"x\"", "detail: invalid type: string \"x\", expected struct TransferInspectionResult"},
      {both + ",{]", "detail: "},
  };
  for (const Case& c : cases) {
    std::string got = parsed(c.text);
    EXPECT_EQ(got.rfind(c.answer, 0), 0u) << c.text << "\n" << got;
  }

  // 127 levels in all are accepted, 128 are not.
  auto nested = [&](int levels) {
    // The document and the face take two levels, so 125 brackets reach 127 and 126 reach 128. The
    // limit is reported as itself and not as a record that matches no variant.
    Json face = engine_face("source", "s");
    std::string text = document(face, kError);
    std::string program = std::string(levels, '[') + std::string(levels, ']');
    std::string from = R"({"pairs":[["A","V",-50]]})";
    return text.replace(text.find(from), from.size(), program);
  };
  EXPECT_EQ(parsed(nested(125)).rfind(R"({"source":{"role":"source")", 0), 0u);
  EXPECT_EQ(parsed(nested(126)).rfind("detail: recursion limit exceeded at line 1", 0), 0u)
      << parsed(nested(126));
}
