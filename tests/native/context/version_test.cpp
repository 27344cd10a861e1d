/*
 * Checks that a version prints its three numbers joined by dots.
 */
#include <gtest/gtest.h>

#include "context/context.h"

TEST(Version, PrintsMajorMinorPatch) {
  brelvane::Version v{1, 0, 3};
  EXPECT_EQ(v.text(), "1.0.3");
}
