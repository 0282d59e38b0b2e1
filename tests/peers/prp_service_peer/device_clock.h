// The device clock the peer answers time-stamp requests with: the host's
// monotonic clock moved by an offset and running fast or slow by a drift.
#pragma once

#include <time.h>

#include <cstdint>

namespace kavri_test {

inline int64_t monotonic_us() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

struct DeviceClock {
  int64_t offset_us = 0;
  double drift_ppm = 0;
  int64_t anchor_us = 0;  // host time at which the drift starts to count

  int64_t at(int64_t host_us) const {
    return host_us + offset_us + static_cast<int64_t>(static_cast<double>(host_us - anchor_us) * drift_ppm / 1e6);
  }
};

}  // namespace kavri_test
