// Gaze delivery of the lean library: the PRP service peer (another process,
// real sockets) writes gaze data packages at 1200 per second, each stamped
// with its device clock (CLOCK_MONOTONIC) at the write; the device pump only
// stores them and the tracker's delivery thread calls the application's
// callback subscribed with kavri_research_subscribe_to_gaze_data.
// - BM_LeanGazeDelivery: the time from the peer's write to the callback
//   (median, 99th and 99.9th percentile), samples dropped (none expected) and
//   heap allocations per sample made by the device pump thread, beside a bare
//   socket receiver measured in the same run.
// - BM_LeanGazeSlowCallback: the same stream to a callback that takes 2 ms,
//   slower than the samples come: the samples dropped (the oldest of a full
//   buffer: none while the backlog fits the ring), and the pump thread's
//   allocations per sample meanwhile.
// - Both: the memory a tracker with gaze subscribed adds to the process
//   (resident size from before the tracker to the stream's end), beside the
//   size of its gaze ring.
// - BM_LeanEyeImageCycles: six rounds of initialise, two trackers streaming
//   eye images (640 x 480) to a subscriber, and terminate: the resident size
//   after each round's terminate, and its growth from the first round to
//   the last (freed ring storage goes back to the system: none expected).
// - BM_LeanEyeImageTrackerMemory: one such round with images of the largest
//   size buffered (1600 x 1200): the memory each tracker adds while they
//   flow, beside the figure the header states (the eye image ring, the copy
//   the stream pump makes of each image, and the image as it is read and as
//   its region is copied for delivery).
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <malloc.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/gaze_peer.h"
#include "bench/malloc_counter.h"
#include "bench/socket_baseline.h"
#include "kavri/kavri_research.h"
#include "research/stream_buffer.h"
#include "research/stream_buffers.h"
#include "tests/peers/prp_service_peer.h"

namespace {

using kavri_bench::monotonic_us;
using kavri_bench::percentile;

constexpr double kRateHz = 1200;
constexpr int kSamples = 2400;  // two seconds

// Latencies, reserved up front so that recording allocates nothing.
struct Callback {
  std::vector<double> us = std::vector<double>(kSamples);
  std::atomic<size_t> count{0};
  std::atomic<int> tid{0};
  int delay_us = 0;
  static void gaze(KavriResearchGazeData* gaze, void* self) {
    auto* callback = static_cast<Callback*>(self);
    if (!callback->tid.load(std::memory_order_relaxed)) callback->tid = static_cast<int>(syscall(SYS_gettid));
    const size_t i = callback->count.load(std::memory_order_relaxed);
    if (i < callback->us.size()) callback->us[i] = static_cast<double>(monotonic_us() - gaze->device_time_stamp);
    callback->count.store(i + 1, std::memory_order_release);
    if (callback->delay_us) std::this_thread::sleep_for(std::chrono::microseconds(callback->delay_us));
  }
  // Until the stream has ended: no sample for 300 ms after it could have.
  void wait_for_end(int64_t sent_at_us) {
    const int64_t earliest_end = sent_at_us + static_cast<int64_t>(kSamples / kRateHz * 1e6);
    const int64_t deadline = earliest_end + 60000000;
    size_t seen = count.load();
    int64_t quiet_since = monotonic_us();
    while (monotonic_us() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const size_t now = count.load();
      if (now != seen) {
        seen = now;
        quiet_since = monotonic_us();
      } else if (monotonic_us() > earliest_end && monotonic_us() - quiet_since > 300000) {
        return;
      }
    }
  }
};

std::set<int> threads() {
  std::set<int> ids;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ids.insert(std::stoi(entry->d_name));
    closedir(dir);
  }
  return ids;
}

// The process's resident size in KiB.
double resident_kib() {
  long pages = 0, resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024;
}

bool send_gaze(kavri_test::PrpServicePeer& peer) { return kavri_bench::send_gaze(peer, kSamples, kRateHz); }

// A tracker on a fresh peer with the callback subscribed; the pump thread is
// the one new thread beside the delivery thread, which the first sample
// names.
struct Setup {
  kavri_test::PrpServicePeer peer;
  KavriResearchEyeTracker* tracker = nullptr;
  int pump_tid = 0;
  double resident_before_kib = 0;  // the library initialised, no tracker yet
  bool ok = false;
  explicit Setup(Callback& callback) {
    if (kavri_orv_initialize() != KAVRI_ORV_STATUS_OK) return;
    resident_before_kib = resident_kib();
    if (!peer.set_connect_response(kavri_bench::gaze_device()) || !peer.start() ||
        kavri_research_get_eyetracker(peer.url().c_str(), &tracker) != 0)
      return;
    const std::set<int> before = threads();
    if (kavri_research_subscribe_to_gaze_data(tracker, Callback::gaze, &callback) != 0) return;
    ok = peer.wait_for([](const auto& events) {
      for (const kavri_test::PrpPeerEvent& e : events)
        if (e.request_kind == PRP_COMMAND_ENUM_STREAM_START) return true;
      return false;
    });
    // One sample names the delivery thread; the other new one is the pump.
    const int delay = callback.delay_us;
    callback.delay_us = 0;
    prp_stream_union_t record{};
    kavri_test::PrpPackages one;
    one.frames = {peer.stream_package(PRP_STREAM_ENUM_ADVANCED_GAZE, record)};
    ok = ok && peer.send_packages(one);
    const int64_t deadline = monotonic_us() + 10000000;
    while (ok && !callback.count.load() && monotonic_us() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    callback.delay_us = delay;
    for (int id : threads())
      if (!before.count(id) && id != callback.tid.load()) pump_tid = id;
    ok = ok && callback.count.load() == 1 && pump_tid != 0;
    callback.count = 0;
  }
  ~Setup() { kavri_orv_terminate(); }
};

// Streams kSamples and reports what reached the callback.
void run(benchmark::State& state, int delay_us, bool latency) {
  Callback callback;
  callback.delay_us = delay_us;
  Setup setup(callback);
  if (!setup.ok) return state.SkipWithError("tracker on the peer");
  for (auto _ : state) {
    callback.count = 0;
    kavri_bench::count_thread_allocations(setup.pump_tid);
    const int64_t sent_at = monotonic_us();
    if (!send_gaze(setup.peer)) return state.SkipWithError("packages");
    callback.wait_for_end(sent_at);
  }
  const size_t pump_allocations = kavri_bench::thread_allocations();
  kavri_bench::count_thread_allocations(0);
  state.counters["tracker_rss_kib"] = resident_kib() - setup.resident_before_kib;
  state.counters["gaze_ring_kib"] = sizeof(stream_buffer<kavri_gaze_data_t, stream_ring_entries>) / 1024.0;
  const size_t delivered = std::min<size_t>(callback.count.load(), kSamples);
  state.counters["delivered"] = static_cast<double>(delivered);
  state.counters["dropped"] = static_cast<double>(kSamples - delivered);
  state.counters["pump_allocs_per_sample"] = static_cast<double>(pump_allocations) / kSamples;
  if (!latency) return;
  callback.us.resize(delivered);
  const kavri_bench::SocketBaseline bare = kavri_bench::measure_socket_delivery(kSamples, kRateHz);
  if (!bare.ok || delivered == 0) return state.SkipWithError("baseline");
  const double median = percentile(callback.us, 0.5);
  const double p99 = percentile(callback.us, 0.99);
  state.counters["median_us"] = median;
  state.counters["p99_us"] = p99;
  state.counters["p999_us"] = percentile(callback.us, 0.999);
  state.counters["socket_median_us"] = bare.median_us;
  state.counters["socket_p99_us"] = bare.p99_us;
  state.counters["socket_p999_us"] = bare.p999_us;
  state.counters["median_x_socket"] = kavri_bench::ratio(median, bare.median_us);
  state.counters["p99_x_socket"] = kavri_bench::ratio(p99, bare.p99_us);
}

void BM_LeanGazeDelivery(benchmark::State& state) { run(state, 0, true); }
void BM_LeanGazeSlowCallback(benchmark::State& state) { run(state, 2000, false); }

struct Images {
  std::atomic<int> count{0};
  static void on_image(KavriOrvEyeImage*, void* self) { static_cast<Images*>(self)->count.fetch_add(1); }
};

// One round: two trackers, each sent `kImages` images that all arrive; the
// memory each tracker holds once they have: the resident size it added, with
// what the process has freed given back first (the test's own frames, the
// copies of the regions made while delivering).
constexpr int kImages = 20;
bool eye_image_round(int width, int height, double* tracker_rss_kib) {
  if (kavri_orv_initialize() != KAVRI_ORV_STATUS_OK) return false;
  malloc_trim(0);
  const double before_kib = resident_kib();
  bool ok = true;
  {
    kavri_test::PrpServicePeer peers[2];
    Images images[2];
    const std::vector<uint8_t> pixels(size_t(width) * height, 7);
    for (int i = 0; i < 2 && ok; ++i) {
      prp_command_device_connect_response_t device = kavri_test::PrpServicePeer::default_connect_response();
      device.streams[device.stream_count++] = PRP_STREAM_ENUM_DIAGNOSTICS_IMAGE;
      std::snprintf(device.device_info.serial_number, sizeof device.device_info.serial_number, "IMAGES%d", i);
      KavriResearchEyeTracker* tracker = nullptr;
      ok = peers[i].set_connect_response(device) && peers[i].start() &&
           kavri_research_get_eyetracker(peers[i].url().c_str(), &tracker) == 0 &&
           kavri_research_subscribe_to_eye_image(tracker, Images::on_image, &images[i]) == 0 &&
           peers[i].wait_for([](const auto& events) {
             for (const kavri_test::PrpPeerEvent& e : events)
               if (e.request_kind == PRP_COMMAND_ENUM_STREAM_START) return true;
             return false;
           });
    }
    for (int i = 0; i < 2 && ok; ++i) {
      prp_stream_union_t record{};
      auto& image = record.diagnostics_image;
      image.timestamp = 1000;
      image.value_a = 8;
      image.image_count = 1;
      image.images[0] = {{1, 0, 0, static_cast<uint32_t>(width), static_cast<uint32_t>(height), 0, 0}};
      image.image_type = 2;
      image.data_length = pixels.size();
      image.data = pixels.data();
      kavri_test::PrpPackages packages;
      packages.frames = {peers[i].stream_package(PRP_STREAM_ENUM_DIAGNOSTICS_IMAGE, record)};
      packages.count = kImages;
      packages.rate_hz = 200;  // the ring holds three: none is dropped
      packages.stamp = false;
      ok = peers[i].send_packages(packages);
    }
    const int64_t deadline = monotonic_us() + 30000000;
    while (ok && (images[0].count.load() < kImages || images[1].count.load() < kImages) && monotonic_us() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ok = ok && images[0].count.load() == kImages && images[1].count.load() == kImages;
    // The test's own copy of the pixels is not the trackers'.
    malloc_trim(0);
    *tracker_rss_kib = (resident_kib() - before_kib - pixels.size() / 1024.0) / 2;
  }
  return kavri_orv_terminate() == KAVRI_ORV_STATUS_OK && ok;
}

void BM_LeanEyeImageCycles(benchmark::State& state) {
  constexpr int kRounds = 6;
  std::vector<double> after;
  for (auto _ : state)
    for (int round = 0; round < kRounds; ++round) {
      double tracker_kib = 0;
      if (!eye_image_round(640, 480, &tracker_kib)) return state.SkipWithError("eye images on the peers");
      after.push_back(resident_kib());
    }
  state.counters["rss_after_first_kib"] = after.front();
  state.counters["rss_after_last_kib"] = after.back();
  state.counters["growth_per_round_kib"] = (after.back() - after.front()) / (kRounds - 1);
}

void BM_LeanEyeImageTrackerMemory(benchmark::State& state) {
  double tracker_kib = 0;
  for (auto _ : state)
    if (!eye_image_round(1600, 1200, &tracker_kib)) return state.SkipWithError("eye images on the peers");
  static_assert(size_t(1600) * 1200 == eye_image_pixel_capacity);
  // The header's figure: 17.3 MB per tracker with eye images (the ring and
  // the pump's copy), and as much as the largest image twice while they are
  // read and cut into regions: 21.1 MB.
  const double stated_kib =
      (sizeof(stream_buffer<eye_image_t, eye_image_ring_entries>) + sizeof(eye_image_t) + 2 * eye_image_pixel_capacity) /
      1024.0;
  state.counters["tracker_rss_kib"] = tracker_kib;
  state.counters["stated_kib"] = stated_kib;
  state.counters["rss_x_stated"] = kavri_bench::ratio(tracker_kib, stated_kib);
}

BENCHMARK(BM_LeanGazeDelivery)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LeanGazeSlowCallback)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LeanEyeImageCycles)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LeanEyeImageTrackerMemory)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
