#include <gtest/gtest.h>

#include <fstream>

#include "engine/events.h"
#include "faces.h"
#include "family/write.h"
#include "support.h"

using namespace brelvane;
using namespace brelvane::testing_support;
using json::Json;

namespace {

using FamilyWrite = EngineCommand;

// The space in `/out dir` shows that paths reach the engine as single arguments, without being
// split by a shell.
Json request() {
  return {{"session", {{"faces", {required_face()}}, {"edits", Json::array()}}},
          {"out_dir", "/out dir"},
          {"report", "/out dir/family-report.json"}};
}

// Takes the caller's app, where `call` makes its own, because events keep arriving after the
// answer. It waits for the answer alone, so the engine may still be running on return.
RecordingReply::Answer start(FakeApp& app, Json args) {
  CallResult r = call_command(invoke_handler, app, "family_write", std::move(args));
  auto a = r.reply->wait();
  EXPECT_TRUE(a.has_value());
  return a.value_or(RecordingReply::Answer{});
}

std::vector<std::string> progress_of(FakeApp& app) {
  std::vector<std::string> out;
  for (auto& [name, payload] : app.events_copy())
    if (name == "family://progress") out.push_back(payload);
  return out;
}

std::string text_of(std::string_view line) {
  auto e = parse_family_event_line(line);
  return e ? tagged_text(*e) : "skipped";
}

}  // namespace

TEST(FamilyEvents, LinesBecomeEventsOrAreSkipped) {
  struct Case {
    std::string line;
    const char* event;  // "skipped" when the line is dropped
  };
  // Members come out in declared order whatever their order in the line. An absent `output`
  // becomes null in object form, but the array form needs the null in its place:
  // `["written",1,2,"/a","ok"]` is dropped. `params` may be null but not absent. Counts must be
  // u32 integers, so 4294967296, -1, 2.0 and 1e3 all drop the line, as do a repeated member, a
  // repeated tag or text after the value. Surrounding blanks and a carriage return are tolerated.
  const Case cases[] = {
      {R"({"path":"/a","status":"ok","total":2,"event":"read","index":1,"extra":[1]})",
       R"({"event":"read","index":1,"total":2,"path":"/a","status":"ok"})"},
      {" \t{\"event\":\"planned\",\"total\":2,\"errors\":0}  \r",
       R"({"event":"planned","total":2,"errors":0})"},
      {R"({"event":"written","index":1,"total":2,"path":"/a","status":"ok"})",
       R"({"event":"written","index":1,"total":2,"path":"/a","output":null,"status":"ok"})"},
      {R"({"event":"written","index":1,"total":2,"path":"/a","output":null,"status":"ok"})",
       R"({"event":"written","index":1,"total":2,"path":"/a","output":null,"status":"ok"})"},
      {R"({"event":"written","index":1,"total":2,"path":"/a","output":"/o","status":"ok"})",
       R"({"event":"written","index":1,"total":2,"path":"/a","output":"/o","status":"ok"})"},
      {R"({"event":"report_failed","code":"io","params":null})",
       R"({"event":"report_failed","code":"io","params":null})"},
      {R"({"event":"report_failed","code":"io","params":{"b":[1.50],"a":1}})",
       R"({"event":"report_failed","code":"io","params":{"a":1,"b":[1.5]}})"},
      {R"({"event":"done","report":"/r","written":2,"failed":0})",
       R"({"event":"done","report":"/r","written":2,"failed":0})"},
      {R"(["written",1,2,"/a",null,"ok"])",
       R"({"event":"written","index":1,"total":2,"path":"/a","output":null,"status":"ok"})"},
      {R"([ "planned" , 3 , 1 ] )", R"({"event":"planned","total":3,"errors":1})"},
      {R"({"event":"report_failed","code":"io"})", "skipped"},
      {R"(["written",1,2,"/a","ok"])", "skipped"},
      {R"(["planned",3,1,0])", "skipped"},
      {R"(["planned"])", "skipped"},
      {R"({"event":"Read","index":1,"total":2,"path":"/a","status":"ok"})", "skipped"},
      {R"({"event":"started"})", "skipped"},
      {R"({"total":2,"errors":0})", "skipped"},
      {R"({"event":"planned","event":"planned","total":2,"errors":0})", "skipped"},
      {R"({"event":1,"total":2,"errors":0})", "skipped"},
      {R"({"event":"planned","total":4294967296,"errors":0})", "skipped"},
      {R"({"event":"planned","total":-1,"errors":0})", "skipped"},
      {R"({"event":"planned","total":2.0,"errors":0})", "skipped"},
      {R"({"event":"planned","total":1e3,"errors":0})", "skipped"},
      {R"({"event":"planned","total":2,"errors":0,"total":3})", "skipped"},
      {R"({"event":"planned","total":2,"errors":0}{"event":"done"})", "skipped"},
      {R"({"event":"planned","total":2,"errors":0} x)", "skipped"},
      {"", "skipped"},
      {"  \t ", "skipped"},
      {"[1,2]", "skipped"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(c.line), c.event) << c.line;

  // The event object is the first level, so 126 arrays inside it make 127 levels, which is
  // accepted, and 127 arrays make 128, which is not.
  std::string deep = R"({"event":"report_failed","code":"x","params":)";
  EXPECT_NE(text_of(deep + std::string(126, '[') + std::string(126, ']') + "}"), "skipped");
  EXPECT_EQ(text_of(deep + std::string(127, '[') + std::string(127, ']') + "}"), "skipped");
  std::string head = R"({"event":"report_failed","code":")";
  std::string tail = R"(","params":null})";
  // The filler is sized to make the line exactly `kLineLimit` long. One more space, harmless on a
  // shorter line, then gets it dropped, so the length is measured before blanks are trimmed.
  std::string exact = head + std::string(kLineLimit - head.size() - tail.size(), 'c') + tail;
  EXPECT_NE(text_of(exact), "skipped");
  EXPECT_EQ(text_of(exact + " "), "skipped");
}

TEST_F(FamilyWrite, RunsTheEngineAndForwardsItsLines) {
  const std::string args_file = test_path("args");
  const std::string copy = test_path("request-copy");
  // The request is copied first, as the command deletes it when the run ends. The script then
  // prints one line that is no event, which must be dropped without ending the run, and one event
  // after `done`, which must still be forwarded. Exit status 4 and the stderr text are there to be
  // reported.
  set_engine_path_for_testing(write_script(
      "engine", "printf '%s\\n' \"$@\" > '" + args_file + "'; cp \"$3\" '" + copy +
                    "'\n"
                    "echo '{\"event\":\"planned\",\"total\":1,\"errors\":0}'\n"
                    "echo 'not json'\n"
                    "echo '{\"event\":\"done\",\"report\":\"/r\",\"written\":1,\"failed\":0}'\n"
                    "echo '[\"read\",1,1,\"/a\",\"ok\"]'\n"
                    "echo warn >&2; exit 4"));
  FakeApp app;
  auto a = start(app, {{"request", request()}});
  ASSERT_EQ(a.kind, "resolve") << a.value.dump();
  std::string id = a.value.get<std::string>();
  EXPECT_EQ(id.rfind("family-run-", 0), 0u);
  // The checks below rely on this wait: the event list is complete and the request file removed
  // once the run has finished.
  auto finished = app.wait_for("family://finished");
  ASSERT_TRUE(finished);
  // A nonzero exit does not turn into an error; the status is passed on as `code`, and `cancelled`
  // stays false.
  EXPECT_EQ(*finished,
            R"({"cancelled":false,"code":4,"run_id":")" + id + R"(","stderr":"warn\n"})");
  // The run id is placed before the event's own members, which keep their order, so a listener can
  // tell apart the events of several runs.
  const std::string prefix = R"({"run_id":")" + id + "\",";
  EXPECT_EQ(progress_of(app),
            (std::vector<std::string>{
                prefix + R"("event":"planned","total":1,"errors":0})",
                prefix + R"("event":"done","report":"/r","written":1,"failed":0})",
                prefix + R"("event":"read","index":1,"total":1,"path":"/a","status":"ok"})"}));

  std::string args = read_text(args_file);
  EXPECT_EQ(args.rfind("family\nwrite\n", 0), 0u) << args;
  EXPECT_NE(args.find("/family-write-session-"), std::string::npos) << args;
  // The first `.json` followed by a newline ends the request path. The report path ends the same
  // way but comes later, so the comparison covers everything after the request file.
  EXPECT_EQ(args.substr(args.find(".json\n")),
            ".json\n--out\n/out dir\n--report\n/out dir/family-report.json\n--progress\n");
  EXPECT_EQ(read_text(copy), std::string(R"({"faces":[)") + kRequiredFaceText +
                                 R"(],"edits":[],"installed_scan":null})");
  EXPECT_EQ(files_named("family-write-session"), 0);
  // A finished run must also leave the table of runs, or its id would still look as if it could be
  // cancelled.
  EXPECT_FALSE(app.runs().contains(id));
}

TEST_F(FamilyWrite, CancellingKillsTheEngineKeepsItsOutputAndRemovesTheRequest) {
  const std::string pid = test_path("pid");
  const std::string written = test_path("written.otf");
  // `exec` replaces the shell with `sleep` under the same process id, so the id written to the
  // file is that of the process to be killed, and no child outlives it. The output file is written
  // before the event line, so it exists once progress has been seen.
  set_engine_path_for_testing(write_script(
      "engine", "echo $$ > '" + pid + "'; echo font > '" + written +
                    "'; echo '{\"event\":\"planned\",\"total\":1,\"errors\":0}'; exec sleep 60"));
  FakeApp app;
  auto a = start(app, {{"request", request()}});
  ASSERT_EQ(a.kind, "resolve") << a.value.dump();
  std::string id = a.value.get<std::string>();
  // A second run in quick succession has its own id and request file.
  auto b = start(app, {{"request", request()}});
  ASSERT_EQ(b.kind, "resolve");
  EXPECT_NE(b.value.get<std::string>(), id);

  // Waits for progress from both runs, so both engines are up and have written their output before
  // anything is cancelled. Their two request files exist side by side at this point.
  ASSERT_TRUE(app.wait_for("family://progress", 2));
  EXPECT_EQ(files_named("family-write-session"), 2);
  for (const Json& run : {a.value, b.value}) {
    CallResult c = call_command(invoke_handler, app, "cancel", {{"runId", run}});
    auto answer = c.reply->wait();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->value, true);
  }
  auto finished = app.wait_for("family://finished", 2);
  ASSERT_TRUE(finished);
  Json f = Json::parse(*finished);
  // A killed engine has no exit status of its own, which is why `code` is null beside `cancelled`.
  EXPECT_EQ(f["cancelled"], true);
  EXPECT_TRUE(f["code"].is_null());
  EXPECT_TRUE(process_gone(pid));
  EXPECT_EQ(files_named("family-write-session"), 0);
  // Cancelling removes the request file but leaves alone what the engine had already written.
  EXPECT_EQ(read_text(written), "font\n");
}

TEST_F(FamilyWrite, RefusalsStartNothingAndLeaveNoRequestFile) {
  const std::string missing = test_path("no-engine");
  set_engine_path_for_testing(missing);
  FakeApp app;
  auto a = start(app, {{"request", request()}});
  EXPECT_EQ(a.value, (Json{{"code", "sidecar_unavailable"}, {"params", {{"detail", missing}}}}));
  EXPECT_EQ(files_named("family-write-session"), 0);

  // The engine path stays on the missing file, so these messages also show that the arguments are
  // read before the engine is looked for.
  struct Case {
    Json request;
    const char* reason;
  };
  Json no_report = request();
  no_report.erase("report");
  Json numeric_dir = request();
  numeric_dir["out_dir"] = 1;
  // The array form takes exactly three elements: two are too few and four too many, each with its
  // own message.
  const Case cases[] = {
      {no_report, "missing field `report`"},
      {Json{{"out_dir", "/o"}}, "missing field `session`"},
      {numeric_dir, "invalid type: integer `1`, expected a string"},
      {Json{request()["session"], "/o"},
       "invalid length 2, expected struct FamilyWriteRequest with 3 elements"},
      {Json{request()["session"], "/o", "/r", 1},
       "invalid length 4, expected fewer elements in array"},
      {"x", "invalid type: string \"x\", expected struct FamilyWriteRequest"},
  };
  for (const Case& c : cases) {
    auto r = start(app, {{"request", c.request}});
    EXPECT_EQ(r.kind, "reject");
    EXPECT_EQ(r.value,
              Json(std::string("invalid args `request` for command `family_write`: ") + c.reason))
        << c.request.dump();
  }
  // A complete array gets past the argument reader and fails on the missing engine instead, which
  // shows that the form is accepted without starting anything.
  auto arr = start(app, {{"request", Json{request()["session"], "/o", "/r"}}});
  EXPECT_EQ(arr.value, (Json{{"code", "sidecar_unavailable"}, {"params", {{"detail", missing}}}}));
  // The app is shared by all the attempts above, so this one check covers them: a refused write
  // emits no event.
  EXPECT_TRUE(app.events_copy().empty());
}
