// A named pipe given where a font is expected answers at once with an error, in every workflow:
// the engine refuses anything but a regular file without opening it for a blocking read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "engine/engine.h"
#include "fixture.h"
#include "lib/dispatcher.h"
#include "lib/fake_shell.h"

using namespace brelvane;
using namespace brelvane::testing_support;
using json::Json;

TEST(Fifo, EveryWorkflowAnswersWithAnError) {
  set_engine_path_for_testing(std::nullopt);  // the real engine
  const std::string fifo = (IsolatedEnvironment::root() / "pipe.ttf").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* command;
    Json args;
  };
  const Case cases[] = {
      {"inspect", {{"paths", {fifo}}}},
      {"subset_read", {{"action", "inspect"}, {"request", {{"source", fifo}}}}},
      {"family_inspect", {{"paths", {fifo}}}},
      {"transfer_inspect", {{"source", fifo}, {"target", fifo}}},
  };
  for (const Case& c : cases) {
    FakeApp app;
    CallResult r = call_command(invoke_handler, app, c.command, c.args);
    auto answer = r.reply->wait();
    ASSERT_TRUE(answer.has_value()) << c.command << " did not answer";
    const std::string text = answer->kind == "text" ? answer->text : answer->value.dump();
    EXPECT_NE(text.find("unreadable_path"), std::string::npos) << c.command << ": " << text;
  }
}
