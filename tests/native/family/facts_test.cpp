/*
 * Checks the face record in both directions: JSON is read into a FamilyFaceFacts, written as
 * compact text and read again to the same record. The tests start from the shared minimal face and
 * change single members to reach the edge cases. Three readers are covered: one for parsed values,
 * one for the engine's raw text and one for lists. Error texts are compared in full, so their
 * wording and the record's declaration order are part of what is fixed here.
 */
#include "family/facts.h"

#include <gtest/gtest.h>

#include "faces.h"

using namespace brelvane;
using namespace brelvane::testing_support;
using json::Json;

namespace {

// Writes the face into a string sink and returns the collected text; a write error fails the
// calling test without stopping it.
std::string written(const FamilyFaceFacts& face) {
  json::StringSink s;
  EXPECT_TRUE(write_family_face_facts(s, face).ok());
  return s.take();
}

// The declaration-order values of required_face() as the sequence form.
Json as_sequence(const Json& face) {
  Json seq = Json::array();
  // The order is the contract, since a sequence has no names to go by: rights is at position 0 and
  // source_sha256 at 28. Members the face lacks become null to keep later values in place, and the
  // test for presence is needed because indexing a const object with an unknown key is not
  // allowed.
  for (const char* name :
       {"rights",        "face_id",        "path",           "face_index",
        "source_format", "name_1",         "name_2",         "name_4",
        "name_6",        "name_16",        "name_17",        "name_21",
        "name_22",       "vendor_id",      "units_per_em",   "vertical",
        "weight_class",  "width_class",    "fs_selection",   "mac_style",
        "italic_angle",  "slope_hint",     "slope_evidence", "slope_flags_missing",
        "os2_version",   "unicode_points", "glyph_names",    "variable",
        "source_sha256"})
    seq.push_back(face.contains(name) ? face[name] : Json());
  return seq;
}

}  // namespace

TEST(FamilyFaceFacts, RequiredMembersOnlyReadAsAbsentAndWriteNamesAsNull) {
  auto face = json::from_value<FamilyFaceFacts>(required_face());
  ASSERT_TRUE(face.ok()) << face.error();
  EXPECT_FALSE(face->rights);
  EXPECT_FALSE(face->name_4);
  EXPECT_EQ(face->italic_angle, -12.0);
  // The absent names come out as null, while the absent rights do not appear at all.
  EXPECT_EQ(written(*face), kRequiredFaceText);
}

TEST(FamilyFaceFacts, EveryOutputReadsBackToTheSameRecord) {
  Json j = required_face();
  j["rights"] = rights_record();
  j["name_1"] = "Acme Sans";
  j["name_4"] = "";  // empty is a value, not absence
  j["name_22"] = nullptr;
  j["italic_angle"] = -11.5;
  j["unicode_points"] = Json::array();
  // Unknown members are skipped on reading, so this one must not reappear in the output.
  j["unknown"] = {{"any", {1, 2}}};
  auto face = json::from_value<FamilyFaceFacts>(j);
  ASSERT_TRUE(face.ok()) << face.error();
  ASSERT_TRUE(face->name_4);
  EXPECT_EQ(*face->name_4, "");
  EXPECT_FALSE(face->name_22);

  std::string text = written(*face);
  EXPECT_EQ(text.rfind(R"({"rights":{"status":"ok","records":[{"kind":"license")", 0), 0u);
  EXPECT_NE(text.find(R"("name_1":"Acme Sans","name_2":null,"name_4":"",)"), std::string::npos);
  EXPECT_EQ(text.find("unknown"), std::string::npos);
  auto back = json::from_value<FamilyFaceFacts>(Json::parse(text));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, *face);
  // The engine's order and a sorted order read alike; so does the sequence form.
  auto content = read_family_face_facts_content({text});
  ASSERT_TRUE(content.ok()) << content.error();
  EXPECT_EQ(*content, *face);
  // Parsing and dumping again puts the members in alphabetical order, which gives the second
  // ordering of the same data.
  auto sorted = read_family_face_facts_content({Json::parse(text).dump()});
  ASSERT_TRUE(sorted.ok()) << sorted.error();
  EXPECT_EQ(*sorted, *face);
  auto seq = json::from_value<FamilyFaceFacts>(as_sequence(Json::parse(text)));
  ASSERT_TRUE(seq.ok()) << seq.error();
  EXPECT_EQ(*seq, *face);

  // rights null is absent and left out.
  j["rights"] = nullptr;
  face = json::from_value<FamilyFaceFacts>(j);
  ASSERT_TRUE(face.ok());
  EXPECT_FALSE(face->rights);
  EXPECT_EQ(written(*face).find("rights"), std::string::npos);
}

TEST(FamilyFaceFacts, ValuesOfTheWrongTypeOrRangeAreRefused) {
  struct Case {
    const char* member;
    Json value;
    const char* message;  // empty: accepted
  };
  // A number of the right kind but out of range is an "invalid value"; a value of another kind is
  // an "invalid type". So 4294967295, the largest u32, passes and the next integer does not, and
  // 400.0 is refused although it is whole. The refused lists show that the message names the bad
  // element but not its position.
  const Case cases[] = {
      {"weight_class", 4294967295u, ""},
      {"weight_class", 4294967296u, "invalid value: integer `4294967296`, expected u32"},
      {"weight_class", -1, "invalid value: integer `-1`, expected u32"},
      {"weight_class", 400.0, "invalid type: floating point `400.0`, expected u32"},
      {"weight_class", "400", "invalid type: string \"400\", expected u32"},
      {"italic_angle", nullptr, "invalid type: null, expected f64"},
      {"face_id", 5, "invalid type: integer `5`, expected a string"},
      {"name_2", true, "invalid type: boolean `true`, expected a string"},
      {"variable", 0, "invalid type: integer `0`, expected a boolean"},
      {"slope_evidence", "x", "invalid type: string \"x\", expected a sequence"},
      {"glyph_names", {"a", 1}, "invalid type: integer `1`, expected a string"},
      {"unicode_points", {65, -1}, "invalid value: integer `-1`, expected u32"},
      {"vertical", nullptr, "invalid type: null, expected struct FamilyVerticalMetrics"},
      {"rights", {{"status", "ok"}}, "missing field `records`"},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh face, so just one member is wrong at a time.
    Json j = required_face();
    j[c.member] = c.value;
    auto face = json::from_value<FamilyFaceFacts>(j);
    if (*c.message == 0) {
      EXPECT_TRUE(face.ok()) << c.member << ": " << face.error();
    } else {
      ASSERT_FALSE(face.ok()) << c.member;
      EXPECT_EQ(face.error(), c.message) << c.member;
    }
  }
  // With two members missing, the first in declaration order is reported, whatever the order of
  // removal: face_id comes before path.
  Json j = required_face();
  j.erase("path");
  j.erase("face_id");
  EXPECT_EQ(json::from_value<FamilyFaceFacts>(j).error(), "missing field `face_id`");
  j = required_face();
  j.erase("source_sha256");
  EXPECT_EQ(json::from_value<FamilyFaceFacts>(j).error(), "missing field `source_sha256`");
  EXPECT_EQ(json::from_value<FamilyFaceFacts>(Json("face")).error(),
            "invalid type: string \"face\", expected struct FamilyFaceFacts");
}

TEST(FamilyFaceFacts, EngineAnswerRefusesARepeatedMember) {
  std::string text = required_face().dump();
  // The second path is spliced into the text just after the opening brace, because a Json object
  // cannot hold the same member twice.
  text.insert(1, R"("path":"/fonts/f1.otf",)");
  auto face = read_family_face_facts_content({text});
  ASSERT_FALSE(face.ok());
  EXPECT_EQ(face.error(), "duplicate field `path`");
}

TEST(FamilyFaceFacts, SequenceFormNeedsExactly29Values) {
  Json seq = as_sequence(required_face());
  // Guards the name list above: as_sequence adds one value per name, so a field added to the
  // record must be added there as well.
  ASSERT_EQ(seq.size(), 29u);
  EXPECT_TRUE(json::from_value<FamilyFaceFacts>(seq).ok());
  struct Case {
    std::size_t size;
    const char* message;
  };
  // The reported length is the position of the first value that could not be done without. Rights,
  // at position 0, may be absent, so the empty sequence fails at face_id and reports 1, just like
  // a sequence of one. Too many values give a different message.
  const Case cases[] = {
      {28, "invalid length 28, expected struct FamilyFaceFacts with 29 elements"},
      {0, "invalid length 1, expected struct FamilyFaceFacts with 29 elements"},
      {1, "invalid length 1, expected struct FamilyFaceFacts with 29 elements"},
      {30, "invalid length 30, expected fewer elements in array"},
  };
  for (const Case& c : cases) {
    // Values are cut from the end, or a filler 1 is added, until the sequence has the size under
    // test.
    Json s = seq;
    while (s.size() > c.size) s.erase(s.size() - 1);
    while (s.size() < c.size) s.push_back(1);
    EXPECT_EQ(json::from_value<FamilyFaceFacts>(s).error(), c.message) << c.size;
  }
}

TEST(FamilyFaceFacts, FieldIndexAndLists) {
  EXPECT_EQ(record_field_index<FamilyFaceFacts>("rights"), 0u);
  EXPECT_EQ(record_field_index<FamilyFaceFacts>("name_16"), 9u);
  EXPECT_EQ(record_field_index<FamilyFaceFacts>("source_sha256"), 28u);
  // Lookup is by exact spelling, so a capital letter makes the name unknown.
  EXPECT_EQ(record_field_index<FamilyFaceFacts>("Path"), std::nullopt);
  EXPECT_EQ(record_field_index<FamilyFaceFacts>("error"), std::nullopt);

  auto empty = read_family_face_facts_list(Json::array());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(read_family_face_facts_list(required_face()).error(),
            "invalid type: map, expected a sequence");
  Json bad = required_face("f2");
  bad["mac_style"] = 1.5;
  // One bad face refuses the whole list, even though the face before it is good.
  EXPECT_EQ(read_family_face_facts_list(Json{required_face(), bad}).error(),
            "invalid type: floating point `1.5`, expected u32");
  auto two = read_family_face_facts_list(Json{required_face("b"), required_face("a")});
  ASSERT_TRUE(two.ok());
  // The list keeps the order it was given; nothing sorts it by id.
  EXPECT_EQ((*two)[0].face_id, "b");
  EXPECT_EQ((*two)[1].face_id, "a");
}
