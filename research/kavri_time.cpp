/*
 * Reads the monotonic clock in whole milliseconds or microseconds, fit for measuring intervals but
 * not for telling the date, and suspends the calling thread.
 */
#include "research/kavri_time.h"

#include <unistd.h>

#include <ctime>

namespace {

timespec monotonic_now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

}  // namespace

uint64_t get_time_ms() {
  const timespec now = monotonic_now();
  // Fractions are cut off: 2 s 5999999 ns gives 2005.
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

uint64_t get_time_us() {
  const timespec now = monotonic_now();
  return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

void sleep_ms(uint32_t ms) { usleep(static_cast<useconds_t>(ms) * 1000u); }
