// The legacy platform module's pump: one step lets the tracker client and
// the local service client parse what is pending (filling the rings), then
// drains every ring in a fixed order into its subscriber under the callback
// and data mutexes. A ring without subscriber is emptied.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "clients/velmo/src/core/legacy_vlp/platmod_stream_subscriptions.h"

namespace kavri_platmod {
namespace {

// The slot stores an untyped function pointer, and casting it back is valid only when Callback is
// exactly the type the slot was filled with. A slot index and its callback type therefore have to
// change together, on the subscribing side and on the delivering side.
template <class Callback>
Callback slot_callback(const platmod_t* module, int slot) {
  return reinterpret_cast<Callback>(module->slots[slot].callback);
}
void* slot_user_data(const platmod_t* module, int slot) { return module->slots[slot].user_data; }
// A null callback alone marks an empty slot. The user data is not consulted, since a subscriber
// may pass null there.
bool filled(const platmod_t* module, int slot) { return module->slots[slot].callback != nullptr; }

// Two codes, 0 and 1, count as a usable eye, and every other code does not. The code is not a
// boolean: 0 is usable here, while the records built below use 1 for valid and 0 for invalid.
bool eye_valid(const tracker_gaze_eye_t& eye) { return eye.validity == 0 || eye.validity == 1; }

// Visits every held entry oldest first (nothing when `deliver` is false),
// then empties the ring.
template <class Ring, class Visit>
void drain(Ring& ring, bool deliver, Visit visit) {
  // Tail is the oldest entry and head the place after the newest, so equal indices mean an empty
  // ring. The modulo wraps the walk: with capacity 8, tail 6 and head 1 the visits are 6, 7 and 0.
  if (deliver)
    for (int i = ring.tail; i != ring.head; i = (i + 1) % Ring::capacity) visit(i);
  // The entries are given up in one step after the last visit, so they stay in place while the
  // subscribers read them. Head must not move during the drain: an entry added between the loop
  // and this line would be dropped unseen. The pump holds the data mutex for that.
  ring.tail = ring.head;
}

void copy_vector(float* out, const vlp_point3d_t& p) {
  out[0] = p.x;
  out[1] = p.y;
  out[2] = p.z;
}

// One validity code decides the flags of the origin, the normalized position, the gaze point and
// the pupil together. The values are copied whether or not they are valid, so a reader has to look
// at the flag before the number.
platmod_advanced_gaze_eye_t advanced_eye(const tracker_gaze_eye_t& eye, int32_t eyeball_present,
                                         const vlp_point3d_t& eyeball) {
  const uint32_t valid = eye_valid(eye) ? 1 : 0;
  platmod_advanced_gaze_eye_t out{};
  out.gaze_origin_validity = valid;
  copy_vector(out.gaze_origin, eye.gaze_origin);
  out.eye_position_normalized_validity = valid;
  copy_vector(out.eye_position_normalized, eye.eye_position_normalized);
  out.gaze_point_validity = valid;
  copy_vector(out.gaze_point, eye.gaze_point_3d);
  out.gaze_point_on_display[0] = eye.gaze_point_2d.x;
  out.gaze_point_on_display[1] = eye.gaze_point_2d.y;
  // The eyeball center needs a usable eye and its own presence mark. Code 0 with presence 1 gives
  // 1, while code 4 with presence 1 gives 0, and so does code 0 with presence 0.
  out.eyeball_center_validity = valid && eyeball_present == 1 ? 1 : 0;
  copy_vector(out.eyeball_center, eyeball);
  out.pupil_validity = valid;
  out.pupil_diameter = eye.pupil_diameter;
  return out;
}

// Here each quantity has its own validity, unlike the gaze sample's eye, where one code covers
// them all. A wearable eye can have a valid direction and an invalid pupil in the same record.
platmod_wearable_eye_t wearable_eye(const tracker_wearable_eye_t& eye) {
  platmod_wearable_eye_t out{};
  out.gaze_origin_validity = eye.gaze_origin_validity ? 1 : 0;
  copy_vector(out.gaze_origin, eye.gaze_origin);
  out.gaze_direction_validity = eye.gaze_direction_validity ? 1 : 0;
  copy_vector(out.gaze_direction, eye.gaze_direction);
  // The sample has no flag for the pupil, so the sign of the value decides: 3.2 is valid, 0 is
  // valid and -1 is not. A NaN fails the comparison and comes out invalid too. Openness below
  // follows the same rule.
  out.pupil_diameter_validity = eye.pupil_diameter >= 0 ? 1 : 0;
  out.pupil_diameter = eye.pupil_diameter;
  out.eye_openness_validity = eye.eye_openness >= 0 ? 1 : 0;
  out.eye_openness = eye.eye_openness;
  // The position is judged as a whole: (0.4, -1) is invalid although its x alone would pass.
  out.pupil_position_validity = eye.pupil_position.x >= 0 && eye.pupil_position.y >= 0 ? 1 : 0;
  out.pupil_position[0] = eye.pupil_position.x;
  out.pupil_position[1] = eye.pupil_position.y;
  return out;
}

kavri_gaze_raw_eye_t raw_eye(const tracker_gaze_eye_t& eye) {
  kavri_gaze_raw_eye_t out{};
  copy_vector(out.gaze_origin, eye.gaze_origin);
  copy_vector(out.eye_position_normalized, eye.eye_position_normalized);
  copy_vector(out.gaze_point_3d, eye.gaze_point_3d);
  out.gaze_point_2d[0] = eye.gaze_point_2d.x;
  out.gaze_point_2d[1] = eye.gaze_point_2d.y;
  out.pupil_diameter = eye.pupil_diameter;
  // The code is handed on unconverted. A reader of the raw record sees the tracker's own codes,
  // where 0 and 1 both mean usable, and not the 0 or 1 flag of the other gaze records.
  out.validity = eye.validity;
  return out;
}

kavri_gaze_raw_flagged_t flagged(int32_t present, int32_t value) {
  // Only a presence of exactly 1 counts as present. The value is kept in either case, so it means
  // something only when the first member is 1.
  return {present == 1 ? 1u : 0u, value};
}

// Device time, as the tracker sent it.
kavri_gaze_raw_t raw_gaze(const tracker_gaze_data_t& s) {
  kavri_gaze_raw_t out{};
  out.timestamp_us = s.timestamp_us;
  out.left = raw_eye(s.left);
  out.right = raw_eye(s.right);
  out.combined_gaze_point[0] = s.combined_gaze_point.x;
  out.combined_gaze_point[1] = s.combined_gaze_point.y;
  out.combined_gaze_point_validity = s.combined_gaze_point_validity;
  // A reader can tell these pairs apart only by their position, so the order is part of the
  // record's contract. Inserting or moving a line shifts the meaning of every index after it.
  const kavri_gaze_raw_flagged_t pairs[KAVRI_GAZE_RAW_FLAGGED_COUNT] = {
      flagged(s.sync_port_present, s.sync_port),
      flagged(s.reserved_a[0].present, s.reserved_a[0].value),
      flagged(s.reserved_a[1].present, s.reserved_a[1].value),
      flagged(s.column17_present, s.column17),
      flagged(s.reserved_b[0].present, s.reserved_b[0].value),
      flagged(s.reserved_b[1].present, s.reserved_b[1].value),
      flagged(s.column20_present, s.column20),
      flagged(s.column22_present, s.column22),
      flagged(s.column21_present, s.column21)};
  // The size comes from the local array, so the record's member must have the same element type
  // and at least KAVRI_GAZE_RAW_FLAGGED_COUNT elements.
  memcpy(out.flagged, pairs, sizeof pairs);
  out.left_eyeball_center_present = s.left_eyeball_center_present == 1 ? 1 : 0;
  copy_vector(out.left_eyeball_center, s.left_eyeball_center);
  out.right_eyeball_center_present = s.right_eyeball_center_present == 1 ? 1 : 0;
  copy_vector(out.right_eyeball_center, s.right_eyeball_center);
  return out;
}

constexpr float kFoveatedStep = 0.02f;

// Host time; the point moves only when the candidate is more than 0.02 away.
kavri_foveated_rendering_gaze_point_t foveated_point(platmod_t* module, const tracker_gaze_data_t& s) {
  // The last reported point lives in the module and outlasts the sample and the pump call. Each
  // sample is compared with that held point and not with the sample before it, so a slow drift
  // still moves the point once it has added up to more than the step.
  kavri_foveated_rendering_gaze_point_t out{};
  out.timestamp_us = s.timestamp_us + timestamp_offset(module);
  const bool left = eye_valid(s.left);
  const bool right = eye_valid(s.right);
  // One usable eye supplies the point alone, and two are averaged. With left x 0.40 and right x
  // 0.50 the candidate is 0.45; if the right eye is not usable it is 0.40.
  if (left || right) {
    float x = left ? s.left.gaze_point_2d.x : s.right.gaze_point_2d.x;
    float y = left ? s.left.gaze_point_2d.y : s.right.gaze_point_2d.y;
    if (left && right) {
      x = (s.left.gaze_point_2d.x + s.right.gaze_point_2d.x) * 0.5f;
      y = (s.left.gaze_point_2d.y + s.right.gaze_point_2d.y) * 0.5f;
    }
    const float dx = x - module->foveated_point[0];
    const float dy = y - module->foveated_point[1];
    // The distance is Euclidean. From a held (0.50, 0.50) a candidate (0.51, 0.51) is about 0.014
    // away and changes nothing, while (0.52, 0.52) is about 0.028 away and becomes the new held
    // point. A NaN coordinate fails the comparison, so it cannot enter the held point.
    if (std::sqrt(dx * dx + dy * dy) > kFoveatedStep) {
      module->foveated_point[0] = x;
      module->foveated_point[1] = y;
    }
    out.validity = 1;
  }
  // The held point is reported in every case. Without a usable eye the record repeats the last
  // point with validity 0, so the coordinates do not jump during a blink.
  out.x = module->foveated_point[0];
  out.y = module->foveated_point[1];
  return out;
}

// One sample fans out to every filled gaze slot, each getting a record of its own form built on
// the stack. The pointer a subscriber receives ends with its callback, so it has to copy what it
// wants to keep.
void deliver_gaze(platmod_t* module, int index) {
  const tracker_gaze_data_t& sample = module->gaze.entries[index];
  if (filled(module, PLATMOD_SLOT_GAZE_POINT)) {
    const platmod_stream_gaze_point_t record = derive_gaze_point(module, sample);
    slot_callback<platmod_stream_gaze_point_callback_t>(module, PLATMOD_SLOT_GAZE_POINT)(
        &record, slot_user_data(module, PLATMOD_SLOT_GAZE_POINT));
  }
  if (filled(module, PLATMOD_SLOT_ADVANCED_GAZE)) {
    platmod_stream_advanced_gaze_t record{};
    // This record carries the sample's own device time, without the host offset that the foveated
    // record adds.
    record.timestamp_us = sample.timestamp_us;
    record.left = advanced_eye(sample.left, sample.left_eyeball_center_present, sample.left_eyeball_center);
    record.right = advanced_eye(sample.right, sample.right_eyeball_center_present, sample.right_eyeball_center);
    slot_callback<platmod_stream_advanced_gaze_callback_t>(module, PLATMOD_SLOT_ADVANCED_GAZE)(
        &record, slot_user_data(module, PLATMOD_SLOT_ADVANCED_GAZE));
  }
  const int averages[2] = {PLATMOD_SLOT_GAZE_ORIGIN, PLATMOD_SLOT_EYE_POSITION_NORMALIZED};
  for (int slot : averages) {
    if (!filled(module, slot)) continue;
    // The average gets the ring index and not the sample, so that it can reach the entry's place
    // in the gaze ring. The flag selects between the two quantities that share this record type.
    const platmod_stream_eye_points_t record = derive_window_average(module, index, slot == PLATMOD_SLOT_GAZE_ORIGIN);
    slot_callback<platmod_stream_eye_points_callback_t>(module, slot)(&record, slot_user_data(module, slot));
  }
  if (filled(module, PLATMOD_SLOT_RAW_GAZE)) {
    const kavri_gaze_raw_t record = raw_gaze(sample);
    slot_callback<platmod_vlp_gaze_raw_callback_t>(module, PLATMOD_SLOT_RAW_GAZE)(
        &record, slot_user_data(module, PLATMOD_SLOT_RAW_GAZE));
  }
  if (filled(module, PLATMOD_SLOT_FOVEATED_GAZE_POINT)) {
    // This step changes module state, the held point. It runs only while the slot is filled, so
    // samples that arrive without a foveated subscriber leave the held point as it was.
    const kavri_foveated_rendering_gaze_point_t record = foveated_point(module, sample);
    slot_callback<platmod_vlp_foveated_callback_t>(module, PLATMOD_SLOT_FOVEATED_GAZE_POINT)(
        &record, slot_user_data(module, PLATMOD_SLOT_FOVEATED_GAZE_POINT));
  }
  if (filled(module, PLATMOD_SLOT_ABSOLUTE_EYE_OPENNESS)) {
    platmod_stream_absolute_eye_openness_t record{};
    record.timestamp_us = sample.timestamp_us;
    record.left_validity = sample.left_eye_openness_validity ? 1 : 0;
    record.left_openness = sample.left_eye_openness;
    record.right_validity = sample.right_eye_openness_validity ? 1 : 0;
    record.right_openness = sample.right_eye_openness;
    slot_callback<platmod_stream_absolute_eye_openness_callback_t>(module, PLATMOD_SLOT_ABSOLUTE_EYE_OPENNESS)(
        &record, slot_user_data(module, PLATMOD_SLOT_ABSOLUTE_EYE_OPENNESS));
  }
}

void deliver_head_pose(platmod_t* module, int index) {
  const platmod_head_pose_entry_t& entry = module->head_pose.entries[index];
  platmod_stream_head_pose_t record{};
  record.timestamp_us = entry.timestamp_us;
  // Flags are reduced to 0 or 1, and a value other than exactly 1 is reported as invalid. Rotation
  // has one flag per axis, so one axis can be invalid while the other two hold.
  record.position_validity = entry.position_validity == 1 ? 1 : 0;
  memcpy(record.position, entry.position, sizeof record.position);
  for (int k = 0; k < 3; ++k) record.rotation_validity[k] = entry.rotation_validity[k] == 1 ? 1 : 0;
  memcpy(record.rotation, entry.rotation, sizeof record.rotation);
  slot_callback<platmod_stream_head_pose_callback_t>(module, PLATMOD_SLOT_HEAD_POSE)(
      &record, slot_user_data(module, PLATMOD_SLOT_HEAD_POSE));
}

void deliver_presence(platmod_t* module, int index) {
  const platmod_presence_entry_t& entry = module->presence.entries[index];
  // The subscriber hears changes only. With 1 delivered last, the entries 1, 1, 2, 2 produce a
  // single call, with 2. The remembered value belongs to the module and so carries over from one
  // pump to the next.
  if (entry.value == module->last_delivered_presence) return;
  module->last_delivered_presence = entry.value;
  platmod_stream_user_presence_t record{};
  record.timestamp_us = entry.timestamp_us;
  // Values 1 and 2 pass through, and anything else is reported as 0.
  record.presence = entry.value == 2 ? 2 : entry.value == 1 ? 1 : 0;
  slot_callback<platmod_stream_user_presence_callback_t>(module, PLATMOD_SLOT_USER_PRESENCE)(
      &record, slot_user_data(module, PLATMOD_SLOT_USER_PRESENCE));
}

void deliver_wearable(platmod_t* module, int index) {
  const tracker_wearable_data_t& sample = module->wearable.entries[index];
  platmod_compound_stream_wearable_t record{};
  // Wearable records stay in device time. As in the gaze records, the vectors are copied even when
  // their validity is 0.
  record.timestamp_us = sample.timestamp_us;
  record.value_a = sample.column15;
  record.value_b = sample.column14;
  record.left = wearable_eye(sample.left);
  record.right = wearable_eye(sample.right);
  record.combined.gaze_origin_validity = sample.combined_gaze_origin_validity ? 1 : 0;
  copy_vector(record.combined.gaze_origin, sample.combined_gaze_origin);
  record.combined.gaze_direction_validity = sample.combined_gaze_direction_validity ? 1 : 0;
  copy_vector(record.combined.gaze_direction, sample.combined_gaze_direction);
  slot_callback<platmod_compound_stream_wearable_callback_t>(module, PLATMOD_SLOT_WEARABLE)(
      &record, slot_user_data(module, PLATMOD_SLOT_WEARABLE));
}

void deliver_image_collection(platmod_t* module, int index) {
  const platmod_image_collection_entry_t& entry = module->image_collection.entries[index];
  const tracker_image_collection_t& in = entry.record;
  platmod_stream_image_collection_t record{};
  record.timestamp_us = in.timestamp_us;
  memcpy(record.column2_to_7, in.column2_to_7, sizeof record.column2_to_7);
  // The clamp keeps the loop inside the record's fixed array: a negative count becomes 0, and
  // groups beyond the capacity are left out. The LED count below is treated the same way.
  record.region_group_count = std::clamp(in.region_group_count, 0, PLATMOD_IMAGE_COLLECTION_REGION_GROUP_CAPACITY);
  for (int i = 0; i < record.region_group_count; ++i) {
    record.region_groups[i].value_1 = in.region_groups[i].first;
    record.region_groups[i].value_2 = in.region_groups[i].second;
    record.region_groups[i].value_3 = in.region_groups[i].third;
    memcpy(record.region_groups[i].values, in.region_groups[i].rest, sizeof record.region_groups[i].values);
  }
  memcpy(record.column9_to_13, in.column9_to_13, sizeof record.column9_to_13);
  record.led_count = std::clamp(in.led_count, 0, PLATMOD_IMAGE_COLLECTION_LED_CAPACITY);
  for (int i = 0; i < record.led_count; ++i) {
    record.leds[i].value_1 = in.leds[i].values[0];
    record.leds[i].value_2 = in.leds[i].values[1];
    record.leds[i].value_3 = in.leds[i].values[2];
    record.leds[i].value_4 = in.leds[i].level;
  }
  record.data_size = in.data_size;
  // The record borrows the entry's buffer. The pump releases that buffer right after this callback
  // returns, so a subscriber that keeps the image must copy data_size bytes during the call.
  record.data = entry.data;
  slot_callback<platmod_stream_image_collection_callback_t>(module, PLATMOD_SLOT_IMAGE_COLLECTION)(
      &record, slot_user_data(module, PLATMOD_SLOT_IMAGE_COLLECTION));
}

// Sizes from width × height in 64 bits; a frame whose header claims more
// pixel bits than its bytes hold, or whose figures do not fit the record,
// is dropped with one log line.
bool diagnostics_record(platmod_t* module, int index, platmod_stream_diagnostics_image_t* record) {
  const tracker_diagnostics_image_t& entry = module->diagnostics_image.entries[index];
  *record = {};
  record->timestamp_us = entry.timestamp_us;
  record->bits_per_pixel = entry.bits_per_pixel;
  // For an image without pixels the total stays at the stated bits per pixel, which leaves the
  // padding at 0 and avoids a division by zero.
  uint64_t total = entry.bits_per_pixel;
  const uint64_t pixels = static_cast<uint64_t>(entry.width) * entry.height;
  if (pixels != 0) {
    // The first test comes first because data_size * 8 would wrap for sizes above UINT64_MAX / 8.
    const bool fits = entry.data_size <= UINT64_MAX / 8 &&
                      pixels * entry.bits_per_pixel <= entry.data_size * 8;
    // This is the storage each pixel really takes. A 640 × 480 frame at 8 bits in 307200 bytes
    // gives 8, hence no padding; in 614400 bytes it gives 16, hence 8 bits of padding and rows of
    // 1280 bytes.
    total = fits ? entry.data_size * 8 / pixels : 0;
    const uint64_t row = total / 8 * entry.width;
    // The padding and the row size are 32-bit members of the record, so a larger figure is refused
    // here before the casts below could cut it short.
    if (!fits || total > UINT32_MAX || row > UINT32_MAX) {
      log_platmod_error(module, PLATMOD_ERROR_INVALID_PARAMETER, "platmod_process", __LINE__);
      return false;
    }
    record->padding_bits_per_pixel = static_cast<uint32_t>(total - entry.bits_per_pixel);
  }
  record->region_count = 1;
  // The whole image is described as one region with its corner at 0, 0, then the width, the height
  // and the bytes per row. The copy below relies on a region being laid out as these seven 32-bit
  // values in this order.
  const uint32_t region[7] = {entry.column6, 0, 0, entry.width, entry.height,
                              static_cast<uint32_t>(total / 8 * entry.width), 0};
  memcpy(record->regions[0], region, sizeof region);
  record->image_type = entry.column5 == 1 ? 1 : 0;
  record->size = entry.data_size;
  // Pixel bytes are kept outside the ring in one block and found by the entry's index: entry 3
  // with 307200 bytes begins at offset 921600. The cast makes the product 64 bits wide.
  record->data = module->diagnostics_frames.frames + static_cast<uint64_t>(index) * entry.data_size;
  return true;
}

void deliver_diagnostics_image(platmod_t* module, int index) {
  platmod_stream_diagnostics_image_t record;
  // A refused frame is skipped for good: the drain still moves past it, and the later frames are
  // delivered as usual.
  if (!diagnostics_record(module, index, &record)) return;
  slot_callback<platmod_stream_diagnostics_image_callback_t>(module, PLATMOD_SLOT_DIAGNOSTICS_IMAGE)(
      &record, slot_user_data(module, PLATMOD_SLOT_DIAGNOSTICS_IMAGE));
}

// Padding from width × height in 64 bits; false (with one log line) for a
// frame whose header claims more pixel bits than its bytes hold or whose
// figures do not fit the record.
template <class Entry>
bool image_padding(platmod_t* module, const Entry& entry, int32_t* padding) {
  *padding = 0;
  const uint64_t pixels = static_cast<uint64_t>(entry.width) * entry.height;
  // An image with no pixels is accepted with padding 0, before the divisions below would divide by
  // zero.
  if (pixels == 0) return true;
  const bool fits = entry.frame_size <= UINT64_MAX / 8 && pixels * entry.bits_per_pixel <= entry.frame_size * 8;
  const uint64_t total = fits ? entry.frame_size * 8 / pixels : 0;
  // The padding member is a signed 32-bit value, so the limit is INT32_MAX here, where the
  // diagnostics image allows UINT32_MAX.
  if (!fits || total - entry.bits_per_pixel > INT32_MAX) {
    log_platmod_error(module, PLATMOD_ERROR_INVALID_PARAMETER, "platmod_process", __LINE__);
    return false;
  }
  *padding = static_cast<int32_t>(total - entry.bits_per_pixel);
  return true;
}

// The fields an image and a clean IR image share, in host time.
template <class Record, class Entry>
bool image_record(platmod_t* module, const Entry& entry, const platmod_frame_buffer_t& frames, int index,
                  Record* record) {
  // The padding check comes first, so a refused frame leaves the other members unset. The caller
  // must not deliver the record after a false.
  if (!image_padding(module, entry, &record->padding_bits_per_pixel)) return false;
  record->timestamp_us = entry.timestamp_us + timestamp_offset(module);
  record->bits_per_pixel = entry.bits_per_pixel;
  record->width = entry.width;
  record->height = entry.height;
  // The data pointer leads into the module's frame block and is not a copy. The pump holds the
  // data mutex during the callback, and the subscriber should take its copy before returning.
  record->data = frames.frames + static_cast<uint64_t>(index) * entry.frame_size;
  return true;
}

void deliver_image(platmod_t* module, int index) {
  kavri_image_t record{};
  if (!image_record(module, module->image.entries[index], module->image_frames, index, &record)) return;
  slot_callback<platmod_vlp_image_callback_t>(module, PLATMOD_SLOT_IMAGE)(&record,
                                                                          slot_user_data(module, PLATMOD_SLOT_IMAGE));
}

void deliver_clean_ir(platmod_t* module, int index) {
  const platmod_clean_ir_entry_t& entry = module->clean_ir.entries[index];
  kavri_clean_ir_image_t record{};
  if (!image_record(module, entry, module->clean_ir_frames, index, &record)) return;
  // The flag is the one member the shared helper does not fill, so it is set here once the frame
  // has been accepted.
  record.flag = entry.flag;
  slot_callback<platmod_vlp_clean_ir_callback_t>(module, PLATMOD_SLOT_CLEAN_IR_IMAGE)(
      &record, slot_user_data(module, PLATMOD_SLOT_CLEAN_IR_IMAGE));
}

void deliver_syncport(platmod_t* module, int index) {
  const platmod_syncport_entry_t& entry = module->syncport.entries[index];
  // The subscriber gets both clocks, first the device time and then the same instant with the host
  // offset added. With a device time of 1000 and an offset of 250 it receives 1000 and 1250.
  slot_callback<platmod_vlp_syncport_callback_t>(module, PLATMOD_SLOT_DIGITAL_SYNCPORT)(
      entry.value, entry.timestamp_us, entry.timestamp_us + timestamp_offset(module),
      slot_user_data(module, PLATMOD_SLOT_DIGITAL_SYNCPORT));
}

template <class Callback, class Value>
void to_slot(platmod_t* module, int slot, Value value) {
  // For callbacks that take one plain value. An empty slot loses the value, as nothing is stored
  // for a later subscriber.
  if (filled(module, slot)) slot_callback<Callback>(module, slot)(value, slot_user_data(module, slot));
}

// The notifications slot serves several kinds of change, so the type and value type are stamped on
// a copy of the caller's value. In the calls below, value type 0 goes with no value, 2 with the
// state, 5 with the enabled eye and 6 with the string.
void to_device_engine(platmod_t* module, uint32_t type, uint32_t value_type, const kavri_notification_t& base) {
  if (!filled(module, PLATMOD_SLOT_NOTIFICATIONS)) return;
  kavri_notification_t notification = base;
  notification.type = type;
  notification.value_type = value_type;
  slot_callback<kavri_notifications_callback_t>(module, PLATMOD_SLOT_NOTIFICATIONS)(
      &notification, slot_user_data(module, PLATMOD_SLOT_NOTIFICATIONS));
}

// At most capacity - 1 characters of a tracker text, terminated (the
// destination is zeroed).
void copy_text(char* out, size_t capacity, const char* text) {
  // The smaller of the two sizes bounds the read as well as the write, so a source without a
  // terminator is not read past its own field. The capacity must be at least 1, or the subtraction
  // would wrap.
  memcpy(out, text, strnlen(text, std::min(capacity, TRACKER_NOTIFICATION_TEXT_SIZE) - 1));
}

// Tracker eyes 1 and 2 become 0 and 1, and every other value becomes 2.
uint32_t mapped_eye(int32_t eye) { return eye == 1 ? 0 : eye == 2 ? 1 : 2; }

template <class Text>
void deliver_text(platmod_t* module, int slot, const char* text) {
  if (!filled(module, slot)) return;
  Text record{};
  copy_text(record.text, sizeof record.text, text);
  // The callback type is spelled out from Text, so it must agree with the type the subscription
  // stored in this slot.
  slot_callback<void (*)(const Text*, void*)>(module, slot)(&record, slot_user_data(module, slot));
}

}  // namespace

// Each tracker notification goes either to the slot of one property or, through to_device_engine,
// to the general notifications slot. The pump calls this with the callback mutex held, which keeps
// the slot from being emptied between the check and the call.
void process_notification(platmod_t* module, const tracker_notification_t& n) {
  kavri_notification_t value{};
  switch (n.type) {
    case TRACKER_NOTIFICATION_CALIBRATION_STARTED:
    case TRACKER_NOTIFICATION_CALIBRATION_STOPPED:
      // The start and stop notifications share one slot and are told apart by the value, 1 for
      // started and 0 for stopped. The exclusive mode and pause pairs work the same way.
      to_slot<platmod_bool_callback_t>(module, PLATMOD_SLOT_CALIBRATION_ACTIVE,
                                       n.type == TRACKER_NOTIFICATION_CALIBRATION_STARTED ? 1u : 0u);
      break;
    case 2:
      // This case feeds the enabled eye property. The ENABLED_EYE_CHANGED case further down reads
      // the same value but reports it to the notifications slot instead.
      to_slot<platmod_enabled_eye_callback_t>(module, PLATMOD_SLOT_ENABLED_EYE, mapped_eye(n.value.enabled_eye));
      break;
    case TRACKER_NOTIFICATION_EXCLUSIVE_MODE_ENTERED:
    case TRACKER_NOTIFICATION_EXCLUSIVE_MODE_LEFT:
      to_slot<platmod_bool_callback_t>(module, PLATMOD_SLOT_EXCLUSIVE_MODE,
                                       n.type == TRACKER_NOTIFICATION_EXCLUSIVE_MODE_ENTERED ? 1u : 0u);
      break;
    case TRACKER_NOTIFICATION_TRACK_BOX_CHANGED:
      to_device_engine(module, KAVRI_NOTIFICATION_TYPE_TRACK_BOX_CHANGED, 0, value);
      break;
    case TRACKER_NOTIFICATION_DISPLAY_AREA_CHANGED:
      if (filled(module, PLATMOD_SLOT_DISPLAY_AREA)) {
        const tracker_notification_display_area_t& a = n.value.display_area;
        // The corners are filled by position, top left, top right and bottom left, so the order
        // must follow the members of platmod_display_area_t.
        const platmod_display_area_t area{{a.top_left.x, a.top_left.y, a.top_left.z},
                                          {a.top_right.x, a.top_right.y, a.top_right.z},
                                          {a.bottom_left.x, a.bottom_left.y, a.bottom_left.z}};
        slot_callback<platmod_display_area_callback_t>(module, PLATMOD_SLOT_DISPLAY_AREA)(
            &area, slot_user_data(module, PLATMOD_SLOT_DISPLAY_AREA));
      }
      break;
    case TRACKER_NOTIFICATION_OUTPUT_FREQUENCY_CHANGED:
      to_slot<platmod_u32_callback_t>(module, PLATMOD_SLOT_OUTPUT_FREQUENCY,
                                      static_cast<uint32_t>(n.value.frequency));
      break;
    case TRACKER_NOTIFICATION_POWER_SAVE_ACTIVATED:
    case TRACKER_NOTIFICATION_POWER_SAVE_DEACTIVATED:
      value.value.state = n.type == TRACKER_NOTIFICATION_POWER_SAVE_ACTIVATED ? 1 : 0;
      to_device_engine(module, KAVRI_NOTIFICATION_TYPE_POWER_SAVE_STATE_CHANGED, 2, value);
      break;
    case TRACKER_NOTIFICATION_DEVICE_RESUMED:
    case TRACKER_NOTIFICATION_DEVICE_PAUSED:
      to_slot<platmod_bool_callback_t>(module, PLATMOD_SLOT_DEVICE_PAUSED,
                                       n.type == TRACKER_NOTIFICATION_DEVICE_PAUSED ? 1u : 0u);
      break;
    case TRACKER_NOTIFICATION_ENABLED_EYE_CHANGED:
      value.value.enabled_eye = mapped_eye(n.value.enabled_eye);
      to_device_engine(module, KAVRI_NOTIFICATION_TYPE_ENABLED_EYE_CHANGED, 5, value);
      break;
    case TRACKER_NOTIFICATION_CALIBRATION_ID_CHANGED:
      to_slot<platmod_u32_callback_t>(module, PLATMOD_SLOT_CALIBRATION_ID, n.value.unsigned_value);
      break;
    case TRACKER_NOTIFICATION_FAULTS_CHANGED:
      deliver_text<platmod_faults_t>(module, PLATMOD_SLOT_FAULTS, n.value.text);
      break;
    case TRACKER_NOTIFICATION_WARNINGS_CHANGED:
      deliver_text<platmod_warnings_t>(module, PLATMOD_SLOT_WARNINGS, n.value.text);
      break;
    case TRACKER_NOTIFICATION_FACE_TYPE_CHANGED:
      // The value was zeroed at the top of the function, and copy_text relies on that for its
      // terminator.
      copy_text(value.value.string, sizeof value.value.string, n.value.text);
      to_device_engine(module, KAVRI_NOTIFICATION_TYPE_FACE_TYPE_CHANGED, 6, value);
      break;
    default:
      // Other notification types are dropped without a log line.
      break;
  }
}

}  // namespace kavri_platmod

using namespace kavri_platmod;

platmod_error_t platmod_process(platmod_t* module, int64_t timestamp_offset_us) {
  if (!module || !module->tracker) return PLATMOD_ERROR_INVALID_PARAMETER;
  // The offset is stored before anything is parsed or delivered, so the records of this very call
  // use it. The store is atomic, so a concurrent atomic reader sees the old or the new offset and
  // not a mixture.
  __atomic_store_n(&module->timestamp_offset_us, timestamp_offset_us, __ATOMIC_RELAXED);
  const tracker_error_t processed = tracker_process_data(module->tracker);
  // On this path nothing is drained. Entries that are already in the rings stay there for a later
  // call.
  if (processed != TRACKER_ERROR_NO_ERROR) {
    log_platmod_error(module, PLATMOD_ERROR_CONNECTION_FAILED, __func__, __LINE__);
    return PLATMOD_ERROR_CONNECTION_FAILED;
  }
  // The local service serves only head pose: its failure costs that, never
  // the tracker's streams.
  if (services_reachable(module)) {
    // Neither outcome changes the result of the pump. A transport failure gives the connection up,
    // and another failure costs only a log line, after which the rings are still drained.
    const int serviced = services_process_subscriptions(&module->services, module);
    if (serviced == SERVICES_TRANSPORT_FAILED)
      lose_services(module, __func__);
    else if (serviced != SERVICES_OK)
      log_platmod_error(module, PLATMOD_ERROR_CONNECTION_FAILED, __func__, __LINE__);
  }
  // The parsing above ran without these mutexes. The callback mutex is taken first and the data
  // mutex second, and code that needs both must keep that order or risk a deadlock. While they are
  // held, another thread's unsubscribe waits, so a slot cannot vanish in the middle of a delivery.
  sif_mutex_lock(module->callback_mutex);
  sif_mutex_lock(module->data_mutex);
  platmod_t* m = module;
  // Seven slots feed on the one gaze ring. A new slot served by deliver_gaze must be added here as
  // well, or its samples are thrown away whenever it is the only one filled.
  const bool any_gaze = filled(m, PLATMOD_SLOT_GAZE_POINT) || filled(m, PLATMOD_SLOT_ADVANCED_GAZE) ||
                        filled(m, PLATMOD_SLOT_GAZE_ORIGIN) || filled(m, PLATMOD_SLOT_EYE_POSITION_NORMALIZED) ||
                        filled(m, PLATMOD_SLOT_ABSOLUTE_EYE_OPENNESS) || filled(m, PLATMOD_SLOT_RAW_GAZE) ||
                        filled(m, PLATMOD_SLOT_FOVEATED_GAZE_POINT);
  drain(m->gaze, any_gaze, [m](int i) { deliver_gaze(m, i); });
  drain(m->head_pose, filled(m, PLATMOD_SLOT_HEAD_POSE), [m](int i) { deliver_head_pose(m, i); });
  // While presence is held the ring is neither delivered nor emptied, so its entries wait for a
  // later pump. This is the one ring that can keep entries through a successful call.
  if (!__atomic_load_n(&m->presence_held, __ATOMIC_ACQUIRE))
    drain(m->presence, filled(m, PLATMOD_SLOT_USER_PRESENCE), [m](int i) { deliver_presence(m, i); });
  drain(m->wearable, filled(m, PLATMOD_SLOT_WEARABLE), [m](int i) { deliver_wearable(m, i); });
  const bool custom = filled(m, PLATMOD_SLOT_CUSTOM);
  // This ring is walked by hand because every entry owns a buffer that has to be released even
  // without a subscriber, and drain visits nothing in that case.
  for (int i = m->custom.tail; i != m->custom.head; i = (i + 1) % m->custom.capacity) {
    platmod_custom_entry_t& entry = m->custom.entries[i];
    if (custom) {
      const platmod_stream_custom_t record{entry.custom_stream_id, entry.size, entry.data};
      slot_callback<platmod_stream_custom_callback_t>(m, PLATMOD_SLOT_CUSTOM)(
          &record, slot_user_data(m, PLATMOD_SLOT_CUSTOM));
    }
    // The release follows the callback, since the record points straight at this buffer. Clearing
    // the pointer keeps the emptied place from referring to released memory.
    release(m, entry.data);
    entry.data = nullptr;
  }
  m->custom.tail = m->custom.head;
  const bool collections = filled(m, PLATMOD_SLOT_IMAGE_COLLECTION);
  for (int i = m->image_collection.tail; i != m->image_collection.head;
       i = (i + 1) % m->image_collection.capacity) {
    if (collections) deliver_image_collection(m, i);
    // As with the custom entries, the buffer is released whether or not the image was delivered,
    // and only after the callback has used it.
    release(m, m->image_collection.entries[i].data);
    m->image_collection.entries[i].data = nullptr;
  }
  m->image_collection.tail = m->image_collection.head;
  // Delivery is unconditional here because one ring feeds many slots, and process_notification
  // checks the right slot for each entry.
  drain(m->notifications, true, [m](int i) { process_notification(m, m->notifications.entries[i]); });
  drain(m->syncport, filled(m, PLATMOD_SLOT_DIGITAL_SYNCPORT), [m](int i) { deliver_syncport(m, i); });
  drain(m->image, filled(m, PLATMOD_SLOT_IMAGE), [m](int i) { deliver_image(m, i); });
  drain(m->diagnostics_image, filled(m, PLATMOD_SLOT_DIAGNOSTICS_IMAGE),
        [m](int i) { deliver_diagnostics_image(m, i); });
  drain(m->clean_ir, filled(m, PLATMOD_SLOT_CLEAN_IR_IMAGE), [m](int i) { deliver_clean_ir(m, i); });
  report_ring_drops(m);
  sif_mutex_unlock(module->data_mutex);
  sif_mutex_unlock(module->callback_mutex);
  return PLATMOD_ERROR_NO_ERROR;
}
