// Compound stream packages (operation 11): every kind against frames written
// by hand under tests/golden/prp/compound/, at the oldest and the latest
// protocol version and, for the wearable record, at the versions between.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/platform_runtime_protocol/payload_frames.h"
#include "tests/support/golden.h"

namespace {

using namespace kavri_test;

// Wider than 32 bits, so a timestamp that loses its upper word (0x1) or swaps its two words no
// longer matches the golden bytes.
constexpr int64_t kTime = 0x123456789;

prp_message_t compound(prp_compound_stream_enum_t kind) {
  return package(PRP_OPERATION_ENUM_COMPOUND_STREAM_PACKAGE, kind);
}

void set2(float* to, float a, float b) {
  to[0] = a;
  to[1] = b;
}

// ---- The records of the golden frames (values from their comments) ----

prp_message_t invalid() { return compound(PRP_COMPOUND_STREAM_ENUM_INVALID); }

// Both sides are valid and carry six different values, so a swap of left and right or of two axes
// shows up in the bytes.
prp_message_t user_position_guide() {
  auto m = compound(PRP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ);
  auto& r = m.payload.compound_stream.user_position_guide_xyz;
  r.timestamp = kTime;
  r.left_validity = 1;
  set3(r.left, 0.25f, 0.5f, 1);
  r.right_validity = 1;
  set3(r.right, 1.5f, 2, 2.5f);
  return m;
}

// One wearable eye: its values count up from `first`.
prp_wearable_eye_t wearable_eye(float first, uint8_t origin, uint8_t direction, uint8_t diameter, uint8_t openness,
                                uint8_t position, uint8_t extra) {
  // Cleared with memset, not just assigned field by field, because whole records are later
  // compared as raw bytes and any padding has to hold known values.
  prp_wearable_eye_t e;
  std::memset(&e, 0, sizeof e);
  e.gaze_origin_validity = origin;
  // Twelve values follow from `first`. With first = 1 the origin is 1, 2, 3, the direction 4, 5,
  // 6, the diameter 7, the openness 8, the position 9, 10 and the extra values 11, 12.
  set3(e.gaze_origin, first, first + 1, first + 2);
  e.gaze_direction_validity = direction;
  set3(e.gaze_direction, first + 3, first + 4, first + 5);
  e.pupil_diameter_validity = diameter;
  e.pupil_diameter = first + 6;
  e.eye_openness_validity = openness;
  e.eye_openness = first + 7;
  e.pupil_position_validity = position;
  set2(e.pupil_position, first + 8, first + 9);
  e.extra_validity = extra;
  set2(e.extra_values, first + 10, first + 11);
  return e;
}

// Continues the counting of the eyes with six values: from 25 the origin is 25, 26, 27 and the
// direction 28, 29, 30. Shared by the three wearable records, whose combined gaze has the same
// type.
void set_combined(prp_wearable_combined_t& c, float first, uint8_t origin, uint8_t direction) {
  c.gaze_origin_validity = origin;
  set3(c.gaze_origin, first, first + 1, first + 2);
  c.gaze_direction_validity = direction;
  set3(c.gaze_direction, first + 3, first + 4, first + 5);
}

// The complete record with the fields of every version filled in. Writing it at an older version
// therefore shows that the later fields are left out, and the expected older records are derived
// from it by clearing fields.
prp_message_t wearable() {
  auto m = compound(PRP_COMPOUND_STREAM_ENUM_WEARABLE);
  auto& r = m.payload.compound_stream.wearable;
  r.timestamp = kTime;
  r.value_a = 0x0A;
  r.value_b = 0x0B;
  r.left = wearable_eye(1, 1, 1, 1, 1, 1, 1);
  // The left eye uses 1 to 12, so the right starts at 13 and the combined gaze at 25. The
  // validities alternate, which exposes flags written in the wrong place, and values marked
  // invalid are still non-zero and must be carried unchanged.
  r.right = wearable_eye(13, 1, 0, 1, 0, 1, 0);
  set_combined(r.combined, 25, 1, 1);
  // The count is below the array's capacity, so the unused elements are part of the comparison as
  // well and must read back as zero.
  r.tracking_improvement_count = 3;
  r.tracking_improvements[0] = 0x101;
  r.tracking_improvements[1] = 0x102;
  r.tracking_improvements[2] = 0x103;
  r.extra_validity = 1;
  r.extra_value = 0x55;
  r.flag_1 = 1;
  r.flag_2 = 1;
  return m;
}

// What a reader keeps of that sample from a section of version 2, 1 or 0:
// the fields of later versions stay zero.
prp_message_t wearable_as_of(int version) {
  auto m = wearable();
  auto& r = m.payload.compound_stream.wearable;
  // The conditions are cumulative, not exclusive: version 0 passes through all three blocks,
  // version 2 only through this one. A field added in a later version needs its own block here.
  if (version < 3) r.flag_1 = r.flag_2 = 0;
  if (version < 2) {
    r.tracking_improvement_count = 0;
    std::memset(r.tracking_improvements, 0, sizeof r.tracking_improvements);
    r.extra_validity = 0;
    r.extra_value = 0;
  }
  if (version < 1) {
    for (auto* eye : {&r.left, &r.right}) {
      eye->extra_validity = 0;
      set2(eye->extra_values, 0, 0);
    }
  }
  return m;
}

prp_message_t wearable_v0() { return wearable_as_of(0); }
prp_message_t wearable_v1() { return wearable_as_of(1); }
prp_message_t wearable_v2() { return wearable_as_of(2); }

prp_message_t wearable_consumer() {
  auto m = compound(PRP_COMPOUND_STREAM_ENUM_WEARABLE_CONSUMER);
  auto& r = m.payload.compound_stream.wearable_consumer;
  r.timestamp = kTime;
  r.left.pupil_position_validity = 1;
  set2(r.left.pupil_position, 1, 2);
  // The left extra values are set while their validity is not, the reverse of a normal sample; the
  // values must still travel, since validity does not decide what is written.
  set2(r.left.extra_values, 3, 4);
  r.left.eye_openness_validity = 1;
  r.right.pupil_position_validity = 1;
  set2(r.right.pupil_position, 5, 6);
  r.right.extra_validity = 1;
  set2(r.right.extra_values, 7, 8);
  r.right.eye_openness_validity = 1;
  r.right.blink = 1;
  set_combined(r.combined, 9, 1, 0);
  r.extra_validity = 1;
  r.extra_value = 0x2A;
  r.flag_1 = 1;
  return m;
}

// Uses eleven values, one fewer than wearable_eye, because openness has only a validity here. From
// first = 1 the extra values end at 11, so the right eye starts at 12 and the combined gaze at 23.
prp_wearable_advanced_eye_t advanced_eye(float first, uint8_t origin, uint8_t direction, uint8_t diameter,
                                         uint8_t position, uint8_t extra, uint8_t openness, uint8_t blink) {
  prp_wearable_advanced_eye_t e;
  std::memset(&e, 0, sizeof e);
  e.gaze_origin_validity = origin;
  set3(e.gaze_origin, first, first + 1, first + 2);
  e.gaze_direction_validity = direction;
  set3(e.gaze_direction, first + 3, first + 4, first + 5);
  e.pupil_diameter_validity = diameter;
  e.pupil_diameter = first + 6;
  e.pupil_position_validity = position;
  set2(e.pupil_position, first + 7, first + 8);
  e.extra_validity = extra;
  set2(e.extra_values, first + 9, first + 10);
  e.eye_openness_validity = openness;
  e.blink = blink;
  return e;
}

prp_message_t wearable_advanced() {
  auto m = compound(PRP_COMPOUND_STREAM_ENUM_WEARABLE_ADVANCED);
  auto& r = m.payload.compound_stream.wearable_advanced;
  r.timestamp = kTime;
  r.left = advanced_eye(1, 1, 1, 1, 1, 0, 1, 0);
  r.right = advanced_eye(12, 1, 0, 1, 1, 1, 0, 1);
  set_combined(r.combined, 23, 1, 1);
  r.extra_validity = 1;
  r.extra_value = 0x33;
  r.second_validity = 1;
  r.second_value = 0x44;
  r.flag_2 = 1;
  return m;
}

// Version 1 added only the second validity and value, so clearing these two gives what a version 0
// section can hold.
prp_message_t wearable_advanced_v0() {
  auto m = wearable_advanced();
  m.payload.compound_stream.wearable_advanced.second_validity = 0;
  m.payload.compound_stream.wearable_advanced.second_value = 0;
  return m;
}

const std::vector<int32_t> kEvery = {0, 1, 2, 3, kLatest};

// Each row names a frame, the record and versions that must write it, then the record and versions
// that reading it must give. Rows with nullptr and no versions only read: the latest frame seen by
// an older reader yields that reader's fields. The v0 rows write the full record at version 0 and
// read back the reduced one at every version.
const std::vector<GoldenCase> kCases = {
    {"00_invalid", invalid, kEvery, invalid, kEvery},
    {"01_wearable_latest", wearable, {3, kLatest}, wearable, {3, kLatest}},
    {"01_wearable_latest", nullptr, {}, wearable_v2, {2}},
    {"01_wearable_latest", nullptr, {}, wearable_v1, {1}},
    {"01_wearable_latest", nullptr, {}, wearable_v0, {0}},
    {"01_wearable_v0", wearable, {0}, wearable_v0, kEvery},
    {"02_user_position_guide_xyz", user_position_guide, kEvery, user_position_guide, kEvery},
    {"03_wearable_consumer", wearable_consumer, kEvery, wearable_consumer, kEvery},
    {"04_wearable_advanced_latest", wearable_advanced, {1, kLatest}, wearable_advanced, {1, kLatest}},
    {"04_wearable_advanced_latest", nullptr, {}, wearable_advanced_v0, {0}},
    {"04_wearable_advanced_v0", wearable_advanced, {0}, wearable_advanced_v0, kEvery},
};

std::vector<uint8_t> frame(const std::string& name) { return golden(golden_path("compound", name.c_str())); }

// The ASSERT leaves only this helper, so the calling test goes on to its next check. The
// comparison covers the whole message, including payload bytes outside the kind's own record.
void expect_decodes_to(const std::vector<uint8_t>& bytes, int32_t version, const prp_message_t& expected) {
  auto decoded = decode(version, bytes);
  ASSERT_EQ(decoded.result, PRP_ERROR_NO_ERROR);
  EXPECT_EQ(decoded.consumed, bytes.size());
  expect_same_bytes(decoded.message.get(), &expected, sizeof expected);
}

TEST(CompoundPayload, GoldenFramesAreWrittenByteForByte) { expect_written_as_golden(kCases, "compound"); }

TEST(CompoundPayload, GoldenFramesReadBackAsTheirRecords) {
  expect_read_as_golden(kCases, "compound", [](const prp_message_t& decoded, const prp_message_t& expected) {
    expect_same_bytes(&decoded, &expected, sizeof expected);
  });
}

// Versions 1 and 2 have no golden frame of their own: their sections are the
// latest one cut at 196 and 212 bytes.
TEST(CompoundPayload, WearableWrittenAtVersionsOneAndTwoCarriesTheirFields) {
  // The reference for both versions: apart from the size word, an older section must be a plain
  // prefix of the latest one.
  const auto latest = frame("01_wearable_latest");
  const struct {
    int32_t version;
    uint32_t size;
    prp_message_t (*read)();
  } versions[] = {{1, 196, wearable_v1}, {2, 212, wearable_v2}};
  for (const auto& v : versions) {
    SCOPED_TRACE("version " + std::to_string(v.version));
    auto encoded = encode(v.version, wearable());
    ASSERT_EQ(encoded.result, PRP_ERROR_NO_ERROR);
    // Keeps the comparison below inside the buffer if the encoder produced too little.
    ASSERT_GT(encoded.bytes.size(), kPayloadAt + v.size);
    // The section's first word is its own size. It differs between versions, which is why the byte
    // comparison starts four bytes later.
    EXPECT_EQ(word_at(encoded.bytes, kPayloadAt), v.size);
    EXPECT_TRUE(std::equal(encoded.bytes.begin() + kPayloadAt + 4, encoded.bytes.begin() + kPayloadAt + v.size,
                           latest.begin() + kPayloadAt + 4));
    // Read by the latest version, so the section's size alone has to tell the reader which fields
    // are present.
    expect_decodes_to(encoded.bytes, kLatest, v.read());
  }
}

// A section that ends inside a version's words reads the version before.
TEST(CompoundPayload, SectionsBetweenVersionSizesReadTheOlderLayout) {
  // The full section is 220 bytes. Cut by 4 it has 216, enough for version 2 (212) but not for
  // version 3; 208 falls between 196 and 212 and gives version 1; 192 is short of 196 and gives
  // version 0.
  expect_decodes_to(shrink_payload(frame("01_wearable_latest"), 4), kLatest, wearable_v2());   // 216
  expect_decodes_to(shrink_payload(frame("01_wearable_latest"), 12), kLatest, wearable_v1());  // 208
  expect_decodes_to(shrink_payload(frame("01_wearable_latest"), 28), kLatest, wearable_v0());  // 192
  expect_decodes_to(shrink_payload(frame("04_wearable_advanced_latest"), 4), kLatest, wearable_advanced_v0());
}

// Reading cuts an overlong list, whereas writing one is refused. The elements count up from 0x101,
// so the tenth and last one kept is 0x10A.
TEST(CompoundPayload, TrackingImprovementsBeyondTenAreCut) {
  auto decoded = decode(kLatest, frame("01_wearable_over_cap"));
  ASSERT_EQ(decoded.result, PRP_ERROR_NO_ERROR);
  const auto& r = decoded.message->payload.compound_stream.wearable;
  EXPECT_EQ(r.tracking_improvement_count, 10u);
  EXPECT_EQ(r.tracking_improvements[0], 0x101u);
  EXPECT_EQ(r.tracking_improvements[9], 0x10Au);
  EXPECT_EQ(r.extra_validity, 0);  // not overwritten by the eleventh
}

// A refused frame must consume nothing and must be logged. The recorder is new for each call, so a
// line logged for an earlier frame cannot satisfy the check.
void expect_invalid(const std::vector<uint8_t>& bytes) {
  LogRecorder recorder;
  auto decoded = decode(kLatest, bytes, recorder.setup());
  EXPECT_EQ(decoded.result, PRP_ERROR_INVALID_DATA);
  EXPECT_EQ(decoded.consumed, 0u);
  EXPECT_TRUE(logged(recorder, "PRP_ERROR_INVALID_DATA (00000004)", "prp_deserialize_version"));
}

TEST(CompoundPayload, InvalidSectionsAndListsAreRefused) {
  expect_invalid(frame("01_wearable_short"));
  for (const char* file :
       {"01_wearable_v0", "02_user_position_guide_xyz", "03_wearable_consumer", "04_wearable_advanced_v0"}) {
    // Each of these frames has the smallest section its kind accepts, so with four bytes fewer
    // there is no older layout to fall back to.
    SCOPED_TRACE(file);
    expect_invalid(shrink_payload(frame(file), 4));
  }
  auto outside = frame("01_wearable_latest");
  // Only the offset changes; the frame is otherwise the one that reads correctly, so the refusal
  // has to come from the range check of the list.
  set_word(outside, payload_word(50), 8);  // three elements from offset 8 end past the section
  expect_invalid(outside);
}

TEST(CompoundPayload, KindsWithoutARecordAreRefusedBothWays) {
  // The failure is logged under a different function name in a lean build, so the expected text
  // follows the build setting.
  const char* writer = KAVRI_LEAN ? "prp_serialize_version" : "serialize_compound_stream_package";
  // The golden frames cover kinds 0 to 4. These are the first two values after them and the
  // largest 32-bit one.
  for (uint32_t kind : {5u, 6u, 0xFFFFFFFFu}) {
    SCOPED_TRACE("kind " + std::to_string(kind));
    auto bytes = frame("02_user_position_guide_xyz");
    // The kind is replaced in a frame that is otherwise well formed, so nothing else can cause the
    // refusal. Reading reports invalid data, while writing the same kind below reports an internal
    // error.
    set_word(bytes, 32, kind);
    expect_invalid(bytes);

    LogRecorder recorder;
    auto encoded = encode(kLatest, compound(prp_compound_stream_enum_t(kind)), 16384, recorder.setup());
    EXPECT_EQ(encoded.result, PRP_ERROR_INTERNAL);
    EXPECT_TRUE(logged(recorder, "PRP_ERROR_INTERNAL (00000001)", writer));
  }
}

TEST(CompoundPayload, ACountBeyondTheRecordIsRefusedWhenWriting) {
  auto message = wearable();
  // One more than the array holds. The elements themselves do not matter, as the count must be
  // rejected before the list is written.
  message.payload.compound_stream.wearable.tracking_improvement_count = PRP_WEARABLE_MAX_TRACKING_IMPROVEMENTS + 1;
  EXPECT_EQ(encode(kLatest, message).result, PRP_ERROR_INTERNAL);
  // Versions before 2 carry no list, so they have nothing to refuse.
  EXPECT_EQ(encode(1, message).result, PRP_ERROR_NO_ERROR);
}

}  // namespace
