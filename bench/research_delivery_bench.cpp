// Gaze delivery through the research layer: the PRP service peer (another
// process, real sockets) writes gaze packages at 1200 per second, each
// stamped with its device clock (CLOCK_MONOTONIC) at the write; the tracker's
// stream pump has the device engine call a small gaze stream module, which
// hands each sample to a callback of the callback registry.
// - BM_ResearchGazeDelivery: the time from the peer's write to the registry
//   callback (median, 99th and 99.9th percentile) and heap allocations per
//   sample, beside a bare socket receiver measured in the same run (a thread
//   blocked in read on a socket pair fed with stamps at the same rate).
// - BM_ResearchGazeGapWithConnectionCheck: the largest gap between two
//   callbacks over a minute while the tracker's task thread runs its
//   connection check every 2000 ms and a device request every 2000 ms beside
//   it, next to the peer's own largest gap between two writes.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "bench/malloc_counter.h"
#include "bench/socket_baseline.h"
#include "clients/velmo/src/core/device_operations.h"
#include "kavri/kavri_subscriptions.h"
#include "research/eyetracker.h"
#include "research/eyetrackercache.h"
#include "research/kavri_orv_internal.h"
#include "research/stream.h"
#include "research/stream_pump.h"
#include "research/subscription.h"
#include "tests/peers/prp_service_peer.h"

namespace {

constexpr double kRateHz = 1200;

using kavri_bench::largest_gap;
using kavri_bench::monotonic_us;
using kavri_bench::percentile;
using kavri_bench::ratio;

// What the registry callback records; reserved up front, so that recording allocates nothing.
struct Samples {
  std::vector<double> latency_us;
  std::vector<int64_t> arrival_us;
  std::atomic<size_t> count{0};
  int64_t offset_us = 0;  // the device engine's clock offset: system stamp minus device time
  void reserve(size_t n) {
    latency_us.assign(n, 0);
    arrival_us.assign(n, 0);
    count = 0;
  }
  static void gaze(const kavri_gaze_point_t* gaze, void* user) {
    auto* self = static_cast<Samples*>(user);
    const size_t i = self->count.load(std::memory_order_relaxed);
    if (i == self->latency_us.size()) return;
    const int64_t now = monotonic_us();
    self->latency_us[i] = static_cast<double>(now - (gaze->system_time_stamp - self->offset_us));
    self->arrival_us[i] = now;
    self->count.store(i + 1, std::memory_order_release);
  }
};

// The gaze stream module of the benchmark: a registry over the device
// engine's gaze point stream, as the research stream modules build it.
stream_data_t* registry = nullptr;
kavri_threads_mutex_t* registry_mutex = nullptr;

void device_gaze(const kavri_gaze_point_t* gaze, void* user_data) {
  const auto id = reinterpret_cast<intptr_t>(user_data);
  if (!stream_get_callback_eyetracker(&registry, registry_mutex, id)) return;
  stream_iteration_t iteration;
  stream_function_t function = nullptr;
  void* data = nullptr;
  stream_meta_data_t* meta = nullptr;
  for (int more = stream_get_first_callback_with_meta(&registry, registry_mutex, id, &iteration, &function, &data, &meta);
       more; more = stream_get_next_callback_with_meta(&registry, registry_mutex, id, &iteration, &function, &data, &meta)) {
    reinterpret_cast<void (*)(const kavri_gaze_point_t*, void*)>(function)(gaze, data);
    stream_unref_meta_data(meta);
  }
}
int subscribe_gaze(KavriOrvEyeTracker*, kavri_device_t** device, int64_t id) {
  return convert_ve_error_code(
      kavri_gaze_point_subscribe(*device, device_gaze, reinterpret_cast<void*>(static_cast<intptr_t>(id))));
}
int unsubscribe_gaze(KavriOrvEyeTracker*, kavri_device_t** device, int64_t) {
  return convert_ve_error_code(kavri_gaze_point_unsubscribe(*device));
}
void release_gaze(int64_t id) { stream_data_remove(&registry, registry_mutex, id); }

// The research state the library's initialisation makes, a tracker on a
// fresh peer, and one registry callback.
struct Setup {
  kavri_test::PrpServicePeer peer;
  kavri_api_t* api = nullptr;
  KavriOrvEyeTracker* tracker = nullptr;
  Samples samples;
  bool ok = false;
  Setup() {
    if (!peer.start() || kavri_api_create(&api, nullptr, nullptr) != KAVRI_ERROR_NO_ERROR) return;
    kavri_orv_set_lifecycle_state(api, 1);
    registry_mutex = kavri_threads_mutex_create();
    kavri_orv_internal_initialize();
    stream_pump_initialize();
    subscription_initialize();
    tracker = eyetrackercache_create_or_get_by_address(peer.url().c_str());
    if (!tracker || eyetracker_ensure_initialized(tracker) != KAVRI_ORV_STATUS_OK) return;
    samples.offset_us = offset();
    ok = stream_subscription_add(&registry, registry_mutex, tracker, reinterpret_cast<stream_function_t>(&Samples::gaze),
                                 subscribe_gaze, unsubscribe_gaze, release_gaze, &samples) == KAVRI_ORV_STATUS_OK &&
         peer.wait_for([](const auto& events) {
           return std::any_of(events.begin(), events.end(), [](const kavri_test::PrpPeerEvent& e) {
             return e.request_kind == PRP_COMMAND_ENUM_STREAM_START;
           });
         });
  }
  ~Setup() {
    eyetrackercache_clear();
    subscription_terminate();
    stream_pump_terminate();
    kavri_orv_internal_terminate();
    kavri_threads_mutex_destroy(registry_mutex);
    kavri_orv_set_lifecycle_state(nullptr, 0);
    if (api) kavri_api_destroy(api);
  }
  int64_t offset() {
    int64_t offset_us = 0;
    eyetracker_call(
        tracker,
        [](KavriOrvEyeTracker*, kavri_device_t** device, void* out) {
          *static_cast<int64_t*>(out) = (*device)->timesync.offset;
          return 0;
        },
        &offset_us, 1);
    return offset_us;
  }
  bool send(int count) {
    prp_stream_union_t record{};
    record.gaze_point = {0, 1, 0.5f, 0.25f};
    kavri_test::PrpPackages packages;
    packages.frames = {peer.stream_package(PRP_STREAM_ENUM_GAZE_POINT, record)};
    packages.count = count;
    packages.rate_hz = kRateHz;
    return peer.send_packages(packages);
  }
  // Waits until every sample arrived; false when one is missing at the deadline.
  bool wait(size_t count, int64_t deadline_us) {
    while (samples.count.load(std::memory_order_acquire) < count && monotonic_us() < deadline_us)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return samples.count.load() == count;
  }
};

void BM_ResearchGazeDelivery(benchmark::State& state) {
  constexpr int kSamples = 2400;  // two seconds
  Setup setup;
  if (!setup.ok) return state.SkipWithError("tracker on the peer");
  bool failed = false;
  size_t allocations = 0;
  for (auto _ : state) {
    setup.samples.reserve(kSamples);
    if (!setup.send(kSamples)) return state.SkipWithError("packages");
    const size_t start = kavri_bench::heap_allocations();
    failed |= !setup.wait(kSamples, monotonic_us() + 60000000);
    allocations += kavri_bench::heap_allocations() - start;
  }
  const kavri_bench::SocketBaseline bare = kavri_bench::measure_socket_delivery(kSamples, kRateHz);
  const double median = percentile(setup.samples.latency_us, 0.5);
  state.counters["median_us"] = median;
  state.counters["p99_us"] = percentile(setup.samples.latency_us, 0.99);
  state.counters["p999_us"] = percentile(setup.samples.latency_us, 0.999);
  state.counters["bare_median_us"] = bare.median_us;
  state.counters["bare_p999_us"] = bare.p999_us;
  state.counters["median_ratio"] = ratio(median, bare.median_us);
  // Whole process: the task thread's check and the test driver count too.
  state.counters["allocs_per_sample"] =
      static_cast<double>(allocations) / (static_cast<double>(state.iterations()) * kSamples);
  if (failed) state.SkipWithError("a sample was lost");
}

// Stands in for a device request of the connection check: a property get on
// the task thread, one round trip to the peer.
int property_request(KavriOrvEyeTracker*, kavri_device_t** device, void*) {
  if (!*device) return 0;
  float hz = 0;
  kavri_property_get(
      *device, PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY,
      [](const prp_property_union_t* value, void* out) { *static_cast<float*>(out) = value->advanced_gaze_output_frequency; },
      &hz);
  return 0;
}

void BM_ResearchGazeGapWithConnectionCheck(benchmark::State& state) {
  constexpr int kSamples = 1200 * 60;  // one minute
  Setup setup;
  if (!setup.ok) return state.SkipWithError("tracker on the peer");
  eyetracker_periodic_call_t* requests = nullptr;
  eyetracker_periodic_call_add(setup.tracker, property_request, nullptr, 2000, &requests);
  bool failed = false;
  int64_t peer_gap = 0;
  for (auto _ : state) {
    setup.samples.reserve(kSamples);
    setup.peer.clear_events();
    if (!setup.send(kSamples)) return state.SkipWithError("packages");
    failed |= !setup.wait(kSamples, monotonic_us() + 180000000);
    std::vector<int64_t> writes;
    for (const kavri_test::PrpPeerEvent& event : setup.peer.events())
      if (event.kind == kavri_test::PrpPeerEventKind::sent) writes.push_back(event.host_time_us);
    peer_gap = largest_gap(writes);
  }
  eyetracker_periodic_call_remove(setup.tracker, requests);
  const int64_t gap = largest_gap(setup.samples.arrival_us);
  state.counters["max_gap_us"] = static_cast<double>(gap);
  state.counters["peer_max_write_gap_us"] = static_cast<double>(peer_gap);
  state.counters["gap_over_peer_us"] = static_cast<double>(gap - peer_gap);
  state.counters["gap_ratio"] = peer_gap > 0 ? static_cast<double>(gap) / static_cast<double>(peer_gap) : 0;
  if (failed) state.SkipWithError("a sample was lost");
}

BENCHMARK(BM_ResearchGazeDelivery)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResearchGazeGapWithConnectionCheck)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
