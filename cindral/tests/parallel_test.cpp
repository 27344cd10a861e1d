#include <gtest/gtest.h>

#include <vector>

#include "util/parallel.h"

namespace cindral {
namespace {

// Work starts in input order, so delivery keeps up with it; only inputs far larger than a
// worker's share are started first.
TEST(StartOrder, FollowsInputOrderAndPullsOnlyVeryLargeInputsForward) {
  struct Case {
    std::vector<std::size_t> sizes;
    unsigned workers;
    std::vector<std::size_t> order;
  };
  const std::vector<Case> cases = {
      {{100, 300, 200, 100, 250, 180, 90, 120, 300, 110, 220, 150, 100, 280, 260, 130},
       4,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {{100, 100, 9000, 100, 100, 8000, 100, 100}, 2, {2, 5, 0, 1, 3, 4, 6, 7}},
      {{500, 100}, 8, {0, 1}},
      {{}, 4, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(input_order_heavy_first(c.sizes, c.workers), c.order);
}

TEST(RunOrdered, DeliversByIndexWhateverTheStartOrder) {
  std::vector<std::size_t> start = {3, 0, 2, 1, 4};
  std::vector<std::size_t> delivered;
  run_ordered<std::size_t>(
      5, [](std::size_t i) { return i * 10; },
      [&](std::size_t i, std::size_t& r) {
        EXPECT_EQ(r, i * 10);
        delivered.push_back(i);
      },
      3, &start);
  EXPECT_EQ(delivered, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace cindral
