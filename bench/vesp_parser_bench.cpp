// Parsing vesp frames: a head-pose sample (no allocation) and a list of ten
// devices (one list allocated and freed per frame), time per frame beside a
// baseline measured in the same run: copying the frame once, and the ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/frame_copy_baseline.h"
#include "bench/malloc_counter.h"
#include "protocols/velmo_service_protocol/src/service_protocol_parser.h"

namespace {

void discard(logging_level, void*, const char*, const char*, logging_tag_list, const logging_metadata*) {}

// Copies the frame into the caller's vector, so that the same bytes can be parsed again in each
// iteration.
void keep(const void* frame, size_t size, void* user_data) {
  static_cast<std::vector<uint8_t>*>(user_data)->assign(static_cast<const uint8_t*>(frame),
                                                        static_cast<const uint8_t*>(frame) + size);
}

// Summing the ids gives each parse a result that is used after the loop.
void count(const vesp_message_t* message, void* user_data) {
  *static_cast<uint64_t*>(user_data) += message->id;
}

// `build` runs once to produce the frame; the loop then parses that one frame over and over. The
// same context serves both, so building and parsing share its storage.
template <class Build>
void run(benchmark::State& state, Build build) {
  // The context lives in this stack buffer, so it has to be destroyed before the function returns.
  alignas(8) uint8_t storage[vesp_context_storage_size];
  vesp_context_t* context = nullptr;
  if (vesp_context_create(&context, storage, sizeof storage, nullptr, {discard, nullptr, "vesp", nullptr}) != 0) {
    state.SkipWithError("no context");
    return;
  }
  std::vector<uint8_t> frame;
  build(context, frame);
  uint64_t handled = 0;
  // The count and the clock start after the build, which leaves its cost out of both figures.
  const size_t start = kavri_bench::heap_allocations();
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (vesp_parse_message(context, frame.data(), frame.size(), count, &handled) != VESP_ERROR_NO_ERROR)
      state.SkipWithError("parse failed");
  }
  // Stopped before the reports and the copy baseline run. Divided by the iterations below,
  // 2,000,000 ns over 10,000 frames would give 200 ns per frame.
  const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - started;
  kavri_bench::report_allocations(state, start);
  benchmark::DoNotOptimize(handled);
  kavri_bench::report_against_copy(state, frame, took.count() / static_cast<double>(state.iterations()));
  vesp_context_destroy(context);
}

void BM_VespParseHeadPose(benchmark::State& state) {
  run(state, [](vesp_context_t* context, std::vector<uint8_t>& frame) {
    const float position[3] = {12.5f, -3.25f, 610.0f}, rotation[3] = {0.01f, 0.2f, -0.05f};
    const uint32_t validity[3] = {1, 1, 0};
    vesp_subscription_headpose(context, 1, 1'700'000'000'000, position, rotation, 1, validity, keep, &frame);
  });
}

void BM_VespParseTenDevices(benchmark::State& state) {
  run(state, [](vesp_context_t* context, std::vector<uint8_t>& frame) {
    // Static storage starts zeroed, so the fields not set below stay zero. The benchmark function
    // may be entered more than once; refilling then writes the same values.
    static vesp_device_info_t devices[10] = {};
    for (auto& d : devices) {
      // Copied without a bound: the field must hold 18 bytes, 17 characters and the terminator.
      std::strcpy(d.text_1, "serial-0123456789");
      std::strcpy(d.text_2, "model");
      std::strcpy(d.display.name, "display");
      d.kind = 1;
      d.readiness = 2;
    }
    vesp_response_list_devices(context, 1, 0, devices, 10, keep, &frame);
  });
}

BENCHMARK(BM_VespParseHeadPose);
BENCHMARK(BM_VespParseTenDevices);

}  // namespace
