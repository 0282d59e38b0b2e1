// The cost of one custom-stream package in the device's delivery, with the
// custom table full (256 ids) and the package's id in its last entry, beside
// a baseline measured in the same run: a gaze point package delivered to its
// fixed slot. Both go through the device's stream receiver, as the PRP client
// hands decoded packages over; the socket and decoding are the same for both
// and left out. Reports nanoseconds per package, their ratio and heap
// allocations per custom package (expected: none).
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench/malloc_counter.h"
#include "clients/velmo/src/core/device_keyed_streams.h"
#include "clients/velmo/src/core/device_operations.h"
#include "clients/velmo/src/core/stream_conversion.h"
#include "kavri/kavri_internal.h"
#include "tests/peers/prp_service_peer.h"

namespace {

constexpr uint32_t kIds = KAVRI_DEVICE_KEYED_STREAM_CAPACITY;

struct Counter {
  long calls = 0;
  static void custom(const kavri_custom_stream_data_t*, void* self) { ++static_cast<Counter*>(self)->calls; }
  static void gaze(const kavri_gaze_point_t*, void* self) { ++static_cast<Counter*>(self)->calls; }
};

// A device on the peer with a full custom table and gaze point subscribed.
struct Setup {
  kavri_test::PrpServicePeer peer;
  kavri_api_t* api = nullptr;
  kavri_device_t* device = nullptr;
  Counter custom, gaze;
  bool ok = false;
  Setup() {
    prp_command_device_connect_response_t response = kavri_test::PrpServicePeer::default_connect_response();
    response.streams[response.stream_count++] = PRP_STREAM_ENUM_CUSTOM;
    if (!peer.set_connect_response(response) || !peer.start()) return;
    if (kavri_api_create(&api, nullptr, nullptr) != KAVRI_ERROR_NO_ERROR) return;
    if (kavri_device_create(api, peer.url().c_str(), KAVRI_FIELD_OF_USE_ANALYTICAL, &device) != KAVRI_ERROR_NO_ERROR)
      return;
    for (uint32_t id = 0; id < kIds; ++id) {
      if (kavri_custom_stream_subscribe(device, &Counter::custom, id, &custom) != KAVRI_ERROR_NO_ERROR) return;
    }
    ok = keyed_stream_find(device->callbacks.custom_streams, kIds - 1) == kIds - 1 &&
         kavri_stream_subscribe(device, KAVRI_STREAM_GAZE_POINT,
                                reinterpret_cast<kavri_generic_callback_t>(&Counter::gaze),
                                &gaze) == KAVRI_ERROR_NO_ERROR;
  }
  ~Setup() {
    if (device) kavri_device_destroy(device);
    if (api) kavri_api_destroy(api);
  }
};

double elapsed_ns(std::chrono::steady_clock::time_point since) {
  return static_cast<double>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - since).count());
}

void BM_CustomPackageFullTable(benchmark::State& state) {
  Setup setup;
  if (!setup.ok) return state.SkipWithError("device with a full custom table on the peer");
  static const uint8_t kData[64] = {};
  prp_stream_union_t custom{};
  custom.custom = {kIds - 1, kData, sizeof kData};
  prp_stream_union_t gaze{};
  gaze.gaze_point = {1000, 1, 0.5f, 0.25f};
  constexpr int kBatch = 10000;
  double custom_ns = 0, slot_ns = 0;
  size_t allocations = 0;
  long packages = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBatch; ++i) receive_stream_prp(PRP_STREAM_ENUM_GAZE_POINT, &gaze, setup.device);
    slot_ns += elapsed_ns(start);
    const size_t heap_before = kavri_bench::heap_allocations();
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBatch; ++i) receive_stream_prp(PRP_STREAM_ENUM_CUSTOM, &custom, setup.device);
    custom_ns += elapsed_ns(start);
    allocations += kavri_bench::heap_allocations() - heap_before;
    packages += kBatch;
  }
  if (setup.custom.calls != packages || setup.gaze.calls != packages)
    return state.SkipWithError("a package was not delivered");
  const double n = static_cast<double>(packages);
  state.counters["custom_ns_per_package"] = custom_ns / n;
  state.counters["slot_baseline_ns_per_package"] = slot_ns / n;
  state.counters["ratio_to_baseline"] = slot_ns > 0 ? custom_ns / slot_ns : 0;
  state.counters["allocs_per_custom_package"] = static_cast<double>(allocations) / n;
}

BENCHMARK(BM_CustomPackageFullTable)->Iterations(50)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
