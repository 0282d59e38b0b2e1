// Clock options and line fit; see time_synchronization_clock.h.
#include "research/time_synchronization_clock.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

time_sync_options_t& time_sync_options() {
  static time_sync_options_t options;
  return options;
}

void time_sync_options_reset() {
  time_sync_options_t& o = time_sync_options();
  o.num_initial_synchronizations = 2;
  o.initial_interval_ms = 100;
  o.final_interval_ms = 10000;
  o.interval_increase_multiplier = 2.0;
  o.num_calls_per_sync = 3;
  o.num_packages = 10;
  o.disable_time_sync = 0;
}

namespace {

// Parses a decimal integer, as "%d" reads it, into the option; a text that
// does not parse leaves it as it is, text after the number is ignored. A
// value outside [minimum, maximum], also one beyond a 64-bit integer, is
// refused with 10, never wrapped into range.
template <typename T>
int set_int(std::atomic<T>& option, const char* value, int minimum, int maximum) {
  char* end = nullptr;
  errno = 0;
  const long long parsed = std::strtoll(value, &end, 10);
  if (end == value) return KAVRI_ORV_STATUS_OK;
  if (errno == ERANGE || parsed < minimum || parsed > maximum) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  option = static_cast<T>(parsed);
  return KAVRI_ORV_STATUS_OK;
}

constexpr int any_low = INT32_MIN;
constexpr int any_high = INT32_MAX;

}  // namespace

KAVRI_EXPORT int time_synchronization_set_global_option(const char* name, const char* value) KAVRI_NOEXCEPT {
  if (!name || !value) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  time_sync_options_t& o = time_sync_options();
  // The initial measurements are made one per turn of the periodic task, as
  // the later ones: their count costs no waiting.
  if (!std::strcmp(name, "num_initial_synchronizations"))
    return set_int(o.num_initial_synchronizations, value, any_low, any_high);
  // Unsigned in the clock state: a negative interval would stop measurements.
  // Until the second measurement, stamps follow the device clock, which may
  // drift by 150 ppm: a second keeps them within a few hundred microseconds.
  if (!std::strcmp(name, "initial_time_synchronization_interval"))
    return set_int(o.initial_interval_ms, value, 0, max_initial_interval_ms);
  // Once the ring is full, the line follows the drift only as often as this.
  if (!std::strcmp(name, "final_time_synchronization_interval"))
    return set_int(o.final_interval_ms, value, 0, max_final_interval_ms);
  // A measurement holds the task thread for all its round trips.
  if (!std::strcmp(name, "num_calls_per_sync"))
    return set_int(o.num_calls_per_sync, value, any_low, max_calls_per_sync);
  // A line rests on two measurements at least; each tracker holds the ring.
  if (!std::strcmp(name, "num_packages")) return set_int(o.num_packages, value, 2, max_packages);
  if (!std::strcmp(name, "disable_time_sync")) return set_int(o.disable_time_sync, value, any_low, any_high);
  if (!std::strcmp(name, "interval_increase_multiplier")) {
    double parsed = 0;
    if (std::sscanf(value, "%lf", &parsed) == 1) o.interval_increase_multiplier = parsed;
    return KAVRI_ORV_STATUS_OK;
  }
  return KAVRI_ORV_STATUS_INVALID_PARAMETER;
}

void time_sync_clock_init(time_sync_clock_t& clock) {
  const int64_t count = time_sync_options().num_packages;
  clock.ring.assign(static_cast<size_t>(count < 2 ? 2 : count), KavriOrvTimeSynchronizationData{});
  time_sync_clock_reset(clock);
}

void time_sync_clock_reset(time_sync_clock_t& clock) {
  std::fill(clock.ring.begin(), clock.ring.end(), KavriOrvTimeSynchronizationData{});
  clock.write_index = 0;
  clock.held = 0;
  clock.since_start = 0;
  clock.start_length = clock.ring.size();
  clock.interval_ms = static_cast<uint64_t>(time_sync_options().initial_interval_ms.load());
  clock.current = {};
  clock.previous = {};
  clock.has_line = false;
  clock.known_slope = 0;
  clock.known_slope_error = 0;
  clock.known_slope_at_us = 0;
  clock.least_half_round_trip = INT64_MAX;
  clock.fallback_seen = false;
  clock.fallback_offset = 0;
  clock.fallback_from = 0;
  clock.fallback_switch = 0;
  clock.newest_device_time = INT64_MIN;
  clock.again = false;
  clock.again_since_us = 0;
  clock.again_fruitless = false;
  clock.rested_in_a_row = 0;
}

namespace {

int64_t midpoint(const KavriOrvTimeSynchronizationData& package) {
  return (package.system_request_time_stamp + package.system_response_time_stamp) / 2;
}

double half_round_trip(const KavriOrvTimeSynchronizationData& package) {
  return static_cast<double>(std::max<int64_t>(time_sync_round_trip(package), 1)) / 2.0;
}

// The interval grows by at least a millisecond a step, so that an interval
// of 0, or a multiplier that rounds to no growth, still reaches the final
// interval. Computed in double and compared before the conversion, so that
// a huge or infinite multiplier gives the final interval.
void adapt_interval(time_sync_clock_t& clock) {
  const time_sync_options_t& o = time_sync_options();
  const auto initial = static_cast<uint64_t>(o.initial_interval_ms.load());
  const auto final_interval = static_cast<uint64_t>(o.final_interval_ms.load());
  const double multiplier = o.interval_increase_multiplier;
  if (clock.interval_ms >= final_interval) return;
  if (clock.since_start < clock.start_length && clock.interval_ms <= initial) return;
  if (!(multiplier > 1.0)) {
    clock.interval_ms = final_interval;
    return;
  }
  const double grown = static_cast<double>(clock.interval_ms) * multiplier;
  if (!(grown < static_cast<double>(final_interval))) {
    clock.interval_ms = final_interval;
    return;
  }
  clock.interval_ms = std::max(static_cast<uint64_t>(grown), clock.interval_ms + 1);
}

bool far_above(double bound, double best) { return bound > 3 * best && bound > best + slow_margin_us; }

// The error of the slope in use at host time `now_us`: a kept slope loses
// trust as the device clock's rate may have moved since it was fitted.
double slope_error_at(const time_sync_clock_t& clock, int64_t now_us) {
  if (clock.known_slope_error <= 0) return unknown_drift;
  const auto age = static_cast<double>(std::max<int64_t>(now_us - clock.known_slope_at_us, 0));
  return clock.known_slope_error + slope_aging_per_us * age;
}

// What each held measurement vouches for the offset at host time now_us,
// its age counted at `rate` (see the header), and the best of them.
struct bounds_t {
  std::vector<double> of;  // per ring slot
  double best = 0;
};

bounds_t bounds_at(const time_sync_clock_t& clock, int64_t now_us, double rate) {
  bounds_t bounds;
  bounds.of.resize(clock.held);
  bounds.best = INFINITY;
  for (size_t i = 0; i < clock.held; ++i) {
    const KavriOrvTimeSynchronizationData& package = clock.ring[i];
    const auto age = static_cast<double>(std::max<int64_t>(now_us - midpoint(package), 0));
    // The rate itself may move since: half of slope_aging's move over the age, times the age.
    bounds.of[i] = half_round_trip(package) + (rate + slope_aging_per_us * age / 2) * age;
    bounds.best = std::min(bounds.best, bounds.of[i]);
  }
  return bounds;
}

// The bounds the line's offset rests on: aged at the error of its slope.
bounds_t offset_bounds(const time_sync_clock_t& clock, int64_t now_us) {
  return bounds_at(clock, now_us, slope_error_at(clock, now_us) + rate_floor);
}

// Weighted sums of the measurements not far above the best bound, about
// the device time `reference`; a weight is (best / bound)^2, at most 1.
struct sums_t {
  double weights = 0, x = 0, xx = 0, xy = 0, y = 0;
  double least_half = INFINITY, most_half = 0;
  int64_t lowest = INT64_MAX, highest = INT64_MIN;
  std::vector<std::pair<double, double>> points;  // (x, y) of each measurement summed
  double slope() const { return (weights * xy - x * y) / (weights * xx - x * x); }
};

// With `alike` (a half round trip), only those whose round trips are alike
// it, neither far above nor far below: a slope through fast and slow ones
// together carries the difference of their delays. With `weighed`, each
// weighs by its bound there: a slope weighs its measurements by their round
// trips (aged at rate_floor alone), since an error of the offset common to
// them all moves no slope, and a fresh noisy one at the end of the span
// would tilt it.
sums_t sums_of(const time_sync_clock_t& clock, const bounds_t& bounds, const time_sync_line_t& reference,
               double alike = 0, const bounds_t* weighed = nullptr) {
  if (!weighed) weighed = &bounds;
  sums_t sums;
  for (size_t i = 0; i < clock.held; ++i) {
    if (far_above(bounds.of[i], bounds.best)) continue;
    const double half = half_round_trip(clock.ring[i]);
    if (alike > 0 && (far_above(half, alike) || far_above(alike, half))) continue;
    const KavriOrvTimeSynchronizationData& package = clock.ring[i];
    const int64_t relative = package.device_time_stamp - reference.device_reference;
    sums.lowest = std::min(sums.lowest, relative);
    sums.highest = std::max(sums.highest, relative);
    sums.least_half = std::min(sums.least_half, half);
    sums.most_half = std::max(sums.most_half, half);
    const double ratio = weighed->best / weighed->of[i];
    const double w = ratio * ratio;
    const auto x = static_cast<double>(relative);
    const auto y = static_cast<double>(midpoint(package) - reference.host_reference);
    sums.points.emplace_back(x, y);
    sums.weights += w;
    sums.x += w * x;
    sums.xx += w * x * x;
    sums.xy += w * x * y;
    sums.y += w * y;
  }
  return sums;
}

// The half round trip of the measurement with the best bound.
double best_half(const time_sync_clock_t& clock, const bounds_t& bounds) {
  for (size_t i = 0; i < clock.held; ++i)
    if (bounds.of[i] == bounds.best) return half_round_trip(clock.ring[i]);
  return 0;
}

// The slope's error: the jitter of these midpoints over the weighted spread
// of their device times. The jitter is the least bound seen since the start
// plus how far their bounds differ, since a delay common to them all moves
// them alike; but only where the fit shows it common: by their distance
// from the line, when that is more, and for two alone (which any line fits)
// by how far each lies above the least, since each may be late on either
// way.
double slope_error_of(const time_sync_clock_t& clock, const sums_t& sums) {
  const double spread_squared = sums.xx / sums.weights - (sums.x / sums.weights) * (sums.x / sums.weights);
  if (!(spread_squared > 0)) return INFINITY;
  const auto least = static_cast<double>(clock.least_half_round_trip);
  double differ = sums.most_half - sums.least_half;
  if (sums.points.size() == 2) differ = sums.most_half + sums.least_half - 2 * least;
  const double slope = sums.slope();
  const double intercept = (sums.y - slope * sums.x) / sums.weights;
  for (const auto& [x, y] : sums.points) differ = std::max(differ, std::abs(y - slope * x - intercept));
  return (least + differ) / std::sqrt(spread_squared);
}

// The line's offset rests on the measurements whose bound now is not far
// above the best. Its slope is fitted over those, or over those whose bound
// would be, were the slope exact (aged at rate_floor alone, so that a poor
// slope does not keep the span short that would make it better), of round
// trips alike the best one's or the newest one's, weighed by those longer
// bounds: whichever of these knows it best. It is taken only where it is
// known better than the slope the line has (see the header); otherwise
// that slope stays.
void fit_line(time_sync_clock_t& clock, int64_t now_us) {
  time_sync_line_t& line = clock.current;
  const bounds_t bounds = offset_bounds(clock, now_us);
  for (size_t i = 0; i < clock.held; ++i) {
    if (far_above(bounds.of[i], bounds.best)) continue;
    line.host_reference = midpoint(clock.ring[i]);
    line.device_reference = clock.ring[i].device_time_stamp;
    break;
  }
  const sums_t offset = sums_of(clock, bounds, line);
  // Candidates: the measurements alike the one with the best bound, and
  // those alike the newest, within the offset's bounds or the longer ones.
  const bounds_t longer = bounds_at(clock, now_us, rate_floor);
  const size_t newest = (clock.write_index + clock.ring.size() - 1) % clock.ring.size();
  sums_t slope{};
  double error = INFINITY;
  for (const bounds_t* among : {&bounds, &longer}) {
    for (const double alike : {best_half(clock, *among), half_round_trip(clock.ring[newest])}) {
      sums_t candidate = sums_of(clock, *among, line, alike, &longer);
      const double candidate_error = slope_error_of(clock, candidate);
      if (candidate_error >= error) continue;
      slope = std::move(candidate);
      error = candidate_error;
    }
  }
  const bool known = clock.known_slope_error > 0;
  // Slope 1 is trusted to unknown_drift only until a fit shows it off by
  // more: a device clock that drifts faster takes the fitted slope then,
  // however coarsely known, since that is nearer. A finite error has
  // measurements behind it, so their span is theirs.
  const bool drift_shown = std::abs(slope.slope() - 1.0) > error + unknown_drift;
  const bool take = known ? error * better_slope <= slope_error_at(clock, now_us)
                          : (error <= first_slope_error || drift_shown) &&
                                slope.highest - slope.lowest >= min_slope_span_us;
  if (take) {
    clock.known_slope = slope.slope();
    clock.known_slope_error = error;
    clock.known_slope_at_us = now_us;
  }
  line.slope = clock.known_slope_error > 0 ? clock.known_slope : 1.0;
  line.intercept = (offset.y - line.slope * offset.x) / offset.weights;
}

// Half the interval, at least half a turn: how long a blend lasts.
double blend_window_us(const time_sync_clock_t& clock) {
  // Compared by value: the constant stays a constant, with no symbol of its own.
  const int64_t interval_us = static_cast<int64_t>(clock.interval_ms) * 1000;
  return static_cast<double>(std::max(interval_us, int64_t{measurement_turn_us})) / 2.0;
}

// The device engine's offset in use at a device time before there is a line:
// blended from the one before its last step to its latest.
int64_t fallback_offset_at(const time_sync_clock_t& clock, int64_t device_time) {
  if (device_time <= clock.fallback_switch) return clock.fallback_from;
  const double f = static_cast<double>(device_time - clock.fallback_switch) / blend_window_us(clock);
  if (f >= 1) return clock.fallback_offset;
  const auto step = static_cast<double>(clock.fallback_offset - clock.fallback_from);
  return clock.fallback_from + static_cast<int64_t>(std::trunc(f * step));
}

// The stamp a line gives, blended from the previous one after the switch.
int64_t stamp_on_lines(const time_sync_clock_t& clock, int64_t device_time) {
  const double window = blend_window_us(clock);
  const int64_t switch_time = clock.previous.switch_device_time;
  if (device_time <= switch_time) return time_sync_line_apply(clock.previous, device_time);
  if (static_cast<double>(switch_time) + window > static_cast<double>(device_time)) {
    const double f = static_cast<double>(device_time - switch_time) / window;
    const auto before = static_cast<double>(time_sync_line_apply(clock.previous, device_time));
    const auto after = static_cast<double>(time_sync_line_apply(clock.current, device_time));
    return static_cast<int64_t>(std::trunc((1 - f) * before + f * after));
  }
  return time_sync_line_apply(clock.current, device_time);
}

// How many held measurements the line would rest on now.
size_t resting(const time_sync_clock_t& clock, int64_t now_us) {
  const bounds_t bounds = offset_bounds(clock, now_us);
  size_t count = 0;
  for (double bound : bounds.of) count += far_above(bound, bounds.best) ? 0 : 1;
  return count;
}

// A new line is blended into from the stamp given at the newest device time
// converted (or the last round trip's, if later), whatever blend was under
// way: the stamps there stay, and none moves back. Before it, the line in
// use runs through that stamp. There is no line until it would rest on two
// measurements at a start: one alone, among far slower ones, may be as slow
// as the device engine's best, which serves until then.
void refit(time_sync_clock_t& clock, int64_t now_us) {
  if (!clock.has_line && resting(clock, now_us) < 2) return;
  const int64_t from = std::max(clock.current.switch_device_time, clock.newest_device_time);
  int64_t given = 0;
  double slope = 1.0;
  if (clock.has_line) {
    given = stamp_on_lines(clock, from);
    slope = clock.current.slope;
  } else {
    given = from + fallback_offset_at(clock, from);
  }
  const bool stamps_given = clock.has_line || clock.fallback_seen;
  fit_line(clock, now_us);
  clock.previous = stamps_given ? time_sync_line_t{given, from, from, slope, 0} : clock.current;
  clock.previous.switch_device_time = from;
  clock.has_line = true;
}

}  // namespace

bool time_sync_clock_add_package(time_sync_clock_t& clock, const KavriOrvTimeSynchronizationData& package) {
  const int64_t now_us = midpoint(package);
  const double half = half_round_trip(package);
  const bool slope_known = clock.known_slope_error > 0;
  if (clock.held > 0 && !slope_known && far_above(offset_bounds(clock, now_us).best, half)) {
    // Every measurement held is far slower, and no slope is known: start
    // the schedule again, for a bounded number of measurements.
    clock.since_start = 0;
    // Compared by value: the constant stays a constant, with no symbol of its own.
    clock.start_length = std::min(clock.ring.size(), size_t{restart_measurements});
    clock.interval_ms = static_cast<uint64_t>(time_sync_options().initial_interval_ms.load());
    ++clock.restarts;
  }
  clock.least_half_round_trip = std::min(clock.least_half_round_trip, static_cast<int64_t>(half));
  const bool made_again = clock.again;
  if (made_again) {
    // Made again in place of the one the line did not rest on: a busy
    // moment takes one slot of the ring, and the schedule goes on as it was.
    const size_t last = (clock.write_index + clock.ring.size() - 1) % clock.ring.size();
    clock.ring[last] = package;
  } else {
    clock.ring[clock.write_index++] = package;
    if (clock.held < clock.ring.size()) ++clock.held;
    ++clock.since_start;
    adapt_interval(clock);
    if (clock.write_index >= clock.ring.size()) clock.write_index = 0;
  }
  refit(clock, now_us);
  const bool rests_on_it = !far_above(half, offset_bounds(clock, now_us).best);
  if (!rests_on_it) ++clock.kept_out;
  if (rests_on_it || !clock.again) clock.again_since_us = package.system_request_time_stamp;
  const bool within = package.system_request_time_stamp - clock.again_since_us < again_span_us;
  // A second of them that found none the line rests on: the path is slower
  // for now, and the next ones left out are not made again until the line
  // has rested on two measurements due in a row (a fast moment now and then
  // on a slow path is not the path fast again).
  if (!made_again) clock.rested_in_a_row = rests_on_it ? clock.rested_in_a_row + 1 : 0;
  if (clock.rested_in_a_row >= 2) clock.again_fruitless = false;
  if (made_again && !rests_on_it && !within) {
    clock.again_fruitless = true;
    clock.rested_in_a_row = 0;
  }
  clock.again = !rests_on_it && !clock.again_fruitless && within;
  return rests_on_it;
}

void time_sync_clock_round_trip_failed(time_sync_clock_t& clock) { clock.again = false; }

int64_t time_sync_round_trip(const KavriOrvTimeSynchronizationData& package) {
  return package.system_response_time_stamp - package.system_request_time_stamp;
}

int64_t time_sync_line_apply(const time_sync_line_t& line, int64_t device_time) {
  return line.host_reference +
         static_cast<int64_t>(std::trunc(static_cast<double>(device_time - line.device_reference) * line.slope +
                                         line.intercept));
}

bool time_sync_clock_measured(const time_sync_clock_t& clock) { return clock.has_line; }

int64_t time_sync_clock_convert(time_sync_clock_t& clock, int64_t device_time, int64_t fallback) {
  clock.newest_device_time = std::max(clock.newest_device_time, device_time);
  if (!clock.has_line) {
    // The device engine's offset steps whenever it finds a shorter round
    // trip, back as well: a step is blended in as a new line is, from the
    // newest stamp given, whichever stream's sample shows the step first.
    const int64_t offset = fallback - device_time;
    if (!clock.fallback_seen) {
      clock.fallback_seen = true;
      clock.fallback_from = clock.fallback_offset = offset;
      clock.fallback_switch = device_time;
    } else if (offset != clock.fallback_offset) {
      clock.fallback_from = fallback_offset_at(clock, clock.newest_device_time);
      clock.fallback_offset = offset;
      clock.fallback_switch = clock.newest_device_time;
    }
    return device_time + fallback_offset_at(clock, device_time);
  }
  return stamp_on_lines(clock, device_time);
}