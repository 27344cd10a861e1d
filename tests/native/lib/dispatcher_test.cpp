/*
 * Drives the command dispatcher without a window, handing it calls made by call_command and
 * reading the answers from a RecordingReply. It covers the table of names, the exact rejection
 * texts for bad arguments, the thread an answer comes from, and cancelling through the run
 * registry. An unknown name shows in the handler's return value and leaves the reply untouched.
 * For a known name the outcome, rejection included, arrives through the reply.
 */
#include "lib/dispatcher.h"

#include <gtest/gtest.h>

#include <set>

#include "fake_shell.h"
#include "support/isolated_env.h"

using namespace brelvane;
using namespace brelvane::testing_support;

TEST(Dispatcher, KnowsExactlyTheTwentySixNames) {
  // The set counts distinct names, so a row that repeats one name in place of another gives 25.
  std::set<std::string_view> names;
  for (const CommandEntry& e : command_table()) names.insert(e.name);
  EXPECT_EQ(names.size(), 26u);
  const std::set<std::string_view> at_once = {
      "cancel",       "app_identity",       "default_output_dir", "adjacent_output_dir",
      "print_report", "third_party_notices"};
  // Comparing the two conditions checks both directions: a listed name must be answered at once,
  // and an unlisted one must not be.
  for (const CommandEntry& e : command_table())
    EXPECT_EQ(e.answered == Answered::at_once, at_once.count(e.name) == 1) << e.name;

  FakeApp app;
  // Names match exactly: a change of case, a space at either end or a hyphen for the underscore
  // makes the name unknown.
  for (const char* name : {"Cancel", "cancel ", " cancel", "", "app-identity"}) {
    CallResult r = call_command(invoke_handler, app, name, Json::object());
    EXPECT_FALSE(r.known) << name;
    EXPECT_EQ(r.reply->count(), 0u);
  }
  // The explicit length keeps the NUL as a seventh character. A comparison that stopped at the NUL
  // would take this for cancel.
  CallResult nul = call_command(invoke_handler, app, std::string("cancel\0", 7), Json::object());
  EXPECT_FALSE(nul.known);
}

TEST(Dispatcher, ArgumentRejections) {
  struct Case {
    const char* name;
    const char* args;
    const char* rejection;
  };
  // Arguments that are null or an array count as having no keys, so they report the missing key
  // rather than a wrong type. A missing path is reported even when the workflow is present and
  // valid. The last three rows pass the argument check and are refused by the command itself.
  const Case cases[] = {
      {"cancel", R"({"run_id":"run-1"})",
       "invalid args `runId` for command `cancel`: command cancel missing required key runId"},
      {"cancel", "null",
       "invalid args `runId` for command `cancel`: command cancel missing required key runId"},
      {"cancel", R"(["run-1"])",
       "invalid args `runId` for command `cancel`: command cancel missing required key runId"},
      {"cancel", R"({"runId":5})",
       "invalid args `runId` for command `cancel`: invalid type: integer `5`, expected a string"},
      {"cancel", R"({"runId":null})",
       "invalid args `runId` for command `cancel`: invalid type: null, expected a string"},
      {"adjacent_output_dir", "{}",
       "invalid args `path` for command `adjacent_output_dir`: command adjacent_output_dir "
       "missing required key path"},
      {"adjacent_output_dir", R"({"workflow":"convert"})",
       "invalid args `path` for command `adjacent_output_dir`: command adjacent_output_dir "
       "missing required key path"},
      {"adjacent_output_dir", R"({"path":"/a/b.otf","workflow":["convert"]})",
       "invalid args `workflow` for command `adjacent_output_dir`: invalid type: sequence, "
       "expected a string"},
      {"adjacent_output_dir", R"({"path":"Fonts/Book.otf","workflow":"nope"})",
       "path is not absolute: Fonts/Book.otf"},
      {"adjacent_output_dir", R"({"path":"/a/b.otf","workflow":"Convert"})",
       "unknown output workflow: Convert"},
      {"adjacent_output_dir", R"({"path":"/","workflow":"family"})",
       "path has no parent directory: /"},
  };
  FakeApp app;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    CallResult r = call_command(invoke_handler, app, c.name, Json::parse(c.args));
    ASSERT_TRUE(r.known);
    // Both commands in the table are answered at once, so the answer must be there without
    // waiting, and there must be exactly one.
    ASSERT_EQ(r.reply->count(), 1u);
    auto a = r.reply->wait();
    EXPECT_EQ(a->kind, "reject");
    EXPECT_EQ(a->value, Json(c.rejection));
  }
}

TEST(Dispatcher, AtOnceOnTheCallingThreadOthersAsTasks) {
  FakeApp app;
  CallResult now = call_command(invoke_handler, app, "default_output_dir", Json::object());
  ASSERT_EQ(now.reply->count(), 1u);  // answered before the handler returned
  EXPECT_EQ(now.reply->wait()->thread, std::this_thread::get_id());

  for (const CommandEntry& e : command_table()) {
    if (e.answered != Answered::task) continue;
    if (e.name == "update_check") continue;  // would contact the configured update service
    // Empty arguments are enough, because the test looks at the answering thread and not at
    // whether the call resolved or was rejected.
    CallResult r = call_command(invoke_handler, app, std::string(e.name), Json::object());
    ASSERT_TRUE(r.known);
    auto a = r.reply->wait();
    ASSERT_TRUE(a.has_value()) << e.name;
    EXPECT_NE(a->thread, std::this_thread::get_id()) << e.name;
  }
}

TEST(Dispatcher, CancelThroughTheRegistry) {
  FakeApp app;
  auto [tx, rx] = runtime::cancel_signal();
  // The registry takes over the sending end. The receiving end stays here to show whether the
  // signal fired.
  app.runs().insert("run-42", std::move(tx));
  // The extra member x must be ignored, not rejected.
  auto first = call_command(invoke_handler, app, "cancel", Json{{"runId", "run-42"}, {"x", 1}});
  EXPECT_EQ(first.reply->wait()->value, Json(true));
  EXPECT_TRUE(rx.fired());
  // The first cancel took the entry out, so a repeat answers false, just as for an id that was
  // never registered.
  auto again = call_command(invoke_handler, app, "cancel", Json{{"runId", "run-42"}});
  EXPECT_EQ(again.reply->wait()->value, Json(false));
  auto never = call_command(invoke_handler, app, "cancel", Json{{"runId", "run-7"}});
  EXPECT_EQ(never.reply->wait()->value, Json(false));
}
