/*
 * Drives the transfer_write command from call to finished event and checks what it leaves on disk.
 * One test feeds raw lines to the event parser on its own. The fixture tests put a shell script,
 * or a path with no file, in the engine's place, send the command through a FakeApp, and read back
 * its reply and events. They also watch the preview cache directory and the session request file.
 * The engine path has to be set before start() is called, and the final state on disk is checked
 * after the finished event or the error reply.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/events.h"
#include "faces.h"
#include "family/support.h"
#include "transfer/write.h"

using namespace brelvane;
using namespace brelvane::testing_support;
using json::Json;
namespace fs = std::filesystem;

namespace {

using TransferWrite = EngineCommand;

Json request() {
  return {{"session", transfer_session()},
          {"out_dir", "/out dir/ü"},
          {"report", "/out dir/ü/transfer-report.json"}};
}

// A reply that does not come is recorded as a failure and replaced by a default Answer, so callers
// do not read an empty optional.
RecordingReply::Answer start(FakeApp& app, Json args) {
  CallResult r = call_command(invoke_handler, app, "transfer_write", std::move(args));
  auto a = r.reply->wait();
  EXPECT_TRUE(a.has_value());
  return a.value_or(RecordingReply::Answer{});
}

// Payloads stay raw text, so the comparison also covers member order and spacing, which comparing
// parsed values would miss.
std::vector<std::string> progress_of(FakeApp& app) {
  std::vector<std::string> out;
  for (auto& [name, payload] : app.events_copy())
    if (name == "transfer://progress") out.push_back(payload);
  return out;
}

std::string text_of(std::string_view line) {
  auto e = parse_transfer_event_line(line);
  return e ? tagged_text(*e) : "skipped";
}

fs::path cache_root() {
  return IsolatedEnvironment::root() / "home/.cache/de.orlimet.brelvane/transfer-previews";
}

// The directory gets a file inside it, so consuming the cache means removing a tree that is not
// empty.
void fill_cache() {
  fs::create_directories(cache_root() / "pair-000000000000000000000000");
  std::ofstream(cache_root() / "pair-000000000000000000000000" / "now-x.otf") << "x";
}

}  // namespace

// A line is either an object with an "event" member or an array led by the event name. Unknown
// object members are ignored, but an array must have the right length: "done" takes three or four
// items after the name, so a missing params is accepted and a fifth item is not.
TEST(TransferEvents, LinesBecomeEventsOrAreSkipped) {
  // Absent and null members of "done" are both written as null, so three different inputs lead to
  // this text.
  const char* kDoneNulls =
      R"({"event":"done","report":null,"output":null,"error":null,"params":null})";
  struct Case {
    std::string line;
    const char* event;  // "skipped" when the line is dropped
  };
  // Params are written again from the parsed value: {"b":[2.50],"a":1} comes out as
  // {"a":1,"b":[2.5]}. A null output is accepted for "done" but drops a "written" line, and a
  // repeated known member drops the line even when both values agree.
  const Case cases[] = {
      {R"({"target":"/t","x":[1],"source":"/s","event":"read"})",
       R"({"event":"read","source":"/s","target":"/t"})"},
      {R"({"output":"/o","event":"written"})", R"({"event":"written","output":"/o"})"},
      {" \t{\"event\":\"planned\",\"output\":\"/o\"}  \r", R"({"event":"planned","output":"/o"})"},
      {R"({"event":"verified","output":"/o"})", R"({"event":"verified","output":"/o"})"},
      {R"({"event":"done"})", kDoneNulls},
      {R"({"event":"done","report":null,"params":null})", kDoneNulls},
      {R"({"event":"done","report":"/r","output":"/o"})",
       R"({"event":"done","report":"/r","output":"/o","error":null,"params":null})"},
      {R"({"event":"done","error":"transfer_write_failed","params":{"b":[2.50],"a":1}})",
       R"({"event":"done","report":null,"output":null,"error":"transfer_write_failed",)"
       R"("params":{"a":1,"b":[2.5]}})"},
      {R"(["planned","/o"])", R"({"event":"planned","output":"/o"})"},
      {R"(["read","/s","/t"])", R"({"event":"read","source":"/s","target":"/t"})"},
      {R"(["done",null,null,null])", kDoneNulls},
      {R"(["done","/r","/o",null,{"k":1}])",
       R"({"event":"done","report":"/r","output":"/o","error":null,"params":{"k":1}})"},
      {R"(["done",null,null])", "skipped"},
      {R"(["done",null,null,null,null,1])", "skipped"},
      {R"(["planned"])", "skipped"},
      {R"(["planned","/o","/p"])", "skipped"},
      {R"({"event":"written"})", "skipped"},
      {R"({"event":"written","output":null})", "skipped"},
      {R"({"event":"written","output":5})", "skipped"},
      {R"({"event":"done","report":5})", "skipped"},
      {R"({"event":"Done"})", "skipped"},
      {R"({"event":"started"})", "skipped"},
      {R"({"output":"/o"})", "skipped"},
      {R"({"event":"done","event":"done"})", "skipped"},
      {R"({"event":"done","report":"/r","report":"/r"})", "skipped"},
      {R"({"event":"planned","output":"/o"} x)", "skipped"},
      {R"({"event":"planned","output":"/o"}{"event":"done"})", "skipped"},
      {"", "skipped"},
      {" \t ", "skipped"},
      {"[1]", "skipped"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(c.line), c.event) << c.line;

  // The object itself is one level of nesting, so 126 arrays inside it make 127 levels and pass,
  // while 127 arrays make 128 and are dropped.
  std::string deep = R"({"event":"done","params":)";
  EXPECT_NE(text_of(deep + std::string(126, '[') + std::string(126, ']') + "}"), "skipped");
  EXPECT_EQ(text_of(deep + std::string(127, '[') + std::string(127, ']') + "}"), "skipped");
  // The 2 leaves room for the closing quote and brace, so the line is exactly kLineLimit bytes
  // long. One more space drops it, although outer white space is otherwise ignored: the limit
  // counts the line before trimming.
  std::string head = R"({"event":"planned","output":")";
  std::string exact = head + std::string(kLineLimit - head.size() - 2, 'o') + "\"}";
  EXPECT_NE(text_of(exact), "skipped");
  EXPECT_EQ(text_of(exact + " "), "skipped");
}

TEST_F(TransferWrite, RunsTheEngineForwardsItsLinesAndConsumesTheCache) {
  fill_cache();
  const std::string args_file = test_path("args");
  const std::string copy = test_path("request-copy");
  const std::string seen = test_path("cache-seen");
  // The script's third argument is the request file, after "transfer" and "write". It has to be
  // copied here because the command deletes it after the run. Quoting "$@" keeps "/out dir/ü" as
  // one argument, and the touch records that the cache still existed while the script ran.
  set_engine_path_for_testing(
      write_script("engine", "printf '%s\\n' \"$@\" > '" + args_file + "'; cp \"$3\" '" + copy +
                                 "'; [ -d '" + cache_root().string() + "' ] && touch '" + seen +
                                 "'\n"
                                 "echo '{\"output\":\"/o\",\"event\":\"written\"}'\n"
                                 "echo 'not json'\n"
                                 "echo '[\"planned\",\"/o\"]'\n"
                                 "echo '{\"event\":\"done\"}'\n"
                                 "echo warn >&2; exit 4"));
  FakeApp app;
  auto a = start(app, {{"request", request()}});
  ASSERT_EQ(a.kind, "resolve") << a.value.dump();
  std::string id = a.value.get<std::string>();
  EXPECT_EQ(id.rfind("transfer-run-", 0), 0u);
  // Waiting for this event first means the script has ended, so its files are complete and no more
  // progress is due.
  auto finished = app.wait_for("transfer://finished");
  ASSERT_TRUE(finished);
  EXPECT_EQ(Json::parse(*finished),
            Json({{"run_id", id}, {"code", 4}, {"stderr", "warn\n"}, {"cancelled", false}}));
  // The script prints four lines but three events are expected, as "not json" is skipped without
  // ending the run.
  const std::string prefix = R"({"run_id":")" + id + "\",";
  EXPECT_EQ(
      progress_of(app),
      (std::vector<std::string>{
          prefix + R"("event":"written","output":"/o"})",
          prefix + R"("event":"planned","output":"/o"})",
          prefix + R"("event":"done","report":null,"output":null,"error":null,"params":null})"}));

  // The request file's name has a part that changes from run to run, so the text is checked up to
  // that part and again from ".json".
  std::string args = read_text(args_file);
  const std::string dir = (IsolatedEnvironment::root() /
                           "home/.cache/de.orlimet.brelvane/transfer-write-session-")
                              .string();
  EXPECT_EQ(args.rfind("transfer\nwrite\n" + dir, 0), 0u) << args;
  EXPECT_EQ(args.substr(args.find(".json\n")),
            ".json\n--out\n/out dir/ü\n--report\n/out dir/ü/transfer-report.json\n--progress\n");
  EXPECT_EQ(read_text(copy), transfer_session_text());
  EXPECT_TRUE(fs::exists(seen));  // the cache stays while the engine runs
  EXPECT_EQ(files_named("transfer-write-session"), 0);
  EXPECT_FALSE(fs::exists(cache_root()));
  EXPECT_FALSE(app.runs().contains(id));
}

// Because of exec, sleep takes over the shell's process id, so the id in the file belongs to the
// process that has to die.
TEST_F(TransferWrite, CancellingKillsTheEngineAndCleansUp) {
  fill_cache();
  const std::string pid = test_path("pid");
  set_engine_path_for_testing(write_script(
      "engine", "echo $$ > '" + pid + "'; echo '[\"read\",\"/s\",\"/t\"]'; exec sleep 60"));
  FakeApp app;
  auto a = start(app, {{"request", request()}});
  ASSERT_EQ(a.kind, "resolve") << a.value.dump();
  // The script writes its id before it prints the line, so once this event arrives the engine is
  // running and the id file exists.
  ASSERT_TRUE(app.wait_for("transfer://progress"));
  EXPECT_EQ(files_named("transfer-write-session"), 1);
  CallResult c = call_command(invoke_handler, app, "cancel", {{"runId", a.value}});
  EXPECT_EQ(c.reply->wait()->value, true);
  auto finished = app.wait_for("transfer://finished");
  ASSERT_TRUE(finished);
  Json f = Json::parse(*finished);
  EXPECT_EQ(f["cancelled"], true);
  // A killed engine has no exit code to report, so the member is null, not a number.
  EXPECT_TRUE(f["code"].is_null());
  EXPECT_TRUE(process_gone(pid));
  EXPECT_EQ(files_named("transfer-write-session"), 0);
  EXPECT_FALSE(fs::exists(cache_root()));
}

TEST_F(TransferWrite, FailuresBeforeTheRun) {
  const std::string missing = test_path("no-engine");
  set_engine_path_for_testing(missing);
  FakeApp app;

  // An engine that cannot be found still consumes the cache and the request file.
  fill_cache();
  auto a = start(app, {{"request", request()}});
  EXPECT_EQ(a.value, (Json{{"code", "sidecar_unavailable"}, {"params", {{"detail", missing}}}}));
  EXPECT_EQ(files_named("transfer-write-session"), 0);
  EXPECT_FALSE(fs::exists(cache_root()));

  // A request that cannot be written leaves the cache alone.
  fill_cache();
  Json big = request();
  // The string alone is as long as the limit, 67108864 bytes, so the JSON around it takes the
  // request over.
  big["session"]["source"]["kerning_program"] = std::string(67108864, 'k');
  auto limit = start(app, {{"request", big}});
  EXPECT_EQ(limit.value,
            (Json{{"code", "engine_request_limit"}, {"params", {{"bytes", 67108864}}}}));
  EXPECT_TRUE(fs::exists(cache_root()));

  Json no_report = request();
  no_report.erase("report");
  // The second value is the array form of the request with two items where three are needed. Both
  // cases are refused while the arguments are read, and the error is plain text, not an object
  // with code and params.
  const std::pair<Json, const char*> cases[] = {
      {no_report, "missing field `report`"},
      {Json{request()["session"], "/o"},
       "invalid length 2, expected struct TransferWriteRequest with 3 elements"},
  };
  for (const auto& [value, reason] : cases) {
    auto r = start(app, {{"request", value}});
    EXPECT_EQ(r.value,
              Json(std::string("invalid args `request` for command `transfer_write`: ") + reason))
        << value.dump();
  }
  EXPECT_TRUE(fs::exists(cache_root()));
  // Four calls have failed by now, and none of them sent an event: errors before the run go to the
  // caller's reply alone.
  EXPECT_TRUE(app.events_copy().empty());
}
