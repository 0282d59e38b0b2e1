// Parsing one full gaze package of a legacy tracker (all 26 columns the gaze
// decoder knows: a payload of 1,107 bytes, above the input queue's inline
// buffer) over the tracker client's 12,000 bytes of parser memory: time and
// heap allocations per package, beside copying the same bytes once (the
// least any receiver does) measured in the same run. The payload buffer comes
// from hooks that keep one buffer for reuse, as the tracker client's do, so
// no package allocates once the first has.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/frame_copy_baseline.h"
#include "bench/malloc_counter.h"
#include "bench/vlp_gaze_package.h"
#include "clients/velmo/src/core/legacy_vlp/vlp_parser.h"

namespace {

// Keeps the first buffer it hands out and hands it out again once freed.
struct KeptBuffer {
  void* block = nullptr;
  size_t size = 0;
  bool in_use = false;
  static void* allocate(void* user, size_t size) {
    auto* self = static_cast<KeptBuffer*>(user);
    if (self->block && !self->in_use && self->size >= size) {
      self->in_use = true;
      return self->block;
    }
    void* block = std::malloc(size);
    if (block && !self->block) {
      self->block = block;
      self->size = size;
      self->in_use = true;
    }
    return block;
  }
  static void release(void* user, void* block) {
    auto* self = static_cast<KeptBuffer*>(user);
    if (block == self->block)
      self->in_use = false;
    else
      std::free(block);
  }
  ~KeptBuffer() { std::free(block); }
};

void BM_VlpParseFullGazePackage(benchmark::State& state) {
  const std::vector<uint8_t> package = kavri_bench::full_gaze_package();
  if (package.empty()) {
    state.SkipWithError("cannot build the package");
    return;
  }
  std::vector<uint64_t> memory(VLP_TRACKER_PARSER_MEMORY / sizeof(uint64_t));
  KeptBuffer kept;
  vlp_parser_t* parser = nullptr;
  vlp_parser_create(&parser, memory.data(), VLP_TRACKER_PARSER_MEMORY, nullptr, nullptr, &KeptBuffer::allocate,
                    &KeptBuffer::release, &kept);
  vlp_package_t decoded;
  // The first package allocates the buffer that the hooks keep.
  vlp_parser_add_data(parser, package.data(), package.size());
  while (vlp_parser_parse(parser, &decoded) != VLP_PARSER_ERROR_NEED_MORE_DATA) {
  }

  const size_t start = kavri_bench::heap_allocations();
  const auto began = std::chrono::steady_clock::now();
  for (auto _ : state) {
    vlp_parser_add_data(parser, package.data(), package.size());
    if (vlp_parser_parse(parser, &decoded) != 0 || decoded.values[0].value.row.count != 26)
      state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(decoded.values);
    vlp_parser_parse(parser, &decoded);  // need data: the chunk is used up
  }
  const double parse_ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - began).count();
  kavri_bench::report_allocations(state, start);
  vlp_parser_destroy(parser);

  // Baseline: the same bytes copied once, as many times.
  const double copy_ns = kavri_bench::frame_copy_ns(package, state.iterations()) * static_cast<double>(state.iterations());
  const double iterations = static_cast<double>(state.iterations());
  state.counters["package_bytes"] = static_cast<double>(package.size());
  state.counters["parse_ns_per_package"] = parse_ns / iterations;
  state.counters["copy_ns_per_package"] = copy_ns / iterations;
  state.counters["parse_to_copy_ratio"] = copy_ns > 0 ? parse_ns / copy_ns : 0;
}
BENCHMARK(BM_VlpParseFullGazePackage);

}  // namespace
