// Test support: a scratch folder per test and readable results.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

#include "update/update_check.h"

namespace brelvane {

inline void PrintTo(const UpdateCheckResult& result, std::ostream* os) {
  *os << update_check_result_json(result);
}

}  // namespace brelvane

namespace brelvane::testing {

// HOME and TMPDIR point into a folder of the test's own.
class Scratch {
 public:
  Scratch() {
    std::filesystem::create_directories(BRELVANE_BUILD_DIR "/test-scratch");
    std::string pattern = BRELVANE_BUILD_DIR "/test-scratch/update-XXXXXX";
    dir_ = mkdtemp(pattern.data());
    std::filesystem::create_directories(dir_ / "home");
    std::filesystem::create_directories(dir_ / "tmp");
    setenv("HOME", (dir_ / "home").c_str(), 1);
    setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::filesystem::path path(const std::string& name) const { return dir_ / name; }

 private:
  std::filesystem::path dir_;
};

}  // namespace brelvane::testing
