// Paths and arguments that the system cannot take whole (a NUL byte cuts a C string) are refused
// with a clear error before anything runs, in every kind of path argument.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/engine.h"
#include "fixture.h"
#include "lib/dispatcher.h"
#include "lib/fake_shell.h"

using namespace brelvane;
using namespace brelvane::testing_support;
namespace fs = std::filesystem;
using json::Json;

namespace {

// The length is given explicitly because a constructor taking only the C string would stop at the
// NUL and produce an empty string.
const std::string kNul("\0", 1);

// Fills in every field with a usable value, so the NUL placed in one of the three parameters is
// the only ground for refusal.
Json convert_request(const std::string& path, const std::string& out_dir,
                     const std::string& report) {
  return {{"paths", {path}},        {"target", "otf"},          {"out_dir", out_dir},
          {"report", report},       {"compress_kerning", true}, {"legacy_kern", false},
          {"relink_family", false}, {"subset", nullptr}};
}

// Arguments are counted from 1 with the subcommand as the first. In "convert", path, "--to",
// "otf", "--out", folder, "--report", report, the path is 2, the folder 6 and the report 8.
Json refused(int argument) {
  return {{"code", "sidecar_unavailable"},
          {"params",
           {{"detail", "argument " + std::to_string(argument) +
                           " holds a NUL byte, which the system cannot take"}}}};
}

}  // namespace

TEST(NulPaths, RefusedBeforeAnythingRuns) {
  const fs::path root = IsolatedEnvironment::root();
  const std::string marker = (root / "engine-ran").string();
  // The script leaves a marker and prints a valid empty list, so an engine run by mistake would
  // both be noticed and appear to succeed.
  set_engine_path_for_testing(write_script("engine", "touch '" + marker + "'; echo '[]'"));
  const std::string dir = (root / "nulout").string();
  fs::create_directories(dir);
  std::ofstream(dir + "/r.json") << "{}";  // what a cut path would name
  // Commands that open a path themselves, without the engine, answer with this error instead of an
  // argument number.
  const Json cut_path =
      Json{{"code", "unreadable_payload"},
           {"params", {{"detail", "path holds a NUL byte, which the system cannot take"}}}};
  struct Case {
    const char* command;
    Json args;
    Json answer;
  };
  // The NUL is placed in the middle or at the very end, and several of the cut paths name
  // something that exists. Reading the report up to the NUL would therefore succeed, and only a
  // check of the whole string can refuse it. The reveal command differs in that it rejects with a
  // plain message holding the full path.
  const Case cases[] = {
      {"convert",
       {{"request", convert_request("/a.ttf" + kNul + "x", dir, dir + "/r.json")}},
       refused(2)},
      {"convert",
       {{"request", convert_request("/a.ttf", dir + kNul + "/elsewhere", dir + "/r.json")}},
       refused(6)},
      {"convert",
       {{"request", convert_request("/a.ttf", dir, dir + "/r.json" + kNul)}},
       refused(8)},
      {"inspect", {{"paths", {"/a.ttf", "/b.ttf" + kNul + ".otf"}}}, refused(3)},
      {"read_report", {{"path", dir + "/r.json" + kNul + "/elsewhere"}}, cut_path},
      {"reveal", {{"path", dir + kNul + "/x"}}, Json("path does not exist: " + dir + kNul + "/x")},
  };
  for (const Case& c : cases) {
    FakeApp app;
    CallResult r = call_command(invoke_handler, app, c.command, c.args);
    auto answer = r.reply->wait();
    ASSERT_TRUE(answer.has_value()) << c.command;
    EXPECT_EQ(answer->kind, "reject") << c.command;
    EXPECT_EQ(answer->value, c.answer) << c.command << " " << c.args.dump();
  }
  // One check after the loop covers every case, since nothing removes the marker in between.
  EXPECT_FALSE(fs::exists(marker));
  // The engine path outlives the test, so the override is cleared here.
  set_engine_path_for_testing(std::nullopt);
}

// A dropped path with a NUL byte is refused by itself; the other paths still resolve.
TEST(NulPaths, DroppedPathRefused) {
  const fs::path root = IsolatedEnvironment::root();
  std::ofstream(root / "a.ttf") << "x";
  FakeApp app;
  // Up to the NUL this is the path of the existing font, so a truncated lookup would wrongly
  // accept it and list the font twice.
  const std::string cut = (root / "a.ttf").string() + kNul + "/b.ttf";
  CallResult r = call_command(invoke_handler, app, "resolve",
                              Json{{"paths", {cut, (root / "a.ttf").string()}}});
  auto answer = r.reply->wait();
  ASSERT_TRUE(answer.has_value());
  // A command may answer with ready-made JSON text or with a value, and both are brought to the
  // same form before checking.
  const Json value = answer->kind == "text" ? Json::parse(answer->text) : answer->value;
  EXPECT_EQ(value["fonts"], Json::array({(root / "a.ttf").string()})) << value.dump();
  ASSERT_EQ(value["refused"].size(), 1u) << value.dump();
  EXPECT_EQ(value["refused"][0].dump().find("a NUL byte") != std::string::npos, true)
      << value.dump();
}
