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
  const auto size = static_cast<size_t>(count < 2 ? 2 : count);
  clock.ring.assign(size, KavriOrvTimeSynchronizationData{});
  clock.bounds.assign(size, 0.0);
  clock.longer_bounds.assign(size, 0.0);
  clock.taken.assign(size, 0);
  time_sync_clock_reset(clock);
}

namespace {

// Half the interval, at least half a turn: the shortest blend.
double blend_window_us(const time_sync_clock_t& clock) {
  // Compared by value: the constant stays a constant, with no symbol of its own.
  const int64_t interval_us = static_cast<int64_t>(clock.interval_ms) * 1000;
  return static_cast<double>(std::max(interval_us, int64_t{measurement_turn_us})) / 2.0;
}

}  // namespace

void time_sync_clock_reset(time_sync_clock_t& clock) {
  std::fill(clock.ring.begin(), clock.ring.end(), KavriOrvTimeSynchronizationData{});
  clock.write_index = 0;
  clock.held = 0;
  clock.since_start = 0;
  clock.start_length = clock.ring.size();
  clock.interval_ms = static_cast<uint64_t>(time_sync_options().initial_interval_ms.load());
  clock.lined = false;
  clock.fitted = {};
  clock.fitted_unpublished = false;
  clock.known_slope = 0;
  clock.known_slope_error = 0;
  clock.rate_seen = 0;
  clock.known_slope_at_us = 0;
  clock.slope_since_us = INT64_MIN;
  clock.least_half_round_trip = INT64_MAX;
  clock.again = false;
  clock.again_since_us = 0;
  clock.again_fruitless = false;
  clock.rested_in_a_row = 0;
  time_sync_lines_t& lines = clock.lines;
  lines.current = {};
  lines.previous = {};
  lines.window_us = blend_window_us(clock);
  lines.blend_us = lines.window_us;
  lines.has_line = false;
  lines.fallback_seen = false;
  lines.fallback_offset = 0;
  lines.fallback_from = 0;
  lines.fallback_switch = 0;
  lines.fallback_blend_us = lines.window_us;
  lines.newest_device_time = INT64_MIN;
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
// a huge or infinite multiplier gives the final interval. It grows no
// further than `carried_ms`, the interval the line carries (see
// carried_interval_ms).
void adapt_interval(time_sync_clock_t& clock, double carried_ms) {
  const time_sync_options_t& o = time_sync_options();
  const auto initial = static_cast<uint64_t>(o.initial_interval_ms.load());
  const auto final_interval = static_cast<uint64_t>(o.final_interval_ms.load());
  const double multiplier = o.interval_increase_multiplier;
  if (clock.interval_ms >= final_interval) return;
  if (clock.since_start < clock.start_length && clock.interval_ms <= initial) return;
  uint64_t next = final_interval;
  const double grown = static_cast<double>(clock.interval_ms) * multiplier;
  if (multiplier > 1.0 && grown < static_cast<double>(final_interval))
    next = std::max(static_cast<uint64_t>(grown), clock.interval_ms + 1);
  if (static_cast<double>(next) > carried_ms)
    next = std::max(clock.interval_ms, static_cast<uint64_t>(std::max(carried_ms, 0.0)));
  clock.interval_ms = next;
}

bool far_above(double bound, double best, double factor = far_factor) {
  return bound > factor * best && bound > best + slow_margin_us;
}

// The error of the slope in use at host time `now_us`: a kept slope loses
// trust as the device clock's rate may have moved since it was fitted.
double slope_error_at(const time_sync_clock_t& clock, int64_t now_us) {
  if (clock.known_slope_error <= 0) return unknown_drift;
  const auto age = static_cast<double>(std::max<int64_t>(now_us - clock.known_slope_at_us, 0));
  return clock.known_slope_error + slope_aging_per_us * age;
}

// The rate the offset's bounds age at: the slope's error, what the newest
// measurements show of a change of the rate, and rate_floor.
double offset_rate(const time_sync_clock_t& clock, int64_t now_us) {
  return slope_error_at(clock, now_us) + clock.rate_seen + rate_floor;
}

// The longest interval, in milliseconds, the line is carried over before
// the next measurement: so long that, aging at `rate`, it parts from the
// offset by no more than the least half round trip seen (or
// slow_margin_us, if more). A slope known coarsely is measured again
// before it carries the stamps off, and before the fast measurements age
// so far that a late answer is no longer far above them. So is slope 1,
// off by unknown_drift, before any slope is known: after a start that
// showed none, it would otherwise drift at the device clock's rate over the
// whole final interval.
double carried_interval_ms(const time_sync_clock_t& clock, double rate) {
  const double least = std::max(static_cast<double>(clock.least_half_round_trip), static_cast<double>(slow_margin_us));
  return least / rate / 1000;
}

// What a held measurement vouches for the offset at host time now_us, its
// age counted at `rate` (see the header).
double bound_of(const KavriOrvTimeSynchronizationData& package, int64_t now_us, double rate) {
  const auto age = static_cast<double>(std::max<int64_t>(now_us - midpoint(package), 0));
  // The rate itself may move since: half of slope_aging's move over the age, times the age.
  return half_round_trip(package) + (rate + slope_aging_per_us * age / 2) * age;
}

// The bounds of the held measurements (into `of`, one per ring slot, when
// given) and the first slot with the best of them.
struct bounds_t {
  const double* of = nullptr;
  double best = INFINITY;
  size_t best_slot = 0;
};

bounds_t bounds_at(const time_sync_clock_t& clock, int64_t now_us, double rate, double* of) {
  bounds_t bounds;
  bounds.of = of;
  for (size_t i = 0; i < clock.held; ++i) {
    const double bound = bound_of(clock.ring[i], now_us, rate);
    if (of) of[i] = bound;
    if (bound < bounds.best) {
      bounds.best = bound;
      bounds.best_slot = i;
    }
  }
  return bounds;
}

// Weighted sums of a selection of the measurements, about the device time
// `reference`; a weight is (best / bound)^2, at most 1.
struct sums_t {
  double weights = 0, x = 0, xx = 0, xy = 0, y = 0;
  double weights_squared = 0;
  double least_half = INFINITY, most_half = 0;
  int64_t lowest = INT64_MAX, highest = INT64_MIN;
  size_t count = 0;
  double most_off = 0;  // the farthest a selected measurement lies from its fitted line
  double squared_off = 0;  // their weighted squares
  double slope() const { return (weights * xy - x * y) / (weights * xx - x * x); }
  double intercept() const { return (sums_t::y - slope() * sums_t::x) / weights; }
};

// The measurements whose bound in `among` is not far above the best; with
// `alike` (a half round trip), only those whose round trips are alike it,
// neither far above nor far below (by `apart`): a slope through fast and
// slow ones together carries the difference of their delays. Each weighs by its
// offset's bound, or with `by_longer` by its longer one: a slope weighs its
// measurements by their round trips (aged at rate_floor alone), since an
// error of the offset common to them all moves no slope, and a fresh noisy
// one at the end of the span would tilt it.
struct selection_t {
  bounds_t among;
  double alike;
  bool by_longer;
  double apart = far_factor;
  bool takes(size_t i, double half) const {
    if (far_above(among.of[i], among.best)) return false;
    return !(alike > 0 && (far_above(half, alike, apart) || far_above(alike, half, apart)));
  }
};

// The sums of `count` selections in one walk over the ring (which of them
// takes each slot kept in `taken`), then how far the measurements of each
// selection from the first on lie from its line in a second.
template <size_t count>
void sum_selections(const time_sync_clock_t& clock, const time_sync_line_t& reference, const bounds_t& bounds,
                    const bounds_t& longer, const selection_t (&selections)[count], sums_t (&sums)[count],
                    uint8_t* taken, size_t first_off) {
  static_assert(count <= 8, "a slot's selections are bits of a byte");
  for (size_t i = 0; i < clock.held; ++i) {
    const KavriOrvTimeSynchronizationData& package = clock.ring[i];
    const double half = half_round_trip(package);
    const int64_t relative = package.device_time_stamp - reference.device_reference;
    const auto x = static_cast<double>(relative);
    const auto y = static_cast<double>(midpoint(package) - reference.host_reference);
    const double ratio = bounds.best / bounds.of[i];
    const double longer_ratio = longer.best / longer.of[i];
    const double weights[] = {ratio * ratio, longer_ratio * longer_ratio};
    taken[i] = 0;
    for (size_t k = 0; k < count; ++k) {
      if (!selections[k].takes(i, half)) continue;
      // A slope is fitted over no measurement from before a change of the rate.
      if (k > 0 && midpoint(package) < clock.slope_since_us) continue;
      taken[i] = static_cast<uint8_t>(taken[i] | 1u << k);
      sums_t& s = sums[k];
      s.lowest = std::min(s.lowest, relative);
      s.highest = std::max(s.highest, relative);
      s.least_half = std::min(s.least_half, half);
      s.most_half = std::max(s.most_half, half);
      const double w = weights[selections[k].by_longer ? 1 : 0];
      ++s.count;
      s.weights += w;
      s.weights_squared += w * w;
      s.x += w * x;
      s.xx += w * x * x;
      s.xy += w * x * y;
      s.y += w * y;
    }
  }
  double slopes[count], intercepts[count];
  for (size_t k = 0; k < count; ++k) {
    slopes[k] = sums[k].slope();
    intercepts[k] = sums[k].intercept();
  }
  for (size_t i = 0; i < clock.held; ++i) {
    if (!(taken[i] >> first_off)) continue;
    const KavriOrvTimeSynchronizationData& package = clock.ring[i];
    const auto x = static_cast<double>(package.device_time_stamp - reference.device_reference);
    const auto y = static_cast<double>(midpoint(package) - reference.host_reference);
    const double ratio = bounds.best / bounds.of[i], longer_ratio = longer.best / longer.of[i];
    for (size_t k = first_off; k < count; ++k) {
      if (!(taken[i] >> k & 1u)) continue;
      const double off = y - slopes[k] * x - intercepts[k];
      const double w = selections[k].by_longer ? longer_ratio * longer_ratio : ratio * ratio;
      sums[k].most_off = std::max(sums[k].most_off, std::abs(off));
      sums[k].squared_off += w * off * off;
    }
  }
}

// A fit's jitter is at most what reads spread evenly over the least half
// round trip give, unless its scatter itself shows more; and where it has
// enough measurements to tell, at most what its scatter allows, but once in
// a thousand (a few may lie near a line by chance): the scatter over
// chi-square's lower 0.1% point for their n - 2 degrees of freedom, by
// Wilson and Hilferty's cube root, chi_square_sds standard deviations below
// its mean. That point lies below the true one for few degrees (13 times
// at three), which only widens the bound, and is none below about 2.5: too
// few to tell.
constexpr double even_spread_sd = 0.5773502691896258;  // 1 / sqrt(3)
constexpr double chi_square_sds = 3.09;
// Of measurements that count for `n` and lie at `mean_square` from their
// line; INFINITY where too few to tell.
double scatter_bound(double mean_square, double n) {
  if (!(n > 2)) return INFINITY;
  const double a = 2 / (9 * (n - 2)), cube = 1 - a - chi_square_sds * std::sqrt(a);
  return cube > 0 ? std::sqrt(mean_square * n / (n - 2) / (cube * cube * cube)) : INFINITY;
}
// Device times are read in whole microseconds.
constexpr double read_sd = 0.28867513459481287;  // 1 / sqrt(12)
// How far a delay that changes within a fit tilts it at most, in the
// difference of its half round trips over its span (a step of the delay
// halfway through a span of even measurements).
constexpr double delay_tilt = 1.5;

// A fit's error as a regression's: slope_confidence times the jitter about
// its line (at least read_sd) over the root of its device times' summed
// square spread `cxx`.
double regression_error(double jitter, double cxx) {
  return slope_confidence * std::max(jitter, read_sd) / std::sqrt(cxx);
}

// What a delay changing within a fit may tilt it by.
double tilt_of(double least_half, double most_half, double span) {
  return delay_tilt * (most_half - least_half) / span;
}

// What the fit's scatter shows of its error, as a regression's, never more
// than `worst` (see the header); two alone show none. `spread_squared`: the
// weighted variance of their device times.
double shown_error_of(const sums_t& sums, double spread_squared, double worst) {
  if (sums.count <= 2) return worst;
  const auto n = static_cast<double>(sums.count);
  const double mean_square = sums.squared_off / sums.weights;
  const double even = std::max(std::sqrt(mean_square * n / (n - 2)), sums.least_half * even_spread_sd);
  // As many measurements as their weights count for.
  const double counted = sums.weights * sums.weights / sums.weights_squared;
  const double jitter = std::min(even, scatter_bound(mean_square, counted));
  const double shown = regression_error(jitter, spread_squared * sums.weights) +
                       tilt_of(sums.least_half, sums.most_half, static_cast<double>(sums.highest - sums.lowest));
  // Compared by value: the constant stays a constant, with no symbol of its own.
  return std::clamp(shown, double{rate_floor}, worst);
}

// The slope's error: what the fit's scatter shows, within the worst case:
// the worst jitter of these midpoints over the weighted spread of their
// device times. The worst jitter is the least half round trip seen since
// the start plus how far their half round trips differ, since a delay
// common to them all moves them alike; but only where the fit shows it
// common: by their distance from the line, when that is more; and where
// they are too few to show it (fewer than change_fit_least: any line fits
// two, and three lie near one by chance), by how far the slowest and the
// fastest lie above the least: each may be late on either way by up to its
// half round trip, and the slowest's alone bounds how far any lies from a
// delay common to them.
double slope_error_of(const time_sync_clock_t& clock, const sums_t& sums) {
  const double spread_squared = sums.xx / sums.weights - (sums.x / sums.weights) * (sums.x / sums.weights);
  if (!(spread_squared > 0)) return INFINITY;
  const auto least = static_cast<double>(clock.least_half_round_trip);
  double differ = sums.most_half - sums.least_half;
  if (sums.count < static_cast<size_t>(change_fit_least)) differ = sums.most_half + sums.least_half - 2 * least;
  differ = std::max(differ, sums.most_off);
  return shown_error_of(sums, spread_squared, (least + differ) / std::sqrt(spread_squared));
}

// Bits of `taken`: the selections aged at rate_floor alone (see fit_line).
constexpr uint8_t longer_selections = 1u << 3 | 1u << 4;

// Whether the newest measurements of the longer selections, fitted alone
// (the newest change_fit_least first, then one more at a time), show the
// slope in use off by more than their error (slope_confidence times their
// jitter, as a regression's), the tilt a changing delay may give them and
// the slope's own error: the device clock's rate has changed. If so, their
// slope, its error, and the oldest of them in `since_us`. In `seen`, the
// most any of their fits shows it off beyond one standard error and the
// tilt.
bool rate_change_shown(const time_sync_clock_t& clock, const time_sync_line_t& line, double in_use, double intercept,
                       double in_use_error, double& slope, double& error, int64_t& since_us, double& seen) {
  seen = 0;
  const size_t size = clock.ring.size();
  const size_t newest = (clock.write_index + size - 1) % size;
  double n = 0, sx = 0, sxx = 0, sr = 0, srr = 0, sxr = 0;
  double least_half = INFINITY, most_half = 0, lowest = INFINITY, highest = -INFINITY;
  for (size_t back = 0; back < clock.held; ++back) {
    const size_t i = (newest + size - back) % size;
    if (!(clock.taken[i] & longer_selections)) continue;
    const KavriOrvTimeSynchronizationData& package = clock.ring[i];
    const auto x = static_cast<double>(package.device_time_stamp - line.device_reference);
    // About the line in use, so that the sums stay small.
    const double r = static_cast<double>(midpoint(package) - line.host_reference) - in_use * x - intercept;
    const double half = half_round_trip(package);
    least_half = std::min(least_half, half);
    most_half = std::max(most_half, half);
    lowest = std::min(lowest, x);
    highest = std::max(highest, x);
    n += 1;
    sx += x;
    sxx += x * x;
    sr += r;
    srr += r * r;
    sxr += x * r;
    if (n < change_fit_least) continue;
    const double cxx = sxx - sx * sx / n, cxr = sxr - sx * sr / n, crr = srr - sr * sr / n;
    if (!(cxx > 0)) continue;
    const double off = cxr / cxx;
    const double scatter = std::sqrt(std::max(crr - off * cxr, 0.0) / (n - 2));
    const double fit_error = regression_error(std::max(scatter, least_half * even_spread_sd), cxx);
    const double tilt = tilt_of(least_half, most_half, highest - lowest);
    seen = std::max(seen, std::abs(off) - fit_error / slope_confidence - tilt);
    if (std::abs(off) > fit_error + tilt + in_use_error) {
      slope = in_use + off;
      error = fit_error;
      since_us = midpoint(package);
      return true;
    }
  }
  return false;
}

// The line's offset rests on the measurements whose bound now (`bounds`) is
// not far above the best. Its slope is fitted over those, or over those
// whose bound would be, were the slope exact (aged at rate_floor alone, so
// that a poor slope does not keep the span short that would make it
// better), of round trips alike the best one's or the newest one's, weighed
// by those longer bounds: whichever of these knows it best. It is taken
// only where it is known better than the slope the line has (see the
// header); otherwise that slope stays.
void fit_line(time_sync_clock_t& clock, int64_t now_us, const bounds_t& bounds) {
  time_sync_line_t& line = clock.fitted;
  for (size_t i = 0; i < clock.held; ++i) {
    if (far_above(bounds.of[i], bounds.best)) continue;
    line.host_reference = midpoint(clock.ring[i]);
    line.device_reference = clock.ring[i].device_time_stamp;
    break;
  }
  // Candidates: the measurements alike the one with the best bound, and
  // those alike the newest, within the offset's bounds or the longer ones.
  const bounds_t longer = bounds_at(clock, now_us, rate_floor, clock.longer_bounds.data());
  const size_t newest = (clock.write_index + clock.ring.size() - 1) % clock.ring.size();
  const double newest_half = half_round_trip(clock.ring[newest]);
  const selection_t selections[] = {
      {bounds, 0, false},
      {bounds, half_round_trip(clock.ring[bounds.best_slot]), true},
      {bounds, newest_half, true, newest_alike_factor},
      {longer, half_round_trip(clock.ring[longer.best_slot]), true},
      {longer, newest_half, true, newest_alike_factor},
  };
  sums_t sums[std::size(selections)]{};
  // The offset's measurements are summed, not judged.
  sum_selections(clock, line, bounds, longer, selections, sums, clock.taken.data(), 1);
  const sums_t& offset = sums[0];
  size_t chosen = 0;
  double error = INFINITY;
  for (size_t k = 1; k < std::size(sums); ++k) {
    const double candidate_error = slope_error_of(clock, sums[k]);
    if (candidate_error >= error) continue;
    chosen = k;
    error = candidate_error;
  }
  const sums_t empty{};
  const sums_t& slope = chosen ? sums[chosen] : empty;
  const bool known = clock.known_slope_error > 0;
  // Slope 1 is trusted to unknown_drift only until a fit shows it off by
  // more: a device clock that drifts faster takes the fitted slope then,
  // however coarsely known, since that is nearer. A finite error has
  // measurements behind it, so their span is theirs.
  const bool drift_shown = std::abs(slope.slope() - 1.0) > error + unknown_drift;
  bool take = known ? error * better_slope <= slope_error_at(clock, now_us)
                    : (error <= first_slope_error || drift_shown) && slope.highest - slope.lowest >= min_slope_span_us;
  double new_slope = slope.slope();
  clock.rate_seen = 0;
  if (known && !take)
    take = rate_change_shown(clock, line, clock.known_slope,
                             (offset.y - clock.known_slope * offset.x) / offset.weights,
                             slope_error_at(clock, now_us), new_slope, error, clock.slope_since_us, clock.rate_seen);
  if (take) {
    clock.rate_seen = 0;
    clock.known_slope = new_slope;
    clock.known_slope_error = error;
    clock.known_slope_at_us = now_us;
  }
  line.slope = clock.known_slope_error > 0 ? clock.known_slope : 1.0;
  line.intercept = (offset.y - line.slope * offset.x) / offset.weights;
  if (clock.slope_since_us == INT64_MIN) return;
  // The offset rests on no measurement from before a change of the rate, once one is left.
  double weights = 0, offsets = 0;
  for (size_t i = 0; i < clock.held; ++i) {
    if (!(clock.taken[i] & 1u) || midpoint(clock.ring[i]) < clock.slope_since_us) continue;
    const double ratio = bounds.best / bounds.of[i];
    const auto x = static_cast<double>(clock.ring[i].device_time_stamp - line.device_reference);
    const auto y = static_cast<double>(midpoint(clock.ring[i]) - line.host_reference);
    weights += ratio * ratio;
    offsets += ratio * ratio * (y - line.slope * x);
  }
  if (weights > 0) line.intercept = offsets / weights;
}

// How long a blend into a line of slope `to_slope` lasts, that starts
// `step` from it: through the blend the stamps run at to_slope less the
// step over its length, at least min_blend_rate.
double blend_length_us(double window_us, double step, double to_slope) {
  // A slope this far off is no device clock's: the step is blended in as
  // into slope 1.
  const double room = to_slope - min_blend_rate > min_blend_rate / 2 ? to_slope - min_blend_rate : 1 - min_blend_rate;
  return std::max(window_us, std::abs(step) / room);
}

// The device engine's offset in use at a device time before there is a line:
// blended from the one before its last step to its latest.
int64_t fallback_offset_at(const time_sync_lines_t& lines, int64_t device_time) {
  if (device_time <= lines.fallback_switch) return lines.fallback_from;
  const double f = static_cast<double>(device_time - lines.fallback_switch) / lines.fallback_blend_us;
  if (f >= 1) return lines.fallback_offset;
  const auto step = static_cast<double>(lines.fallback_offset - lines.fallback_from);
  return lines.fallback_from + static_cast<int64_t>(std::trunc(f * step));
}

// How far the current line lies from the previous one at the switch.
double line_step(const time_sync_lines_t& lines) {
  const int64_t switch_time = lines.previous.switch_device_time;
  return static_cast<double>(time_sync_line_apply(lines.current, switch_time) -
                             time_sync_line_apply(lines.previous, switch_time));
}

// The stamp the lines give: the previous line up to the switch, then the
// current one less what is left of the step at the switch, which shrinks
// evenly over the blend.
int64_t stamp_on_lines(const time_sync_lines_t& lines, int64_t device_time) {
  const int64_t switch_time = lines.previous.switch_device_time;
  if (device_time <= switch_time) return time_sync_line_apply(lines.previous, device_time);
  const int64_t on_line = time_sync_line_apply(lines.current, device_time);
  const double f = static_cast<double>(device_time - switch_time) / lines.blend_us;
  if (f >= 1) return on_line;
  return on_line - static_cast<int64_t>(std::trunc((1 - f) * line_step(lines)));
}

// The rate of the stamps at a device time: a new line is blended into from
// a line through the stamp given at its switch at that rate, so that a
// stamp converted late (a sample on its way at the switch) lies where it
// would have before.
double stamp_rate(const time_sync_lines_t& lines, int64_t device_time) {
  if (!lines.has_line) {
    const bool blending = device_time > lines.fallback_switch &&
                          static_cast<double>(device_time - lines.fallback_switch) < lines.fallback_blend_us;
    return blending ? 1 + static_cast<double>(lines.fallback_offset - lines.fallback_from) / lines.fallback_blend_us
                    : 1.0;
  }
  const int64_t switch_time = lines.previous.switch_device_time;
  if (device_time <= switch_time) return lines.previous.slope;
  if (static_cast<double>(device_time - switch_time) >= lines.blend_us) return lines.current.slope;
  return lines.current.slope + line_step(lines) / lines.blend_us;
}

// Fits a new line into clock.fitted. There is no line until it would rest
// on two measurements at a start: one alone, among far slower ones, may be
// as slow as the device engine's best, which serves until then.
void refit(time_sync_clock_t& clock, int64_t now_us, const bounds_t& bounds) {
  if (!clock.lined) {
    size_t resting = 0;
    for (size_t i = 0; i < clock.held; ++i) resting += far_above(bounds.of[i], bounds.best) ? 0 : 1;
    if (resting < 2) return;
  }
  fit_line(clock, now_us, bounds);
  clock.lined = true;
  clock.fitted_unpublished = true;
}

}  // namespace

bool time_sync_clock_measure(time_sync_clock_t& clock, const KavriOrvTimeSynchronizationData& package) {
  const int64_t now_us = midpoint(package);
  const double half = half_round_trip(package);
  const bool slope_known = clock.known_slope_error > 0;
  if (clock.held > 0 && (!slope_known || far_above(static_cast<double>(clock.least_half_round_trip), half)) &&
      far_above(bounds_at(clock, now_us, offset_rate(clock, now_us), nullptr).best, half)) {
    // Every measurement held is far slower, and no slope is known or this
    // one is far faster than any seen before it: start the schedule again,
    // for a bounded number of measurements.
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
    if (clock.write_index >= clock.ring.size()) clock.write_index = 0;
  }
  const double error_before = clock.known_slope_error;
  const int64_t known_at_before = clock.known_slope_at_us;
  bounds_t bounds = bounds_at(clock, now_us, offset_rate(clock, now_us), clock.bounds.data());
  refit(clock, now_us, bounds);
  // A slope taken ages the bounds otherwise.
  if (clock.known_slope_error != error_before || clock.known_slope_at_us != known_at_before)
    bounds = bounds_at(clock, now_us, offset_rate(clock, now_us), nullptr);
  if (!made_again) adapt_interval(clock, carried_interval_ms(clock, offset_rate(clock, now_us)));
  const bool rests_on_it = !far_above(half, bounds.best);
  if (!rests_on_it) ++clock.kept_out;
  if (rests_on_it || !clock.again) clock.again_since_us = package.system_request_time_stamp;
  const bool within = package.system_request_time_stamp - clock.again_since_us < again_span_us;
  // A second of them that found none the line rests on: the path is slower
  // for now, and the next ones left out are not made again until the line
  // has rested on rested_to_make_again measurements due in a row (a fast
  // moment now and then on a slow path is not the path fast again).
  if (!made_again) clock.rested_in_a_row = rests_on_it ? clock.rested_in_a_row + 1 : 0;
  if (clock.rested_in_a_row >= rested_to_make_again) clock.again_fruitless = false;
  if (made_again && !rests_on_it && !within) {
    clock.again_fruitless = true;
    clock.rested_in_a_row = 0;
  }
  clock.again = !rests_on_it && !clock.again_fruitless && within;
  return rests_on_it;
}

void time_sync_clock_publish(time_sync_clock_t& clock) {
  time_sync_lines_t& lines = clock.lines;
  lines.kept_out = clock.kept_out;
  lines.restarts = clock.restarts;
  lines.window_us = blend_window_us(clock);
  if (!clock.fitted_unpublished) return;
  clock.fitted_unpublished = false;
  // A new line is blended into from the stamp given at the newest device
  // time converted (or the last round trip's, if later), whatever blend was
  // under way: the stamps there stay, and none moves back. Up to there, a
  // line through that stamp at the rate the stamps ran there.
  const int64_t from = std::max(lines.current.switch_device_time, lines.newest_device_time);
  const int64_t given = lines.has_line ? stamp_on_lines(lines, from) : from + fallback_offset_at(lines, from);
  const double rate = stamp_rate(lines, from);
  const bool stamps_given = lines.has_line || lines.fallback_seen;
  const int64_t round_trip_device_time = lines.current.switch_device_time;
  lines.current = clock.fitted;
  lines.current.switch_device_time = round_trip_device_time;
  lines.previous = stamps_given ? time_sync_line_t{given, from, from, rate, 0} : lines.current;
  lines.previous.switch_device_time = from;
  lines.blend_us = blend_length_us(lines.window_us, line_step(lines), lines.current.slope);
  lines.has_line = true;
}

bool time_sync_clock_add_package(time_sync_clock_t& clock, const KavriOrvTimeSynchronizationData& package) {
  const bool rests_on_it = time_sync_clock_measure(clock, package);
  time_sync_clock_publish(clock);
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

bool time_sync_clock_measured(const time_sync_lines_t& lines) { return lines.has_line; }

int64_t time_sync_clock_convert(time_sync_lines_t& lines, int64_t device_time, int64_t fallback) {
  lines.newest_device_time = std::max(lines.newest_device_time, device_time);
  if (!lines.has_line) {
    // The device engine's offset steps whenever it finds a shorter round
    // trip, back as well: a step is blended in as a new line is, from the
    // newest stamp given, whichever stream's sample shows the step first.
    const int64_t offset = fallback - device_time;
    if (!lines.fallback_seen) {
      lines.fallback_seen = true;
      lines.fallback_from = lines.fallback_offset = offset;
      lines.fallback_switch = device_time;
    } else if (offset != lines.fallback_offset) {
      lines.fallback_from = fallback_offset_at(lines, lines.newest_device_time);
      lines.fallback_offset = offset;
      lines.fallback_switch = lines.newest_device_time;
      lines.fallback_blend_us = blend_length_us(lines.window_us, static_cast<double>(offset - lines.fallback_from), 1.0);
    }
    return device_time + fallback_offset_at(lines, device_time);
  }
  return stamp_on_lines(lines, device_time);
}
