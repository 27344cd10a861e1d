// Every test runs with HOME and TMPDIR in a fresh folder of its own (isolation.cpp, linked into
// every test executable); root() is that folder, or outside a test the one of the whole run.
#pragma once

#include <filesystem>

namespace brelvane::testing_support {

struct IsolatedEnvironment {
  static const std::filesystem::path& root();
};

}  // namespace brelvane::testing_support
