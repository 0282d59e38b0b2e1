// The clock mathematics and options as tables of hand-computed cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
  EXPECT_EQ(time_sync_clock_convert(clock.lines, 5'000'000, -7), -7) << "one package: the fallback";
  time_sync_clock_add_package(clock, at(1'100'000, 5'100'100));
  // Host = 1e6 + (t − 5e6) × 100000/100100.
  for (const int64_t device : {5'000'000, 5'100'100}) {
    clock.lines.previous = clock.lines.current;  // no blend: both lines alike
    const int64_t expected = device == 5'000'000 ? 1'000'000 : 1'100'000;
    EXPECT_NEAR(time_sync_clock_convert(clock.lines, device, -7), expected, 1) << device;
  }
  EXPECT_NEAR(clock.lines.current.slope, 100'000.0 / 100'100.0, 1e-12);
}

TEST_F(ClockMath, EqualDeviceTimesGiveAPureOffset) {
  time_sync_clock_t clock;
  time_sync_clock_init(clock);
  time_sync_clock_add_package(clock, at(2'000, 9'000));
  time_sync_clock_add_package(clock, at(2'600, 9'000));
  EXPECT_EQ(clock.lines.current.slope, 1.0);
  clock.lines.previous = clock.lines.current;
  // The mean of their offsets, the older one counting a little less.
  EXPECT_NEAR(time_sync_clock_convert(clock.lines, 50'000, 0), 50'000 + 2'300 - 9'000, 5);
}

// Previous line: host = t + 1000; current line: host = t + 3000; the switch
// at device time 10000; interval 100 ms, so the blend lasts 50000 µs.
TEST_F(ClockMath, ConversionKeepsThePreviousLineThenBlendsIntoTheCurrent) {
  time_sync_clock_t clock;
  time_sync_clock_init(clock);
  clock.lines.has_line = true;
  clock.lines.previous = {0, 0, 10'000, 1.0, 1'000};
  clock.lines.current = {0, 0, 0, 1.0, 3'000};
  struct Case {
    int64_t device;
    int64_t expected;
  } const cases[] = {
      {5'000, 6'000},    // before the switch: previous line
      {10'000, 11'000},  // at the switch: previous line
      {35'000, 37'000},  // halfway through the blend
      {60'000, 63'000},  // after the window: current line
  };
  for (const Case& c : cases) EXPECT_EQ(time_sync_clock_convert(clock.lines, c.device, -1), c.expected) << c.device;
  for (int64_t t = 10'001; t < 60'000; t += 4'999) {
    const int64_t value = time_sync_clock_convert(clock.lines, t, -1);
    EXPECT_GE(value, t + 1'000);
    EXPECT_LE(value, t + 3'000);
  }
}

// The next measurement as the task makes it: at the first of its turns an
// interval on, a turn at least.
int64_t next_due(const time_sync_clock_t& clock, int64_t host) {
  const auto interval_us = static_cast<int64_t>(clock.interval_ms) * 1'000;
  const int64_t turns = (interval_us + measurement_turn_us - 1) / measurement_turn_us;
  return host + std::max<int64_t>(turns, 1) * measurement_turn_us;
}

TEST_F(ClockMath, IntervalStaysUntilTheRingIsFullThenGrowsToTheFinalValue) {
  time_sync_clock_t clock;
  time_sync_clock_init(clock);
  std::vector<uint64_t> intervals;
  for (int64_t i = 1, host = 1'000'000; i <= 18; ++i, host = next_due(clock, host)) {
    time_sync_clock_add_package(clock, at(host, host));
    intervals.push_back(clock.interval_ms);
  }
  const std::vector<uint64_t> expected = {100,  100,  100,  100,   100,   100,   100,   100,  100,
                                          200,  400,  800,  1'600, 3'200, 6'400, 10'000, 10'000, 10'000};
  EXPECT_EQ(intervals, expected);
  EXPECT_EQ(clock.write_index, 8u) << "wrapped after ten";
}

// Whatever the options, the interval ends at the final one where the line
// carries it that far (here, measurements without jitter): an interval of
// 0, or a multiplier too small to add a millisecond, still grows. A
// multiplier that would jump to the final interval at once takes three
// steps: the slope of two measurements a turn apart carries the line under
// a second, and that of two a second apart some six seconds.
TEST_F(ClockMath, IntervalReachesTheFinalOneFromZeroAndWithAnyMultiplier) {
  struct Case {
    const char* initial;
    const char* multiplier;
    int steps;  // at most, once the ring is full
  } const cases[] = {
      {"0", "2", 16},      // 1, 2, 4, ... 8192, 10000
      {"10", "1.01", 1'000},  // a millisecond a step at first
      {"0", "inf", 3},
      {"0", "nan", 3},
      {"100", "1e300", 3},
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
    int64_t host = 1'000'000;
    for (int i = 1; i <= 2 + c.steps && clock.interval_ms < 10'000; ++i, host = next_due(clock, host)) {
      time_sync_clock_add_package(clock, at(host, host));
      if (i >= 2) ++steps;
      EXPECT_GE(clock.interval_ms, last) << c.initial << " × " << c.multiplier;
      last = clock.interval_ms;
    }
    EXPECT_EQ(clock.interval_ms, 10'000u) << c.initial << " × " << c.multiplier;
    EXPECT_LE(steps, c.steps) << c.initial << " × " << c.multiplier;
  }
}

// Two measurements a millisecond apart, the second's midpoint 300 µs late
// (its round trip 300 µs): their slope would be 1.3, and a sample
// 100 ms on would be 30 ms off. They give an offset instead, the faster one's
// above all, until measurements far enough apart know a slope to 1000 ppm:
// their jitter over the spread of their device times.
TEST_F(ClockMath, MeasurementsTooCloseTogetherGiveAnOffsetUntilTheySpreadOut) {
  time_sync_clock_t clock;
  time_sync_clock_init(clock);
  time_sync_clock_add_package(clock, at(1'000'000, 5'000'000));
  time_sync_clock_add_package(clock, {1'001'150, 5'001'000, 1'001'450});
  clock.lines.previous = clock.lines.current;
  EXPECT_EQ(clock.lines.current.slope, 1.0);
  EXPECT_NEAR(time_sync_clock_convert(clock.lines, 5'100'000, -1), 1'100'000, 5) << "the faster one counts most";
  time_sync_clock_add_package(clock, at(1'200'000, 5'200'000));
  EXPECT_GT(clock.known_slope_error, 0) << "fitted over 200 ms";
  EXPECT_LT(clock.known_slope_error, first_slope_error);
  EXPECT_NEAR(clock.lines.current.slope, 1.0, 0.001);
}

// A measurement recorded against a peer: host times relative to the first
// request, the device time read in it.
struct Recorded {
  int64_t request, device, round_trip;
};

// Feeds `recorded` to the clock as they come, converting a stamp every 5 ms
// until `until_us`, against a device clock of `rate` whose true line passes
// through the midpoint of recorded[fastest]: the worst error from
// `judged_from_us` on.
int64_t worst_on_recorded(time_sync_clock_t& clock, const std::vector<Recorded>& recorded, size_t fastest,
                          double rate, int64_t judged_from_us, int64_t until_us) {
  const Recorded& through_one = recorded[fastest];
  const auto midpoint = static_cast<double>(through_one.request + through_one.round_trip / 2);
  const double through = static_cast<double>(through_one.device) - midpoint * rate;
  auto device = [&](int64_t host) { return static_cast<int64_t>(through + static_cast<double>(host) * rate); };
  size_t next = 0;
  int64_t worst = 0;
  for (int64_t host = 0; host < until_us; host += 5'000) {
    for (; next < recorded.size() && recorded[next].request + recorded[next].round_trip <= host; ++next) {
      const Recorded& r = recorded[next];
      clock.lines.current.switch_device_time = r.device;
      time_sync_clock_add_package(clock, {r.request, r.device, r.request + r.round_trip});
    }
    const int64_t stamp = time_sync_clock_convert(clock.lines, device(host), host);
    if (host >= judged_from_us) worst = std::max(worst, std::abs(stamp - host));
  }
  return worst;
}

// A device clock 2000 ppm fast on a busy host: a ring of 3 at interval 0,
// measurements a turn apart with round trips of 150 to 550 us, the first
// 2 ms late (as recorded on such a host; device times 5 s ahead). No fit
// over 100 to 300 ms knows the slope to 1000 ppm, but the later ones show
// slope 1 off by more than their own error: the line takes the fitted
// slope, where slope 1 drifted a millisecond within half a second of the
// last measurement. Stamps from 1.4 s on stay within half the longest
// round trip held.
TEST_F(ClockMath, ADeviceClockFarFromTheHostsRateTakesTheSlopeTheFitShows) {
  ASSERT_EQ(time_synchronization_set_global_option("num_packages", "3"), 0);
  ASSERT_EQ(time_synchronization_set_global_option("initial_time_synchronization_interval", "0"), 0);
  time_sync_clock_t clock;
  time_sync_clock_init(clock);
  const std::vector<Recorded> recorded = {
      {0, 5'000'104, 3'340},       {100'690, 5'101'051, 470},   {201'429, 5'201'927, 236}, {300'978, 5'301'746, 270},
      {401'568, 5'402'638, 381},   {501'457, 5'502'626, 218},   {600'938, 5'602'250, 293}, {701'495, 5'703'053, 222},
      {801'176, 5'802'899, 543},   {900'968, 5'902'885, 262},   {1'001'472, 6'003'620, 222},
      {1'201'258, 6'203'756, 156}, {1'501'869, 6'504'980, 555}};
  constexpr double rate = 1.002;
  const int64_t worst = worst_on_recorded(clock, recorded, 11, rate, 1'400'000, 2'000'000);
  EXPECT_NEAR(clock.lines.current.slope, 1 / rate, 1e-4);
  EXPECT_LE(worst, 555 / 2);
}

// Measurements recorded against the peer on a loaded host (its device clock
// 150 ppm fast), after a start whose answers were 120 ms late. Three of
// them alike in round trip (300-340 us, over 0.7 s), each late on one way
// or the other by up to half of it, lay within 21 us of a line 290 ppm off
// the truth. Counted as delayed alike, they claimed that slope to 180 ppm,
// the line took it, and the stamps were 700 us off a second later. Too few
// to show a delay common to them, they now count the slowest's and the
// fastest's half round trip above the least seen, and the slope held stays.
// From 1.5 s after the first answer on time, every stamp stays within the
// median round trip on time and 300 us.
TEST_F(ClockMath, AFewMeasurementsAlikeInRoundTripOnALoadedHostTiltNoSlope) {
  time_sync_clock_t clock;
  time_sync_clock_init(clock);
  const std::vector<Recorded> recorded = {
      {0, 5'000'334, 120'475},       {281'146, 5'281'391, 120'246},   {724'721, 5'725'025, 120'274},
      {1'329'153, 6'329'695, 120'737}, {1'450'817, 6'451'397, 120'667}, {2'215'509, 7'216'046, 267},
      {2'215'797, 7'216'587, 339},   {2'316'368, 7'316'908, 121},     {2'498'917, 7'499'482, 248},
      {2'517'340, 7'517'911, 316},   {2'618'401, 7'619'064, 340},     {2'718'701, 7'719'385, 812},
      {2'860'397, 7'861'168, 535},   {2'960'908, 7'961'586, 219},     {3'021'421, 8'023'022, 1'566},
      {3'203'637, 8'204'309, 85},    {3'222'062, 8'222'948, 305},     {3'505'360, 8'506'078, 75},
      {3'906'243, 8'907'038, 243},   {4'469'676, 9'470'735, 597},     {5'260'761, 10'261'774, 1'243}};
  std::vector<int64_t> on_time;
  for (const Recorded& r : recorded)
    if (r.round_trip < 2'000) on_time.push_back(r.round_trip);
  std::sort(on_time.begin(), on_time.end());
  const int64_t judged_from = recorded[5].request + recorded[5].round_trip + 1'500'000;
  const int64_t worst = worst_on_recorded(clock, recorded, 17, 1.00015, judged_from, 6'300'000);
  EXPECT_LE(worst, on_time[on_time.size() / 2] + 300);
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

// Per measurement, whether the line rests on it when it comes ('y') or not
// ('-'); afterwards every stamp is true, whatever came before.
TEST_F(ClockMath, TheLineRestsOnlyOnMeasurementsNotFarSlowerThanTheFastestHeld) {
  const Trip fast{300};
  const Trip busy{2'800, 2'500};  // a busy host: answered 2.5 ms late
  struct Case {
    const char* name;
    std::vector<Trip> trips;
    std::string rests;
    int64_t within_us = 100;
  } const cases[] = {
      {"a slow one among fast ones", repeat(4, fast) + std::vector{busy} + repeat(3, fast), "yyyy-yyy"},
      // A far faster one leaves the slow ones at once.
      {"a slow one at the start", std::vector{busy} + repeat(4, fast), "yyyyy"},
      {"five slow ones at the start", repeat(5, busy) + repeat(3, fast), "yyyyyyyy"},
      {"five slow ones, then a middling one", repeat(5, busy) + std::vector<Trip>{{1'200, 1'000}} + repeat(3, fast),
       "yyyyyyyyy"},
      {"five slow, two fast, one slow", repeat(5, busy) + repeat(2, fast) + std::vector{busy} + repeat(2, fast),
       "yyyyyyy-yy"},
      // Winding down: the ones within three times the fastest count by the
      // inverse square of their round trips.
      {"winding down",
       std::vector<Trip>{{3'000, 2'800}, {2'400, 2'200}, {1'900, 1'700}, {1'500, 1'300}, {1'200, 1'000}, {950, 750},
                         {750, 550}, {600, 400}, {480, 280}, {400, 200}, {330, 130}} +
           repeat(6, fast),
       "yyyyyyyyyyyyyyyyy"},
      // Each one the line does not rest on is made again at the next turn in
      // its place: a rise of the round trips takes one slot of the ring. The
      // five fast ones lie exactly on their line (this fixture reads the
      // device clock at each midpoint), so their scatter shows their slope
      // to a few ppm: they vouch for the offset long after, and the slow
      // ones stay out.
      {"a lasting rise of the round trips", repeat(5, fast) + repeat(13, Trip{2'800}), "yyyyy-------------"},
      // A lucky one leaves the line resting on it: its midpoint is the truest.
      {"a lucky round trip among noisy ones",
       // Once the two lucky ones know a slope (to 300 ppm), the older ones
       // vouch less as they age, and a middling one joins them.
       std::vector<Trip>{{450}, {700}, {500}, {650}, {520}, {80}, {550}, {480}, {90}, {600}, {520}}, "yyyyyy--y-y"},
      // One round trip per measurement: no best of three, so more jitter.
      {"one round trip per measurement",
       std::vector<Trip>{{150}, {420}, {200}, {380}, {180}, {2'500, 2'300}, {3'100, 2'900}, {250}, {170}},
       "yyyyy--yy"},
  };
  for (const Case& c : cases) {
    time_sync_clock_t clock;
    time_sync_clock_init(clock);
    std::string rests;
    int64_t host = 1'000'000;
    for (const Trip& trip : c.trips) {
      rests += time_sync_clock_add_package(clock, measured_at(host, trip)) ? 'y' : '-';
      host += 100'000;
    }
    EXPECT_EQ(rests, c.rests) << c.name;
    EXPECT_EQ(clock.kept_out, static_cast<uint64_t>(std::count(rests.begin(), rests.end(), '-'))) << c.name;
    // A slow one in the line would move it by hundreds of microseconds. (A
    // ring spanning few round trips gives slope 1, off by the drift of
    // 150 ppm over the half second from the middle of the ring.)
    clock.lines.previous = clock.lines.current;
    for (const int64_t at : {host - 200'000, host})
      EXPECT_NEAR(time_sync_clock_convert(clock.lines, device_at(at), 0), at, c.within_us) << c.name << ", at " << at;
  }
}

// A line made of slow measurements serves until a far faster one comes,
// then the stamps blend into the new one within half a turn: none falls
// back to the device engine's, none moves back.
TEST_F(ClockMath, AFarFasterMeasurementReplacesASlowLineWithoutFallingBack) {
  time_sync_clock_t clock;
  time_sync_clock_init(clock);
  const Trip busy{2'800, 2'500};
  int64_t host = 1'000'000;
  auto add = [&](Trip trip) {
    const Package package = measured_at(host, trip);
    clock.lines.current.switch_device_time = package.device_time_stamp;  // as its owner does at each round trip
    host += 100'000;
    return time_sync_clock_add_package(clock, package);
  };
  // The device engine's stamps: the device time less its 5 s lead.
  auto engine = [](int64_t device) { return device - 5'000'000; };
  ASSERT_TRUE(add(busy));
  EXPECT_EQ(time_sync_clock_convert(clock.lines, device_at(host), engine(device_at(host))), engine(device_at(host)))
      << "one measurement: the fallback";
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(add(busy));
  EXPECT_EQ(clock.interval_ms, 200u) << "the ring is full";
  const int64_t slow = time_sync_clock_convert(clock.lines, device_at(host + 60'000), engine(device_at(host + 60'000)));
  // Slope 1 over so short a span: off by the drift too.
  EXPECT_NEAR(slow - (host + 60'000), 1'250, 100) << "a line of slow ones is late by half their lateness";
  const int64_t switch_time = device_at(host);
  ASSERT_TRUE(add({300}));
  EXPECT_EQ(clock.interval_ms, 100u) << "the schedule starts again";
  EXPECT_EQ(clock.restarts, 1u);
  int64_t last = time_sync_clock_convert(clock.lines, switch_time - 833, engine(switch_time - 833));
  for (int64_t at = host - 100'000; at < host + 200'000; at += 833) {
    const int64_t stamp = time_sync_clock_convert(clock.lines, device_at(at), engine(device_at(at)));
    ASSERT_GT(stamp, last) << at;
    last = stamp;
  }
  // The blend starts after the newest stamp given (the probe of the slow
  // line, 60 ms after the round trip) and lasts 50 ms.
  EXPECT_NEAR(time_sync_clock_convert(clock.lines, device_at(host + 20'000), engine(device_at(host + 20'000))), host + 20'000, 60)
      << "the new line after the blend";
}

// A measurement's last round trip comes a moment before its fit, and the
// samples converted meanwhile keep the line in use: the blend into the new
// one starts after them, so that none moves back, even from a line 5 ms off
// into one blended within 50 ms.
TEST_F(ClockMath, SamplesConvertedBeforeTheFitKeepTheirLine) {
  time_sync_clock_t clock;
  time_sync_clock_init(clock);
  int64_t host = 1'000'000;
  for (int i = 0; i < 10; ++i, host += 100'000) {
    const Package slow = measured_at(host, {10'200, 10'000});
    clock.lines.current.switch_device_time = slow.device_time_stamp;
    time_sync_clock_add_package(clock, slow);
  }
  const Package fast = measured_at(host, {300});
  clock.lines.current.switch_device_time = fast.device_time_stamp;
  int64_t last = INT64_MIN;
  int64_t at = host - 50'000;
  for (; at < host + 30'000; at += 833) last = time_sync_clock_convert(clock.lines, device_at(at), 0);
  EXPECT_NEAR(last - at + 833, 5'000, 200) << "the slow line";
  ASSERT_TRUE(time_sync_clock_add_package(clock, fast));
  for (; at < host + 200'000; at += 833) {
    const int64_t stamp = time_sync_clock_convert(clock.lines, device_at(at), 0);
    ASSERT_GT(stamp, last) << "at " << at;
    last = stamp;
  }
  EXPECT_NEAR(last, at - 833, 60) << "the new line";
}

// Fits can come 100 ms apart (a measurement made again) while a blend lasts
// half the interval (5 s here): a new line is blended into from the stamp
// given at the switch, the blend under way included, so stamps 10 us apart
// never step back, though the new line lies a millisecond below the old one.
TEST_F(ClockMath, ANewLineInTheMiddleOfABlendNeverStepsTheStampsBack) {
  time_sync_clock_t clock;
  time_sync_clock_init(clock);
  int64_t host = 1'000'000;
  for (int i = 0; i < 10; ++i, host += 100'000) time_sync_clock_add_package(clock, at(host, host));
  clock.interval_ms = 10'000;
  // A blend under way from a line 1 ms later, from the newest stamp given.
  clock.lines.previous = {0, 0, host - 100'000, 1.0, 1'000};
  clock.lines.blend_us = 5'000'000;
  int64_t last = INT64_MIN;
  auto stamps_until = [&](int64_t until) {
    for (int64_t t = host - 100'000; t < until; t += 10) {
      const int64_t stamp = time_sync_clock_convert(clock.lines, t, 0);
      ASSERT_GT(stamp, last) << "device time " << t;
      last = stamp;
    }
  };
  ASSERT_NO_FATAL_FAILURE(stamps_until(host));
  EXPECT_NEAR(last - host, 980, 15) << "two percent into the blend";
  clock.lines.current.switch_device_time = host;
  time_sync_clock_add_package(clock, at(host, host));
  last = INT64_MIN;
  ASSERT_NO_FATAL_FAILURE(stamps_until(host + 6'000'000));
  EXPECT_NEAR(last - (host + 6'000'000 - 10), 0, 2) << "the new line, once blended";
}

// The clock keeps the one record of a measurement to be made again: a
// failed round trip ends it, and the next measurement, due an interval
// later, takes a slot of its own.
TEST_F(ClockMath, AFailedRoundTripEndsTheMeasurementMadeAgain) {
  time_sync_clock_t clock;
  time_sync_clock_init(clock);
  int64_t host = 1'000'000;
  for (int i = 0; i < 4; ++i, host += 100'000) time_sync_clock_add_package(clock, measured_at(host, {300}));
  EXPECT_FALSE(time_sync_clock_add_package(clock, measured_at(host, {2'800, 2'500})));
  EXPECT_TRUE(clock.again);
  time_sync_clock_round_trip_failed(clock);
  EXPECT_FALSE(clock.again);
  host += 100'000;
  time_sync_clock_add_package(clock, measured_at(host, {300}));
  EXPECT_EQ(clock.held, 6u) << "the slow one stays beside it";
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
    const int64_t stamp = time_sync_clock_convert(clock.lines, device, device + fallback_offset);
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
  clock.lines.current.switch_device_time = device;
  time_sync_clock_add_package(clock, {device - 100'000 + 790, device - 100'000, device - 100'000 + 810});
  time_sync_clock_add_package(clock, {device + 790, device, device + 810});
  for (int i = 0; i < 100; ++i) next(-200);
  EXPECT_EQ(last, device + 800) << "the line, once blended";
}

// A start 250 ms slow leaves the device engine's offset 125 ms late: the
// first line is blended into over 250 ms, the stamps running at half the
// rate of time. A line swapped in during that blend is blended into from
// the stamp given at its last round trip, which the device read 2 ms after
// the newest sample converted: the samples on their way then, converted
// after the swap, lie on a line through that stamp at the rate the stamps
// ran there, so that none moves back (at the lines' own slope of 1 they lay
// below the stamps given before them).
TEST_F(ClockMath, SamplesOnTheirWayAtASwapDuringASlowBlendMoveNoStampBack) {
  time_sync_clock_t clock;
  time_sync_clock_init(clock);
  auto engine = [](int64_t device) { return device - 5'000'000 + 125'000; };
  int64_t device = 5'000'000, last = INT64_MIN;
  auto sample = [&] {
    const int64_t stamp = time_sync_clock_convert(clock.lines, device, engine(device));
    EXPECT_GT(stamp, last) << "device time " << device;
    last = stamp;
    device += 833;
  };
  auto measure = [&](int64_t read_after_newest) {
    const int64_t read = device - 833 + read_after_newest;
    clock.lines.current.switch_device_time = read;
    time_sync_clock_add_package(clock, at(read - 5'000'000, read));
  };
  for (int i = 0; i < 120; ++i) sample();
  measure(0);
  for (int i = 0; i < 120; ++i) sample();
  measure(0);
  for (int i = 0; i < 12; ++i) sample();
  EXPECT_NEAR(static_cast<double>(last - (device - 833 - 5'000'000)), 120'000, 3'000) << "early in the blend";
  measure(2'000);
  for (int i = 0; i < 600; ++i) sample();
  EXPECT_EQ(last, device - 833 - 5'000'000) << "the line, once blended";
}

// All of a tracker's streams share its clock: an eye image 30 ms older than
// the newest gaze sample that first shows the engine's step places it where
// the gaze stamps already are, so that the next gaze stamp does not jump
// back into the blend.
TEST_F(ClockMath, AStepFirstSeenOnAnOlderSampleMovesNoNewerStampBack) {
  for (const int64_t step : {-2'000, -5'000, 5'000}) {
    time_sync_clock_t clock;
    time_sync_clock_init(clock);
    int64_t device = 5'000'000;
    int64_t last = INT64_MIN;
    for (int i = 0; i < 100; ++i, device += 833) last = time_sync_clock_convert(clock.lines, device, device + 1'000);
    const int64_t image = device - 30'000;
    time_sync_clock_convert(clock.lines, image, image + 1'000 + step);
    for (int i = 0; i < 200; ++i, device += 833) {
      const int64_t stamp = time_sync_clock_convert(clock.lines, device, device + 1'000 + step);
      ASSERT_GT(stamp, last) << "step " << step << ", gaze sample " << i;
      last = stamp;
    }
    EXPECT_EQ(last, device - 833 + 1'000 + step) << "blended in";
  }
}

// The first line waits for two measurements it rests on: one alone, with a
// far slower one beside it, may be slower than the device engine's best.
TEST_F(ClockMath, TheFirstLineRestsOnTwoMeasurements) {
  time_sync_clock_t clock;
  time_sync_clock_init(clock);
  int64_t host = 1'000'000;
  std::string lines;
  for (const Trip trip : {Trip{6'500, 6'000}, Trip{44'000, 43'000}, Trip{600}, Trip{400}}) {
    time_sync_clock_add_package(clock, measured_at(host, trip));
    host += 100'000;
    lines += time_sync_clock_measured(clock.lines) ? 'y' : '-';
  }
  EXPECT_EQ(lines, "---y");
  clock.lines.previous = clock.lines.current;
  EXPECT_NEAR(time_sync_clock_convert(clock.lines, device_at(host), 0), host, 60);
}

// The ring counts what it holds: a measurement at device time 0 is one.
TEST_F(ClockMath, AMeasurementAtDeviceTimeZeroCounts) {
  time_sync_clock_t clock;
  time_sync_clock_init(clock);
  time_sync_clock_add_package(clock, at(1'000'000, 0));
  time_sync_clock_add_package(clock, at(1'100'000, 100'000));
  EXPECT_TRUE(time_sync_clock_measured(clock.lines));
  clock.lines.previous = clock.lines.current;
  EXPECT_EQ(time_sync_clock_convert(clock.lines, 50'000, -7), 1'050'000);
}

// A tracker's run at 1200 Hz against a device clock 5 s ahead and 150 ppm
// fast. Measurements as the periodic task makes them: at its 100 ms turns
// when the interval has passed, and at the next turn after one the line
// does not rest on (for up to a second); each one round trip whose answer leaves
// late within the windows (as a busy host sends it), so that its midpoint is
// off by half of that. Each sample is converted 1 ms after the device
// stamped it, with the line of the measurements made by then; the device
// engine's fallback is the offset of the round trip it finds shortest, each
// counting once more for every 30 ms of its age, and above 6 ms taken only
// while it holds none: it made one exchange, as late as the start's, before
// the stream.
struct Late {
  int64_t from_us;  // a window of time
  int64_t to_us;
  int64_t late_us = 2'500;
  double ease = 0;  // then late_us shrinks by this factor every 100 ms, while 50 us or more
  int first = -1;   // else of measurements: `count` from `first`, again every `period` (0: once)
  int count = 0;
  int period = 0;
  // On time within the others: the measurements this window holds, or with
  // on_time_every_us, the first of each such period of its window of time.
  bool on_time = false;
  int64_t on_time_every_us = 0;
  int64_t grow_every_us = 0;  // else late by a step more every so often, up to late_us
  bool there = false;         // late on the way there: the device reads its clock late
  bool on_time_at(int64_t turn, int measurement, int64_t previous_turn) const {
    if (!on_time) return false;
    if (!on_time_every_us) return at(turn, measurement) != 0;
    if (turn < from_us || turn >= to_us) return false;
    const int64_t period = (turn - from_us) / on_time_every_us;
    return previous_turn < from_us || period > (previous_turn - from_us) / on_time_every_us;
  }
  int64_t grow_step_us(int64_t turn) const { return 200 * (1 + (turn - from_us) / grow_every_us); }
  int64_t at(int64_t turn, int measurement) const {
    if (first >= 0) {
      const int since = measurement - first;
      return since >= 0 && (period ? since % period : since) < count ? late_us : 0;
    }
    if (turn < from_us) return 0;
    if (grow_every_us) return std::min(late_us, grow_step_us(turn));
    double late = static_cast<double>(late_us);
    for (int64_t t = to_us; t <= turn && late >= 50; t += measurement_turn_us) late *= ease;
    return late >= 50 ? static_cast<int64_t>(late) : 0;
  }
};

Late measurements(int first, int count, int64_t late_us = 2'500, int period = 0) {
  return {0, 0, late_us, 0, first, count, period};
}

// Late by 200 us more every 4 s from `from_us`, up to `late_us`.
Late growing(int64_t from_us, int64_t late_us) {
  return {from_us, INT64_MAX, late_us, 0, -1, 0, 0, false, 0, 4'000'000};
}

// Late answers for half a second every two seconds from `from_us`, on one
// way and the other by turns (on the way there first with `there_first`).
std::vector<Late> late_either_way(int64_t from_us, bool there_first) {
  std::vector<Late> late;
  for (int i = 0; i < 15; ++i) {
    const int64_t from = from_us + i * 2'000'000;
    late.push_back({from, from + 500'000, 2'500, 0, -1, 0, 0, false, 0, 0, (i % 2 == 1) != there_first});
  }
  return late;
}

Late on_time_measurement(int number) { return {0, 0, 1, 0, number, 1, 0, true}; }

Late first_on_time_every(int64_t from_us, int64_t to_us, int64_t every_us) {
  return {from_us, to_us, 1, 0, -1, 0, 0, true, every_us};
}

struct RunResult {
  std::vector<int64_t> errors;  // |stamp − true host time| within the judged span
  int64_t worst = 0;            // the largest error from the first stamp on
  int64_t worst_at = 0;
  int64_t backward = 0;         // stamps at or before the one before
  int measurements = 0;
  int64_t normal_us = -1;       // the answers are on time again from here
  int64_t ran_to_us = 0;
  int left_out_when_due = 0;  // measurements due by the schedule that the line did not rest on
  int late = 0;               // measurements answered late
  int64_t grown_us = -1;      // the turn of the measurement that grew the interval to the final one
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

// Judged from judge_from_us to judge_to_us; with a negative judge_from_us,
// from 1.5 s to 2.5 s after the answers are on time again (the end of a
// window of time, the turn after a window's last late measurement).
RunResult run_tracker(const std::vector<Late>& windows, int64_t judge_from_us, int64_t judge_to_us,
                      int64_t noise_us = 0) {
  const bool after_late = judge_from_us < 0;
  const int64_t run_to = after_late ? 120'000'000 : judge_to_us;
  Noise noise{noise_us};
  time_sync_clock_t clock;
  time_sync_clock_init(clock);
  RunResult result;
  std::vector<std::pair<int64_t, int64_t>> errors;  // true host time, error
  std::vector<Package> engine;  // the device engine's latest round trips
  int64_t fallback_offset = 0;
  auto engine_takes = [&](const Package& package) {
    if (time_sync_round_trip(package) > 6'000 && !engine.empty()) return;
    engine.push_back(package);
    if (engine.size() > 10) engine.erase(engine.begin());
    int64_t best = INT64_MAX;
    for (const Package& p : engine) {
      const int64_t age = package.system_response_time_stamp - p.system_response_time_stamp;
      const int64_t weight = (age / 30'000 + 1) * time_sync_round_trip(p);
      if (weight >= best) continue;
      best = weight;
      fallback_offset = (p.system_request_time_stamp + p.system_response_time_stamp) / 2 - p.device_time_stamp;
    }
  };
  int64_t start_late = 0;
  for (const Late& window : windows) start_late = std::max(start_late, window.at(0, 0));
  engine_takes({-100'000, device_at(-100'000 + 100), -100'000 + 200 + start_late});
  int64_t last_stamp = INT64_MIN;
  int64_t next_sample = 0;
  auto convert_until = [&](int64_t host_us) {
    for (;; ++next_sample) {
      const int64_t truth = next_sample * 1'000'000 / 1200;
      if (truth + 1'000 >= host_us || truth >= run_to) return;
      const int64_t device = device_at(truth);
      const int64_t stamp = time_sync_clock_convert(clock.lines, device, device + fallback_offset);
      if (stamp <= last_stamp) ++result.backward;
      last_stamp = stamp;
      if (std::abs(stamp - truth) > result.worst) {
        result.worst = std::abs(stamp - truth);
        result.worst_at = truth;
      }
      errors.emplace_back(truth, std::abs(stamp - truth));
    }
  };
  int64_t last_measurement = 0;
  // How late, and whether on the way there.
  auto late_at = [&](int64_t turn) -> std::pair<int64_t, bool> {
    std::pair<int64_t, bool> late{0, false};
    for (const Late& window : windows) {
      if (window.on_time_at(turn, result.measurements, result.measurements ? last_measurement : -1)) return {0, false};
      if (!window.on_time) late = std::max(late, {window.at(turn, result.measurements), window.there});
    }
    return late;
  };
  bool again = true;  // the first at once, then after one the line does not rest on
  for (int64_t turn = 0; turn < run_to; turn += measurement_turn_us) {
    if (late_at(turn).first) result.normal_us = turn + measurement_turn_us;
    if (again || turn - last_measurement >= static_cast<int64_t>(clock.interval_ms) * 1000) {
      const auto [late, there_late] = late_at(turn);
      result.late += late ? 1 : 0;
      last_measurement = turn;
      int64_t round_trip = 150 + (result.measurements * 37) % 100;
      int64_t there = round_trip * (20 + (result.measurements * 53) % 60) / 100;
      if (noise_us) {
        round_trip = 150 + noise.next(noise_us) + (noise.next(10) == 0 ? noise.next(3 * noise_us) : 0);
        there = round_trip * (20 + noise.next(60)) / 100;
      }
      const Package package = {turn, device_at(turn + there + (there_late ? late : 0)), turn + round_trip + late};
      convert_until(package.system_response_time_stamp);
      clock.lines.current.switch_device_time = package.device_time_stamp;
      const bool made_again = again && result.measurements > 0;
      if (!time_sync_clock_add_package(clock, package) && !made_again) ++result.left_out_when_due;
      if (result.grown_us < 0 && clock.interval_ms >= static_cast<uint64_t>(time_sync_options().final_interval_ms))
        result.grown_us = turn;
      again = clock.again;
      ++result.measurements;
      engine_takes(package);
    }
    convert_until(turn + measurement_turn_us);
    if (after_late && result.normal_us >= 0 && turn > result.normal_us + 2'500'000) break;
  }
  result.ran_to_us = std::min(run_to, next_sample * 1'000'000 / 1200);
  if (after_late) {
    judge_from_us = result.normal_us + 1'500'000;
    judge_to_us = result.normal_us + 2'500'000;
  }
  for (const auto& [truth, error] : errors)
    if (truth >= judge_from_us && truth < judge_to_us) result.errors.push_back(error);
  std::sort(result.errors.begin(), result.errors.end());
  return result;
}

// Stamps come right again once the round trips are short, and no stamp ever
// moves back.
TEST_F(ClockMath, StampsComeRightAgainAfterABusyStartOrSpell) {
  constexpr int64_t s = 1'000'000;
  // The measurement at which the interval has grown to the defaults' 10 s,
  // as far as the slope carries the line (about 20 s in).
  time_sync_options_reset();
  const int64_t grown = run_tracker({}, 0, 60 * s).grown_us;
  ASSERT_GT(grown, 0);
  // A noisy host's (noise 1000) slope is known less well, and its interval
  // is still growing at this time.
  constexpr int64_t noisy_grown = 24'900'000;
  constexpr int64_t after_late = -1;  // judged from 1.5 s to 2.5 s after the answers are on time again
  struct Case {
    const char* name;
    std::vector<Late> windows;
    int64_t judge_from_us;
    int64_t judge_to_us;
    int64_t p99_us;
    int64_t max_us;
    int64_t noise_us = 0;
    int64_t worst_us = INT64_MAX;  // from the first stamp on
    const char* ring = "10";
    double quiet_ratio = 0;  // else the measurements made at most this many times a quiet run's
  } const cases[] = {
      // Quiet: within half the longest ordinary round trip.
      {"quiet", {}, 1 * s, 60 * s, 125, 125},
      {"the first two slow", {{0, 200'000}}, after_late, 0, 300, 1'000},
      {"the first three slow", {{0, 300'000}}, after_late, 0, 300, 1'000},
      {"the first five slow", {{0, 500'000}}, after_late, 0, 300, 1'000},
      {"the first three seconds slow", {{0, 3 * s}}, after_late, 0, 300, 1'000},
      {"1.5 s slow once grown", {{grown, grown + 1'500'000}}, after_late, 0, 300, 1'000},
      {"3 s slow once grown", {{grown, grown + 3 * s}}, after_late, 0, 300, 1'000},
      {"half a second slow once grown: kept out", {{grown, grown + 500'000}}, grown, grown + 30 * s, 125, 125},
      // A lull inside a busy spell: its first and last slow ones are as far
      // from the line as the fast ones between them.
      {"five slow, two on time, one slow", {measurements(0, 5), measurements(7, 1)}, after_late, 0, 300, 1'000},
      {"ten slow, two on time, one slow", {measurements(0, 10), measurements(12, 1)}, after_late, 0, 300, 1'000},
      {"slow once grown, two on time, one slow", {measurements(16, 1), measurements(19, 1)}, after_late, 0, 300,
       1'000},
      // A load that winds down: each answer a little less late than the one before.
      {"a start 3 ms late winding down by 0.8", {{0, 100'000, 3'000, 0.8}}, after_late, 0, 300, 1'000},
      {"a start 3 ms late winding down by 0.6", {{0, 100'000, 3'000, 0.6}}, after_late, 0, 300, 1'000},
      {"1.2 s slow once grown, then winding down by 0.8", {{grown, grown + 1'200'000, 2'500, 0.8}}, after_late, 0,
       300, 1'000},
      // Slower than the device engine takes: its first offset comes from such
      // an answer, and no stamp is ever the device time itself.
      {"every answer 10 ms late for the first 3 s", {{0, 3 * s, 10'000}}, after_late, 0, 300, 1'000, 0, 10'000},
      // Far slower than half the initial interval: the device engine's
      // offset and the first lines are off by up to half the hold, and each
      // step into the next line is blended over twice its size or more, so
      // that no stamp moves back.
      {"every answer 60 ms late for the first 3 s", {{0, 3 * s, 60'000}}, after_late, 0, 300, 1'000, 0, 60'000},
      {"every answer 120 ms late for the first 3 s", {{0, 3 * s, 120'000}}, after_late, 0, 300, 1'000, 0, 120'000},
      {"every answer 250 ms late for the first 3 s", {{0, 3 * s, 250'000}}, after_late, 0, 300, 1'000, 0, 250'000},
      {"every answer 250 ms late for the first 3 s, ring of 2", {{0, 3 * s, 250'000}}, after_late, 0, 300, 1'000, 0,
       250'000, "2"},
      {"every answer 250 ms late for the first 3 s, ring of 1000", {{0, 3 * s, 250'000}}, after_late, 0, 300, 1'000,
       0, 250'000, "1000"},
      {"every other measurement slow", {measurements(1, 1, 2'500, 2)}, 1 * s, 60 * s, 125, 125},
      // Judged from 1.5 s after the first measurement once the path is fast
      // again (at 29.4 s): until then the line rests partly on the fresh
      // slow ones, as the fast ones of the start have aged.
      {"a path 2 ms slower from 5 s, fast again at 20 s", {{5 * s, 20 * s, 2'000}}, 31 * s, 60 * s, 300, 1'000},
      // No client sees a one-sided delay: 1 ms is half of it.
      {"a path 2 ms slower for good", {{5 * s, 1000 * s, 2'000}}, 10 * s, 200 * s, 1'300, 1'500},
      // So from the very first answer: a slope is known once the scatter of
      // the late ones shows it, and slope 1 no longer carries the device
      // clock's drift for seconds beyond the half no client can see.
      {"every answer 2 ms late from the first", {{0, 1000 * s, 2'000}}, 3 * s, 20 * s, 1'300, 1'500},
      {"every answer 2 ms late from the first, ring of 1000", {{0, 1000 * s, 2'000}}, 3 * s, 20 * s, 1'300, 1'500, 0,
       INT64_MAX, "1000"},
      {"every answer 2 ms late from the first, noisy by 300", {{0, 1000 * s, 2'000}}, 3 * s, 20 * s, 1'300, 1'500,
       300},
      // A lone measurement on time in a busy start: no slope is known from
      // it, so it vouches less and less for the offset, and the slow ones,
      // alike among them, take over; with a ring of a thousand too, whose
      // restart costs a default ring's. Judged once the next measurement,
      // due within 10 s, has come on time.
      {"every answer 3 ms late for 60 s, one on time after the first five",
       {{0, 60 * s, 3'000}, on_time_measurement(5)},
       72 * s, 90 * s, 1'400, 1'650, 0, 3'000},
      {"every answer 3 ms late for 60 s, one on time after the first five, ring of 1000",
       {{0, 60 * s, 3'000}, on_time_measurement(5)}, 72 * s, 90 * s, 1'400, 1'650, 0, 3'000, "1000"},
      // A delay that grows by degrees to 3 ms and stays (1.5 ms that no
      // client can see): the slope fitted before it stays.
      {"a delay growing from 25 s to 3 ms at 81 s", {growing(25 * s, 3'000)}, 81 * s, 200 * s, 1'800, 2'000},
      // Rare fast moments on a slower path start nothing again once a slope is known.
      {"a path 2 ms slower for good, one on time every 20 s",
       {{5 * s, 1000 * s, 2'000}, first_on_time_every(5 * s, 1000 * s, 20 * s)},
       10 * s, 80 * s, 1'300, 1'500, 0, INT64_MAX, "10", 3.0},
      // A noisy host's round trips, one per measurement: a lucky one or two
      // among them, or very slow first ones, make nothing worse.
      {"noisy", {}, 0, 60 * s, 500, 1'000, 1'000},
      {"noisy by 300", {}, 0, 60 * s, 500, 1'000, 300},
      {"noisy by 300, 1-300 s", {}, 1 * s, 300 * s, 500, 1'000, 300},
      {"noisy by 100", {}, 0, 60 * s, 500, 1'000, 100},
      {"noisy, the first two very slow", {{0, 200'000, 50'000}}, 1 * s, 60 * s, 500, 1'000, 1'000},
      {"noisy, half a second slow every two seconds",
       {{1 * s, 1'500'000}, {3 * s, 3'500'000}, {5 * s, 5'500'000}, {7 * s, 7'500'000}, {9 * s, 9'500'000}}, 0,
       10 * s, 500, 1'000, 1'000},
      // Busy spells on a noisy host, whose round trips vary as widely after.
      {"noisy, the first five slow", {{0, 500'000}}, after_late, 0, 500, 1'000, 1'000},
      {"noisy, 1.5 s slow once grown", {{noisy_grown, noisy_grown + 1'500'000}}, after_late, 0, 500, 1'000, 1'000},
  };
  for (const Case& c : cases) {
    time_sync_options_reset();
    ASSERT_EQ(time_synchronization_set_global_option("num_packages", c.ring), 0);
    const RunResult run = run_tracker(c.windows, c.judge_from_us, c.judge_to_us, c.noise_us);
    ASSERT_FALSE(run.errors.empty()) << c.name;
    // A window the schedule never measures in tests nothing.
    if (!c.windows.empty()) {
      EXPECT_GT(run.late, 0) << c.name << ": no measurement answered late";
    }
    EXPECT_EQ(run.backward, 0) << c.name;
    EXPECT_LE(run.errors[run.errors.size() * 99 / 100], c.p99_us) << c.name;
    EXPECT_LE(run.errors.back(), c.max_us) << c.name;
    EXPECT_LE(run.worst, c.worst_us) << c.name;
    // A measurement due that the line does not rest on is made again at
    // each turn for up to a second, ten more at most; a line left resting on
    // one far faster than those held starts the schedule again: a start's
    // worth, 17 at the defaults.
    const int quiet = run_tracker({}, 0, run.ran_to_us).measurements;
    EXPECT_LE(run.measurements - quiet, 17 + 10 * run.left_out_when_due) << c.name;
    if (c.quiet_ratio > 0) {
      EXPECT_LE(run.measurements, c.quiet_ratio * quiet) << c.name;
    }
    std::printf("%s: p99 %lld max %lld worst %lld at %lld, %d measurements, %d quiet, %d left out when due\n", c.name,
                static_cast<long long>(run.errors[run.errors.size() * 99 / 100]),
                static_cast<long long>(run.errors.back()), static_cast<long long>(run.worst),
                static_cast<long long>(run.worst_at), run.measurements, quiet,
                run.left_out_when_due);
  }
}

// Starts recorded against the peer, each followed by answers 2 ms late,
// the clock read on the request's arrival, whenever they are due:
// - on a loaded host (round trips of 0.3-0.8 ms, their midpoints up to
//   240 us off), two late. The slope it gives is known to a few hundred ppm
//   only. Were the interval to grow as on a quiet path, the line would carry
//   that slope seconds on, and the late answers, no longer far above the
//   aged fast ones, would move it: over 1.7 ms off. It is measured again as
//   far as the slope carries it.
// - on a quiet one (round trips of 0.1-0.4 ms), four late once the interval
//   has grown. Judged by the worst case its round trips allow, its slope
//   was claimed to 400 ppm while 10 ppm off, and the interval grew until the
//   fast ones' bounds, aged at that rate, were no longer far below the late
//   answers: the line moved 740 us. Known as its scatter shows it, and
//   measured again before the fast ones age by more than the least half
//   round trip, the late answers are kept out.
// - on a busy host with a ring of 4 and a final interval of 1.6 s (round
//   trips of 0.3-1.9 ms, the clock read 75 us after the request), none
//   known to the 1000 ppm a first slope needs, then late answers for a
//   second once the interval has grown. Slope 1 is carried no further than
//   any slope, at the drift a device clock may have: were the interval to
//   grow to 1.6 s, the line would drift at the device clock's rate until
//   the measurement after the first answer under 2 ms, 1 ms off.
// Every stamp stays within the start's median round trip and 300 us; for a
// second from 1.5 s after the first answer under 2 ms after the last late
// one (as the tests against the peer judge), 99 in 100 within the median of
// those under 2 ms and 300 us.
TEST_F(ClockMath, ACoarseSlopeAfterANoisyStartIsMeasuredAgainBeforeItCarriesTheStampsOff) {
  struct Measurement {
    int64_t at_us;
    int64_t round_trip;
    int64_t midpoint_off;
  };
  struct Case {
    const char* name;
    std::vector<Measurement> start;
    std::vector<std::pair<int64_t, int64_t>> late;  // round trip, midpoint off
    const char* ring = "10";
    const char* final_ms = "10000";
  } const cases[] = {
      {"a loaded host",
       {{0, 353, 29}, {17'700, 443, 50}, {201'500, 572, 83}, {218'400, 672, 55}, {359'900, 495, -50},
        {419'500, 587, -31}, {563'100, 497, 41}, {622'700, 553, 80}, {723'800, 293, 78}, {865'000, 383, 85},
        {1'067'700, 575, -96}, {1'513'100, 537, -85}, {2'239'400, 834, -240}},
       {{2'400, -1'000}, {2'400, -1'000}}},
      {"a quiet host",
       {{0, 137, -60}, {141'400, 156, -1}, {281'900, 112, -21}, {343'200, 139, -25}, {443'000, 161, 4},
        {585'800, 189, -9}, {642'900, 264, -60}, {702'300, 269, -62}, {802'700, 152, -5}, {944'000, 390, 118},
        {1'102'400, 139, -18}, {1'504'000, 256, -58}, {2'305'100, 289, 33}},
       {{2'502, -1'030}, {2'675, -1'300}, {2'330, -1'157}, {2'400, -1'100}}},
      {"a busy host, no slope known",
       {{0, 1'901, -875}, {89'000, 906, -378}, {149'000, 624, -237}, {290'000, 1'102, -476}, {406'000, 1'000, -425},
        {813'000, 299, -75}},
       {{2'629, -1'240}, {3'720, -1'785}, {2'296, -1'073}, {2'811, -1'330}, {3'044, -1'447}, {4'846, -2'348},
        {2'480, -1'165}, {4'017, -1'933}, {3'125, -1'487}, {3'035, -1'442}, {3'179, -1'514}, {1'614, -732}},
       "4", "1600"},
  };
  for (const Case& c : cases) {
    time_sync_options_reset();
    ASSERT_EQ(time_synchronization_set_global_option("num_packages", c.ring), 0);
    ASSERT_EQ(time_synchronization_set_global_option("final_time_synchronization_interval", c.final_ms), 0);
    time_sync_clock_t clock;
    time_sync_clock_init(clock);
    int64_t worst = 0, worst_at = 0, sample = c.start.back().at_us, last = 0;
    std::vector<std::pair<int64_t, int64_t>> errors;  // true host time, error
    std::vector<int64_t> on_time;                      // round trips under 2 ms
    int64_t ended = -1;  // 0 at each late one, then the first under 2 ms after
    auto judge_until = [&](int64_t host) {
      for (; sample < host; sample += 10'000) {
        const int64_t error = std::abs(time_sync_clock_convert(clock.lines, device_at(sample), 0) - sample);
        errors.emplace_back(sample, error);
        if (error > worst) {
          worst = error;
          worst_at = sample;
        }
      }
    };
    auto measure = [&](const Measurement& m) {
      judge_until(m.at_us + m.round_trip);
      const Package package{m.at_us, device_at(m.at_us + m.round_trip / 2) + m.midpoint_off, m.at_us + m.round_trip};
      clock.lines.current.switch_device_time = package.device_time_stamp;
      time_sync_clock_add_package(clock, package);
      last = m.at_us;
      if (m.round_trip >= 2'000) {
        ended = 0;
        return;
      }
      on_time.push_back(m.round_trip);
      if (ended == 0) ended = m.at_us;
    };
    for (const Measurement& m : c.start) measure(m);
    size_t late = 0;
    for (int64_t turn = last + measurement_turn_us; turn < 40'000'000; turn += measurement_turn_us) {
      if (!clock.again && turn - last < static_cast<int64_t>(clock.interval_ms) * 1'000) continue;
      const auto [round_trip, off] = late < c.late.size() ? c.late[late++] : std::pair<int64_t, int64_t>{300, 0};
      measure({turn, round_trip, off});
    }
    judge_until(40'000'000);
    std::vector<int64_t> round_trips;
    for (const Measurement& m : c.start) round_trips.push_back(m.round_trip);
    std::nth_element(round_trips.begin(), round_trips.begin() + round_trips.size() / 2, round_trips.end());
    EXPECT_LE(worst, round_trips[round_trips.size() / 2] + 300) << c.name << ", at " << worst_at;
    ASSERT_GT(ended, 0) << c.name;
    std::vector<int64_t> judged;
    for (const auto& [truth, error] : errors)
      if (truth >= ended + 1'500'000 && truth < ended + 2'500'000) judged.push_back(error);
    ASSERT_FALSE(judged.empty()) << c.name;
    std::sort(judged.begin(), judged.end());
    std::sort(on_time.begin(), on_time.end());
    EXPECT_LE(judged[judged.size() * 99 / 100], on_time[on_time.size() / 2] + 300) << c.name;
  }
}

// Two late answers alike in round trip, one late on the way there and one
// on the way back, lie on a line as any two do, far from the true slope:
// whatever the phase of the busy spells against the schedule, no such
// pair tilts the line (it did by up to 9 ms in 30 s). At the worst phase
// every measurement due after the first four seconds is late, so the line
// rests on late ones and on fast ones tens of seconds old: p99 within
// 700 us and every stamp within a millisecond, below the 1.25 ms a late
// answer's midpoint is off.
TEST_F(ClockMath, LateAnswersOnEitherWayTiltNoSlope) {
  for (const int64_t noise : {0, 300}) {
    for (const bool there_first : {false, true}) {
      for (int64_t from = 800'000; from <= 2'600'000; from += measurement_turn_us) {
        const RunResult run = run_tracker(late_either_way(from, there_first), 0, 30'000'000, noise);
        const std::string name = "noise " + std::to_string(noise) + (there_first ? ", there first" : ", back first") +
                                 ", from " + std::to_string(from) + " us";
        EXPECT_EQ(run.backward, 0) << name;
        EXPECT_LE(run.errors[run.errors.size() * 99 / 100], 700) << name;
        EXPECT_LE(run.errors.back(), 1'000) << name;
      }
    }
  }
}

// A day of a tracker's clock in simulated time, for every ring size and
// final interval: the device clock 5 s ahead and 150 ppm fast, its rate
// steady or moving by 2 ppm over an hour (up for one hour, down the next),
// each measurement one round trip of 150 to 250 us whose device clock read
// lies within 75 us of its middle. On the slower path every answer is 2 ms
// late from 10 minutes on (1 ms that no client can see). Stamps are taken
// every 100 ms, and 10 us apart around each measurement's fit: none may be
// at or before the one before.
struct DayCase {
  int ring;
  int final_s;
  bool slower_path;
  bool moving_rate;
  // Else the rate steps by this much at one hour (a temperature change).
  double step_at_hour = 0;
  // Else the rate moves one way by this much an hour.
  double one_way_per_hour = 0;
  // Else round trips of round_trip_from_us to round_trip_to_us, the device
  // clock read anywhere within them, every late_every-th answer late_us late.
  int64_t round_trip_from_us = 0;
  int64_t round_trip_to_us = 0;
  int late_every = 0;
  int64_t late_us = 0;
  // A loaded host behind a bus: each round trip 300 us to this much longer.
  int64_t host_noise_us = 0;
  int64_t slower_from_us = 600'000'000;
};

constexpr double hour_us = 3.6e9;

// Host time to device time: the rate's moves, integrated.
int64_t device_on_day(int64_t host, const DayCase& c) {
  const bool moving_rate = c.moving_rate;
  const auto h = static_cast<double>(host);
  double device = h * (1 + 150e-6) + 5e6 + c.one_way_per_hour * h * h / (2 * hour_us) +
                  c.step_at_hour * std::max(h - hour_us, 0.0);
  if (moving_rate) {
    constexpr double hour = 3.6e9, top = 2e-6;
    const double t = std::fmod(static_cast<double>(host), 2 * hour);
    const double whole = std::floor(static_cast<double>(host) / (2 * hour));
    device += whole * top * hour;  // a whole up and down: its mean rate, 1 ppm, for two hours
    if (t <= hour) {
      device += top * t * t / (2 * hour);
    } else {
      const double u = t - hour;
      device += top * hour / 2 + top * (u - u * u / (2 * hour));
    }
  }
  return static_cast<int64_t>(std::llround(device));
}

struct DayResult {
  std::vector<int64_t> errors;  // from 10 s on
  int64_t worst = 0;
  int64_t worst_at = 0;
  int64_t longest_round_trip = 0;
  int64_t backward = 0;
  std::string first_backward;
  int64_t worst_after_step = 0;  // from three final intervals after the rate's step on
};

DayResult run_day(const DayCase& c, int64_t length_us) {
  time_sync_options_reset();
  EXPECT_EQ(time_synchronization_set_global_option("num_packages", std::to_string(c.ring).c_str()), 0);
  EXPECT_EQ(
      time_synchronization_set_global_option("final_time_synchronization_interval",
                                             std::to_string(c.final_s * 1000).c_str()),
      0);
  time_sync_clock_t clock;
  time_sync_clock_init(clock);
  Noise jitter;
  DayResult result;
  int64_t last_stamp = INT64_MIN, last_truth = 0;
  auto sample = [&](int64_t truth) {
    const int64_t device = device_on_day(truth, c);
    const int64_t stamp = time_sync_clock_convert(clock.lines, device, device - 5'000'000);
    if (stamp <= last_stamp && !result.backward++)
      result.first_backward = "at " + std::to_string(truth) + " after " + std::to_string(last_truth) + ": " +
                              std::to_string(stamp - last_stamp) + " us";
    last_stamp = stamp;
    last_truth = truth;
    if (truth < 10'000'000) return;
    const int64_t error = std::abs(stamp - truth);
    if (c.step_at_hour != 0 && static_cast<double>(truth) >= hour_us + 3e6 * c.final_s)
      result.worst_after_step = std::max(result.worst_after_step, error);
    if (error > result.worst) {
      result.worst = error;
      result.worst_at = truth;
    }
    result.errors.push_back(error);
  };
  int64_t next_sample = 0, last_measurement = 0;
  int measurements = 0;
  for (int64_t turn = 0; turn < length_us; turn += measurement_turn_us) {
    if (!measurements || clock.again || turn - last_measurement >= static_cast<int64_t>(clock.interval_ms) * 1000) {
      last_measurement = turn;
      int64_t late = c.slower_path && turn >= c.slower_from_us ? 2'000 : 0;
      int64_t round_trip = 150 + (measurements * 37) % 100 + late;
      int64_t read = turn + (round_trip - late) / 2 + jitter.next(151) - 75;
      if (c.host_noise_us) {
        // 40 us each way and the host's lateness, mostly on the way back;
        // the bus holds each answer 300 us, reading the clock anywhere in
        // the hold, and a late answer 2 ms more, reading it on arrival.
        const int64_t noise = 300 + jitter.next(c.host_noise_us - 300 + 1);
        const int64_t there = 40 + noise * jitter.next(31) / 100;
        read = turn + there + (late ? 0 : jitter.next(301));
        round_trip = 80 + noise + 300 + late;
      }
      if (c.round_trip_to_us) {
        late = c.late_every && measurements % c.late_every == c.late_every - 1 ? c.late_us : 0;
        const int64_t path = c.round_trip_from_us + jitter.next(c.round_trip_to_us - c.round_trip_from_us + 1);
        round_trip = path + late;
        read = turn + jitter.next(path + 1);
      }
      const Package package = {turn, device_on_day(read, c), turn + round_trip};
      result.longest_round_trip = std::max(result.longest_round_trip, round_trip);
      for (; next_sample < package.system_response_time_stamp - 500; next_sample += 100'000) sample(next_sample);
      next_sample = package.system_response_time_stamp - 500;
      for (; next_sample < package.system_response_time_stamp; next_sample += 10) sample(next_sample);
      clock.lines.current.switch_device_time = package.device_time_stamp;
      time_sync_clock_add_package(clock, package);
      ++measurements;
      for (; next_sample < package.system_response_time_stamp + 500; next_sample += 10) sample(next_sample);
    }
  }
  for (; next_sample < length_us; next_sample += 100'000) sample(next_sample);
  // Only the 99th percentile is read: placed, not the whole day sorted.
  const auto p99 = result.errors.begin() + static_cast<std::ptrdiff_t>(result.errors.size() * 99 / 100);
  std::nth_element(result.errors.begin(), p99, result.errors.end());
  return result;
}

// Every row a test of its own, so that each stays far within its time-out
// in every build (a sanitizer build's whole day took 95 s of one core).
std::vector<DayCase> every_day() {
  std::vector<DayCase> cases;
  for (const bool slower_path : {false, true})
    for (const bool moving_rate : {false, true})
      for (const int ring : {2, 10, 100, 1000})
        for (const int final_s : {1, 10, 60}) cases.push_back({ring, final_s, slower_path, moving_rate});
  return cases;
}

std::string day_name(const DayCase& c) {
  return std::string(c.slower_path ? "SlowerFrom10Min" : "Quiet") + (c.moving_rate ? "RateMoving" : "") + "Ring" +
         std::to_string(c.ring) + "Final" + std::to_string(c.final_s) + "s";
}

void PrintTo(const DayCase& c, std::ostream* out) { *out << day_name(c); }

class ADayOnEveryRingAndInterval : public ClockMath, public ::testing::WithParamInterface<DayCase> {};

TEST_P(ADayOnEveryRingAndInterval, StaysWithinTheRoundTrips) {
  constexpr int64_t hour = 3'600'000'000;
  const DayCase& c = GetParam();
  const std::string name = day_name(c);
  const DayResult day = run_day(c, c.slower_path ? 24 * hour : 2 * hour);
  ASSERT_FALSE(day.errors.empty()) << name;
  const int64_t p99 = day.errors[day.errors.size() * 99 / 100];
  std::printf("%s: p99 %lld max %lld at %.0f s\n", name.c_str(), static_cast<long long>(p99),
              static_cast<long long>(day.worst), static_cast<double>(day.worst_at) / 1e6);
  EXPECT_EQ(day.backward, 0) << name << ": first " << day.first_backward;
  EXPECT_LE(day.worst, 1'300) << name;
  if (c.slower_path) {
    EXPECT_LE(day.worst, day.longest_round_trip) << name;
  } else {
    // A ring of two fits each line through two midpoints, each up
    // to 75 us off, and carries its slope an interval on.
    EXPECT_LE(p99, c.ring == 2 ? 250 : 125) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(ClockMath, ADayOnEveryRingAndInterval, ::testing::ValuesIn(every_day()),
                         [](const auto& info) { return day_name(info.param); });

// A rate that steps or keeps moving one way, and noisier round trips.
struct HardDayCase {
  std::string name;
  DayCase day;
  double hours;
  int64_t within_us;
};

HardDayCase rate_step(int ring, int final_s) {
  DayCase day{ring, final_s, false, false};
  day.step_at_hour = 5e-6;
  // From three intervals after the step: within 100 us and the step carried over an interval.
  return {"RateStepRing" + std::to_string(ring) + "Final" + std::to_string(final_s) + "s", day, 2, 100 + 5 * final_s};
}

HardDayCase ring_of_two_rate_moving_one_way(int final_s) {
  DayCase day{2, final_s, false, false};
  day.one_way_per_hour = 2e-6;
  return {"RingOf2RateMovingOneWayFinal" + std::to_string(final_s) + "s", day, 24, 1'300};
}

std::vector<HardDayCase> hard_days() {
  DayCase noisy{150, 10, false, false};
  noisy.round_trip_from_us = 800;
  noisy.round_trip_to_us = 1'200;
  noisy.late_every = 7;
  noisy.late_us = 5'000;
  // A device behind a bus on a loaded host, whose path is 2 ms slower on
  // the way back from 60 s: the fast measurements before it scatter, and a
  // slope fitted over them and the slow ones together carries the step of
  // the delay. Its bound: the 1.15 ms no client can see, and 450 us of what
  // the host's lateness (0.3-1.5 ms, mostly on the way back) adds to the
  // slow ones' midpoints.
  DayCase loaded{150, 1, true, false};
  loaded.host_noise_us = 1'500;
  loaded.slower_from_us = 60'000'000;
  // A ring of two at 60 s, round trips of 0.1 to 5 ms: two measurements
  // show no scatter, and their slope is known only to the worst case their
  // round trips allow. Claimed better, it would grow the interval and carry
  // the line off (by 4 ms). Within half the longest round trip.
  DayCase wide{2, 60, false, false};
  wide.round_trip_from_us = 100;
  wide.round_trip_to_us = 5'000;
  return {{"Ring2Final60sRoundTrips0_1To5ms", wide, 24, 2'500},
          rate_step(10, 1),
          rate_step(10, 10),
          rate_step(10, 60),
          rate_step(150, 1),
          rate_step(150, 10),
          rate_step(150, 60),
          rate_step(1000, 1),
          rate_step(1000, 10),
          rate_step(1000, 60),
          ring_of_two_rate_moving_one_way(10),
          ring_of_two_rate_moving_one_way(60),
          {"Ring150Final10sNoisyEvery7th5msLate", noisy, 2, 1'000},
          {"Ring150Final1sLoadedHostSlowerFrom60s", loaded, 0.125, 1'600}};
}

void PrintTo(const HardDayCase& c, std::ostream* out) { *out << c.name; }

class AHardDay : public ClockMath, public ::testing::WithParamInterface<HardDayCase> {};

TEST_P(AHardDay, StaysWithinItsBound) {
  constexpr int64_t hour = 3'600'000'000;
  const HardDayCase& c = GetParam();
  const DayResult day = run_day(c.day, static_cast<int64_t>(c.hours * hour));
  const int64_t judged = c.day.step_at_hour != 0 ? day.worst_after_step : day.worst;
  std::printf("%s: max %lld (bound %lld), worst %lld at %.0f s\n", c.name.c_str(), static_cast<long long>(judged),
              static_cast<long long>(c.within_us), static_cast<long long>(day.worst),
              static_cast<double>(day.worst_at) / 1e6);
  EXPECT_EQ(day.backward, 0) << c.name << ": first " << day.first_backward;
  EXPECT_LE(judged, c.within_us) << c.name;
}

INSTANTIATE_TEST_SUITE_P(ClockMath, AHardDay, ::testing::ValuesIn(hard_days()),
                         [](const auto& info) { return info.param.name; });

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
