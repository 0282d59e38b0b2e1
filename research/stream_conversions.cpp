// See stream_conversions.h.
#include "research/stream_conversions.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "flavor/flavor.h"
#include "research/kavri_orv_internal.h"

using kavri::flavor::lean;

// Translates the device engine's records into the public KavriOrv structures, field by field and
// without shared state. Samples mostly keep the engine's validity code, while a value whose code
// is not 1 becomes NaN. Notifications are renumbered, and the numbers depend on whether the build
// is lean. The asserts pin the public layouts; a full build's eye is 12 bytes larger, the three
// floats of the track box origin.
static_assert(sizeof(KavriOrvGazeEye) == (lean ? 48 : 60));
// Two 8-byte time stamps plus two eyes: 16 + 2 * 48 = 112 lean, 16 + 2 * 60 = 136 otherwise.
static_assert(sizeof(KavriOrvGazeData) == (lean ? 112 : 136));
static_assert(sizeof(KavriOrvUserPositionGuide) == 32);
static_assert(sizeof(KavriOrvHMDGazeData) == 120);
static_assert(sizeof(KavriOrvEyeOpennessData) == 32);
static_assert(sizeof(KavriOrvExternalSignalData) == 24);
static_assert(sizeof(KavriOrvTimeSynchronizationData) == 24);

// A fixed quiet NaN bit pattern, so every invalid value carries the same bits. Test for it with
// isnan, since NaN compares unequal even to itself.
float research_nan() { return std::bit_cast<float>(0x7FC00000u); }

namespace {

// Invalid input blanks all three components, so stale coordinates never reach the output.
KavriResearchPoint3D point3(const float in[3], bool valid) {
  const float nan = research_nan();
  return valid ? KavriResearchPoint3D{in[0], in[1], in[2]} : KavriResearchPoint3D{nan, nan, nan};
}

KavriResearchPoint2D point2(const float in[2], bool valid) {
  const float nan = research_nan();
  return valid ? KavriResearchPoint2D{in[0], in[1]} : KavriResearchPoint2D{nan, nan};
}

KavriOrvGazeEye gaze_eye(const kavri_gaze_data_eye_t& in) {
  KavriOrvGazeEye out{};
  const bool point = in.gaze_point_validity == 1;
  // The raw code goes out even when it is neither 0 nor 1; only the coordinates depend on it being
  // exactly 1.
  out.gaze_point_validity = static_cast<int32_t>(in.gaze_point_validity);
  out.gaze_point_on_display_area = point2(in.gaze_point_on_display_xy, point);
  out.gaze_point_in_user_coordinates = point3(in.gaze_point_xyz, point);
  // Stricter than the other fields: a diameter marked valid must also be a number and not
  // negative. A code of 1 with -1.0 gives NaN and validity 0, while 0.0 passes.
  const bool pupil = in.pupil_validity == 1 && !std::isnan(in.pupil_diameter) && in.pupil_diameter >= 0;
  out.pupil_diameter = pupil ? in.pupil_diameter : research_nan();
  out.pupil_validity = pupil ? 1 : 0;
  const bool origin = in.gaze_origin_validity == 1;
  out.gaze_origin_validity = static_cast<int32_t>(in.gaze_origin_validity);
  out.gaze_origin_in_user_coordinates = point3(in.gaze_origin_xyz, origin);
#if KAVRI_ORV_GAZE_ORIGIN_IN_TRACK_BOX
  // Shares the origin's validity with the user coordinates above.
  out.gaze_origin_in_track_box_coordinates = point3(in.position_in_track_box_xyz, origin);
#endif
  return out;
}

// Four independent validity codes, each blanking only its own value. Unlike gaze_eye, the pupil
// diameter depends on its code alone.
KavriOrvHMDGazeEye hmd_eye(const kavri_wearable_advanced_eye_t& in) {
  KavriOrvHMDGazeEye out{};
  out.gaze_direction_validity = static_cast<int32_t>(in.gaze_direction_validity);
  out.gaze_direction = point3(in.gaze_direction_xyz, in.gaze_direction_validity == 1);
  out.gaze_origin_validity = static_cast<int32_t>(in.gaze_origin_validity);
  out.gaze_origin = point3(in.gaze_origin_xyz, in.gaze_origin_validity == 1);
  out.pupil_diameter_validity = static_cast<int32_t>(in.pupil_diameter_validity);
  out.pupil_diameter = in.pupil_diameter_validity == 1 ? in.pupil_diameter : research_nan();
  out.pupil_position_validity = static_cast<int32_t>(in.pupil_position_validity);
  out.pupil_position = point2(in.pupil_position_xy, in.pupil_position_validity == 1);
  return out;
}

}  // namespace

// The system time stamp is supplied by the caller; only the device time stamp is read from the
// record.
void convert_gaze_data(const kavri_gaze_data_t& in, int64_t system_time_stamp, KavriOrvGazeData* out) {
  out->device_time_stamp = in.device_time_stamp;
  out->system_time_stamp = system_time_stamp;
  out->left = gaze_eye(in.left);
  out->right = gaze_eye(in.right);
}

// Builds a position guide from a gaze sample: the track box position stands in for the guide's
// position, and the gaze origin's validity decides whether it counts.
void convert_gaze_to_user_position_guide(const kavri_gaze_data_t& in, KavriOrvUserPositionGuide* out) {
  out->left_validity = static_cast<int32_t>(in.left.gaze_origin_validity);
  out->left_position = point3(in.left.position_in_track_box_xyz, in.left.gaze_origin_validity == 1);
  out->right_validity = static_cast<int32_t>(in.right.gaze_origin_validity);
  out->right_position = point3(in.right.position_in_track_box_xyz, in.right.gaze_origin_validity == 1);
}

void convert_user_position_guide(const kavri_user_position_guide_t& in, KavriOrvUserPositionGuide* out) {
  out->left_validity = static_cast<int32_t>(in.left_validity);
  out->left_position = point3(in.left_xyz, in.left_validity == 1);
  out->right_validity = static_cast<int32_t>(in.right_validity);
  out->right_position = point3(in.right_xyz, in.right_validity == 1);
}

void convert_hmd_gaze_data(const kavri_wearable_advanced_data_t& in, int64_t system_time_stamp,
                           KavriOrvHMDGazeData* out) {
  out->device_time_stamp = in.device_time_stamp;
  out->system_time_stamp = system_time_stamp;
  out->left = hmd_eye(in.left);
  out->right = hmd_eye(in.right);
}

void convert_eye_openness(const kavri_absolute_eye_openness_t& in, int64_t system_time_stamp,
                          KavriOrvEyeOpennessData* out) {
  out->device_time_stamp = in.device_time_stamp;
  out->system_time_stamp = system_time_stamp;
  out->left_validity = static_cast<int32_t>(in.left_validity);
  out->left_openness = in.left_validity == 1 ? in.left_openness : research_nan();
  out->right_validity = static_cast<int32_t>(in.right_validity);
  out->right_openness = in.right_validity == 1 ? in.right_openness : research_nan();
}

namespace {

// Lies above every number the switch below assigns (at most 10), so it cannot be mistaken for a
// real notification.
constexpr int32_t never_delivered = 11;
// The lean library has no track box notification: its numbers from the
// display area on are one lower.
constexpr int32_t shift = lean ? 1 : 0;

// Copies the destination's full size, so the source array must be at least that long. The last
// byte is then overwritten, which cuts text that fills the whole array by one character.
void copy_text(const kavri_notification_t& in, KavriOrvNotification* out) {
  std::memcpy(out->value.text, in.value.string, sizeof out->value.text);
  out->value.text[sizeof out->value.text - 1] = '\0';
}

int32_t unknown(uint32_t type) {
  log_message(0, "Unknown notification type (%d) received from velmo!", static_cast<int>(type));
  return never_delivered;
}

}  // namespace

// Clearing the output first means that types without a payload leave zeros in value.
void convert_ve_notification(const kavri_notification_t& in, KavriOrvNotification* out) {
  std::memset(out, 0, sizeof *out);
  int32_t type = never_delivered;
  switch (in.type) {
    case 0:
      // Any state other than 1 maps to 3.
      type = in.value.state == 1 ? 2 : 3;
      break;
    case 1:
    case 5:
    case 6:
      // Known types without a public number: they keep never_delivered and, unlike the default
      // case, log nothing.
      break;
    case 2:
      // The track box type: 5 in a full build, logged as unknown in a lean one, where 5 belongs to
      // the display area (6 - 1).
      type = lean ? unknown(in.type) : 5;
      break;
    case 3:
      type = 6 - shift;
      display_area_convert_coordinates_to_display_area(in.value.display_area.top_left, in.value.display_area.bottom_left,
                                                       in.value.display_area.top_right, &out->value.display_area);
      break;
    case 4:
      type = 7 - shift;
      out->value.gaze_output_frequency = in.value.float_value;
      break;
    case 8:
      // Below the gap left by the track box, so the number is the same in both builds.
      type = 4;
      break;
    case 10:
      type = 9 - shift;
      copy_text(in, out);
      break;
    case 11:
      type = 10 - shift;
      copy_text(in, out);
      break;
    case 12:
      type = 8 - shift;
      // Only the lean build passes the text on; otherwise type 8 goes out with its value still
      // zeroed.
      if constexpr (lean) copy_text(in, out);
      break;
    default:
      type = unknown(in.type);
  }
  out->notification_type = type;
}

const stream_module_numbers_t& stream_module_numbers() {
  // Positional initializers: their order must follow the members of stream_module_numbers_t.
  static constexpr stream_module_numbers_t numbers = lean ? stream_module_numbers_t{0, 5, 6, 2, 3, 6, 7, 8, -1}
                                                          : stream_module_numbers_t{0, 6, 7, 2, 3, 6, 8, 2, 7};
  return numbers;
}

// Mind the argument order: bottom left comes before top right, and all three are plain float
// arrays, so a swap would compile.
void display_area_convert_coordinates_to_display_area(const float top_left[3], const float bottom_left[3],
                                                      const float top_right[3], KavriResearchDisplayArea* out) {
  auto point = [](const float p[3]) { return KavriResearchPoint3D{p[0], p[1], p[2]}; };
  auto distance = [](const float a[3], const float b[3]) {
    const float x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
    return std::sqrt(x * x + y * y + z * z);
  };
  out->bottom_left = point(bottom_left);
  out->top_left = point(top_left);
  out->top_right = point(top_right);
  out->height = distance(top_left, bottom_left);
  out->width = distance(top_left, top_right);
  // The fourth corner completes the parallelogram: top right - top left + bottom left. With top
  // left (0, 300, 0), bottom left (0, 0, 0) and top right (500, 300, 0) it is (500, 0, 0), with
  // height 300 and width 500.
  out->bottom_right = {top_right[0] - top_left[0] + bottom_left[0], top_right[1] - top_left[1] + bottom_left[1],
                       top_right[2] - top_left[2] + bottom_left[2]};
}
