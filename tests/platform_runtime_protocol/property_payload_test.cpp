// Property value payloads: every value against a frame written by hand, the
// limits a peer cannot get past, and what the encoder refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/platform_runtime_protocol/payload_frames.h"
#include "tests/support/golden.h"
#include "tests/support/log_recorder.h"

namespace {

using namespace kavri_test;

// Expected records are compared byte by byte, padding included, so each builder assigns onto a
// message initialised here instead of onto an uninitialised local.
prp_message_t zeroed_message() {
  prp_message_t message;
  prp_init_message(&message);
  return message;
}

// Returns a reference into m, so the caller fills the value in place and m has to outlive that
// use. A get response carries its property in response_kind, together with a result, and leaves
// kind as initialised; the other operations put the property in kind.
prp_property_union_t& start(prp_message_t& m, prp_operation_enum_t operation, uint32_t transaction_id,
                            prp_property_enum_t property) {
  m.transaction_id = transaction_id;
  m.operation = operation;
  if (operation == PRP_OPERATION_ENUM_PROPERTY_GET_RESPONSE) {
    m.result = PRP_ERROR_ENUM_NO_ERROR;
    m.response_kind = property;
  } else {
    m.kind = property;
  }
  return m.payload.property;
}

// Of these three, kGet is the one that takes the response branch in start(); the other two differ
// just in the operation value.
constexpr auto kSet = PRP_OPERATION_ENUM_PROPERTY_SET_REQUEST;
constexpr auto kGet = PRP_OPERATION_ENUM_PROPERTY_GET_RESPONSE;
constexpr auto kNotify = PRP_OPERATION_ENUM_PROPERTY_NOTIFICATION;

// The text and its terminator must fit the field, because strcpy does not check the length. Bytes
// after the terminator keep their initial value, which the whole-record comparison relies on.
void set_text(char* field, const char* text) { std::strcpy(field, text); }

// Field by field: the record has padding that a braced copy may fill.
void set_timed(prp_property_timed_value_t& value, int64_t timestamp, uint32_t state) {
  value.timestamp = timestamp;
  value.value = state;
}

// Used for golden case 12 and as the starting point of three encoder refusals, which each raise
// one count. The counts set here therefore have to stay within the arrays, or those refusals would
// no longer isolate a single cause.
void build_hardware_configuration(prp_message_t& m) {
  auto& hw = start(m, kGet, 0x10C, PRP_PROPERTY_ENUM_HARDWARE_CONFIGURATION).hardware_configuration;
  hw.camera_count = 1;
  auto& camera = hw.cameras[0];
  camera.value_1 = 5;
  camera.value_2 = 0.5f;
  camera.value_3 = -1.5f;
  camera.parameters[0] = 1.0;
  // Entries 1 to 16 keep their initial value, so a frame that shifts or reorders the entries does
  // not match the golden one.
  camera.parameters[17] = -2.5;
  camera.value_4 = 7;
  camera.value_5 = 8;
  camera.value_6 = 9;
  // The count matches the two entries filled below it; the same goes for point_count and points.
  camera.value_count = 2;
  camera.values[0] = 1.0;
  camera.values[1] = -2.5;
  camera.tail[0] = 0.125;
  camera.tail[6] = 1000.0;
  hw.point_count = 2;
  hw.points[0] = {1.0, 0.125, 0.0};
  hw.points[1] = {0.0, 0.0, 1000.0};
  hw.selector = 2;
}

void build_stimulus_points(prp_message_t& m) {
  auto& points = start(m, kGet, 0x113, PRP_PROPERTY_ENUM_CALIBRATION_STIMULUS_POINTS).calibration_stimulus_points;
  points.count = 2;
  // The braces fill nine members by position, so changing the member order in the record would
  // silently change what these numbers mean.
  points.points[0] = {1.0f, 2.0f, 3.0f, 4, 0.5f, -1.5f, -1, 100.0f, 600.0f};
  points.points[1] = {0.0f, -0.25f, 12.5f, 16, 60.0f, 120.0f, 2, -30.0f, 250.0f};
}

// Hides the type of the same name in kavri_test: lookup finds this namespace's own declaration
// before names brought in by the using directive. One builder serves both directions, as the
// message to encode and as the record expected from decoding.
struct GoldenCase {
  // Path below prp/property/ without the extension. The number in it plus 0x100 is the transaction
  // id its builder sets: file 27 uses 0x11B, since 27 is 0x1B.
  const char* file;
  void (*build)(prp_message_t&);
};

// Each builder holds the values written in the comments of its file.
const GoldenCase kGoldenCases[] = {
    {"00_invalid", [](prp_message_t& m) { start(m, kSet, 0x100, PRP_PROPERTY_ENUM_INVALID); }},
    {"01_display_area",
     [](prp_message_t& m) {
       start(m, kSet, 0x101, PRP_PROPERTY_ENUM_DISPLAY_AREA).display_area = {
           {{1.0f, 2.0f, 3.0f}, {-1.5f, 0.5f, 600.0f}, {0.0f, -0.25f, 100.0f}}};
     }},
    {"02_power_save_active",
     [](prp_message_t& m) { start(m, kSet, 0x102, PRP_PROPERTY_ENUM_POWER_SAVE_ACTIVE).power_save_active = true; }},
    {"03_remote_wake_active",
     [](prp_message_t& m) { start(m, kSet, 0x103, PRP_PROPERTY_ENUM_REMOTE_WAKE_ACTIVE).remote_wake_active = true; }},
    {"04_device_paused",
     [](prp_message_t& m) { start(m, kSet, 0x104, PRP_PROPERTY_ENUM_DEVICE_PAUSED).device_paused = true; }},
    {"05_exclusive_mode",
     [](prp_message_t& m) { start(m, kSet, 0x105, PRP_PROPERTY_ENUM_EXCLUSIVE_MODE).exclusive_mode = true; }},
    {"06_calibration_id",
     [](prp_message_t& m) {
       start(m, kGet, 0x106, PRP_PROPERTY_ENUM_CALIBRATION_ID).calibration_id = 0x12345678;
     }},
    {"07_calibration_active",
     [](prp_message_t& m) {
       start(m, kSet, 0x107, PRP_PROPERTY_ENUM_CALIBRATION_ACTIVE).calibration_active = true;
     }},
    {"08_device_name",
     [](prp_message_t& m) {
       set_text(start(m, kGet, 0x108, PRP_PROPERTY_ENUM_DEVICE_NAME).device_name.text, "Lab tracker");
     }},
    {"09_advanced_gaze_output_frequency",
     [](prp_message_t& m) {
       start(m, kNotify, 0x109, PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY).advanced_gaze_output_frequency =
           120.0f;
     }},
    {"10_lens_configuration",
     [](prp_message_t& m) {
       start(m, kSet, 0x10A, PRP_PROPERTY_ENUM_LENS_CONFIGURATION).lens_configuration = {
           {{-30.0f, 12.5f, 60.0f}, {250.0f, -7.0f, 0.5f}}};
     }},
    {"11_user_presence",
     [](prp_message_t& m) {
       // The timestamp needs more than 32 bits, so losing its upper word would change both the
       // frame and the decoded record.
       set_timed(start(m, kNotify, 0x10B, PRP_PROPERTY_ENUM_USER_PRESENCE).user_presence, 0x0000000123456789, 1);
     }},
    {"12_hardware_configuration", build_hardware_configuration},
    {"13_face_id_state",
     [](prp_message_t& m) {
       start(m, kGet, 0x10D, PRP_PROPERTY_ENUM_FACE_ID_STATE).face_id_state = {3, 0xDEADBEEF};
     }},
    {"14_face_id_parameters",
     [](prp_message_t& m) { start(m, kGet, 0x10E, PRP_PROPERTY_ENUM_FACE_ID_PARAMETERS).face_id_parameters = 7; }},
    {"15_track_box_combined_gaze",
     [](prp_message_t& m) {
       // Eight corners: the first four lie at z 450 with x of 150 either side, the last four at z
       // 900 with x of 275. Both groups run through the signs of x and y in the same order, so a
       // swapped corner shows up.
       start(m, kGet, 0x10F, PRP_PROPERTY_ENUM_TRACK_BOX_COMBINED_GAZE).track_box_combined_gaze = {
           {{150, 100, 450}, {-150, 100, 450}, {-150, -100, 450}, {150, -100, 450},
            {275, 200, 900}, {-275, 200, 900}, {-275, -200, 900}, {275, -200, 900}}};
     }},
    {"16_enabled_eye", [](prp_message_t& m) { start(m, kGet, 0x110, PRP_PROPERTY_ENUM_ENABLED_EYE).enabled_eye = 2; }},
    {"17_field_of_use",
     [](prp_message_t& m) {
       start(m, kGet, 0x111, PRP_PROPERTY_ENUM_FIELD_OF_USE).field_of_use = PRP_FIELD_OF_USE_STORE_OR_TRANSFER_TRUE;
     }},
    {"18_display_id",
     [](prp_message_t& m) {
       set_text(start(m, kSet, 0x112, PRP_PROPERTY_ENUM_DISPLAY_ID).display_id.text, "DISP-1");
     }},
    {"19_calibration_stimulus_points", build_stimulus_points},
    {"20_presence",
     [](prp_message_t& m) { set_timed(start(m, kGet, 0x114, PRP_PROPERTY_ENUM_PRESENCE).presence, -2, 2); }},
    {"21_faults",
     [](prp_message_t& m) { set_text(start(m, kNotify, 0x115, PRP_PROPERTY_ENUM_FAULTS).faults.text, "fan"); }},
    {"22_warnings", [](prp_message_t& m) { start(m, kNotify, 0x116, PRP_PROPERTY_ENUM_WARNINGS); }},
    {"23_lens_configuration_extended",
     [](prp_message_t& m) {
       start(m, kSet, 0x117, PRP_PROPERTY_ENUM_LENS_CONFIGURATION_EXTENDED).lens_configuration_extended = {
           {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}};
     }},
    {"24_ambient_light_level",
     [](prp_message_t& m) {
       // The upper and lower timestamp words differ (0x7FFFFFFF and 0x10), so exchanging them
       // would be noticed.
       set_timed(start(m, kSet, 0x118, PRP_PROPERTY_ENUM_AMBIENT_LIGHT_LEVEL).ambient_light_level, 0x7FFFFFFF00000010, 0);
     }},
    {"25_remote_camera_listener",
     [](prp_message_t& m) { start(m, kSet, 0x119, PRP_PROPERTY_ENUM_REMOTE_CAMERA_LISTENER); }},
    {"27_remote_camera_device_path",
     [](prp_message_t& m) {
       set_text(start(m, kSet, 0x11B, PRP_PROPERTY_ENUM_REMOTE_CAMERA_DEVICE_PATH).remote_camera_device_path.text,
                "/dev/video2");
     }},
#if KAVRI_LEAN
    {"lean/29_face_type",
     [](prp_message_t& m) {
       // Built only when KAVRI_LEAN is set; the "lean/" prefix makes path_of() look in a
       // subfolder.
       set_text(start(m, kSet, 0x11D, PRP_PROPERTY_ENUM_FACE_TYPE).face_type.text, "adult");
     }},
    {"lean/30_illumination_mode",
     [](prp_message_t& m) {
       set_text(start(m, kGet, 0x11E, PRP_PROPERTY_ENUM_ILLUMINATION_MODE).illumination_mode.text, "bright");
     }},
#endif
};

std::string path_of(const char* file) { return std::string("prp/property/") + file + ".frame"; }

class PropertyPayload : public ::testing::Test {
 protected:
  // Must stay declared before setup_, whose initialiser calls it; members are initialised in
  // declaration order. GoogleTest makes a new fixture for each test, so the log starts empty per
  // test but carries over between loop passes inside one.
  kavri_test::LogRecorder log_;
  logging_setup setup_ = log_.setup();
};

TEST_F(PropertyPayload, EveryValueEncodesToItsGoldenFrame) {
  for (const GoldenCase& c : kGoldenCases) {
    SCOPED_TRACE(c.file);
    prp_message_t message = zeroed_message();
    c.build(message);
    const Encoded encoded = encode(kLatest, message, 16384, setup_);
    // A failed ASSERT leaves the whole test, so later cases do not run; a mere byte difference on
    // the next line lets the loop go on.
    ASSERT_EQ(encoded.result, PRP_ERROR_NO_ERROR);
    EXPECT_EQ(encoded.bytes, golden(path_of(c.file)));
  }
  // Checked once after the loop: encoding the whole table must not log a single entry.
  EXPECT_EQ(log_.size(), 0u);
}

TEST_F(PropertyPayload, EveryGoldenFrameDecodesToItsRecord) {
  for (const GoldenCase& c : kGoldenCases) {
    SCOPED_TRACE(c.file);
    prp_message_t expected = zeroed_message();
    c.build(expected);
    const std::vector<uint8_t> frame = golden(path_of(c.file));
    const Decoded decoded = decode(kLatest, frame, setup_);
    ASSERT_EQ(decoded.result, PRP_ERROR_NO_ERROR);
    // The decoder has to account for the whole frame, not just the part it needed for the record.
    EXPECT_EQ(decoded.consumed, frame.size());
    expect_same_bytes(decoded.message.get(), &expected, sizeof expected);
  }
}

// Surplus cameras and points are dropped and decoding still succeeds, with the counts lowered to 4
// and 40. The encoder is stricter and refuses 5 cameras or 41 points.
TEST_F(PropertyPayload, ListsAboveTheirCapacityAreCut) {
  prp_message_t expected = zeroed_message();
  auto& hw = start(expected, kGet, 0x10C, PRP_PROPERTY_ENUM_HARDWARE_CONFIGURATION).hardware_configuration;
  hw.camera_count = 4;
  // Numbers the cameras 1 to 4, so the comparison also proves that they are kept in order.
  for (int k = 0; k < 4; ++k) hw.cameras[k].value_1 = k + 1;
  hw.point_count = 40;
  // Index 39 is the last slot kept, so a cut one point too early would show here.
  hw.points[39].x = 1.0;

  const Decoded decoded = decode(kLatest, golden(path_of("cut_12_hardware_5_cameras_41_points")), setup_);
  ASSERT_EQ(decoded.result, PRP_ERROR_NO_ERROR);
  expect_same_bytes(decoded.message.get(), &expected, sizeof expected);
}

// Unlike surplus cameras or points, these counts, properties and malformed texts fail the whole
// decode, with nothing consumed and exactly one log entry.
TEST_F(PropertyPayload, RefusesWhatNoRecordCanHold) {
  for (const char* file : {"refused_19_stimulus_point_count_33", "refused_12_hardware_value_count_65",
                           "refused_26_remote_camera_value", "refused_28_facial_landmark_groups_value",
                           "refused_08_text_offset_outside", "refused_08_text_unterminated"}) {
    SCOPED_TRACE(file);
    // The recorder is shared by all passes; without this the size check below would fail from the
    // second file on.
    log_.clear();
    const Decoded decoded = decode(kLatest, golden(path_of(file)), setup_);
    EXPECT_EQ(decoded.result, PRP_ERROR_INVALID_DATA);
    EXPECT_EQ(decoded.consumed, 0u);
    // Has to be an ASSERT, because the next line reads entry 0.
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_.entries()[0].message, "PRP_ERROR_INVALID_DATA (00000004)");
  }
}

TEST_F(PropertyPayload, TextsAreBoundByTheirField) {
  // A full field without a terminator: only capacity - 1 characters travel.
  prp_message_t message = zeroed_message();
  auto& name = start(message, kSet, 1, PRP_PROPERTY_ENUM_DEVICE_NAME).device_name;
  std::memset(name.text, 'n', sizeof name.text);
  const Encoded encoded = encode(kLatest, message, 16384, setup_);
  ASSERT_EQ(encoded.result, PRP_ERROR_NO_ERROR);
  // Header, header pair, kind pair, {8, offset}, variable size word, 256 text bytes, terminator.
  EXPECT_EQ(encoded.bytes.size(), 12u + 16 + 12 + 8 + 4 + 256 + 4);
  Decoded decoded = decode(kLatest, encoded.bytes, setup_);
  ASSERT_EQ(decoded.result, PRP_ERROR_NO_ERROR);
  // Building the string stops at the first zero byte, so a length of 255 shows that the decoded
  // field is terminated.
  EXPECT_EQ(std::string(decoded.message->payload.property.device_name.text), std::string(255, 'n'));

  // A peer's 300-character path keeps its first 259: the golden frame with
  // its text replaced.
  std::vector<uint8_t> frame = golden(path_of("27_remote_camera_device_path"));
  const size_t variable = payload_variable(frame);
  // 300 characters plus a terminator make 301 bytes, rounded up to 304 to keep the frame in whole
  // 4-byte words.
  std::vector<uint8_t> text(304, 0);
  std::memset(text.data(), 'p', 300);
  // Keeps the size word at the start of the variable section and the last 4 bytes of the frame,
  // and replaces what lies between. variable is an offset, so it stays valid when the vector
  // reallocates.
  frame.erase(frame.begin() + variable + 4, frame.end() - 4);
  frame.insert(frame.begin() + variable + 4, text.begin(), text.end());
  // The section size counts its own word: 4 + 304 = 308.
  set_word(frame, variable, 4 + 304);
  // Needs the final frame size, so it comes after the erase and insert. The body length leaves out
  // the 12-byte header, and the check word after it is that same length XORed with the magic, so
  // the two must change together.
  set_word(frame, 4, static_cast<uint32_t>(frame.size() - 12));
  set_word(frame, 8, static_cast<uint32_t>(frame.size() - 12) ^ PRP_FRAME_MAGIC);
  decoded = decode(kLatest, frame, setup_);
  ASSERT_EQ(decoded.result, PRP_ERROR_NO_ERROR);
  EXPECT_EQ(std::string(decoded.message->payload.property.remote_camera_device_path.text), std::string(259, 'p'));
}

// A record the encoder cannot represent yields PRP_ERROR_INTERNAL, where the decoder reports bad
// input as PRP_ERROR_INVALID_DATA.
TEST_F(PropertyPayload, EncoderRefusesValuesWithoutARecordAndCountsAboveTheArrays) {
  struct Refusal {
    const char* what;
    void (*build)(prp_message_t&);
  };
  const Refusal refusals[] = {
      {"remote camera", [](prp_message_t& m) { start(m, kGet, 1, PRP_PROPERTY_ENUM_REMOTE_CAMERA); }},
      {"property 28", [](prp_message_t& m) { start(m, kSet, 1, prp_property_enum_t{28}); }},
      {"unknown property", [](prp_message_t& m) { start(m, kNotify, 1, prp_property_enum_t{0x7fffffff}); }},
      {"33 stimulus points",
       [](prp_message_t& m) { start(m, kSet, 1, PRP_PROPERTY_ENUM_CALIBRATION_STIMULUS_POINTS)
                                  .calibration_stimulus_points.count = 33; }},
      {"negative stimulus points",
       [](prp_message_t& m) { start(m, kSet, 1, PRP_PROPERTY_ENUM_CALIBRATION_STIMULUS_POINTS)
                                  .calibration_stimulus_points.count = -1; }},
      {"5 cameras",
       [](prp_message_t& m) {
         build_hardware_configuration(m);
         // One above the 4 cameras the record holds; the rest of the record stays as in the golden
         // case, so this count alone causes the refusal.
         m.payload.property.hardware_configuration.camera_count = 5;
       }},
      {"41 points",
       [](prp_message_t& m) {
         build_hardware_configuration(m);
         m.payload.property.hardware_configuration.point_count = 41;
       }},
      {"65 camera values",
       [](prp_message_t& m) {
         build_hardware_configuration(m);
         m.payload.property.hardware_configuration.cameras[0].value_count = 65;
       }},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    log_.clear();
    // Made anew for each case, since the builders set only some fields and would otherwise inherit
    // values from the case before.
    prp_message_t message = zeroed_message();
    r.build(message);
    EXPECT_EQ(encode(kLatest, message, 16384, setup_).result, PRP_ERROR_INTERNAL);
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_.entries()[0].message, "PRP_ERROR_INTERNAL (00000001)");
    // Ties the refusal to the property encoder, so an error raised in another function would not
    // pass for it.
    EXPECT_EQ(log_.entries()[0].meta("Function"), "serialize_property");
  }
}

}  // namespace
