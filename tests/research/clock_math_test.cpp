// The clock mathematics and options as tables of hand-computed cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "research/time_synchronization_clock.h"

namespace {

using Package = KavriOrvTimeSynchronizationData;

class ClockMath : public ::testing::Test {
 protected:
  void SetUp() override { time_sync_options_reset(); }
  void TearDown() override { time_sync_options_reset(); }
};

// A package whose round trip is centred on `host_mid`, 20 µs long.
Package at(int64_t host_mid, int64_t device) { return {host_mid - 10, device, host_mid + 10}; }

TEST_F(ClockMath, TwoPackagesGiveTheLineThroughBothMidpoints) {
  time_sync_clock_t clock;
  time_sync_clock_init(clock);
  time_sync_clock_add_package(clock, at(1'000'000, 5'000'000));
  EXPECT_EQ(time_sync_clock_convert(clock, 5'000'000, -7), -7) << "one package: the fallback";
  time_sync_clock_add_package(clock, at(1'100'000, 5'100'100));
  // Host = 1e6 + (t − 5e6) × 100000/100100.
  for (const int64_t device : {5'000'000, 5'100'100}) {
    clock.previous = clock.current;  // no blend: both lines alike
    const int64_t expected = device == 5'000'000 ? 1'000'000 : 1'100'000;
    EXPECT_NEAR(time_sync_clock_convert(clock, device, -7), expected, 1) << device;
  }
  EXPECT_NEAR(clock.current.slope, 100'000.0 / 100'100.0, 1e-12);
}

TEST_F(ClockMath, EqualDeviceTimesGiveAPureOffset) {
  time_sync_clock_t clock;
  time_sync_clock_init(clock);
  time_sync_clock_add_package(clock, at(2'000, 9'000));
  time_sync_clock_add_package(clock, at(2'600, 9'000));
  EXPECT_EQ(clock.current.slope, 1.0);
  EXPECT_EQ(clock.current.host_reference, 0);
  EXPECT_EQ(clock.current.device_reference, 0);
  EXPECT_EQ(clock.current.intercept, 2'000 - 9'000) << "slot 0's offset";
  clock.previous = clock.current;
  EXPECT_EQ(time_sync_clock_convert(clock, 50'000, 0), 50'000 + 2'000 - 9'000);
}

// Previous line: host = t + 1000; current line: host = t + 3000; the switch
// at device time 10000; interval 100 ms, so the blend lasts 50000 µs.
TEST_F(ClockMath, ConversionKeepsThePreviousLineThenBlendsIntoTheCurrent) {
  time_sync_clock_t clock;
  time_sync_clock_init(clock);
  clock.has_line = true;
  clock.previous = {0, 0, 10'000, 1.0, 1'000};
  clock.current = {0, 0, 0, 1.0, 3'000};
  struct Case {
    int64_t device;
    int64_t expected;
  } const cases[] = {
      {5'000, 6'000},    // before the switch: previous line
      {10'000, 11'000},  // at the switch: previous line
      {35'000, 37'000},  // halfway through the blend
      {60'000, 63'000},  // after the window: current line
  };
  for (const Case& c : cases) EXPECT_EQ(time_sync_clock_convert(clock, c.device, -1), c.expected) << c.device;
  for (int64_t t = 10'001; t < 60'000; t += 4'999) {
    const int64_t value = time_sync_clock_convert(clock, t, -1);
    EXPECT_GE(value, t + 1'000);
    EXPECT_LE(value, t + 3'000);
  }
}

TEST_F(ClockMath, IntervalStaysUntilTheRingIsFullThenGrowsToTheFinalValue) {
  time_sync_clock_t clock;
  time_sync_clock_init(clock);
  std::vector<uint64_t> intervals;
  for (int i = 1; i <= 18; ++i) {
    time_sync_clock_add_package(clock, at(i * 1'000, i * 1'000));
    intervals.push_back(clock.interval_ms);
  }
  const std::vector<uint64_t> expected = {100,  100,  100,  100,   100,   100,   100,   100,  100,
                                          200,  400,  800,  1'600, 3'200, 6'400, 10'000, 10'000, 10'000};
  EXPECT_EQ(intervals, expected);
  EXPECT_EQ(clock.write_index, 8u) << "wrapped after ten";
}

// Whatever the options, the interval ends at the final one: an interval of
// 0, or a multiplier too small to add a millisecond, still grows.
TEST_F(ClockMath, IntervalReachesTheFinalOneFromZeroAndWithAnyMultiplier) {
  struct Case {
    const char* initial;
    const char* multiplier;
    int steps;  // at most, once the ring is full
  } const cases[] = {
      {"0", "2", 16},      // 1, 2, 4, ... 8192, 10000
      {"10", "1.01", 1'000},  // a millisecond a step at first
      {"0", "inf", 1},
      {"0", "nan", 1},
      {"100", "1e300", 1},
  };
  for (const Case& c : cases) {
    time_sync_options_reset();
    ASSERT_EQ(time_synchronization_set_global_option("num_packages", "2"), 0);
    ASSERT_EQ(time_synchronization_set_global_option("initial_time_synchronization_interval", c.initial), 0);
    ASSERT_EQ(time_synchronization_set_global_option("interval_increase_multiplier", c.multiplier), 0);
    time_sync_clock_t clock;
    time_sync_clock_init(clock);
    int steps = 0;
    uint64_t last = clock.interval_ms;
    for (int i = 1; i <= 2 + c.steps && clock.interval_ms < 10'000; ++i) {
      time_sync_clock_add_package(clock, at(i * 1'000, i * 1'000));
      if (i >= 2) ++steps;
      EXPECT_GE(clock.interval_ms, last) << c.initial << " × " << c.multiplier;
      last = clock.interval_ms;
    }
    EXPECT_EQ(clock.interval_ms, 10'000u) << c.initial << " × " << c.multiplier;
    EXPECT_LE(steps, c.steps) << c.initial << " × " << c.multiplier;
  }
}

// Two measurements a millisecond apart, the second's midpoint 300 µs late
// (half of a slow round trip): their slope would be 1.3, and a sample
// 100 ms on would be 30 ms off. They give slot 0's offset instead, until a
// measurement far enough away gives a true slope.
TEST_F(ClockMath, MeasurementsTooCloseTogetherGiveAnOffsetUntilTheySpreadOut) {
  time_sync_clock_t clock;
  time_sync_clock_init(clock);
  time_sync_clock_add_package(clock, at(1'000'000, 5'000'000));
  time_sync_clock_add_package(clock, at(1'001'300, 5'001'000));
  clock.previous = clock.current;
  EXPECT_EQ(clock.current.slope, 1.0);
  EXPECT_EQ(time_sync_clock_convert(clock, 5'100'000, -1), 1'100'000);
  time_sync_clock_add_package(clock, at(1'200'000, 5'200'000));
  EXPECT_NEAR(clock.current.slope, 1.0, 0.01) << "fitted over 200 ms";
  EXPECT_NE(clock.current.slope, 1.0);
}

// Measurements a turn of the periodic task (100 ms) apart against a device
// clock 5 s ahead and 150 ppm fast. A slow one's answer comes `late` after
// the device read its clock, so its midpoint is late / 2 off; a slower path
// (late 0) keeps midpoints true.
struct Trip {
  int64_t round_trip;
  int64_t late = 0;
};

int64_t device_at(int64_t host) { return host + 5'000'000 + host * 150 / 1'000'000; }

Package measured_at(int64_t host, Trip trip) {
  return {host, device_at(host + (trip.round_trip - trip.late) / 2), host + trip.round_trip};
}

std::vector<Trip> repeat(int count, Trip trip) { return std::vector<Trip>(static_cast<size_t>(count), trip); }

std::vector<Trip> operator+(std::vector<Trip> a, const std::vector<Trip>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(ClockMath, SlowMeasurementsStayOutOfTheLineUnlessThePathStaysSlow) {
  const Trip fast{300};
  const Trip busy{2'800, 2'500};  // a busy host: answered 2.5 ms late
  struct Case {
    const char* name;
    std::vector<Trip> trips;
    std::string taken;  // per measurement: 'y' taken, '-' kept out
    uint64_t kept_out;  // also those a slow start let go
  } const cases[] = {
      {"a slow one among fast ones", repeat(4, fast) + std::vector{busy} + repeat(3, fast), "yyyy-yyy", 1},
      // A ring still filling is judged among its own: a fast one replaces
      // the slow ones at once.
      {"a slow one at the start", std::vector{busy} + repeat(4, fast), "yyyyy", 1},
      {"two slow ones at the start", repeat(2, busy) + repeat(4, fast), "yyyyyy", 2},
      // Once it holds five, fast ones replace them when a second agrees; of
      // the two, one far slower than the other goes too.
      {"five slow ones at the start", repeat(5, busy) + repeat(3, fast), "yyyyy-yy", 5},
      {"five slow ones, then a middling one", repeat(5, busy) + std::vector<Trip>{{1'200, 1'000}} + repeat(3, fast),
       "yyyyy-yyy", 6},
      // The line took a busy spell for a slower path; once it ends, a
      // loaded host's round trips vary: a middling one after a fast one,
      // faster than every one held, agrees with it and is let go as far
      // slower than it.
      {"a busy spell taken for a slower path, then a middling one after a fast one",
       repeat(5, fast) + repeat(15, busy) + std::vector<Trip>{{600}, {1'500, 600}, {1'000}, {500}} + repeat(3, fast),
       "yyyyy----------yyyyy-yyyyyy", 21},
      {"five slow ones in a row", repeat(5, fast) + repeat(5, busy) + repeat(2, fast), "yyyyy-----yy", 5},
      // Ten kept out over 0.9 s; the eleventh, a second after the first,
      // shows a lasting change: the line starts again from it, without the
      // five fast ones.
      {"a lasting rise of the round trips", repeat(5, fast) + repeat(13, Trip{2'800}), "yyyyy----------yyy", 15},
      // A lucky one among noisy ones replaces nothing unless the next agrees.
      {"a lucky round trip among noisy ones",
       std::vector<Trip>{{450}, {700}, {500}, {650}, {520}, {80}, {550}, {480}, {90}, {600}, {520}}, "yyyyy-yy-yy", 2},
      // Two lucky ones in a row start the line again, but the usual round
      // trips stay, so the usual ones after them are taken, not kept out.
      {"two lucky round trips among noisy ones",
       std::vector<Trip>{{450}, {700}, {500}, {650}, {520}, {90}, {70}, {600}, {520}, {680}}, "yyyyy-yyyy", 5},
      // One round trip per measurement: no best of three, so more jitter.
      {"one round trip per measurement",
       std::vector<Trip>{{150}, {420}, {200}, {380}, {180}, {2'500, 2'300}, {3'100, 2'900}, {250}, {170}},
       "yyyyy--yy", 2},
  };
  for (const Case& c : cases) {
    time_sync_clock_t clock;
    time_sync_clock_init(clock);
    std::string taken;
    int64_t host = 1'000'000;
    for (const Trip& trip : c.trips) {
      taken += time_sync_clock_offer(clock, measured_at(host, trip)) ? 'y' : '-';
      host += 100'000;
    }
    EXPECT_EQ(taken, c.taken) << c.name;
    EXPECT_EQ(clock.kept_out, c.kept_out) << c.name;
    // Every measurement the line holds has a true midpoint: a slow one would
    // move it by hundreds of microseconds. (A ring spanning few round trips
    // gives slope 1, off by the drift of 150 ppm.)
    clock.previous = clock.current;
    for (const int64_t at : {host - 200'000, host})
      EXPECT_NEAR(time_sync_clock_convert(clock, device_at(at), 0), at, 60) << c.name << ", at " << at;
  }
}

// The line made of slow measurements serves until two fast ones replace it,
// then the stamps blend into the new one: none falls back to the device
// engine's, none moves back.
TEST_F(ClockMath, FastMeasurementsReplaceASlowLineWithoutFallingBack) {
  time_sync_clock_t clock;
  time_sync_clock_init(clock);
  const Trip busy{2'800, 2'500};
  int64_t host = 1'000'000;
  auto offer = [&](Trip trip) {
    const Package package = measured_at(host, trip);
    clock.current.switch_device_time = package.device_time_stamp;  // as its owner does at each round trip
    host += 100'000;
    return time_sync_clock_offer(clock, package);
  };
  ASSERT_TRUE(offer(busy));
  EXPECT_EQ(time_sync_clock_convert(clock, device_at(host), -7), -7) << "one measurement: the fallback";
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(offer(busy));
  const int64_t slow = time_sync_clock_convert(clock, device_at(host + 60'000), -7);
  // Slope 1 over so short a span: off by the drift too.
  EXPECT_NEAR(slow - (host + 60'000), 1'250, 60) << "a line of slow ones is late by half their lateness";
  ASSERT_FALSE(offer({300})) << "one fast one waits for the next";
  EXPECT_EQ(time_sync_clock_convert(clock, device_at(host), -7), time_sync_line_apply(clock.current, device_at(host)));
  const int64_t switch_time = device_at(host);
  ASSERT_TRUE(offer({300}));
  EXPECT_EQ(clock.kept_out, 5u);
  int64_t last = time_sync_clock_convert(clock, switch_time - 833, -7);
  for (int64_t at = host - 100'000; at < host + 200'000; at += 833) {
    const int64_t stamp = time_sync_clock_convert(clock, device_at(at), -7);
    ASSERT_GT(stamp, last) << at;
    last = stamp;
  }
  EXPECT_NEAR(time_sync_clock_convert(clock, device_at(host + 200'000), -7), host + 200'000, 60)
      << "the new line after the blend";
}

// Before the first line the stamps are the device engine's, whose offset
// steps back when it finds a shorter round trip: the step is blended in, and
// the first line is blended into from the offset in use.
TEST_F(ClockMath, TheDeviceEnginesStepsAndTheFirstLineMoveNoStampBack) {
  time_sync_clock_t clock;
  time_sync_clock_init(clock);
  int64_t last = INT64_MIN;
  int64_t device = 5'000'000;
  auto next = [&](int64_t fallback_offset) {
    device += 833;
    const int64_t stamp = time_sync_clock_convert(clock, device, device + fallback_offset);
    EXPECT_GT(stamp, last) << "device time " << device;
    last = stamp;
    return stamp;
  };
  for (int i = 0; i < 20; ++i) {
    const int64_t stamp = next(1'000);
    EXPECT_EQ(stamp, device + 1'000) << "the engine's, until it steps";
  }
  for (int i = 0; i < 100; ++i) next(-200);
  EXPECT_EQ(last, device - 200) << "the engine's again, once blended";
  // The first line is 1 ms later than the engine's offset.
  clock.current.switch_device_time = device;
  time_sync_clock_add_package(clock, {device - 100'000 + 790, device - 100'000, device - 100'000 + 810});
  time_sync_clock_add_package(clock, {device + 790, device, device + 810});
  for (int i = 0; i < 100; ++i) next(-200);
  EXPECT_EQ(last, device + 800) << "the line, once blended";
}

// A tracker's run at 1200 Hz against a device clock 5 s ahead and 150 ppm
// fast. Measurements as the periodic task makes them: at its 100 ms turns
// when the interval has passed, at the next turn after one the line did not
// take; each one round trip whose answer leaves late within the windows (as
// a busy host sends it), so that its midpoint is off by half of that. Each
// sample is converted 1 ms after the device stamped it, with the line of
// the measurements made by then; the device engine's fallback is the offset
// of the round trip it finds shortest, each counting once more for every
// 30 ms of its age, so that it steps forward and back.
struct Late {
  int64_t from_us;
  int64_t to_us;
  int64_t late_us = 2'500;
};

struct RunResult {
  std::vector<int64_t> errors;  // |stamp − true host time| within the judged span
  int64_t backward = 0;         // stamps at or before the one before
  int measurements = 0;
};

// The ordinary round trips: 150 to 250 us, or with noise_us, a noisy host's
// (up to noise_us more, and one in ten up to three times that), split
// unevenly between the two ways.
struct Noise {
  int64_t noise_us = 0;
  uint64_t state = 12345;
  int64_t next(int64_t below) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int64_t>((state >> 33) % static_cast<uint64_t>(below));
  }
};

RunResult run_tracker(const std::vector<Late>& windows, int64_t judge_from_us, int64_t judge_to_us,
                      int64_t noise_us = 0) {
  Noise noise{noise_us};
  time_sync_clock_t clock;
  time_sync_clock_init(clock);
  RunResult result;
  int64_t fallback_offset = -device_at(0);
  std::vector<Package> engine;  // the device engine's latest round trips
  int64_t last_stamp = INT64_MIN;
  int64_t next_sample = 0;
  auto convert_until = [&](int64_t host_us) {
    for (;; ++next_sample) {
      const int64_t truth = next_sample * 1'000'000 / 1200;
      if (truth + 1'000 >= host_us || truth >= judge_to_us) return;
      const int64_t device = device_at(truth);
      const int64_t stamp = time_sync_clock_convert(clock, device, device + fallback_offset);
      if (stamp <= last_stamp) ++result.backward;
      last_stamp = stamp;
      if (truth >= judge_from_us) result.errors.push_back(std::abs(stamp - truth));
    }
  };
  int64_t last_measurement = 0;
  bool again = true;
  for (int64_t turn = 0; turn < judge_to_us; turn += measurement_turn_us) {
    if (again || turn - last_measurement >= static_cast<int64_t>(clock.interval_ms) * 1000) {
      last_measurement = turn;
      int64_t late = 0;
      for (const Late& window : windows)
        if (turn >= window.from_us && turn < window.to_us) late = window.late_us;
      int64_t round_trip = 150 + (result.measurements * 37) % 100;
      int64_t there = round_trip * (20 + (result.measurements * 53) % 60) / 100;
      if (noise_us) {
        round_trip = 150 + noise.next(noise_us) + (noise.next(10) == 0 ? noise.next(3 * noise_us) : 0);
        there = round_trip * (20 + noise.next(60)) / 100;
      }
      const Package package = {turn, device_at(turn + there), turn + round_trip + late};
      convert_until(package.system_response_time_stamp);
      clock.current.switch_device_time = package.device_time_stamp;
      again = !time_sync_clock_offer(clock, package);
      ++result.measurements;
      engine.push_back(package);
      if (engine.size() > 11) engine.erase(engine.begin());
      int64_t best = INT64_MAX;
      for (const Package& p : engine) {
        const int64_t age = package.system_response_time_stamp - p.system_response_time_stamp;
        const int64_t weight = (age / 30'000 + 1) * time_sync_round_trip(p);
        if (weight >= best) continue;
        best = weight;
        fallback_offset = (p.system_request_time_stamp + p.system_response_time_stamp) / 2 - p.device_time_stamp;
      }
    }
    convert_until(turn + measurement_turn_us);
  }
  std::sort(result.errors.begin(), result.errors.end());
  return result;
}

// Stamps come right again once the round trips are short: judged from 1.5 s
// to 2.5 s after the late answers end, and no stamp ever moves back.
TEST_F(ClockMath, StampsComeRightAgainAfterABusyStartOrSpell) {
  constexpr int64_t s = 1'000'000;
  // The defaults measure at 0, 0.1, ... 0.9, 1.1, 1.5, 2.3, 3.9, 7.1, 13.5,
  // 23.5 s: the interval has grown to 10 s at the last.
  constexpr int64_t grown = 23'500'000;
  struct Case {
    const char* name;
    std::vector<Late> windows;
    int64_t judge_from_us;
    int64_t judge_to_us;
    int64_t p99_us;
    int64_t max_us;
    int64_t noise_us = 0;
  } const cases[] = {
      // Quiet: within half the longest ordinary round trip.
      {"quiet", {}, 1 * s, 60 * s, 125, 125},
      {"the first two slow", {{0, 200'000}}, 2 * s, 3 * s, 300, 1'000},
      {"the first three slow", {{0, 300'000}}, 2 * s, 3 * s, 300, 1'000},
      {"the first five slow", {{0, 500'000}}, 2 * s, 3 * s, 300, 1'000},
      {"the first three seconds slow", {{0, 3 * s}}, 4'500'000, 5'500'000, 300, 1'000},
      {"1.5 s slow once grown", {{grown, grown + 1'500'000}}, grown + 3 * s, grown + 4 * s, 300, 1'000},
      {"3 s slow once grown", {{grown, grown + 3 * s}}, grown + 4'500'000, grown + 5'500'000, 300, 1'000},
      {"half a second slow once grown: kept out", {{grown, grown + 500'000}}, grown, grown + 30 * s, 125, 125},
      // No client sees a one-sided delay: 1 ms is half of it.
      {"a path 2 ms slower for good", {{5 * s, 1000 * s, 2'000}}, 10 * s, 200 * s, 1'300, 1'500},
      // A noisy host's round trips, one per measurement: a lucky one or two
      // among them, or very slow first ones, make nothing worse.
      {"noisy", {}, 0, 60 * s, 500, 1'000, 1'000},
      {"noisy, the first two very slow", {{0, 200'000, 50'000}}, 1 * s, 60 * s, 500, 1'000, 1'000},
      {"noisy, half a second slow every two seconds",
       {{1 * s, 1'500'000}, {3 * s, 3'500'000}, {5 * s, 5'500'000}, {7 * s, 7'500'000}, {9 * s, 9'500'000}}, 0,
       10 * s, 500, 1'000, 1'000},
      // Busy spells on a noisy host, whose round trips vary as widely after.
      {"noisy, the first five slow", {{0, 500'000}}, 2 * s, 3 * s, 500, 1'000, 1'000},
      {"noisy, 1.5 s slow once grown", {{grown, grown + 1'500'000}}, grown + 3 * s, grown + 4 * s, 500, 1'000, 1'000},
  };
  for (const Case& c : cases) {
    const RunResult run = run_tracker(c.windows, c.judge_from_us, c.judge_to_us, c.noise_us);
    ASSERT_FALSE(run.errors.empty()) << c.name;
    EXPECT_EQ(run.backward, 0) << c.name;
    EXPECT_LE(run.errors[run.errors.size() * 99 / 100], c.p99_us) << c.name;
    EXPECT_LE(run.errors.back(), c.max_us) << c.name;
    // A spell costs at most a second of measurements at every turn (those
    // kept out) and two starts: one for the slower path, one when it ends.
    const int quiet = run_tracker({}, c.judge_from_us, c.judge_to_us).measurements;
    EXPECT_LE(run.measurements - quiet, 10 + 2 * 17) << c.name;
  }
}

TEST_F(ClockMath, OptionsParseRefuseAndIgnore) {
  time_sync_options_t& o = time_sync_options();
  struct Case {
    const char* name;
    const char* value;
    int status;
  } const cases[] = {
      {"num_calls_per_sync", "10", 0},
      {"num_calls_per_sync", "11", 10},  // a measurement would hold the task thread too long
      {"num_calls_per_sync", "100000", 10},
      {"num_calls_per_sync", "1", 0},
      {"num_calls_per_sync", "many", 0},  // unchanged
      {"interval_increase_multiplier", "1.5", 0},
      {"interval_increase_multiplier", "x", 0},
      {"num_packages", "1", 10},
      {"num_packages", "4", 0},
      {"num_packages", "1001", 10},  // every tracker would hold the ring
      {"num_packages", "100000000", 10},
      {"num_packages", "2147483647", 10},
      {"num_initial_synchronizations", "1000", 0},  // made one per turn: nothing waits for them
      {"initial_time_synchronization_interval", "-5", 10},
      {"initial_time_synchronization_interval", "1001", 10},  // stamps would drift until the second measurement
      {"initial_time_synchronization_interval", "30000", 10},
      {"initial_time_synchronization_interval", "1000", 0},
      {"final_time_synchronization_interval", "-1", 10},
      {"final_time_synchronization_interval", "60001", 10},  // the line would stop following the drift
      {"final_time_synchronization_interval", "2147483647", 10},
      {"final_time_synchronization_interval", "60000", 0},
      {"final_time_synchronization_interval", "500", 0},
      {"disable_time_sync", "1", 0},
      {"no_such_option", "1", 10},
      {nullptr, "1", 10},
      {"num_packages", nullptr, 10},
      // Beyond an int: refused, never wrapped into range (2^32 + the value).
      {"initial_time_synchronization_interval", "4294968296", 10},
      {"final_time_synchronization_interval", "4295027296", 10},
      {"num_calls_per_sync", "4294967306", 10},
      {"num_packages", "4294968296", 10},
      {"num_initial_synchronizations", "4294967298", 10},
      {"disable_time_sync", "-99999999999999999999", 10},
      {"num_packages", "7 packages", 0},  // text after the number is ignored
      {"num_packages", "4", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(time_synchronization_set_global_option(c.name, c.value), c.status)
        << (c.name ? c.name : "null") << " " << (c.value ? c.value : "null");
  EXPECT_EQ(o.num_calls_per_sync, 1);
  EXPECT_EQ(o.interval_increase_multiplier, 1.5);
  EXPECT_EQ(o.num_packages, 4);
  EXPECT_EQ(o.num_initial_synchronizations, 1000);
  EXPECT_EQ(o.initial_interval_ms, 1000);
  EXPECT_EQ(o.final_interval_ms, 500);
  EXPECT_EQ(o.disable_time_sync, 1);
  time_sync_clock_t clock;
  time_sync_clock_init(clock);
  EXPECT_EQ(clock.ring.size(), 4u) << "the ring takes num_packages at creation";
}

}  // namespace
