// The baseline of the codec benchmarks: copying one finished frame into a
// buffer of its own, the least any hand-over of the frame costs. Measured in
// the same run as the figure it stands beside.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kavri_bench {

// Nanoseconds per copy of `frame`.
inline double frame_copy_ns(const std::vector<uint8_t>& frame, int64_t iterations) {
  std::vector<uint8_t> copy(frame.size());
  const auto start = std::chrono::steady_clock::now();
  for (int64_t i = 0; i < iterations; ++i) {
    std::memcpy(copy.data(), frame.data(), frame.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
  return took.count() / static_cast<double>(iterations);
}

// Sets the frame's size, the baseline and the ratio of `per_frame_ns` to it.
template <class State>
void report_against_copy(State& state, const std::vector<uint8_t>& frame, double per_frame_ns) {
  const double baseline = frame_copy_ns(frame, state.iterations());
  state.counters["frame_bytes"] = static_cast<double>(frame.size());
  state.counters["copy_baseline_ns"] = baseline;
  state.counters["ratio_to_copy"] = baseline > 0 ? per_frame_ns / baseline : 0;
}

}  // namespace kavri_bench
