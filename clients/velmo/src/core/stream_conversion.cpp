// Package → record conversions of the single and compound streams.
#include "clients/velmo/src/core/stream_conversion.h"

#include <cstring>

#include "clients/velmo/src/core/device_keyed_streams.h"
#include "clients/velmo/src/core/device_lock.h"
#include "clients/velmo/src/core/internal_logging.h"
#include "kavri/kavri_internal.h"
#include "kavri/kavri_streams.h"

namespace {

// Read once per package; a clock exchange on another thread only affects later packages.
int64_t clock_offset(const kavri_device_t* device) {
  // The atomic load keeps the 64-bit value from being read half-written, but relaxed order
  // promises nothing about other memory, so no other field may be inferred from it. Callers add
  // the result to a device stamp: stamp 1000 with offset 250 becomes host time 1250.
  return __atomic_load_n(&device->timesync.offset, __ATOMIC_RELAXED);
}

// Collapses a nonzero byte to 1, so 2 and 255 both reach the application as 1.
uint32_t flag(uint8_t value) { return value ? 1u : 0u; }

// Calls the slot's callback, if any, with the record under the callback mutex.
template <typename Record>
void deliver(kavri_device_t* device, int slot, const Record& record) {
  // The lock covers the look-up and the call together. Code that takes the same mutex to change
  // the slot cannot swap the function or its user data between the two, and it waits until a
  // running callback has returned. A slow callback therefore holds up everyone who needs this
  // mutex.
  DeviceLock lock(device->callback_mutex);
  const kavri_stream_slot_t& target = device->callbacks.streams[slot];
  // An empty slot is an ordinary case: the package was converted for nobody and is dropped here
  // without a log line.
  if (!target.function) return;
  // The slot keeps its function without the record type, so this cast is right only when Record is
  // the type that the slot's callback takes. The compiler cannot check it: whoever calls deliver
  // must pair the slot with the matching record.
  reinterpret_cast<void (*)(const Record*, void*)>(target.function)(&record, target.user_data);
}

// The answer holds only for the moment, because the lock is gone when the caller sees it. It
// serves to skip a needless conversion; deliver still makes its own check.
bool slot_set(kavri_device_t* device, int slot) {
  DeviceLock lock(device->callback_mutex);
  return device->callbacks.streams[slot].function != nullptr;
}

// Copies exactly three floats, so both arrays must have at least three elements; the parameter
// types do not enforce that.
void copy3(float* out, const float* in) { std::memcpy(out, in, 3 * sizeof(float)); }

// One point per eye, each with its flag (gaze origin, eye position, entrance pupil, position guide).
template <typename Record>
void copy_eye_pair(const prp_stream_gaze_origin_t& p, Record* r) {
  // The coordinates are copied even when their flag is 0, so a receiver has to look at the flag
  // before it uses the point. Head pose differs here and leaves invalid parts zero.
  r->left_validity = flag(p.left_validity);
  copy3(r->left_xyz, p.left);
  r->right_validity = flag(p.right_validity);
  copy3(r->right_xyz, p.right);
}

// The common part of the diagnostics and wearable image records: at most the
// record's entries, the rest left zero.
template <typename Package, typename Record>
void copy_image_list(const Package& p, int64_t offset, Record* r) {
  // Taken from the record's own array, so the limit follows when that array is resized.
  constexpr uint32_t capacity = sizeof r->images / sizeof r->images[0];
  r->device_time_stamp = p.timestamp;
  r->system_time_stamp = p.timestamp + offset;
  r->value_a = p.value_a;
  r->value_b = p.value_b;
  // A longer list is cut rather than refused: with room for 4 entries, a package of 6 gives
  // image_count 4 and the last 2 are left out. The loop below relies on this bound to stay inside
  // the record.
  r->image_count = p.image_count < capacity ? p.image_count : capacity;
  // The size copied is that of the record's entry, so the package's entry must be at least as
  // large.
  for (uint32_t i = 0; i < r->image_count; ++i)
    std::memcpy(r->images[i].values, p.images[i].values, sizeof r->images[i].values);
  // The size and pointer describe the package's whole data block, even when the image list was
  // cut. The bytes are not copied, so the pointer is good no longer than the package is.
  r->data_size = p.data_length;
  r->data = p.data;
}

// Unlike most conversions here, this one copies a value only when its flag is set; an invalid
// position or rotation axis stays at the zero given by the initialiser.
void forward_head_pose(const prp_stream_headpose_t& p, kavri_device_t* device, int slot) {
  kavri_head_pose_t r{};
  r.system_time_stamp = p.timestamp + clock_offset(device);
  r.position_validity = flag(p.position_validity);
  if (r.position_validity) copy3(r.position_xyz, p.position);
  // Rotation is flagged per axis, so one axis may be valid while its neighbours are reported as 0
  // with flag 0.
  for (int i = 0; i < 3; ++i) {
    r.rotation_validity_xyz[i] = flag(p.rotation_validity[i]);
    if (r.rotation_validity_xyz[i]) r.rotation_xyz[i] = p.rotation[i];
  }
  deliver(device, slot, r);
}

// Serves both the plain and the responsive gaze point, whose packages have the same type; the slot
// alone tells the two subscriptions apart. The coordinates are passed on whatever the flag says.
void forward_gaze_point(const prp_stream_gaze_point_t& p, kavri_device_t* device, int slot) {
  kavri_gaze_point_t r{};
  r.system_time_stamp = p.timestamp + clock_offset(device);
  r.validity = flag(p.validity);
  r.position_xy[0] = p.x;
  r.position_xy[1] = p.y;
  deliver(device, slot, r);
}

// Also used for the normalized eye position, which arrives in the same package type and goes out
// in the same record. What the coordinates mean thus depends on the slot.
void forward_gaze_origin(const prp_stream_gaze_origin_t& p, kavri_device_t* device, int slot) {
  kavri_gaze_origin_t r{};
  r.system_time_stamp = p.timestamp + clock_offset(device);
  copy_eye_pair(p, &r);
  deliver(device, slot, r);
}

// Fills one eye, and is called once for the left and once for the right. Values are copied
// regardless of their flags, and gaze_point_on_display is passed on without a flag of its own.
void convert_gaze_eye(const prp_advanced_gaze_eye_t& p, kavri_gaze_data_eye_t* r) {
  r->gaze_origin_validity = flag(p.gaze_origin_validity);
  copy3(r->gaze_origin_xyz, p.gaze_origin);
  r->position_in_track_box_validity = flag(p.position_in_track_box_validity);
  copy3(r->position_in_track_box_xyz, p.position_in_track_box);
  r->gaze_point_validity = flag(p.gaze_point_validity);
  copy3(r->gaze_point_xyz, p.gaze_point);
  r->gaze_point_on_display_xy[0] = p.gaze_point_on_display[0];
  r->gaze_point_on_display_xy[1] = p.gaze_point_on_display[1];
  r->eyeball_center_validity = flag(p.eyeball_center_validity);
  copy3(r->eyeball_center_xyz, p.eyeball_center);
  r->pupil_validity = flag(p.pupil_validity);
  r->pupil_diameter = p.pupil_diameter;
}

// Carries both clocks: the device stamp unchanged, and the same stamp moved by the offset. With
// stamp 5000 and offset -4000 the record holds 5000 and 1000.
void forward_advanced_gaze(const prp_stream_advanced_gaze_t& p, kavri_device_t* device, int slot) {
  kavri_gaze_data_t r{};
  r.device_time_stamp = p.timestamp;
  r.system_time_stamp = p.timestamp + clock_offset(device);
  convert_gaze_eye(p.left, &r.left);
  convert_gaze_eye(p.right, &r.right);
  deliver(device, slot, r);
}

// Position and rotation arrive as separate streams with one package type, so xyz holds whichever
// of them belongs to the slot.
void forward_low_frequency_head(const prp_stream_low_frequency_head_t& p, kavri_device_t* device, int slot) {
  kavri_low_frequency_head_pose_t r{};
  r.system_time_stamp = p.timestamp + clock_offset(device);
  r.validity = flag(p.validity);
  copy3(r.xyz, p.value);
  deliver(device, slot, r);
}

// Both images are lent by pointer, with their lengths beside them; only the small value arrays are
// copied into the record. A callback that needs the pixels later has to copy them before it
// returns.
void forward_wearable_limited_image(const prp_stream_wearable_limited_image_t& p, kavri_device_t* device, int slot) {
  kavri_wearable_limited_image_t r{};
  r.system_time_stamp = p.timestamp + clock_offset(device);
  r.value_a = p.value_a;
  std::memcpy(r.first_image_values, p.first_image_values, sizeof r.first_image_values);
  r.first_image_size = p.first_image_length;
  r.first_image = p.first_image;
  std::memcpy(r.second_image_values, p.second_image_values, sizeof r.second_image_values);
  r.second_image_size = p.second_image_length;
  r.second_image = p.second_image;
  deliver(device, slot, r);
}

void forward_wearable_foveated(const prp_stream_wearable_foveated_t& p, kavri_device_t* device, int slot) {
  kavri_wearable_foveated_gaze_t r{};
  r.system_time_stamp = p.timestamp + clock_offset(device);
  // States 1 and 2 pass through; everything else, 3 for example, is reported as 0, so the
  // application meets no state beyond these three.
  r.tracking_state = (p.tracking_state == 1 || p.tracking_state == 2) ? p.tracking_state : 0;
  // The last three values of the package; the groups before them are not delivered.
  r.values[0] = p.groups[2][1];
  // With the line above and the one below, this gives values = {groups[2][1], groups[2][2],
  // value_b}; the order is part of what the callback receives.
  r.values[1] = p.groups[2][2];
  r.values[2] = p.value_b;
  deliver(device, slot, r);
}

void forward_diagnostics_image(const prp_stream_diagnostics_image_t& p, kavri_device_t* device, int slot) {
  kavri_diagnostics_image_t r{};
  copy_image_list(p, clock_offset(device), &r);
  // The package and the public record number image types differently: 2 becomes 1, 3 becomes 2,
  // and other values, 1 included, become 0.
  r.image_type = p.image_type == 2 ? 1 : p.image_type == 3 ? 2 : 0;
  deliver(device, slot, r);
}

// Shared by the primary and the secondary camera streams, told apart by the slot. The image bytes
// are lent, not copied.
void forward_camera_image(const prp_stream_camera_image_t& p, kavri_device_t* device, int slot) {
  kavri_camera_image_t r{};
  r.system_time_stamp = p.timestamp + clock_offset(device);
  std::memcpy(r.values, p.values, sizeof r.values);
  r.data_size = p.data_length;
  r.data = p.data;
  deliver(device, slot, r);
}

void forward_proximity(const prp_stream_proximity_data_collection_t& p, kavri_device_t* device, int slot) {
  kavri_proximity_data_collection_t r{};
  r.device_time_stamp = p.timestamp;
  r.system_time_stamp = p.timestamp + clock_offset(device);
  std::memcpy(r.values, p.values, sizeof r.values);
  deliver(device, slot, r);
}

// Takes the gaze origin package, but its record carries the device stamp too, which is why
// forward_gaze_origin cannot stand in for it.
void forward_entrance_pupil(const prp_stream_gaze_origin_t& p, kavri_device_t* device, int slot) {
  kavri_wearable_entrance_pupil_position_t r{};
  r.device_time_stamp = p.timestamp;
  r.system_time_stamp = p.timestamp + clock_offset(device);
  copy_eye_pair(p, &r);
  deliver(device, slot, r);
}

// Serves the wearable image and the wearable diagnostics image; everything in the record comes
// from copy_image_list, so a change there reaches both streams as well as the diagnostics image.
void forward_wearable_image(const prp_stream_wearable_image_t& p, kavri_device_t* device, int slot) {
  kavri_wearable_image_t r{};
  copy_image_list(p, clock_offset(device), &r);
  deliver(device, slot, r);
}

// The openness values go out even when their flags are 0.
void forward_absolute_eye_openness(const prp_stream_absolute_eye_openness_t& p, kavri_device_t* device, int slot) {
  kavri_absolute_eye_openness_t r{};
  r.device_time_stamp = p.timestamp;
  r.system_time_stamp = p.timestamp + clock_offset(device);
  r.left_validity = flag(p.left_validity);
  r.left_openness = p.left_openness;
  r.right_validity = flag(p.right_validity);
  r.right_openness = p.right_openness;
  deliver(device, slot, r);
}

#if KAVRI_LEAN
// Delivered as values: (signal value, device time stamp, host time stamp, user data).
void forward_digital_syncport(const prp_stream_digital_syncport_t& p, kavri_device_t* device, int slot) {
  // This callback takes plain values instead of a record pointer, so deliver cannot be used. Its
  // lock, empty-slot check and cast are repeated here and have to keep the same order.
  DeviceLock lock(device->callback_mutex);
  const kavri_stream_slot_t& target = device->callbacks.streams[slot];
  if (!target.function) return;
  reinterpret_cast<kavri_digital_syncport_callback_t>(target.function)(p.signal_value, p.timestamp,
                                                                      p.timestamp + clock_offset(device),
                                                                      target.user_data);
}

// Zeroed first; the validity bytes and the flag widened to 32 bits.
void forward_facial_landmarks_3d(const prp_stream_facial_landmarks_3d_t& p, kavri_device_t* device, int slot) {
  kavri_facial_landmarks_3d_t r{};
  r.device_time_stamp = p.timestamp;
  r.system_time_stamp = p.timestamp + clock_offset(device);
  copy3(r.first_group, p.first_group);
  copy3(r.second_group, p.second_group);
  for (int i = 0; i < PRP_FACIAL_LANDMARKS_3D_COUNT; ++i) {
    // Assigned directly instead of through flag(), so a value of 2 stays 2 here, where other
    // records would show 1.
    r.landmarks[i].validity = p.landmarks[i].validity;
    copy3(r.landmarks[i].position_xyz, p.landmarks[i].position);
  }
  r.flag = p.flag;
  deliver(device, slot, r);
}

// Handed over in process as {host time stamp, validity, x, y, 0}.
void forward_gaze(const prp_stream_gaze_t& p, kavri_device_t* device, int slot) {
  kavri_gaze_point_t r{};
  r.system_time_stamp = p.timestamp + clock_offset(device);
  // Passed on as it is, whereas forward_gaze_point reduces the same record field to 0 or 1.
  r.validity = p.validity;
  r.position_xy[0] = p.x;
  r.position_xy[1] = p.y;
  deliver(device, slot, r);
}
#endif

// The entries are lent for the call and released after it.
void forward_device_log(const prp_stream_device_log_t& p, kavri_device_t* device, int slot) {
  // Entries beyond the maximum are left out; the bound also keeps the loop below inside the
  // package's entry array and limits the size of the allocation.
  const uint32_t count = p.entry_count < PRP_DEVICE_LOG_MAX_ENTRIES ? p.entry_count : PRP_DEVICE_LOG_MAX_ENTRIES;
  kavri_device_log_entry_t* entries = nullptr;
  // A log without entries allocates nothing and is still delivered, with count 0 and a null entry
  // pointer.
  if (count > 0) {
    entries = static_cast<kavri_device_log_entry_t*>(
        internal_api_alloc(device->api, count * sizeof(kavri_device_log_entry_t)));
    // Without memory the whole package is dropped, since a record with a count but no entries
    // would mislead the callback.
    if (!entries) return;
  }
  // Read once before the loop, so the entries of one package move by the same amount and keep
  // their spacing even if the offset changes meanwhile.
  const int64_t offset = clock_offset(device);
  // Each entry has its own time stamp to move. The text goes over as a pointer, so it is tied to
  // the package, while the entry array is tied to this call.
  for (uint32_t i = 0; i < count; ++i) entries[i] = {p.entries[i].timestamp + offset, p.entries[i].text};
  const kavri_device_log_t r{count, entries};
  struct Release {
    const kavri_api_t* api;
    void* block;
    ~Release() { internal_api_free(api, block); }
  } release{device->api, entries};
  // The release object declared above frees the entries on leaving the function, after deliver has
  // returned and given up the mutex. Tying this to a destructor also covers an exception thrown
  // out of the callback.
  deliver(device, slot, r);
}

// Origin and direction have separate flags, so one may be usable while the other is not; both are
// copied either way. The consumer and the advanced record share this part.
void convert_combined(const prp_wearable_combined_t& p, kavri_wearable_combined_gaze_t* r) {
  r->gaze_origin_validity = flag(p.gaze_origin_validity);
  copy3(r->gaze_origin_xyz, p.gaze_origin);
  r->gaze_direction_validity = flag(p.gaze_direction_validity);
  copy3(r->gaze_direction_xyz, p.gaze_direction);
}

// The eye fields the three wearable packages share by name; the blink flag is
// the caller's, since the older compound carries openness values instead.
template <typename Eye>
void convert_consumer_eye(const Eye& p, uint32_t blink, kavri_wearable_consumer_eye_t* r) {
  r->pupil_position_validity = flag(p.pupil_position_validity);
  r->pupil_position_xy[0] = p.pupil_position[0];
  r->pupil_position_xy[1] = p.pupil_position[1];
  r->extra_validity = flag(p.extra_validity);
  r->extra_values[0] = p.extra_values[0];
  r->extra_values[1] = p.extra_values[1];
  r->eye_openness_validity = flag(p.eye_openness_validity);
  r->blink = blink;
}

// The fields are looked up by name at compile time, so the older eye type and the advanced one
// both fit without a common base; an eye type lacking one of these fields does not compile.
template <typename Eye>
void convert_advanced_eye(const Eye& p, uint32_t blink, kavri_wearable_advanced_eye_t* r) {
  r->gaze_origin_validity = flag(p.gaze_origin_validity);
  copy3(r->gaze_origin_xyz, p.gaze_origin);
  r->gaze_direction_validity = flag(p.gaze_direction_validity);
  copy3(r->gaze_direction_xyz, p.gaze_direction);
  r->pupil_diameter_validity = flag(p.pupil_diameter_validity);
  r->pupil_diameter = p.pupil_diameter;
  r->pupil_position_validity = flag(p.pupil_position_validity);
  r->pupil_position_xy[0] = p.pupil_position[0];
  r->pupil_position_xy[1] = p.pupil_position[1];
  r->extra_validity = flag(p.extra_validity);
  r->extra_values[0] = p.extra_values[0];
  r->extra_values[1] = p.extra_values[1];
  r->eye_openness_validity = flag(p.eye_openness_validity);
  r->blink = blink;
}

// An eye of the older compound blinks exactly when its openness is 0.0 (NaN compares unequal).
uint32_t blink_of(const prp_wearable_eye_t& eye) { return eye.eye_openness == 0.0f ? 1u : 0u; }
// The newer eyes bring a blink flag of their own. Overloading on the eye type lets the record
// builders below call blink_of without knowing which package they were given.
uint32_t blink_of(const prp_wearable_consumer_eye_t& eye) { return flag(eye.blink); }
uint32_t blink_of(const prp_wearable_advanced_eye_t& eye) { return flag(eye.blink); }

// Used for the older compound and for the consumer package. The offset is a parameter so that a
// caller building two records from one package can give both the same one.
template <typename Package>
kavri_wearable_consumer_data_t consumer_record(const Package& p, int64_t offset) {
  kavri_wearable_consumer_data_t r{};
  // The consumer record gets the host stamp only; advanced_record below sets both stamps.
  r.system_time_stamp = p.timestamp + offset;
  // For the older compound, an openness of 0.0 gives blink 1 and 0.3 gives 0; the openness
  // validity plays no part in that and is passed on separately.
  convert_consumer_eye(p.left, blink_of(p.left), &r.left);
  convert_consumer_eye(p.right, blink_of(p.right), &r.right);
  convert_combined(p.combined, &r.combined);
  r.extra_validity = flag(p.extra_validity);
  r.extra_value = p.extra_value;
  r.flag_1 = flag(p.flag_1);
  r.flag_2 = flag(p.flag_2);
  return r;
}

// The second flag-and-value pair is the caller's (zero for the older compound).
template <typename Package>
kavri_wearable_advanced_data_t advanced_record(const Package& p, int64_t offset) {
  kavri_wearable_advanced_data_t r{};
  r.device_time_stamp = p.timestamp;
  r.system_time_stamp = p.timestamp + offset;
  // The blink value is worked out here and handed down, so convert_advanced_eye need not know
  // where it came from.
  convert_advanced_eye(p.left, blink_of(p.left), &r.left);
  convert_advanced_eye(p.right, blink_of(p.right), &r.right);
  convert_combined(p.combined, &r.combined);
  r.extra_validity = flag(p.extra_validity);
  r.extra_value = p.extra_value;
  r.flag_1 = flag(p.flag_1);
  r.flag_2 = flag(p.flag_2);
  return r;
}

// Single streams use their enum value as the slot, while compound streams are counted from a base,
// so the base must lie above the single stream values or two subscriptions would share a slot.
constexpr int kConsumerSlot = KAVRI_DEVICE_COMPOUND_SLOT_BASE + PRP_COMPOUND_STREAM_ENUM_WEARABLE_CONSUMER;
constexpr int kAdvancedSlot = KAVRI_DEVICE_COMPOUND_SLOT_BASE + PRP_COMPOUND_STREAM_ENUM_WEARABLE_ADVANCED;
constexpr int kGuideSlot = KAVRI_DEVICE_COMPOUND_SLOT_BASE + PRP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ;

// The older, full compound feeds both records, each only when subscribed.
void forward_wearable(const prp_compound_stream_wearable_t& p, kavri_device_t* device) {
  // One reading serves both records, so the consumer and the advanced callback see the same host
  // stamp for the same package.
  const int64_t offset = clock_offset(device);
  // The check spares building a record that nobody takes. The slot may be cleared between check
  // and delivery, in which case deliver finds it empty and does nothing. The mutex is free again
  // between the two deliveries.
  if (slot_set(device, kConsumerSlot)) deliver(device, kConsumerSlot, consumer_record(p, offset));
  if (slot_set(device, kAdvancedSlot)) deliver(device, kAdvancedSlot, advanced_record(p, offset));
}

void forward_wearable_consumer(const prp_compound_stream_wearable_consumer_t& p, kavri_device_t* device) {
  // No slot_set check is made first: this package feeds a single record, and deliver does nothing
  // if the slot is empty.
  deliver(device, kConsumerSlot, consumer_record(p, clock_offset(device)));
}

void forward_wearable_advanced(const prp_compound_stream_wearable_advanced_t& p, kavri_device_t* device) {
  // Starts from the shared part and adds the second pair, which the builder does not fill; both
  // values must be in place before deliver, because the callback runs inside it.
  kavri_wearable_advanced_data_t r = advanced_record(p, clock_offset(device));
  r.second_validity = flag(p.second_validity);
  r.second_value = p.second_value;
  deliver(device, kAdvancedSlot, r);
}

// Same package type as the gaze origin, but the slot is a compound one, fixed here instead of
// being passed in.
void forward_user_position_guide(const prp_stream_gaze_origin_t& p, kavri_device_t* device) {
  kavri_user_position_guide_t r{};
  r.system_time_stamp = p.timestamp + clock_offset(device);
  copy_eye_pair(p, &r);
  deliver(device, kGuideSlot, r);
}

}  // namespace

void forward_image_collection_stream(const prp_stream_image_collection_t* p, kavri_device_t* device) {
  // Must come before the copying: the loops below are bounded by these counts alone and would
  // write past the record's arrays. Counts equal to the limits still pass. Unlike an image list or
  // a set of faces, the collection is refused whole, not cut.
  if (p->region_count > KAVRI_MAX_IMAGE_COLLECTION_REGIONS || p->point_count > KAVRI_MAX_IMAGE_COLLECTION_POINTS) {
    INTERNAL_LOG_KAVRI_ERROR(device->api, KAVRI_ERROR_INTERNAL);
    return;
  }
  kavri_image_collection_t r{};
  r.device_time_stamp = p->timestamp;
  r.system_time_stamp = p->timestamp + clock_offset(device);
  std::memcpy(r.image_values, p->image_values, sizeof r.image_values);
  r.region_count = p->region_count;
  // Copies just the regions in use; the remaining rows keep the zeros of the initialiser. The
  // points below are treated the same way.
  for (uint32_t i = 0; i < r.region_count; ++i) std::memcpy(r.regions[i], p->regions[i].values, sizeof r.regions[i]);
  std::memcpy(r.extra_values, p->extra_values, sizeof r.extra_values);
  r.point_count = p->point_count;
  for (uint32_t i = 0; i < r.point_count; ++i) std::memcpy(r.points[i], p->points[i].values, sizeof r.points[i]);
  // The image bytes stay in the package and are lent through the pointer, so they add nothing to
  // the record on the stack.
  r.data_size = p->data_length;
  r.data = p->data;
  // The slot is written out because this function is not given one; it equals the value the stream
  // receiver would have passed.
  deliver(device, PRP_STREAM_ENUM_IMAGE_COLLECTION, r);
}

void forward_multiple_faces_stream(const prp_stream_multiple_faces_t* p, kavri_device_t* device) {
  kavri_multiple_faces_t r{};
  r.device_time_stamp = p->timestamp;
  r.system_time_stamp = p->timestamp + clock_offset(device);
  r.validity = flag(p->validity);
  // Surplus faces are left out, and face_count tells how many were kept, not how many the package
  // reported.
  r.face_count = p->face_count < KAVRI_MAX_FACES ? p->face_count : KAVRI_MAX_FACES;
  for (uint32_t i = 0; i < r.face_count; ++i) {
    std::memcpy(r.faces[i].values, p->faces[i].values, sizeof r.faces[i].values);
    // States up to 2 pass through; a higher one, such as 3, is reported as 0 while the face's
    // values are kept.
    r.faces[i].state = p->faces[i].state <= 2 ? p->faces[i].state : 0;
  }
  deliver(device, PRP_STREAM_ENUM_MULTIPLE_FACES, r);
}

void receive_stream_prp(prp_stream_enum_t stream, const prp_stream_union_t* p, void* user_data) {
  kavri_device_t* device = static_cast<kavri_device_t*>(user_data);
  // Without a package or a device there is nothing to convert or deliver to, so the call ends
  // quietly.
  if (!p || !device) return;
  // For single streams the enum value is the index into the callback slots. It is used only in the
  // cases below, so an unknown stream value does not index the array.
  const int slot = static_cast<int>(stream);
  // The package is a union, and the stream value says which member is filled. A new case must read
  // the member of its own stream and use a converter whose record matches that slot's callback
  // type.
  switch (stream) {
    case PRP_STREAM_ENUM_HEADPOSE: return forward_head_pose(p->headpose, device, slot);
    case PRP_STREAM_ENUM_GAZE_POINT: return forward_gaze_point(p->gaze_point, device, slot);
    case PRP_STREAM_ENUM_RESPONSIVE_GAZE_POINT: return forward_gaze_point(p->responsive_gaze_point, device, slot);
    case PRP_STREAM_ENUM_GAZE_ORIGIN: return forward_gaze_origin(p->gaze_origin, device, slot);
    case PRP_STREAM_ENUM_EYE_POSITION_NORMALIZED: return forward_gaze_origin(p->eye_position_normalized, device, slot);
    case PRP_STREAM_ENUM_ADVANCED_GAZE: return forward_advanced_gaze(p->advanced_gaze, device, slot);
    case PRP_STREAM_ENUM_IMAGE_COLLECTION: return forward_image_collection_stream(&p->image_collection, device);
    case PRP_STREAM_ENUM_LOW_FREQUENCY_HEAD_POSITION:
      return forward_low_frequency_head(p->low_frequency_head_position, device, slot);
    case PRP_STREAM_ENUM_LOW_FREQUENCY_HEAD_ROTATION:
      return forward_low_frequency_head(p->low_frequency_head_rotation, device, slot);
    case PRP_STREAM_ENUM_MULTIPLE_FACES: return forward_multiple_faces_stream(&p->multiple_faces, device);
    case PRP_STREAM_ENUM_WEARABLE_LIMITED_IMAGE:
      return forward_wearable_limited_image(p->wearable_limited_image, device, slot);
    case PRP_STREAM_ENUM_WEARABLE_FOVEATED: return forward_wearable_foveated(p->wearable_foveated, device, slot);
    case PRP_STREAM_ENUM_DIAGNOSTICS_IMAGE: return forward_diagnostics_image(p->diagnostics_image, device, slot);
    case PRP_STREAM_ENUM_SECONDARY_CAMERA_IMAGE: return forward_camera_image(p->secondary_camera_image, device, slot);
    case PRP_STREAM_ENUM_PRIMARY_CAMERA_IMAGE: return forward_camera_image(p->primary_camera_image, device, slot);
    case PRP_STREAM_ENUM_PROXIMITY_DATA_COLLECTION:
      return forward_proximity(p->proximity_data_collection, device, slot);
    case PRP_STREAM_ENUM_WEARABLE_ENTRANCE_PUPIL_POSITION:
      return forward_entrance_pupil(p->wearable_entrance_pupil_position, device, slot);
    case PRP_STREAM_ENUM_WEARABLE_DIAGNOSTICS_IMAGE:
      return forward_wearable_image(p->wearable_diagnostics_image, device, slot);
    case PRP_STREAM_ENUM_WEARABLE_IMAGE: return forward_wearable_image(p->wearable_image, device, slot);
    case PRP_STREAM_ENUM_DEVICE_LOG: return forward_device_log(p->device_log, device, slot);
    case PRP_STREAM_ENUM_ABSOLUTE_EYE_OPENNESS:
      return forward_absolute_eye_openness(p->absolute_eye_openness, device, slot);
    // These packages are told apart by an id as well as by the stream, so they bypass the slot
    // table. Id, data and length are handed on; no time stamp goes with them.
    case PRP_STREAM_ENUM_CUSTOM:
      return deliver_keyed_stream(device, KAVRI_KEYED_STREAM_CUSTOM, p->custom.custom_stream_id, p->custom.data,
                                  p->custom.data_length);
    case PRP_STREAM_ENUM_ALGO_DEBUG:
      return deliver_keyed_stream(device, KAVRI_KEYED_STREAM_ALGO_DEBUG, p->algo_debug.algorithm_box_id,
                                  p->algo_debug.data, p->algo_debug.data_length);
#if KAVRI_LEAN
    // These three cases exist only in lean builds; elsewhere the same streams fall through to the
    // default and are dropped.
    case PRP_STREAM_ENUM_DIGITAL_SYNC_PORT: return forward_digital_syncport(p->digital_syncport, device, slot);
    case PRP_STREAM_ENUM_FACIAL_LANDMARKS_3D:
      return forward_facial_landmarks_3d(p->facial_landmarks_3d, device, slot);
    case PRP_STREAM_ENUM_GAZE: return forward_gaze(p->gaze, device, slot);
#endif
    // Compound components and unknown streams are not delivered.
    default: return;
  }
}

void receive_compound_stream_prp(prp_compound_stream_enum_t stream, const prp_compound_stream_union_t* p,
                                 void* user_data) {
  kavri_device_t* device = static_cast<kavri_device_t*>(user_data);
  if (!p || !device) return;
  // The slot is not derived from the stream here, since the older wearable compound feeds the
  // consumer and the advanced slot at once; the converters name their slots themselves.
  switch (stream) {
    case PRP_COMPOUND_STREAM_ENUM_WEARABLE: return forward_wearable(p->wearable, device);
    case PRP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ:
      return forward_user_position_guide(p->user_position_guide_xyz, device);
    case PRP_COMPOUND_STREAM_ENUM_WEARABLE_CONSUMER: return forward_wearable_consumer(p->wearable_consumer, device);
    case PRP_COMPOUND_STREAM_ENUM_WEARABLE_ADVANCED: return forward_wearable_advanced(p->wearable_advanced, device);
    default: return;
  }
}
