// The grey-scale GIF encoder on a 640 x 480 region, smooth and noisy: time
// per image, output size, and the time as a multiple of copying the same
// pixels with memcpy, measured in the same run (the cheapest thing the
// delivery does with a region anyway).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/malloc_counter.h"
#include "bench/socket_baseline.h"
#include "kavri/kavri_orv_eye_image.h"

namespace {

constexpr uint16_t width = 640, height = 480;

// A gentle diagonal gradient: the largest value, at x = 639 and y = 479, is 1597 / 7 = 228, so the
// cast to a byte never wraps.
std::vector<uint8_t> smooth() {
  std::vector<uint8_t> pixels(size_t(width) * height);
  for (size_t y = 0; y < height; ++y)
    for (size_t x = 0; x < width; ++x) pixels[y * width + x] = static_cast<uint8_t>((x + 2 * y) / 7);
  return pixels;
}

std::vector<uint8_t> noisy() {
  std::vector<uint8_t> pixels(size_t(width) * height);
  // The fixed seed makes each call return the same bytes, so the copy baseline and the noisy
  // encode work on identical pixels.
  uint32_t state = 12345;
  for (uint8_t& pixel : pixels) {
    state = state * 1664525u + 1013904223u;
    // Takes the top byte because the low bits of a generator that wraps at 2^32 repeat after short
    // periods.
    pixel = static_cast<uint8_t>(state >> 24);
  }
  return pixels;
}

// `to` must already hold at least `from.size()` bytes, as nothing is resized here. The two
// benchmark calls keep the compiler from dropping a copy whose result is not read.
void copy(const std::vector<uint8_t>& from, std::vector<uint8_t>& to) {
  std::memcpy(to.data(), from.data(), from.size());
  benchmark::DoNotOptimize(to.data());
  benchmark::ClobberMemory();
}

// Nanoseconds per copy of one region, the best of several rounds.
double memcpy_ns() {
  // Measured once, on the first call, with 20 rounds of 50 copies; later calls return the stored
  // figure, so the benchmarks share one baseline.
  static const double ns = [] {
    const std::vector<uint8_t> from = noisy();
    std::vector<uint8_t> to(from.size());
    double best = 1e30;
    for (int round = 0; round < 20; ++round) {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < 50; ++i) copy(from, to);
      const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
      // Keeping the minimum discards rounds slowed by other work on the machine.
      best = std::min(best, took.count() / 50);
    }
    return best;
  }();
  return ns;
}

void BM_RegionMemcpy(benchmark::State& state) {
  const std::vector<uint8_t> from = noisy();
  std::vector<uint8_t> to(from.size());
  for (auto _ : state) copy(from, to);
  state.counters["baseline_ns"] = memcpy_ns();
}

void encode(benchmark::State& state, const std::vector<uint8_t>& pixels) {
  // Taken before the heap count and the clock are read, so the baseline's own buffers and copies
  // stay out of the encoder's figures.
  const double baseline = memcpy_ns();
  uint64_t length = 0;
  const size_t allocations = kavri_bench::heap_allocations();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    void* data = nullptr;
    kavri_create_gray_scale_gif(pixels.data(), width, height, &data, &length);
    if (!data) return state.SkipWithError("no GIF");
    benchmark::DoNotOptimize(data);
    // Each GIF is a heap block this loop must free; the release is part of the measured time.
    std::free(data);
  }
  const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
  kavri_bench::report_allocations(state, allocations);
  state.counters["gif_bytes"] = static_cast<double>(length);
  state.counters["gif_x_pixels"] = kavri_bench::ratio(static_cast<double>(length), static_cast<double>(pixels.size()));
  state.counters["baseline_ns"] = baseline;
  state.counters["time_x_memcpy"] =
      kavri_bench::ratio(took.count() / static_cast<double>(state.iterations()), baseline);
}

// The pixels are built before `encode` is entered, so their allocation is not counted.
void BM_GifEncodeSmooth(benchmark::State& state) { encode(state, smooth()); }
void BM_GifEncodeNoisy(benchmark::State& state) { encode(state, noisy()); }

BENCHMARK(BM_RegionMemcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GifEncodeSmooth)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GifEncodeNoisy)->Unit(benchmark::kMicrosecond);

}  // namespace
