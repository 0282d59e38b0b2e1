// Small helpers the delivery and clock benchmarks share.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kavri_bench {

// Truncates to whole microseconds; the clock ignores wall-clock changes, so differences are valid
// durations.
inline int64_t monotonic_us() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Sorts only a by-value copy partially, so callers keep arrival order. Four samples at 0.5 give
// index 2, the upper middle; the clamp keeps fraction 1 in range.
inline double percentile(std::vector<double> samples, double fraction) {
  if (samples.empty()) return 0;
  const size_t index = std::min(samples.size() - 1, static_cast<size_t>(fraction * static_cast<double>(samples.size())));
  std::nth_element(samples.begin(), samples.begin() + static_cast<long>(index), samples.end());
  return samples[index];
}

}  // namespace kavri_bench
