/*
 * Runs the `subset_read` and `subset_write` commands against small shell scripts that take the
 * place of the engine. The scripts record their arguments, copy the request file or print a chosen
 * answer, and the tests compare the reply with it. The engine path is a shared setting, so each
 * test sets it before calling and the fixture clears it afterwards.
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
namespace fs = std::filesystem;

namespace {

// Waits for the reply before returning, so `app` outlives the command. With no reply the
// expectation fails and an empty answer is returned, which lets the caller's own checks still run.
RecordingReply::Answer call(const std::string& name, Json args) {
  FakeApp app;
  CallResult r = call_command(invoke_handler, app, name, std::move(args));
  EXPECT_TRUE(r.known);
  auto a = r.reply->wait();
  EXPECT_TRUE(a.has_value());
  return a.value_or(RecordingReply::Answer{});
}

// Request files the commands left behind anywhere under the test's folder.
int request_files() {
  int n = 0;
  // `rfind` with position 0 matches only at the start, so this adds 1 for names beginning with
  // `subset-`. The copy named `request-copy` is not counted.
  for (const auto& e : fs::recursive_directory_iterator(IsolatedEnvironment::root()))
    n += e.path().filename().string().rfind("subset-", 0) == 0;
  return n;
}

class SubsetCommands : public ::testing::Test {
 protected:
  // Without this, a later test would still start the last script.
  void TearDown() override { set_engine_path_for_testing(std::nullopt); }
};

}  // namespace

TEST_F(SubsetCommands, PassTheActionAndTheRequestFileAndRemoveIt) {
  const std::string args_file = (IsolatedEnvironment::root() / "args").string();
  const std::string copy = (IsolatedEnvironment::root() / "request-copy").string();
  // The script copies its third argument, the request file, while the command is still running,
  // because the file is gone once the command has answered. Its own answer has `"error":null`,
  // which must count as success.
  set_engine_path_for_testing(write_script(
      "engine", "printf '%s\\n' \"$@\" > '" + args_file + "'; cp \"$3\" '" + copy +
                    "'; printf ' {\"z\":1,\"error\":null,\"a\":[2]}\\n'"));
  const Json request = {{"source", "/f.ttf"}, {"b", 1}, {"a", {{"y", 1}, {"x", 2}}}};
  for (const char* action : {"inspect", "glyphs", "plan"}) {
    auto a = call("subset_read", {{"action", action}, {"request", request}});
    ASSERT_EQ(a.kind, "resolve") << a.value.dump();
    EXPECT_EQ(a.value, (Json{{"a", {2}}, {"error", nullptr}, {"z", 1}}));
    std::string args = read_text(args_file);
    EXPECT_EQ(args.rfind(std::string("subset\n") + action + "\n", 0), 0u) << args;
    EXPECT_NE(args.find("/subset-read-"), std::string::npos) << args;
    // Keys are sorted at both levels, whatever order the request was built in.
    EXPECT_EQ(read_text(copy), R"({"a":{"x":2,"y":1},"b":1,"source":"/f.ttf"})");
  }
  // No action is passed here; the command supplies `write` itself.
  auto w = call("subset_write", {{"request", request}});
  EXPECT_EQ(w.kind, "resolve");
  EXPECT_EQ(read_text(args_file).rfind("subset\nwrite\n", 0), 0u);
  EXPECT_NE(read_text(args_file).find("/subset-write-"), std::string::npos);
  EXPECT_EQ(request_files(), 0);
}

TEST_F(SubsetCommands, RefusalsAndEngineFailures) {
  set_engine_path_for_testing(write_script("engine", "echo started > started; printf '{}'"));
  // Names are case-sensitive, and `write` is refused because it belongs to the other command.
  for (const char* action : {"Plan", "write", ""}) {
    auto a = call("subset_read", {{"action", action}, {"request", Json::object()}});
    EXPECT_EQ(a.kind, "reject");
    EXPECT_EQ(a.value, (Json{{"code", "invalid_subset_selection"},
                             {"params", {{"reason", "action_invalid"}}}}));
  }
  auto missing = call("subset_read", {{"action", "plan"}});
  EXPECT_EQ(missing.value, Json("invalid args `request` for command `subset_read`: command "
                                "subset_read missing required key request"));

  struct Case {
    const char* script;
    Json payload;
  };
  // An error without `params` gets an empty object, while given ones pass through even as an
  // array. The cut-off `{"a":` is five bytes long, hence column 5.
  const Case cases[] = {
      {"printf '{\"error\":\"invalid_subset_selection\"}'",
       {{"code", "invalid_subset_selection"}, {"params", Json::object()}}},
      {"printf '{\"error\":\"corrupt_table\",\"params\":[1]}'",
       {{"code", "corrupt_table"}, {"params", {1}}}},
      {"printf '[1]'",
       {{"code", "unreadable_payload"}, {"params", {{"detail", "subset_object_required"}}}}},
      {"printf '{\"a\":'",
       {{"code", "unreadable_payload"},
        {"params", {{"detail", "EOF while parsing a value at line 1 column 5"}}}}},
  };
  for (const Case& c : cases) {
    set_engine_path_for_testing(write_script("engine", c.script));
    auto a = call("subset_read", {{"action", "inspect"}, {"request", {{"source", "x"}}}});
    EXPECT_EQ(a.kind, "reject") << c.script;
    EXPECT_EQ(a.value, c.payload) << c.script;
    // A null request counts as present: the reply is the engine's failure, not the missing-key
    // text above.
    auto w = call("subset_write", {{"request", nullptr}});
    EXPECT_EQ(w.value, c.payload) << c.script;
  }
  // A request over the limit starts no engine and leaves no file.
  set_engine_path_for_testing(write_script("engine", "touch ran; printf '{}'"));
  // The two quotes bring the JSON text to 20971522 bytes, while the reply reports 20971520.
  auto big = call("subset_write", {{"request", std::string(20971520, 'a')}});
  EXPECT_EQ(big.value, (Json{{"code", "engine_request_limit"}, {"params", {{"bytes", 20971520}}}}));
  EXPECT_FALSE(fs::exists(IsolatedEnvironment::root() / "ran"));
  EXPECT_EQ(request_files(), 0);
}
