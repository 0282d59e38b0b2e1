// The clock mathematics of one tracker: the process-wide options, the ring of
// measurements, the line fit through them and the conversion of device time
// stamps to host time with a blend from the previous line to the current one.
// Calls no device, so both libraries share it.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "kavri/kavri_orv.h"

// Read at each use; no lock guards them.
struct time_sync_options_t {
  std::atomic<int> num_initial_synchronizations{2};
  std::atomic<int> initial_interval_ms{100};
  std::atomic<int> final_interval_ms{10000};
  std::atomic<double> interval_increase_multiplier{2.0};
  std::atomic<int> num_calls_per_sync{3};
  std::atomic<int64_t> num_packages{10};
  std::atomic<int> disable_time_sync{0};
};
time_sync_options_t& time_sync_options();
// Back to the defaults (tests and library initialisation).
void time_sync_options_reset();

inline constexpr uint32_t ms_sleep_in_timesync_loop = 40;
// The most round trips a measurement makes: 9 pauses of 40 ms, so that a
// call waiting for the measurement under way waits well below a second.
inline constexpr int max_calls_per_sync = 10;
// The most measurements a tracker's ring holds (24 bytes each).
inline constexpr int max_packages = 1000;
// The longest intervals between measurements, in milliseconds.
inline constexpr int max_initial_interval_ms = 1000;
inline constexpr int max_final_interval_ms = 60000;
// The least spread of device times the first slope is fitted over: the
// shortest pause between two measurements' starts (the periodic task's
// period). Two measurements a few milliseconds apart, each off by up to half
// a round trip, would give a slope off by several percent.
inline constexpr int64_t min_slope_span_us = 100'000;
// The periodic task's turn: no two measurements start closer together.
inline constexpr int64_t measurement_turn_us = 100'000;

// A measurement's midpoint can be off by half its round trip when it is
// made, and it vouches for the offset now by less as it ages, since the line
// may have drifted since: its bound now is half its round trip plus its age
// times the rate the line may be off by (the slope's error, or
// unknown_drift before any slope is known, plus rate_floor, and half the
// move slope_aging allows over that age). Every time the line is fitted its
// offset rests on the held measurements whose bound now is not far above the
// best (more than far_factor times it and more than slow_margin_us beyond
// it), each weighed by the inverse square of that bound: a busy moment or
// spell moves no line that holds better ones, middling ones count for
// little, and an old fast measurement gives way to fresh ones once it no
// longer bounds the offset better. The interval grows only as far as the
// line carries (and never shrinks but at a start again, below), slope 1 too
// before any slope is known: that rate times the interval within the least
// half round trip seen (or slow_margin_us, if more), so that the next
// measurement finds a best bound of about twice that, and an answer late
// by milliseconds far above it.
inline constexpr double far_factor = 3;
inline constexpr int64_t slow_margin_us = 150;
// A device clock's rate moves with its temperature: no slope is trusted to
// better than this, however long it was fitted over. A measurement's bound
// grows by it at least, so once fresh measurements alike come, the line
// rests on those of the last few minutes: at rate_floor a bound grows by
// slow_margin_us in 150 s.
inline constexpr double rate_floor = 1e-6;
// Before any slope is known the line takes slope 1, off by the device
// clock's whole drift.
inline constexpr double unknown_drift = 150e-6;
// A slope is fitted four ways, of which the least error is kept: over the
// measurements the offset rests on, or over those it would rest on were the
// slope exact (their bounds aged at rate_floor alone), each of round trips
// alike the best one's or alike the newest one's (a slope through fast and
// slow ones carries the difference of their delays). Its error is what
// their scatter shows, as a regression's: slope_confidence times their
// jitter about its line (what reads spread evenly over their least half
// round trip give, or their scatter if more; or, where they are enough to
// tell, the most their scatter allows but once in a thousand, if less) over
// the root of their device times' summed square spread, plus what a delay
// changing within them may tilt it by. It is
// never taken above the worst case their round trips allow: the least half
// round trip seen since the start, plus how far their half round trips
// differ or how far the fit leaves them from the line if more, over the
// spread of their device times (the only measure for two alone, which any
// line fits). Fewer than change_fit_least show no delay common to them
// (three lie near a line by chance), and each may be late on either way:
// for them, how far the slowest and the fastest lie above the least takes
// the place of how far they differ. The line takes a fitted slope only
// when that error is better_slope times better than the error of the slope
// it has, which grows by slope_aging an hour (early slopes, known to
// hundreds of ppm, would otherwise swap on a noisy measurement at the end
// of their span): a few measurements seconds apart, or a run whose round
// trips grow, never replace a slope fitted over minutes of short round
// trips. The first slope is taken once fitted over min_slope_span_us and
// known to within first_slope_error, or once it shows slope 1 off by more
// than its own error and unknown_drift: a device clock that drifts faster
// than that takes the slope its measurements show, however coarsely known.
inline constexpr double slope_aging_per_hour = 2e-6;
inline constexpr double slope_aging_per_us = slope_aging_per_hour / 3.6e9;
inline constexpr double first_slope_error = 1e-3;
inline constexpr double better_slope = 1.25;
// Alike the newest means within newest_alike_factor of its half round trip
// (or slow_margin_us): a slope for the path as it is now, over few of the
// fast ones from before a lasting rise of the delay, which a loaded host's
// scatter brings near the slow ones and whose step would tilt it.
inline constexpr double newest_alike_factor = 1.5;
// A slope is also taken when the newest measurements alone (change_fit_least
// at least) show the one in use off by more than slope_confidence times
// their jitter about their own line (as a regression's error), what a
// changing delay may tilt them by and the error of the one in use: the
// device clock's rate has changed (a temperature step), and older
// measurements no longer count for the line. Until then, the offset's
// bounds age the faster by how far they show it off beyond one standard
// error (a third of that error) and that tilt: the line leans on the newest
// while a change shows itself. Fewer than change_fit_least show no delay
// common to them either (see the slope's worst case above).
inline constexpr double slope_confidence = 3;
inline constexpr int change_fit_least = 4;
// A measurement the line does not rest on is made again at the next turn,
// in its place in the ring, for up to again_span_us: the line gets the first
// measurement after a busy moment at once, and a busy spell takes one slot
// of the ring for each measurement due in it. A run of them that found none
// the line rests on is not followed by another until the line has rested on
// rested_to_make_again measurements due in a row: a path slower for now,
// fast now and then, costs no more than the schedule.
inline constexpr int64_t again_span_us = 1'000'000;
inline constexpr int rested_to_make_again = 2;
// A measurement far faster than every one held leaves the line resting on
// it alone. Before any slope is known, or where it is far faster than any
// seen before it too (a busy start that showed a slope of its own), the
// schedule starts again from it at the initial interval for this many
// measurements (at most the ring), so that a slope is known soon and the
// step into it is blended over a short interval.
inline constexpr size_t restart_measurements = 10;

struct time_sync_line_t {
  int64_t host_reference;
  int64_t device_reference;
  int64_t switch_device_time;
  double slope;
  double intercept;
};

// A blend from one line into the next (or from the device engine's offset
// before a step to the one after it) gives the new line less what is left
// of the step at the switch, which shrinks evenly over half the interval,
// at least half a turn, or longer where the step is larger: so long that
// the stamps' rate stays at or above min_blend_rate, however large the step
// (a start far slower than half the interval leaves the device engine's
// offset off by half its slow round trip).
inline constexpr double min_blend_rate = 0.5;

// What conversions use: the lines and the device engine's offset, guarded
// by the owner's lock. The measurements only swap a new line in.
struct time_sync_lines_t {
  // current.switch_device_time: the device time of the newest round trip
  // (its owner sets it at each), after which a new line is blended into.
  time_sync_line_t current{};
  time_sync_line_t previous{};
  double blend_us = 0;   // how long the blend from previous into current lasts
  double window_us = 0;  // half the interval, at least half a turn: the shortest blend
  bool has_line = false;  // two it rests on made a line since the start or reset
  // Before there is a line: the device engine's offset (fallback less device
  // time) of the last stamp, the offset blended out of since its last step
  // (at fallback_switch, a device time, over fallback_blend_us), so that the
  // engine's steps and the first line are blended into as a new line is. A
  // step, and every new line, is blended into from the newest device time
  // converted, where the stamps of every stream already are.
  bool fallback_seen = false;
  int64_t fallback_offset = 0;
  int64_t fallback_from = 0;
  int64_t fallback_switch = 0;
  double fallback_blend_us = 0;
  int64_t newest_device_time = INT64_MIN;
  // The clock's counts, as of its last measurement, for other threads.
  uint64_t kept_out = 0;
  uint64_t restarts = 0;
};

// The ring and the fit are the task thread's alone; `lines` is guarded by
// its owner's lock, which time_sync_clock_publish and conversions take.
struct time_sync_clock_t {
  std::vector<KavriOrvTimeSynchronizationData> ring;  // sized once, at creation
  // Each held measurement's bound now, aged at the slope's error and at
  // rate_floor alone (see above): sized with the ring, so that a
  // measurement allocates nothing.
  std::vector<double> bounds;
  std::vector<double> longer_bounds;
  std::vector<uint8_t> taken;  // which of the fit's selections takes each slot
  uint64_t write_index = 0;
  size_t held = 0;          // measurements in the ring
  size_t since_start = 0;   // stored since the start or a start again
  size_t start_length = 0;  // the interval grows once since_start reaches it
  uint64_t interval_ms = 0;
  bool lined = false;           // a line was fitted since the start or reset
  time_sync_line_t fitted{};    // the newest line fitted
  bool fitted_unpublished = false;  // and not yet swapped into `lines`
  // The slope of the last line that measured one, its error when fitted and
  // the host time of that fit; error 0: no slope known yet.
  double known_slope = 0;
  double known_slope_error = 0;
  int64_t known_slope_at_us = 0;
  // How far the newest measurements alone showed the slope in use off,
  // beyond one standard error of their fit and its tilt, at the last fit
  // that kept it.
  double rate_seen = 0;
  // The oldest measurement of the fit that last showed the rate changed:
  // no line rests on older ones.
  int64_t slope_since_us = INT64_MIN;
  int64_t least_half_round_trip = INT64_MAX;  // of every measurement since the start or reset
  uint64_t kept_out = 0;  // measurements the line did not rest on when they came, for the life of the state
  uint64_t restarts = 0;  // times the schedule started again, for the life of the state
  // The newest measurement is to be made again at the next turn (the line
  // does not rest on it), and the request time of the first of its run.
  // The one record of it: a failed round trip ends it.
  bool again = false;
  int64_t again_since_us = 0;
  bool again_fruitless = false;  // the last run of them found none the line rests on
  int rested_in_a_row = 0;       // measurements due that the line rested on, in a row
  time_sync_lines_t lines;
};

// A zero ring of the current num_packages and the initial interval.
void time_sync_clock_init(time_sync_clock_t& clock);
// Empty ring, no line, initial interval; the ring keeps its size. Under the
// owner's lock.
void time_sync_clock_reset(time_sync_clock_t& clock);
// Stores a measurement, fits a new line (at a start, once it would rest on
// two) and adapts the interval (not for one made again), without touching
// `lines`. True when the line rests on the measurement (see above); else
// `again` asks its owner to make the next one at the next turn. Allocates
// nothing.
bool time_sync_clock_measure(time_sync_clock_t& clock, const KavriOrvTimeSynchronizationData& package);
// Under the owner's lock, after each measurement: swaps the line fitted in,
// blended into from the stamp given at the newest device time converted,
// and hands the counts to `lines`.
void time_sync_clock_publish(time_sync_clock_t& clock);
// Both, for an owner that holds its lock throughout (or none).
bool time_sync_clock_add_package(time_sync_clock_t& clock, const KavriOrvTimeSynchronizationData& package);
// A round trip failed: the measurement it was for is not made again.
void time_sync_clock_round_trip_failed(time_sync_clock_t& clock);
int64_t time_sync_line_apply(const time_sync_line_t& line, int64_t device_time);
// Host time after the round trip less host time before it.
int64_t time_sync_round_trip(const KavriOrvTimeSynchronizationData& package);
// Whether a line exists, so that conversions use it.
bool time_sync_clock_measured(const time_sync_lines_t& lines);
// The host time of a device time stamp. While there is no line, the
// fallback (the device engine's stamp), whose offset's steps are blended in.
int64_t time_sync_clock_convert(time_sync_lines_t& lines, int64_t device_time, int64_t fallback);
