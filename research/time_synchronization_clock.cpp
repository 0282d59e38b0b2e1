// Clock options and line fit; see time_synchronization_clock.h.
#include "research/time_synchronization_clock.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
  // The conversion reads ring slots 0 and 1; each tracker holds the ring.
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
  clock.interval_ms = static_cast<uint64_t>(time_sync_options().initial_interval_ms.load());
  clock.current = {};
  clock.previous = {};
  clock.has_line = false;
  clock.known_slope = 0;
  clock.fallback_seen = false;
  clock.fallback_offset = 0;
  clock.fallback_from = 0;
  clock.fallback_switch = 0;
  clock.newest_device_time = INT64_MIN;
  clock.again = false;
  clock.again_since_us = 0;
}

namespace {

int64_t midpoint(const KavriOrvTimeSynchronizationData& package) {
  return (package.system_request_time_stamp + package.system_response_time_stamp) / 2;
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
  if (clock.since_start < clock.ring.size() && clock.interval_ms <= initial) return;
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

bool far_above(int64_t round_trip, int64_t fastest) {
  return round_trip > 3 * fastest && round_trip > fastest + slow_margin_us;
}

int64_t fastest_held(const time_sync_clock_t& clock) {
  int64_t fastest = INT64_MAX;
  for (size_t i = 0; i < clock.held; ++i) fastest = std::min(fastest, time_sync_round_trip(clock.ring[i]));
  return fastest;
}

// Weighted least squares through the measurements the line rests on, about
// the first of them; a weight is (fastest / round trip)^2, at most 1.
void fit_line(time_sync_clock_t& clock) {
  const int64_t fastest = fastest_held(clock);
  const double shortest = static_cast<double>(std::max<int64_t>(fastest, 1));
  double weights = 0, sum_x = 0, sum_xx = 0, sum_xy = 0, sum_y = 0;
  int64_t lowest = INT64_MAX, highest = INT64_MIN, sum_round_trips = 0, used = 0;
  bool first = true;
  time_sync_line_t& line = clock.current;
  for (size_t i = 0; i < clock.held; ++i) {
    const KavriOrvTimeSynchronizationData& package = clock.ring[i];
    const int64_t round_trip = time_sync_round_trip(package);
    if (far_above(round_trip, fastest)) continue;
    if (first) {
      line.host_reference = midpoint(package);
      line.device_reference = package.device_time_stamp;
      first = false;
    }
    const int64_t relative = package.device_time_stamp - line.device_reference;
    lowest = std::min(lowest, relative);
    highest = std::max(highest, relative);
    sum_round_trips += round_trip;
    ++used;
    const double ratio = shortest / static_cast<double>(std::max<int64_t>(round_trip, 1));
    const double w = ratio * ratio;
    const auto x = static_cast<double>(relative);
    const auto y = static_cast<double>(midpoint(package) - line.host_reference);
    weights += w;
    sum_x += w * x;
    sum_xx += w * x * x;
    sum_xy += w * x * y;
    sum_y += w * y;
  }
  // Measurements closer together than their round trips can tell apart
  // give no slope, only noise: each midpoint may be off by half of one, so
  // a slope fitted over less than slope_span_per_round_trip of them is more
  // wrong than the device clock's drift. Such a line takes the slope of the
  // last line fitted over a second or more, or 1 before there is one, and
  // only its offset is fitted. So does a line over less than a second once
  // that slope is known: a slope from a short span of noisy midpoints would
  // be far worse.
  const int64_t span = highest - lowest;
  const bool too_short = span < min_slope_span_us || span < slope_span_per_round_trip * (sum_round_trips / used);
  if (too_short || (clock.known_slope > 0 && span < known_slope_span_us)) {
    line.slope = clock.known_slope > 0 ? clock.known_slope : 1.0;
  } else {
    line.slope = (weights * sum_xy - sum_x * sum_y) / (weights * sum_xx - sum_x * sum_x);
    if (span >= known_slope_span_us) clock.known_slope = line.slope;
  }
  line.intercept = (sum_y - line.slope * sum_x) / weights;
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

// The measurements the line would rest on.
size_t resting(const time_sync_clock_t& clock) {
  const int64_t fastest = fastest_held(clock);
  size_t count = 0;
  for (size_t i = 0; i < clock.held; ++i) count += far_above(time_sync_round_trip(clock.ring[i]), fastest) ? 0 : 1;
  return count;
}

// The current line, with the switch time of the last round trip, becomes
// the previous one, blended out of after it. There is no line until it
// would rest on two measurements at a start: one alone, among far slower
// ones, may be as slow as the device engine's best, which serves until then.
void refit(time_sync_clock_t& clock) {
  if (!clock.has_line && resting(clock) < 2) return;
  const time_sync_line_t in_use = clock.current;
  fit_line(clock);
  // The blend starts where the stamps are: samples converted since the last
  // round trip, before this fit, kept the line in use, and none moves back.
  const int64_t from = std::max(in_use.switch_device_time, clock.newest_device_time);
  clock.previous = in_use;
  clock.previous.switch_device_time = from;
  if (!clock.has_line) {
    // Stamps so far were the device engine's: the first line is blended
    // into from its offset.
    clock.previous = clock.current;
    if (clock.fallback_seen) clock.previous = {0, 0, from, 1.0, static_cast<double>(fallback_offset_at(clock, from))};
    clock.has_line = true;
  }
}

}  // namespace

bool time_sync_clock_add_package(time_sync_clock_t& clock, const KavriOrvTimeSynchronizationData& package) {
  const int64_t length = time_sync_round_trip(package);
  if (clock.held > 0 && far_above(fastest_held(clock), length)) {
    // Every measurement held is far slower: start the schedule again.
    clock.since_start = 0;
    clock.interval_ms = static_cast<uint64_t>(time_sync_options().initial_interval_ms.load());
    ++clock.restarts;
  }
  if (clock.again) {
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
  refit(clock);
  const bool rests_on_it = !far_above(length, fastest_held(clock));
  if (!rests_on_it) ++clock.kept_out;
  if (rests_on_it || !clock.again) clock.again_since_us = package.system_request_time_stamp;
  clock.again = !rests_on_it && package.system_request_time_stamp - clock.again_since_us < again_span_us;
  return rests_on_it;
}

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
