/*
 * Runs an engine script to completion and checks the single result it gives: the parsed answer or
 * a typed error. Standard output is collected up to a fixed cap, checked for blank text and valid
 * UTF-8, and then handed to the caller's parser, while stderr is kept apart for the failure text.
 * Most tests first point the global engine path at a fresh script and then compare the error in
 * its JSON form. The last test covers the request file that accompanies such a call.
 */
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/request_file.h"
#include "fixture.h"
#include "json/reader.h"
#include "json/writer.h"

using namespace brelvane;
using namespace brelvane::testing_support;
using brelvane::json::Json;

namespace {

// Uses a parser that returns its input, so a test sees the collected output itself, or the error
// raised before parsing.
EngineResult<std::string> run_text(const std::vector<std::string>& args = {}) {
  return run_engine_once<std::string>(args,
                                      [](std::string t) -> EngineResult<std::string> { return t; });
}

Json payload(const EngineError& e) { return engine_error_to_json(e); }

std::string pid_file() { return (IsolatedEnvironment::root() / "pid").string(); }

}  // namespace

// Text inside an error is kept as it is, including blanks and newlines. For coded errors, null
// params and an empty object remain distinct in the output.
TEST(EngineErrorPayload, Forms) {
  EXPECT_EQ(json::to_text(payload(SidecarUnavailable{""})),
            R"({"code":"sidecar_unavailable","params":{"detail":""}})");
  EXPECT_EQ(json::to_text(payload(EngineFailed{" x\n"})),
            R"({"code":"engine_failed","params":{"stderr":" x\n"}})");
  EXPECT_EQ(json::to_text(payload(UnreadablePayload{"d"})),
            R"({"code":"unreadable_payload","params":{"detail":"d"}})");
  EXPECT_EQ(json::to_text(payload(Coded{"report_failed", nullptr})),
            R"({"code":"report_failed","params":null})");
  EXPECT_EQ(json::to_text(payload(Coded{"report_missing", Json::object()})),
            R"({"code":"report_missing","params":{}})");
}

TEST(EngineOneShot, AnswerTextGoesWholeToTheParser) {
  const std::string args = (IsolatedEnvironment::root() / "args").string();
  // The bar after each argument makes the empty one visible as "||". The script exits with 3 and
  // the call still succeeds, because an answer on stdout counts for more than the exit code.
  set_engine_path_for_testing(write_script(
      "engine", "printf '%s|' \"$@\" > '" + args + "'; printf ' {\"a\":1} \\n'; exit 3"));
  auto r = run_engine_once<Json>({"inspect", "--x y", "", "--"},
                                 [](std::string text) -> EngineResult<Json> {
                                   EXPECT_EQ(text, " {\"a\":1} \n");
                                   Json v;
                                   json::ReadError e;
                                   if (!json::parse_value(text, v, e))
                                     return EngineError(UnreadablePayload{e.with_position()});
                                   return v;
                                 });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)["a"], 1);
  EXPECT_EQ(read_text(args), "inspect|--x y||--|");  // the vector whole and in order
}

TEST(EngineOneShot, OutputFailures) {
  struct Case {
    const char* body;
    const char* payload;
  };
  // Blank output counts as a failure even with exit code 0, and the error then carries stderr. An
  // invalid byte in stdout makes the answer unreadable, whereas in stderr it is replaced by U+FFFD
  // so that the message can still be shown.
  const Case cases[] = {
      {"printf ' \\n\\t\\n'; echo 'bad font' >&2; exit 0",
       R"({"code":"engine_failed","params":{"stderr":"bad font\n"}})"},
      {"printf '{\"a\":\"\\377\"}'; exit 0",
       R"({"code":"unreadable_payload","params":{"detail":"invalid_utf8"}})"},
      {"printf '\\377' >&2",
       "{\"code\":\"engine_failed\",\"params\":{\"stderr\":\"\xEF\xBF\xBD\"}}"},
  };
  for (const Case& c : cases) {
    set_engine_path_for_testing(write_script("engine", c.body));
    auto r = run_text();
    ASSERT_FALSE(r.ok()) << c.body;
    EXPECT_EQ(json::to_text(payload(r.error())), c.payload);
  }
}

TEST(EngineOneShot, OutputCapIsExact) {
  // The cap is 67108864 bytes, or 64 MiB. This many spaces plus the two bytes of "{}" exceed it by
  // two.
  set_engine_path_for_testing(
      write_script("engine", "head -c 67108864 /dev/zero | tr '\\0' ' '; printf '{}'"));
  auto over = run_text();
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(json::to_text(payload(over.error())),
            R"({"code":"engine_output_limit","params":{"bytes":67108864,"limit":"json_bytes"}})");

  // Two spaces fewer make the total exactly 67108864, which is still accepted and returned whole.
  set_engine_path_for_testing(
      write_script("engine", "head -c 67108862 /dev/zero | tr '\\0' ' '; printf '{}'"));
  auto exact = run_text();
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(exact->size(), 67108864u);
}

TEST(EngineOneShot, KilledPastTheCap) {
  // After overrunning the cap the script would sleep for 100 seconds, so the call can return
  // promptly only by killing it. The process must also be reaped by then.
  set_engine_path_for_testing(write_script(
      "engine",
      "echo $$ > '" + pid_file() + "'; head -c 70000000 /dev/zero | tr '\\0' a; exec sleep 100"));
  auto r = run_text();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(std::holds_alternative<Coded>(r.error()));
  EXPECT_TRUE(process_gone(pid_file()));
}

TEST(EngineOneShot, LargeStderrIsCutWithAMarker) {
  // Ten million bytes are far more than a pipe holds, so stderr has to be drained even after its
  // kept part is full, or the engine would block before printing its answer.
  set_engine_path_for_testing(
      write_script("engine", "head -c 10000000 /dev/zero | tr '\\0' e >&2; printf '[1]'"));
  auto ok = run_text();
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, "[1]");

  set_engine_path_for_testing(
      write_script("engine", "head -c 10000000 /dev/zero | tr '\\0' e >&2"));
  auto failed = run_text();
  ASSERT_FALSE(failed.ok());
  auto* f = std::get_if<EngineFailed>(&failed.error());
  ASSERT_NE(f, nullptr);
  // The first 65536 bytes are kept and the marker is added after them.
  EXPECT_EQ(f->text, std::string(65536, 'e') + "\n[stderr_truncated]\n");

  // Text of exactly the kept length gets no marker when the flag says that nothing was cut.
  EXPECT_EQ(stderr_text({std::string(65536, 'e'), false}), std::string(65536, 'e'));
}

TEST(EngineOneShot, Location) {
  const auto root = IsolatedEnvironment::root();
  std::string script = write_script("real-engine", "printf '{}'");
  std::filesystem::create_symlink(script, root / "link");
  // A symbolic link to an executable is followed and works like the script itself.
  set_engine_path_for_testing((root / "link").string());
  EXPECT_TRUE(run_text().ok());

  // A missing file and a folder are both reported with the configured path as the detail.
  for (std::string path : {(root / "missing").string(), root.string()}) {
    set_engine_path_for_testing(path);
    auto r = run_text();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(json::to_text(payload(r.error())),
              R"({"code":"sidecar_unavailable","params":{"detail":")" + path + "\"}}");
  }

  // A regular file without execute permission passes the location check and fails only when it is
  // started, so the detail is the system's message and not the path.
  std::string plain = (root / "plain").string();
  std::ofstream(plain) << "{}";
  set_engine_path_for_testing(plain);
  auto r = run_text();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(json::to_text(payload(r.error())),
            "{\"code\":\"sidecar_unavailable\",\"params\":{\"detail\":"
            "\"Permission denied (os error 13)\"}}");

  set_engine_path_for_testing(std::nullopt);
  auto located = engine_executable_path();
  auto dir = resource_dir();
  ASSERT_TRUE(dir.has_value());
  // The real engine may or may not be present where the tests run, so the expected location is
  // compared only when the lookup fails.
  if (!located.ok()) {
    EXPECT_EQ(std::get<SidecarUnavailable>(located.error()).detail,
              *dir + "/engine/cindral/cindral");
  }
}

// A one-shot request's file is gone after the engine answered or failed.
TEST(EngineOneShot, RequestFileRemovedOnEveryPath) {
  const std::string dir = (IsolatedEnvironment::root() / "cache").string();
  // The three scripts stand for a good answer, a failure without output and a run stopped for
  // exceeding the output cap.
  for (const char* body : {"printf '{}'", "exit 1", "head -c 70000000 /dev/zero"}) {
    set_engine_path_for_testing(write_script("engine", body));
    std::string path;
    {
      auto file = write_engine_request_file(dir, "family-faces", Json::array(), kRequestLimit);
      ASSERT_TRUE(file.ok());
      RequestFileGuard guard(*file);
      // The path is copied out of the guard so that it can still be checked after the guard is
      // destroyed. The file must exist until then and be gone right after.
      path = guard.path();
      (void)run_text({"family", "detect", path});
      EXPECT_TRUE(std::filesystem::exists(path));
    }
    EXPECT_FALSE(std::filesystem::exists(path)) << body;
  }
}
