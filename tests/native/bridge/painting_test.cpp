#include "platform/painting.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/isolated_env.h"

// The web view paints on the CPU only where no render node offers a GPU, and a choice the user
// made in the environment stays.
TEST(Painting, OnTheCpuOnlyWithoutAGpuAndUnlessTheUserChose) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    std::vector<const char*> nodes;  // none: no DRM folder at all
    std::optional<std::string> chosen;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"no DRM folder", {}, std::nullopt, "1"},
      {"a display card without a render node", {"card0"}, std::nullopt, "1"},
      {"a render node", {"card0", "renderD128"}, std::nullopt, std::nullopt},
      {"the user's choice without a GPU", {}, "0", "0"},
      {"the user's choice with a GPU", {"renderD128"}, "1", "1"},
  };
  const char* name = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
  int n = 0;
  for (const Case& c : cases) {
    const fs::path dri = brelvane::testing_support::IsolatedEnvironment::root() / ("dri" + std::to_string(n++));
    for (const char* node : c.nodes) {
      fs::create_directories(dri);
      std::ofstream(dri / node);
    }
    if (c.chosen) setenv(name, c.chosen->c_str(), 1); else unsetenv(name);
    brelvane::platform::prefer_cpu_painting_without_gpu(dri.string());
    const char* now = getenv(name);
    EXPECT_EQ(now ? std::optional<std::string>(now) : std::nullopt, c.expected) << c.what;
  }
  unsetenv(name);
}
