// Gaze after a reconnection, through the research interface of each library:
// the PRP service peer (another process, real sockets) writes gaze data
// packages at 1200 per second, each stamped with its device clock
// (CLOCK_MONOTONIC) at its place on the rate's grid. The peer is killed and
// started again; as soon as the tracker has started the gaze stream on the
// new service, the peer writes the next connection's samples. The figure is
// the delay from the first sample of a new connection to its delivery,
// beside the steady-state latency measured in the same run (and a bare
// socket receiver), and the samples lost or reported as overflowing.
// A second figure is the time gaze takes to come back once the restarted
// service is ready, after restarts at once and after 0.3 s (sooner than the
// connection check's next run, the old device still in place) beside the
// same after a 3 s outage, in one run, with the losses reported.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench/gaze_peer.h"
#include "bench/socket_baseline.h"
#include "kavri/kavri_research.h"
#include "tests/peers/prp_service_peer.h"

namespace {

using kavri_bench::monotonic_us;
using kavri_bench::percentile;

constexpr double kRateHz = 1200;
constexpr int kSamplesPerConnection = 1200;  // one second
constexpr int kReconnections = 5;
constexpr int kConnections = kReconnections + 1;
constexpr int32_t kConnectionLost = 0;
constexpr int32_t kBufferOverflow = 10;  // the lean library's; the full one never reports it

// Device time and delay of every sample, reserved up front so that recording
// allocates nothing.
struct Samples {
  std::vector<int64_t> device_time = std::vector<int64_t>(kConnections * kSamplesPerConnection);
  std::vector<double> delay_us = std::vector<double>(kConnections * kSamplesPerConnection);
  std::atomic<size_t> count{0};
  std::atomic<int> lost_connections{0};
  std::atomic<int> overflows{0};

  static void gaze(KavriResearchGazeData* gaze, void* self) {
    auto* samples = static_cast<Samples*>(self);
    const size_t i = samples->count.load(std::memory_order_relaxed);
    if (i == samples->delay_us.size()) return;
    samples->device_time[i] = gaze->device_time_stamp;
    samples->delay_us[i] = static_cast<double>(monotonic_us() - gaze->device_time_stamp);
    samples->count.store(i + 1, std::memory_order_release);
  }
  static void notification(KavriOrvNotification* notification, void* self) {
    auto* samples = static_cast<Samples*>(self);
    if (notification->notification_type == kConnectionLost) ++samples->lost_connections;
    if (notification->notification_type == kBufferOverflow) ++samples->overflows;
  }
  // Until `total` samples arrived, or `quiet_ms` passed without one.
  void wait_for(size_t total, int quiet_ms) const {
    size_t seen = count.load();
    int64_t quiet_since = monotonic_us();
    while (count.load(std::memory_order_acquire) < total && monotonic_us() - quiet_since < quiet_ms * 1000) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (count.load() != seen) {
        seen = count.load();
        quiet_since = monotonic_us();
      }
    }
  }
};

bool wait_until(const std::function<bool()>& done, int timeout_ms) {
  const int64_t deadline = monotonic_us() + timeout_ms * 1000;
  while (!done()) {
    if (monotonic_us() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// When (CLOCK_MONOTONIC, µs) the gaze stream was started on the peer
// process of this instance; 0 when it was not within the peer's deadline.
int64_t gaze_start_time(kavri_test::PrpServicePeer& peer, int32_t instance) {
  int64_t at = 0;
  peer.wait_for([&](const std::vector<kavri_test::PrpPeerEvent>& events) {
    for (const kavri_test::PrpPeerEvent& e : events)
      if (e.instance == instance && e.request_kind == PRP_COMMAND_ENUM_STREAM_START) {
        at = e.host_time_us;
        return true;
      }
    return false;
  });
  return at;
}

bool gaze_started(kavri_test::PrpServicePeer& peer, int32_t instance) { return gaze_start_time(peer, instance) != 0; }

// A tracker of the peer's address with notifications and gaze subscribed.
bool subscribe(kavri_test::PrpServicePeer& peer, Samples& samples) {
  KavriResearchEyeTracker* tracker = nullptr;
  return peer.set_connect_response(kavri_bench::gaze_device()) && peer.start() &&
         kavri_research_get_eyetracker(peer.url().c_str(), &tracker) == 0 &&
         kavri_research_subscribe_to_notifications(tracker, Samples::notification, &samples) == 0 &&
         kavri_research_subscribe_to_gaze_data(tracker, Samples::gaze, &samples) == 0;
}

// Kills the peer, waits until the tracker reports the loss, starts the peer
// again and shows the tracker its address until it connects, as a browser
// would on each of its passes.
bool reconnect(kavri_test::PrpServicePeer& peer, Samples& samples) {
  const int lost = samples.lost_connections.load();
  peer.stop();
  if (!wait_until([&] { return samples.lost_connections.load() > lost; }, 20000) || !peer.restart()) return false;
  KavriResearchEyeTracker* tracker = nullptr;
  return wait_until([&] { return kavri_research_get_eyetracker(peer.url().c_str(), &tracker) == 0; }, 20000);
}

void BM_ResearchGazeAfterReconnection(benchmark::State& state) {
  if (kavri_orv_initialize() != KAVRI_ORV_STATUS_OK) return state.SkipWithError("initialisation");
  kavri_test::PrpServicePeer peer;
  Samples samples;
  bool ok = subscribe(peer, samples);
  // Where each connection's samples begin in the record, and the moment just
  // before its first sample is due (the peer's grid starts at the send).
  std::vector<size_t> begins;
  std::vector<int64_t> firsts;
  for (auto _ : state) {
    for (int32_t instance = 0; ok && instance < kConnections; ++instance) {
      ok = (instance == 0 || reconnect(peer, samples)) && gaze_started(peer, instance);
      begins.push_back(samples.count.load());
      firsts.push_back(monotonic_us());
      ok = ok && kavri_bench::send_gaze(peer, kSamplesPerConnection, kRateHz);
      samples.wait_for(begins.back() + kSamplesPerConnection, 2000);
    }
  }
  kavri_orv_terminate();
  const kavri_bench::SocketBaseline bare = kavri_bench::measure_socket_delivery(kSamplesPerConnection, kRateHz);
  if (!ok || !bare.ok) return state.SkipWithError("peer or tracker");
  begins.push_back(samples.count.load());

  // Steady state: the first connection's samples after its first 100 ms.
  // First samples: from the due time of a connection's first sample (its
  // device time, on the peer's grid from the send on) to the connection's
  // first delivery, whichever sample that is (a lean ring that overflowed
  // has dropped the first ones); the first connection's is the baseline of
  // the reconnections', with the same start of the peer's writes.
  std::vector<double> steady;
  std::vector<double> first_after_reconnection;
  double first_of_first_connection = 0;
  size_t lost = 0;
  for (size_t c = 0; c + 1 < begins.size(); ++c) {
    const size_t got = begins[c + 1] - begins[c];
    lost += got < kSamplesPerConnection ? kSamplesPerConnection - got : 0;
    if (got == 0) continue;
    const double delivered_at = static_cast<double>(samples.device_time[begins[c]]) + samples.delay_us[begins[c]];
    const double first_delay = delivered_at - static_cast<double>(firsts[c]);
    if (c > 0) {
      first_after_reconnection.push_back(first_delay);
      continue;
    }
    first_of_first_connection = first_delay;
    for (size_t i = begins[c]; i < begins[c + 1]; ++i)
      if (samples.device_time[i] >= firsts[c] + 100000) steady.push_back(samples.delay_us[i]);
  }
  if (steady.empty() || first_after_reconnection.empty()) return state.SkipWithError("no samples");
  const double steady_median = percentile(steady, 0.5);
  const double reconnection_median = percentile(first_after_reconnection, 0.5);
  state.counters["steady_median_us"] = steady_median;
  state.counters["steady_p99_us"] = percentile(steady, 0.99);
  state.counters["connect_first_us"] = first_of_first_connection;
  state.counters["reconnect_first_median_us"] = reconnection_median;
  state.counters["reconnect_first_max_us"] =
      *std::max_element(first_after_reconnection.begin(), first_after_reconnection.end());
  state.counters["reconnect_over_steady"] = kavri_bench::ratio(reconnection_median, steady_median);
  state.counters["socket_median_us"] = bare.median_us;
  state.counters["lost_samples"] = static_cast<double>(lost);
  state.counters["overflow_reports"] = samples.overflows.load();
}

BENCHMARK(BM_ResearchGazeAfterReconnection)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

constexpr int kOutagesMs[] = {3000, 0, 300};  // the long one first: the baseline
constexpr int kRoundsPerOutage = 4;
// 0.4 s: the check that made the connection has ended before the next kill.
constexpr int kSamplesAfterRestart = 480;
static_assert((kRoundsPerOutage * std::size(kOutagesMs) + 1) * kSamplesAfterRestart <=
              kConnections * kSamplesPerConnection);

// Gaze back after the service is ready: from the restart's end (all its
// servers listen) to the gaze stream's start on it, plus the delay from the
// moment the peer starts writing to the delivery of the first sample. A
// sighting spent on the old device shows as a wait for the browser's next
// pass. The outages take turns, so that the machine's load weighs on each
// alike.
void BM_ResearchGazeBackAfterRestart(benchmark::State& state) {
  if (kavri_orv_initialize() != KAVRI_ORV_STATUS_OK) return state.SkipWithError("initialisation");
  kavri_test::PrpServicePeer peer;
  Samples samples;
  bool ok = subscribe(peer, samples) && gaze_started(peer, 0) &&
            kavri_bench::send_gaze(peer, kSamplesAfterRestart, kRateHz);
  samples.wait_for(kSamplesAfterRestart, 2000);
  std::vector<double> back[std::size(kOutagesMs)];
  int32_t instance = 0;
  for (auto _ : state) {
    for (int round = 0; ok && round < kRoundsPerOutage; ++round) {
      for (size_t k = 0; ok && k < std::size(kOutagesMs); ++k) {
        const size_t before = samples.count.load();
        peer.stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(kOutagesMs[k]));
        ok = peer.restart();
        const int64_t ready = monotonic_us();
        ++instance;
        // Its address seen once at once, as a browser's pass would; the
        // library's own browser sees it again on its later passes.
        KavriResearchEyeTracker* tracker = nullptr;
        if (ok) kavri_research_get_eyetracker(peer.url().c_str(), &tracker);
        const int64_t started = ok ? gaze_start_time(peer, instance) : 0;
        const int64_t sent = monotonic_us();
        ok = started != 0 && kavri_bench::send_gaze(peer, kSamplesAfterRestart, kRateHz);
        samples.wait_for(before + kSamplesAfterRestart, 2000);
        ok = ok && samples.count.load() > before;
        if (!ok) break;
        const double delivered_at = static_cast<double>(samples.device_time[before]) + samples.delay_us[before];
        back[k].push_back(static_cast<double>(started - ready) + (delivered_at - static_cast<double>(sent)));
      }
    }
  }
  kavri_orv_terminate();
  if (!ok) return state.SkipWithError("peer or tracker");
  const double long_median = percentile(back[0], 0.5);
  double slowest_fast_median = 0;
  for (size_t k = 0; k < std::size(kOutagesMs); ++k) {
    const std::string outage = std::to_string(kOutagesMs[k]) + "ms";
    const double median = percentile(back[k], 0.5);
    state.counters["back_after_" + outage + "_median_us"] = median;
    state.counters["back_after_" + outage + "_max_us"] = *std::max_element(back[k].begin(), back[k].end());
    if (k > 0) slowest_fast_median = std::max(slowest_fast_median, median);
  }
  state.counters["rounds_per_outage"] = kRoundsPerOutage;
  // One each restart: the first connection was reported lost before every
  // return, however soon the service was back.
  state.counters["restarts"] = kRoundsPerOutage * static_cast<int>(std::size(kOutagesMs));
  state.counters["losses_reported"] = samples.lost_connections.load();
  // The goal: at most 0.2 s more than after the long outage.
  state.counters["fast_minus_long_median_us"] = slowest_fast_median - long_median;
  state.counters["fast_over_long"] = kavri_bench::ratio(slowest_fast_median, long_median);
}

BENCHMARK(BM_ResearchGazeBackAfterRestart)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
