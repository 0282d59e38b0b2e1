// Streams the legacy tracker does not send and the module computes from its
// gaze ring: the smoothed gaze point, the window averages of gaze origin and
// eye position, and the display-centred transform of points.
#include <cmath>
#include <cstring>

#include "clients/velmo/src/core/legacy_vlp/platmod_legacy_vlp.h"

namespace kavri_platmod {
namespace {

// Derives gaze point, eye averages, presence and sync port changes from gaze samples.
// derive_from_gaze drives presence and sync port for each sample it is given, while the gaze point
// runs through four filters kept in the module and the averages walk backwards through the gaze
// ring. The sample must already be in the ring when presence is derived, because the newest entry
// is read from there. The ring, filters, view matrix and presence state are shared; arming and
// restarting presence take the data mutex themselves, whereas forget_derived_state relies on its
// caller for it.
constexpr int64_t kAverageWindowUs = 50000;

// Validity 0 and 1 both count as found, the same split that derive_presence makes with "< 2".
bool eye_valid(const tracker_gaze_eye_t& eye) { return eye.validity == 0 || eye.validity == 1; }

// Turns a cutoff frequency into the weight of the new sample. At rate 120 and cutoff 1, tau is
// about 0.159 s and the period 0.0083 s, giving about 0.05; a higher cutoff moves the weight
// towards 1 and smooths less.
float smoothing(float rate, float cutoff) {
  const float tau = 1.0f / static_cast<float>(6.283185307179586 * static_cast<double>(cutoff));
  const float period = 1.0f / rate;
  return 1.0f / (1.0f + tau / period);
}

// The filter's clock: rate from the step since its last time stamp. A time
// stamp that does not advance keeps the previous rate (1/0 would make the
// filter state NaN for good).
float filtered(one_euro_filter_t* filter, int64_t timestamp_us, float x) {
  // Seconds are kept in double, since a float could not resolve the few milliseconds between two
  // large time stamps.
  const double t = static_cast<double>(timestamp_us) / 1000000.0;
  if (filter->last_time != 0) {
    const float step = static_cast<float>(t - filter->last_time);
    if (step > 0) filter->rate = 1.0f / step;
  }
  // Must follow the step computation above, and it also precedes the filter call, which resets the
  // rate to its initial value while last_time is still 0.
  filter->last_time = t;
  return one_euro_filter(filter, x);
}

}  // namespace

// Smooths slow movement strongly and fast movement lightly by raising the cutoff with speed. At
// rate 120 with all tuning values 1, a jump from a resting 0.5 to 0.6 gives dx 12, a smoothed
// derivative of about 0.6, a cutoff of about 1.6 and a weight of about 0.077, so the output is
// about 0.508.
float one_euro_filter(one_euro_filter_t* filter, float x) {
  if (filter->last_time == 0 && filter->rate != filter->initial_rate) filter->rate = filter->initial_rate;
  const float dx = filter->value_started ? (x - filter->last_raw_value) * filter->rate : 0.0f;
  const float previous_derivative = filter->derivative_started ? filter->last_derivative : dx;
  filter->derivative_started = 1;
  const float derivative_alpha = smoothing(filter->rate, filter->derivative_cutoff);
  const float d = derivative_alpha * dx + (1.0f - derivative_alpha) * previous_derivative;
  filter->last_raw_derivative = dx;
  filter->last_derivative = d;
  const float cutoff = filter->minimum_cutoff + filter->beta * std::fabs(d);
  // The first sample is its own predecessor and so passes through unchanged.
  const float previous = filter->value_started ? filter->last_value : x;
  filter->value_started = 1;
  const float alpha = smoothing(filter->rate, cutoff);
  const float y = alpha * x + (1.0f - alpha) * previous;
  filter->last_raw_value = x;
  filter->last_value = y;
  return y;
}

// Treats the matrix as row-major and the point as a column with a fourth component of 1. Results
// go to a separate array because each row needs the original coordinates.
void transform_point(const float* matrix, float* point) {
  float out[4];
  for (int row = 0; row < 4; ++row)
    out[row] = matrix[row * 4] * point[0] + matrix[row * 4 + 1] * point[1] + matrix[row * 4 + 2] * point[2] +
               matrix[row * 4 + 3];
  // A fourth component of 0 skips the division, so the zeroed matrix left by forget_derived_state
  // yields zeros and not NaN.
  for (int i = 0; i < 3; ++i) point[i] = out[3] != 0 ? out[i] / out[3] : out[i];
}

platmod_stream_gaze_point_t derive_gaze_point(platmod_t* module, const tracker_gaze_data_t& sample) {
  platmod_stream_gaze_point_t record{};
  record.timestamp_us = sample.timestamp_us;
  // The tracker's own combined point bypasses the filters; its coordinates are copied even when
  // the record is marked invalid.
  if (module->capabilities_read && module->tracker_combined_gaze) {
    record.validity = sample.combined_gaze_point_validity == 1 ? 1 : 0;
    record.x = sample.combined_gaze_point.x;
    record.y = sample.combined_gaze_point.y;
    return record;
  }
  one_euro_filter_t* f = module->filters;  // left x, left y, right x, right y
  const bool left = eye_valid(sample.left);
  const bool right = eye_valid(sample.right);
  const int64_t t = sample.timestamp_us;
  if (left && right) {
    const float lx = filtered(&f[0], t, sample.left.gaze_point_2d.x);
    const float rx = filtered(&f[2], t, sample.right.gaze_point_2d.x);
    const float ly = filtered(&f[1], t, sample.left.gaze_point_2d.y);
    const float ry = filtered(&f[3], t, sample.right.gaze_point_2d.y);
    record.x = (lx + rx) * 0.5f;
    record.y = (ly + ry) * 0.5f;
    record.validity = 1;
  } else if (left || right) {
    // Only the visible eye's filters advance. When the other eye returns after 0.5 s, its rate
    // becomes 2 and its weight about 0.76, so it catches up quickly.
    one_euro_filter_t* eye = left ? &f[0] : &f[2];
    const vlp_point2d_t& point = left ? sample.left.gaze_point_2d : sample.right.gaze_point_2d;
    record.x = filtered(&eye[0], t, point.x);
    record.y = filtered(&eye[1], t, point.y);
    record.validity = 1;
  }
  return record;
}

// Mean of each valid eye's vector over the 50 ms before the entry at
// `index`. Entries never written since the module started (time stamp 0)
// end the walk, so early windows average real samples only.
platmod_stream_eye_points_t derive_window_average(platmod_t* module, int index, bool gaze_origin) {
  platmod_stream_eye_points_t record{};
  const auto& ring = module->gaze;
  const int64_t t0 = ring.entries[index].timestamp_us;
  record.timestamp_us = t0;
  float sums[2][3] = {};
  int counts[2] = {};
  // Adding the capacity before the modulus keeps the index from going negative: from slot 0 the
  // walk continues at the last slot. The step count limits it to one lap.
  for (int step = 0, i = index; step < ring.capacity; ++step, i = (i + ring.capacity - 1) % ring.capacity) {
    const tracker_gaze_data_t& entry = ring.entries[i];
    // The window excludes its far edge: with t0 at 1000000, an entry at 950001 counts and one at
    // 950000 ends the walk.
    if (entry.timestamp_us == 0 || entry.timestamp_us <= t0 - kAverageWindowUs || entry.timestamp_us > t0) break;
    const tracker_gaze_eye_t* eyes[2] = {&entry.left, &entry.right};
    for (int e = 0; e < 2; ++e) {
      if (!eye_valid(*eyes[e])) continue;
      const vlp_point3d_t& p = gaze_origin ? eyes[e]->gaze_origin : eyes[e]->eye_position_normalized;
      sums[e][0] += p.x;
      sums[e][1] += p.y;
      sums[e][2] += p.z;
      ++counts[e];
    }
  }
  uint32_t* validity[2] = {&record.left_validity, &record.right_validity};
  float* values[2] = {record.left, record.right};
  for (int e = 0; e < 2; ++e) {
    // An eye with no valid sample keeps validity 0 and zero values, which also avoids dividing by
    // zero.
    if (!counts[e]) continue;
    *validity[e] = 1;
    for (int k = 0; k < 3; ++k) values[e][k] = sums[e][k] / static_cast<float>(counts[e]);
    if (gaze_origin) transform_point(module->view_matrix, values[e]);
  }
  return record;
}

}  // namespace kavri_platmod

namespace kavri_platmod {
namespace {

constexpr int64_t kAwayWindowUs = 50000;
constexpr int64_t kPresenceWindowUs = 300000;
// Both comparisons are strict and need both eyes: 9 of 10 is not enough for present, while 1 of 10
// still counts as away. Shares in between keep the current state.
constexpr float kPresentShare = 0.9f;
constexpr float kAwayShare = 0.10000002f;
constexpr uint64_t kSyncFromGaze = 8;
constexpr int32_t kGazeWarmUp = 25;

// Presence for trackers without a presence stream: the share of samples
// with each eye found over the last 300 ms (50 ms once away).
void derive_presence(platmod_t* module) {
  // Skips the samples that follow arming, 25 of them, before anything is judged.
  if (module->warm_up > 0) {
    --module->warm_up;
    return;
  }
  const auto& ring = module->gaze;
  // The head is the next slot to be written, so the newest entry lies one before it.
  const int newest = (ring.head + ring.capacity - 1) % ring.capacity;
  const int64_t t0 = ring.entries[newest].timestamp_us;
  const int64_t window = module->derived_presence == 1 ? kAwayWindowUs : kPresenceWindowUs;
  int n = 0, nl = 0, nr = 0;
  int64_t span = 0;
  for (int step = 0, i = newest; step < ring.capacity; ++step) {
    const tracker_gaze_data_t& entry = ring.entries[i];
    if (entry.timestamp_us == 0 || entry.timestamp_us <= t0 - window || entry.timestamp_us > t0) break;
    ++n;
    if (entry.left.validity < 2) ++nl;
    if (entry.right.validity < 2) ++nr;
    i = (i + ring.capacity - 1) % ring.capacity;
    // Measured to the entry one past the counted one, so a sample at or before the window's far
    // edge proves the window is covered. At 10 ms spacing the entry 300 ms back is not counted but
    // makes the span 300000.
    if (ring.entries[i].timestamp_us > 0) span = t0 - ring.entries[i].timestamp_us;
  }
  const float fl = n ? static_cast<float>(nl) / static_cast<float>(n) : 0.0f;
  const float fr = n ? static_cast<float>(nr) / static_cast<float>(n) : 0.0f;
  // Too little history for a judgement: state 0 is reported once, then nothing until the window is
  // covered.
  if (span < window) {
    if (module->derived_presence != 0) {
      module->derived_presence = 0;
      add_presence(module, t0, 0);
    }
    return;
  }
  if (module->derived_presence != 2 && fl > kPresentShare && fr > kPresentShare) {
    module->derived_presence = 2;
    add_presence(module, t0, 2);
  } else if (module->derived_presence != 1 && fl < kAwayShare && fr < kAwayShare) {
    module->derived_presence = 1;
    add_presence(module, t0, 1);
  }
}

void derive_syncport(platmod_t* module, const tracker_gaze_data_t& sample) {
  if (!sample.sync_port_present) return;
  // Only changes are recorded. The remembered flag lets the very first value through even if it
  // equals the stored 0.
  if (module->sync_value_remembered && module->last_sync_value == sample.sync_port) return;
  module->sync_value_remembered = 1;
  module->last_sync_value = sample.sync_port;
  const int head = module->syncport.head;
  module->syncport.entries[head] =
      platmod_syncport_entry_t{sample.timestamp_us, static_cast<uint32_t>(sample.sync_port), kSyncFromGaze};
  module->syncport.advance();
}

}  // namespace

void derive_from_gaze(platmod_t* module, const tracker_gaze_data_t& sample) {
  // Mode 0 means that the stream has to be derived from gaze; the modes are set at each
  // connection.
  if (module->presence_mode == 0) derive_presence(module);
  // The slot is the callback mutex's, which a receiver may not take: its
  // callback is read atomically.
  if (module->syncport_mode == 0 && __atomic_load_n(&module->slots[PLATMOD_SLOT_DIGITAL_SYNCPORT].callback,
                                                    __ATOMIC_ACQUIRE) != nullptr)
    derive_syncport(module, sample);
}

void arm_presence_warm_up(platmod_t* module) {
  sif_mutex_lock(module->data_mutex);
  module->warm_up = kGazeWarmUp;
  sif_mutex_unlock(module->data_mutex);
}

void restart_presence_derivation(platmod_t* module) {
  sif_mutex_lock(module->data_mutex);
  module->last_delivered_presence = -1;
  // -1 matches none of the states 0, 1 and 2, so the next one derived is reported whichever it is.
  module->derived_presence = -1;
  sif_mutex_unlock(module->data_mutex);
}

void forget_derived_state(platmod_t* module) {
  module->last_presence_time_us = 0;
  module->last_delivered_presence = 1;
  module->sync_value_remembered = 0;
  module->last_sync_value = 0;
  // Relaxed: an atomic reader gets a whole value, but no order with the writes around it.
  __atomic_store_n(&module->timestamp_offset_us, int64_t{0}, __ATOMIC_RELAXED);
  memset(module->view_matrix, 0, sizeof module->view_matrix);
}

}  // namespace kavri_platmod
