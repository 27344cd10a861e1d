// The main of every test executable: each test runs with HOME and TMPDIR in a fresh folder of its
// own under the system's temporary directory, and finds the environment and working directory
// as they were once it ends, whatever it changed.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "isolated_env.h"

extern char** environ;

namespace brelvane::testing_support {
namespace {

namespace fs = std::filesystem;

std::string temp_base() {
  const char* tmp = getenv("TMPDIR");
  return tmp && *tmp && fs::is_directory(tmp) ? tmp : "/tmp";
}

// Folders a test made read-only must still go.
void remove_tree(const fs::path& root) {
  std::error_code ec;
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(root, ec);
}

// HOME and TMPDIR in a fresh folder until leave(), which puts back the environment and the
// working directory as enter() found them.
class Scope {
 public:
  void enter(const std::string& base) {
    saved_env_.clear();
    for (char** e = environ; e && *e; ++e) saved_env_.emplace_back(*e);
    std::error_code ec;
    saved_cwd_ = fs::current_path(ec);
    std::string tmpl = base + "/brelvane-test-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
      std::perror(("cannot make a test folder under " + base).c_str());
      std::abort();
    }
    root_ = tmpl;
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "tmp");
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
      unsetenv(name);
    }
  }

  void leave() {
    std::error_code ec;
    if (!saved_cwd_.empty()) fs::current_path(saved_cwd_, ec);
    clearenv();
    for (const std::string& entry : saved_env_) {
      const auto eq = entry.find('=');
      if (eq != std::string::npos) setenv(entry.substr(0, eq).c_str(), entry.c_str() + eq + 1, 1);
    }
    remove_tree(root_);
    root_.clear();
  }

  const fs::path& root() const { return root_; }

 private:
  std::vector<std::string> saved_env_;
  fs::path saved_cwd_;
  fs::path root_;
};

// One scope around the whole run (suite set-ups and global environments run in it) and one
// around each test.
Scope whole_run, one_test;

class Isolation : public ::testing::EmptyTestEventListener {
 public:
  void OnTestProgramStart(const ::testing::UnitTest&) override { whole_run.enter(base_); }
  void OnTestStart(const ::testing::TestInfo&) override { one_test.enter(base_); }
  void OnTestEnd(const ::testing::TestInfo&) override { one_test.leave(); }
  void OnTestProgramEnd(const ::testing::UnitTest&) override { whole_run.leave(); }

 private:
  const std::string base_ = temp_base();
};

}  // namespace

// A death test's child hears no test events; it runs with the HOME its test set up.
const fs::path& IsolatedEnvironment::root() {
  if (!one_test.root().empty()) return one_test.root();
  if (!whole_run.root().empty()) return whole_run.root();
  static const fs::path inherited = [] {
    const char* home = getenv("HOME");
    return home && *home ? fs::path(home).parent_path() : fs::path();
  }();
  return inherited;
}

}  // namespace brelvane::testing_support

int main(int argc, char** argv) {
  // A forked child would hold the thread pools of earlier tests without their workers, so a
  // death test starts the program afresh. GTEST_DEATH_TEST_STYLE or --gtest_death_test_style
  // still choose otherwise.
  if (!getenv("GTEST_DEATH_TEST_STYLE")) GTEST_FLAG_SET(death_test_style, "threadsafe");
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(
      new brelvane::testing_support::Isolation);
  return RUN_ALL_TESTS();
}
