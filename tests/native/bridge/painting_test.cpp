/*
 * Runs the GPU check against made-up device folders and compares the two WebKit environment
 * variables it may set. Each table row gives the nodes, the values before the call and the values
 * expected after it. Environment variables belong to the whole process, so every round sets or
 * clears both first, and the test clears them at the end.
 */
#include "platform/painting.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/isolated_env.h"

// The web view paints and composites on the CPU only where no render node offers a GPU, and a
// choice the user made in the environment stays.
TEST(Painting, OnTheCpuOnlyWithoutAGpuAndUnlessTheUserChose) {
  namespace fs = std::filesystem;
  using Value = std::optional<std::string>;
  const char* painting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
  const char* compositing = "WEBKIT_DISABLE_COMPOSITING_MODE";
  struct Case {
    const char* what;
    std::vector<const char*> nodes;  // none: no DRM folder at all
    Value chosen_painting, chosen_compositing;
    Value painting, compositing;
  };
  // The two variables are decided separately: a choice made for one leaves the other to its
  // default.
  const std::vector<Case> cases = {
      {"no DRM folder", {}, std::nullopt, std::nullopt, "1", "1"},
      {"a display card without a render node", {"card0"}, std::nullopt, std::nullopt, "1", "1"},
      {"a render node", {"card0", "renderD128"}, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"the user's painting without a GPU", {}, "0", std::nullopt, "0", "1"},
      {"the user's compositing without a GPU", {}, std::nullopt, "0", "1", "0"},
      {"the user's choices with a GPU", {"renderD128"}, "1", "1", "1", "1"},
  };
  const auto set = [](const char* name, const Value& value) {
    if (value) setenv(name, value->c_str(), 1); else unsetenv(name);
  };
  const auto get = [](const char* name) { const char* now = getenv(name); return now ? Value(now) : std::nullopt; };
  int n = 0;
  for (const Case& c : cases) {
    // A new folder per case keeps earlier nodes out; without nodes it is never created.
    const fs::path dri = brelvane::testing_support::IsolatedEnvironment::root() / ("dri" + std::to_string(n++));
    for (const char* node : c.nodes) {
      fs::create_directories(dri);
      // An empty plain file serves as a node, since its name is enough.
      std::ofstream(dri / node);
    }
    set(painting, c.chosen_painting);
    set(compositing, c.chosen_compositing);
    brelvane::platform::prefer_cpu_painting_without_gpu(dri.string());
    EXPECT_EQ(get(painting), c.painting) << c.what;
    EXPECT_EQ(get(compositing), c.compositing) << c.what;
  }
  unsetenv(painting);
  unsetenv(compositing);
}
