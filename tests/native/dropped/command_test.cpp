/*
 * Drives the resolve command from the caller's side and checks both the kind of the answer and its
 * exact JSON text. Two tests send JSON arguments through the dispatcher by command name and wait
 * on a recording reply. The last one calls the answering function directly with a stopped thread
 * pool, so the failure path runs without any real work.
 */
#include "dropped/command.h"

#include <filesystem>

#include "drop_fixture.h"
#include "lib/dispatcher.h"
#include "lib/fake_shell.h"

using namespace drop_test;
using brelvane::testing_support::FakeApp;
using brelvane::testing_support::RecordingReply;

namespace {

// The reply is shared with the call, so it can still be waited on after dispatch returns. If no
// answer arrives, the expectation fails and a default Answer is returned, which lets the caller's
// own checks run.
RecordingReply::Answer call_resolve(brelvane::Json args) {
  FakeApp app;
  auto reply = std::make_shared<RecordingReply>();
  brelvane::Call call{"resolve", std::move(args), "main", &app, reply};
  EXPECT_TRUE(brelvane::invoke_handler(call));
  auto answer = reply->wait();
  EXPECT_TRUE(answer.has_value());
  return answer.value_or(RecordingReply::Answer{});
}

}  // namespace

TEST_F(DropTest, DispatchedResolveAnswersTextAndFallsBackToTheCacheDirectory) {
  make_dirs(at("drop/x"));
  // With drop/x this occupies 1000 names beside the archive, x and x-2 to x-1000. The expected
  // output then lands in the cache directory under the plain name x.
  for (int n = 2; n <= 1000; ++n) make_dirs(at("drop/x-") + std::to_string(n));
  ZipMember member;
  member.name = "a.ttf";
  member.data = "font";
  write_file(at("drop/x.zip"), build_zip({member}));
  std::string cache = at("home/.cache/de.orlimet.brelvane");

  auto answer = call_resolve({{"paths", {at("drop/x.zip"), at("drop/none")}}});
  EXPECT_EQ(answer.kind, "text");
  EXPECT_EQ(answer.text, R"({"fonts":[")" + cache + R"(/x/a.ttf"],"extracted":[")" + cache +
                             R"(/x"],"refused":[{"path":")" + at("drop/none") +
                             R"(","error":{"code":"input_unreadable","params":{"path":")" +
                             at("drop/none") +
                             R"j(","detail":"No such file or directory (os error 2)"}}}]})j");
}

TEST_F(DropTest, DispatchedResolveRejectsMissingOrMalformedPaths) {
  auto missing = call_resolve({{"path", "x"}});
  EXPECT_EQ(missing.kind, "reject");
  EXPECT_EQ(
      missing.value,
      "invalid args `paths` for command `resolve`: command resolve missing required key paths");
  // Here the key is right but the value is a string instead of a list. Only the type of the
  // message is checked, not its wording.
  auto malformed = call_resolve({{"paths", "x"}});
  EXPECT_EQ(malformed.kind, "reject");
  EXPECT_TRUE(malformed.value.is_string());
}

TEST_F(DropTest, FailedBlockingJobRejectsWithDropProcessingFailed) {
  brelvane::runtime::ThreadPool stopped;
  stopped.stop();
  RecordingReply reply;
  brelvane::dropped::answer_resolve({}, std::nullopt, reply, stopped);
  auto answer = reply.wait();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->kind, "reject");
  EXPECT_EQ(answer->value.dump(),
            R"({"code":"drop_processing_failed","params":{"detail":"task was cancelled"}})");
  // A second answer to the same call would also be a failure.
  EXPECT_EQ(reply.count(), 1u);
}
