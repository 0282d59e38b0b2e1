// The clock mathematics and options as tables of hand-computed cases.
#include <gtest/gtest.h>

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
  clock.ring[0] = at(1, 1);
  clock.ring[1] = at(2, 2);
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
      {"a slow one at the start", std::vector{busy} + repeat(4, fast), "yyyyy", 1},
      {"two slow ones at the start", repeat(2, busy) + repeat(4, fast), "yyyyyy", 2},
      {"five slow ones in a row", repeat(5, fast) + repeat(5, busy) + repeat(2, fast), "yyyyy-----yy", 5},
      // Ten kept out over 0.9 s; the eleventh, a second after the first,
      // shows a lasting change, and the line follows it from then on.
      {"a lasting rise of the round trips", repeat(5, fast) + repeat(13, Trip{2'800}), "yyyyy----------yyy", 10},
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
    // Every measurement the line holds has a true midpoint.
    clock.previous = clock.current;
    for (const int64_t at : {host - 500'000, host, host + 2'000'000})
      EXPECT_NEAR(time_sync_clock_convert(clock, device_at(at), 0), at, 20) << c.name << ", at " << at;
  }
}

// Before two measurements agree, stamps are the device engine's: a slow
// first measurement that a fast one replaces leaves one.
TEST_F(ClockMath, AReplacedSlowStartLeavesTheFallbackUntilASecondMeasurement) {
  time_sync_clock_t clock;
  time_sync_clock_init(clock);
  ASSERT_TRUE(time_sync_clock_offer(clock, measured_at(1'000'000, {2'800, 2'500})));
  ASSERT_TRUE(time_sync_clock_offer(clock, measured_at(1'100'000, {300})));
  EXPECT_EQ(time_sync_clock_convert(clock, device_at(1'150'000), -7), -7);
  ASSERT_TRUE(time_sync_clock_offer(clock, measured_at(1'200'000, {300})));
  EXPECT_NE(time_sync_clock_convert(clock, device_at(1'250'000), -7), -7);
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
