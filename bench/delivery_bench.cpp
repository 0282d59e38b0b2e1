// Callback delivery through the device-engine interface of either library
// (delivery_bench: libkavri_research, delivery_bench_lean: libkavri_research2,
// each labelled so), against the PRP service peer (another process, real sockets) writing gaze packages at 1200
// per second, each stamped with its device clock (CLOCK_MONOTONIC) at the
// write. A pump loop (kavri_wait_for_callbacks, then
// kavri_device_process_callbacks) delivers them to a gaze callback.
// - BM_UnixSocketBaseline: the same rate through a bare unix socket pair (a
//   writer thread, this thread polling and reading): the one-way latency and
//   largest gap the machine allows right now. Every delivery figure below is
//   also given as a ratio to it (measured once per run, before the first).
// - BM_GazeDelivery: the time from the peer's write to the user callback
//   (median, 99th and 99.9th percentile), heap allocations per sample, the
//   largest gap between two deliveries without other requests, and the
//   peer's own CPU share (it must sleep between packages).
// - BM_GazeDeliveryWithPropertyGets: the largest gap between two deliveries
//   while another thread makes a property get every 2 s.
// - BM_GazeDeliveryWithSlowRequests: the same while another thread
//   subscribes and unsubscribes a second stream and makes a property get
//   every 10 ms, each answered 50 ms late by the peer; beside it the peer's
//   own largest gap between two writes.
// - BM_LegacyGazeDelivery (libkavri_research only): a legacy tracker (the
//   simulated tracker, another process) writing gaze packages at 1200 per
//   second, each stamped with its device clock (CLOCK_MONOTONIC) at the
//   write, through the legacy module, the embedded service and the PRP
//   client to the gaze data callback: the time from the write to the
//   callback (median, 99th and 99.9th percentile) beside the socket
//   baseline, and heap allocations per sample after a warm-up.
// - BM_GazeFrameDecode: decoding one gaze package frame, beside
//   BM_MessageRecordZeroing, the cost of clearing a whole message record.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/malloc_counter.h"
#include "bench/socket_baseline.h"
#include "clients/velmo/src/core/device_operations.h"
#include "flavor/flavor.h"
#include "kavri/kavri_streams.h"
#include "kavri/kavri_subscriptions.h"
#include "protocols/platform_runtime_protocol/src/prp_deserialize.h"
#include "tests/peers/prp_service_peer.h"
#if !KAVRI_LEAN
#include "bench/legacy_tracker_lists.h"
#include "tests/peers/legacy_tracker_peer.h"
#endif

namespace {

using kavri_bench::largest_gap;
using kavri_bench::monotonic_us;
using kavri_bench::percentile;
using kavri_bench::ratio;

constexpr double kRateHz = 1200;

struct Samples {
  kavri_device_t* device = nullptr;
  std::vector<double> latency_us;
  std::vector<int64_t> arrival_us;
  static void gaze(const kavri_gaze_point_t* gaze, void* user) {
    auto* self = static_cast<Samples*>(user);
    if (self->latency_us.size() == self->latency_us.capacity()) return;
    const int64_t now = monotonic_us();
    // The peer's device clock is this host's monotonic clock: device time is the write's time.
    const int64_t written = gaze->system_time_stamp - self->device->timesync.offset;
    self->latency_us.push_back(static_cast<double>(now - written));
    self->arrival_us.push_back(now);
  }
};

// ---- The bare socket baseline

using Baseline = kavri_bench::SocketBaseline;

const Baseline& baseline() {
  static const Baseline measured = kavri_bench::measure_socket_delivery(2400, kRateHz);
  return measured;
}

void report_beside_baseline(benchmark::State& state, const std::vector<double>& latency,
                            const std::vector<int64_t>& arrivals) {
  const Baseline& base = baseline();
  const double median = percentile(latency, 0.5);
  const double p99 = percentile(latency, 0.99);
  const double p999 = percentile(latency, 0.999);
  const auto gap = static_cast<double>(largest_gap(arrivals));
  state.counters["median_us"] = median;
  state.counters["p99_us"] = p99;
  state.counters["p999_us"] = p999;
  state.counters["max_gap_us"] = gap;
  state.counters["socket_median_us"] = base.median_us;
  state.counters["socket_max_gap_us"] = static_cast<double>(base.max_gap_us);
  state.counters["median_x_socket"] = ratio(median, base.median_us);
  state.counters["p99_x_socket"] = ratio(p99, base.p99_us);
  state.counters["p999_x_socket"] = ratio(p999, base.p999_us);
  state.counters["max_gap_x_socket"] = ratio(gap, static_cast<double>(base.max_gap_us));
  state.SetLabel(kavri::flavor::lean ? "libkavri_research2" : "libkavri_research");
}

void BM_UnixSocketBaseline(benchmark::State& state) {
  for (auto _ : state) {
    const Baseline& base = baseline();
    if (!base.ok) return state.SkipWithError("socket pair");
    state.counters["median_us"] = base.median_us;
    state.counters["p99_us"] = base.p99_us;
    state.counters["p999_us"] = base.p999_us;
    state.counters["max_gap_us"] = static_cast<double>(base.max_gap_us);
  }
}

// CPU time a process has used so far, in µs (user and system).
int64_t process_cpu_us(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE* file = std::fopen(path, "r");
  if (!file) return -1;
  char line[1024] = {};
  const bool read = std::fgets(line, sizeof line, file) != nullptr;
  std::fclose(file);
  const char* after_name = read ? std::strrchr(line, ')') : nullptr;
  unsigned long user = 0, system = 0;
  // Fields 3 to 13 come before utime and stime.
  if (!after_name || std::sscanf(after_name + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user,
                                 &system) != 2)
    return -1;
  return static_cast<int64_t>(user + system) * 1000000 / sysconf(_SC_CLK_TCK);
}

// The largest gap between two writes of gaze packages the peer logged.
int64_t peer_largest_send_gap(kavri_test::PrpServicePeer& peer) {
  std::vector<int64_t> writes;
  for (const kavri_test::PrpPeerEvent& event : peer.events())
    if (event.kind == kavri_test::PrpPeerEventKind::sent && event.operation == PRP_OPERATION_ENUM_STREAM_PACKAGE &&
        event.request_kind == PRP_STREAM_ENUM_GAZE_POINT)
      writes.push_back(event.host_time_us);
  return largest_gap(writes);
}

// ---- Delivery through the device engine

// A device on a fresh peer with gaze subscribed; the test device's clock is the host's.
struct Setup {
  kavri_test::PrpServicePeer peer;
  kavri_api_t* api = nullptr;
  kavri_device_t* device = nullptr;
  Samples samples;
  bool ok = false;
  explicit Setup(size_t capacity) {
    samples.latency_us.reserve(capacity);
    samples.arrival_us.reserve(capacity);
    if (!peer.start() || kavri_api_create(&api, nullptr, nullptr) != KAVRI_ERROR_NO_ERROR) return;
    if (kavri_device_create(api, peer.url().c_str(), KAVRI_FIELD_OF_USE_ANALYTICAL, &device) != KAVRI_ERROR_NO_ERROR)
      return;
    samples.device = device;
    ok = kavri_stream_subscribe(device, KAVRI_STREAM_GAZE_POINT,
                                reinterpret_cast<kavri_generic_callback_t>(&Samples::gaze),
                                &samples) == KAVRI_ERROR_NO_ERROR;
  }
  ~Setup() {
    if (device) kavri_device_destroy(device);
    if (api) kavri_api_destroy(api);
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
  // The pump loop; false when a sample is missing at the deadline or a pass failed.
  bool pump(size_t count) {
    bool failed = false;
    const int64_t deadline = monotonic_us() + 60000000;
    while (samples.latency_us.size() < count && monotonic_us() < deadline) {
      const kavri_error_t waited = kavri_wait_for_callbacks(1, &device);
      failed |= waited != KAVRI_ERROR_NO_ERROR && waited != KAVRI_ERROR_TIMED_OUT;
      failed |= kavri_device_process_callbacks(device) != KAVRI_ERROR_NO_ERROR;
    }
    return !failed && samples.latency_us.size() == count;
  }
};

void BM_GazeDelivery(benchmark::State& state) {
  constexpr int kSamples = 2400;  // two seconds
  Setup setup(kSamples);
  if (!setup.ok) return state.SkipWithError("device on the peer");
  baseline();
  bool failed = false;
  size_t allocations = 0;
  double peer_cpu_percent = 0;
  for (auto _ : state) {
    setup.samples.latency_us.clear();
    setup.samples.arrival_us.clear();
    const int64_t cpu_before = process_cpu_us(setup.peer.pid());
    const int64_t wall_before = monotonic_us();
    if (!setup.send(kSamples)) return state.SkipWithError("packages");
    const size_t start = kavri_bench::heap_allocations();
    failed |= !setup.pump(kSamples);
    allocations += kavri_bench::heap_allocations() - start;
    const int64_t cpu_after = process_cpu_us(setup.peer.pid());
    if (cpu_before >= 0 && cpu_after >= 0)
      peer_cpu_percent = 100.0 * static_cast<double>(cpu_after - cpu_before) /
                         static_cast<double>(std::max<int64_t>(monotonic_us() - wall_before, 1));
  }
  report_beside_baseline(state, setup.samples.latency_us, setup.samples.arrival_us);
  state.counters["peer_cpu_percent"] = peer_cpu_percent;
  state.counters["allocs_per_sample"] =
      static_cast<double>(allocations) / (static_cast<double>(state.iterations()) * kSamples);
  if (failed) state.SkipWithError("a sample was lost or processing failed");
}

void BM_GazeDeliveryWithPropertyGets(benchmark::State& state) {
  constexpr int kSamples = 8400;  // seven seconds: three property gets
  Setup setup(kSamples);
  if (!setup.ok) return state.SkipWithError("device on the peer");
  bool failed = false;
  for (auto _ : state) {
    setup.samples.latency_us.clear();
    setup.samples.arrival_us.clear();
    std::mutex mutex;
    std::condition_variable stop_requested;
    bool stop = false;
    std::atomic<int> gets{0};
    std::thread requests([&] {
      std::unique_lock<std::mutex> lock(mutex);
      while (!stop_requested.wait_for(lock, std::chrono::seconds(2), [&] { return stop; })) {
        lock.unlock();
        float hz = 0;
        kavri_property_get(
            setup.device, PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY,
            [](const prp_property_union_t* value, void* out) {
              *static_cast<float*>(out) = value->advanced_gaze_output_frequency;
            },
            &hz);
        gets.fetch_add(1);
        lock.lock();
      }
    });
    if (!setup.send(kSamples)) failed = true;
    failed |= !failed && !setup.pump(kSamples);
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
    }
    stop_requested.notify_one();
    requests.join();
    state.counters["property_gets"] = gets.load();
  }
  state.counters["max_gap_us"] = static_cast<double>(largest_gap(setup.samples.arrival_us));
  state.counters["p999_us"] = percentile(setup.samples.latency_us, 0.999);
  if (failed) state.SkipWithError("a sample was lost or processing failed");
}

void BM_GazeDeliveryWithSlowRequests(benchmark::State& state) {
  constexpr int kSamples = 6000;  // five seconds
  Setup setup(kSamples);
  if (!setup.ok) return state.SkipWithError("device on the peer");
  baseline();
  kavri_test::PrpFault late;
  late.times = -1;
  late.delay_ms = 50;
  if (!setup.peer.add_fault(late)) return state.SkipWithError("late answers");
  bool failed = false;
  for (auto _ : state) {
    setup.samples.latency_us.clear();
    setup.samples.arrival_us.clear();
    setup.peer.clear_events();
    std::atomic<bool> stop{false};
    std::atomic<int> requests{0}, failed_requests{0};
    std::thread other([&] {
      // The second stream's records are not looked at.
      const auto ignore = +[](const kavri_gaze_origin_t*, void*) {};
      bool subscribed = false;
      while (!stop.load()) {
        const kavri_error_t toggled =
            subscribed ? kavri_stream_unsubscribe(setup.device, KAVRI_STREAM_GAZE_ORIGIN)
                       : kavri_stream_subscribe(setup.device, KAVRI_STREAM_GAZE_ORIGIN,
                                                reinterpret_cast<kavri_generic_callback_t>(ignore), nullptr);
        subscribed = !subscribed;
        float hz = 0;
        const kavri_error_t got = kavri_property_get(
            setup.device, PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY,
            [](const prp_property_union_t* value, void* out) {
              *static_cast<float*>(out) = value->advanced_gaze_output_frequency;
            },
            &hz);
        failed_requests += (toggled != KAVRI_ERROR_NO_ERROR) + (got != KAVRI_ERROR_NO_ERROR);
        requests += 2;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (subscribed) kavri_stream_unsubscribe(setup.device, KAVRI_STREAM_GAZE_ORIGIN);
    });
    if (!setup.send(kSamples)) failed = true;
    failed |= !failed && !setup.pump(kSamples);
    stop.store(true);
    other.join();
    state.counters["requests"] = requests.load();
    state.counters["failed_requests"] = failed_requests.load();
  }
  report_beside_baseline(state, setup.samples.latency_us, setup.samples.arrival_us);
  const auto peer_gap = static_cast<double>(peer_largest_send_gap(setup.peer));
  state.counters["peer_max_send_gap_us"] = peer_gap;
  state.counters["max_gap_minus_peer_us"] = static_cast<double>(largest_gap(setup.samples.arrival_us)) - peer_gap;
  if (failed) state.SkipWithError("a sample was lost or processing failed");
}

#if !KAVRI_LEAN
// ---- Delivery from a legacy tracker

struct LegacySetup {
  kavri_test::LegacyTrackerPeer peer;
  kavri_api_t* api = nullptr;
  kavri_device_t* device = nullptr;
  std::vector<double> latency_us;
  std::vector<int64_t> arrival_us;
  size_t warm_up = 0;
  size_t allocations_at_warm_up = 0;
  bool ok = false;

  // The tracker's clock is this host's monotonic clock: a sample's device
  // time is the time of its write.
  static void gaze(const kavri_gaze_data_t* gaze, void* user) {
    auto* self = static_cast<LegacySetup*>(user);
    if (self->latency_us.size() == self->latency_us.capacity()) return;
    const int64_t now = monotonic_us();
    self->latency_us.push_back(static_cast<double>(now - gaze->device_time_stamp));
    self->arrival_us.push_back(now);
    if (self->latency_us.size() == self->warm_up) self->allocations_at_warm_up = kavri_bench::heap_allocations();
  }

  LegacySetup(int samples, size_t warm_up_samples) : warm_up(warm_up_samples) {
    latency_us.reserve(static_cast<size_t>(samples));
    arrival_us.reserve(static_cast<size_t>(samples));
    kavri_test::LegacyStreamScript script;
    script.message_id = 1280;
    script.rate_hz = static_cast<uint32_t>(kRateHz);
    script.limit = static_cast<uint32_t>(samples);
    ok = peer.script_stream(script) && peer.set_answer(1200, 0, kavri_bench::legacy_stream_types({1280})) &&
         peer.set_answer(1210, 0, kavri_bench::legacy_no_columns()) && peer.start() &&
         kavri_api_create(&api, nullptr, nullptr) == KAVRI_ERROR_NO_ERROR &&
         kavri_device_create(api, peer.url().c_str(), KAVRI_FIELD_OF_USE_ANALYTICAL, &device) == KAVRI_ERROR_NO_ERROR;
  }
  ~LegacySetup() {
    if (device) kavri_device_destroy(device);
    if (api) kavri_api_destroy(api);
  }
};

void BM_LegacyGazeDelivery(benchmark::State& state) {
  constexpr int kSamples = 2400;  // two seconds
  constexpr size_t kWarmUp = 240;
  LegacySetup setup(kSamples, kWarmUp);
  if (!setup.ok) return state.SkipWithError("device on the legacy tracker");
  baseline();
  bool failed = false;
  size_t allocations = 0;
  for (auto _ : state) {
    setup.latency_us.clear();
    setup.arrival_us.clear();
    // The subscription starts the tracker's stream of kSamples packages.
    if (kavri_gaze_data_subscribe(setup.device, &LegacySetup::gaze, &setup) != KAVRI_ERROR_NO_ERROR)
      return state.SkipWithError("subscription");
    const int64_t deadline = monotonic_us() + 60000000;
    while (setup.latency_us.size() < kSamples && monotonic_us() < deadline) {
      kavri_wait_for_callbacks(1, &setup.device);
      failed |= kavri_device_process_callbacks(setup.device) != KAVRI_ERROR_NO_ERROR;
    }
    failed |= setup.latency_us.size() != kSamples;
    allocations += kavri_bench::heap_allocations() - setup.allocations_at_warm_up;
    failed |= kavri_gaze_data_unsubscribe(setup.device) != KAVRI_ERROR_NO_ERROR;
  }
  report_beside_baseline(state, setup.latency_us, setup.arrival_us);
  state.counters["allocs_per_sample"] =
      static_cast<double>(allocations) / (static_cast<double>(state.iterations()) * (kSamples - kWarmUp));
  if (failed) state.SkipWithError("a sample was lost or processing failed");
}
#endif

// ---- Decoding one gaze package

std::vector<uint8_t> gaze_frame() {
  kavri_test::PrpServicePeer encoder;  // not started: only its encoder is used
  prp_stream_union_t record{};
  record.gaze_point = {123456789, 1, 0.5f, 0.25f};
  return encoder.stream_package(PRP_STREAM_ENUM_GAZE_POINT, record);
}

void discard(logging_level, void*, const char*, const char*, logging_tag_list, const logging_metadata*) {}

void BM_GazeFrameDecode(benchmark::State& state) {
  const std::vector<uint8_t> frame = gaze_frame();
  const logging_setup quiet{discard, nullptr, "PRP", nullptr};
  static prp_message_t decoded;
  size_t consumed = 0;
  for (auto _ : state) {
    if (prp_deserialize(frame.data(), frame.size(), &decoded, &consumed, quiet) != PRP_ERROR_NO_ERROR)
      return state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(&decoded);
  }
  state.counters["frame_bytes"] = static_cast<double>(frame.size());
}

// The baseline of the decode: clearing the whole record once.
void BM_MessageRecordZeroing(benchmark::State& state) {
  static prp_message_t message;
  for (auto _ : state) {
    std::memset(static_cast<void*>(&message), 0, sizeof message);
    benchmark::DoNotOptimize(&message);
    benchmark::ClobberMemory();
  }
  state.counters["record_bytes"] = static_cast<double>(sizeof(prp_message_t));
}

BENCHMARK(BM_UnixSocketBaseline)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GazeDelivery)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GazeDeliveryWithPropertyGets)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GazeDeliveryWithSlowRequests)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
#if !KAVRI_LEAN
BENCHMARK(BM_LegacyGazeDelivery)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_GazeFrameDecode);
BENCHMARK(BM_MessageRecordZeroing);

}  // namespace
