/*
 * Runs the inspect command through the dispatcher, first against small shell scripts that stand in
 * for the engine and then against the real engine with installed fonts. The scripts fix what the
 * engine prints, so the tests can check the arguments it receives, the text passed on and the
 * payload for each kind of failure. The path of the engine is set before the call and put back
 * after each test. The real run checks that good and bad files can share one request.
 */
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

// The app lives in this function, so the wait also keeps it alive until the task has answered. If
// no answer comes, an empty one is returned and the caller's check of kind fails in place of a
// crash.
RecordingReply::Answer inspect(Json args) {
  FakeApp app;
  CallResult r = call_command(invoke_handler, app, "inspect", std::move(args));
  EXPECT_TRUE(r.known);
  auto a = r.reply->wait();
  EXPECT_TRUE(a.has_value());
  return a.value_or(RecordingReply::Answer{});
}

Json paths(std::vector<std::string> list) { return Json{{"paths", list}}; }

class InspectCommand : public ::testing::Test {
 protected:
  // The engine path outlives a test, so it is reset here, which also happens when an ASSERT has
  // ended the test early.
  void TearDown() override { set_engine_path_for_testing(std::nullopt); }
};

}  // namespace

TEST_F(InspectCommand, PassesThePathsInOrderAndAnswersTheArray) {
  const std::string args_file = (IsolatedEnvironment::root() / "args").string();
  // printf repeats its format for each argument, so the file holds one per line and an empty
  // argument shows as an empty line. The leading space and the exit status 3 must not matter,
  // since the output holds a readable array.
  set_engine_path_for_testing(write_script(
      "engine",
      "printf '%s\\n' \"$@\" > '" + args_file +
          "'; printf ' [{\"error\":\"e\",\"params\":{\"b\":1,\"a\":null},\"path\":\"p\"}]\\n'; "
          "exit 3"));
  struct Case {
    std::vector<std::string> paths;
    const char* args;
  };
  // The paths stand between "inspect" and a final "--json". An empty path, a repeated one and one
  // that looks like an option must all arrive unchanged.
  const Case cases[] = {
      {{}, "inspect\n--json\n"},
      {{"b b.ttf", "", "--json", "a.otf", "a.otf"},
       "inspect\nb b.ttf\n\n--json\na.otf\na.otf\n--json\n"},
  };
  for (const Case& c : cases) {
    auto a = inspect(paths(c.paths));
    EXPECT_EQ(a.kind, "text");
    // The script prints error, params, path. The answer has the members in the record's own order,
    // and the free-form params sorted by key.
    EXPECT_EQ(a.text, R"([{"path":"p","error":"e","params":{"a":null,"b":1}}])");
    // The script overwrites the file on each run, so this shows the arguments of the current case.
    EXPECT_EQ(read_text(args_file), c.args);
  }
}

TEST_F(InspectCommand, FailuresRejectWithTheErrorPayload) {
  struct Case {
    const char* script;
    Json payload;
  };
  const Case cases[] = {
      {"printf 'boom' >&2; printf ' \\n\\t\\n'",
       {{"code", "engine_failed"}, {"params", {{"stderr", "boom"}}}}},
      {"printf '[\\377]'",
       {{"code", "unreadable_payload"}, {"params", {{"detail", "invalid_utf8"}}}}},
      {"printf '[{\"path\":\"p\"}]'",
       {{"code", "unreadable_payload"},
        {"params",
         {{"detail",
           "data did not match any variant of untagged enum Inspected at line 1 column 13"}}}}},
      {"printf '[]\\n[]'",
       {{"code", "unreadable_payload"},
        {"params", {{"detail", "trailing characters at line 2 column 1"}}}}},
  };
  for (const Case& c : cases) {
    set_engine_path_for_testing(write_script("engine", c.script));
    auto a = inspect(paths({"x.ttf"}));
    EXPECT_EQ(a.kind, "reject") << c.script;
    EXPECT_EQ(a.value, c.payload) << c.script;
  }

  // No file has this name, so the engine can't be started, and the detail is the path that was
  // tried.
  const std::string missing = (IsolatedEnvironment::root() / "no-engine").string();
  set_engine_path_for_testing(missing);
  auto a = inspect(paths({}));
  EXPECT_EQ(a.kind, "reject");
  EXPECT_EQ(a.value, (Json{{"code", "sidecar_unavailable"}, {"params", {{"detail", missing}}}}));
}

TEST_F(InspectCommand, MalformedArgumentsAreRejectedWithAPlainString) {
  // This engine would answer with an empty array, so the rejections below must come from the
  // argument check. They are plain strings, unlike the code and params of an engine failure.
  set_engine_path_for_testing(write_script("engine", "printf '[]'"));
  auto a = inspect(Json::object());
  EXPECT_EQ(a.kind, "reject");
  EXPECT_EQ(a.value, Json("invalid args `paths` for command `inspect`: command inspect missing "
                          "required key paths"));
  // One wrong element spoils the whole list, even after a good one.
  a = inspect(Json{{"paths", {"a", 1}}});
  EXPECT_EQ(a.kind, "reject");
  EXPECT_EQ(a.value, Json("invalid args `paths` for command `inspect`: invalid type: integer "
                          "`1`, expected a string"));
}

// The real engine on fonts of the system's font packages.
TEST_F(InspectCommand, RealEngineOnRealFonts) {
  const std::string ttf = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  const std::string ttc = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
  const std::string otf = "/usr/share/fonts/opentype/urw-base35/C059-Roman.otf";
  const std::string missing = (IsolatedEnvironment::root() / "missing.ttf").string();
  const std::string text = (IsolatedEnvironment::root() / "notes.otf").string();
  std::ofstream(text) << "not a font\n";
  // Stops with the name of the absent font, which is clearer than a wrong family or format further
  // down.
  for (const std::string& f : {ttf, ttc, otf}) ASSERT_TRUE(std::filesystem::exists(f)) << f;

  // The bad files sit between and after good ones. Each must give an error entry in its own place,
  // without rejecting the request or shifting the others.
  auto a = inspect(paths({ttf, missing, ttc, otf, text}));
  ASSERT_EQ(a.kind, "text") << a.value.dump();
  Json list = Json::parse(a.text);
  ASSERT_EQ(list.size(), 5u) << a.text;

  const Json& dejavu = list[0];
  EXPECT_EQ(dejavu["path"], ttf);
  EXPECT_EQ(dejavu["format"], "ttf");
  EXPECT_EQ(dejavu["family"], "DejaVu Sans");
  EXPECT_EQ(dejavu["postscript_name"], "DejaVuSans");
  EXPECT_EQ(dejavu["units_per_em"], 2048);
  EXPECT_GT(dejavu["glyph_count"].get<std::uint32_t>(), 1000u);
  // The number of faces belongs to collections: it is absent for this single font and 2 for the
  // ttc below.
  EXPECT_FALSE(dejavu.contains("faces"));
  ASSERT_TRUE(dejavu.contains("rights"));
  EXPECT_FALSE(dejavu["rights"]["records"].empty());
  // Members reach the page in declaration order.
  EXPECT_EQ(a.text.find(R"([{"rights":{"status":)"), 0u);
  // Searched in the raw answer, because the order of the members is part of the check.
  EXPECT_NE(a.text.find(R"(,"fs_type":0,"tiers":{"otf":)"), std::string::npos);

  EXPECT_EQ(list[1]["path"], missing);
  EXPECT_TRUE(list[1]["error"].is_string());
  EXPECT_TRUE(list[1].contains("params"));

  EXPECT_EQ(list[2]["format"], "ttc");
  EXPECT_EQ(list[2]["faces"], 2);
  EXPECT_EQ(list[2]["family"], "WenQuanYi Micro Hei");

  EXPECT_EQ(list[3]["format"], "otf");
  EXPECT_EQ(list[3]["units_per_em"], 1000);
  for (const char* tier : {"otf", "ttf", "woff", "woff2"})
    EXPECT_TRUE(list[3]["tiers"][tier].is_string()) << tier;

  EXPECT_EQ(list[4]["path"], text);
  EXPECT_TRUE(list[4]["error"].is_string());
}
