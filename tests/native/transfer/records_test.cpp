/*
 * Checks how transfer sessions, faces and write requests are read from JSON and how a session is
 * written to a request file. The helpers make a round trip: a default session or face is changed
 * in one place, read, written to disk, read back as text and compared with the expected text.
 * Because the comparison is made on text, field order, number formatting and omitted fields count
 * as part of the format. Refused input comes back through the same helpers as a string starting
 * with "error: ". The last test turns to the file names and the size limit of the writer.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "engine/fixture.h"
#include "faces.h"
#include "transfer/session.h"

using namespace brelvane;
using namespace brelvane::testing_support;
using json::Json;
namespace fs = std::filesystem;

namespace {

std::string request_dir() { return (IsolatedEnvironment::root() / "requests").string(); }

// The request file text of a session, or "error: <message>" when the session is refused.
std::string written(const Json& session) {
  // Reader messages get the "error: " prefix so that callers can tell them from request text,
  // which starts with a brace. A failed write has its own fixed text, so it cannot pass for a
  // refusal.
  Result<TransferSession> s = read_transfer_session(session);
  if (!s) return "error: " + s.error();
  EngineResult<std::string> path = write_transfer_request_file(request_dir(), "test", *s);
  if (!path) return "write failed";
  std::string text = read_text(*path);
  // The file is removed once its text is in memory, because the tables below call this helper many
  // times.
  fs::remove(*path);
  return text;
}

Json session_with_source(const Json& source) {
  Json s = transfer_session();
  s["source"] = source;
  return s;
}

// The source face's text inside the request file, or the reader's message.
std::string source_text(const Json& source) {
  // Cuts out what lies between the opening {"source": and the first ,"target":, so source has to
  // be the first field and target the next. A face with a nested key "target" would be cut short.
  std::string text = written(session_with_source(source));
  if (text.rfind("error: ", 0) == 0) return text;
  std::size_t start = std::string(R"({"source":)").size();
  return text.substr(start, text.find(R"(,"target":)") - start);
}

// Overwrites the key or adds it if the face lacks it, so it serves for wrong values as well as for
// unknown keys.
Json with(const char* key, Json value) {
  Json face = transfer_face();
  face[key] = std::move(value);
  return face;
}

// Drops the key altogether, which differs from setting it to null: a null kerning_program is
// accepted, a missing one is refused.
Json without(const char* key) {
  Json face = transfer_face();
  face.erase(key);
  return face;
}

// Changes the first occurrence only. The searched text must be present, since replace throws
// std::out_of_range when find returns npos.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

}  // namespace

TEST(TransferRecords, SessionIsWrittenCompactlyInWireOrder) {
  EXPECT_EQ(written(transfer_session()), transfer_session_text());

  Json s = transfer_session();
  // A space and a non-ASCII letter must reach the file unescaped.
  s["output_dir"] = "/out dir/ü";
  // An unknown key is read without complaint and is not written.
  s["unknown"] = {1, 2};
  // Three ways to give an override: without target_glyph_index, with it set to null, and as an
  // array in field order. The first two are both written with null, and the array is written as an
  // object. 4294967295 is the largest 32-bit unsigned value.
  s["overrides"] = {{{"source_glyph_index", 1},
                     {"excluded", true},
                     {"source_sha256", "s-sha"},
                     {"target_sha256", "t-sha"}},
                    {{"source_glyph_index", 2},
                     {"target_glyph_index", nullptr},
                     {"excluded", false},
                     {"source_sha256", "a"},
                     {"target_sha256", "b"}},
                    Json::array({3, 4294967295u, false, "c", "d"})};
  std::string text = written(s);
  EXPECT_NE(
      text.find(
          R"("overrides":[{"source_glyph_index":1,"target_glyph_index":null,"excluded":true,)"
          R"("source_sha256":"s-sha","target_sha256":"t-sha"},{"source_glyph_index":2,)"
          R"("target_glyph_index":null,"excluded":false,"source_sha256":"a","target_sha256":"b"},)"
          R"({"source_glyph_index":3,"target_glyph_index":4294967295,"excluded":false,)"
          R"("source_sha256":"c","target_sha256":"d"}],"output_dir":"/out dir/ü"})"),
      std::string::npos)
      << text;
}

TEST(TransferRecords, FaceFieldsKeepTheirFormsAndWidths) {
  struct Case {
    Json face;
    // An empty from means the face must be written exactly like the default one.
    std::string from, to;  // the change against the written default face
  };
  const std::string kerning = R"("kerning_program":{"pairs":[["A","V",-50]]})";
  // modified_ns may be a number or a digit string and is written as a string: 42 becomes "42",
  // while "0001" keeps its zeros and 30 digits pass, so it is not squeezed into a 64-bit integer.
  // file_size stays a number up to the 64-bit maximum. Null rights are left out, but a null
  // kerning_program is written. Free-form kerning data has its keys sorted at each depth, and 1.50
  // shrinks to 1.5. Keys are case-sensitive, so "Face_id" is ignored as unknown.
  const Case accepted[] = {
      {with("modified_ns", 42), R"("0042")", R"("42")"},
      {with("modified_ns", "0001"), R"("0042")", R"("0001")"},
      {with("modified_ns", 18446744073709551615ull), R"("0042")", R"("18446744073709551615")"},
      {with("modified_ns", "123456789012345678901234567890"), R"("0042")",
       R"("123456789012345678901234567890")"},
      {with("file_size", 5000000000ull), "1234", "5000000000"},
      {with("file_size", 18446744073709551615ull), "1234", "18446744073709551615"},
      {with("rights", nullptr), "", ""},
      {with("kerning_program", nullptr), kerning, R"("kerning_program":null)"},
      {with("kerning_program", Json::parse(R"({"b":[1.50,{"z":0,"y":1}],"a":"x"})")), kerning,
       R"("kerning_program":{"a":"x","b":[1.5,{"y":1,"z":0}]})"},
      {with("gdef_glyph_classes", Json::parse(R"([["A",4294967295],["B",0]])")), R"([["A",1]])",
       R"([["A",4294967295],["B",0]])"},
      {with("gdef_glyph_classes", Json::array()), R"([["A",1]])", "[]"},
      {with("glyphs", Json::parse(R"([[7,"B",[],-2147483648,2147483647]])")),
       R"({"glyph_index":1,"name":"A","unicode_points":[65],"advance_width":600,)"
       R"("left_sidebearing":-10})",
       R"({"glyph_index":7,"name":"B","unicode_points":[],"advance_width":-2147483648,)"
       R"("left_sidebearing":2147483647})"},
      {with("Face_id", 5), "", ""},
      {with("role", "source"), "", ""},
  };
  for (const Case& c : accepted) {
    std::string expected = transfer_face_text();
    if (!c.from.empty()) expected = replaced(expected, c.from, c.to);
    EXPECT_EQ(source_text(c.face), expected) << c.face.dump();
  }

  // With rights, they come first.
  EXPECT_EQ(source_text(with("rights", rights_record())),
            std::string(R"({"rights":)") + kRightsText + "," + transfer_face_text().substr(1));

  // One message covers each wrong form of modified_ns, be it a bad string or a bad type. Even 1.0
  // is refused, since it is stored as a floating-point number.
  const std::string kDigits = "error: expected a non-negative integer or decimal integer string";
  // Values just past a limit are "invalid value": 4294967296 for an unsigned 32-bit field,
  // 2147483648 for a signed one. A wrong kind of value is "invalid type", which includes 5.0 where
  // an integer is expected. An empty array and an array holding just null both count as length 1,
  // so the leading rights slot is not what is reported missing.
  const std::pair<Json, std::string> refused[] = {
      {with("modified_ns", ""), kDigits},
      {with("modified_ns", "-1"), kDigits},
      {with("modified_ns", "1.5"), kDigits},
      {with("modified_ns", "12a"), kDigits},
      {with("modified_ns", " 1"), kDigits},
      {with("modified_ns", -1), kDigits},
      {with("modified_ns", 1.5), kDigits},
      {with("modified_ns", 1.0), kDigits},
      {with("modified_ns", nullptr), kDigits},
      {with("modified_ns", true), kDigits},
      {with("modified_ns", Json::array({1})), kDigits},
      {with("file_size", -1), "invalid value"},
      {with("file_size", 5.0), "invalid type"},
      {with("file_size", "5"), "invalid type"},
      {with("face_index", 4294967296ull), "invalid value"},
      {with("units_per_em", 1000.0), "invalid type"},
      {without("kerning_program"), "missing field `kerning_program`"},
      {without("panose_proportion"), "missing field `panose_proportion`"},
      {with("gdef_glyph_classes", Json::parse(R"([["A",1,2]])")), "invalid length 3"},
      {with("gdef_glyph_classes", Json::parse(R"([["A"]])")), "invalid length 1"},
      {with("gdef_glyph_classes", Json::parse(R"([[]])")), "invalid length 0"},
      {with("gdef_glyph_classes", Json::parse(R"([[1,"A"]])")), "invalid type"},
      {with("gdef_glyph_classes", Json::parse(R"([["A",-1]])")), "invalid value"},
      {with("gdef_glyph_classes", Json::parse(R"(["A"])")), "invalid type"},
      {with("glyphs", Json::parse(R"([[7,"B",[],2147483648,0]])")), "invalid value"},
      {with("glyphs", Json::parse(R"([[7,"B",[]]])")),
       "invalid length 3, expected struct TransferGlyphFacts with 5 elements"},
      {with("vertical", nullptr), "invalid type"},
      {with("rights", "none"), "invalid type"},
      {Json::array(),
       "error: invalid length 1, expected struct TransferFaceFacts with 24 elements"},
      {Json::array({nullptr}),
       "error: invalid length 1, expected struct TransferFaceFacts with 24 elements"},
      {"face", "error: invalid type: string \"face\", expected struct TransferFaceFacts"},
  };
  for (const auto& [face, message] : refused) {
    std::string text = source_text(face);
    // Some expected messages are only fragments, so the refusal itself is checked separately from
    // the wording.
    EXPECT_EQ(text.rfind("error: ", 0), 0u) << face.dump();
    EXPECT_NE(text.find(message), std::string::npos) << face.dump() << " -> " << text;
  }
}

TEST(TransferRecords, FacesInSequenceForm) {
  Json face = transfer_face();
  // The leading null fills the slot for rights. With the 23 keys that follow in wire order it
  // makes 24 elements, and a key in the wrong place would land in another field.
  Json sequence = Json::array({nullptr});
  for (const char* key : {"face_id",
                          "path",
                          "face_index",
                          "source_format",
                          "outline_flavour",
                          "units_per_em",
                          "family_name",
                          "style_name",
                          "postscript_name",
                          "file_size",
                          "modified_ns",
                          "source_sha256",
                          "glyphs",
                          "kerning_program",
                          "capabilities",
                          "advances_transferable",
                          "sidebearings_transferable",
                          "vertical",
                          "fs_selection",
                          "gdef_glyph_classes",
                          "has_dsig",
                          "is_fixed_pitch",
                          "panose_proportion"})
    sequence.push_back(face[key]);
  EXPECT_EQ(source_text(sequence), transfer_face_text());

  Json longer = sequence;
  // The length must match exactly: one element too many is refused just like one too few.
  longer.push_back(1);
  EXPECT_NE(source_text(longer).find("invalid length 25"), std::string::npos);
  Json shorter = sequence;
  shorter.erase(shorter.size() - 1);
  EXPECT_NE(source_text(shorter).find(
                "invalid length 23, expected struct TransferFaceFacts with 24 elements"),
            std::string::npos);
}

TEST(TransferRecords, SessionAndWriteRequestReaders) {
  Json no_overrides = transfer_session();
  no_overrides.erase("overrides");
  Json bad_dir = transfer_session();
  bad_dir["output_dir"] = 5;
  Json bad_choices = transfer_session();
  bad_choices["choices"]["line_metrics"] = 1;
  Json bad_override = transfer_session();
  // This override lacks both digests and target_glyph_index. The error names source_sha256, the
  // first required field missing, as target_glyph_index may be left out.
  bad_override["overrides"] = {{{"source_glyph_index", 1}, {"excluded", false}}};
  const std::pair<Json, std::string> cases[] = {
      {no_overrides, "missing field `overrides`"},
      {bad_dir, "invalid type: integer `5`"},
      {bad_choices, "invalid type: integer `1`, expected a boolean"},
      {bad_override, "missing field `source_sha256`"},
      {Json::array({transfer_face("s"), transfer_face("t"), transfer_choices(), Json::array()}),
       "invalid length 4, expected struct TransferSession with 5 elements"},
      {"x", "expected struct TransferSession"},
  };
  for (const auto& [value, message] : cases) {
    Result<TransferSession> s = read_transfer_session(value);
    ASSERT_FALSE(s) << value.dump();
    EXPECT_NE(s.error().find(message), std::string::npos) << s.error();
  }

  // The array form needs its fifth element, output_dir, even when it is null; the four-element
  // case above is refused. With the null in place it reads as the same session as the object form.
  Json sequence = Json::array(
      {transfer_face("s"), transfer_face("t"), transfer_choices(), Json::array(), nullptr});
  Result<TransferSession> s = read_transfer_session(sequence);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(*s, *read_transfer_session(transfer_session()));

  // A write request in array form holds the session, out_dir and report in that order, and all
  // three must be there.
  Result<TransferWriteRequest> r =
      read_transfer_write_request(Json::array({transfer_session(), "/out", "/out/r.json"}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out_dir, "/out");
  EXPECT_EQ(r->report, "/out/r.json");
  Result<TransferWriteRequest> two =
      read_transfer_write_request(Json::array({transfer_session(), "/out"}));
  ASSERT_FALSE(two);
  EXPECT_NE(two.error().find("invalid length 2, expected struct TransferWriteRequest with 3"),
            std::string::npos)
      << two.error();
}

TEST(TransferRecords, RequestFilesAreNumberedAndBounded) {
  Result<TransferSession> s = read_transfer_session(transfer_session());
  ASSERT_TRUE(s);
  const std::string pid = std::to_string(::getpid());
  EngineResult<std::string> a =
      write_transfer_request_file(request_dir(), "transfer-plan-session", *s);
  EngineResult<std::string> b =
      write_transfer_request_file(request_dir(), "transfer-plan-session", *s);
  ASSERT_TRUE(a && b);
  const std::string prefix = request_dir() + "/transfer-plan-session-" + pid + "-";
  ASSERT_EQ(a->rfind(prefix, 0), 0u) << *a;
  ASSERT_EQ(b->rfind(prefix, 0), 0u) << *b;
  // stoull stops at the first non-digit, so ".json" does no harm. The first number is read from
  // the name because other tests in the same process may have written files already; the second
  // must be one higher, so 7 is followed by 8.
  std::uint64_t first = std::stoull(a->substr(prefix.size()));
  EXPECT_EQ(*b, prefix + std::to_string(first + 1) + ".json");
  EXPECT_EQ(read_text(*b), transfer_session_text());

  // The limit is checked before anything touches the disk.
  const std::string fresh = (IsolatedEnvironment::root() / "never-made").string();
  // The filler alone is 67108864 bytes, which is 64 MiB, so the quotes and the rest of the session
  // push the request over the limit.
  s->source.kerning_program = std::string(67108864, 'k');
  EngineResult<std::string> big = write_transfer_request_file(fresh, "transfer-plan-session", *s);
  ASSERT_FALSE(big);
  EXPECT_EQ(engine_error_to_json(big.error()),
            Json({{"code", "engine_request_limit"}, {"params", {{"bytes", 67108864}}}}));
  EXPECT_FALSE(fs::exists(fresh));

  // Exactly the limit fits.
  s->source.kerning_program = "";
  // Works out the size of the request with an empty kerning string in the source face: the session
  // text, minus the default source face, plus that face with its kerning object replaced by two
  // quotes. Each k then adds one byte, as it needs no escaping. With a base of 2000, for example,
  // 67106864 of them would reach the limit exactly.
  std::size_t base =
      transfer_session_text().size() - transfer_face_text("s").size() +
      replaced(transfer_face_text("s"), R"({"pairs":[["A","V",-50]]})", R"("")").size();
  s->source.kerning_program = std::string(67108864 - base, 'k');
  EngineResult<std::string> exact = write_transfer_request_file(fresh, "transfer-plan-session", *s);
  ASSERT_TRUE(exact);
  // The file's own size is checked, so a wrong base shows up here instead of quietly testing a
  // smaller request.
  EXPECT_EQ(fs::file_size(*exact), 67108864u);
  // Removes the 64 MiB file together with the directory that the successful write created.
  fs::remove_all(fresh);
}
