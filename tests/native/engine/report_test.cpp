/*
 * Checks how a JSON report is read from disk: which files are accepted, which error each refusal
 * gives and where the size limit falls. The helpers write a file below the isolated root and
 * flatten the reader's result to one string, so successes and errors compare alike. The last test
 * sends the same read through the command dispatcher and waits for its reply.
 */
#include "engine/report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fixture.h"
#include "lib/dispatcher.h"
#include "lib/fake_shell.h"

using namespace brelvane;
using namespace brelvane::testing_support;
namespace fs = std::filesystem;
using json::Json;

namespace {

std::string file_with(const std::string& name, const std::string& content) {
  std::string path = (IsolatedEnvironment::root() / name).string();
  // The temporary stream is destroyed at the end of this statement, so the content is flushed and
  // closed before the reader opens the path.
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

std::string outcome(const std::string& path) {
  auto r = read_report_file(path);
  return r.ok() ? "ok " + json::to_text(*r) : json::to_text(engine_error_to_json(r.error()));
}

}  // namespace

TEST(ReadReport, Outcomes) {
  const fs::path root = IsolatedEnvironment::root();
  // A link to a valid file is followed, while a link whose target is gone counts as missing, not
  // as an irregular file.
  fs::create_symlink(file_with("r.json", "{\"a\":[1]}\n \t"), root / "link");
  fs::create_symlink(root / "gone.json", root / "dangling");
  const std::pair<std::string, std::string> cases[] = {
      {(root / "link").string(), R"(ok {"a":[1]})"},
      {file_with("n.json", " 42 "), "ok 42"},
      {file_with("arr.json", "[true,null]"), "ok [true,null]"},
      {(root / "missing.json").string(), R"({"code":"report_missing","params":{}})"},
      {(root / "dangling").string(), R"({"code":"report_missing","params":{}})"},
      {root.string(),
       R"({"code":"unreadable_payload","params":{"detail":"report_not_regular_file"}})"},
      {file_with("empty.json", ""),
       R"({"code":"unreadable_payload","params":{"detail":"EOF while parsing a value at line 1 column 0"}})"},
      {file_with("two.json", "{}\n{}"),
       R"({"code":"unreadable_payload","params":{"detail":"trailing characters at line 2 column 1"}})"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(outcome(path), expected) << path;
}

TEST(ReadReport, SizeLimitIsExact) {
  // The two braces bring the first file to exactly kReportLimit bytes; the extra space makes the
  // second one byte longer. The error carries the limit, not the file's size of 67108865.
  std::string body(kReportLimit - 2, ' ');
  EXPECT_EQ(outcome(file_with("big.json", "{" + body + "}")), "ok {}");
  EXPECT_EQ(outcome(file_with("big.json", "{ " + body + "}")),
            R"({"code":"report_read_limit","params":{"bytes":67108864}})");
}

TEST(ReadReport, ThroughTheDispatcher) {
  FakeApp app;
  auto ok = call_command(invoke_handler, app, "read_report",
                         Json{{"path", file_with("r.json", R"({"b":1})")}});
  auto a = ok.reply->wait();
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->kind, "resolve");
  EXPECT_EQ(a->value, Json({{"b", 1}}));
  // The reply must come from a thread other than the caller's.
  EXPECT_NE(a->thread, std::this_thread::get_id());

  auto missing = call_command(invoke_handler, app, "read_report", Json{{"path", "/nope.json"}});
  auto m = missing.reply->wait();
  EXPECT_EQ(m->kind, "reject");
  EXPECT_EQ(m->value, Json({{"code", "report_missing"}, {"params", Json::object()}}));
}
