// Every callback runs the same steps: take a message from the device's pool,
// fill it from the module's record (a fill may refuse the sample), let a
// property notification pass the cache, and queue the message for the
// subscription sender. Data buffers are copied with the service's allocator
// and belong to the message; the pool frees them when it comes back.
#include "platform_runtimes/common/ipc_service/src/device_callbacks.h"

#include <algorithm>
#include <cstring>

#include "platform_runtimes/common/ipc_service/src/device.h"
#include "platform_runtimes/common/ipc_service/src/pr_ipc_util.h"
#include "platform_runtimes/common/ipc_service/src/statistics.h"

namespace pris {

namespace {

// Tag of the source in each log call here; it follows the device id, which names the device the
// line is about.
constexpr const char* kFile = "device_callbacks";
// The two texts differ by one trailing space. Camera images and device log texts report with the
// second, the other buffer copies with the first, so a search through the log for the exact line
// has to allow for both.
constexpr char kAllocationFailed[] = "MEMORY ALLOCATION FAILED";
constexpr char kAllocationFailedSpaced[] = "MEMORY ALLOCATION FAILED ";

// The device argument is expanded twice, so pass a plain pointer and no expression with side
// effects. The text after the level is a printf-style format; fixed texts held in variables go
// through "%s".
#define CALLBACK_LOG(device, level, ...) PRIS_LOGF(&(device)->log, (level), (device)->device_id, kFile, __VA_ARGS__)

// Steps shared by every kind; `fill` returns false to refuse the sample.
template <typename Fill>
void perform_subscription_callback(device_t* device, prp_operation_enum_t operation, uint32_t kind, Fill fill) {
  // The entry is the handle on a pooled message. From here it must end in exactly one of two
  // places: back in the pool, when the sample is refused or absorbed by the cache, or on the
  // subscription ring. Any new early return needs a release, otherwise the pool loses a message
  // for good.
  client_message_t entry;
  // With no message left the sample is dropped with a warning. The fill has not run yet, so no
  // buffer has been allocated and there is nothing to undo.
  if (!message_pool_acquire_client_message(&device->pool, &entry)) {
    ::pris::logf(&device->log, PRIS_LOG_LEVEL_WARNING, device->device_id, kFile, "perform_subscription_callback",
                 __LINE__, "Failed to allocate message from message pool");
    return;
  }
  prp_message_t& message = *entry.message;
  message.operation = operation;
  message.kind = kind;  // first, so that the pool knows which buffers the message owns
  // The fill runs before this function returns, which is why the callbacks can pass lambdas that
  // capture the module's record by reference. After a refusal the release also takes care of
  // buffers the fill had already attached, for example the first of two images when copying the
  // second one failed.
  if (!fill(message.payload)) {
    message_pool_release_client_message(&device->pool, &entry);
    return;
  }
  // Tested after the fill because the cache needs the finished value. The cast lets the cache read
  // the message from its kind onwards as one notification, so the property id and the payload have
  // to stay laid out as in that record. Stream and compound packages skip this test and go
  // straight to the ring.
  if (operation == PRP_OPERATION_ENUM_PROPERTY_NOTIFICATION &&
      property_cache_update(&device->property_cache, reinterpret_cast<prp_property_notification_t*>(&message.kind))) {
    // The first value since the cache was emptied: kept for later subscribers.
    message_pool_release_client_message(&device->pool, &entry);
    return;
  }
  // From here on the message belongs to whoever takes it off the ring, so it is neither released
  // nor touched again in this function.
  circular_buffer_write(&device->subscription_packages, &entry);
  // Signalled after the write, so that a sender woken by it finds the package already queued. The
  // event belongs to the service, not to the device; without a service or an event the package
  // simply stays on the ring until the sender runs for another reason.
  if (device->service && device->service->subscription_wake) sif_simp_event_signal(device->service->subscription_wake);
}

// Turns the untyped user pointer of a module callback into the device and narrows the payload to
// its stream member, so that a fill cannot write to the wrong part of the union. The fill also
// gets the device, for its allocator and its log. A null user pointer drops the sample before a
// message is taken.
template <typename Fill>
void stream(void* user, prp_stream_enum_t stream_id, Fill fill) {
  if (!user) return;
  auto* device = static_cast<device_t*>(user);
  perform_subscription_callback(device, PRP_OPERATION_ENUM_STREAM_PACKAGE, stream_id,
                                [&](prp_payload_union_t& payload) { return fill(device, payload.stream); });
}

// Same path as for streams, with the operation and the union member of compound streams. The
// operation tells the two apart, so a compound id may have the same number as a stream id.
template <typename Fill>
void compound(void* user, prp_compound_stream_enum_t stream_id, Fill fill) {
  if (!user) return;
  auto* device = static_cast<device_t*>(user);
  perform_subscription_callback(device, PRP_OPERATION_ENUM_COMPOUND_STREAM_PACKAGE, stream_id,
                                [&](prp_payload_union_t& payload) { return fill(device, payload.compound_stream); });
}

// Same path again, but the operation used here is the one that makes the shared steps offer the
// value to the property cache before queueing it.
template <typename Fill>
void property(void* user, prp_property_enum_t property_id, Fill fill) {
  if (!user) return;
  auto* device = static_cast<device_t*>(user);
  perform_subscription_callback(device, PRP_OPERATION_ENUM_PROPERTY_NOTIFICATION, property_id,
                                [&](prp_payload_union_t& payload) { return fill(device, payload.property); });
}

// A module flag counts as set when it is exactly 1; a word such as 2 gives false. Some fields are
// tested with != 0 instead, and the two tests must not be swapped, since they differ for every
// word above 1.
bool valid(uint32_t word) { return word == 1; }

// Exactly one of data and size given: a record that cannot be right.
bool mismatched(const void* data, uint64_t size) { return (data == nullptr) != (size == 0); }

// Copies a module buffer into one the message owns; nothing for size 0.
// The pointer and length are set as soon as the buffer exists.
template <typename Length>
bool copy_data(device_t* device, const void* data, uint64_t size, const void** out, Length* out_size,
               const char* failure_line) {
  *out = nullptr;
  *out_size = 0;
  // Having nothing to copy is a success: the message goes out with a null pointer and length 0. A
  // null pointer with a non-zero size ends here too, unless the callback has already turned it
  // away with the mismatch test.
  if (size == 0 || !data) return true;
  const pris_custom_alloc_t& allocator = device->pool.allocator;
  // Sizes arrive as 64 bits. Where size_t has 32 bits, a size of 4 GiB or more would be cut by the
  // cast and too small a buffer allocated; the comparison turns that case into an ordinary
  // allocation failure.
  void* copy = size <= SIZE_MAX ? allocator.malloc_func(allocator.user_data, static_cast<size_t>(size)) : nullptr;
  if (!copy) {
    // The text comes from the caller because the kinds do not share one spelling. Returning false
    // makes the shared steps release the whole message, so no package goes out without its data.
    CALLBACK_LOG(device, PRIS_LOG_LEVEL_ERROR, "%s", failure_line);
    return false;
  }
  std::memcpy(copy, data, static_cast<size_t>(size));
  *out = copy;
  *out_size = size;
  return true;
}

// A count reported by the module, cut to the room of the record.
uint32_t clamp_count(int64_t count, uint32_t room) {
  // The clamp is done in signed 64 bits, so a negative count becomes 0 instead of a huge unsigned
  // number. With room for 10 entries, -1 gives 0, 4 gives 4 and 12 gives 10; entries past the room
  // are dropped without a log line.
  return static_cast<uint32_t>(std::clamp<int64_t>(count, 0, room));
}

// Taking both arrays by reference makes the compiler insist on the same element count on both
// sides, and sizeof then covers the whole array: 12 bytes for three floats. With pointers it would
// be the size of a pointer.
template <size_t N>
void copy_floats(float (&to)[N], const float (&from)[N]) {
  std::memcpy(to, from, sizeof to);
}

// Words of another declared type, copied unchanged.
template <typename To, typename From>
void copy_bits(To& to, const From& from) {
  // The check covers the total width alone. Two records of equal size with their fields in another
  // order would still compile, so a change to either type needs a look at the order as well.
  static_assert(sizeof to == sizeof from, "same width");
  std::memcpy(&to, &from, sizeof to);
}

// Shared by three streams and one compound stream. The last argument selects the validity test:
// true accepts any non-zero word and is passed for the wearable entrance pupil position, the
// others require exactly 1. The points are copied whatever the flags say, so a reader has to look
// at the flag first.
void fill_eye_points(prp_stream_gaze_origin_t& out, const platmod_stream_eye_points_t& in, bool any_non_zero) {
  out.timestamp = in.timestamp_us;
  out.left_validity = any_non_zero ? in.left_validity != 0 : valid(in.left_validity);
  copy_floats(out.left, in.left);
  out.right_validity = any_non_zero ? in.right_validity != 0 : valid(in.right_validity);
  copy_floats(out.right, in.right);
}

// Used for the plain and the responsive gaze point, which arrive in the same module record. The
// coordinates are copied even when the validity is false.
void fill_gaze_point(prp_stream_gaze_point_t& out, const platmod_stream_gaze_point_t& in) {
  out.timestamp = in.timestamp_us;
  out.validity = valid(in.validity);
  out.x = in.x;
  out.y = in.y;
}

// Field names differ between the two sides: the normalized eye position of the module becomes the
// position in the track box. The gaze point on the display is copied without a flag of its own,
// next to the gaze point and its validity.
void fill_advanced_eye(prp_advanced_gaze_eye_t& out, const platmod_advanced_gaze_eye_t& in) {
  out.gaze_origin_validity = valid(in.gaze_origin_validity);
  copy_floats(out.gaze_origin, in.gaze_origin);
  out.position_in_track_box_validity = valid(in.eye_position_normalized_validity);
  copy_floats(out.position_in_track_box, in.eye_position_normalized);
  out.gaze_point_validity = valid(in.gaze_point_validity);
  copy_floats(out.gaze_point, in.gaze_point);
  copy_floats(out.gaze_point_on_display, in.gaze_point_on_display);
  out.eyeball_center_validity = valid(in.eyeball_center_validity);
  copy_floats(out.eyeball_center, in.eyeball_center);
  out.pupil_validity = valid(in.pupil_validity);
  out.pupil_diameter = in.pupil_diameter;
}

// Serves both position and rotation; the module delivers the rotation in the head position record
// as well, and the stream id alone tells them apart.
void fill_low_frequency_head(prp_stream_low_frequency_head_t& out, const platmod_stream_head_position_t& in) {
  out.timestamp = in.timestamp_us;
  out.validity = valid(in.validity);
  copy_floats(out.value, in.value);
}

// The buffer is copied last and its result is the result of the fill, so a failed allocation
// refuses the image as a whole instead of sending its description without pixels.
bool fill_camera_image(device_t* device, prp_stream_camera_image_t& out, const platmod_stream_camera_image_t& in) {
  out.timestamp = in.timestamp_us;
  std::memcpy(out.values, in.values, sizeof out.values);
  return copy_data(device, in.data, in.size, &out.data, &out.data_length, kAllocationFailedSpaced);
}

bool fill_wearable_image(device_t* device, prp_stream_wearable_image_t& out, const platmod_stream_wearable_image_t& in) {
  out.timestamp = in.timestamp_us;
  out.value_a = in.value_a;
  out.value_b = in.value_b;
  // The clamped count is what goes into the message and what bounds the loop, so the number a
  // client reads always matches the entries filled in.
  out.image_count = clamp_count(in.region_count, PRP_WEARABLE_IMAGE_MAX_IMAGES);
  for (uint32_t i = 0; i < out.image_count; ++i) std::memcpy(out.images[i].values, in.regions[i], sizeof in.regions[i]);
  return copy_data(device, in.data, in.size, &out.data, &out.data_length, kAllocationFailed);
}

// Both eyes' combined gaze has the same form in the three wearable compound streams, so they share
// this copy.
void fill_combined(prp_wearable_combined_t& out, const platmod_wearable_combined_t& in) {
  out.gaze_origin_validity = valid(in.gaze_origin_validity);
  copy_floats(out.gaze_origin, in.gaze_origin);
  out.gaze_direction_validity = valid(in.gaze_direction_validity);
  copy_floats(out.gaze_direction, in.gaze_direction);
}

// Each measured value travels with its own flag, and is copied even when that flag is false. One
// eye can thus have a valid pupil diameter and an invalid gaze direction in the same sample.
void fill_wearable_eye(prp_wearable_eye_t& out, const platmod_wearable_eye_t& in) {
  out.gaze_origin_validity = valid(in.gaze_origin_validity);
  copy_floats(out.gaze_origin, in.gaze_origin);
  out.gaze_direction_validity = valid(in.gaze_direction_validity);
  copy_floats(out.gaze_direction, in.gaze_direction);
  out.pupil_diameter_validity = valid(in.pupil_diameter_validity);
  out.pupil_diameter = in.pupil_diameter;
  out.eye_openness_validity = valid(in.eye_openness_validity);
  out.eye_openness = in.eye_openness;
  out.pupil_position_validity = valid(in.pupil_position_validity);
  copy_floats(out.pupil_position, in.pupil_position);
  out.extra_validity = valid(in.extra_validity);
  copy_floats(out.extra_values, in.extra_values);
}

// Two tests are mixed here: position and extra values need a flag of exactly 1, while eye openness
// validity and blink accept any non-zero word. A word of 2 is therefore false for the first pair
// and true for the second.
void fill_consumer_eye(prp_wearable_consumer_eye_t& out, const platmod_wearable_consumer_eye_t& in) {
  out.pupil_position_validity = valid(in.pupil_position_validity);
  copy_floats(out.pupil_position, in.pupil_position);
  out.extra_validity = valid(in.extra_validity);
  copy_floats(out.extra_values, in.extra_values);
  out.eye_openness_validity = in.eye_openness_validity != 0;
  out.blink = in.blink != 0;
}

// Gaze, pupil and extra flags need exactly 1, openness validity and blink any non-zero word, as
// for the consumer eye.
void fill_advanced_wearable_eye(prp_wearable_advanced_eye_t& out, const platmod_wearable_advanced_eye_t& in) {
  out.gaze_origin_validity = valid(in.gaze_origin_validity);
  copy_floats(out.gaze_origin, in.gaze_origin);
  out.gaze_direction_validity = valid(in.gaze_direction_validity);
  copy_floats(out.gaze_direction, in.gaze_direction);
  out.pupil_diameter_validity = valid(in.pupil_diameter_validity);
  out.pupil_diameter = in.pupil_diameter;
  out.pupil_position_validity = valid(in.pupil_position_validity);
  copy_floats(out.pupil_position, in.pupil_position);
  out.extra_validity = valid(in.extra_validity);
  copy_floats(out.extra_values, in.extra_values);
  out.eye_openness_validity = in.eye_openness_validity != 0;
  out.blink = in.blink != 0;
}

// A status 0 to 2 copied; any other is 0, with the warning.
uint32_t known_status(device_t* device, uint32_t status, const char* warning) {
  // Used where module and protocol share the numbers 0 to 2, so no shift is applied. A 3 is logged
  // and sent as 0; the notification itself still goes out.
  if (status <= 2) return status;
  CALLBACK_LOG(device, PRIS_LOG_LEVEL_WARNING, "%s", warning);
  return 0;
}

// The pointer to member names the union member to write, so one body serves the yes-or-no
// properties. The id and the member are passed separately and nothing checks that they belong
// together; a caller has to keep the pair right.
void bool_property(void* device, prp_property_enum_t id, platmod_bool_t value, bool prp_property_union_t::*member) {
  property(device, id, [&](device_t*, prp_property_union_t& out) {
    out.*member = valid(value);
    return true;
  });
}

}  // namespace

// The value already has the protocol's type, so it is stored without a mapping or a range check.
void field_of_use_callback(device_t* device, prp_field_of_use_t use) {
  property(device, PRP_PROPERTY_ENUM_FIELD_OF_USE, [&](device_t*, prp_property_union_t& out) {
    out.field_of_use = use;
    return true;
  });
}

// ---- Stream packages ----

void custom_callback(const platmod_stream_custom_t* value, void* device) {
  // Checked before a message is taken, so a bad record costs the pool nothing. Null data with size
  // 0 passes and becomes a package without data; a pointer with size 0, or a null pointer with
  // size 100, is dropped without a log line.
  if (!value || mismatched(value->data, value->size)) return;
  stream(device, PRP_STREAM_ENUM_CUSTOM, [&](device_t* d, prp_stream_union_t& out) {
    // All custom streams share one message kind, so this id inside the payload is what separates
    // them for subscribers.
    out.custom.custom_stream_id = value->custom_stream_id;
    return copy_data(d, value->data, value->size, &out.custom.data, &out.custom.data_length, kAllocationFailed);
  });
}

void algo_debug_callback(const platmod_stream_algo_debug_t* value, void* device) {
  if (!value || mismatched(value->data, value->size)) return;
  stream(device, PRP_STREAM_ENUM_ALGO_DEBUG, [&](device_t* d, prp_stream_union_t& out) {
    // As with custom streams, the kind is the same for every box and the id in the payload tells
    // them apart.
    out.algo_debug.algorithm_box_id = value->algorithm_box_id;
    return copy_data(d, value->data, value->size, &out.algo_debug.data, &out.algo_debug.data_length,
                     kAllocationFailed);
  });
}

void head_pose_callback(const platmod_stream_head_pose_t* value, void* device) {
  if (!value) return;
  stream(device, PRP_STREAM_ENUM_HEADPOSE, [&](device_t*, prp_stream_union_t& out) {
    prp_stream_headpose_t& pose = out.headpose;
    pose.timestamp = value->timestamp_us;
    pose.position_validity = valid(value->position_validity);
    // The position is written when its flag is set; otherwise the field keeps what the message
    // held when it came from the pool. The rotation below is copied in any case, with one flag for
    // each of its three parts.
    if (pose.position_validity) copy_floats(pose.position, value->position);
    for (int i = 0; i < 3; ++i) pose.rotation_validity[i] = valid(value->rotation_validity[i]);
    copy_floats(pose.rotation, value->rotation);
    return true;
  });
  log_statistics_headpose(value, static_cast<device_t*>(device)->service->statistics);
}

void gaze_point_callback(const platmod_stream_gaze_point_t* value, void* device) {
  if (!value) return;
  stream(device, PRP_STREAM_ENUM_GAZE_POINT, [&](device_t*, prp_stream_union_t& out) {
    fill_gaze_point(out.gaze_point, *value);
    return true;
  });
}

void responsive_gaze_point_callback(const platmod_stream_gaze_point_t* value, void* device) {
  if (!value) return;
  stream(device, PRP_STREAM_ENUM_RESPONSIVE_GAZE_POINT, [&](device_t*, prp_stream_union_t& out) {
    // Written to its own union member although the record is the same as for the plain gaze point;
    // the member has to match the stream id given above.
    fill_gaze_point(out.responsive_gaze_point, *value);
    return true;
  });
}

void gaze_origin_callback(const platmod_stream_eye_points_t* value, void* device) {
  if (!value) return;
  stream(device, PRP_STREAM_ENUM_GAZE_ORIGIN, [&](device_t*, prp_stream_union_t& out) {
    fill_eye_points(out.gaze_origin, *value, false);
    return true;
  });
}

void eye_position_normalized_callback(const platmod_stream_eye_points_t* value, void* device) {
  if (!value) return;
  stream(device, PRP_STREAM_ENUM_EYE_POSITION_NORMALIZED, [&](device_t*, prp_stream_union_t& out) {
    fill_eye_points(out.eye_position_normalized, *value, false);
    return true;
  });
}

void wearable_entrance_pupil_position_callback(const platmod_stream_eye_points_t* value, void* device) {
  if (!value) return;
  stream(device, PRP_STREAM_ENUM_WEARABLE_ENTRANCE_PUPIL_POSITION, [&](device_t*, prp_stream_union_t& out) {
    // The one caller that accepts any non-zero validity word, by passing true; with the strict
    // test, samples flagged by another value would reach clients as invalid.
    fill_eye_points(out.wearable_entrance_pupil_position, *value, true);
    return true;
  });
}

void advanced_gaze_callback(const platmod_stream_advanced_gaze_t* value, void* device) {
  if (!value) return;
  stream(device, PRP_STREAM_ENUM_ADVANCED_GAZE, [&](device_t*, prp_stream_union_t& out) {
    out.advanced_gaze.timestamp = value->timestamp_us;
    fill_advanced_eye(out.advanced_gaze.left, value->left);
    fill_advanced_eye(out.advanced_gaze.right, value->right);
    return true;
  });
}

void image_collection_callback(const platmod_stream_image_collection_t* value, void* device) {
  // Same test as for custom streams: data without a size, or a size without data, is dropped
  // before a message is taken.
  if (!value || mismatched(value->data, value->data_size)) return;
  stream(device, PRP_STREAM_ENUM_IMAGE_COLLECTION, [&](device_t* d, prp_stream_union_t& out) {
    prp_stream_image_collection_t& image = out.image_collection;
    image.timestamp = value->timestamp_us;
    std::memcpy(image.image_values, value->column2_to_7, sizeof image.image_values);
    // Regions and points are both cut to the room of the record, each with its own limit. Image
    // data is copied in full whatever these counts become.
    image.region_count = clamp_count(value->region_group_count, PRP_IMAGE_COLLECTION_MAX_REGIONS);
    for (uint32_t i = 0; i < image.region_count; ++i) copy_bits(image.regions[i], value->region_groups[i]);
    std::memcpy(image.extra_values, value->column9_to_13, sizeof image.extra_values);
    image.point_count = clamp_count(value->led_count, PRP_IMAGE_COLLECTION_MAX_POINTS);
    for (uint32_t i = 0; i < image.point_count; ++i) copy_bits(image.points[i], value->leds[i]);
    // Left for last because it is the one step that can fail; the fields above own no memory.
    return copy_data(d, value->data, value->data_size, &image.data, &image.data_length, kAllocationFailed);
  });
}

void low_frequency_head_position_callback(const platmod_stream_head_position_t* value, void* device) {
  if (!value) return;
  stream(device, PRP_STREAM_ENUM_LOW_FREQUENCY_HEAD_POSITION, [&](device_t*, prp_stream_union_t& out) {
    fill_low_frequency_head(out.low_frequency_head_position, *value);
    return true;
  });
}

void low_frequency_head_rotation_callback(const platmod_stream_head_position_t* value, void* device) {
  if (!value) return;
  stream(device, PRP_STREAM_ENUM_LOW_FREQUENCY_HEAD_ROTATION, [&](device_t*, prp_stream_union_t& out) {
    fill_low_frequency_head(out.low_frequency_head_rotation, *value);
    return true;
  });
}

void multiple_faces_callback(const platmod_stream_multiple_faces_t* value, void* device) {
  if (!value) return;
  stream(device, PRP_STREAM_ENUM_MULTIPLE_FACES, [&](device_t*, prp_stream_union_t& out) {
    prp_stream_multiple_faces_t& faces = out.multiple_faces;
    faces.timestamp = value->timestamp_us;
    faces.validity = valid(value->validity);
    // The loop runs over the clamped count, so faces beyond the room of the record are left out
    // and the rest are still sent.
    faces.face_count = clamp_count(value->face_count, PRP_MULTIPLE_FACES_MAX_FACES);
    for (uint32_t i = 0; i < faces.face_count; ++i) {
      const platmod_face_t& face = value->faces[i];
      std::memcpy(faces.faces[i].values, face.values, sizeof face.values);
      // Has to follow the memcpy: the value at index 4 comes from a separate module field, and
      // copying afterwards could overwrite it.
      faces.faces[i].values[4] = face.value_5;
      // A state above 2 is not passed on and leaves the field as it was; there is no log line for
      // it.
      if (face.state <= 2) faces.faces[i].state = face.state;
    }
    return true;
  });
}

void wearable_limited_image_callback(const platmod_stream_wearable_limited_image_t* value, void* device) {
  if (!value) return;
  stream(device, PRP_STREAM_ENUM_WEARABLE_LIMITED_IMAGE, [&](device_t* d, prp_stream_union_t& out) {
    prp_stream_wearable_limited_image_t& image = out.wearable_limited_image;
    image.timestamp = value->timestamp_us;
    image.value_a = value->value;
    std::memcpy(image.first_image_values, value->images[0].values, sizeof image.first_image_values);
    std::memcpy(image.second_image_values, value->images[1].values, sizeof image.second_image_values);
    // The && stops after a failed first copy. When the second one fails, the first buffer is
    // already recorded in the message and is freed when the refused message goes back to the pool.
    // Either image may be empty without refusing the sample.
    return copy_data(d, value->images[0].data, value->images[0].size, &image.first_image, &image.first_image_length,
                     kAllocationFailed) &&
           copy_data(d, value->images[1].data, value->images[1].size, &image.second_image,
                     &image.second_image_length, kAllocationFailed);
  });
}

void wearable_foveated_callback(const platmod_stream_wearable_foveated_gaze_t* value, void* device) {
  if (!value) return;
  stream(device, PRP_STREAM_ENUM_WEARABLE_FOVEATED, [&](device_t* d, prp_stream_union_t& out) {
    prp_stream_wearable_foveated_t& gaze = out.wearable_foveated;
    gaze.timestamp = value->timestamp_us;
    // States 0 to 2 are copied unchanged. Anything else is logged and leaves the field untouched,
    // while the rest of the sample is still sent.
    if (value->tracking_state <= 2)
      gaze.tracking_state = value->tracking_state;
    else
      CALLBACK_LOG(d, PRIS_LOG_LEVEL_WARNING, "Received unknown wearable foveated tracking state ");
    // The copy is as long as the destination, and the value at index 9 of the same module array
    // then goes to a field of its own.
    std::memcpy(gaze.groups, value->values, sizeof gaze.groups);
    gaze.value_b = value->values[9];
    return true;
  });
}

void diagnostics_image_callback(const platmod_stream_diagnostics_image_t* value, void* device) {
  if (!value) return;
  stream(device, PRP_STREAM_ENUM_DIAGNOSTICS_IMAGE, [&](device_t* d, prp_stream_union_t& out) {
    prp_stream_diagnostics_image_t& image = out.diagnostics_image;
    image.timestamp = value->timestamp_us;
    image.value_a = value->bits_per_pixel;
    image.value_b = value->padding_bits_per_pixel;
    image.image_count = clamp_count(value->region_count, PRP_DIAGNOSTICS_IMAGE_MAX_IMAGES);
    for (uint32_t i = 0; i < image.image_count; ++i)
      std::memcpy(image.images[i].values, value->regions[i], sizeof image.images[i].values);
    // The protocol numbers are one higher than the module's, which keeps 0 free for unknown: 0, 1
    // and 2 become 1, 2 and 3, while 3 becomes 0 with a warning. An unknown type does not refuse
    // the image.
    if (value->image_type <= 2) {
      image.image_type = value->image_type + 1;
    } else {
      image.image_type = 0;
      CALLBACK_LOG(d, PRIS_LOG_LEVEL_WARNING, "Received unknown diagnostics image type");
    }
    return copy_data(d, value->data, value->size, &image.data, &image.data_length, kAllocationFailed);
  });
}

void secondary_camera_image_callback(const platmod_stream_camera_image_t* value, void* device) {
  if (!value) return;
  stream(device, PRP_STREAM_ENUM_SECONDARY_CAMERA_IMAGE, [&](device_t* d, prp_stream_union_t& out) {
    return fill_camera_image(d, out.secondary_camera_image, *value);
  });
}

void primary_camera_image_callback(const platmod_stream_camera_image_t* value, void* device) {
  if (!value) return;
  stream(device, PRP_STREAM_ENUM_PRIMARY_CAMERA_IMAGE, [&](device_t* d, prp_stream_union_t& out) {
    return fill_camera_image(d, out.primary_camera_image, *value);
  });
}

void proximity_data_collection_callback(const platmod_stream_proximity_data_collection_t* value, void* device) {
  if (!value) return;
  stream(device, PRP_STREAM_ENUM_PROXIMITY_DATA_COLLECTION, [&](device_t*, prp_stream_union_t& out) {
    out.proximity_data_collection.timestamp = value->timestamp_us;
    // The length is taken from the module's array, so the protocol array has to be at least as
    // large.
    std::memcpy(out.proximity_data_collection.values, value->values, sizeof value->values);
    return true;
  });
}

void wearable_diagnostics_image_callback(const platmod_stream_wearable_image_t* value, void* device) {
  if (!value) return;
  stream(device, PRP_STREAM_ENUM_WEARABLE_DIAGNOSTICS_IMAGE, [&](device_t* d, prp_stream_union_t& out) {
    return fill_wearable_image(d, out.wearable_diagnostics_image, *value);
  });
}

void wearable_image_callback(const platmod_stream_wearable_image_t* value, void* device) {
  if (!value) return;
  stream(device, PRP_STREAM_ENUM_WEARABLE_IMAGE, [&](device_t* d, prp_stream_union_t& out) {
    return fill_wearable_image(d, out.wearable_image, *value);
  });
}

void device_log_callback(const platmod_stream_device_log_group_t* value, void* device) {
  if (!value) return;
  stream(device, PRP_STREAM_ENUM_DEVICE_LOG, [&](device_t* d, prp_stream_union_t& out) {
    prp_stream_device_log_t& log = out.device_log;
    // A null entry list counts as empty whatever count it claims, and a longer list is cut to the
    // room of the record. Later entries are dropped without a log line.
    const uint32_t count = value->entries ? std::min<uint32_t>(value->count, PRP_DEVICE_LOG_MAX_ENTRIES) : 0;
    const pris_custom_alloc_t& allocator = d->pool.allocator;
    for (uint32_t i = 0; i < count; ++i) {
      const platmod_device_log_entry_t& entry = value->entries[i];
      prp_device_log_entry_t& copy = log.entries[i];
      copy.timestamp = entry.value;
      if (entry.text) {
        const size_t length = std::strlen(entry.text);
        // Each text gets its own allocation, one byte longer than strlen reports so that the
        // terminator is copied too: "abc" takes 4 bytes. It must come from the pool's allocator,
        // since the pool is what frees it.
        auto* text = static_cast<char*>(allocator.malloc_func(allocator.user_data, length + 1));
        if (!text) {
          CALLBACK_LOG(d, PRIS_LOG_LEVEL_ERROR, "%s", kAllocationFailedSpaced);
          return false;
        }
        std::memcpy(text, entry.text, length + 1);
        copy.text = text;
      }
      // Raised entry by entry, not once at the end. If the text of the third entry cannot be
      // allocated, the count stands at 2 and the release frees the two texts already made.
      log.entry_count = i + 1;  // the pool frees the texts of the counted entries
    }
    // Needed for an empty list, where the loop never runs and would leave the count unset.
    log.entry_count = count;
    return true;
  });
}

void absolute_eye_openness_callback(const platmod_stream_absolute_eye_openness_t* value, void* device) {
  if (!value) return;
  stream(device, PRP_STREAM_ENUM_ABSOLUTE_EYE_OPENNESS, [&](device_t*, prp_stream_union_t& out) {
    prp_stream_absolute_eye_openness_t& openness = out.absolute_eye_openness;
    openness.timestamp = value->timestamp_us;
    // Each eye has its own flag, and the openness is copied whether or not the flag is set.
    openness.left_validity = valid(value->left_validity);
    openness.left_openness = value->left_openness;
    openness.right_validity = valid(value->right_validity);
    openness.right_openness = value->right_openness;
    return true;
  });
}

// ---- Compound stream packages ----

void wearable_callback(const platmod_compound_stream_wearable_t* value, void* user) {
  // The user pointer is tested here as well as in the shared helper because the device is already
  // needed below, for the warning.
  if (!value || !user) return;
  auto* device = static_cast<device_t*>(user);
  // Unlike the other lists, too many improvements drop the whole sample instead of being cut. That
  // is also what lets the loop below use the module's count without a clamp; removing the test
  // would let it write past the array.
  if (value->tracking_improvement_count > PRP_WEARABLE_MAX_TRACKING_IMPROVEMENTS) {
    CALLBACK_LOG(device, PRIS_LOG_LEVEL_WARNING, "No of tracking improvements are bigger than the array size");
    return;
  }
  compound(device, PRP_COMPOUND_STREAM_ENUM_WEARABLE, [&](device_t*, prp_compound_stream_union_t& out) {
    prp_compound_stream_wearable_t& wearable = out.wearable;
    wearable.timestamp = value->timestamp_us;
    wearable.value_a = value->value_a;
    wearable.value_b = value->value_b;
    fill_wearable_eye(wearable.left, value->left);
    fill_wearable_eye(wearable.right, value->right);
    fill_combined(wearable.combined, value->combined);
    wearable.tracking_improvement_count = value->tracking_improvement_count;
    for (uint32_t i = 0; i < value->tracking_improvement_count; ++i) {
      const uint32_t kind = value->tracking_improvements[i];
      // Shifted by one, so that 0 can mean unknown: 0 becomes 1, 4 becomes 5, and 5 or more
      // becomes 0. Unknown kinds keep their place in the list and are not logged.
      wearable.tracking_improvements[i] = kind <= 4 ? kind + 1 : 0;
    }
    wearable.extra_validity = valid(value->extra_validity);
    // The two sides declare this word with different types, so its bits are copied; an assignment
    // could convert the value.
    copy_bits(wearable.extra_value, value->extra_value);
    wearable.flag_1 = valid(value->flag_1);
    wearable.flag_2 = valid(value->flag_2);
    return true;
  });
}

void user_position_guide_callback(const platmod_stream_eye_points_t* value, void* device) {
  if (!value) return;
  // The module uses the same eye points record as for the gaze origin stream, but this one goes
  // out as a compound stream package.
  compound(device, PRP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ, [&](device_t*, prp_compound_stream_union_t& out) {
    fill_eye_points(out.user_position_guide_xyz, *value, false);
    return true;
  });
}

void wearable_consumer_callback(const platmod_compound_stream_wearable_consumer_t* value, void* device) {
  if (!value) return;
  compound(device, PRP_COMPOUND_STREAM_ENUM_WEARABLE_CONSUMER, [&](device_t*, prp_compound_stream_union_t& out) {
    prp_compound_stream_wearable_consumer_t& consumer = out.wearable_consumer;
    consumer.timestamp = value->timestamp_us;
    fill_consumer_eye(consumer.left, value->left);
    fill_consumer_eye(consumer.right, value->right);
    fill_combined(consumer.combined, value->combined);
    consumer.extra_validity = valid(value->extra_validity);
    // Copied bit for bit regardless of the flag set just before.
    copy_bits(consumer.extra_value, value->extra_value);
    consumer.flag_1 = valid(value->flag_1);
    consumer.flag_2 = valid(value->flag_2);
    return true;
  });
}

void wearable_advanced_callback(const platmod_compound_stream_wearable_advanced_t* value, void* device) {
  if (!value) return;
  compound(device, PRP_COMPOUND_STREAM_ENUM_WEARABLE_ADVANCED, [&](device_t*, prp_compound_stream_union_t& out) {
    prp_compound_stream_wearable_advanced_t& advanced = out.wearable_advanced;
    advanced.timestamp = value->timestamp_us;
    fill_advanced_wearable_eye(advanced.left, value->left);
    fill_advanced_wearable_eye(advanced.right, value->right);
    fill_combined(advanced.combined, value->combined);
    advanced.extra_validity = valid(value->extra_validity);
    copy_bits(advanced.extra_value, value->extra_value);
    // A second flag and value pair, handled in the same way as the extra one above.
    advanced.second_validity = valid(value->second_validity);
    copy_bits(advanced.second_value, value->second_value);
    advanced.flag_1 = valid(value->flag_1);
    advanced.flag_2 = valid(value->flag_2);
    return true;
  });
}

// ---- Property notifications ----

void display_area_changed_callback(const platmod_display_area_t* value, void* device) {
  if (!value) return;
  property(device, PRP_PROPERTY_ENUM_DISPLAY_AREA, [&](device_t*, prp_property_union_t& out) {
    // The whole record is copied as raw bytes; its size is checked when compiling, its field order
    // is not.
    copy_bits(out.display_area, *value);
    return true;
  });
}

void power_save_active_callback(platmod_bool_t value, void* device) {
  // Sent as true for exactly 1; any other word is sent as false, without a warning.
  bool_property(device, PRP_PROPERTY_ENUM_POWER_SAVE_ACTIVE, value, &prp_property_union_t::power_save_active);
}

void device_paused_changed_callback(platmod_bool_t value, void* device) {
  bool_property(device, PRP_PROPERTY_ENUM_DEVICE_PAUSED, value, &prp_property_union_t::device_paused);
}

void exclusive_mode_callback(platmod_bool_t value, void* device) {
  bool_property(device, PRP_PROPERTY_ENUM_EXCLUSIVE_MODE, value, &prp_property_union_t::exclusive_mode);
  log_statistics_exclusive_mode(value, static_cast<device_t*>(device)->service->statistics);
}

void calibration_active_callback(platmod_bool_t value, void* device) {
  // Announces the value to subscribers and nothing more: the device's own calibration_active and
  // calibration owner are left alone here.
  bool_property(device, PRP_PROPERTY_ENUM_CALIBRATION_ACTIVE, value, &prp_property_union_t::calibration_active);
}

void calibration_id_callback(uint32_t value, void* device) {
  property(device, PRP_PROPERTY_ENUM_CALIBRATION_ID, [&](device_t*, prp_property_union_t& out) {
    out.calibration_id = value;
    return true;
  });
}

void advanced_gaze_output_frequency_callback(uint32_t value, void* device) {
  property(device, PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, [&](device_t*, prp_property_union_t& out) {
    // The protocol carries the frequency as a float, which holds whole numbers exactly up to
    // 16,777,216.
    out.advanced_gaze_output_frequency = static_cast<float>(value);
    return true;
  });
}

void user_presence_callback(const platmod_stream_user_presence_t* value, void* device) {
  if (!value) return;
  property(device, PRP_PROPERTY_ENUM_USER_PRESENCE, [&](device_t* d, prp_property_union_t& out) {
    out.user_presence.timestamp = value->timestamp_us;
    // The protocol values are one higher than the module's: 0, 1 and 2 become 1, 2 and 3. An
    // unknown status is logged and sent as 1, the same value that module status 0 gives, so
    // clients cannot tell the two apart.
    if (value->presence <= 2) {
      out.user_presence.value = value->presence + 1;
    } else {
      out.user_presence.value = 1;
      CALLBACK_LOG(d, PRIS_LOG_LEVEL_WARNING, "Received unknown presence status ");
    }
    return true;
  });
}

void face_id_state_callback(platmod_face_id_status_t status, const platmod_face_id_parameters_t* parameters,
                            void* device) {
  property(device, PRP_PROPERTY_ENUM_FACE_ID_STATE, [&](device_t*, prp_property_union_t& out) {
    // Statuses 0 to 4 become 1 to 5 and anything higher becomes 0, without a warning.
    out.face_id_state.status = status <= 4 ? static_cast<int32_t>(status + 1) : 0;
    // Missing parameters do not drop the notification, because the status is useful alone; they
    // are sent as 0.
    out.face_id_state.parameters = parameters ? *parameters : 0;
    return true;
  });
}

void face_id_parameters_callback(const platmod_face_id_parameters_t* value, void* device) {
  if (!value) return;
  property(device, PRP_PROPERTY_ENUM_FACE_ID_PARAMETERS, [&](device_t*, prp_property_union_t& out) {
    out.face_id_parameters = *value;
    return true;
  });
}

void track_box_combined_gaze_callback(const platmod_track_box_t* value, void* device) {
  if (!value) return;
  property(device, PRP_PROPERTY_ENUM_TRACK_BOX_COMBINED_GAZE, [&](device_t*, prp_property_union_t& out) {
    copy_bits(out.track_box_combined_gaze, *value);
    return true;
  });
}

void enabled_eye_callback(platmod_enabled_eye_t value, void* device) {
  property(device, PRP_PROPERTY_ENUM_ENABLED_EYE, [&](device_t*, prp_property_union_t& out) {
    // Shifted by one with 0 for unknown: 0 becomes 1, 1 becomes 2, and 2 or more becomes 0.
    out.enabled_eye = value <= 1 ? value + 1 : 0;
    return true;
  });
}

void display_id_callback(const platmod_display_id_t* value, void* device) {
  if (!value) return;
  property(device, PRP_PROPERTY_ENUM_DISPLAY_ID, [&](device_t*, prp_property_union_t& out) {
    static_assert(sizeof out.display_id.text == sizeof value->text, "256 bytes");
    // The full array is copied, not just the text up to its terminator, and no terminator is
    // added. The check above keeps both arrays the same size, so neither side is overrun.
    std::memcpy(out.display_id.text, value->text, sizeof value->text);
    return true;
  });
}

void presence_callback(const platmod_presence_t* value, void* device) {
  if (!value) return;
  property(device, PRP_PROPERTY_ENUM_PRESENCE, [&](device_t* d, prp_property_union_t& out) {
    out.presence.timestamp = value->timestamp_us;
    // These statuses keep their numbers, unlike those of the user presence property, which are
    // shifted by one: a module status of 1 is sent as 1 here and as 2 there.
    out.presence.value = known_status(d, value->status, "Received unknown presence status");
    return true;
  });
}

namespace {
// Copies a text between arrays whose sizes may differ. The search for the end stops one short of
// the smaller array, which leaves room for the terminator and also copes with a source that has
// none: with arrays of 16 and 8 bytes at most 7 characters are copied and the terminator lands at
// index 7 or earlier.
template <typename Out, typename In>
void copy_state_text(Out& out, const In& in) {
  const size_t length = strnlen(in.text, std::min(sizeof in.text, sizeof out.text) - 1);
  std::memcpy(out.text, in.text, length);
  out.text[length] = '\0';
}
}  // namespace

void faults_callback(const platmod_faults_t* value, void* device) {
  if (!value) return;
  property(device, PRP_PROPERTY_ENUM_FAULTS, [&](device_t*, prp_property_union_t& out) {
    // A text too long for the record is shortened without a log line; the notification is sent in
    // any case.
    copy_state_text(out.faults, *value);
    return true;
  });
}

void warnings_callback(const platmod_warnings_t* value, void* device) {
  if (!value) return;
  property(device, PRP_PROPERTY_ENUM_WARNINGS, [&](device_t*, prp_property_union_t& out) {
    copy_state_text(out.warnings, *value);
    return true;
  });
}

void ambient_light_level_callback(const platmod_ambient_light_level_t* value, void* device) {
  if (!value) return;
  property(device, PRP_PROPERTY_ENUM_AMBIENT_LIGHT_LEVEL, [&](device_t* d, prp_property_union_t& out) {
    out.ambient_light_level.timestamp = value->timestamp_us;
    // Levels 0 to 2 keep their numbers; a higher one is logged and sent as 0, together with the
    // timestamp of the sample.
    out.ambient_light_level.value = known_status(d, value->level, "Received unknown ambient light level status");
    return true;
  });
}

void remote_camera_listener_callback(void* device) {
  // This notification carries no value, so the fill writes nothing and returns true, since false
  // would refuse it. It still passes through the property cache like the other properties.
  property(device, PRP_PROPERTY_ENUM_REMOTE_CAMERA_LISTENER, [](device_t*, prp_property_union_t&) { return true; });
}

}  // namespace pris
