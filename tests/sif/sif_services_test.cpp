/*
 * Checks the context-free services: two clocks in microseconds, a millisecond sleep and random
 * bytes. All are called with a null context or none.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <vector>

#include "sif/sif_posix.h"

namespace {

TEST(SifClocks, MonotonicAndCalendarMicroseconds) {
  const uint64_t a = sif_get_timestamp_us(nullptr);
  const uint64_t b = sif_get_timestamp_us(nullptr);
  EXPECT_GT(a, 0u);
  EXPECT_LE(a, b);

  const uint64_t date = sif_get_date_us();
  const uint64_t now_s = static_cast<uint64_t>(time(nullptr));
  // Both sides are whole seconds read one after the other, so a small tolerance absorbs rounding
  // and delay.
  EXPECT_NEAR(static_cast<double>(date / 1000000u), static_cast<double>(now_s), 5.0);
}

TEST(SifClocks, SleepLastsAtLeastItsMilliseconds) {
  const uint64_t before = sif_get_timestamp_us(nullptr);
  sif_msleep(3);
  EXPECT_GE(sif_get_timestamp_us(nullptr) - before, 3000u);
}

TEST(SifRandom, FillsTheWholeBuffer) {
  // A null buffer is accepted when the length is 0.
  EXPECT_EQ(sif_get_random_data(nullptr, nullptr, 0), 0);
  std::vector<uint8_t> a(256, 0), b(256, 0);
  ASSERT_EQ(sif_get_random_data(nullptr, a.data(), a.size()), 0);
  ASSERT_EQ(sif_get_random_data(nullptr, b.data(), b.size()), 0);
  // Two random 256-byte fills practically never match, while two untouched buffers would both be
  // zero and equal.
  EXPECT_NE(a, b);
}

}  // namespace
