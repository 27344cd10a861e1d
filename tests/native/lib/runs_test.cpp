#include "engine/runs.h"

#include <gtest/gtest.h>

#include "support/isolated_env.h"

using namespace brelvane;
using brelvane::runtime::cancel_signal;

TEST(Runs, CancelTakesTheEntryOnce) {
  Runs runs;
  auto [tx, rx] = cancel_signal();
  auto [tx2, rx2] = cancel_signal();
  EXPECT_FALSE(runs.insert(make_run_id("run", 10), std::move(tx)).has_value());
  EXPECT_FALSE(runs.insert(make_run_id("family-run", 10), std::move(tx2)).has_value());
  EXPECT_FALSE(runs.cancel("run-11"));
  EXPECT_TRUE(runs.cancel("run-10"));
  EXPECT_TRUE(rx.fired());
  EXPECT_FALSE(runs.cancel("run-10"));
  EXPECT_TRUE(runs.contains("family-run-10"));  // the other run is untouched
  EXPECT_FALSE(rx2.fired());
  EXPECT_EQ(make_run_id("transfer-run", -1), "transfer-run-0");
}

TEST(Runs, CancelAfterTheMonitorLetGoAnswersFalse) {
  Runs runs;
  auto [tx, rx] = cancel_signal();
  runs.insert("run-5", std::move(tx));
  { auto gone = std::move(rx); }
  EXPECT_FALSE(runs.cancel("run-5"));
  EXPECT_FALSE(runs.contains("run-5"));
}

// A pid handed out again: the new run's insert replaces the old entry, and the old run's removal
// at its end leaves the new run registered and uncancelled.
TEST(Runs, EndingRunRemovesOnlyItsOwnEntry) {
  Runs runs;
  auto [old_tx, old_rx] = cancel_signal();
  auto [new_tx, new_rx] = cancel_signal();
  runs.insert("run-9", std::move(old_tx));
  auto replaced = runs.insert("run-9", std::move(new_tx));
  ASSERT_TRUE(replaced.has_value());
  replaced.reset();
  EXPECT_TRUE(old_rx.fired());  // a dropped sender counts as fired

  EXPECT_FALSE(runs.remove_own("run-9", old_rx).has_value());
  EXPECT_TRUE(runs.contains("run-9"));
  EXPECT_FALSE(new_rx.fired());

  auto own = runs.remove_own("run-9", new_rx);
  EXPECT_TRUE(own.has_value());
  EXPECT_FALSE(runs.contains("run-9"));
}
