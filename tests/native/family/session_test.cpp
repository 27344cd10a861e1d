/*
 * Checks how a family session is read from JSON, how it is written to a request file for the
 * engine, and how scanned font records are put in order. `read_family_session` turns loose input
 * (object or array form, absent optionals, undeclared members) into a typed session or an exact
 * error message, and `write_family_request_file` writes that session in one fixed form. The files
 * go under the isolated test root. The last test is separate and covers
 * `finish_installed_font_scan` together with the text form of its result.
 */
#include "family/session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/fixture.h"
#include "engine/request_file.h"
#include "faces.h"

using namespace brelvane;
using namespace brelvane::testing_support;
using json::Json;
namespace fs = std::filesystem;

namespace {

// Mixes the accepted forms. `note` and `extra` are undeclared and must vanish, the first font is
// an object without `path`, and the second is an array read in the order PostScript name, path,
// display label.
Json session_json() {
  return {
      {"faces", {required_face()}},
      {"edits",
       {{{"face_id", "f1"}, {"family_name", "Acme"}, {"style_name", "Bold"}, {"note", "dropped"}}}},
      {"installed_scan",
       {{"status", "partial"},
        {"fonts",
         {{{"postscript_name", "Zed"}, {"display_label", nullptr}},
          {"Abc", "/f/abc.otf", "Abc Regular"}}}}},
      {"extra", 1}};
}

}  // namespace

TEST(FamilySession, ReadsAndWritesTheRequestFileInDeclarationOrder) {
  auto session = read_family_session(session_json());
  ASSERT_TRUE(session.ok()) << session.error();
  ASSERT_TRUE(session->installed_scan);
  EXPECT_EQ(session->installed_scan->status, InstalledFontScanStatus::partial);
  // An omitted `path` reads as an empty optional, and the file below writes it as null, just like
  // the label that was null from the start.
  EXPECT_FALSE(session->installed_scan->fonts[0].path);

  // No step here creates `cache/deep`, so the writer has to make the missing folders itself.
  const std::string dir = (IsolatedEnvironment::root() / "cache" / "deep").string();
  auto path = write_family_request_file(dir, "family-session", *session);
  ASSERT_TRUE(path.ok());
  // The process id in the name keeps two running processes from choosing the same file; what
  // follows the second dash is left open here.
  EXPECT_EQ(fs::path(*path).filename().string().rfind(
                "family-session-" + std::to_string(::getpid()) + "-", 0),
            0u);
  EXPECT_EQ(fs::path(*path).extension(), ".json");
  EXPECT_EQ(
      read_text(*path),
      std::string(R"({"faces":[)") + kRequiredFaceText +
          R"(],"edits":[{"face_id":"f1","family_name":"Acme","style_name":"Bold"}],)"
          R"("installed_scan":{"status":"partial","fonts":[)"
          R"({"postscript_name":"Zed","path":null,"display_label":null},)"
          R"({"postscript_name":"Abc","path":"/f/abc.otf","display_label":"Abc Regular"}]}})");

  // No scan, empty lists, and the array form.
  for (Json value :
       {Json{{"faces", Json::array()}, {"edits", Json::array()}},
        Json{{"faces", Json::array()}, {"edits", Json::array()}, {"installed_scan", nullptr}},
        Json{Json::array(), Json::array(), nullptr}}) {
    // The three inputs must end in identical bytes. In array form the missing scan still needs its
    // null in third place, since a two-element array is refused as too short.
    auto empty = read_family_session(value);
    ASSERT_TRUE(empty.ok()) << value.dump() << ": " << empty.error();
    EXPECT_FALSE(empty->installed_scan);
    auto p = write_family_request_file(dir, "family-session", *empty);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(read_text(*p), R"({"faces":[],"edits":[],"installed_scan":null})");
  }
}

TEST(FamilySession, MalformedSessionsAreRefusedWithTheReadersMessage) {
  struct Case {
    Json value;
    const char* message;
  };
  // Sets one member of a good session, or removes it when given the discarded value. Null could
  // not serve as that signal, because it is a legal JSON value a case might want to set.
  auto with = [](const char* member, Json v) {
    Json s = session_json();
    if (v.is_discarded())
      s.erase(member);
    else
      s[member] = std::move(v);
    return s;
  };
  const Json gone = Json(Json::value_t::discarded);
  // Replaces the whole scan, leaving `faces` and `edits` valid so that they cannot cause the
  // error.
  auto scan = [](Json v) {
    Json s = session_json();
    s["installed_scan"] = std::move(v);
    return s;
  };
  // A wrong type in a member that is present is reported before a missing one: `{"edits":1}`
  // complains about the integer, not about the absent `faces`. Arrays must have the exact length,
  // with separate messages for too short and too long. Two-element arrays are built with
  // `Json::array` because a braced pair that starts with a string, such as `{"f1", "A"}`, can be
  // taken for an object member.
  const Case cases[] = {
      {"s", "invalid type: string \"s\", expected struct FamilySession"},
      {Json{{"edits", 1}}, "invalid type: integer `1`, expected a sequence"},
      {Json::object(), "missing field `faces`"},
      {with("edits", gone), "missing field `edits`"},
      {Json{Json::array(), Json::array()},
       "invalid length 2, expected struct FamilySession with 3 elements"},
      {Json{Json::array(), Json::array(), nullptr, nullptr},
       "invalid length 4, expected fewer elements in array"},
      {with("faces", Json::object()), "invalid type: map, expected a sequence"},
      {with("edits", {{{"face_id", "f1"}, {"family_name", "A"}}}), "missing field `style_name`"},
      {with("edits", {{{"style_name", 1}}}), "invalid type: integer `1`, expected a string"},
      {with("edits", Json::array({Json::array({"f1", "A"})})),
       "invalid length 2, expected struct FamilyEdit with 3 elements"},
      {with("edits", {{"f1", "A", "B", "C"}}),
       "invalid length 4, expected fewer elements in array"},
      {with("edits", {7}), "invalid type: integer `7`, expected struct FamilyEdit"},
      {scan({{"status", "done"}, {"fonts", Json::array()}}),
       "unknown variant `done`, expected one of `complete`, `partial`, `failed`"},
      {scan({{"fonts", Json::array()}}), "missing field `status`"},
      {scan(Json::object()), "missing field `status`"},
      {scan({"complete"}), "invalid length 1, expected struct InstalledFontScan with 2 elements"},
      {scan(5), "invalid type: integer `5`, expected struct InstalledFontScan"},
      {scan({{"status", "complete"}, {"fonts", Json::array({Json::array({"A", nullptr})})}}),
       "invalid length 2, expected struct InstalledFontRecord with 3 elements"},
      {scan({{"status", "complete"}, {"fonts", {{{"path", "/p"}}}}}),
       "missing field `postscript_name`"},
      {scan({{"status", "complete"}, {"fonts", {1}}}),
       "invalid type: integer `1`, expected struct InstalledFontRecord"},
  };
  for (const Case& c : cases) {
    auto s = read_family_session(c.value);
    ASSERT_FALSE(s.ok()) << c.value.dump();
    // The whole message is compared. It carries no line or column, as the input is a value that
    // has already been parsed.
    EXPECT_EQ(s.error(), c.message) << c.value.dump();
  }
  // A variant given as an object of one null member, and an empty PostScript name.
  auto s = read_family_session(
      scan({{"status", {{"failed", nullptr}}}, {"fonts", {{{"postscript_name", ""}}}}}));
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->installed_scan->status, InstalledFontScanStatus::failed);
  // An empty name is kept as it is; the reader requires the member to be present, not to have
  // content.
  EXPECT_EQ(s->installed_scan->fonts[0].postscript_name, "");
  // The object form of a variant must hold null, so `{"failed":1}` is refused although the variant
  // name is known.
  EXPECT_FALSE(read_family_session(scan({{"status", {{"failed", 1}}}, {"fonts", Json::array()}})));
}

TEST(FamilySession, RequestFileFailuresLeaveNoFile) {
  FamilySession session;
  session.faces.resize(1);
  // The glyph name alone is as long as the limit, so its quotes and the JSON around it push the
  // request over.
  session.faces[0].glyph_names.push_back(std::string(kRequestLimit, 'g'));
  const fs::path dir = IsolatedEnvironment::root() / "limit";
  auto big = write_family_request_file(dir.string(), "family-session", session);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(engine_error_to_json(big.error()),
            (Json{{"code", "engine_request_limit"}, {"params", {{"bytes", 67108864}}}}));
  // An oversized request must not leave even an empty folder behind.
  EXPECT_FALSE(fs::exists(dir));

  // A regular file stands where a parent folder is needed, so creating `sub` below it fails
  // whatever permissions the test runs with.
  const fs::path blocker = IsolatedEnvironment::root() / "blocker";
  std::ofstream(blocker) << "x";
  auto bad = write_family_request_file((blocker / "sub").string(), "family-session", {});
  ASSERT_FALSE(bad.ok());
  Json payload = engine_error_to_json(bad.error());
  EXPECT_EQ(payload["code"], "unreadable_payload");
  // The text of a file system error varies between platforms, so its type is checked and not its
  // wording.
  EXPECT_TRUE(payload["params"]["detail"].is_string());
}

TEST(InstalledFontScan, FinishSortsDeduplicatesAndSetsTheStatus) {
  using R = InstalledFontRecord;
  // Six records with one exact duplicate, the two `Abc`, `/z`, `Abc` entries, which leaves five.
  // Records that differ in just the path or the label are kept. The order is by name, then path,
  // then label, with an absent value before a present one. Names compare by character code, so
  // `Abc-Bold` comes before `abc`.
  std::vector<R> records = {
      {"abc", "/a", "abc"},         {"Abc-Bold", "/b", "Abc Bold"}, {"Abc", "/z", "Abc"},
      {"Abc", std::nullopt, "Abc"}, {"Abc", "/z", "Abc"},           {"Abc", "/z", std::nullopt},
  };
  InstalledFontScan scan = finish_installed_font_scan(records, false, false);
  EXPECT_EQ(scan.status, InstalledFontScanStatus::complete);
  EXPECT_EQ(installed_font_scan_answer(scan),
            R"({"status":"complete","fonts":[)"
            R"({"postscript_name":"Abc","path":null,"display_label":"Abc"},)"
            R"({"postscript_name":"Abc","path":"/z","display_label":null},)"
            R"({"postscript_name":"Abc","path":"/z","display_label":"Abc"},)"
            R"({"postscript_name":"Abc-Bold","path":"/b","display_label":"Abc Bold"},)"
            R"({"postscript_name":"abc","path":"/a","display_label":"abc"}]})");
  // The first flag alone lowers the status to `partial`, even though the same records are present.
  EXPECT_EQ(finish_installed_font_scan(records, true, false).status,
            InstalledFontScanStatus::partial);
  // With both flags set and no records the status is `failed`, and the answer still has its
  // `fonts` list, empty.
  InstalledFontScan failed = finish_installed_font_scan({}, true, true);
  EXPECT_EQ(installed_font_scan_answer(failed), R"({"status":"failed","fonts":[]})");
}
