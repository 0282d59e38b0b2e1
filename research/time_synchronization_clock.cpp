// Clock options and line fit; see time_synchronization_clock.h.
#include "research/time_synchronization_clock.h"

#include <algorithm>
#include <array>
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
  clock.usual.reserve(usual_round_trips);  // offers allocate nothing
  clock.fast.reserve(fast_confirmations);
  time_sync_clock_reset(clock);
}

void time_sync_clock_reset(time_sync_clock_t& clock) {
  std::fill(clock.ring.begin(), clock.ring.end(), KavriOrvTimeSynchronizationData{});
  clock.write_index = 0;
  clock.interval_ms = static_cast<uint64_t>(time_sync_options().initial_interval_ms.load());
  clock.current = {};
  clock.previous = {};
  clock.has_line = false;
  clock.known_slope = 0;
  clock.fallback_seen = false;
  clock.fallback_offset = 0;
  clock.fallback_from = 0;
  clock.fallback_switch = 0;
  clock.usual.clear();
  clock.slow_in_row = 0;
  clock.slow_since_us = 0;
  clock.fast.clear();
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
  if (clock.write_index < clock.ring.size() && clock.interval_ms <= initial) return;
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

void fit_line(time_sync_clock_t& clock) {
  time_sync_line_t& line = clock.current;
  line.host_reference = midpoint(clock.ring[0]);
  line.device_reference = clock.ring[0].device_time_stamp;
  double sum_x = 0, sum_xx = 0, sum_xy = 0, sum_y = 0;
  int64_t lowest = 0, highest = 0;  // device times relative to slot 0
  size_t n = 1;
  int64_t sum_round_trips = time_sync_round_trip(clock.ring[0]);
  for (; n < clock.ring.size() && clock.ring[n].device_time_stamp != 0; ++n) {
    sum_round_trips += time_sync_round_trip(clock.ring[n]);
    const int64_t relative = clock.ring[n].device_time_stamp - line.device_reference;
    lowest = std::min(lowest, relative);
    highest = std::max(highest, relative);
    const auto x = static_cast<double>(relative);
    const auto y = static_cast<double>(midpoint(clock.ring[n]) - line.host_reference);
    sum_x += x;
    sum_xx += x * x;
    sum_xy += x * y;
    sum_y += y;
  }
  const auto count = static_cast<double>(n);
  const double d = count * sum_xx - sum_x * sum_x;
  // A ring that started again keeps the slope of the last line fitted over
  // a second or more until its own measurements span as much: the offset is
  // what changed, and a slope fitted over a short span of noisy midpoints
  // would be far worse.
  // So does a ring at its start whose measurements span too little for
  // their round trips: each midpoint may be off by half of one, so a slope
  // fitted over less than slope_span_per_round_trip of them is more wrong
  // than the device clock's drift, and a line of slope 1 serves better.
  const int64_t span = highest - lowest;
  const bool too_short = span < slope_span_per_round_trip * (sum_round_trips / static_cast<int64_t>(n));
  if ((clock.known_slope > 0 && span < known_slope_span_us) || (too_short && span >= min_slope_span_us)) {
    line.slope = clock.known_slope > 0 ? clock.known_slope : 1.0;
    line.intercept = (sum_y - line.slope * sum_x) / count;
    return;
  }
  // Measurements closer together than the round trips can tell apart give
  // no slope, only noise: a pure offset until they spread out.
  if (d == 0 || highest - lowest < min_slope_span_us) {
    line.slope = 1.0;
    line.intercept = static_cast<double>(line.host_reference - line.device_reference);
    line.host_reference = 0;
    line.device_reference = 0;
    return;
  }
  line.slope = (count * sum_xy - sum_x * sum_y) / d;
  line.intercept = (sum_y * sum_xx - sum_x * sum_xy) / d;
  if (highest - lowest >= known_slope_span_us) clock.known_slope = line.slope;
}

// Of the few round trips kept (at most usual_round_trips), sorted in place.
int64_t median(const std::vector<int64_t>& usual) {
  std::array<int64_t, usual_round_trips> values{};
  size_t count = 0;
  for (const int64_t value : usual) {
    size_t j = count++;
    for (; j > 0 && values[j - 1] > value; --j) values[j] = values[j - 1];
    values[j] = value;
  }
  const size_t middle = count / 2;
  return count % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

bool far_above(int64_t round_trip, int64_t usual) {
  return round_trip > 2 * usual && round_trip > usual + slow_margin_us;
}

// Compared by value: the constant stays a constant, with no symbol of its own.
size_t usual_capacity(const time_sync_clock_t& clock) {
  return clock.ring.size() < usual_round_trips ? clock.ring.size() : usual_round_trips;
}

// The measurements the ring holds: those before the first empty slot.
size_t held(const time_sync_clock_t& clock) {
  size_t count = 0;
  while (count < clock.ring.size() && clock.ring[count].device_time_stamp != 0) ++count;
  return count;
}

int64_t fastest_held(const time_sync_clock_t& clock, size_t holding) {
  int64_t fastest = INT64_MAX;
  for (size_t i = 0; i < holding; ++i) fastest = std::min(fastest, time_sync_round_trip(clock.ring[i]));
  return fastest;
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

void store(time_sync_clock_t& clock, const KavriOrvTimeSynchronizationData& package) {
  if (clock.usual.size() >= usual_capacity(clock)) clock.usual.erase(clock.usual.begin());
  clock.usual.push_back(time_sync_round_trip(package));
  clock.ring[clock.write_index++] = package;
  adapt_interval(clock);
  if (clock.write_index >= clock.ring.size()) clock.write_index = 0;
}

// The current line, with the switch time of the last round trip, becomes
// the previous one, blended out of after it. There is no line until the
// ring holds two measurements at a start; once there is, a ring that
// started again gives one from its first measurement.
void refit(time_sync_clock_t& clock) {
  if (!clock.has_line && held(clock) < 2) return;
  const time_sync_line_t in_use = clock.current;
  fit_line(clock);
  clock.previous = in_use;
  if (!clock.has_line) {
    // Stamps so far were the device engine's: the first line is blended
    // into from its offset, so that none moves back.
    clock.previous = clock.current;
    if (clock.fallback_seen)
      clock.previous = {0, 0, in_use.switch_device_time, 1.0,
                        static_cast<double>(fallback_offset_at(clock, in_use.switch_device_time))};
    clock.has_line = true;
  }
}

// The ring and the interval as at a start; the lines stay and are blended
// out of as after any measurement.
void start_again(time_sync_clock_t& clock) {
  clock.kept_out += held(clock);
  std::fill(clock.ring.begin(), clock.ring.end(), KavriOrvTimeSynchronizationData{});
  clock.write_index = 0;
  clock.interval_ms = static_cast<uint64_t>(time_sync_options().initial_interval_ms.load());
  clock.slow_in_row = 0;
}

}  // namespace

bool time_sync_clock_offer(time_sync_clock_t& clock, const KavriOrvTimeSynchronizationData& package) {
  const int64_t length = time_sync_round_trip(package);
  const size_t holding = held(clock);
  const int64_t fastest_before = holding > 0 ? fastest_held(clock, holding) : INT64_MAX;
  // The one after a far faster one agrees with it when it too is faster
  // than every one held: once a busy spell ends, a loaded host's round trips
  // still vary, and one in between those and the slow ones must not leave
  // the slow ones in the line.
  const bool agrees = !clock.fast.empty() && length < fastest_before;
  if (holding > 0 && (agrees || far_above(fastest_before, length))) {
    if (holding < usual_capacity(clock)) {
      // A ring still filling is judged among its own: the faster one
      // replaces them at once, and the usual round trip starts from it.
      start_again(clock);
      clock.usual.clear();
      time_sync_clock_add_package(clock, package);
      return true;
    }
    clock.fast.push_back(package);
    if (clock.fast.size() < static_cast<size_t>(fast_confirmations)) return false;
    // Of the two, one far slower than the other is no better than those it
    // would replace. The usual round trips stay: they move to the fast ones
    // as more come, and if these were lucky ones among noisy ones, the usual
    // ones after them are taken, not kept out around a line of two.
    int64_t fastest = INT64_MAX;
    for (const KavriOrvTimeSynchronizationData& faster : clock.fast)
      fastest = std::min(fastest, time_sync_round_trip(faster));
    start_again(clock);
    for (const KavriOrvTimeSynchronizationData& faster : clock.fast) {
      if (far_above(time_sync_round_trip(faster), fastest))
        ++clock.kept_out;
      else
        store(clock, faster);
    }
    clock.fast.clear();
    refit(clock);  // once, so that the line in use is the one blended out of
    return true;
  }
  clock.kept_out += clock.fast.size();  // a lucky one the next did not confirm
  clock.fast.clear();
  if (!clock.usual.empty() && far_above(length, median(clock.usual))) {
    if (clock.slow_in_row++ == 0) clock.slow_since_us = package.system_request_time_stamp;
    if (clock.slow_in_row < lasting_slow_count ||
        package.system_request_time_stamp - clock.slow_since_us < lasting_slow_span_us) {
      ++clock.kept_out;
      return false;
    }
    start_again(clock);  // the path got slower: a line of its own, judged from this one on
    clock.usual.clear();
  }
  clock.slow_in_row = 0;
  time_sync_clock_add_package(clock, package);
  return true;
}

void time_sync_clock_add_package(time_sync_clock_t& clock, const KavriOrvTimeSynchronizationData& package) {
  store(clock, package);
  refit(clock);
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
  if (!clock.has_line) {
    // The device engine's offset steps whenever it finds a shorter round
    // trip, back as well: a step is blended in as a new line is.
    const int64_t offset = fallback - device_time;
    if (!clock.fallback_seen) {
      clock.fallback_seen = true;
      clock.fallback_from = clock.fallback_offset = offset;
      clock.fallback_switch = device_time;
    } else if (offset != clock.fallback_offset) {
      clock.fallback_from = fallback_offset_at(clock, device_time);
      clock.fallback_offset = offset;
      clock.fallback_switch = device_time;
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
