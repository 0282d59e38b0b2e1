// Clock synchronisation of the research layer against the PRP service peer,
// whose device clock runs 5 s ahead and drifts by 500 ppm; the peer stamps
// every gaze package with its clock at the write.
// - BM_ResearchClockAccuracy: the error of research system stamps against the
//   true host time of the write (the peer's clock inverted): median, 99th
//   percentile and maximum, and the largest step of the error between
//   consecutive samples (across line switches) and the longest round trip
//   of the clock measurements, beside the device engine's
//   error (its offset read at the end of the run applied to every sample),
//   and heap allocations per gaze sample. Argument 0: short intervals, the
//   samples sent once the schedule has reached its final interval; 1: an
//   initial interval of 0 and one round trip per measurement, the samples
//   sent as soon as the subscription stands, through the first measurements.
// - BM_ResearchClockLateWindows: at the default options, the error over ten
//   seconds of gaze from the subscription on, against a quiet peer, against
//   one that answers time-stamp requests 2 to 3 ms late for half a second
//   every two seconds (as a busy host does), and against three busy spells
//   that end as loads do: late for 1.5 s from the measurement near 2.3 s on
//   (the interval has grown; "spell"), a lull in a busy start (five
//   measurements late, two on time, one late; "lull"), and 3 ms late for
//   1.2 s from the measurement near 2.3 s on, then 0.8 times as late every
//   100 ms until on time ("winding"). For each spell the error from 1.5 s
//   after its last late answer on, and the time-stamp requests of its run
//   (what the busy spell cost), beside the quiet run's: the ratios to it.
// - BM_ResearchClockSlowerPath: a ring of 150 and a final interval of 1 s,
//   the device behind a bus (its clock read anywhere within a 300 us hold of
//   each answer): the error's 99th percentile from 30 s to 100 s when every
//   answer is 2 ms late from 20 s on (the clock read on arrival), beside the
//   quiet run of the same ring and device, and the ratio to it.
// - BM_ResearchClockMeasurementsPerHour: the time-stamp requests made per
//   hour at a final interval of 1 s (counted from 10 s to 100 s) on a host
//   steadily loaded from 10 s on, beside a quiet one, and the ratio.
//   Argument 0: every answer 1, 2 or 3 ms late in turn; 1: one second late
//   of every two, so that every other measurement is slow.
// - BM_ClockConversion: the cost of converting one device time stamp, beside
//   a bare line evaluation measured in the same run.
// - BM_ClockMeasurementFullRing: the cost of one measurement (storing it,
//   fitting the line, blending into it) on a full ring of 1000, in
//   microseconds and heap allocations per measurement.
// - BM_ClockConversionBesideMeasurements: a thread converting a stamp every
//   20 us beside one that makes a measurement every half millisecond on a
//   full ring of 1000, taking the conversions' lock as the tracker's task thread does:
//   the longest a conversion took (its wait for the lock included), and its
//   99.9th percentile, beside the longest conversion alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/gaze_peer.h"
#include "bench/malloc_counter.h"
#include "bench/socket_baseline.h"
#include "clients/velmo/src/core/device_operations.h"
#include "research/eyetracker.h"
#include "research/eyetrackercache.h"
#include "research/kavri_orv_internal.h"
#include "research/stream_modules.h"
#include "research/stream_pump.h"
#include "research/subscription.h"
#include "research/time_synchronization.h"
#include "research/time_synchronization_clock.h"
#include "research/time_synchronization_data_stream.h"
#include "tests/peers/prp_service_peer.h"

namespace {

using kavri_bench::monotonic_us;
using kavri_bench::percentile;

constexpr int64_t kOffsetUs = 5'000'000;
constexpr double kDriftPpm = 500;
constexpr double kRateHz = 600;
constexpr int kSamples = 6000;  // ten seconds: several line switches

struct Stamps {
  std::vector<int64_t> device, system;
  std::atomic<size_t> count{0};
  static void gaze(KavriOrvGazeData* data, void* user) {
    auto* self = static_cast<Stamps*>(user);
    const size_t i = self->count.load(std::memory_order_relaxed);
    if (i == self->device.size()) return;
    self->device[i] = data->device_time_stamp;
    self->system[i] = data->system_time_stamp;
    self->count.store(i + 1, std::memory_order_release);
  }
};

// The longest round trip among the clock measurements: a measurement's
// midpoint may be off by up to half of it.
std::atomic<int64_t> longest_round_trip_us{0};
// The host times of the first request and the last answer that came late
// (2 ms or more).
std::atomic<int64_t> first_late_request_us{0};
std::atomic<int64_t> last_late_answer_us{0};
void round_trip(KavriOrvTimeSynchronizationData* data, void*) {
  const int64_t length = data->system_response_time_stamp - data->system_request_time_stamp;
  if (length > longest_round_trip_us.load()) longest_round_trip_us = length;
  if (length < 2'000) return;
  if (!first_late_request_us.load()) first_late_request_us = data->system_request_time_stamp;
  last_late_answer_us = data->system_response_time_stamp;
}

struct Setup {
  kavri_test::PrpServicePeer peer;
  kavri_api_t* api = nullptr;
  KavriOrvEyeTracker* tracker = nullptr;
  int64_t anchor_us = monotonic_us();
  Stamps stamps;
  bool ok = false;
  enum Options { short_intervals, interval_zero, defaults, every_second, ring_150_every_second };
  explicit Setup(Options options) {
    if (!peer.set_device_clock(kOffsetUs, kDriftPpm, anchor_us) ||
        !peer.set_connect_response(kavri_bench::gaze_device()) ||
        !peer.start() || kavri_api_create(&api, nullptr, nullptr) != KAVRI_ERROR_NO_ERROR)
      return;
    kavri_orv_set_lifecycle_state(api, 1);
    kavri_orv_internal_initialize();
    stream_pump_initialize();
    subscription_initialize();
    time_synchronization_initialize();
    time_synchronization_data_stream_initialize();
    gaze_data_stream_initialize();
    if (options == interval_zero) {
      time_synchronization_set_global_option("initial_time_synchronization_interval", "0");
      time_synchronization_set_global_option("num_calls_per_sync", "1");
    } else if (options == short_intervals) {
      time_synchronization_set_global_option("initial_time_synchronization_interval", "50");
      time_synchronization_set_global_option("final_time_synchronization_interval", "1000");
      time_synchronization_set_global_option("num_packages", "4");
    } else if (options == every_second || options == ring_150_every_second) {
      time_synchronization_set_global_option("final_time_synchronization_interval", "1000");
      if (options == ring_150_every_second) time_synchronization_set_global_option("num_packages", "150");
    }
    tracker = eyetrackercache_create_or_get_by_address(peer.url().c_str());
    if (!tracker || eyetracker_ensure_initialized(tracker) != KAVRI_ORV_STATUS_OK) return;
    stamps.device.assign(kSamples, 0);
    stamps.system.assign(kSamples, 0);
    ok = true;
  }
  // Returns once the device's gaze stream has been started.
  bool subscribe() {
    longest_round_trip_us = 0;
    first_late_request_us = 0;
    last_late_answer_us = 0;
    return time_synchronization_data_stream_subscribe(tracker, round_trip, nullptr) == KAVRI_ORV_STATUS_OK &&
           gaze_data_stream_subscribe(tracker, Stamps::gaze, &stamps, nullptr) == KAVRI_ORV_STATUS_OK &&
           peer.wait_for([](const std::vector<kavri_test::PrpPeerEvent>& events) {
             for (const kavri_test::PrpPeerEvent& event : events)
               if (event.operation == PRP_OPERATION_ENUM_COMMAND_REQUEST &&
                   event.request_kind == PRP_COMMAND_ENUM_STREAM_START)
                 return true;
             return false;
           });
  }
  ~Setup() {
    eyetrackercache_clear();
    gaze_data_stream_terminate();
    time_synchronization_data_stream_terminate();
    time_synchronization_terminate();
    time_sync_options_reset();
    subscription_terminate();
    stream_pump_terminate();
    kavri_orv_internal_terminate();
    kavri_orv_set_lifecycle_state(nullptr, 0);
    if (api) kavri_api_destroy(api);
  }
  int64_t true_host(int64_t device) const {
    const double k = kDriftPpm / 1e6;
    return static_cast<int64_t>(std::llround((static_cast<double>(device - kOffsetUs) + anchor_us * k) / (1 + k)));
  }
  int64_t engine_offset() {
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
};

void BM_ResearchClockAccuracy(benchmark::State& state) {
  const bool interval_zero = state.range(0) == 1;
  Setup setup(interval_zero ? Setup::interval_zero : Setup::short_intervals);
  if (!setup.ok || !setup.subscribe()) return state.SkipWithError("tracker on the peer");
  // Let the schedule reach its final interval.
  if (!interval_zero) std::this_thread::sleep_for(std::chrono::seconds(3));
  size_t allocations = 0;
  bool lost = false;
  for (auto _ : state) {
    setup.stamps.count = 0;
    kavri_test::PrpPackages packages;
    packages.frames = {setup.peer.stream_package(PRP_STREAM_ENUM_ADVANCED_GAZE, prp_stream_union_t{})};
    packages.count = kSamples;
    packages.rate_hz = kRateHz;
    if (!setup.peer.send_packages(packages)) return state.SkipWithError("packages");
    const size_t start = kavri_bench::heap_allocations();
    const int64_t deadline = monotonic_us() + 60'000'000;
    while (setup.stamps.count.load(std::memory_order_acquire) < kSamples && monotonic_us() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    allocations += kavri_bench::heap_allocations() - start;
    lost |= setup.stamps.count.load() < kSamples;
  }
  const int64_t offset = setup.engine_offset();
  std::vector<double> research, engine;
  double largest_step = 0;
  const size_t n = setup.stamps.count.load();
  for (size_t i = 0; i < n; ++i) {
    const int64_t truth = setup.true_host(setup.stamps.device[i]);
    const double error = static_cast<double>(setup.stamps.system[i] - truth);
    if (i > 0) {
      const double previous = static_cast<double>(setup.stamps.system[i - 1] - setup.true_host(setup.stamps.device[i - 1]));
      largest_step = std::max(largest_step, std::abs(error - previous));
    }
    research.push_back(std::abs(error));
    engine.push_back(std::abs(static_cast<double>(setup.stamps.device[i] + offset - truth)));
  }
  state.counters["median_us"] = percentile(research, 0.5);
  state.counters["p99_us"] = percentile(research, 0.99);
  state.counters["max_us"] = percentile(research, 1.0);
  state.counters["largest_step_us"] = largest_step;
  state.counters["longest_round_trip_us"] = static_cast<double>(longest_round_trip_us.load());
  state.counters["engine_median_us"] = percentile(engine, 0.5);
  state.counters["engine_p99_us"] = percentile(engine, 0.99);
  const double engine_median = percentile(engine, 0.5);
  state.counters["median_ratio"] = engine_median > 0 ? percentile(research, 0.5) / engine_median : 0;
  // Whole process: the task thread's checks and measurements count too.
  state.counters["allocs_per_sample"] =
      static_cast<double>(allocations) / (static_cast<double>(state.iterations()) * kSamples);
  if (lost) state.SkipWithError("a sample was lost");
}
BENCHMARK(BM_ResearchClockAccuracy)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

struct GazeErrors {
  std::vector<double> all;
  std::vector<double> after_busy;  // from 1.5 s after the last late answer (or the eased hold) on
  size_t requests = 0;              // time-stamp requests of the run
};

// Sends `count` samples of gaze at kRateHz, unlogged by the peer, and
// waits for them; false when one was lost.
bool record_gaze(Setup& setup, size_t count) {
  setup.stamps.count = 0;
  setup.stamps.device.assign(count, 0);
  setup.stamps.system.assign(count, 0);
  kavri_test::PrpPackages packages;
  packages.frames = {setup.peer.stream_package(PRP_STREAM_ENUM_ADVANCED_GAZE, prp_stream_union_t{})};
  packages.count = static_cast<int32_t>(count);
  packages.rate_hz = kRateHz;
  packages.logged = false;
  if (!setup.peer.send_packages(packages)) return false;
  const int64_t deadline = monotonic_us() + static_cast<int64_t>(static_cast<double>(count) / kRateHz * 1e6) + 60'000'000;
  while (setup.stamps.count.load(std::memory_order_acquire) < count && monotonic_us() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return setup.stamps.count.load() == count;
}

// Sends kSamples of gaze and gives the research stamps' errors against the
// true host time; empty when a sample was lost. A hold that eases off ends
// its length after the window, which opened at the first late request.
GazeErrors gaze_errors(Setup& setup, const kavri_test::PrpLateWindows& windows) {
  if (!record_gaze(setup, kSamples)) return {};
  GazeErrors errors;
  int64_t busy_until = last_late_answer_us.load();
  if (windows.ease_factor > 0)
    busy_until = std::max(busy_until, windows.over_us(first_late_request_us.load()));
  const int64_t judged_from = busy_until + 1'500'000;
  for (size_t i = 0; i < kSamples; ++i) {
    const int64_t truth = setup.true_host(setup.stamps.device[i]);
    const double error = std::abs(static_cast<double>(setup.stamps.system[i] - truth));
    errors.all.push_back(error);
    if (truth >= judged_from) errors.after_busy.push_back(error);
  }
  errors.requests = setup.peer.requests(kavri_test::PrpChannel::timesync).size();
  return errors;
}

// Ten seconds of gaze from the subscription on, through the first
// measurements and the growing intervals.
enum class Busy { quiet, every_two_seconds, one_spell_once_grown, lull, winding_down_once_grown };
GazeErrors errors_from_the_start(Busy busy) {
  Setup setup(Setup::defaults);
  kavri_test::PrpLateWindows windows;
  if (busy == Busy::every_two_seconds) {
    windows.first_us = monotonic_us() + 300'000;
    windows.length_us = 500'000;
    windows.period_us = 2'000'000;
  } else if (busy == Busy::lull) {
    // Requests by count from the first measurement's: three per measurement.
    windows.request_count = 15;
    windows.second_first_request = 21;
    windows.second_request_count = 3;
  } else {
    // Opens at the measurement near 2.3 s, when the interval is 800 ms.
    windows.first_us = monotonic_us() + 2'000'000;
    windows.length_us = 1'500'000;
    windows.at_request = true;
    if (busy == Busy::winding_down_once_grown) {
      windows.length_us = 1'200'000;
      windows.delay_ms = 3;
      windows.spread_ms = 0;
      windows.ease_factor = 0.8;
    }
  }
  if (!setup.ok || (busy != Busy::quiet && !setup.peer.set_late_windows(windows)) || !setup.subscribe()) return {};
  return gaze_errors(setup, windows);
}

// A busy spell's error once it is over, and what it cost in requests, beside the quiet run.
void report_after(benchmark::State& state, const std::string& name, const GazeErrors& busy, const GazeErrors& quiet) {
  const double quiet_p99 = percentile(quiet.all, 0.99);
  state.counters[name + "_p99_after_us"] = percentile(busy.after_busy, 0.99);
  state.counters[name + "_max_after_us"] = percentile(busy.after_busy, 1.0);
  state.counters[name + "_p99_after_ratio"] = quiet_p99 > 0 ? percentile(busy.after_busy, 0.99) / quiet_p99 : 0;
  state.counters[name + "_requests"] = static_cast<double>(busy.requests);
  state.counters[name + "_requests_ratio"] =
      quiet.requests > 0 ? static_cast<double>(busy.requests) / static_cast<double>(quiet.requests) : 0;
}

void BM_ResearchClockLateWindows(benchmark::State& state) {
  GazeErrors quiet, late, spell, lull, winding;
  int64_t quiet_round_trip = 0, late_round_trip = 0;
  for (auto _ : state) {
    quiet = errors_from_the_start(Busy::quiet);
    quiet_round_trip = longest_round_trip_us.load();
    late = errors_from_the_start(Busy::every_two_seconds);
    late_round_trip = longest_round_trip_us.load();
    spell = errors_from_the_start(Busy::one_spell_once_grown);
    lull = errors_from_the_start(Busy::lull);
    winding = errors_from_the_start(Busy::winding_down_once_grown);
    if (quiet.all.empty() || late.all.empty() || spell.after_busy.empty() || lull.after_busy.empty() ||
        winding.after_busy.empty())
      return state.SkipWithError("tracker on the peer, or a sample lost");
  }
  const double quiet_p99 = percentile(quiet.all, 0.99);
  state.counters["quiet_p99_us"] = quiet_p99;
  state.counters["quiet_max_us"] = percentile(quiet.all, 1.0);
  state.counters["quiet_longest_round_trip_us"] = static_cast<double>(quiet_round_trip);
  state.counters["quiet_requests"] = static_cast<double>(quiet.requests);
  state.counters["late_p99_us"] = percentile(late.all, 0.99);
  state.counters["late_max_us"] = percentile(late.all, 1.0);
  state.counters["late_longest_round_trip_us"] = static_cast<double>(late_round_trip);
  state.counters["p99_ratio"] = quiet_p99 > 0 ? percentile(late.all, 0.99) / quiet_p99 : 0;
  report_after(state, "spell", spell, quiet);
  report_after(state, "lull", lull, quiet);
  report_after(state, "winding", winding, quiet);
}
BENCHMARK(BM_ResearchClockLateWindows)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The device behind a bus on a ring of 150 measured every second: the
// errors from 30 s to 100 s after the subscription, quiet or with every
// answer 2 ms late from 20 s on; empty when a sample was lost.
std::vector<double> errors_on_a_slower_path(bool slower) {
  Setup setup(Setup::ring_150_every_second);
  kavri_test::PrpLateWindows windows;
  windows.read_hold_us = 300;
  windows.read_seed = 89;
  const int64_t start = monotonic_us();
  if (slower) {
    windows.first_us = start + 20'000'000;
    windows.length_us = int64_t{1} << 50;
    windows.delay_ms = 2;
    windows.spread_ms = 0;
  }
  if (!setup.ok || !setup.peer.set_late_windows(windows) || !setup.subscribe() ||
      !record_gaze(setup, static_cast<size_t>(kRateHz * 100)))
    return {};
  std::vector<double> errors;
  for (size_t i = 0; i < setup.stamps.count.load(); ++i) {
    const int64_t truth = setup.true_host(setup.stamps.device[i]);
    if (truth >= start + 30'000'000 && truth < start + 100'000'000)
      errors.push_back(std::abs(static_cast<double>(setup.stamps.system[i] - truth)));
  }
  return errors;
}

void BM_ResearchClockSlowerPath(benchmark::State& state) {
  std::vector<double> quiet, slower;
  for (auto _ : state) {
    quiet = errors_on_a_slower_path(false);
    slower = errors_on_a_slower_path(true);
    if (quiet.empty() || slower.empty()) return state.SkipWithError("tracker on the peer, or a sample lost");
  }
  const double quiet_p99 = percentile(quiet, 0.99), slower_p99 = percentile(slower, 0.99);
  state.counters["quiet_p99_us"] = quiet_p99;
  state.counters["slower_p99_us"] = slower_p99;
  state.counters["slower_max_us"] = percentile(slower, 1.0);
  state.counters["p99_ratio"] = quiet_p99 > 0 ? slower_p99 / quiet_p99 : 0;
}
BENCHMARK(BM_ResearchClockSlowerPath)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Time-stamp requests per hour at a final interval of 1 s, counted from
// 10 s to 100 s after the subscription; the load starts at 10 s, when the
// ring holds quiet measurements. 0 when the tracker did not run.
enum Load { kQuiet = -1, kEveryAnswer = 0, kEveryOtherMeasurement = 1 };
double requests_per_hour(Load load) {
  Setup setup(Setup::every_second);
  longest_round_trip_us = 0;
  const int64_t start = monotonic_us();
  kavri_test::PrpLateWindows windows;
  windows.first_us = start + 10'000'000;
  windows.spread_ms = 0;
  if (load == kEveryAnswer) {
    // 1, 2, 3 ms late in turn.
    windows.length_us = int64_t{1} << 50;
    windows.delay_ms = 1;
    windows.spread_ms = 2;
  } else if (load == kEveryOtherMeasurement) {
    // One second of every two: one of two measurements a second apart.
    windows.length_us = 1'000'000;
    windows.period_us = 2'000'000;
    windows.delay_ms = 2;
  }
  if (!setup.ok || (load != kQuiet && !setup.peer.set_late_windows(windows)) ||
      time_synchronization_data_stream_subscribe(setup.tracker, round_trip, nullptr) != KAVRI_ORV_STATUS_OK)
    return 0;
  std::this_thread::sleep_for(std::chrono::seconds(100));
  size_t requests = 0;
  for (const kavri_test::PrpPeerEvent& event : setup.peer.requests(kavri_test::PrpChannel::timesync))
    requests += event.host_time_us >= start + 10'000'000 && event.host_time_us < start + 100'000'000 ? 1 : 0;
  return static_cast<double>(requests) * 3600.0 / 90.0;
}

void BM_ResearchClockMeasurementsPerHour(benchmark::State& state) {
  double quiet = 0, loaded = 0;
  for (auto _ : state) {
    quiet = requests_per_hour(kQuiet);
    loaded = requests_per_hour(static_cast<Load>(state.range(0)));
    if (quiet == 0 || loaded == 0) return state.SkipWithError("tracker on the peer");
  }
  state.counters["quiet_requests_per_hour"] = quiet;
  state.counters["loaded_requests_per_hour"] = loaded;
  state.counters["requests_ratio"] = loaded / quiet;
  state.counters["longest_round_trip_us"] = static_cast<double>(longest_round_trip_us.load());
}
BENCHMARK(BM_ResearchClockMeasurementsPerHour)->Arg(kEveryAnswer)->Arg(kEveryOtherMeasurement)->Iterations(1)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// A clock in its blend window with a four-package fit.
time_sync_clock_t blending_clock() {
  time_sync_options_reset();
  time_sync_clock_t clock;
  time_sync_clock_init(clock);
  for (int64_t i = 1; i <= 4; ++i) {
    clock.lines.current.switch_device_time = i * 100'000 + 5'000'000;
    time_sync_clock_add_package(clock, {i * 100'000 - 10, i * 100'000 + 5'000'000, i * 100'000 + 10});
  }
  return clock;
}

void BM_ClockConversion(benchmark::State& state) {
  time_sync_clock_t clock = blending_clock();
  int64_t t = 5'400'001;
  const size_t start = kavri_bench::heap_allocations();
  for (auto _ : state) {
    benchmark::DoNotOptimize(time_sync_clock_convert(clock.lines, t, 0));
    t = t < 5'500'000 ? t + 1 : 5'400'001;
  }
  kavri_bench::report_allocations(state, start);
  // Baseline in the same run: one bare line evaluation per sample.
  const auto bare_start = std::chrono::steady_clock::now();
  constexpr int kBare = 10'000'000;
  for (int i = 0; i < kBare; ++i) benchmark::DoNotOptimize(time_sync_line_apply(clock.lines.current, 5'400'001 + i % 100'000));
  const double bare_ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - bare_start).count() / kBare;
  state.counters["bare_line_ns"] = bare_ns;
}
BENCHMARK(BM_ClockConversion);

// Measurements one second apart against a device clock 5 s ahead and
// 150 ppm fast, each one round trip of 150 to 250 us.
struct MeasurementSource {
  int64_t host = 1'000'000;
  int64_t count = 0;
  KavriOrvTimeSynchronizationData next() {
    const int64_t round_trip = 150 + (count++ * 37) % 100;
    const int64_t mid = host + round_trip / 2;
    const KavriOrvTimeSynchronizationData package{host, mid + 5'000'000 + mid * 150 / 1'000'000, host + round_trip};
    host += 1'000'000;
    return package;
  }
};

// A clock whose ring of 1000 is full.
void fill_ring(time_sync_clock_t& clock, MeasurementSource& source) {
  time_sync_options_reset();
  time_synchronization_set_global_option("num_packages", "1000");
  time_synchronization_set_global_option("final_time_synchronization_interval", "1000");
  time_sync_clock_init(clock);
  for (int i = 0; i < 1000; ++i) time_sync_clock_add_package(clock, source.next());
}

// One measurement as the tracker's task thread makes it, the conversions'
// lock taken as it takes it.
void measure_as_the_task_does(std::mutex& mutex, time_sync_clock_t& clock, const KavriOrvTimeSynchronizationData& p) {
  time_sync_clock_measure(clock, p);
  std::lock_guard lock(mutex);
  time_sync_clock_publish(clock);
}

void BM_ClockMeasurementFullRing(benchmark::State& state) {
  time_sync_clock_t clock;
  MeasurementSource source;
  fill_ring(clock, source);
  std::mutex mutex;
  const size_t start = kavri_bench::heap_allocations();
  for (auto _ : state) measure_as_the_task_does(mutex, clock, source.next());
  kavri_bench::report_allocations(state, start);
  time_sync_options_reset();
}
BENCHMARK(BM_ClockMeasurementFullRing)->Unit(benchmark::kMicrosecond);

void BM_ClockConversionBesideMeasurements(benchmark::State& state) {
  using clock_type = std::chrono::steady_clock;
  auto us_since = [](clock_type::time_point t) {
    return std::chrono::duration<double, std::micro>(clock_type::now() - t).count();
  };
  std::vector<double> alone, beside;
  for (auto _ : state) {
    time_sync_clock_t clock;
    MeasurementSource source;
    fill_ring(clock, source);
    std::mutex mutex;
    auto convert_for = [&](std::vector<double>& took, int count) {
      int64_t device = source.host + 5'000'000;
      for (int i = 0; i < count; ++i) {
        const auto t = clock_type::now();
        {
          std::lock_guard lock(mutex);
          benchmark::DoNotOptimize(time_sync_clock_convert(clock.lines, device += 20, 0));
        }
        took.push_back(us_since(t));
        std::this_thread::sleep_for(std::chrono::microseconds(20));
      }
    };
    convert_for(alone, 20'000);
    std::atomic<bool> stop{false};
    std::thread measuring([&] {
      while (!stop) {
        measure_as_the_task_does(mutex, clock, source.next());
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
    convert_for(beside, 20'000);
    stop = true;
    measuring.join();
  }
  std::sort(alone.begin(), alone.end());
  std::sort(beside.begin(), beside.end());
  state.counters["longest_alone_us"] = alone.back();
  state.counters["longest_beside_us"] = beside.back();
  state.counters["p999_beside_us"] = percentile(beside, 0.999);
  time_sync_options_reset();
}
BENCHMARK(BM_ClockConversionBesideMeasurements)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
