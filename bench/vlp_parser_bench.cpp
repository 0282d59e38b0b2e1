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

#include "bench/malloc_counter.h"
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

std::vector<uint8_t> full_gaze_package() {
  std::vector<uint8_t> bytes(4096);
  wpk_opq_t queue;
  int result = wpk_opq_init(&queue, bytes.data(), static_cast<uint32_t>(bytes.size()));
  result |= wpk_opq_write_xds_row(&queue, 26);
  const auto column = [&](uint32_t id) { result |= wpk_opq_write_xds_column(&queue, id); };
  column(1);
  result |= wpk_opq_write_s64(&queue, 123456789);
  for (const uint32_t id : {2, 3, 4, 8, 9, 10, 23, 24}) {
    const wpk_point3d_t point{0.1 * id, -0.2, 600.0};
    column(id);
    result |= wpk_opq_write_point3d(&queue, &point);
  }
  for (const uint32_t id : {5, 11, 28}) {
    const wpk_point2d_t point{0.5, 0.25};
    column(id);
    result |= wpk_opq_write_point2d(&queue, &point);
  }
  for (const uint32_t id : {6, 12, 41, 43}) {
    column(id);
    result |= wpk_opq_write_f16x16(&queue, 3.5f);
  }
  for (const uint32_t id : {7, 13, 14, 17, 20, 21, 22, 27, 42, 44}) {
    column(id);
    result |= wpk_opq_write_u32(&queue, id);
  }
  uint32_t length = 0;
  result |= wpk_opq_payload_len(&queue, &length);
  const wpk_header_t header{'S', 0, 0, 1280, 0, length};
  result |= wpk_opq_write_header(&queue, &header);
  bytes.resize(result == 0 ? WPK_HEADER_SIZE + length : 0);
  return bytes;
}

void BM_VlpParseFullGazePackage(benchmark::State& state) {
  const std::vector<uint8_t> package = full_gaze_package();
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
  std::vector<uint8_t> copy(package.size());
  const auto copy_began = std::chrono::steady_clock::now();
  for (int64_t i = 0; i < state.iterations(); ++i) {
    std::memcpy(copy.data(), package.data(), package.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  const double copy_ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - copy_began).count();
  const double iterations = static_cast<double>(state.iterations());
  state.counters["package_bytes"] = static_cast<double>(package.size());
  state.counters["parse_ns_per_package"] = parse_ns / iterations;
  state.counters["copy_ns_per_package"] = copy_ns / iterations;
  state.counters["parse_to_copy_ratio"] = copy_ns > 0 ? parse_ns / copy_ns : 0;
}
BENCHMARK(BM_VlpParseFullGazePackage);

}  // namespace
