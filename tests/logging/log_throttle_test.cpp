// Repeated events of one kind: the first is due at once, the rest counted,
// and a line at most once per interval carries the count since the last one.
#include <gtest/gtest.h>

#include "logging/log_throttle.h"

namespace {

TEST(LogThrottle, TheFirstAtOnceThenOneLineAnIntervalWithTheCount) {
  log_throttle_t throttle{};
  EXPECT_EQ(log_throttle_take(&throttle, 5), 0u) << "nothing counted, nothing due";
  EXPECT_TRUE(log_throttle_open(&throttle, 5));
  log_throttle_count(&throttle);
  EXPECT_EQ(log_throttle_take(&throttle, 10), 1u);
  EXPECT_FALSE(log_throttle_open(&throttle, 10 + LOG_THROTTLE_INTERVAL_US - 1));

  // Within the interval: counted, not due, however many.
  log_throttle_count(&throttle, 40);
  log_throttle_count(&throttle);
  EXPECT_EQ(log_throttle_take(&throttle, 10 + LOG_THROTTLE_INTERVAL_US - 1), 0u);
  // Once it has passed, one line for all of them, and the count starts again.
  EXPECT_EQ(log_throttle_take(&throttle, 10 + LOG_THROTTLE_INTERVAL_US), 41u);
  EXPECT_EQ(log_throttle_take(&throttle, 10 + 5 * LOG_THROTTLE_INTERVAL_US), 0u);

  // An interval of the caller's own.
  log_throttle_count(&throttle);
  EXPECT_EQ(log_throttle_take(&throttle, 10 + 5 * LOG_THROTTLE_INTERVAL_US, 100), 1u);
  log_throttle_count(&throttle);
  EXPECT_EQ(log_throttle_take(&throttle, 10 + 5 * LOG_THROTTLE_INTERVAL_US + 100, 100), 1u);
}

}  // namespace
