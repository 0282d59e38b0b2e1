// Stream packages (operation 1): every kind against frames written by hand
// under tests/golden/prp/stream/, at the oldest and the latest protocol
// version, and the decoder's caps, minimums and bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/platform_runtime_protocol/payload_frames.h"
#include "tests/support/golden.h"

namespace {

using namespace kavri_test;

// Needs more than 32 bits: its low word is 0x23456789 and its high word is 1. A timestamp that
// loses its upper half, or has its two words swapped, therefore no longer matches.
constexpr int64_t kTime = 0x123456789;

// The records built below hold pointers to these arrays, not copies, and are returned by value, so
// the bytes must have static lifetime. Lengths such as 5, 3, 6, 2 and 1 are not multiples of four,
// so a length rounded up to whole words would not match the record.
const uint8_t kCustomData[] = {1, 2, 3, 4, 5};
const uint8_t kImageCollectionData[] = {0xDE, 0xAD, 0xBE, 0xEF};
const uint8_t kFirstImage[] = {0xAA, 0xBB, 0xCC};
const uint8_t kSecondImage[] = {1, 2, 3, 4, 5, 6};
const uint8_t kDiagnosticsData[] = {1, 2, 3, 4};
const uint8_t kCameraData[] = {0xAB, 0xCD};
const uint8_t kWearableDiagnosticsData[] = {9, 8, 7, 6};
const uint8_t kAlgoDebugData[] = {0xFF};

// The builders below set only the fields that matter to their frame. The others stay as package()
// leaves them and still count, because expect_decodes_to compares the whole message, not just the
// fields named here.
prp_message_t stream(prp_stream_enum_t kind) { return package(PRP_OPERATION_ENUM_STREAM_PACKAGE, kind); }

// Gives each word of a list its own value, so a skipped, repeated or swapped word shows up in the
// comparison. With n = 6 and first = 0x11 the words become 0x11 to 0x16. There is no bounds check:
// n must not exceed the array behind `to`.
void count_up(uint32_t* to, size_t n, uint32_t first) {
  for (size_t i = 0; i < n; ++i) to[i] = first + uint32_t(i);
}

// ---- The records of the golden frames (values from their comments) ----

prp_message_t invalid() { return stream(PRP_STREAM_ENUM_INVALID); }

prp_message_t custom() {
  auto m = stream(PRP_STREAM_ENUM_CUSTOM);
  auto& r = m.payload.stream.custom;
  r.custom_stream_id = 42;
  r.data = kCustomData;
  r.data_length = sizeof kCustomData;
  return m;
}

// Sets neither the data pointer nor the length, so this is the case of a custom stream with an id
// and no bytes behind it.
prp_message_t custom_empty() {
  auto m = stream(PRP_STREAM_ENUM_CUSTOM);
  m.payload.stream.custom.custom_stream_id = 42;
  return m;
}

prp_message_t headpose() {
  auto m = stream(PRP_STREAM_ENUM_HEADPOSE);
  auto& r = m.payload.stream.headpose;
  // A negative time: as 64 bits, -2 is the low word 0xFFFFFFFE and the high word 0xFFFFFFFF.
  // Reading the halves without the sign would give a large positive number instead.
  r.timestamp = -2;
  r.position_validity = 1;
  set3(r.position, 1, 2, 3);
  // The middle axis is left out on purpose for the tests: AnyNonZeroFlagWordReadsAsOne relies on
  // its word being 0 in the frame before patching it.
  r.rotation_validity[0] = 1;
  r.rotation_validity[2] = 1;
  set3(r.rotation, 4, 5, 6);
  return m;
}

prp_message_t gaze_point() {
  auto m = stream(PRP_STREAM_ENUM_GAZE_POINT);
  auto& r = m.payload.stream.gaze_point;
  r.timestamp = kTime;
  r.validity = 1;
  // One half and one quarter have exact binary forms, so the float survives the trip bit for bit
  // and can be compared as bytes.
  r.x = 0.5f;
  r.y = 0.25f;
  return m;
}

prp_message_t responsive_gaze_point() {
  auto m = stream(PRP_STREAM_ENUM_RESPONSIVE_GAZE_POINT);
  auto& r = m.payload.stream.responsive_gaze_point;
  r.timestamp = kTime;
  r.x = 1;
  r.y = 2;
  return m;
}

// Builds the kinds that carry a left and a right eye with one validity each. It writes through the
// gaze_origin member of the union whatever `kind` is, so it may only be used for kinds whose
// record has that same layout.
prp_message_t eye_pair(prp_stream_enum_t kind, uint8_t left_validity, float l0, float l1, float l2,
                       uint8_t right_validity, float r0, float r1, float r2) {
  auto m = stream(kind);
  auto& r = m.payload.stream.gaze_origin;
  r.timestamp = kTime;
  r.left_validity = left_validity;
  set3(r.left, l0, l1, l2);
  r.right_validity = right_validity;
  set3(r.right, r0, r1, r2);
  return m;
}

prp_message_t gaze_origin() { return eye_pair(PRP_STREAM_ENUM_GAZE_ORIGIN, 1, 1, 2, 3, 0, 4, 5, 6); }
prp_message_t eye_position_normalized() {
  return eye_pair(PRP_STREAM_ENUM_EYE_POSITION_NORMALIZED, 1, 0.25f, 0.5f, 1, 1, 1.5f, 2, 2.5f);
}
prp_message_t entrance_pupil_position() {
  return eye_pair(PRP_STREAM_ENUM_WEARABLE_ENTRANCE_PUPIL_POSITION, 1, 7, 8, 9, 1, 10, 11, 12);
}

// One eye of the advanced gaze frames: its values count up from `first`.
prp_advanced_gaze_eye_t advanced_eye(float first, uint8_t origin, uint8_t track_box, uint8_t point, uint8_t eyeball,
                                     uint8_t pupil) {
  prp_advanced_gaze_eye_t e;
  // Clears any padding between the fields as well. Records are compared over their full size, and
  // leftover stack bytes in a gap would count as a difference.
  std::memset(&e, 0, sizeof e);
  e.gaze_origin_validity = origin;
  set3(e.gaze_origin, first, first + 1, first + 2);
  e.position_in_track_box_validity = track_box;
  set3(e.position_in_track_box, first + 3, first + 4, first + 5);
  e.gaze_point_validity = point;
  set3(e.gaze_point, first + 6, first + 7, first + 8);
  // The point on the display has two coordinates, not three, so the count moves on by two here and
  // the eyeball center starts at first + 11. An eye uses 15 values in all, first to first + 14.
  e.gaze_point_on_display[0] = first + 9;
  e.gaze_point_on_display[1] = first + 10;
  e.eyeball_center_validity = eyeball;
  set3(e.eyeball_center, first + 11, first + 12, first + 13);
  e.pupil_validity = pupil;
  e.pupil_diameter = first + 14;
  return e;
}

prp_message_t advanced_gaze() {
  auto m = stream(PRP_STREAM_ENUM_ADVANCED_GAZE);
  auto& r = m.payload.stream.advanced_gaze;
  r.timestamp = kTime;
  // The left eye takes the values 1 to 15 and the right eye 16 to 30, so no value occurs twice and
  // mixed-up eyes are noticed. The right eye has a valid gaze origin but an invalid track box
  // position; that difference is what lets the older layout be told from the newer one.
  r.left = advanced_eye(1, 1, 1, 1, 1, 1);
  r.right = advanced_eye(16, 1, 0, 0, 1, 0);
  return m;
}

// Without the track box validities on the wire each eye takes its gaze
// origin validity.
prp_message_t advanced_gaze_without_track_box_validity() {
  auto m = advanced_gaze();
  // Only the right eye changes: its track box validity was 0 and its gaze origin validity is 1. In
  // the left eye both are already 1, so the fallback gives the same value.
  m.payload.stream.advanced_gaze.right.position_in_track_box_validity = 1;
  return m;
}

// Each group of words starts at its own multiple of 0x10 plus one: the image at 0x11, the regions
// at 0x21 and 0x31, the extra values at 0x41, the points at 0x51 and 0x61. The longest group has
// nine words, so the ranges never meet and a stray value tells which group it came from.
prp_message_t image_collection() {
  auto m = stream(PRP_STREAM_ENUM_IMAGE_COLLECTION);
  auto& r = m.payload.stream.image_collection;
  r.timestamp = kTime;
  count_up(r.image_values, 6, 0x11);
  r.region_count = 2;
  count_up(r.regions[0].values, 9, 0x21);
  count_up(r.regions[1].values, 9, 0x31);
  count_up(r.extra_values, 5, 0x41);
  r.point_count = 2;
  count_up(r.points[0].values, 4, 0x51);
  count_up(r.points[1].values, 4, 0x61);
  r.data_length = sizeof kImageCollectionData;
  r.data = kImageCollectionData;
  return m;
}

// Serves both head position and head rotation by writing through the low_frequency_head_position
// member, which works only while the two kinds share one record layout.
prp_message_t low_frequency(prp_stream_enum_t kind, uint8_t validity, float a, float b, float c) {
  auto m = stream(kind);
  auto& r = m.payload.stream.low_frequency_head_position;
  r.timestamp = kTime;
  r.validity = validity;
  set3(r.value, a, b, c);
  return m;
}

prp_message_t head_position() { return low_frequency(PRP_STREAM_ENUM_LOW_FREQUENCY_HEAD_POSITION, 1, 1, 2, 3); }
prp_message_t head_rotation() { return low_frequency(PRP_STREAM_ENUM_LOW_FREQUENCY_HEAD_ROTATION, 0, 4, 5, 6); }

prp_message_t multiple_faces() {
  auto m = stream(PRP_STREAM_ENUM_MULTIPLE_FACES);
  auto& r = m.payload.stream.multiple_faces;
  r.timestamp = kTime;
  r.validity = 1;
  r.face_count = 2;
  count_up(r.faces[0].values, 5, 0x01);
  r.faces[0].state = 1;
  count_up(r.faces[1].values, 5, 0x06);
  r.faces[1].state = 2;
  return m;
}

// The two images differ in length, 3 and 6 bytes, and in content, so exchanging their lengths or
// their pointers makes the comparison fail.
prp_message_t wearable_limited_image() {
  auto m = stream(PRP_STREAM_ENUM_WEARABLE_LIMITED_IMAGE);
  auto& r = m.payload.stream.wearable_limited_image;
  r.timestamp = kTime;
  r.value_a = 0x11;
  r.first_image_values[0] = 0x22;
  r.first_image_values[1] = 0x33;
  r.first_image_length = sizeof kFirstImage;
  r.first_image = kFirstImage;
  r.second_image_values[0] = 0x44;
  r.second_image_values[1] = 0x55;
  r.second_image_length = sizeof kSecondImage;
  r.second_image = kSecondImage;
  return m;
}

prp_message_t wearable_foveated() {
  auto m = stream(PRP_STREAM_ENUM_WEARABLE_FOVEATED);
  auto& r = m.payload.stream.wearable_foveated;
  r.timestamp = kTime;
  r.tracking_state = 1;
  // Spreads 1 to 9 over three groups of three, row by row: i = 5 lands in groups[1][2] as 6.
  // value_b then continues the count with 10.
  for (int i = 0; i < 9; ++i) r.groups[i / 3][i % 3] = float(i + 1);
  r.value_b = 10;
  return m;
}

prp_message_t diagnostics_image() {
  auto m = stream(PRP_STREAM_ENUM_DIAGNOSTICS_IMAGE);
  auto& r = m.payload.stream.diagnostics_image;
  r.timestamp = kTime;
  r.value_a = 0x0A;
  r.value_b = 0x0B;
  r.image_count = 2;
  count_up(r.images[0].values, 7, 0x70);
  count_up(r.images[1].values, 7, 0x80);
  r.image_type = 2;
  r.data_length = sizeof kDiagnosticsData;
  r.data = kDiagnosticsData;
  return m;
}

// Read from an old section: value B 0 and one image built from the three
// words of the first image that the old section carries.
prp_message_t diagnostics_image_from_old_words() {
  // Starts from the full record, so the timestamp, value A, image type and data block stay as they
  // are. The image array is cleared first because the second image and the values 1, 2, 5 and 6 of
  // the first one have no source in the old section and must come out as 0.
  auto m = diagnostics_image();
  auto& r = m.payload.stream.diagnostics_image;
  r.value_b = 0;
  r.image_count = 1;
  std::memset(r.images, 0, sizeof r.images);
  r.images[0].values[0] = 0x70;
  r.images[0].values[3] = 0x73;
  r.images[0].values[4] = 0x74;
  return m;
}

// Fills the secondary_camera_image member for both camera kinds, while adopt_blocks reads them
// through primary_camera_image. Both depend on the two union members having the same layout.
prp_message_t camera_image(prp_stream_enum_t kind, uint32_t first, const uint8_t* data, uint64_t length) {
  auto m = stream(kind);
  auto& r = m.payload.stream.secondary_camera_image;
  r.timestamp = kTime;
  count_up(r.values, 4, first);
  r.data_length = length;
  r.data = data;
  return m;
}

prp_message_t secondary_camera_image() {
  return camera_image(PRP_STREAM_ENUM_SECONDARY_CAMERA_IMAGE, 1, kCameraData, sizeof kCameraData);
}
// Covers an image without bytes: the length is 0 and the pointer null, next to the secondary
// camera's two-byte block.
prp_message_t primary_camera_image() { return camera_image(PRP_STREAM_ENUM_PRIMARY_CAMERA_IMAGE, 5, nullptr, 0); }

prp_message_t proximity_data_collection() {
  auto m = stream(PRP_STREAM_ENUM_PROXIMITY_DATA_COLLECTION);
  auto& r = m.payload.stream.proximity_data_collection;
  r.timestamp = kTime;
  count_up(r.values, 3, 1);
  return m;
}

prp_message_t wearable_diagnostics_image() {
  auto m = stream(PRP_STREAM_ENUM_WEARABLE_DIAGNOSTICS_IMAGE);
  auto& r = m.payload.stream.wearable_diagnostics_image;
  r.timestamp = kTime;
  r.value_a = 0x0A;
  r.value_b = 0x0B;
  r.image_count = 2;
  count_up(r.images[0].values, 5, 0x11);
  count_up(r.images[1].values, 5, 0x21);
  r.data_length = sizeof kWearableDiagnosticsData;
  r.data = kWearableDiagnosticsData;
  return m;
}

prp_message_t wearable_image() {
  auto m = stream(PRP_STREAM_ENUM_WEARABLE_IMAGE);
  auto& r = m.payload.stream.wearable_image;
  r.timestamp = kTime;
  r.value_a = 0x0C;
  r.value_b = 0x0D;
  r.image_count = 1;
  count_up(r.images[0].values, 5, 0x31);
  return m;
}

// The three entries cover a text that fills a whole word before its terminator, a shorter one, and
// no text at all. A null text must stay distinct from an empty string when it is read back.
prp_message_t device_log() {
  auto m = stream(PRP_STREAM_ENUM_DEVICE_LOG);
  auto& r = m.payload.stream.device_log;
  r.entry_count = 3;
  r.entries[0] = {kTime, "boot"};
  r.entries[1] = {0x10, "ok"};
  r.entries[2] = {0x20, nullptr};
  return m;
}

prp_message_t absolute_eye_openness() {
  auto m = stream(PRP_STREAM_ENUM_ABSOLUTE_EYE_OPENNESS);
  auto& r = m.payload.stream.absolute_eye_openness;
  r.timestamp = kTime;
  r.left_validity = 1;
  r.left_openness = 0.5f;
  r.right_openness = 0.25f;
  return m;
}

prp_message_t algo_debug() {
  auto m = stream(PRP_STREAM_ENUM_ALGO_DEBUG);
  auto& r = m.payload.stream.algo_debug;
  r.algorithm_box_id = 7;
  r.data = kAlgoDebugData;
  r.data_length = sizeof kAlgoDebugData;
  return m;
}

#if KAVRI_LEAN
prp_message_t digital_sync_port() {
  auto m = stream(PRP_STREAM_ENUM_DIGITAL_SYNC_PORT);
  m.payload.stream.digital_syncport.timestamp = kTime;
  m.payload.stream.digital_syncport.signal_value = 7;
  return m;
}

// Fills only landmarks 0 and 199. Being so far apart they expose a wrong entry size, since even a
// small error per entry adds up 199 times before the second one is reached.
prp_message_t facial_landmarks_3d() {
  auto m = stream(PRP_STREAM_ENUM_FACIAL_LANDMARKS_3D);
  auto& r = m.payload.stream.facial_landmarks_3d;
  r.timestamp = kTime;
  r.flag = 1;
  set3(r.first_group, 1, 2, 3);
  set3(r.second_group, 4, 5, 6);
  r.landmarks[0].validity = 1;
  set3(r.landmarks[0].position, 7, 8, 9);
  r.landmarks[199].validity = 1;
  set3(r.landmarks[199].position, 10, 11, 12);
  return m;
}

// What a reader yields when the section is of the version 0 layout: the flag falls back to 0
// although the record that was written had 1. The other fields are unchanged.
prp_message_t facial_landmarks_3d_without_flag() {
  auto m = facial_landmarks_3d();
  m.payload.stream.facial_landmarks_3d.flag = 0;
  return m;
}
#endif

// Points the decoded record's byte blocks and texts where the expected
// record's point, after checking that they hold the same bytes.
void adopt_blocks(prp_stream_union_t& got, const prp_stream_union_t& want, uint32_t kind) {
  // A decoded record points into the frame's buffer and the expected one at constants in this
  // file, so comparing the pointers as they are would fail even for equal content. A kind whose
  // record gains a pointer needs a case here; the default is for records made of plain values.
  switch (kind) {
    case PRP_STREAM_ENUM_CUSTOM:
      adopt_block(got.custom.data, want.custom.data, want.custom.data_length);
      break;
    case PRP_STREAM_ENUM_IMAGE_COLLECTION:
      adopt_block(got.image_collection.data, want.image_collection.data, want.image_collection.data_length);
      break;
    case PRP_STREAM_ENUM_WEARABLE_LIMITED_IMAGE: {
      auto& g = got.wearable_limited_image;
      const auto& w = want.wearable_limited_image;
      adopt_block(g.first_image, w.first_image, w.first_image_length);
      adopt_block(g.second_image, w.second_image, w.second_image_length);
      break;
    }
    case PRP_STREAM_ENUM_DIAGNOSTICS_IMAGE:
      adopt_block(got.diagnostics_image.data, want.diagnostics_image.data, want.diagnostics_image.data_length);
      break;
    case PRP_STREAM_ENUM_SECONDARY_CAMERA_IMAGE:
    case PRP_STREAM_ENUM_PRIMARY_CAMERA_IMAGE:
      adopt_block(got.primary_camera_image.data, want.primary_camera_image.data, want.primary_camera_image.data_length);
      break;
    case PRP_STREAM_ENUM_WEARABLE_DIAGNOSTICS_IMAGE:
    case PRP_STREAM_ENUM_WEARABLE_IMAGE:
      adopt_block(got.wearable_image.data, want.wearable_image.data, want.wearable_image.data_length);
      break;
    case PRP_STREAM_ENUM_DEVICE_LOG:
      // Bounded by the array size as well as by the expected count, so the loop cannot leave the
      // entries array.
      for (uint32_t i = 0; i < want.device_log.entry_count && i < PRP_DEVICE_LOG_MAX_ENTRIES; ++i) {
        const char* w = want.device_log.entries[i].text;
        // The length includes the terminating zero, so \"boot\" is compared over 5 bytes and a
        // text that runs on past its end does not match. strlen must not see a null pointer, hence
        // length 0 for an entry without text.
        adopt_block(got.device_log.entries[i].text, w, w ? std::strlen(w) + 1 : 0);
      }
      break;
    case PRP_STREAM_ENUM_ALGO_DEBUG:
      adopt_block(got.algo_debug.data, want.algo_debug.data, want.algo_debug.data_length);
      break;
    default:
      break;
  }
}

// Works on a copy because the pointers get replaced. The kind is taken from the expected message,
// so a wrongly decoded kind does not steer the choice of blocks and still shows up when the whole
// messages are compared.
void expect_decodes_to(const prp_message_t& decoded, const prp_message_t& expected) {
  prp_message_t got = decoded;
  adopt_blocks(got.payload.stream, expected.payload.stream, expected.kind);
  expect_same_bytes(&got, &expected, sizeof got);
}

// Protocol versions in ascending order. Tests below take front() as the oldest and back() as the
// newest version of a row, so lists in the table must keep this order.
const std::vector<int32_t> kEvery = {0, 1, kLatest};

// A row holds the frame's file name, the record to write with the versions that must produce
// exactly that file, then the record expected on reading with the versions to read at. A row with
// nullptr and {} is only read. Where layouts differ, a frame has several rows: the latest advanced
// gaze frame reads back whole at 1 and kLatest, but at 0 gives the fallback record, and the
// version 0 frame gives that fallback at each version.
std::vector<GoldenCase> golden_cases() {
  std::vector<GoldenCase> cases = {
      {"00_invalid", invalid, kEvery, invalid, kEvery},
      {"01_custom", custom, kEvery, custom, kEvery},
      {"01_custom_empty", custom_empty, kEvery, custom_empty, kEvery},
      {"02_headpose", headpose, kEvery, headpose, kEvery},
      {"03_gaze_point", gaze_point, kEvery, gaze_point, kEvery},
      {"03_gaze_point_long", nullptr, {}, gaze_point, kEvery},
      {"04_gaze_origin", gaze_origin, kEvery, gaze_origin, kEvery},
      {"05_eye_position_normalized", eye_position_normalized, kEvery, eye_position_normalized, kEvery},
      {"06_advanced_gaze_latest", advanced_gaze, {1, kLatest}, advanced_gaze, {1, kLatest}},
      {"06_advanced_gaze_latest", nullptr, {}, advanced_gaze_without_track_box_validity, {0}},
      {"06_advanced_gaze_v0", advanced_gaze, {0}, advanced_gaze_without_track_box_validity, kEvery},
      {"07_image_collection", image_collection, kEvery, image_collection, kEvery},
      {"08_low_frequency_head_position", head_position, kEvery, head_position, kEvery},
      {"09_low_frequency_head_rotation", head_rotation, kEvery, head_rotation, kEvery},
      {"10_multiple_faces", multiple_faces, kEvery, multiple_faces, kEvery},
      {"11_wearable_limited_image", wearable_limited_image, kEvery, wearable_limited_image, kEvery},
      {"19_wearable_foveated", wearable_foveated, kEvery, wearable_foveated, kEvery},
      {"22_diagnostics_image_latest", diagnostics_image, {1, kLatest}, diagnostics_image, {1, kLatest}},
      {"22_diagnostics_image_latest", nullptr, {}, diagnostics_image_from_old_words, {0}},
      {"22_diagnostics_image_v0", diagnostics_image, {0}, diagnostics_image_from_old_words, kEvery},
      {"23_secondary_camera_image", secondary_camera_image, kEvery, secondary_camera_image, kEvery},
      {"26_proximity_data_collection", proximity_data_collection, kEvery, proximity_data_collection, kEvery},
      {"27_wearable_entrance_pupil_position", entrance_pupil_position, kEvery, entrance_pupil_position, kEvery},
      {"28_primary_camera_image", primary_camera_image, kEvery, primary_camera_image, kEvery},
      {"29_responsive_gaze_point", responsive_gaze_point, kEvery, responsive_gaze_point, kEvery},
      {"30_wearable_diagnostics_image", wearable_diagnostics_image, kEvery, wearable_diagnostics_image, kEvery},
      {"31_wearable_image", wearable_image, kEvery, wearable_image, kEvery},
      {"32_device_log", device_log, kEvery, device_log, kEvery},
      {"33_absolute_eye_openness", absolute_eye_openness, kEvery, absolute_eye_openness, kEvery},
      {"34_algo_debug", algo_debug, kEvery, algo_debug, kEvery},
  };
#if KAVRI_LEAN
  // These kinds have a builder only under KAVRI_LEAN, so their rows need the same condition.
  cases.push_back({"36_digital_syncport", digital_sync_port, kEvery, digital_sync_port, kEvery});
  cases.push_back(
      {"37_facial_landmarks_3d_latest", facial_landmarks_3d, {1, kLatest}, facial_landmarks_3d, {1, kLatest}});
  cases.push_back({"37_facial_landmarks_3d_latest", nullptr, {}, facial_landmarks_3d_without_flag, {0}});
  cases.push_back({"37_facial_landmarks_3d_v0", facial_landmarks_3d, {0}, facial_landmarks_3d_without_flag, kEvery});
#endif
  return cases;
}

// Returns the frame by value, so a test can patch or shorten its bytes without affecting later
// cases.
std::vector<uint8_t> frame(const std::string& name) { return golden(golden_path("stream", name.c_str())); }

TEST(StreamPayload, GoldenFramesAreWrittenByteForByte) { expect_written_as_golden(golden_cases(), "stream"); }

TEST(StreamPayload, GoldenFramesReadBackAsTheirRecords) {
  expect_read_as_golden(golden_cases(), "stream", expect_decodes_to);
}

TEST(StreamPayload, AnyNonZeroFlagWordReadsAsOne) {
  auto bytes = frame("02_headpose");
  // Only the top bit is set, so a reader that merely cut the word down to a byte would get 0. The
  // 7 below checks the opposite slip: it would survive such a cut but must still be turned into 1.
  set_word(bytes, payload_word(3), 0x80000000u);  // position validity
  set_word(bytes, payload_word(8), 7);            // rotation validity y, 0 in the frame
  auto decoded = decode(kLatest, bytes);
  ASSERT_EQ(decoded.result, PRP_ERROR_NO_ERROR);
  const auto& r = decoded.message->payload.stream.headpose;
  EXPECT_EQ(r.position_validity, 1);
  EXPECT_EQ(r.rotation_validity[1], 1);
}

// A section that ends before the words of a newer version reads the older
// layout, whatever the decoder's version.
TEST(StreamPayload, SectionsBetweenVersionSizesReadTheOlderLayout) {
  // One word less puts the section below the size of the newer layout. The right eye decides the
  // check: the full frame says 0 for its track box validity, while the older layout takes over its
  // gaze origin validity, 1.
  auto gaze = decode(kLatest, shrink_payload(frame("06_advanced_gaze_latest"), 4));  // 168 bytes
  ASSERT_EQ(gaze.result, PRP_ERROR_NO_ERROR);
  EXPECT_EQ(gaze.message->payload.stream.advanced_gaze.left.position_in_track_box_validity, 1);
  EXPECT_EQ(gaze.message->payload.stream.advanced_gaze.right.position_in_track_box_validity, 1);

  // 48 bytes: value B and the list are cut off; the image comes from w4 to w6.
  auto bytes = shrink_payload(frame("22_diagnostics_image_latest"), 4);
  // The frame needs a named variable here, unlike the gaze frame above: the decoded record points
  // into these bytes, and adopt_blocks still reads them after decode has returned.
  auto diagnostics = decode(kLatest, bytes);
  ASSERT_EQ(diagnostics.result, PRP_ERROR_NO_ERROR);
  auto expected = diagnostics_image_from_old_words();
  adopt_blocks(diagnostics.message->payload.stream, expected.payload.stream, expected.kind);
  expect_same_bytes(&diagnostics.message->payload.stream.diagnostics_image, &expected.payload.stream.diagnostics_image,
                    sizeof(prp_stream_diagnostics_image_t));

  // A section that carries the list takes the images from it alone, even an
  // empty one.
  auto no_images = frame("22_diagnostics_image_latest");
  // Empties the list but leaves the older image words in place. Had the reader fallen back to
  // them, the first image would show 0x70 and 0x73 at positions 0 and 3 instead of the zeros
  // expected below.
  set_word(no_images, payload_word(11), 0);
  auto empty = decode(kLatest, no_images);
  ASSERT_EQ(empty.result, PRP_ERROR_NO_ERROR);
  const auto& r = empty.message->payload.stream.diagnostics_image;
  EXPECT_EQ(r.image_count, 0u);
  EXPECT_EQ(r.images[0].values[0], 0u);
  EXPECT_EQ(r.images[0].values[3], 0u);
}

TEST(StreamPayload, ListsLongerThanTheRecordAreCut) {
  {
    const auto bytes = frame("07_image_collection_over_caps");  // the record points into it
    auto decoded = decode(kLatest, bytes);
    ASSERT_EQ(decoded.result, PRP_ERROR_NO_ERROR);
    const auto& r = decoded.message->payload.stream.image_collection;
    // The count must be lowered to what was stored, not kept as sent, or users of the record would
    // read past its array. The last region kept is checked at both ends, 0x91 and 0x99, to show
    // that its nine words arrived complete.
    EXPECT_EQ(r.region_count, 10u);
    EXPECT_EQ(r.regions[0].values[0], 0x21u);
    EXPECT_EQ(r.regions[9].values[0], 0x91u);
    EXPECT_EQ(r.regions[9].values[8], 0x99u);
    EXPECT_EQ(r.extra_values[0], 0u);  // not overwritten by region 10
    EXPECT_EQ(r.point_count, 64u);
    EXPECT_EQ(r.points[0].values[0], 0x51u);
    EXPECT_EQ(r.points[63].values[3], 0x64u);
    EXPECT_EQ(r.data_length, 0u);
    EXPECT_EQ(r.data, nullptr);
  }
  {
    const auto bytes = frame("10_multiple_faces_over_cap");  // the record points into it
    auto decoded = decode(kLatest, bytes);
    ASSERT_EQ(decoded.result, PRP_ERROR_NO_ERROR);
    const auto& r = decoded.message->payload.stream.multiple_faces;
    EXPECT_EQ(r.face_count, 64u);
    EXPECT_EQ(r.faces[0].values[0], 1u);
    EXPECT_EQ(r.faces[63].values[4], 0x15u);
    EXPECT_EQ(r.faces[63].state, 2u);
  }
  {
    const auto bytes = frame("22_diagnostics_image_over_cap");  // the record points into it
    auto decoded = decode(kLatest, bytes);
    ASSERT_EQ(decoded.result, PRP_ERROR_NO_ERROR);
    const auto& r = decoded.message->payload.stream.diagnostics_image;
    EXPECT_EQ(r.image_count, 4u);
    EXPECT_EQ(r.images[3].values[0], 0xB0u);
    EXPECT_EQ(r.images[3].values[6], 0xB6u);
    // A field outside the list must still be read correctly after surplus images have been
    // dropped.
    EXPECT_EQ(r.image_type, 2u);
  }
  {
    const auto bytes = frame("31_wearable_image_over_cap");  // the record points into it
    auto decoded = decode(kLatest, bytes);
    ASSERT_EQ(decoded.result, PRP_ERROR_NO_ERROR);
    const auto& r = decoded.message->payload.stream.wearable_image;
    EXPECT_EQ(r.image_count, 4u);
    EXPECT_EQ(r.images[3].values[4], 0x45u);
  }
  {
    const auto bytes = frame("32_device_log_over_cap");  // the record points into it
    auto decoded = decode(kLatest, bytes);
    ASSERT_EQ(decoded.result, PRP_ERROR_NO_ERROR);
    const auto& r = decoded.message->payload.stream.device_log;
    EXPECT_EQ(r.entry_count, 100u);
    EXPECT_EQ(r.entries[0].timestamp, 1);
    EXPECT_EQ(r.entries[99].timestamp, 0x63);
    ASSERT_NE(r.entries[99].text, nullptr);
    EXPECT_STREQ(r.entries[99].text, "x");
  }
}

// Expects a refusal that consumes no bytes and is logged under the reader's function name. The
// checks are non-fatal, so a loop over many frames goes on after a failure; callers set a
// SCOPED_TRACE to tell which frame it was.
void expect_invalid(const std::vector<uint8_t>& bytes, int32_t version = kLatest) {
  LogRecorder recorder;
  auto decoded = decode(version, bytes, recorder.setup());
  EXPECT_EQ(decoded.result, PRP_ERROR_INVALID_DATA);
  EXPECT_EQ(decoded.consumed, 0u);
  EXPECT_TRUE(logged(recorder, "PRP_ERROR_INVALID_DATA (00000004)", "prp_deserialize_version"));
}

TEST(StreamPayload, SectionsShorterThanTheMinimumAreInvalid) {
  for (const char* file : {"03_gaze_point_short", "22_diagnostics_image_short"}) {
    SCOPED_TRACE(file);
    expect_invalid(frame(file));
  }
  // Every kind: one word short of its oldest section.
  for (const auto& c : golden_cases()) {
    const std::string file = c.file;
    // The null check has to come first: rows that are only read have an empty version list, on
    // which front() is undefined. Rows not written at version 0 are left out because a latest
    // frame cut by one word can still be a valid older section, as
    // SectionsBetweenVersionSizesReadTheOlderLayout shows.
    if (c.written == nullptr || c.write_versions.front() != 0 || file == "00_invalid") continue;
    SCOPED_TRACE(file);
    expect_invalid(shrink_payload(frame(file), 4));
  }
}

TEST(StreamPayload, KindsWithoutARecordAreRefusedBothWays) {
  // Numbers for which golden_cases has no row, plus the largest 32-bit value. Kinds 36 and 37 have
  // records in a KAVRI_LEAN build and are added only in the other one; 38 is refused in both. A
  // kind that gains a record must leave this list.
  std::vector<uint32_t> kinds = {12, 13, 14, 15, 16, 17, 18, 20, 21, 24, 25, 35, 39, 0xFFFFFFFFu};
  if constexpr (KAVRI_LEAN) {
    kinds.push_back(38);  // handed over in process only
  } else {
    kinds.insert(kinds.end(), {36, 37, 38});
  }
  auto bytes = frame("12_wearable_pupil_diameter_no_record");
  for (uint32_t kind : kinds) {
    SCOPED_TRACE("kind " + std::to_string(kind));
    // Byte 32 of the frame holds the kind. Each round overwrites the same word, so one frame
    // serves for the whole list.
    set_word(bytes, 32, kind);
    expect_invalid(bytes);

    LogRecorder recorder;
    // The buffer is roomy, so its size cannot be the cause of the error. The codes differ by
    // direction: an unknown kind is invalid data when it arrives and an internal error when a
    // caller asks to write it.
    auto encoded = encode(kLatest, stream(prp_stream_enum_t(kind)), 16384, recorder.setup());
    EXPECT_EQ(encoded.result, PRP_ERROR_INTERNAL);
    EXPECT_TRUE(logged(recorder, "PRP_ERROR_INTERNAL (00000001)", "serialize_stream_package"));
  }
}

// Offsets and lengths from the wire must stay inside the variable section.
TEST(StreamPayload, BlocksListsAndTextsOutsideTheirSectionAreInvalid) {
  struct Patch {
    const char* file;
    uint32_t word;  // payload word to change
    uint32_t value;
  };
  // Each row changes one word of an otherwise valid frame. The huge lengths aim at 32-bit
  // arithmetic: an offset of 4 plus 0xFFFFFFFF wraps round to 3, which a plain comparison of the
  // sum with the section size would accept.
  const Patch patches[] = {
      {"01_custom", 3, 12},              // data offset at the section's end
      {"01_custom", 2, 9},               // data length past the section
      {"01_custom", 2, 0xFFFFFFFFu},     // length that wraps
      {"07_image_collection", 17, 100},  // second point past the section
      {"10_multiple_faces", 5, 40},      // second face past the section
      {"11_wearable_limited_image", 11, 0xFFFFFFFCu},
      {"22_diagnostics_image_latest", 12, 60},
      {"30_wearable_diagnostics_image", 8, 32},
      {"32_device_log", 2, 44},  // third entry past the section
  };
  for (const auto& p : patches) {
    SCOPED_TRACE(std::string(p.file) + " w" + std::to_string(p.word) + " = " + std::to_string(p.value));
    auto bytes = frame(p.file);
    set_word(bytes, payload_word(p.word), p.value);
    expect_invalid(bytes);
  }

  auto log = frame("32_device_log");
  // The entry list starts 4 bytes into the variable section and takes 12 bytes an entry. Three
  // entries end at 4 + 36 = 40, \"boot\" with its zero and padding takes 8 more, and \"ok\" the
  // last 4, which gives the section's end at 52.
  const size_t entries = payload_variable(log) + 4;
  auto outside = log;
  set_word(outside, entries + 8, 52);  // entry 0's text at the section's end
  expect_invalid(outside);
  auto unterminated = log;
  // Skips the 36 bytes of entries and the 8 of \"boot\" to reach the text of entry 1, the last
  // word of the section. Filling all four bytes removes its terminator, so a search for the zero
  // must stop at the section's end.
  set_word(unterminated, entries + 36 + 8, 0x6B6F6B6Fu);  // "okok": no zero before the section ends
  expect_invalid(unterminated);
}

TEST(StreamPayload, ABufferTooSmallIsLoggedOnlyForFoveatedAndEntrancePupil) {
  for (const auto& c : golden_cases()) {
    if (c.written == nullptr) continue;
    // The newest version of the row is used, and since the golden file is what the encoder must
    // write at that version, its size is the exact size of the frame. For a 100-byte frame a
    // buffer of 104 succeeds, 103 fails silently, and 99 is too short for the frame itself.
    const auto message = c.written();
    const int32_t version = c.write_versions.back();
    const size_t size = frame(c.file).size();
    SCOPED_TRACE(c.file);
    // A frame is produced only when it fits in buffer size - 4; a shortfall
    // in the terminator alone is never logged.
    EXPECT_EQ(encode(version, message, size + 4).result, PRP_ERROR_NO_ERROR);
    LogRecorder recorder;
    EXPECT_EQ(encode(version, message, size + 3, recorder.setup()).result, PRP_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(recorder.size(), 0u);
    // Short of the payload itself: the stream writer of kinds 19 and 27 logs.
    EXPECT_EQ(encode(version, message, size - 1, recorder.setup()).result, PRP_ERROR_BUFFER_TOO_SMALL);
    const bool logs = message.kind == PRP_STREAM_ENUM_WEARABLE_FOVEATED ||
                      message.kind == PRP_STREAM_ENUM_WEARABLE_ENTRANCE_PUPIL_POSITION;
    // The recorder is shared with the previous attempt, which left it empty, so a count of 1 means
    // that the second attempt logged exactly once.
    EXPECT_EQ(recorder.size(), logs ? 1u : 0u);
    if (logs) {
      EXPECT_TRUE(logged(recorder, "PRP_ERROR_BUFFER_TOO_SMALL (00000005)", "serialize_stream_package"));
    }
  }
}

// A record whose count exceeds its own array is a caller's fault: nothing
// past the array is read.
TEST(StreamPayload, CountsBeyondTheRecordAreRefusedWhenWriting) {
  // The three records are valid golden ones with only the count raised to one more than the array
  // holds, the smallest value that must be refused. The 16384-byte buffer rules out lack of space
  // as the reason.
  auto log = device_log();
  log.payload.stream.device_log.entry_count = PRP_DEVICE_LOG_MAX_ENTRIES + 1;
  auto faces = multiple_faces();
  faces.payload.stream.multiple_faces.face_count = PRP_MULTIPLE_FACES_MAX_FACES + 1;
  auto images = wearable_image();
  images.payload.stream.wearable_image.image_count = PRP_WEARABLE_IMAGE_MAX_IMAGES + 1;
  for (const auto& message : {log, faces, images}) {
    LogRecorder recorder;
    EXPECT_EQ(encode(kLatest, message, 16384, recorder.setup()).result, PRP_ERROR_INTERNAL);
    EXPECT_TRUE(logged(recorder, "PRP_ERROR_INTERNAL (00000001)", "serialize_stream_package"));
  }
}

}  // namespace
