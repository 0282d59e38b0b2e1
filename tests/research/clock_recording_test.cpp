// Recordings of minutes against the PRP service peer, gaze at 1200 Hz and
// its device clock drifting by 150 ppm, while the time-stamp answers change
// for long: a device behind a bus on a path that turns slower, a delay that
// grows, a busy start, a path slower for good with a rare on-time answer.
// Each judges the system stamps against the peer's clock, checks that none
// is at or before the one before it, and prints its figures and the
// time-stamp requests made. They run only with KAVRI_TEST_LONG_RECORDINGS set.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "research/time_synchronization_clock.h"
#include "tests/research/clock_on_peer.h"

namespace kavri_test {
namespace {

constexpr double kRateHz = 1200;
constexpr int32_t kGazePerSend = 12'000;  // ten seconds
constexpr int64_t kSecond = 1'000'000;
constexpr int64_t kForGood = int64_t{1} << 50;

// Each sample's stamps only: whole records over minutes would fill memory.
struct StampRecording {
  std::mutex mutex;
  std::vector<SampleStamps> stamps;
  static void callback(KavriOrvGazeData* data, void* self) {
    auto* recording = static_cast<StampRecording*>(self);
    std::lock_guard lock(recording->mutex);
    recording->stamps.push_back({data->device_time_stamp, data->system_time_stamp});
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return stamps.size();
  }
};

// The stamps' errors against the peer's clock: of the samples whose true
// host time is within a span (sorted), and the worst of all of them.
struct Judged {
  StepsBack back;
  std::vector<int64_t> errors;
  int64_t worst = 0;
  int64_t worst_at = 0;  // its true host time
  int64_t p99() const { return errors.empty() ? 0 : errors[errors.size() * 99 / 100]; }
  int64_t max() const { return errors.empty() ? 0 : errors.back(); }
};

class ClockRecording : public ClockOnPeer {
 protected:
  void SetUp() override {
    if (!std::getenv("KAVRI_TEST_LONG_RECORDINGS"))
      GTEST_SKIP() << "a recording of minutes: run it with KAVRI_TEST_LONG_RECORDINGS=1 (scripts/test does, in its "
                      "optimized run)";
    set_up = true;
    ClockOnPeer::SetUp();
    if (!HasFatalFailure()) {
      ASSERT_TRUE(set_drift(150));
    }
  }
  void TearDown() override {
    if (set_up) ClockOnPeer::TearDown();
  }

  // Connects, sets the late answers with their times counted from now
  // (start_us, also the time the measurements start) and subscribes.
  void start(PrpLateWindows windows, const std::function<void(PrpLateWindows&, int64_t)>& from_start) {
    tracker = connect_fresh();
    ASSERT_NE(tracker, nullptr);
    start_us = static_cast<int64_t>(get_time_us());
    from_start(windows, start_us);
    ASSERT_TRUE(peer.set_late_windows(windows));
    if (quiet_tracker) {
      ASSERT_EQ(time_synchronization_data_stream_subscribe(quiet_tracker, Packages::callback, &quiet_measurements), 0);
    }
    ASSERT_EQ(time_synchronization_data_stream_subscribe(tracker, Packages::callback, &measurements), 0);
    ASSERT_EQ(gaze_data_stream_subscribe(tracker, StampRecording::callback, &gaze, nullptr), 0);
    ASSERT_TRUE(stream_started());
  }

  // A second peer with the same device clock that always answers at once,
  // and a tracker on it measuring beside the one under test from start():
  // the quiet run's time-stamp requests, over the same time on the same machine.
  void add_quiet_tracker() {
    ASSERT_TRUE(quiet.set_device_clock(offset_us, drift_ppm, anchor_us));
    ASSERT_TRUE(start_peer(quiet, "CLOCK2")) << quiet.error();
    quiet_tracker = connect(quiet.url());
    ASSERT_NE(quiet_tracker, nullptr);
    quiet.requests(PrpChannel::timesync);
    quiet.clear_events();
  }

  // Gaze at 1200 Hz, ten seconds at a time, each once the one before has
  // arrived, until a sample's true host time reaches `until_us`.
  void record_until(int64_t until_us) {
    size_t sent = 0;
    for (;;) {
      {
        std::lock_guard lock(gaze.mutex);
        if (!gaze.stamps.empty() && true_host(gaze.stamps.back().device) >= until_us) return;
      }
      ASSERT_NO_FATAL_FAILURE(send_gaze(kGazePerSend, kRateHz, false));
      sent += kGazePerSend;
      ASSERT_TRUE(eventually([&] { return gaze.count() >= sent; }, 60'000))
          << gaze.count() << " of " << sent << " samples\n"
          << recorder.dump();
    }
  }

  Judged judge(int64_t from_us, int64_t to_us) {
    Judged judged;
    std::lock_guard lock(gaze.mutex);
    const std::vector<SampleStamps>& stamps = gaze.stamps;
    judged.back = steps_back(
        stamps.size(), [&](size_t i) { return stamps[i]; }, [&](int64_t device) { return true_host(device); });
    for (const SampleStamps& sample : stamps) {
      const int64_t truth = true_host(sample.device), error = std::llabs(sample.system - truth);
      if (error > judged.worst) {
        judged.worst = error;
        judged.worst_at = truth;
      }
      if (truth >= from_us && truth < to_us) judged.errors.push_back(error);
    }
    std::sort(judged.errors.begin(), judged.errors.end());
    return judged;
  }

  // Time-stamp requests a peer logged before `until_us`.
  static size_t requests_before(PrpServicePeer& from, int64_t until_us) {
    const std::vector<PrpPeerEvent> requests = from.requests(PrpChannel::timesync);
    return static_cast<size_t>(std::count_if(requests.begin(), requests.end(),
                                             [&](const PrpPeerEvent& e) { return e.host_time_us < until_us; }));
  }

  int64_t longest_round_trip() {
    std::lock_guard lock(measurements.mutex);
    int64_t longest = 0;
    for (const KavriOrvTimeSynchronizationData& p : measurements.received)
      longest = std::max(longest, time_sync_round_trip(p));
    return longest;
  }

  // The median round trip of the measurements requested within a span.
  int64_t median_round_trip(int64_t from_us, int64_t to_us) {
    std::vector<int64_t> round_trips;
    {
      std::lock_guard lock(measurements.mutex);
      for (const KavriOrvTimeSynchronizationData& p : measurements.received)
        if (p.system_request_time_stamp >= from_us && p.system_request_time_stamp < to_us)
          round_trips.push_back(time_sync_round_trip(p));
    }
    if (round_trips.empty()) return 0;
    std::nth_element(round_trips.begin(), round_trips.begin() + round_trips.size() / 2, round_trips.end());
    return round_trips[round_trips.size() / 2];
  }

  // Seconds since start_us, for messages.
  std::string at(int64_t host_us) const {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(host_us - start_us) / 1e6);
    return text;
  }

  // For a failure's message: each measurement from `from_us` on {time,
  // round trip, how far its midpoint lies after the true host time of its
  // device stamp: whether the line left its measurements}, and the largest
  // error of every five seconds.
  std::string what_happened(int64_t from_us) {
    std::string text = "measurements from " + at(from_us) + " (s, round trip us, midpoint's error us):";
    {
      std::lock_guard lock(measurements.mutex);
      for (const KavriOrvTimeSynchronizationData& p : measurements.received) {
        if (p.system_request_time_stamp < from_us) continue;
        const int64_t midpoint = p.system_request_time_stamp + time_sync_round_trip(p) / 2;
        text += " [" + at(p.system_request_time_stamp) + " " + std::to_string(time_sync_round_trip(p)) + " " +
                std::to_string(midpoint - true_host(p.device_time_stamp)) + "]";
      }
    }
    text += "\nlargest error of every 5 s (s, us):";
    std::lock_guard lock(gaze.mutex);
    int64_t span_end = 0, largest = 0;
    for (const SampleStamps& sample : gaze.stamps) {
      const int64_t truth = true_host(sample.device);
      if (truth >= span_end) {
        if (span_end) text += " [" + at(span_end) + " " + std::to_string(largest) + "]";
        span_end = truth + 5 * kSecond;
        largest = 0;
      }
      largest = std::max<int64_t>(largest, std::llabs(sample.system - truth));
    }
    return text;
  }

  void print(const char* name, const Judged& judged, int64_t from_us, int64_t to_us) {
    std::printf("%s: from %s to %s error p99 %lld us, max %lld us; at any time at most %lld us off (at %s); "
                "longest round trip %lld us; %zu time-stamp requests; %llu measurements left out\n",
                name, at(from_us).c_str(), at(to_us).c_str(), static_cast<long long>(judged.p99()),
                static_cast<long long>(judged.max()), static_cast<long long>(judged.worst),
                at(judged.worst_at).c_str(), static_cast<long long>(longest_round_trip()),
                peer.requests(PrpChannel::timesync).size(),
                static_cast<unsigned long long>(time_synchronization_eyetracker_kept_out(tracker)));
  }

  void expect_no_step_back(const Judged& judged) {
    EXPECT_EQ(judged.back.count, 0u) << "stamps at or before the one before; first " << judged.back.first;
  }

  // Where every answer is late on its way back, a midpoint is off by nearly
  // half its round trip, and a loaded host lengthens the round trips (mostly
  // after the clock is read): the stamps are judged against half the judged
  // span's median round trip, plus what the line may add to it (200 us at
  // p99, 450 at most). Shows the measurements from `shown_from_us` on failing.
  void expect_within_half_round_trips(const char* name, const Judged& judged, int64_t from_us, int64_t to_us,
                                      int64_t shown_from_us) {
    const int64_t median = median_round_trip(from_us, to_us), half_median = median / 2;
    const int64_t most_p99 = half_median + 200, most = half_median + 450;
    std::printf("%s: median round trip %lld us, so p99 at most %lld us, max %lld us\n", name,
                static_cast<long long>(median), static_cast<long long>(most_p99), static_cast<long long>(most));
    ASSERT_GT(median, 0) << "no measurement in the judged span";
    EXPECT_LE(judged.p99(), most_p99);
    EXPECT_LE(judged.max(), most);
    if (judged.max() > most || judged.p99() > most_p99) ADD_FAILURE() << what_happened(shown_from_us);
  }

  bool set_up = false;
  StampRecording gaze;
  Packages measurements;
  PrpServicePeer quiet;
  Packages quiet_measurements;
  KavriOrvEyeTracker* tracker = nullptr;
  KavriOrvEyeTracker* quiet_tracker = nullptr;
  int64_t start_us = 0;
};

// A device behind a bus reads its clock anywhere within about 150 us of
// the middle of an answer's round trip; from 60 s on every answer is 2 ms
// late on the way back (the clock read on arrival), so a measurement's
// midpoint is then about 1.15 ms off and nothing tells the slower path from
// an offset. Judged from 70 s to 7 minutes: the stamps stay within those
// round trips, with rings and intervals that hold minutes of measurements.
// On a quiet machine their median is about 2.4 ms.
struct BusCase {
  const char* name;
  const char* ring;
  const char* final_interval_ms;
};

void PrintTo(const BusCase& c, std::ostream* out) { *out << c.name; }

class BusDeviceOnASlowerPath : public ClockRecording, public ::testing::WithParamInterface<BusCase> {};

TEST_P(BusDeviceOnASlowerPath, KeepsTheStampsWithinItsRoundTrips) {
  const BusCase& c = GetParam();
  options({{"num_packages", c.ring}, {"final_time_synchronization_interval", c.final_interval_ms}});
  PrpLateWindows windows;
  windows.read_hold_us = 300;
  windows.read_seed = 89;
  windows.length_us = kForGood;
  windows.delay_ms = 2;
  windows.spread_ms = 0;
  ASSERT_NO_FATAL_FAILURE(start(windows, [](PrpLateWindows& w, int64_t start) { w.first_us = start + 60 * kSecond; }));
  const int64_t from = start_us + 70 * kSecond, to = start_us + 420 * kSecond;
  ASSERT_NO_FATAL_FAILURE(record_until(to));

  const Judged judged = judge(from, to);
  print(c.name, judged, from, to);
  expect_no_step_back(judged);
  expect_within_half_round_trips(c.name, judged, from, to, start_us + 50 * kSecond);
}

INSTANTIATE_TEST_SUITE_P(Recordings, BusDeviceOnASlowerPath,
                         ::testing::Values(BusCase{"RingOf150EverySecond", "150", "1000"},
                                           BusCase{"RingOf200EveryHalfSecond", "200", "500"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The way back slows by 200 us every 4 s from 25 s until it is 3 ms late at
// 81 s, and stays so (the clock read on arrival): a measurement's midpoint
// is then 1.5 ms off. Judged from 81 s to 200 s at the default options (on
// a quiet machine the median round trip is then about 3.2 ms).
TEST_F(ClockRecording, ADelayGrowingToThreeMillisecondsKeepsTheStampsWithinIt) {
  PrpLateWindows windows;
  windows.growth_step_us = 200;
  windows.growth_period_us = 4 * kSecond;
  windows.growth_max_us = 3'000;
  ASSERT_NO_FATAL_FAILURE(
      start(windows, [](PrpLateWindows& w, int64_t start) { w.growth_first_us = start + 25 * kSecond; }));
  const int64_t from = start_us + 81 * kSecond, to = start_us + 200 * kSecond;
  ASSERT_NO_FATAL_FAILURE(record_until(to));

  const Judged judged = judge(from, to);
  print("GrowingDelay", judged, from, to);
  expect_no_step_back(judged);
  expect_within_half_round_trips("GrowingDelay", judged, from, to, start_us + 20 * kSecond);
}

// Every answer 3 ms late for the first 60 s, but for one measurement (three
// requests) on time after the first five: the stamps rest on that one, are
// never more than 3 ms off, and are set right once the answers come on time
// again (judged from 2 s after the first measurement on time after the busy
// start, which the schedule makes within its interval). What the busy start
// adds to the schedule stays bounded: a ring of 1000 measures at the
// initial interval until it is full, in a quiet run as well, and the busy
// one makes no more than twice the quiet run's requests in the first 75 s.
struct BusyStartCase {
  const char* name;
  const char* ring;  // null: the default
  size_t most_requests_times_quiet;  // 0: printed only
};

void PrintTo(const BusyStartCase& c, std::ostream* out) { *out << c.name; }

class BusyStart : public ClockRecording, public ::testing::WithParamInterface<BusyStartCase> {};

TEST_P(BusyStart, SetsTheStampsRightAfterItAtABoundedCost) {
  const BusyStartCase& c = GetParam();
  if (c.ring) options({{"num_packages", c.ring}});
  ASSERT_NO_FATAL_FAILURE(add_quiet_tracker());
  PrpLateWindows windows;
  windows.length_us = 60 * kSecond;
  windows.delay_ms = 3;
  windows.spread_ms = 0;
  windows.on_time_first_request = 15;
  windows.on_time_request_count = 3;
  ASSERT_NO_FATAL_FAILURE(start(windows, [](PrpLateWindows& w, int64_t start) { w.first_us = start; }));
  const int64_t to = start_us + 90 * kSecond;
  ASSERT_NO_FATAL_FAILURE(record_until(to));
  int64_t from = 0;
  {
    std::lock_guard lock(measurements.mutex);
    for (const KavriOrvTimeSynchronizationData& p : measurements.received) {
      if (p.system_request_time_stamp < start_us + 60 * kSecond || time_sync_round_trip(p) >= 2'000) continue;
      from = p.system_response_time_stamp + 2 * kSecond;
      break;
    }
  }
  ASSERT_NE(from, 0) << "a measurement on time after the busy start; " << what_happened(start_us);

  const Judged judged = judge(from, to);
  print(c.name, judged, from, to);
  const size_t busy = requests_before(peer, start_us + 75 * kSecond);
  const size_t quiet_run = requests_before(quiet, start_us + 75 * kSecond);
  std::printf("%s: %zu time-stamp requests in the first 75 s, %zu in the quiet run beside it\n", c.name, busy,
              quiet_run);
  expect_no_step_back(judged);
  EXPECT_LE(judged.worst, 3'000) << "at " << at(judged.worst_at);
  EXPECT_LE(judged.p99(), 1'400);
  EXPECT_LE(judged.max(), 1'650);
  if (c.most_requests_times_quiet) {
    EXPECT_LE(busy, c.most_requests_times_quiet * quiet_run);
  }
  if (judged.worst > 3'000 || judged.max() > 1'650 || judged.p99() > 1'400) ADD_FAILURE() << what_happened(start_us);
}

INSTANTIATE_TEST_SUITE_P(Recordings, BusyStart,
                         ::testing::Values(BusyStartCase{"DefaultRing", nullptr, 0},
                                           BusyStartCase{"RingOfAThousand", "1000", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// From about 5 s on the path is 2 ms slower for good, but for one
// measurement (three requests) on time after every 20 s: over 80 s at the
// default options the schedule makes no more than three times the requests
// of a quiet run beside it, and no stamp is ever further off than the
// longest round trip measured.
TEST_F(ClockRecording, ASlowerPathWithARareOnTimeAnswerCostsBoundedMeasurements) {
  ASSERT_NO_FATAL_FAILURE(add_quiet_tracker());
  PrpLateWindows windows;
  windows.length_us = kForGood;
  windows.delay_ms = 2;
  windows.spread_ms = 0;
  windows.on_time_period_us = 20 * kSecond;
  windows.on_time_requests = 3;
  ASSERT_NO_FATAL_FAILURE(start(windows, [](PrpLateWindows& w, int64_t start) { w.first_us = start + 5 * kSecond; }));
  const int64_t to = start_us + 80 * kSecond;
  ASSERT_NO_FATAL_FAILURE(record_until(to));

  const Judged judged = judge(start_us, to);
  print("SlowerPathRareOnTime", judged, start_us, to);
  const size_t busy = requests_before(peer, to), quiet_run = requests_before(quiet, to);
  std::printf("SlowerPathRareOnTime: %zu time-stamp requests in 80 s, %zu in the quiet run beside it\n", busy,
              quiet_run);
  expect_no_step_back(judged);
  EXPECT_LE(busy, 3 * quiet_run);
  EXPECT_LE(judged.worst, longest_round_trip()) << "at " << at(judged.worst_at);
  if (judged.worst > longest_round_trip() || busy > 3 * quiet_run) ADD_FAILURE() << what_happened(start_us);
}

}  // namespace
}  // namespace kavri_test
