// Configuration and calibration: thin wrappers over the generic property
// and command operations (their own argument checks first, every failure
// logged once more in the wrapper's name), plus the three pieces of logic of
// their own: the eye map, the calibration blob walk and the display area
// computed from the mounting geometry.
#include "kavri/kavri_config.h"

#include <cmath>
#include <cstring>

#include "clients/velmo/src/api/property_enumeration.h"
#include "clients/velmo/src/api/subscription_wrapper.h"
#include "clients/velmo/src/core/enabled_eye_map.h"

namespace {

// Translates between the public configuration types and the PRP property and command unions. Most
// exported functions fill a union and pass it to set_property or command, or give get_property a
// small receiver that converts the answer into the caller's memory. Those three helpers send each
// outcome through wrapper_result under the exported name. Three functions work without a device
// request: calibration parsing and the display area calculation need only the API object, and the
// mounting geometry is read from the stored connect response under the API lock.
constexpr size_t kNameReadCapacity = 64;
// Matches the 256 in the parameter of kavri_get_display_id. An array parameter is really a
// pointer, so the compiler does not check that the caller's buffer is that large.
constexpr size_t kDisplayIdReadCapacity = 256;
// One less than the 256-byte field, which leaves index 255 for the closing zero.
constexpr size_t kTextWriteMax = 255;
// Pi divided by 180, so 90 degrees becomes about 1.5708 radians.
constexpr double kRadiansPerDegree = 0.017453292519943295;

// An own check's refusal: 8, logged in the wrapper's name.
kavri_error_t refuse_argument(kavri_device_t* device, const char* function) {
  // This reads device->api, so callers must rule out a null device first.
  INTERNAL_LOG_FAILURE_IN(device->api, string_from_kavri_error(KAVRI_ERROR_INVALID_PARAMETER),
                          KAVRI_ERROR_INVALID_PARAMETER, function);
  return KAVRI_ERROR_INVALID_PARAMETER;
}

// At most `capacity` - 1 characters of a text field of `field_size` bytes, and a zero.
void copy_text_out(char* out, size_t capacity, const char* field, size_t field_size) {
  // The bound is the smaller of the field size and capacity - 1, so a field without a closing zero
  // is not read past its end. With capacity 64 and a 256-byte field at most 63 characters are
  // copied and the zero lands at index 63 or earlier. Capacity must be at least 1, or the
  // subtraction wraps.
  const size_t length = strnlen(field, field_size < capacity - 1 ? field_size : capacity - 1);
  std::memcpy(out, field, length);
  out[length] = '\0';
}

// The first 255 characters of a caller's text and a zero, into a 256-byte field.
void copy_text_in(char (&field)[PRP_PROPERTY_NAME_CAPACITY], const char* text) {
  // Longer text is cut, not refused: 300 characters become 255 with the zero at index 255.
  const size_t length = strnlen(text, kTextWriteMax);
  std::memcpy(field, text, length);
  field[length] = '\0';
}

// Adds no checks of its own, so a null device goes on to kavri_property_set; wrappers that need
// the device earlier test it themselves.
kavri_error_t set_property(const char* function, kavri_device_t* device, prp_property_enum_t property,
                           const prp_property_union_t& value) {
  return wrapper_result(device, kavri_property_set(device, property, &value), function);
}

// `out` travels to the receiver as a void pointer, so the receiver has to cast it back to the same
// type the wrapper passed in. The receivers capture nothing, which lets them convert to a plain
// function pointer.
template <class Out>
kavri_error_t get_property(const char* function, kavri_device_t* device, prp_property_enum_t property, Out* out,
                           prp_client_property_receiver_t receiver) {
  return wrapper_result(device, kavri_property_get(device, property, receiver, out), function);
}

// The defaults fit commands that carry no parameters and whose response is of no interest; a
// receiver gets `user_data` back as its context.
kavri_error_t command(const char* function, kavri_device_t* device, prp_command_enum_t id,
                      const prp_command_request_union_t* request = nullptr,
                      prp_client_command_receiver_t receiver = nullptr, void* user_data = nullptr) {
  return wrapper_result(device, kavri_command(device, id, request, receiver, user_data), function);
}

// A per-eye command whose response names eyes: the PRP value is mapped back
// into `out`; a value outside the map gives 1, logged, and leaves `out` alone.
kavri_error_t per_eye_command(const char* function, kavri_device_t* device, prp_command_enum_t id,
                              const prp_command_request_union_t* request, kavri_enabled_eye_t* out) {
  // If the receiver is never run, this start value is what reaches the mapping below, not an
  // uninitialised one.
  uint32_t prp_eye = UINT32_MAX;
  // It captures nothing so that it can be passed as a function pointer; prp_eye is reached through
  // user_data instead.
  const auto receive = [](const prp_command_response_union_t* response, void* user_data) {
    // Both per-eye responses are one 32-bit eye value.
    static_assert(sizeof response->calibration_collect_data_per_eye_2d ==
                  sizeof response->calibration_compute_and_apply_per_eye);
    // The collect member is read for both commands. That works because union members share one
    // address and both responses are a single 32-bit value.
    std::memcpy(user_data, &response->calibration_collect_data_per_eye_2d.value, sizeof(uint32_t));
  };
  // A failed command returns its own code here, before the eye value is looked at.
  const kavri_error_t result = command(function, device, id, request, receive, &prp_eye);
  if (result != KAVRI_ERROR_NO_ERROR) return result;
  if (!enabled_eye_from_prp_eye(prp_eye, out)) {
    INTERNAL_LOG_FAILURE_IN(device->api, string_from_kavri_error(KAVRI_ERROR_INTERNAL), KAVRI_ERROR_INTERNAL, function);
    return KAVRI_ERROR_INTERNAL;
  }
  return KAVRI_ERROR_NO_ERROR;
}

// Builds the request for both the collect and the discard command in 2D; both send the same union
// member, so a change to its layout affects both.
prp_command_request_union_t point_2d(float x, float y) {
  prp_command_request_union_t request{};
  request.calibration_collect_data_2d = {x, y};
  return request;
}

// Shared by the 3D collect and discard commands in the same way as point_2d.
prp_command_request_union_t point_3d(float x, float y, float z) {
  prp_command_request_union_t request{};
  request.calibration_collect_data_3d = {x, y, z};
  return request;
}

// Expects an eye already mapped by prp_eye_from_enabled_eye, not the public enum value.
prp_command_request_union_t point_per_eye(uint32_t prp_eye, float x, float y) {
  prp_command_request_union_t request{};
  request.calibration_collect_data_per_eye_2d = {prp_eye, x, y};
  return request;
}

void copy_corner(float (&out)[3], const prp_property_point3_t& in) {
  out[0] = in.x;
  out[1] = in.y;
  out[2] = in.z;
}

// The reverse of copy_corner: index 0 is x, 1 is y and 2 is z in both directions.
prp_property_point3_t corner(const float (&in)[3]) { return prp_property_point3_t{in[0], in[1], in[2]}; }

// Passed to enumerate_property as a template argument; it unpacks the float from the union so that
// the caller's receiver never sees a PRP type.
void deliver_frequency(const prp_enumerable_property_union_t& element, kavri_output_frequency_receiver_t to,
                       void* user_data) {
  to(element.advanced_gaze_output_frequency, user_data);
}

// ---- Calibration blob

constexpr size_t kBlobHeader = 8;
// The 64-bit type makes the table size a 64-bit product: the largest count, 2147483647, gives
// 85899345880 bytes, which 32 bits cannot hold.
constexpr uint64_t kPointRecordSize = 40;

// Copying the bytes avoids an unaligned read, since an offset taken from the blob can point
// anywhere. The value is taken in the host's byte order.
int32_t read_i32(const uint8_t* at) {
  int32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// Takes over the four bytes as a float's bit pattern, with no conversion from an integer.
float read_f32(const uint8_t* at) {
  float value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// Any status other than 0 or 1, such as -1 or 7, counts as invalid.
int32_t validity_from_status(int32_t status) {
  switch (status) {
    case 0: return KAVRI_CALIBRATION_EYE_VALIDITY_VALID_BUT_NOT_USED;
    case 1: return KAVRI_CALIBRATION_EYE_VALIDITY_VALID_AND_USED;
    default: return KAVRI_CALIBRATION_EYE_VALIDITY_INVALID_AND_NOT_USED;
  }
}

// Reads one 40-byte record at fixed offsets: the point at 0, the left eye at 8 with its status at
// 16, the right eye at 24 with its status at 32. Bytes 20 to 23 and 36 to 39 are not read. The
// caller must ensure that all 40 bytes exist, which locate_table does for the whole table.
kavri_calibration_point_data_t point_from_record(const uint8_t* record) {
  kavri_calibration_point_data_t point;
  point.point_xy[0] = read_f32(record + 0);
  point.point_xy[1] = read_f32(record + 4);
  point.left_xy[0] = read_f32(record + 8);
  point.left_xy[1] = read_f32(record + 12);
  point.left_validity = validity_from_status(read_i32(record + 16));
  point.right_xy[0] = read_f32(record + 24);
  point.right_xy[1] = read_f32(record + 28);
  point.right_validity = validity_from_status(read_i32(record + 32));
  return point;
}

// Where the point table starts, and how many points it holds, when the
// count field and the whole table lie inside the blob; in 64 bits, as a
// table offset near 2^31 and a count near 2^31 overflow 32.
bool locate_table(const uint8_t* blob, size_t size, uint64_t* table, int32_t* count) {
  // The blob starts with a signed offset counted from byte 4, so an offset of 0 puts the count at
  // byte 4 and the table at byte 8.
  const int64_t count_at = 4 + static_cast<int64_t>(read_i32(blob));
  // The count's four bytes must end within the blob. The subtraction cannot wrap because
  // kavri_calibration_parse has already required 8 bytes. An offset of -5 gives -1 and is refused.
  if (count_at < 0 || static_cast<uint64_t>(count_at) > size - 4) return false;
  *count = read_i32(blob + count_at);
  // This must come before the cast below, which would turn a negative count into a huge unsigned
  // one.
  if (*count < 0) return false;
  *table = static_cast<uint64_t>(count_at) + 4;
  // With the table at 8 in a 48-byte blob, 40 bytes remain: a count of 1 fits exactly, while 2
  // needs 80 and is refused.
  return static_cast<uint64_t>(*count) * kPointRecordSize <= size - *table;
}

}  // namespace

// ---- Enabled eye

KAVRI_EXPORT kavri_error_t kavri_set_enabled_eye(kavri_device_t* device, kavri_enabled_eye_t enabled_eye) KAVRI_NOEXCEPT {
  prp_property_union_t value{};
  // The device has not been tested at this point, so an eye outside the map returns the bare code
  // without logging through device->api.
  if (!prp_eye_from_enabled_eye(enabled_eye, &value.enabled_eye)) return KAVRI_ERROR_INVALID_PARAMETER;
  return set_property(__func__, device, PRP_PROPERTY_ENUM_ENABLED_EYE, value);
}

KAVRI_EXPORT kavri_error_t kavri_get_enabled_eye(kavri_device_t* device, kavri_enabled_eye_t* enabled_eye) KAVRI_NOEXCEPT {
  // Unlike the mapping in per_eye_command, this one reports no failure, so the receiver writes
  // some eye value for whatever the device sends.
  return get_property(__func__, device, PRP_PROPERTY_ENUM_ENABLED_EYE, enabled_eye, [](auto* value, void* out) {
    *static_cast<kavri_enabled_eye_t*>(out) = enabled_eye_from_prp_eye_or_both(value->enabled_eye);
  });
}

// ---- Calibration

KAVRI_EXPORT kavri_error_t kavri_calibration_start(kavri_device_t* device, kavri_enabled_eye_t) KAVRI_NOEXCEPT {
  return command(__func__, device, PRP_COMMAND_ENUM_CALIBRATION_START);
}

KAVRI_EXPORT kavri_error_t kavri_calibration_stop(kavri_device_t* device) KAVRI_NOEXCEPT {
  return command(__func__, device, PRP_COMMAND_ENUM_CALIBRATION_STOP);
}

KAVRI_EXPORT kavri_error_t kavri_calibration_collect_data_2d(kavri_device_t* device, float x, float y) KAVRI_NOEXCEPT {
  const prp_command_request_union_t request = point_2d(x, y);
  return command(__func__, device, PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_2D, &request);
}

KAVRI_EXPORT kavri_error_t kavri_calibration_collect_data_3d(kavri_device_t* device, float x, float y, float z) KAVRI_NOEXCEPT {
  const prp_command_request_union_t request = point_3d(x, y, z);
  return command(__func__, device, PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_3D, &request);
}

KAVRI_EXPORT kavri_error_t kavri_calibration_discard_data_2d(kavri_device_t* device, float x, float y) KAVRI_NOEXCEPT {
  const prp_command_request_union_t request = point_2d(x, y);
  return command(__func__, device, PRP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_2D, &request);
}

KAVRI_EXPORT kavri_error_t kavri_calibration_discard_data_3d(kavri_device_t* device, float x, float y, float z) KAVRI_NOEXCEPT {
  const prp_command_request_union_t request = point_3d(x, y, z);
  return command(__func__, device, PRP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_3D, &request);
}

KAVRI_EXPORT kavri_error_t kavri_calibration_collect_data_per_eye_2d(kavri_device_t* device, float x, float y,
                                                                     kavri_enabled_eye_t requested_eyes,
                                                                     kavri_enabled_eye_t* collected_eyes) KAVRI_NOEXCEPT {
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  uint32_t prp_eye = 0;
  // A missing output and an unmapped eye end in the same logged refusal, before anything is sent
  // to the device.
  if (!collected_eyes || !prp_eye_from_enabled_eye(requested_eyes, &prp_eye)) return refuse_argument(device, __func__);
  const prp_command_request_union_t request = point_per_eye(prp_eye, x, y);
  // The eyes written to collected_eyes come from the device's response, not from requested_eyes,
  // so callers should compare the two.
  return per_eye_command(__func__, device, PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_PER_EYE_2D, &request,
                         collected_eyes);
}

KAVRI_EXPORT kavri_error_t kavri_calibration_discard_data_per_eye_2d(kavri_device_t* device, float x, float y,
                                                                     kavri_enabled_eye_t eyes) KAVRI_NOEXCEPT {
  uint32_t prp_eye = 0;
  // Refused without logging, as in kavri_set_enabled_eye, because the device may still be null
  // here.
  if (!prp_eye_from_enabled_eye(eyes, &prp_eye)) return KAVRI_ERROR_INVALID_PARAMETER;
  const prp_command_request_union_t request = point_per_eye(prp_eye, x, y);
  return command(__func__, device, PRP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_PER_EYE_2D, &request);
}

KAVRI_EXPORT kavri_error_t kavri_calibration_clear(kavri_device_t* device) KAVRI_NOEXCEPT {
  return command(__func__, device, PRP_COMMAND_ENUM_CALIBRATION_CLEAR);
}

KAVRI_EXPORT kavri_error_t kavri_calibration_compute_and_apply(kavri_device_t* device) KAVRI_NOEXCEPT {
  return command(__func__, device, PRP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY);
}

KAVRI_EXPORT kavri_error_t kavri_calibration_compute_and_apply_per_eye(kavri_device_t* device,
                                                                       kavri_enabled_eye_t* calibrated_eyes) KAVRI_NOEXCEPT {
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  if (!calibrated_eyes) return refuse_argument(device, __func__);
  // This command has no request data; only its response carries an eye value, which
  // per_eye_command maps back.
  return per_eye_command(__func__, device, PRP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY_PER_EYE, nullptr,
                         calibrated_eyes);
}

KAVRI_EXPORT kavri_error_t kavri_calibration_apply(kavri_device_t* device, const void* data, size_t size) KAVRI_NOEXCEPT {
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  if (!data || size == 0) return refuse_argument(device, __func__);
  prp_command_request_union_t request{};
  // The block points at the caller's bytes and no copy is made here, so they must stay valid for
  // the duration of the call.
  request.calibration_apply.data = prp_command_data_block_t{data, size};
  return command(__func__, device, PRP_COMMAND_ENUM_CALIBRATION_APPLY, &request);
}

KAVRI_EXPORT kavri_error_t kavri_calibration_retrieve(kavri_device_t* device, kavri_data_receiver_t receiver,
                                                      void* user_data) KAVRI_NOEXCEPT {
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  if (!receiver) return refuse_argument(device, __func__);
  // The command passes on a single context pointer, so the receiver and its user_data are bundled.
  // The bundle lives on this stack frame and must not be used after the function returns.
  struct Target {
    kavri_data_receiver_t receiver;
    void* user_data;
  } target{receiver, user_data};
  return command(
      __func__, device, PRP_COMMAND_ENUM_CALIBRATION_RETRIEVE, nullptr,
      [](const prp_command_response_union_t* response, void* context) {
        const auto* t = static_cast<const Target*>(context);
        const prp_command_data_block_t& data = response->calibration_retrieve.data;
        // The receiver is given the response's own pointer, not a copy made here, so it should
        // copy what it wants to keep.
        t->receiver(data.data, static_cast<size_t>(data.length), t->user_data);
      },
      &target);
}

KAVRI_EXPORT kavri_error_t kavri_calibration_parse(kavri_api_t* api, const void* data, size_t size,
                                                   kavri_calibration_point_receiver_t receiver, void* user_data) KAVRI_NOEXCEPT {
  if (!api) return KAVRI_ERROR_INVALID_PARAMETER;
  // Eight bytes are the least that can hold the offset and the count; locate_table relies on this
  // minimum for its first read and its subtraction.
  if (!data || size < kBlobHeader || !receiver) {
    INTERNAL_LOG_KAVRI_ERROR(api, KAVRI_ERROR_INVALID_PARAMETER);
    return KAVRI_ERROR_INVALID_PARAMETER;
  }
  const auto* blob = static_cast<const uint8_t*>(data);
  uint64_t table = 0;
  int32_t count = 0;
  // The whole table is checked before the first delivery, so a malformed blob fails without the
  // receiver having seen a point.
  if (!locate_table(blob, size, &table, &count)) {
    INTERNAL_LOG_KAVRI_ERROR(api, KAVRI_ERROR_OPERATION_FAILED);
    return KAVRI_ERROR_OPERATION_FAILED;
  }
  for (int32_t i = 0; i < count; ++i) {
    // Records follow each other without gaps: with the table at byte 8, the record with index 2
    // starts at 8 + 80 = 88.
    const kavri_calibration_point_data_t point = point_from_record(blob + table + kPointRecordSize * i);
    // The point is a local of this pass, so the receiver must copy it to keep it. A count of zero
    // makes no calls and still succeeds.
    receiver(&point, user_data);
  }
  return KAVRI_ERROR_NO_ERROR;
}

// ---- Display area and mounting

KAVRI_EXPORT kavri_error_t kavri_get_display_area(kavri_device_t* device, kavri_display_area_t* display_area) KAVRI_NOEXCEPT {
  // PRP corner 0 is top left, 1 is top right and 2 is bottom left. kavri_set_display_area writes
  // the same order, and the two must change together.
  return get_property(__func__, device, PRP_PROPERTY_ENUM_DISPLAY_AREA, display_area, [](auto* value, void* out) {
    auto* area = static_cast<kavri_display_area_t*>(out);
    copy_corner(area->top_left, value->display_area.corners[0]);
    copy_corner(area->top_right, value->display_area.corners[1]);
    copy_corner(area->bottom_left, value->display_area.corners[2]);
  });
}

KAVRI_EXPORT kavri_error_t kavri_set_display_area(kavri_device_t* device, const kavri_display_area_t* display_area) KAVRI_NOEXCEPT {
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  if (!display_area) return refuse_argument(device, __func__);
  prp_property_union_t value{};
  value.display_area.corners[0] = corner(display_area->top_left);
  value.display_area.corners[1] = corner(display_area->top_right);
  value.display_area.corners[2] = corner(display_area->bottom_left);
  return set_property(__func__, device, PRP_PROPERTY_ENUM_DISPLAY_AREA, value);
}

KAVRI_EXPORT kavri_error_t kavri_calculate_display_area_basic(kavri_api_t* api,
                                                              const kavri_geometry_mounting_t* geometry,
                                                              kavri_display_area_t* display_area, float width,
                                                              float height, float offset) KAVRI_NOEXCEPT {
  if (!api) return KAVRI_ERROR_INVALID_PARAMETER;
  if (!geometry || !display_area) {
    INTERNAL_LOG_KAVRI_ERROR(api, KAVRI_ERROR_INVALID_PARAMETER);
    return KAVRI_ERROR_INVALID_PARAMETER;
  }
  // Only the angle's conversion runs in double; the rest stays in float.
  const double radians = static_cast<double>(geometry->angle_deg) * kRadiansPerDegree;
  const float s = static_cast<float>(std::sin(radians));
  const float c = static_cast<float>(std::cos(radians));
  // The display is centred on x = 0, while y runs from 0 at the bottom edge up to the full height.
  const float half = width / 2.0f;
  // The order of these pointers must match the rows of `unmounted`, since one index walks both.
  float* corners[3] = {display_area->top_left, display_area->top_right, display_area->bottom_left};
  // A width of 500 and a height of 300 give (-250, 300, 0), (250, 300, 0) and (-250, 0, 0).
  const float unmounted[3][3] = {{-half, height, 0.0f}, {half, height, 0.0f}, {-half, 0.0f, 0.0f}};
  // Each corner is shifted by offset_before, turned about the x axis and then shifted by
  // offset_after. The order matters, because the first shift is turned with the corner and the
  // second is not. At 90 degrees with all offsets zero, the top left corner (-250, 300, 0) becomes
  // (-250, 0, 300), apart from rounding.
  for (int i = 0; i < 3; ++i) {
    // `offset` moves the display sideways only: with a width of 500 and an offset of 10, x runs
    // from -260 to 240.
    const float x = unmounted[i][0] - geometry->offset_before[0] - offset;
    const float y = unmounted[i][1] - geometry->offset_before[1];
    const float z = unmounted[i][2] - geometry->offset_before[2];
    corners[i][0] = x + geometry->offset_after[0];
    // Both this line and the next need the unturned y and z, which is why these are held in
    // locals.
    corners[i][1] = (y * c - z * s) + geometry->offset_after[1];
    corners[i][2] = (y * s + z * c) + geometry->offset_after[2];
  }
  return KAVRI_ERROR_NO_ERROR;
}

KAVRI_EXPORT kavri_error_t kavri_get_geometry_mounting(kavri_device_t* device, kavri_geometry_mounting_t* geometry) KAVRI_NOEXCEPT {
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  if (!geometry) return DEVICE_REFUSE(device, KAVRI_ERROR_INVALID_PARAMETER);
  DEVICE_REFUSE_IN_CALLBACK(device);
  DeviceLock lock(device->api_mutex);
  // The geometry comes from the response kept on the device, so no request is sent. The lock taken
  // above is the one kavri_device_reconnect also holds.
  const prp_type_geometry_mounting_t& mounting = device->connect_response.geometry_mounting;
  static_assert(sizeof *geometry == sizeof mounting, "a signed integer and eight floats on both sides");
  // The copy goes by position, so the fields of both structs must agree in order and type as well
  // as in total size.
  std::memcpy(geometry, &mounting, sizeof mounting);
  return KAVRI_ERROR_NO_ERROR;
}

// ---- Name, frequency, display id, stimulus points

KAVRI_EXPORT kavri_error_t kavri_get_device_name(kavri_device_t* device, char name[64]) KAVRI_NOEXCEPT {
  // The caller must supply 64 bytes, as the receiver cannot see the real buffer size; a longer
  // name comes back cut to 63 characters.
  return get_property(__func__, device, PRP_PROPERTY_ENUM_DEVICE_NAME, name, [](auto* value, void* out) {
    copy_text_out(static_cast<char*>(out), kNameReadCapacity, value->device_name.text, sizeof value->device_name.text);
  });
}

KAVRI_EXPORT kavri_error_t kavri_set_device_name(kavri_device_t* device, const char* name) KAVRI_NOEXCEPT {
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  if (!name) return refuse_argument(device, __func__);
  prp_property_union_t value{};
  // Up to 255 characters are sent although kavri_get_device_name returns at most 63, so a name of
  // 100 characters does not read back whole.
  copy_text_in(value.device_name.text, name);
  return set_property(__func__, device, PRP_PROPERTY_ENUM_DEVICE_NAME, value);
}

KAVRI_EXPORT kavri_error_t kavri_get_output_frequency(kavri_device_t* device, float* frequency) KAVRI_NOEXCEPT {
  return get_property(
      __func__, device, PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, frequency,
      [](auto* value, void* out) { *static_cast<float*>(out) = value->advanced_gaze_output_frequency; });
}

KAVRI_EXPORT kavri_error_t kavri_set_output_frequency(kavri_device_t* device, float frequency) KAVRI_NOEXCEPT {
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  // Only negative values are stopped here; zero and rates the device may not offer are passed on
  // for it to judge.
  if (frequency < 0.0f) return refuse_argument(device, __func__);  // a not-a-number passes
  prp_property_union_t value{};
  value.advanced_gaze_output_frequency = frequency;
  return set_property(__func__, device, PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, value);
}

KAVRI_EXPORT kavri_error_t kavri_output_frequency_subscribe(kavri_device_t* device,
                                                            kavri_output_frequency_callback_t callback,
                                                            void* user_data) KAVRI_NOEXCEPT {
  // generic_callback turns the typed callback into the form kavri_property_subscribe takes.
  // Neither the device nor the callback is checked here first.
  return wrapper_result(device,
                        kavri_property_subscribe(device, PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY,
                                                 generic_callback(callback), user_data),
                        __func__);
}

KAVRI_EXPORT kavri_error_t kavri_output_frequency_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT {
  // The subscription is identified by device and property alone; no callback or user_data is
  // given.
  return wrapper_result(device, kavri_property_unsubscribe(device, PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY),
                        __func__);
}

KAVRI_EXPORT kavri_error_t kavri_enumerate_output_frequencies(kavri_device_t* device,
                                                              kavri_output_frequency_receiver_t receiver,
                                                              void* user_data) KAVRI_NOEXCEPT {
  // deliver_frequency is fixed at compile time as a template argument, while the caller's receiver
  // and user_data are ordinary arguments.
  return enumerate_property<deliver_frequency>(__func__, device, PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY,
                                               receiver, user_data);
}

KAVRI_EXPORT kavri_error_t kavri_get_display_id(kavri_device_t* device, char display_id[256]) KAVRI_NOEXCEPT {
  return get_property(__func__, device, PRP_PROPERTY_ENUM_DISPLAY_ID, display_id, [](auto* value, void* out) {
    // The read limit of 255 characters plus a zero equals the write limit of copy_text_in, so an
    // id is not cut further on reading, unlike a device name.
    copy_text_out(static_cast<char*>(out), kDisplayIdReadCapacity, value->display_id.text,
                  sizeof value->display_id.text);
  });
}

KAVRI_EXPORT kavri_error_t kavri_set_display_id(kavri_device_t* device, const char* display_id) KAVRI_NOEXCEPT {
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  if (!display_id) return refuse_argument(device, __func__);
  prp_property_union_t value{};
  copy_text_in(value.display_id.text, display_id);
  return set_property(__func__, device, PRP_PROPERTY_ENUM_DISPLAY_ID, value);
}

KAVRI_EXPORT kavri_error_t kavri_display_id_subscribe(kavri_device_t* device, kavri_display_id_callback_t callback,
                                                      void* user_data) KAVRI_NOEXCEPT {
  return wrapper_result(
      device, kavri_property_subscribe(device, PRP_PROPERTY_ENUM_DISPLAY_ID, generic_callback(callback), user_data),
      __func__);
}

KAVRI_EXPORT kavri_error_t kavri_display_id_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT {
  return wrapper_result(device, kavri_property_unsubscribe(device, PRP_PROPERTY_ENUM_DISPLAY_ID), __func__);
}

KAVRI_EXPORT kavri_error_t kavri_calibration_stimulus_points_get(kavri_device_t* device,
                                                                 kavri_calibration_stimulus_points_t* points) KAVRI_NOEXCEPT {
  return get_property(
      __func__, device, PRP_PROPERTY_ENUM_CALIBRATION_STIMULUS_POINTS, points, [](auto* value, void* out) {
        const prp_property_calibration_stimulus_points_t& in = value->calibration_stimulus_points;
        auto* record = static_cast<kavri_calibration_stimulus_points_t*>(out);
        // Never more points than the record holds.
        const int32_t count = in.count < 0 ? 0
                              : in.count > KAVRI_CALIBRATION_STIMULUS_POINT_CAPACITY
                                  ? KAVRI_CALIBRATION_STIMULUS_POINT_CAPACITY
                                  : in.count;
        // The limited count is stored, not the device's own, so a caller looping up to it stays
        // inside the record. A device count of -1 is stored as 0.
        record->count = count;
        // Entries from `count` onwards are not written and keep whatever the caller's record held
        // before.
        for (int32_t i = 0; i < count; ++i) {
          const prp_property_stimulus_point_t& p = in.points[i];
          // The nine values are assigned by position, so the order of the public struct's fields
          // has to follow value_1 to value_9.
          record->points[i] = kavri_calibration_stimulus_point_t{p.value_1, p.value_2, p.value_3, p.value_4, p.value_5,
                                                                 p.value_6, p.value_7, p.value_8, p.value_9};
        }
      });
}
