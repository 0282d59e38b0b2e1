// Device-engine samples into research records, in both libraries: NaN
// groups, the pupil rule, the notification table and the display area.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "research/stream_conversions.h"

namespace {

// Checks the converters that turn device-engine samples into research records, by building an
// input, calling one converter and comparing the output field by field. The same tests run against
// both library variants, and this flag picks the expected record size, notification numbers and
// text rule where the two differ. Each test builds its own input and output, so order between
// tests does not matter. A field hidden by its validity must hold one exact NaN bit pattern.
constexpr bool lean = KAVRI_LEAN != 0;

// Compares bits because a NaN never equals itself, and std::isnan would also accept other signs
// and payloads.
bool is_research_nan(float value) { return std::bit_cast<uint32_t>(value) == 0x7FC00000u; }

// Components not set here stay 0 from the braces, so a NaN in them can only come from the
// conversion. The origin x (1) and track-box x (0.5) differ, which shows which of the two a
// converter read.
kavri_gaze_data_eye_t valid_eye() {
  kavri_gaze_data_eye_t eye{};
  eye.gaze_origin_validity = 1;
  eye.gaze_origin_xyz[0] = 1;
  eye.position_in_track_box_validity = 1;
  eye.position_in_track_box_xyz[0] = 0.5f;
  eye.gaze_point_validity = 1;
  eye.gaze_point_xyz[2] = 3;
  eye.gaze_point_on_display_xy[0] = 0.25f;
  eye.pupil_validity = 1;
  eye.pupil_diameter = 4;
  return eye;
}

TEST(StreamConversions, GazeGroupsBecomeNaNBehindTheirValidityAndThePupilRuleHolds) {
  struct Case {
    const char* name;
    void (*change)(kavri_gaze_data_eye_t&);
    bool point_nan, pupil_nan, origin_nan;
  } const cases[] = {
      {"all valid", [](kavri_gaze_data_eye_t&) {}, false, false, false},
      {"gaze point 0", [](kavri_gaze_data_eye_t& e) { e.gaze_point_validity = 0; }, true, false, false},
      {"negative pupil", [](kavri_gaze_data_eye_t& e) { e.pupil_diameter = -1; }, false, true, false},
      {"NaN pupil", [](kavri_gaze_data_eye_t& e) { e.pupil_diameter = std::nanf(""); }, false, true, false},
      {"pupil 2", [](kavri_gaze_data_eye_t& e) { e.pupil_validity = 2; }, false, true, false},
      {"origin 0", [](kavri_gaze_data_eye_t& e) { e.gaze_origin_validity = 0; }, false, false, true},
  };
  for (const Case& c : cases) {
    kavri_gaze_data_t in{};
    in.device_time_stamp = 77;
    in.left = valid_eye();
    in.right = valid_eye();
    // Only the right eye is altered; the left stays valid to reveal any leak between eyes.
    c.change(in.right);
    KavriOrvGazeData out;
    convert_gaze_data(in, 99, &out);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(out.device_time_stamp, 77);
    EXPECT_EQ(out.system_time_stamp, 99);
    EXPECT_EQ(out.left.pupil_diameter, 4) << "the other eye is untouched";
    const KavriOrvGazeEye& e = out.right;
    EXPECT_EQ(e.gaze_point_validity, static_cast<int32_t>(in.right.gaze_point_validity));
    // One validity governs both the display point and the 3D point, so these five floats turn NaN
    // together.
    for (float v : {e.gaze_point_on_display_area.x, e.gaze_point_on_display_area.y, e.gaze_point_in_user_coordinates.x,
                    e.gaze_point_in_user_coordinates.y, e.gaze_point_in_user_coordinates.z})
      EXPECT_EQ(is_research_nan(v), c.point_nan);
    EXPECT_EQ(is_research_nan(e.pupil_diameter), c.pupil_nan);
    // A rejected diameter also resets its validity: input validity 2, or validity 1 with diameter
    // -1, comes out as 0.
    EXPECT_EQ(e.pupil_validity, c.pupil_nan ? 0 : 1);
    EXPECT_EQ(is_research_nan(e.gaze_origin_in_user_coordinates.x), c.origin_nan);
#if KAVRI_ORV_GAZE_ORIGIN_IN_TRACK_BOX
    // The "origin 0" case leaves position_in_track_box_validity at 1, yet NaN is expected, so
    // gaze_origin_validity decides here.
    EXPECT_EQ(is_research_nan(e.gaze_origin_in_track_box_coordinates.z), c.origin_nan);
    if (!c.origin_nan) {
      EXPECT_EQ(e.gaze_origin_in_track_box_coordinates.x, 0.5f);
    }
#endif
    KavriOrvUserPositionGuide guide;
    convert_gaze_to_user_position_guide(in, &guide);
    EXPECT_EQ(guide.right_validity, static_cast<int32_t>(in.right.gaze_origin_validity));
    EXPECT_EQ(is_research_nan(guide.right_position.x), c.origin_nan);
    if (!c.origin_nan) {
      EXPECT_EQ(guide.right_position.x, 0.5f) << "the eye position in the track box";
    }
  }
  // The sizes differ by 24 bytes, which equals three floats for each of two eyes.
  EXPECT_EQ(sizeof(KavriOrvGazeData), lean ? 112u : 136u);
}

TEST(StreamConversions, HeadMountedGazeRegroupsTheEyeBlock) {
  kavri_wearable_advanced_data_t in{};
  in.device_time_stamp = 11;
  // Positional initialisation, so it depends on the field order of the struct. The distinct
  // numbers expose swapped groups: origin {1, 2, 3}, direction {4, 5, 6}, diameter 7, pupil
  // position {8, 9}.
  in.left = {1, {1, 2, 3}, 1, {4, 5, 6}, 1, 7, 1, {8, 9}, 1, {10, 11}, 1, 1};
  in.right = in.left;
  in.right.gaze_direction_validity = 0;
  in.right.pupil_diameter_validity = 2;
  KavriOrvHMDGazeData out;
  convert_hmd_gaze_data(in, 12, &out);
  EXPECT_EQ(out.device_time_stamp, 11);
  EXPECT_EQ(out.system_time_stamp, 12);
  const KavriOrvHMDGazeEye& l = out.left;
  EXPECT_EQ(l.gaze_direction.x, 4) << "group A: the direction";
  EXPECT_EQ(l.gaze_origin.z, 3) << "group B: the origin";
  EXPECT_EQ(l.pupil_diameter, 7);
  EXPECT_EQ(l.pupil_position.y, 9) << "group D: the pupil position";
  EXPECT_EQ(out.right.gaze_direction_validity, 0);
  EXPECT_TRUE(is_research_nan(out.right.gaze_direction.y));
  // Unlike the gaze record above, a validity of 2 survives here while the diameter still becomes
  // NaN.
  EXPECT_EQ(out.right.pupil_diameter_validity, 2) << "copied as it is";
  EXPECT_TRUE(is_research_nan(out.right.pupil_diameter));
  EXPECT_EQ(out.right.gaze_origin.x, 1);
}

TEST(StreamConversions, EyeOpennessKeepsItsValidityAndHidesTheValue) {
  // The second value, 6, must not appear as the system time; the 8 passed as an argument does.
  kavri_absolute_eye_openness_t in{5, 6, 1, 2.5f, 0, 3.5f};
  KavriOrvEyeOpennessData out;
  convert_eye_openness(in, 8, &out);
  EXPECT_EQ(out.device_time_stamp, 5);
  EXPECT_EQ(out.system_time_stamp, 8);
  EXPECT_EQ(out.left_openness, 2.5f);
  EXPECT_EQ(out.right_validity, 0);
  EXPECT_TRUE(is_research_nan(out.right_openness));
  // The same output is reused, so the earlier 2.5 has to be overwritten with NaN.
  in.left_validity = 2;
  convert_eye_openness(in, 8, &out);
  EXPECT_EQ(out.left_validity, 2) << "not reset";
  EXPECT_TRUE(is_research_nan(out.left_openness));
}

TEST(StreamConversions, NotificationsFollowTheLibrarysTable) {
  // Device type 0 splits on its state: 1 gives 2 and 0 gives 3. Device type 2 has its own number,
  // 5, only in the full library; the lean one gives 11. Numbers above 5 then sit one lower in
  // lean, so device type 3 gives 6 or 5, while 11 stays the same in both.
  struct Case {
    uint32_t device_type;
    uint32_t state;
    int32_t full, lean_type;
  } const cases[] = {
      {0, 1, 2, 2},    {0, 0, 3, 3},    {1, 0, 11, 11},  {5, 0, 11, 11},  {6, 0, 11, 11},  {2, 0, 5, 11},
      {3, 0, 6, 5},    {4, 0, 7, 6},    {8, 0, 4, 4},    {10, 0, 9, 8},   {11, 0, 10, 9},  {12, 0, 8, 7},
      {7, 0, 11, 11},  {9, 0, 11, 11},  {13, 0, 11, 11},
  };
  for (const Case& c : cases) {
    kavri_notification_t in{};
    in.type = c.device_type;
    if (c.device_type == 0) in.value.state = c.state;
    else if (c.device_type == 4) in.value.float_value = 60;
    else std::strcpy(in.value.string, "text");
    KavriOrvNotification out;
    // Filling with a non-zero pattern proves that the converter itself writes the empty text,
    // rather than leaving zeros that were already there.
    std::memset(&out, 0xAB, sizeof out);
    convert_ve_notification(in, &out);
    EXPECT_EQ(out.notification_type, lean ? c.lean_type : c.full) << c.device_type;
    // Device type 12 carries its text only in the lean library; the full one reports type 8 with
    // empty text.
    const bool text = c.device_type == 10 || c.device_type == 11 || (c.device_type == 12 && lean);
    EXPECT_STREQ(out.value.text, text ? "text" : (c.device_type == 4 ? out.value.text : "")) << c.device_type;
    if (c.device_type == 4) {
      EXPECT_EQ(out.value.gaze_output_frequency, 60);
    }
  }
}

TEST(StreamConversions, DisplayAreaFromThreeCorners) {
  kavri_notification_t in{};
  in.type = 3;
  // The fourth corner has to be derived. For a rectangle it is top right plus bottom left minus
  // top left: x = 500 + 0 - 0 = 500, y = 300 + 0 - 300 = 0.
  const float top_left[3] = {0, 300, 0}, top_right[3] = {500, 300, 0}, bottom_left[3] = {0, 0, 0};
  std::memcpy(in.value.display_area.top_left, top_left, sizeof top_left);
  std::memcpy(in.value.display_area.top_right, top_right, sizeof top_right);
  std::memcpy(in.value.display_area.bottom_left, bottom_left, sizeof bottom_left);
  KavriOrvNotification out;
  convert_ve_notification(in, &out);
  const KavriResearchDisplayArea& area = out.value.display_area;
  EXPECT_EQ(area.width, 500);
  EXPECT_EQ(area.height, 300);
  EXPECT_EQ(area.bottom_right.x, 500);
  EXPECT_EQ(area.bottom_right.y, 0);
  EXPECT_EQ(area.top_left.y, 300);
  EXPECT_EQ(area.top_right.x, 500);
}

}  // namespace
