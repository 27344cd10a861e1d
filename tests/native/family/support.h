// Driving the family commands through the dispatcher with a stand-in engine.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/engine.h"
#include "engine/fixture.h"
#include "lib/dispatcher.h"
#include "lib/fake_shell.h"

namespace brelvane::testing_support {

inline RecordingReply::Answer call(const std::string& name, json::Json args) {
  FakeApp app;
  CallResult r = call_command(invoke_handler, app, name, std::move(args));
  EXPECT_TRUE(r.known);
  auto a = r.reply->wait();
  EXPECT_TRUE(a.has_value());
  return a.value_or(RecordingReply::Answer{});
}

// Files whose name starts with `prefix` anywhere under the test's folder.
inline int files_named(const std::string& prefix) {
  int n = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(IsolatedEnvironment::root()))
    n += e.path().filename().string().rfind(prefix, 0) == 0;
  return n;
}

inline std::string test_path(const std::string& name) {
  return (IsolatedEnvironment::root() / name).string();
}

// Writes `text` to a file and gives a stand-in engine that records its arguments in "args",
// copies its third argument (the request file) to "request-copy" when there is one, and prints
// the file.
inline std::string engine_printing(const std::string& text, int status = 0) {
  std::string out = test_path("engine-out");
  std::ofstream(out) << text;
  return write_script("engine", "printf '%s\\n' \"$@\" > '" + test_path("args") +
                                    "'; [ -f \"$3\" ] && cp \"$3\" '" + test_path("request-copy") +
                                    "'; cat '" + out + "'; exit " + std::to_string(status));
}

class EngineCommand : public ::testing::Test {
 protected:
  void TearDown() override { set_engine_path_for_testing(std::nullopt); }
};

}  // namespace brelvane::testing_support
