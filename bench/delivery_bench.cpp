// Callback delivery through the device-engine interface, against the PRP
// service peer (another process, real sockets) writing gaze packages at 1200
// per second, each stamped with its device clock (CLOCK_MONOTONIC) at the
// write. A pump loop (kavri_wait_for_callbacks, then
// kavri_device_process_callbacks) delivers them to a gaze callback.
// - BM_GazeDelivery: the time from the peer's write to the user callback
//   (median, 99th and 99.9th percentile), heap allocations per sample, and the
//   largest gap between two deliveries without other requests.
// - BM_GazeDeliveryWithPropertyGets: the largest gap between two deliveries
//   while another thread makes a property get every 2 s.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/malloc_counter.h"
#include "clients/velmo/src/core/device_operations.h"
#include "kavri/kavri_streams.h"
#include "tests/peers/prp_service_peer.h"

namespace {

constexpr double kRateHz = 1200;

int64_t monotonic_us() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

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

int64_t largest_gap(const std::vector<int64_t>& arrivals) {
  int64_t largest = 0;
  for (size_t i = 1; i < arrivals.size(); ++i) largest = std::max(largest, arrivals[i] - arrivals[i - 1]);
  return largest;
}

double percentile(std::vector<double> samples, double fraction) {
  if (samples.empty()) return 0;
  const size_t index = std::min(samples.size() - 1, static_cast<size_t>(fraction * static_cast<double>(samples.size())));
  std::nth_element(samples.begin(), samples.begin() + static_cast<long>(index), samples.end());
  return samples[index];
}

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
  bool failed = false;
  size_t allocations = 0;
  for (auto _ : state) {
    setup.samples.latency_us.clear();
    setup.samples.arrival_us.clear();
    if (!setup.send(kSamples)) return state.SkipWithError("packages");
    const size_t start = kavri_bench::heap_allocations();
    failed |= !setup.pump(kSamples);
    allocations += kavri_bench::heap_allocations() - start;
  }
  state.counters["median_us"] = percentile(setup.samples.latency_us, 0.5);
  state.counters["p99_us"] = percentile(setup.samples.latency_us, 0.99);
  state.counters["p999_us"] = percentile(setup.samples.latency_us, 0.999);
  state.counters["max_gap_us"] = static_cast<double>(largest_gap(setup.samples.arrival_us));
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

BENCHMARK(BM_GazeDelivery)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GazeDeliveryWithPropertyGets)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
