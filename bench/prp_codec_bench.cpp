// Encoding and decoding one small PRP frame: time per frame and heap
// allocations per frame (both paths allocate nothing).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/malloc_counter.h"
#include "protocols/platform_runtime_protocol/src/prp_deserialize.h"
#include "protocols/platform_runtime_protocol/src/prp_serialize.h"

namespace {

void discard(logging_level, void*, const char*, const char*, logging_tag_list, const logging_metadata*) {}
const logging_setup setup{discard, nullptr, "PRP", nullptr};

// An enumeration response with three gaze output frequencies: 88 bytes.
prp_message_t small_message() {
  prp_message_t message;
  prp_init_message(&message);
  message.transaction_id = 10;
  message.operation = PRP_OPERATION_ENUM_PROPERTY_ENUMERATION_RESPONSE;
  message.response_kind = PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY;
  // Must match the number of elements filled in below, since it tells the encoder how many are
  // valid.
  message.element_count = 3;
  message.payload.elements[0].advanced_gaze_output_frequency = 60.0f;
  message.payload.elements[1].advanced_gaze_output_frequency = 120.0f;
  message.payload.elements[2].advanced_gaze_output_frequency = 250.0f;
  return message;
}

void BM_PrpEncodeSmallFrame(benchmark::State& state) {
  // Built once, even when the library calls the function repeatedly to settle the iteration count.
  static const prp_message_t message = small_message();
  std::vector<uint8_t> buffer(256);
  size_t size = 0;
  const size_t start = kavri_bench::heap_allocations();
  for (auto _ : state) {
    if (prp_serialize(&message, buffer.size(), buffer.data(), &size, setup) != PRP_ERROR_NO_ERROR)
      state.SkipWithError("encode failed");
    // Makes the compiler treat the encoded bytes as used, so the writes into the buffer cannot be
    // dropped as dead work.
    benchmark::DoNotOptimize(buffer.data());
  }
  kavri_bench::report_allocations(state, start);
  state.counters["frame_bytes"] = static_cast<double>(size);
}

void BM_PrpDecodeSmallFrame(benchmark::State& state) {
  static const prp_message_t message = small_message();
  std::vector<uint8_t> frame(256);
  size_t size = 0;
  prp_serialize(&message, frame.size(), frame.data(), &size, setup);
  // Cut down to what the encoder wrote, so that the decoder is given exactly one frame: 88 of the
  // 256 bytes, without the 168 unused ones behind it.
  frame.resize(size);
  // The same object receives every decoded frame, so the loop measures decoding and not the setup
  // of a new message.
  static prp_message_t decoded;
  size_t consumed = 0;
  // Counting starts only now, which keeps the frame buffer's own allocation out of the result.
  const size_t start = kavri_bench::heap_allocations();
  for (auto _ : state) {
    if (prp_deserialize(frame.data(), frame.size(), &decoded, &consumed, setup) != PRP_ERROR_NO_ERROR)
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(&decoded);
  }
  kavri_bench::report_allocations(state, start);
}

BENCHMARK(BM_PrpEncodeSmallFrame);
BENCHMARK(BM_PrpDecodeSmallFrame);

}  // namespace
