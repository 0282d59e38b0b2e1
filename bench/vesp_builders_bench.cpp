// Building and framing one vesp message, a head-pose sample and an
// initialize request: time per message and heap allocations per message
// (none once the context is warm). Beside each, a baseline measured in the
// same run: copying the finished frame once (what any hand-over costs), and
// the ratio of the two.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/frame_copy_baseline.h"
#include "bench/malloc_counter.h"
#include "protocols/velmo_service_protocol/src/service_protocol.h"

namespace {

void discard(logging_level, void*, const char*, const char*, logging_tag_list, const logging_metadata*) {}

struct Sink {
  std::vector<uint8_t> last;
  static void receive(const void* frame, size_t size, void* user_data) {
    auto* sink = static_cast<Sink*>(user_data);
    sink->last.assign(static_cast<const uint8_t*>(frame), static_cast<const uint8_t*>(frame) + size);
  }
};

template <class Build>
void run(benchmark::State& state, Build build) {
  alignas(8) uint8_t storage[vesp_context_storage_size];
  vesp_context_t* context = nullptr;
  if (vesp_context_create(&context, storage, sizeof storage, nullptr, {discard, nullptr, "vesp", nullptr}) != 0) {
    state.SkipWithError("no context");
    return;
  }
  Sink sink;
  sink.last.reserve(4096);
  build(context, sink);  // warm: the builder's first buffer
  const size_t start = kavri_bench::heap_allocations();
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (build(context, sink) != VESP_ERROR_NO_ERROR) state.SkipWithError("build failed");
    benchmark::DoNotOptimize(sink.last.data());
  }
  const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - started;
  kavri_bench::report_allocations(state, start);
  kavri_bench::report_against_copy(state, sink.last, took.count() / static_cast<double>(state.iterations()));
  vesp_context_destroy(context);
}

void BM_VespHeadPoseSample(benchmark::State& state) {
  const float position[3] = {12.5f, -3.25f, 610.0f};
  const float rotation[3] = {0.01f, 0.2f, -0.05f};
  const uint32_t validity[3] = {1, 1, 0};
  uint64_t timestamp = 1'700'000'000'000;
  run(state, [&](vesp_context_t* context, Sink& sink) {
    return vesp_subscription_headpose(context, 0, ++timestamp, position, rotation, 1, validity, &Sink::receive, &sink);
  });
}

void BM_VespInitializeRequest(benchmark::State& state) {
  uint32_t id = 0;
  run(state, [&](vesp_context_t* context, Sink& sink) {
    return vesp_request_initialize(context, ++id, "research client", 17, &Sink::receive, &sink);
  });
}

BENCHMARK(BM_VespHeadPoseSample);
BENCHMARK(BM_VespInitializeRequest);

}  // namespace
