/*
 * Starts shell scripts as engines and checks what a background run reports through the fake app.
 * Each accepted output line becomes a progress event carrying the run id, and one finished event
 * with exit code, cancel state and stderr closes the run. The app's run registry holds an entry
 * per live run, through which tests cancel one run or all of them. The convert tests cover the
 * command line built for such a run and its way through the dispatcher. The engine path is a
 * global setting, so it has to be set before a run is spawned.
 */
#include "engine/monitor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/convert.h"
#include "engine/engine.h"
#include "engine/events.h"
#include "fixture.h"
#include "lib/dispatcher.h"
#include "lib/fake_shell.h"

using namespace brelvane;
using namespace brelvane::testing_support;
namespace fs = std::filesystem;
using json::Json;

namespace {

// Couples the two event names with a line translator. The translator returns nullopt for a line
// that does not parse, and such a line sends no progress event; otherwise the payload is built
// from the rewritten event text.
RunKind convert_kind() {
  return {"run", "engine://progress", "engine://finished",
          [](std::string_view line) -> std::optional<std::string> {
            auto e = parse_engine_event_line(line);
            return e ? std::optional(tagged_text(*e)) : std::nullopt;
          }};
}

// Scripts write their own process id here with $$. A later exec keeps that id, so the file still
// names the running process.
std::string pid_file() { return (IsolatedEnvironment::root() / "pid").string(); }

// Has the same key order and spacing as a rewritten event, so tests can compare payloads with it
// directly.
std::string planned(int total) {
  return R"({"event":"planned","total":)" + std::to_string(total) + R"(,"errors":0})";
}

// Works on a copy of the recorded events and keeps their order, which lets tests index the
// payloads by position.
std::vector<std::string> progress_of(FakeApp& app) {
  std::vector<std::string> out;
  for (auto& [name, payload] : app.events_copy())
    if (name == "engine://progress") out.push_back(payload);
  return out;
}

// Replaces the script named "engine" and points the global engine path at it before spawning. A
// failed spawn is recorded as a test failure and gives an empty id, since a fatal assertion cannot
// be used in a function that returns a value.
RunId start(FakeApp& app, const std::string& body, RunCleanup cleanup = {}) {
  set_engine_path_for_testing(write_script("engine", body));
  auto id = spawn_engine_run(app, convert_kind(), {"convert", "--progress"}, std::move(cleanup));
  EXPECT_TRUE(id.ok());
  return id.ok() ? *id : RunId();
}

}  // namespace

// Line rules, the finished event and the removal of the run's entry and files.
TEST(Monitor, LinesProgressAndFinished) {
  const fs::path root = IsolatedEnvironment::root();
  std::string head = R"({"event":"read","index":1,"total":2,"path":")";
  // The 2 stands for the closing quote and brace, so this line is exactly kLineLimit bytes without
  // its newline. The next one has one more "p" and must be skipped.
  std::string exact = head + std::string(kLineLimit - head.size() - 2, 'p') + "\"}";
  std::string over = head + std::string(kLineLimit - head.size() - 1, 'p') + "\"}";
  // Of these lines four become events: the two short planned ones, the exact-length one and the
  // last, which has no newline and must be flushed at end of output. Extra carriage returns are
  // tolerated. Blank lines, the byte \xff and the unknown event are dropped without ending the
  // run.
  std::ofstream(root / "out") << planned(1) << "\n"
                              << exact << "\n"
                              << over << "\n"
                              << planned(2) << "\r\r\n"
                              << "\n   \n{\"event\":\"planned\",\"total\":\"\xff\",\"errors\":0}\n"
                              << R"({"event":"started"})"
                              << "\n"
                              << planned(3);
  std::ofstream(root / "request.json") << "{}";
  fs::create_directories(root / "previews" / "a");
  FakeApp app;
  RunId id = start(app, "cat '" + (root / "out").string() + "'; echo warn >&2; exit 3",
                   RunCleanup((root / "request.json").string(), (root / "previews").string()));
  EXPECT_EQ(id.rfind("run-", 0), 0u);
  auto finished = app.wait_for("engine://finished");
  ASSERT_TRUE(finished.has_value());
  // A non-zero exit is still an ordinary finish: the code is passed on as 3 and cancelled stays
  // false.
  EXPECT_EQ(*finished,
            R"({"cancelled":false,"code":3,"run_id":")" + id + R"(","stderr":"warn\n"})");
  auto progress = progress_of(app);
  ASSERT_EQ(progress.size(), 4u);
  // The run id is put in front of the event's own fields, so substr(1) drops the event's opening
  // brace before the two are joined. The same brace accounts for the "- 1" in the size check of
  // the long line.
  std::string prefix = R"({"run_id":")" + id + "\",";
  EXPECT_EQ(progress[0], prefix + planned(1).substr(1));
  EXPECT_EQ(progress[1].size(), prefix.size() + exact.size() - 1);
  EXPECT_EQ(progress[2], prefix + planned(2).substr(1));
  EXPECT_EQ(progress[3], prefix + planned(3).substr(1));
  EXPECT_EQ(app.events_copy().back().first, "engine://finished");
  EXPECT_FALSE(app.runs().contains(id));
  EXPECT_FALSE(fs::exists(root / "request.json"));
  EXPECT_FALSE(fs::exists(root / "previews"));
}

// A run that streams without end and ignores SIGTERM stops at once when cancelled.
TEST(Monitor, CancelKillsAStreamingEngine) {
  FakeApp app;
  // The loop keeps output arriving without pause, so the cancel must be noticed between reads and
  // not only at end of output. With SIGTERM ignored, the process has to be killed outright.
  RunId id = start(app, "trap '' TERM; echo $$ > '" + pid_file() + "'; while :; do echo '" +
                            planned(1) + "'; done");
  ASSERT_TRUE(app.wait_for("engine://progress").has_value());
  EXPECT_TRUE(app.runs().cancel(id));
  auto finished = app.wait_for("engine://finished");
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(*finished, R"({"cancelled":true,"code":null,"run_id":")" + id + R"(","stderr":""})");
  EXPECT_TRUE(process_gone(pid_file()));
  EXPECT_EQ(app.events_copy().back().first, "engine://finished");
  // The registry entry is gone once the run has finished, so a second cancel finds nothing and
  // returns false.
  EXPECT_FALSE(app.runs().cancel(id));
}

// Output closed but the engine still running: a cancel, or the sender dropped by a later run
// under the same id, kills it.
TEST(Monitor, CancelAfterOutputClosed) {
  for (bool replaced : {false, true}) {
    FakeApp app;
    // Closing stdout ends the line reading while the process lives on, so the monitor must still
    // listen for a cancel while it waits for the exit. The exec makes the recorded id that of
    // sleep itself.
    RunId id = start(app, "echo $$ > '" + pid_file() + "'; exec 1>&-; exec sleep 100");
    while (read_text(pid_file()).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (replaced) {
      auto [tx, rx] = runtime::cancel_signal();
      // Inserting under an id in use hands back the earlier sender. It is destroyed at the end of
      // this block, and that drop alone must cancel the first run.
      auto old = app.runs().insert(id, std::move(tx));
      ASSERT_TRUE(old.has_value());
    } else {
      EXPECT_TRUE(app.runs().cancel(id));
    }
    auto finished = app.wait_for("engine://finished");
    ASSERT_TRUE(finished.has_value());
    EXPECT_NE(finished->find(R"("cancelled":true,"code":null)"), std::string::npos);
    // The finished event must come after the process has been reaped, because a zombie would still
    // answer signal 0.
    EXPECT_TRUE(process_gone(pid_file()));
    // The later run's entry stays.
    EXPECT_EQ(app.runs().contains(id), replaced);
    // Without this the second pass would read the old id at once and go on before its own engine
    // had written one.
    fs::remove(pid_file());
  }
}

// An engine that prints nothing and exits with 0 still gets its finished event, with no progress
// before it.
TEST(Monitor, EngineThatExitsAtOnce) {
  FakeApp app;
  RunId id = start(app, "exit 0");
  auto finished = app.wait_for("engine://finished");
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(*finished, R"({"cancelled":false,"code":0,"run_id":")" + id + R"(","stderr":""})");
  EXPECT_TRUE(progress_of(app).empty());
}

// A start that fails is reported by the returned error alone, with no events, and the cleanup
// handed over still deletes the request file.
TEST(Monitor, MissingEngineRemovesTheRunFiles) {
  const fs::path root = IsolatedEnvironment::root();
  std::ofstream(root / "req.json") << "{}";
  set_engine_path_for_testing((root / "none").string());
  FakeApp app;
  auto id = spawn_engine_run(app, convert_kind(), {}, RunCleanup((root / "req.json").string(), {}));
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(
      json::to_text(engine_error_to_json(id.error())),
      R"({"code":"sidecar_unavailable","params":{"detail":")" + (root / "none").string() + "\"}}");
  EXPECT_FALSE(fs::exists(root / "req.json"));
  EXPECT_TRUE(app.events_copy().empty());
}

// Paths go in unchanged even when they begin with dashes. The optional switches follow --progress
// and appear only when they differ from the defaults.
TEST(Convert, CommandLine) {
  ConvertRequest r;
  r.paths = {"/a.otf", "--b.ttf"};
  r.target = "woff2";
  r.out_dir = "/out";
  r.report = "/out/report.json";
  EXPECT_EQ(convert_arguments(r),
            (std::vector<std::string>{"convert", "/a.otf", "--b.ttf", "--to", "woff2", "--out",
                                      "/out", "--report", "/out/report.json", "--progress"}));
  r.paths.clear();
  r.compress_kerning = false;
  r.legacy_kern = r.relink_family = true;
  // An empty subset is still a value and is passed as an empty argument, unlike an absent one,
  // which leaves out --subset altogether.
  r.subset = "";
  r.instance = "wght=700";
  EXPECT_EQ(convert_arguments(r),
            (std::vector<std::string>{"convert", "--to", "woff2", "--out", "/out", "--report",
                                      "/out/report.json", "--progress", "--no-compress-kerning",
                                      "--legacy-kern", "--relink-family", "--subset", "",
                                      "--instance", "wght=700"}));
}

TEST(Convert, ThroughTheDispatcher) {
  const fs::path root = IsolatedEnvironment::root();
  FakeApp app;
  // Writes one argument per line, so the comparison below shows both the order and the boundaries
  // of the arguments.
  set_engine_path_for_testing(
      write_script("engine", "printf '%s\\n' \"$@\" > '" + (root / "args").string() + "'"));
  Json request = Json::parse(
      R"({"paths":["/x.otf"],"target":"otf","out_dir":"/o","report":"/o/r.json",)"
      R"("compress_kerning":true,"legacy_kern":false,"relink_family":false,"subset":null})");
  auto r = call_command(invoke_handler, app, "convert", Json{{"request", request}});
  auto answer = r.reply->wait();
  ASSERT_TRUE(answer.has_value());
  ASSERT_EQ(answer->kind, "resolve");
  // The command resolves with the run id while the engine may still be running. Waiting for the
  // finished event ensures that the args file is complete before it is read.
  ASSERT_TRUE(app.wait_for("engine://finished").has_value());
  EXPECT_NE(app.wait_for("engine://finished")->find(answer->value.get<std::string>()),
            std::string::npos);
  EXPECT_EQ(read_text((root / "args").string()),
            "convert\n/x.otf\n--to\notf\n--out\n/o\n--report\n/o/r.json\n--progress\n");

  // The same request without one required field is turned down with a message naming the argument,
  // the command and the field.
  request.erase("report");
  auto bad = call_command(invoke_handler, app, "convert", Json{{"request", request}});
  EXPECT_EQ(bad.reply->wait()->value,
            Json("invalid args `request` for command `convert`: missing field `report`"));
}

// Quitting ends every run before returning: engines killed and reaped, run files removed, the
// finished events sent; a run started afterwards is refused before its engine starts.
TEST(Monitor, QuittingEndsEveryRun) {
  const fs::path root = IsolatedEnvironment::root();
  FakeApp app;
  std::vector<std::string> pids;
  for (int i = 0; i < 2; ++i) {
    const std::string pid = (root / ("pid" + std::to_string(i))).string();
    const std::string request = (root / ("request" + std::to_string(i))).string();
    std::ofstream(request) << "{}";
    fs::create_directories(root / ("previews" + std::to_string(i)));
    // An ignored signal stays ignored across exec, so sleep does not react to SIGTERM either, and
    // quitting cannot rely on a polite stop.
    start(app, "trap '' TERM; echo $$ > '" + pid + "'; exec sleep 100",
          RunCleanup(request, (root / ("previews" + std::to_string(i))).string()));
    while (read_text(pid).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pids.push_back(pid);
  }
  // The checks below do not wait for anything, so all cleanup and both finished events must be
  // complete when this call returns.
  app.runs().cancel_all_and_wait();
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(process_gone(pids[i]));
    EXPECT_FALSE(fs::exists(root / ("request" + std::to_string(i))));
    EXPECT_FALSE(fs::exists(root / ("previews" + std::to_string(i))));
  }
  int finished = 0;
  for (auto& [name, payload] : app.events_copy()) {
    if (name != "engine://finished") continue;
    ++finished;
    EXPECT_NE(payload.find(R"("cancelled":true)"), std::string::npos) << payload;
  }
  EXPECT_EQ(finished, 2);

  std::ofstream(root / "late.json") << "{}";
  // The marker file would betray an engine that was started in spite of the refusal.
  set_engine_path_for_testing(write_script("engine", "touch '" + (root / "ran").string() + "'"));
  auto late =
      spawn_engine_run(app, convert_kind(), {}, RunCleanup((root / "late.json").string(), {}));
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(json::to_text(engine_error_to_json(late.error())),
            R"({"code":"sidecar_unavailable","params":{"detail":"the application is quitting"}})");
  EXPECT_FALSE(fs::exists(root / "late.json"));
  // Gives a wrongly started script time to create its marker, since checking at once could miss
  // it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(fs::exists(root / "ran"));
}
