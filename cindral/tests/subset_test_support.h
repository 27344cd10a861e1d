// Helpers of the subset and instance tests: the variable test fonts and the fontTools checks
// (tests/oracle/make_variable_font.py and subset_check.py).
#pragma once

#include "engine_test_support.h"

namespace cindral::test {

// Writes var.ttf and var.otf into `folder`.
inline void make_variable_fonts(const fs::path& folder) {
  ProgramRun r =
      run_program(folder, {"/usr/bin/python3",
                           std::string(CINDRAL_SOURCE_DIR) + "/tests/oracle/make_variable_font.py",
                           folder.string()});
  ASSERT_EQ(r.status, 0) << r.err;
}

// One fontTools verdict per job (see subset_check.py), in one process.
inline Json subset_oracle(const fs::path& folder, const Json& jobs) {
  fs::path list = folder / "subset-jobs.json";
  std::ofstream(list) << jobs.dump();
  ProgramRun r = run_program(
      folder, {"/usr/bin/python3",
               std::string(CINDRAL_SOURCE_DIR) + "/tests/oracle/subset_check.py", list.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.status == 0 ? Json::parse(r.out) : Json::array();
}

}  // namespace cindral::test
