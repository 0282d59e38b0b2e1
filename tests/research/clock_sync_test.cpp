// Clock synchronisation and time-synchronisation data against the PRP
// service peer: its device clock offset by seconds and drifting, small
// intervals set through the options.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "research/eyetracker_stream_buffer.h"
#include "research/time_synchronization_clock.h"
#include "tests/research/clock_on_peer.h"

namespace kavri_test {
namespace {

// The gaze stamps' errors against the peer's clock beside the usual (median)
// round trip of the measurements: what a stamp may be off follows from the
// round trips, which a sanitizer build or a busy machine lengthens.
struct StampErrors {
  std::vector<int64_t> sorted;
  int64_t usual_round_trip = 0;
  int64_t max() const { return sorted.back(); }
  int64_t p99() const { return sorted[sorted.size() * 99 / 100]; }
  // A stamp within a millisecond, most within 300 µs, beyond the usual round trip.
  int64_t allowed_max() const { return 1'000 + 2 * usual_round_trip; }
  int64_t allowed_p99() const { return 300 + usual_round_trip; }
};

struct GazeRecords {
  std::mutex mutex;
  std::vector<KavriOrvGazeData> records;
  static void callback(KavriOrvGazeData* data, void* self) {
    auto* gaze = static_cast<GazeRecords*>(self);
    std::lock_guard lock(gaze->mutex);
    gaze->records.push_back(*data);
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return records.size();
  }
};

// The records the callbacks deliver into are the fixture's: a test that an
// assertion ends early leaves them in place until the tear-down has ended
// delivery, and lets a held callback go first.
class ClockSync : public ClockOnPeer {
 protected:
  void TearDown() override {
    packages.block = false;
    ClockOnPeer::TearDown();
  }
  // Waits until the gaze has reached true host time `to`, then ends both
  // subscriptions.
  void stream_until(KavriOrvEyeTracker* tracker, int64_t to) {
    auto last_true_host = [&] {
      std::lock_guard lock(gaze.mutex);
      return gaze.records.empty() ? 0 : true_host(gaze.records.back().device_time_stamp);
    };
    ASSERT_TRUE(eventually([&] { return last_true_host() >= to; }, 40'000)) << gaze.count() << recorder.dump();
    EXPECT_EQ(gaze_data_stream_unsubscribe(tracker, GazeRecords::callback), 0);
    EXPECT_EQ(time_synchronization_data_stream_unsubscribe(tracker, Packages::callback), 0);
  }
  // The gaze stamps at or before the one before them; under gaze.mutex.
  StepsBack gaze_steps_back() {
    return steps_back(
        gaze.records.size(),
        [&](size_t i) { return SampleStamps{gaze.records[i].device_time_stamp, gaze.records[i].system_time_stamp}; },
        [&](int64_t device) { return true_host(device); });
  }
  Packages packages;
  GazeRecords gaze;
};

// The line holds two measurements once the stamps are its own, not the
// device engine's. Two measurements made are not enough: a slow first one
// may have been let go.
bool line_holds_two(KavriOrvEyeTracker* tracker) { return time_synchronization_eyetracker_has_line(tracker); }

StampErrors stamp_errors(Packages& packages, GazeRecords& gaze, const std::function<int64_t(int64_t)>& true_host) {
  StampErrors errors;
  std::vector<int64_t> round_trips;
  {
    std::lock_guard lock(packages.mutex);
    for (const KavriOrvTimeSynchronizationData& p : packages.received)
      round_trips.push_back(p.system_response_time_stamp - p.system_request_time_stamp);
  }
  std::sort(round_trips.begin(), round_trips.end());
  if (!round_trips.empty()) errors.usual_round_trip = round_trips[round_trips.size() / 2];
  {
    std::lock_guard lock(gaze.mutex);
    for (const KavriOrvGazeData& record : gaze.records)
      errors.sorted.push_back(std::llabs(record.system_time_stamp - true_host(record.device_time_stamp)));
  }
  std::sort(errors.sorted.begin(), errors.sorted.end());
  if (errors.sorted.empty()) errors.sorted.push_back(0);
  return errors;
}

// For a failure's message: each measurement {request time, device time,
// round trip}, and the stamps' errors every 100 ms.
std::string measurements_and_errors(Packages& packages, GazeRecords& gaze,
                                    const std::function<int64_t(int64_t)>& true_host) {
  std::string text = "measurements:";
  {
    std::lock_guard lock(packages.mutex);
    for (const KavriOrvTimeSynchronizationData& p : packages.received)
      text += " [" + std::to_string(p.system_request_time_stamp) + " " + std::to_string(p.device_time_stamp) + " " +
              std::to_string(p.system_response_time_stamp - p.system_request_time_stamp) + "]";
  }
  text += "\nerrors (true host, error):";
  std::lock_guard lock(gaze.mutex);
  int64_t next = 0;
  for (const KavriOrvGazeData& record : gaze.records) {
    const int64_t truth = true_host(record.device_time_stamp);
    if (truth < next) continue;
    next = truth + 100'000;
    text += " [" + std::to_string(truth) + " " + std::to_string(record.system_time_stamp - truth) + "]";
  }
  return text;
}

// What a stamp may be off when it came: StampErrors' bound, with the
// fastest round trip the line could rest on then in place of the usual one
// where that was far slower (more than twice it and 300 us beyond it; the
// fastest of the last `ring` measurements, and of those before them while
// the stamps blend from their line: half an interval, at least 50 ms). A
// line is no truer than its fastest measurement: where a busy machine
// slowed all it held, as a start whose first two were both slow, the stamps
// follow those. Until the line rests on two (as a clock fed the
// measurements reported says), the stamps are the device engine's, whose
// offset comes from exchanges of its own too: the slowest measurement held
// is their bound, as where every one held is slow.
std::function<int64_t(int64_t)> allowance_when_held(Packages& packages, int64_t usual_round_trip, size_t ring) {
  struct Span {
    int64_t from, until, fastest;
  };
  std::vector<Span> spans;
  {
    std::lock_guard lock(packages.mutex);
    const auto& p = packages.received;
    auto round_trip = [&](size_t i) { return p[i].system_response_time_stamp - p[i].system_request_time_stamp; };
    time_sync_clock_t clock;  // with the options the tracker's started with
    time_sync_clock_init(clock);
    for (size_t i = 0; i < p.size(); ++i) {
      time_sync_clock_add_package(clock, p[i]);
      int64_t fastest = INT64_MAX, slowest = 0;
      for (size_t j = i + 1 > ring ? i + 1 - ring : 0; j <= i; ++j) {
        fastest = std::min(fastest, round_trip(j));
        slowest = std::max(slowest, round_trip(j));
      }
      if (!time_sync_clock_measured(clock.lines)) fastest = slowest;
      int64_t until = INT64_MAX;
      if (i + 1 < p.size()) {
        const int64_t next = p[i + 1].system_response_time_stamp;
        until = next + std::max<int64_t>(50'000, (next - p[i].system_response_time_stamp) / 2);
      }
      spans.push_back({p[i].system_response_time_stamp, until, fastest});
    }
  }
  return [spans, usual_round_trip](int64_t host_us) {
    int64_t fastest = 0;
    for (const Span& span : spans)
      if (host_us >= span.from && host_us < span.until) fastest = std::max(fastest, span.fastest);
    StampErrors bound;
    const bool far_slower = fastest > 2 * usual_round_trip && fastest > usual_round_trip + 300;
    bound.usual_round_trip = far_slower ? fastest : usual_round_trip;
    return bound.allowed_max();
  };
}

// Every stamp against its bound when it came (allowance_when_held): how many
// were beyond it (the first described), and the errors of those that came
// while the line held one not far slower than the usual, for percentiles.
struct HeldJudgement {
  size_t beyond = 0;
  std::string first_beyond;
  StampErrors while_fast;
  size_t while_slow = 0;  // stamps that came while the line held only far slower ones
};

HeldJudgement judge_by_held(Packages& packages, GazeRecords& gaze, const std::function<int64_t(int64_t)>& true_host,
                            int64_t usual_round_trip, size_t ring) {
  const auto allowed = allowance_when_held(packages, usual_round_trip, ring);
  HeldJudgement judgement;
  judgement.while_fast.usual_round_trip = usual_round_trip;
  {
    std::lock_guard lock(gaze.mutex);
    for (const KavriOrvGazeData& record : gaze.records) {
      const int64_t truth = true_host(record.device_time_stamp), error = std::llabs(record.system_time_stamp - truth);
      const int64_t bound = allowed(truth);
      if (error > bound && !judgement.beyond++)
        judgement.first_beyond =
            "at " + std::to_string(truth) + ": " + std::to_string(error) + " µs against " + std::to_string(bound);
      if (bound == judgement.while_fast.allowed_max())
        judgement.while_fast.sorted.push_back(error);
      else
        ++judgement.while_slow;
    }
  }
  std::sort(judgement.while_fast.sorted.begin(), judgement.while_fast.sorted.end());
  if (judgement.while_fast.sorted.empty()) judgement.while_fast.sorted.push_back(0);
  return judgement;
}

TEST_F(ClockSync, ResearchStampsFollowTheTrueHostTimeOnceTwoMeasurementsExist) {
  options({{"initial_time_synchronization_interval", "50"}, {"final_time_synchronization_interval", "200"},
           {"num_packages", "4"}, {"num_calls_per_sync", "2"}});
  KavriOrvEyeTracker* tracker = connect_fresh();
  ASSERT_EQ(time_synchronization_data_stream_subscribe(tracker, Packages::callback, &packages), 0);
  ASSERT_EQ(gaze_data_stream_subscribe(tracker, GazeRecords::callback, &gaze, nullptr), 0);
  ASSERT_TRUE(eventually([&] { return packages.count() >= 3 && line_holds_two(tracker); }));
  ASSERT_NO_FATAL_FAILURE(send_gaze(100, 200));
  ASSERT_TRUE(eventually([&] { return gaze.count() >= 100; })) << gaze.count() << recorder.dump();
  const StampErrors errors = stamp_errors(packages, gaze, [&](int64_t device) { return true_host(device); });
  EXPECT_LE(errors.max(), errors.allowed_max()) << "usual round trip " << errors.usual_round_trip << " µs";

  // Switched off: the device engine's stamp (the fallback) is handed through.
  options({{"disable_time_sync", "1"}});
  EXPECT_EQ(time_synchronization_calculate_system_time_stamp(tracker, 123, 456), 456);
  options({{"disable_time_sync", "0"}});
  EXPECT_NE(time_synchronization_calculate_system_time_stamp(tracker, 123, 456), 456);
  EXPECT_EQ(gaze_data_stream_unsubscribe(tracker, GazeRecords::callback), 0);
  EXPECT_EQ(time_synchronization_data_stream_unsubscribe(tracker, Packages::callback), 0);
}

// The gaps between the times from `from` on, for a failure's message.
std::string gaps_between(const std::vector<int64_t>& times, size_t from) {
  std::string text;
  for (size_t i = from; i + 1 < times.size(); ++i) text += " " + std::to_string(times[i + 1] - times[i]);
  return text;
}

TEST_F(ClockSync, ScheduleGrowsAfterTheRingFillsAndSilenceIsReportedOnce) {
  options({{"initial_time_synchronization_interval", "50"}, {"final_time_synchronization_interval", "400"},
           {"num_packages", "10"}, {"num_calls_per_sync", "1"}});
  // A start's requests: the ring at the initial interval, then 100, 200 and three of 400 ms.
  constexpr size_t ring = 10, per_start = ring + 5;
  KavriOrvEyeTracker* tracker = connect_fresh();
  ASSERT_EQ(add_stream_error_callback(tracker, stream_error_to_recorder, tracker), 0);
  ASSERT_EQ(gaze_data_stream_subscribe(tracker, GazeRecords::callback, &gaze, nullptr), 0);
  // Each measurement beyond the schedule (a round trip slowed by a busy
  // machine) adds a gap of a turn and puts the growth off by one
  // measurement, and a slope known too coarsely to carry the line over the
  // next step (one round trip a measurement on a loaded machine) holds the
  // interval below it for a measurement or more. So the gaps, largest first,
  // are those of the schedule with shorter gaps more. A ring of ten: on a
  // loaded sanitizer build the slope of three such measurements may carry
  // the line no more than 200-300 ms, and that of five not always 400,
  // whatever the time given.
  std::vector<int64_t> times;
  ASSERT_TRUE(eventually([&] {
    times = timesync_request_times();
    size_t final_gaps = 0;
    for (size_t i = 0; i + 1 < times.size(); ++i) final_gaps += times[i + 1] - times[i] >= 390'000 ? 1 : 0;
    return final_gaps >= 3;
  })) << "gaps (us):" << gaps_between(times, 0);
  std::vector<int64_t> gaps, lower_bounds_ms = {400, 400, 400, 200, 100};
  lower_bounds_ms.resize(per_start - 1, 50);
  ASSERT_GT(times.size(), lower_bounds_ms.size()) << "gaps (us):" << gaps_between(times, 0);
  const size_t extra = times.size() - 1 - lower_bounds_ms.size();
  lower_bounds_ms.resize(times.size() - 1, 50);
  for (size_t i = 0; i < lower_bounds_ms.size(); ++i) gaps.push_back(times[i + 1] - times[i]);
  std::sort(gaps.rbegin(), gaps.rend());
  for (size_t i = 0; i < gaps.size(); ++i)
    EXPECT_GE(gaps[i], (lower_bounds_ms[i] - 10) * 1000) << "gap " << i << " by size; " << extra << " beyond";

  // Silent twice: one report, the tracker stays connected, the last line stays.
  const auto silent = [](const Arrival& a) { return a.kind == 'E' && a.number == 1; };
  PrpFault silence;
  silence.channel = PrpChannel::timesync;
  silence.times = 2;
  silence.action = PrpFaultAction::silence;
  ASSERT_TRUE(peer.add_fault(silence));
  ASSERT_TRUE(recorder.wait_for(silent)) << recorder.dump();
  EXPECT_EQ(eyetracker_get_status(tracker), KAVRI_ORV_STATUS_OK);
  EXPECT_NE(time_synchronization_calculate_system_time_stamp(tracker, 123, 456), 456) << "the last line stays";
  // Counted before the requests are: a measurement the line did not rest
  // on, counted in between, would make its short gap to the one made again
  // among the later requests without counting there.
  const uint64_t extra_before = extra_measurements(tracker, per_start);
  const size_t requests = timesync_request_times().size();
  ASSERT_TRUE(peer.wait_for_requests(requests + 3, PrpChannel::timesync, 20000));
  const std::vector<int64_t> later = timesync_request_times();
  uint64_t short_later = 0;
  for (size_t i = requests; i + 1 < later.size(); ++i) short_later += later[i + 1] - later[i] < 390'000 ? 1 : 0;
  EXPECT_LE(short_later, extra_measurements(tracker, per_start) - extra_before)
      << "the interval reached goes on; gaps (us) since the silence:" << gaps_between(later, requests);
  settle();
  EXPECT_EQ(recorder.count(silent), 1u) << recorder.dump();
  EXPECT_EQ(recorder.count(log_line("Failed to time synchronize eye tracker " + peer.url())), 1u);

  // A lost and restored connection starts over with the initial measurements.
  peer.stop();
  ASSERT_TRUE(recorder.wait_for(notification_of(tracker, EYETRACKER_NOTIFICATION_CONNECTION_LOST)));
  ASSERT_TRUE(eventually([&] { return device_gone(tracker); }));
  ASSERT_TRUE(peer.restart()) << peer.error();
  peer.clear_events();
  ASSERT_EQ(eyetrackercache_create_or_get_by_address(peer.url().c_str()), tracker);
  EXPECT_EQ(eyetracker_ensure_initialized(tracker), KAVRI_ORV_STATUS_OK);
  ASSERT_TRUE(peer.wait_for_requests(8, PrpChannel::timesync, 20000));
  std::vector<int64_t> again = timesync_request_times();
  // The device engine's own exchanges come first and close together; the
  // research schedule ends on gaps that begin at the initial interval again.
  bool restarted = false;
  for (size_t i = 0; i + 2 < again.size(); ++i)
    restarted |= again[i + 1] - again[i] < 150'000 && again[i + 2] - again[i + 1] < 150'000;
  EXPECT_TRUE(restarted);
  EXPECT_EQ(gaze_data_stream_unsubscribe(tracker, GazeRecords::callback), 0);
  EXPECT_EQ(remove_stream_error_callback(tracker, stream_error_to_recorder), 0);
}

TEST_F(ClockSync, TimeSyncPackagesArriveInOrderOnOneThreadThatABlockingCallbackHoldsAlone) {
  options({{"initial_time_synchronization_interval", "30"}, {"final_time_synchronization_interval", "60"},
           {"num_packages", "2"}, {"num_calls_per_sync", "1"}});
  KavriOrvEyeTracker* tracker = connect_fresh();
  packages.block = true;
  const int threads_before = thread_count();
  ASSERT_EQ(time_synchronization_data_stream_subscribe(tracker, Packages::callback, &packages), 0);
  ASSERT_EQ(gaze_data_stream_subscribe(tracker, GazeRecords::callback, &gaze, nullptr), 0);
  ASSERT_TRUE(eventually([&] { return packages.blocked.load(); }));
  const size_t requests = timesync_request_times().size();
  ASSERT_TRUE(peer.wait_for_requests(requests + 5, PrpChannel::timesync, 20000)) << "measurements go on";
  ASSERT_NO_FATAL_FAILURE(send_gaze(20));
  EXPECT_TRUE(eventually([&] { return gaze.count() >= 20; })) << "gaze is not held up";
  // The lean library delivers gaze on a thread of its own.
  EXPECT_LE(thread_count(), threads_before + (kavri::flavor::lean ? 3 : 2)) << "the pump and the delivery threads";
  EXPECT_EQ(packages.count(), 1u);
  EXPECT_EQ(gaze_data_stream_unsubscribe(tracker, GazeRecords::callback), 0);

  // Ending the stream delivers what is queued and ends its thread.
  const int threads_with_stream = settled_thread_count();
  packages.block = false;
  time_synchronization_data_stream_terminate();
  EXPECT_TRUE(eventually([&] { return thread_count() == threads_with_stream - 1; }))
      << thread_count() << " threads, " << threads_with_stream << " with the stream";
  {
    std::lock_guard lock(packages.mutex);
    // Queued while the callback blocked: the measurements logged then, but
    // for the two initial ones, made before the stream's subscription.
    EXPECT_GE(packages.received.size() + 2, requests + 4);
    for (size_t i = 1; i < packages.received.size(); ++i)
      EXPECT_GT(packages.received[i].system_request_time_stamp, packages.received[i - 1].system_response_time_stamp);
  }
  time_synchronization_data_stream_initialize();
  EXPECT_EQ(time_synchronization_data_stream_unsubscribe(tracker, Packages::callback), 0);
}

// Interval 0 and one round trip per measurement, the first round trip's
// answer 2 ms late (its midpoint 1 ms off, and left out of the line):
// measurements a turn of the periodic task apart fit a slope within the
// round trips, where two made back to back would fit one of about 0.5. The
// interval grows from 0 towards the final one. A busy machine may slow the
// next one too, and then the start's line rests on both until a faster one
// comes: each stamp is judged by the measurements held when it came. A ring
// of five: on a loaded sanitizer build the slope of three measurements a
// turn apart carries the line less than a turn, and the interval rightly
// stays there.
TEST_F(ClockSync, IntervalZeroWithOneRoundTripKeepsStampsTrueAndTheIntervalGrows) {
  options({{"initial_time_synchronization_interval", "0"}, {"num_calls_per_sync", "1"}, {"num_packages", "5"}});
  KavriOrvEyeTracker* tracker = connect_fresh();
  PrpFault slow;
  slow.channel = PrpChannel::timesync;
  slow.delay_ms = 2;
  ASSERT_TRUE(peer.add_fault(slow));
  ASSERT_EQ(time_synchronization_data_stream_subscribe(tracker, Packages::callback, &packages), 0);
  ASSERT_EQ(gaze_data_stream_subscribe(tracker, GazeRecords::callback, &gaze, nullptr), 0);
  ASSERT_TRUE(stream_started());
  ASSERT_NO_FATAL_FAILURE(send_gaze(400, 200));
  ASSERT_TRUE(eventually([&] { return gaze.count() >= 400; })) << gaze.count() << recorder.dump();
  const StampErrors errors = stamp_errors(packages, gaze, [&](int64_t device) { return true_host(device); });
  const HeldJudgement judged =
      judge_by_held(packages, gaze, [&](int64_t device) { return true_host(device); }, errors.usual_round_trip, 5);
  EXPECT_EQ(judged.beyond, 0u) << "first " << judged.first_beyond << "; usual round trip " << errors.usual_round_trip
                               << " µs\n"
                               << measurements_and_errors(packages, gaze, [&](int64_t d) { return true_host(d); });
  // 5 measurements at interval 0, then 1, 2, 4, ... 128 ms (each a turn of
  // the periodic task apart, the last two turns), with measurements beyond
  // the schedule between them: the interval grows from 0, and past a turn
  // as far as the line carries it.
  int64_t longest = 0;
  EXPECT_TRUE(eventually([&] {
    const std::vector<int64_t> times = timesync_request_times();
    for (size_t i = 0; i + 1 < times.size(); ++i) longest = std::max(longest, times[i + 1] - times[i]);
    return longest >= 200'000;
  })) << "the interval grows from 0: longest gap " << longest << " us";
  std::printf("longest gap between measurements: %lld us\n", static_cast<long long>(longest));
  EXPECT_EQ(gaze_data_stream_unsubscribe(tracker, GazeRecords::callback), 0);
  EXPECT_EQ(time_synchronization_data_stream_unsubscribe(tracker, Packages::callback), 0);
}

// A long initial sequence at the longest initial interval, each measurement
// of the most round trips: gaze of the first subscription flows, calls on
// the task thread return and the tracker's tear-down ends, all while the
// sequence is under way.
TEST_F(ClockSync, GazeCallsAndTearDownDoNotWaitForTheInitialMeasurements) {
  constexpr size_t sequence = 20;  // about 20 s
  options({{"initial_time_synchronization_interval", "1000"},
           {"num_initial_synchronizations", "20"},
           {"num_packages", "20"},
           {"num_calls_per_sync", "10"}});
  KavriOrvEyeTracker* tracker = connect_fresh();
  ASSERT_EQ(time_synchronization_data_stream_subscribe(tracker, Packages::callback, &packages), 0);
  ASSERT_EQ(gaze_data_stream_subscribe(tracker, GazeRecords::callback, &gaze, nullptr), 0);
  // EXPECT below: a failure still reaches the check of the tracker's tear-down at the end.
  EXPECT_TRUE(stream_started());
  send_gaze(20);
  EXPECT_TRUE(eventually([&] { return gaze.count() >= 20; }));
  EXPECT_LT(packages.count(), sequence) << "gaze flows during the sequence";
  EXPECT_TRUE(eventually([&] { return packages.count() >= 2; })) << "the sequence is under way";
  const auto no_context = [](void*) { return 7; };
  EXPECT_EQ(eyetracker_call_no_context(tracker, no_context, nullptr, 1), 7);
  const auto with_device = [](KavriOrvEyeTracker*, kavri_device_t** device, void*) { return *device ? 8 : 9; };
  EXPECT_EQ(eyetracker_call(tracker, with_device, nullptr, 1), 8);
  EXPECT_LT(packages.count(), sequence) << "the calls waited for the sequence";
  eyetrackercache_clear();
  EXPECT_LT(timesync_request_times().size(), sequence * 10) << "the tear-down waited for the sequence";
  EXPECT_LT(packages.count(), sequence);
}

// Subscribed before anything else: every measurement reaches the subscriber,
// the first ones included.
TEST_F(ClockSync, InitialMeasurementsReachATimeSyncSubscriptionMadeFirst) {
  options({{"num_calls_per_sync", "1"}});
  KavriOrvEyeTracker* tracker = connect_fresh();
  ASSERT_EQ(time_synchronization_data_stream_subscribe(tracker, Packages::callback, &packages), 0);
  ASSERT_TRUE(eventually([&] { return packages.count() >= 3; }));
  const std::vector<int64_t> requests = timesync_request_times();
  ASSERT_GE(requests.size(), 3u);
  // A measurement every 100 ms or more: each package is the request made then.
  std::lock_guard lock(packages.mutex);
  for (size_t i = 0; i < 3; ++i)
    EXPECT_LT(std::llabs(true_host(packages.received[i].device_time_stamp) - requests[i]), 50'000) << "package " << i;
}

// The first measurement, made after the subscription, fails: reported once
// as the start's failure, and the synchronisation of this connection ends
// (its periodic call is gone) with the device engine's stamps.
TEST_F(ClockSync, AFailedInitialMeasurementIsReportedOnceAndEndsTheSynchronisation) {
  options({{"num_calls_per_sync", "1"}});
  KavriOrvEyeTracker* tracker = connect_fresh();
  ASSERT_EQ(add_stream_error_callback(tracker, stream_error_to_recorder, tracker), 0);
  PrpFault silence;
  silence.channel = PrpChannel::timesync;
  silence.action = PrpFaultAction::silence;
  ASSERT_TRUE(peer.add_fault(silence));
  ASSERT_EQ(gaze_data_stream_subscribe(tracker, GazeRecords::callback, &gaze, nullptr), 0);
  const auto start_failed = [](const Arrival& a) {
    return a.kind == 'E' && a.text.find("Message: Failed to initialize time synchronization!") != std::string::npos;
  };
  ASSERT_TRUE(recorder.wait_for(start_failed)) << recorder.dump();
  const auto no_periodic_call = [](void* t) {
    return kavri_linked_list_is_empty(static_cast<KavriOrvEyeTracker*>(t)->periodic_calls) ? 0 : 1;
  };
  EXPECT_EQ(eyetracker_call_no_context(tracker, no_periodic_call, tracker, 1), 0);
  settle();
  EXPECT_EQ(recorder.count(log_line("Failed to initialize time synchronization for eye tracker " + peer.url())), 1u);
  EXPECT_EQ(recorder.count(log_line("Failed to time synchronize")), 0u) << recorder.dump();
  EXPECT_EQ(time_synchronization_calculate_system_time_stamp(tracker, 123, 456), 456);
  EXPECT_EQ(gaze_data_stream_unsubscribe(tracker, GazeRecords::callback), 0);
  EXPECT_EQ(remove_stream_error_callback(tracker, stream_error_to_recorder), 0);
}

// The tracker found not connected for a few turns once two measurements
// exist, in a longer initial sequence: the measurements start over when it
// is back, and the start's failure is never reported.
TEST_F(ClockSync, AStatusFailureAfterTwoMeasurementsNeverEndsTheStart) {
  options({{"num_initial_synchronizations", "3"}, {"num_calls_per_sync", "1"}});
  KavriOrvEyeTracker* tracker = connect_fresh();
  ASSERT_EQ(time_synchronization_data_stream_subscribe(tracker, Packages::callback, &packages), 0);
  ASSERT_TRUE(eventually([&] { return line_holds_two(tracker); }));
  const size_t requests = timesync_request_times().size();
  eyetracker_set_status(tracker, KAVRI_ORV_STATUS_VE_CONNECTION_FAILED);
  // Turns of the task see the failure while it lasts (held for about four).
  ASSERT_TRUE(eventually([&] {
    return recorder.count(log_line("Failed to time synchronize eye tracker " + peer.url())) >= 1;
  })) << recorder.dump();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  eyetracker_set_status(tracker, KAVRI_ORV_STATUS_OK);
  const size_t before = packages.count();
  EXPECT_TRUE(eventually([&] { return packages.count() >= before + 2; })) << "measurements go on";
  EXPECT_GE(timesync_request_times().size(), requests + 2);
  EXPECT_EQ(recorder.count(log_line("Failed to initialize time synchronization")), 0u) << recorder.dump();
  EXPECT_EQ(time_synchronization_data_stream_unsubscribe(tracker, Packages::callback), 0);
}

// A long initial sequence whose third or a later measurement fails: the
// line of the first two holds, the failure is reported like a later one and
// the measurements go on.
TEST_F(ClockSync, AFailureAfterTwoMeasurementsKeepsTheInitialSequenceGoing) {
  options({{"num_initial_synchronizations", "1000"}, {"num_calls_per_sync", "1"}});
  KavriOrvEyeTracker* tracker = connect_fresh();
  ASSERT_EQ(add_stream_error_callback(tracker, stream_error_to_recorder, tracker), 0);
  ASSERT_EQ(time_synchronization_data_stream_subscribe(tracker, Packages::callback, &packages), 0);
  ASSERT_TRUE(eventually([&] { return line_holds_two(tracker); }));
  PrpFault silence;
  silence.channel = PrpChannel::timesync;
  silence.times = 2;
  silence.action = PrpFaultAction::silence;
  ASSERT_TRUE(peer.add_fault(silence));
  const auto failed = [](const Arrival& a) {
    return a.kind == 'E' && a.text.find("Message: Failed to synchronize time stamps!") != std::string::npos;
  };
  ASSERT_TRUE(recorder.wait_for(failed)) << recorder.dump();
  const size_t before = packages.count();
  EXPECT_TRUE(eventually([&] { return packages.count() > before; })) << "measurements go on";
  EXPECT_NE(time_synchronization_calculate_system_time_stamp(tracker, 123, 456), 456) << "the line holds";
  settle();
  EXPECT_EQ(recorder.count(failed), 1u) << recorder.dump();
  EXPECT_EQ(recorder.count(log_line("Failed to initialize time synchronization")), 0u) << recorder.dump();
  EXPECT_EQ(time_synchronization_data_stream_unsubscribe(tracker, Packages::callback), 0);
  EXPECT_EQ(remove_stream_error_callback(tracker, stream_error_to_recorder), 0);
}

// The time-stamp answers of a busy host: the peer answers 2 or 3 ms late,
// with its clock read when the request arrived, so a midpoint there is over
// a millisecond off. The line keeps those measurements out, and the stamps
// stay as true as in a quiet run. The bounds follow the usual round trip,
// which a sanitizer build lengthens.
struct LateWindowCase {
  enum Anchor { second_measurement, subscription, interval_grown };
  const char* name;
  const char* calls_per_sync;
  Anchor anchor;  // interval_grown: the next four measurements are late, whenever they come
  int64_t first_ms;  // after the anchor
  int64_t length_ms;
  int64_t period_ms;
};

void PrintTo(const LateWindowCase& c, std::ostream* out) { *out << c.name; }

class LateClockAnswers : public ClockSync, public ::testing::WithParamInterface<LateWindowCase> {};

TEST_P(LateClockAnswers, KeepTheStampsAsTrueAsInAQuietRun) {
  const LateWindowCase& c = GetParam();
  ASSERT_TRUE(set_drift(150));
  options({{"num_calls_per_sync", c.calls_per_sync}});
  KavriOrvEyeTracker* tracker = connect_fresh();
  ASSERT_EQ(time_synchronization_data_stream_subscribe(tracker, Packages::callback, &packages), 0);
  PrpLateWindows windows;
  windows.length_us = c.length_ms * 1000;
  windows.period_us = c.period_ms * 1000;
  windows.first_us = static_cast<int64_t>(get_time_us()) + c.first_ms * 1000;
  if (c.anchor == LateWindowCase::subscription) {
    ASSERT_TRUE(peer.set_late_windows(windows));
  }
  ASSERT_EQ(gaze_data_stream_subscribe(tracker, GazeRecords::callback, &gaze, nullptr), 0);
  ASSERT_TRUE(stream_started());
  // Once the interval has grown, the gaze is sent from the late answers on.
  if (c.anchor != LateWindowCase::interval_grown) {
    ASSERT_NO_FATAL_FAILURE(send_gaze(2'500, 500));  // 5 s
  }
  if (c.anchor == LateWindowCase::second_measurement) {
    // While the ring fills, once the start's first two have set the usual round trip.
    ASSERT_TRUE(eventually([&] { return packages.count() >= 2; }));
    std::lock_guard lock(packages.mutex);
    windows.first_us = packages.received[1].system_request_time_stamp + c.first_ms * 1000;
    ASSERT_TRUE(peer.set_late_windows(windows));
  }
  if (c.anchor == LateWindowCase::interval_grown) {
    // The interval has grown to 800 ms: two measurements as far apart (less
    // the 80 ms of the first one's round trips).
    ASSERT_TRUE(eventually(
        [&] {
          const std::vector<int64_t> times = timesync_request_times();
          return times.size() >= 2 && times.back() - times[times.size() - 2] >= 650'000;
        },
        40'000));
    PrpFault late;
    late.channel = PrpChannel::timesync;
    late.delay_ms = 2;
    late.times = 12;  // four measurements of three round trips, about 400 ms of turns
    ASSERT_TRUE(peer.add_fault(late));
    ASSERT_NO_FATAL_FAILURE(send_gaze(2'500, 500));
  }
  ASSERT_TRUE(eventually([&] { return gaze.count() >= 2'500; }, 40'000)) << gaze.count() << recorder.dump();
  EXPECT_EQ(gaze_data_stream_unsubscribe(tracker, GazeRecords::callback), 0);
  EXPECT_EQ(time_synchronization_data_stream_unsubscribe(tracker, Packages::callback), 0);

  size_t late = 0;
  {
    std::lock_guard lock(packages.mutex);
    for (const KavriOrvTimeSynchronizationData& p : packages.received)
      late += p.system_response_time_stamp - p.system_request_time_stamp >= 2'000 ? 1 : 0;
  }
  ASSERT_GT(late, 0u) << "a measurement was answered late";
  // A busy machine may slow the first measurements too: until one not far
  // slower than the usual comes, the stamps follow the slow ones, each
  // judged by the measurements held when it came, and the percentile is of
  // the others.
  const StampErrors errors = stamp_errors(packages, gaze, [&](int64_t device) { return true_host(device); });
  const HeldJudgement judged = judge_by_held(packages, gaze, [&](int64_t device) { return true_host(device); },
                                             errors.usual_round_trip, 10);
  const StampErrors& fast = judged.while_fast;
  std::printf("%s: error p99 %lld us, max %lld us; usual round trip %lld us, %zu measurements answered late; "
              "%zu stamps while the line held only far slower ones\n",
              c.name, static_cast<long long>(fast.p99()), static_cast<long long>(fast.max()),
              static_cast<long long>(errors.usual_round_trip), late, judged.while_slow);
  EXPECT_EQ(judged.beyond, 0u) << "first " << judged.first_beyond;
  EXPECT_LE(fast.p99(), fast.allowed_p99());
  if (judged.beyond || fast.p99() > fast.allowed_p99())
    ADD_FAILURE() << measurements_and_errors(packages, gaze, [&](int64_t device) { return true_host(device); });
}

INSTANTIATE_TEST_SUITE_P(
    Windows, LateClockAnswers,
    ::testing::Values(
        LateWindowCase{"WhileTheRingFills", "3", LateWindowCase::second_measurement, 200, 400, 0},
        LateWindowCase{"AfterTheIntervalGrew", "3", LateWindowCase::interval_grown, 0, 0, 0},
        LateWindowCase{"HalfASecondEveryTwoSeconds", "3", LateWindowCase::subscription, 1'200, 500, 2'000},
        LateWindowCase{"HalfASecondEveryTwoSecondsOneRoundTrip", "1", LateWindowCase::subscription, 1'200, 500, 2'000}),
    [](const auto& info) { return std::string(info.param.name); });

// Once the answers come on time again, the next measurement sets the stamps
// right, whatever the line held: judged for a second from 1.5 s (or
// judged_after_us) after the round trips are back to normal (the first
// measurement on time after the last late answer, and after the end of a
// window of time and of the hold that eases off after it), against the
// peer's clock, at 1200 Hz. No stamp is at or before the one before it, and
// none is ever further off than the longest round trip (twice what a
// measurement's midpoint can be off), or than the hold, from the first
// sample on. The bounds follow the usual round trip (of the answers that
// were not late), which a sanitizer build lengthens.
struct BusyCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> options;
  PrpLateWindows windows;
  size_t grown_after;  // measurements taken before an at-request window may open; 0: set before subscribing
  int32_t gaze_seconds;  // what the case needs on a quiet machine
  size_t late_measurements = 1;  // the late answers have not ended before this many measurements came late
  bool from_the_connection = false;  // windows set before connecting: the device engine's exchanges are late too
  int64_t judged_after_us = 1'500'000;  // judged for a second from this long after the round trips are normal
  bool within_the_hold = false;  // no stamp further off than the answers were held (else the longest round trip)
};

PrpLateWindows late_requests(int64_t count) {
  PrpLateWindows windows;
  windows.request_count = count;
  return windows;
}

// `count` requests late, `on_time` on time, `then` late.
PrpLateWindows late_requests_with_a_lull(int64_t count, int64_t on_time, int64_t then) {
  PrpLateWindows windows = late_requests(count);
  windows.second_first_request = count + on_time;
  windows.second_request_count = then;
  return windows;
}

// Late for `length_ms` from the windows' setting, `delay_ms` each.
PrpLateWindows late_for(int64_t length_ms, int32_t delay_ms, double ease_factor = 0) {
  PrpLateWindows windows;
  windows.length_us = length_ms * 1000;
  windows.delay_ms = delay_ms;
  windows.spread_ms = 0;
  windows.ease_factor = ease_factor;
  return windows;
}

PrpLateWindows late_from_a_measurement(int64_t length_ms) {
  PrpLateWindows windows;
  windows.at_request = true;
  windows.length_us = length_ms * 1000;
  return windows;
}

void PrintTo(const BusyCase& c, std::ostream* out) { *out << c.name; }

class BusyClockAnswers : public ClockSync, public ::testing::WithParamInterface<BusyCase> {};

TEST_P(BusyClockAnswers, SetTheStampsRightOnceAnswersComeOnTime) {
  const BusyCase& c = GetParam();
  ASSERT_TRUE(set_drift(150));
  for (const auto& [name, value] : c.options) ASSERT_EQ(time_synchronization_set_global_option(name, value), 0);
  PrpLateWindows windows = c.windows;
  if (c.from_the_connection) {
    windows.first_us = static_cast<int64_t>(get_time_us());
    ASSERT_TRUE(peer.set_late_windows(windows));
  }
  KavriOrvEyeTracker* tracker = connect_fresh();
  // Before the first subscription, which may start the first measurement:
  // requests are counted from its first.
  if (!c.grown_after && !c.from_the_connection) {
    windows.first_us = static_cast<int64_t>(get_time_us());
    ASSERT_TRUE(peer.set_late_windows(windows));
  }
  ASSERT_EQ(time_synchronization_data_stream_subscribe(tracker, Packages::callback, &packages), 0);
  ASSERT_EQ(gaze_data_stream_subscribe(tracker, GazeRecords::callback, &gaze, nullptr), 0);
  ASSERT_TRUE(stream_started());
  // On a loaded machine an on-time measurement may come back slow too, and
  // the second judged then starts an interval later: the gaze goes on well
  // past the case's own need. The test ends once it has that second.
  constexpr int32_t slack_seconds = 10;
  ASSERT_NO_FATAL_FAILURE(send_gaze(1'200 * (c.gaze_seconds + slack_seconds), 1'200));
  if (c.grown_after) {
    ASSERT_TRUE(eventually([&] { return packages.count() >= c.grown_after; }, 40'000))
        << packages.count() << " measurements, " << timesync_request_times().size() << " time-stamp requests "
        << recorder.dump();
    windows.first_us = static_cast<int64_t>(get_time_us());  // opens at the next measurement
    ASSERT_TRUE(peer.set_late_windows(windows));
  }
  constexpr int64_t late_us = 2'000;  // the peer's least delay
  int64_t ended = 0;  // the round trips are back to normal: the first on-time measurement after the late ones
  // A loaded machine makes slow round trips of its own: only those after
  // the window was set count. A window of time (and a hold that eases off
  // after it) is over only once its length has passed since it opened, at
  // its first late answer where it opened at a measurement; the stamps are
  // judged from the first measurement on time after that, whenever the
  // schedule makes it: that one sets them right.
  auto late_ended = [&] {
    std::lock_guard lock(packages.mutex);
    int64_t first_late = 0, last_late = 0;
    size_t late_count = 0;
    for (const KavriOrvTimeSynchronizationData& p : packages.received) {
      if (p.system_request_time_stamp < windows.first_us) continue;
      if (p.system_response_time_stamp - p.system_request_time_stamp < late_us) continue;
      if (!first_late) first_late = p.system_response_time_stamp;
      last_late = p.system_response_time_stamp;
      ++late_count;
    }
    if (!last_late || late_count < c.late_measurements) return false;
    const int64_t held_until = windows.over_us(first_late);
    for (const KavriOrvTimeSynchronizationData& p : packages.received) {
      if (p.system_request_time_stamp <= std::max(last_late, held_until)) continue;
      ended = p.system_request_time_stamp;
      return true;
    }
    return false;
  };
  ASSERT_TRUE(eventually(late_ended, 40'000))
      << "late answers came and ended; "
      << measurements_and_errors(packages, gaze, [&](int64_t d) { return true_host(d); }) << "\n"
      << recorder.dump();
  const int64_t from = ended + c.judged_after_us, to = from + 1'000'000;
  ASSERT_NO_FATAL_FAILURE(stream_until(tracker, to));

  std::vector<int64_t> on_time;
  int64_t longest_round_trip = 0;
  {
    std::lock_guard lock(packages.mutex);
    for (const KavriOrvTimeSynchronizationData& p : packages.received) {
      const int64_t round_trip = p.system_response_time_stamp - p.system_request_time_stamp;
      if (round_trip < late_us) on_time.push_back(round_trip);
      longest_round_trip = std::max(longest_round_trip, round_trip);
    }
  }
  ASSERT_FALSE(on_time.empty());
  std::sort(on_time.begin(), on_time.end());
  StampErrors errors;
  errors.usual_round_trip = on_time[on_time.size() / 2];
  StepsBack back;
  int64_t worst = 0, worst_at = 0;  // from the first sample on
  {
    std::lock_guard lock(gaze.mutex);
    back = gaze_steps_back();
    for (const KavriOrvGazeData& record : gaze.records) {
      const int64_t truth = true_host(record.device_time_stamp);
      const int64_t error = std::llabs(record.system_time_stamp - truth);
      if (error > worst) {
        worst = error;
        worst_at = truth;
      }
      if (truth >= from && truth < to) errors.sorted.push_back(error);
    }
  }
  ASSERT_FALSE(errors.sorted.empty());
  std::sort(errors.sorted.begin(), errors.sorted.end());
  std::printf("%s: error p99 %lld us, max %lld us; usual round trip %lld us; %llu measurements left out; "
              "at any time at most %lld us off, longest round trip %lld us\n",
              c.name, static_cast<long long>(errors.p99()), static_cast<long long>(errors.max()),
              static_cast<long long>(errors.usual_round_trip),
              static_cast<unsigned long long>(time_synchronization_eyetracker_kept_out(tracker)),
              static_cast<long long>(worst), static_cast<long long>(longest_round_trip));
  EXPECT_EQ(back.count, 0u) << "stamps at or before the one before; first " << back.first;
  EXPECT_LE(errors.max(), errors.allowed_max());
  EXPECT_LE(errors.p99(), errors.allowed_p99());
  const int64_t worst_allowed = c.within_the_hold ? int64_t{windows.delay_ms} * 1000 : longest_round_trip;
  EXPECT_LE(worst, worst_allowed) << "at " << worst_at;
  if (back.count || errors.max() > errors.allowed_max() || errors.p99() > errors.allowed_p99() ||
      worst > worst_allowed)
    ADD_FAILURE() << "judged from " << from << "\n"
                  << measurements_and_errors(packages, gaze, [&](int64_t d) { return true_host(d); });
}

INSTANTIATE_TEST_SUITE_P(
    Busy, BusyClockAnswers,
    ::testing::Values(
        // Five measurements of three round trips: the line starts from slow
        // ones. (The device engine's own requests at the start may take one
        // or two of them: then the first is on time, and the line does not
        // rest on the slow ones after it.)
        BusyCase{"TheFirstFiveMeasurements", {}, late_requests(15), 0, 4},
        // Measurements at 0, 0.1, 0.2, 0.3, 0.5, 0.9, 1.7 s, then every 1.6 s:
        // the window opens at the measurement near 1.7 s, once the interval
        // has grown, and the line takes the slower path a second later.
        BusyCase{"OneAndAHalfSecondsOnceTheIntervalGrew",
                 {{"num_packages", "4"}, {"final_time_synchronization_interval", "1600"}},
                 late_from_a_measurement(1'500), 6, 9},
        // A lull inside a busy start: five slow measurements, two on time,
        // one slow, then quiet. The slow one after the lull is no faster
        // than the busy ones were, and the ring holds it for a long time.
        BusyCase{"FiveSlowTwoOnTimeOneSlow", {}, late_requests_with_a_lull(15, 6, 3), 0, 5, 6},
        // Every answer 10 ms late for the first 3 s, the device engine's
        // own exchanges at the connection too: the stamps before the line
        // holds two measurements are the device engine's.
        BusyCase{"TenMillisecondsLateForThreeSeconds", {}, late_for(3'000, 10), 0, 10, 1, true},
        // A load that winds down: 3 ms late for 2 s, then 0.8 times as late
        // every 100 ms (on time after 1.6 s more); no measurement is far
        // slower than the one before it.
        BusyCase{"ThreeMillisecondsLateWindingDown", {}, late_for(2'000, 3, 0.8), 0, 10},
        // A start far slower than half the initial interval: every answer,
        // the device engine's exchanges at the connection too, 60, 120 or
        // 250 ms late for 3 s. The device engine's offset is off by up to
        // half that, and so are the first lines: each step into the next
        // line is blended over twice its size or more, so no stamp moves
        // back, and none is further off than the hold. Rings of 2, 10 and
        // 1000; judged from 3 s after the busy start.
        BusyCase{"SixtyMillisecondsLateForThreeSecondsRingOf2", {{"num_packages", "2"}}, late_for(3'000, 60), 0, 10,
                 1, true, 3'000'000, true},
        BusyCase{"SixtyMillisecondsLateForThreeSeconds", {}, late_for(3'000, 60), 0, 10, 1, true, 3'000'000, true},
        BusyCase{"SixtyMillisecondsLateForThreeSecondsRingOf1000", {{"num_packages", "1000"}}, late_for(3'000, 60), 0,
                 10, 1, true, 3'000'000, true},
        BusyCase{"A120MillisecondsLateForThreeSecondsRingOf2", {{"num_packages", "2"}}, late_for(3'000, 120), 0, 10,
                 1, true, 3'000'000, true},
        BusyCase{"A120MillisecondsLateForThreeSeconds", {}, late_for(3'000, 120), 0, 10, 1, true, 3'000'000, true},
        BusyCase{"A120MillisecondsLateForThreeSecondsRingOf1000", {{"num_packages", "1000"}}, late_for(3'000, 120), 0,
                 10, 1, true, 3'000'000, true},
        BusyCase{"A250MillisecondsLateForThreeSecondsRingOf2", {{"num_packages", "2"}}, late_for(3'000, 250), 0, 10,
                 1, true, 3'000'000, true},
        BusyCase{"A250MillisecondsLateForThreeSeconds", {}, late_for(3'000, 250), 0, 10, 1, true, 3'000'000, true},
        BusyCase{"A250MillisecondsLateForThreeSecondsRingOf1000", {{"num_packages", "1000"}}, late_for(3'000, 250), 0,
                 10, 1, true, 3'000'000, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Every answer 2 ms late from the connection on, the device clock read on
// arrival: no client can see the half of the delay that lies on one way,
// and from 3 s on the stamps are off by little more. A slope is known as
// soon as the measurements' scatter shows it, so that slope 1 does not
// carry the device clock's drift for seconds beyond that half. Judged from
// 3 s to 8 s after the first measurement: 99 in 100 within half the usual
// round trip and 300 us; and no stamp, from the first on, at or before the
// one before it.
TEST_F(ClockSync, AnswersLateFromTheFirstKeepTheStampsWithinHalfTheirDelay) {
  ASSERT_TRUE(set_drift(150));
  PrpLateWindows windows;
  windows.first_us = static_cast<int64_t>(get_time_us());
  windows.length_us = 60'000'000;
  windows.delay_ms = 2;
  windows.spread_ms = 0;
  ASSERT_TRUE(peer.set_late_windows(windows));
  KavriOrvEyeTracker* tracker = connect_fresh();
  ASSERT_EQ(time_synchronization_data_stream_subscribe(tracker, Packages::callback, &packages), 0);
  ASSERT_EQ(gaze_data_stream_subscribe(tracker, GazeRecords::callback, &gaze, nullptr), 0);
  ASSERT_TRUE(stream_started());
  ASSERT_NO_FATAL_FAILURE(send_gaze(1'200 * 12, 1'200));
  ASSERT_TRUE(eventually([&] { return packages.count() > 0; }));
  int64_t from = 0;
  {
    std::lock_guard lock(packages.mutex);
    from = packages.received[0].system_request_time_stamp + 3'000'000;
  }
  const int64_t to = from + 5'000'000;
  ASSERT_NO_FATAL_FAILURE(stream_until(tracker, to));

  const StampErrors all = stamp_errors(packages, gaze, [&](int64_t device) { return true_host(device); });
  std::vector<int64_t> judged;
  StepsBack back;
  {
    std::lock_guard lock(gaze.mutex);
    back = gaze_steps_back();
    for (const KavriOrvGazeData& record : gaze.records) {
      const int64_t truth = true_host(record.device_time_stamp);
      if (truth >= from && truth < to) judged.push_back(std::llabs(record.system_time_stamp - truth));
    }
  }
  ASSERT_FALSE(judged.empty());
  std::sort(judged.begin(), judged.end());
  // A loaded host spreads the round trips (the connection's first two
  // aside): the slope of a few shows no sooner than slope 1's drift, and
  // later ones tilt it. Where those made until the span's end spread by
  // more than a fifth of their median, the stamps are held to the bound of
  // any run instead.
  std::vector<int64_t> round_trips;
  {
    std::lock_guard lock(packages.mutex);
    for (size_t i = 2; i < packages.received.size(); ++i) {
      const KavriOrvTimeSynchronizationData& p = packages.received[i];
      if (p.system_request_time_stamp < to)
        round_trips.push_back(p.system_response_time_stamp - p.system_request_time_stamp);
    }
  }
  ASSERT_FALSE(round_trips.empty());
  std::sort(round_trips.begin(), round_trips.end());
  const bool alike = (round_trips.back() - round_trips.front()) * 5 <= round_trips[round_trips.size() / 2];
  const int64_t p99 = judged[judged.size() * 99 / 100];
  const int64_t allowed = alike ? all.usual_round_trip / 2 + 300 : all.allowed_p99();
  std::printf("answers 2 ms late: error p99 %lld us, max %lld us; usual round trip %lld us, from %lld to %lld us\n",
              static_cast<long long>(p99), static_cast<long long>(judged.back()),
              static_cast<long long>(all.usual_round_trip), static_cast<long long>(round_trips.front()),
              static_cast<long long>(round_trips.back()));
  EXPECT_EQ(back.count, 0u) << "stamps at or before the one before; first " << back.first;
  EXPECT_LE(p99, allowed);
  if (back.count || p99 > allowed)
    ADD_FAILURE() << measurements_and_errors(packages, gaze, [&](int64_t d) { return true_host(d); });
}

}  // namespace
}  // namespace kavri_test
