// Gaze delivery over minutes through the research interface of each library
// (built once per library): PRP service peers (other processes, real
// sockets) write gaze data packages at 1200 per second, each stamped with
// the peer's device clock (CLOCK_MONOTONIC) at its write, to one tracker
// each; a bare socket receiver takes stamps at the same rate in the same run.
// - BM_ResearchGazeGap: the longest gap between two callbacks of a tracker
//   beyond the sender's own longest pause (the largest step between two
//   written stamps), the latency from write to callback (median, 99th and
//   99.9th percentile, and the latest sample) beside the socket receiver's,
//   and the samples lost or out of order; the worst tracker counts. Since
//   the sender's longest pause may come anywhere (often at the start), the
//   most any gap between two callbacks outgrew the gap between the same
//   two writes is reported too: a stall of the library's own. The socket
//   receiver's figures stand beside each, its gap also beyond its own
//   writer's longest pause, and the ratios to them. Beside them, the tail
//   of a second socket receiver that hands each stamp to another thread, as
//   the lean library's buffered delivery does: what the machine's wake-ups
//   of one thread by another cost there; and of a third that does the same
//   with its second thread pinned to another processor than its reader and
//   writer (where the run may use two or more): what each of those wake-ups
//   costs where it must reach another processor, as the lean library's do
//   whenever the scheduler puts its two threads apart. The receivers run at
//   the same time as the trackers, and so share the processors with them
//   and each other.
// Settings: KAVRI_BENCH_GAZE_SECONDS (20 by default) and
// KAVRI_BENCH_GAZE_TRACKERS (1); --benchmark_repetitions for several runs.
// Stresses: KAVRI_BENCH_GAZE_BUSY_LOOPS, threads that spin throughout on
// the cores the run is pinned to; KAVRI_BENCH_GAZE_CLOCK_MS, the
// trackers' clocks measured at this interval throughout;
// KAVRI_BENCH_GAZE_CLOCK_LATE_MS, every clock answer of the peers late by
// this much to twice as much; KAVRI_BENCH_GAZE_JOINED, packages per write (48:
// a sender whose ticks come 40 ms apart). KAVRI_BENCH_GAZE_HOLD_PROBE=1: the
// longest the machine held a thread due to wake on any processor of the run
// (MachineHolds), and how much of the longest gap a hold covered, and which.
// More trackers, measurements under way more often and for longer, bursts,
// and busy loops on the cores the run is pinned to make a stall that waits
// on another tracker, a periodic task or a time-out show sooner.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "bench/gaze_peer.h"
#include "bench/socket_baseline.h"
#include "kavri/kavri_research.h"
#include "tests/peers/prp_service_peer.h"

namespace {

using kavri_bench::monotonic_us;
using kavri_bench::percentile;
using kavri_bench::ratio;

constexpr double kRateHz = 1200;

int setting(const char* name, int fallback) {
  const char* text = std::getenv(name);
  const int value = text ? std::atoi(text) : 0;
  return value > 0 ? value : fallback;
}

// What one tracker's callback records, reserved up front so that recording
// allocates nothing.
struct Samples {
  std::vector<int64_t> written_us;  // the device stamp: the peer's write
  std::vector<int64_t> arrival_us;
  std::atomic<size_t> count{0};
  explicit Samples(size_t n) : written_us(n), arrival_us(n) {}

  static void gaze(KavriResearchGazeData* gaze, void* self) {
    auto* samples = static_cast<Samples*>(self);
    const size_t i = samples->count.load(std::memory_order_relaxed);
    if (i == samples->arrival_us.size()) return;
    samples->arrival_us[i] = monotonic_us();
    samples->written_us[i] = gaze->device_time_stamp;
    samples->count.store(i + 1, std::memory_order_release);
  }
};

struct Tracker {
  kavri_test::PrpServicePeer peer;
  std::unique_ptr<Samples> samples;
};

// Each peer is a device of its own serial number: one device at two
// addresses would be one tracker.
bool subscribe(Tracker& tracker, size_t count, int index) {
  tracker.samples = std::make_unique<Samples>(count);
  prp_command_device_connect_response_t device = kavri_bench::gaze_device();
  std::snprintf(device.device_info.serial_number, sizeof device.device_info.serial_number, "GAP%d", index);
  KavriResearchEyeTracker* handle = nullptr;
  if (const char* late = std::getenv("KAVRI_BENCH_GAZE_CLOCK_LATE_MS")) {
    kavri_test::PrpLateWindows windows;
    windows.first_us = 1;
    windows.length_us = int64_t{1} << 50;
    windows.delay_ms = std::atoi(late);
    windows.spread_ms = std::atoi(late);
    tracker.peer.set_late_windows(windows);
  }
  return tracker.peer.set_connect_response(device) && tracker.peer.start() &&
         kavri_research_get_eyetracker(tracker.peer.url().c_str(), &handle) == 0 &&
         kavri_research_subscribe_to_gaze_data(handle, Samples::gaze, tracker.samples.get()) == 0 &&
         tracker.peer.wait_for([](const auto& events) {
           return std::any_of(events.begin(), events.end(), [](const kavri_test::PrpPeerEvent& e) {
             return e.request_kind == PRP_COMMAND_ENUM_STREAM_START;
           });
         });
}

bool send(Tracker& tracker, int32_t count) {
  kavri_test::PrpPackages packages = kavri_bench::gaze_packages(tracker.peer, count, kRateHz);
  packages.logged = false;  // minutes of writes would fill the peer's log
  packages.stamp_at_write = true;
  packages.joined = setting("KAVRI_BENCH_GAZE_JOINED", 1);
  return tracker.peer.send_packages(packages);
}

// Until every tracker has all its samples, or none came for a second after
// the last could have been written.
void wait_for_end(const std::vector<std::unique_ptr<Tracker>>& trackers, size_t count, int64_t sent_at_us) {
  const int64_t earliest_end = sent_at_us + static_cast<int64_t>(static_cast<double>(count) / kRateHz * 1e6);
  size_t seen = 0;
  int64_t quiet_since = monotonic_us();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    size_t now = 0;
    for (const auto& tracker : trackers) now += tracker->samples->count.load(std::memory_order_acquire);
    if (now == count * trackers.size()) return;
    if (now != seen) {
      seen = now;
      quiet_since = monotonic_us();
    } else if (monotonic_us() > earliest_end && monotonic_us() - quiet_since > 1000000) {
      return;
    }
  }
}

// One tracker's figures.
struct Figures {
  int64_t gap_us = 0;           // longest between two callbacks
  int64_t gap_end_us = 0;       // when it ended (monotonic_us)
  int64_t first_write_us = 0;
  int64_t sender_pause_us = 0;  // longest between two writes
  int64_t added_us = 0;         // most a gap between callbacks outgrew its writes' gap
  std::vector<double> latency_us;
  size_t lost = 0;
  size_t out_of_order = 0;
};

Figures figures_of(const Samples& samples, size_t sent) {
  Figures f;
  const size_t got = std::min(samples.count.load(std::memory_order_acquire), sent);
  f.lost = sent - got;
  if (got > 0) f.first_write_us = samples.written_us[0];
  f.latency_us.reserve(got);
  for (size_t i = 0; i < got; ++i) {
    f.latency_us.push_back(static_cast<double>(samples.arrival_us[i] - samples.written_us[i]));
    if (i == 0) continue;
    if (samples.written_us[i] < samples.written_us[i - 1]) ++f.out_of_order;
    f.sender_pause_us = std::max(f.sender_pause_us, samples.written_us[i] - samples.written_us[i - 1]);
    const int64_t gap = samples.arrival_us[i] - samples.arrival_us[i - 1];
    f.added_us = std::max(f.added_us, gap - (samples.written_us[i] - samples.written_us[i - 1]));
    if (gap > f.gap_us) {
      f.gap_us = gap;
      f.gap_end_us = samples.arrival_us[i];
    }
  }
  return f;
}

void BM_ResearchGazeGap(benchmark::State& state) {
  const int seconds = setting("KAVRI_BENCH_GAZE_SECONDS", 20);
  const int tracker_count = setting("KAVRI_BENCH_GAZE_TRACKERS", 1);
  const auto count = static_cast<size_t>(seconds * kRateHz);
  if (kavri_orv_initialize() != KAVRI_ORV_STATUS_OK) return state.SkipWithError("initialisation");
  if (const char* interval = std::getenv("KAVRI_BENCH_GAZE_CLOCK_MS")) {
    time_synchronization_set_global_option("final_time_synchronization_interval", interval);
    time_synchronization_set_global_option("initial_time_synchronization_interval", interval);
  }
  std::vector<std::unique_ptr<Tracker>> trackers;
  bool ok = true;
  for (int i = 0; i < tracker_count && ok; ++i) {
    trackers.push_back(std::make_unique<Tracker>());
    ok = subscribe(*trackers.back(), count, i);
  }
  if (!ok) {
    kavri_orv_terminate();
    return state.SkipWithError("trackers on the peers");
  }
  kavri_bench::SocketBaseline bare;
  kavri_bench::SocketBaseline handed;
  kavri_bench::SocketBaseline across;
  std::atomic<bool> spinning{true};
  std::vector<std::thread> busy;
  for (int i = 0; i < setting("KAVRI_BENCH_GAZE_BUSY_LOOPS", 0); ++i)
    busy.emplace_back([&] {
      while (spinning.load(std::memory_order_relaxed)) {
      }
    });
  std::unique_ptr<kavri_bench::MachineHolds> holds;
  if (setting("KAVRI_BENCH_GAZE_HOLD_PROBE", 0) == 1) holds = std::make_unique<kavri_bench::MachineHolds>();
  for (auto _ : state) {
    std::thread socket([&] { bare = kavri_bench::measure_socket_delivery(static_cast<int>(count), kRateHz); });
    std::thread socket_handed_over(
        [&] { handed = kavri_bench::measure_socket_delivery_handed_over(static_cast<int>(count), kRateHz); });
    std::thread socket_across([&] {
      across = kavri_bench::measure_socket_delivery_handed_over(static_cast<int>(count), kRateHz, true);
    });
    const int64_t sent_at = monotonic_us();
    for (auto& tracker : trackers) ok = ok && send(*tracker, static_cast<int32_t>(count));
    if (ok) wait_for_end(trackers, count, sent_at);
    socket.join();
    socket_handed_over.join();
    socket_across.join();
  }
  spinning = false;
  for (std::thread& loop : busy) loop.join();
  if (holds) holds->stop();
  std::vector<Figures> all;
  for (const auto& tracker : trackers) all.push_back(figures_of(*tracker->samples, count));
  trackers.clear();
  kavri_orv_terminate();
  if (!ok) return state.SkipWithError("packages");
  if (!bare.ok || !handed.ok) return state.SkipWithError("the socket baselines");

  // The worst tracker: its gap beyond its sender's pause, its tail latency.
  int64_t gap_over = INT64_MIN;
  const Figures* worst = nullptr;
  double p99 = 0, p999 = 0, median = 0;
  size_t lost = 0, out_of_order = 0;
  int64_t added = 0;
  double latest = 0;
  for (const Figures& f : all) {
    if (f.gap_us - f.sender_pause_us > gap_over) {
      gap_over = f.gap_us - f.sender_pause_us;
      worst = &f;
    }
    median = std::max(median, percentile(f.latency_us, 0.5));
    p99 = std::max(p99, percentile(f.latency_us, 0.99));
    p999 = std::max(p999, percentile(f.latency_us, 0.999));
    added = std::max(added, f.added_us);
    if (!f.latency_us.empty()) latest = std::max(latest, *std::max_element(f.latency_us.begin(), f.latency_us.end()));
    lost += f.lost;
    out_of_order += f.out_of_order;
  }
  state.counters["seconds"] = seconds;
  state.counters["trackers"] = tracker_count;
  state.counters["busy_loops"] = static_cast<double>(busy.size());
  state.counters["gap_ms"] = static_cast<double>(worst->gap_us) / 1000;
  state.counters["gap_at_s"] = static_cast<double>(worst->gap_end_us - worst->first_write_us) / 1e6;
  state.counters["sender_pause_ms"] = static_cast<double>(worst->sender_pause_us) / 1000;
  state.counters["gap_over_sender_ms"] = static_cast<double>(gap_over) / 1000;
  state.counters["gap_added_ms"] = static_cast<double>(added) / 1000;
  state.counters["socket_gap_ms"] = static_cast<double>(bare.max_gap_us) / 1000;
  state.counters["socket_gap_over_sender_ms"] = static_cast<double>(bare.max_gap_us - bare.writer_pause_us) / 1000;
  state.counters["gap_x_socket"] = ratio(static_cast<double>(worst->gap_us), static_cast<double>(bare.max_gap_us));
  if (holds) {
    const kavri_bench::MachineHolds::Hold longest = holds->longest();
    int64_t overlap = 0;
    const kavri_bench::MachineHolds::Hold in_gap =
        holds->most_overlapping(worst->gap_end_us - worst->gap_us, worst->gap_end_us, &overlap);
    state.counters["machine_probe_threads"] = static_cast<double>(holds->threads());
    state.counters["machine_probe_real_time"] = holds->real_time() ? 1 : 0;
    state.counters["machine_hold_ms"] = static_cast<double>(longest.length_us()) / 1000;
    state.counters["machine_hold_at_s"] = static_cast<double>(longest.end_us - worst->first_write_us) / 1e6;
    state.counters["machine_hold_cpu"] = longest.cpu;
    state.counters["gap_hold_overlap_ms"] = static_cast<double>(overlap) / 1000;
    state.counters["gap_hold_ms"] = static_cast<double>(in_gap.length_us()) / 1000;
    state.counters["gap_hold_cpu"] = in_gap.cpu;
    // On the monotonic clock, so that runs side by side can be matched
    // (read them from --benchmark_format=json: the console shows six digits).
    state.counters["machine_hold_end_monotonic_s"] = static_cast<double>(longest.end_us) / 1e6;
    state.counters["gap_end_monotonic_s"] = static_cast<double>(worst->gap_end_us) / 1e6;
  }
  state.counters["latency_max_ms"] = latest / 1000;
  state.counters["median_us"] = median;
  state.counters["p99_us"] = p99;
  state.counters["p999_us"] = p999;
  state.counters["socket_median_us"] = bare.median_us;
  state.counters["socket_p99_us"] = bare.p99_us;
  state.counters["socket_p999_us"] = bare.p999_us;
  state.counters["p99_x_socket"] = ratio(p99, bare.p99_us);
  state.counters["p999_x_socket"] = ratio(p999, bare.p999_us);
  state.counters["handed_over_p99_us"] = handed.p99_us;
  state.counters["handed_over_p999_us"] = handed.p999_us;
  state.counters["p999_x_handed_over"] = ratio(p999, handed.p999_us);
  // Zero where the run may use one processor only.
  state.counters["across_p99_us"] = across.p99_us;
  state.counters["across_p999_us"] = across.p999_us;
  state.counters["p999_x_across"] = ratio(p999, across.p999_us);
  state.counters["lost"] = static_cast<double>(lost);
  state.counters["out_of_order"] = static_cast<double>(out_of_order);
}

BENCHMARK(BM_ResearchGazeGap)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
