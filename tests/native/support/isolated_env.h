// Gives every test process HOME and TMPDIR folders of its own, removed at the end.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace brelvane::testing_support {

class IsolatedEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/brelvane-test-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    root_ = tmpl;
    std::filesystem::create_directories(root_ / "home");
    std::filesystem::create_directories(root_ / "tmp");
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    unsetenv("XDG_CACHE_HOME");
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(root_, ec);
  }
  static const std::filesystem::path& root() { return root_; }

 private:
  static inline std::filesystem::path root_;
};

inline ::testing::Environment* const kIsolatedEnvironment =
    ::testing::AddGlobalTestEnvironment(new IsolatedEnvironment);

}  // namespace brelvane::testing_support
