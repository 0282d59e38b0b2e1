// Stream packages from the peer reach their slots as the public records: the
// fields in their order, device time plus the learnt clock offset, the caps,
// the value maps and the compound split.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "clients/velmo/src/core/stream_conversion.h"
#include "tests/clients/velmo/delivery/delivery_fixture.h"

namespace {

using kavri_test::DeliveryOnPeer;
using kavri_test::Received;

constexpr int64_t kDeviceAhead = 5'000'000'000;  // the peer's device clock runs 5000 s ahead
// This stamp and the clock offset both need more than 32 bits, so a conversion that cut either
// short would fail the comparisons. With an offset near -5'000'000'000 the records show a host
// time near 2'000'000'123.
constexpr int64_t kT = 7'000'000'123;            // a device time stamp

// The records' layouts, offset by offset, as callers compiled against them see them.
TEST(StreamRecordLayout, FieldsSitWhereTheRecordsPutThem) {
  // 8 bytes of time stamp, 4 of validity, 8 of position and 4 reserved make 24. The reserved field
  // takes the place of tail padding, so its value can be checked.
  EXPECT_EQ(sizeof(kavri_gaze_point_t), 24u);
  EXPECT_EQ(offsetof(kavri_gaze_point_t, validity), 8u);
  EXPECT_EQ(offsetof(kavri_gaze_point_t, position_xy), 12u);
  EXPECT_EQ(offsetof(kavri_gaze_point_t, reserved), 20u);
  // 8 + 4 + 12 puts the right eye's validity at 24, and another 4 + 12 ends the record at 40
  // without padding.
  EXPECT_EQ(sizeof(kavri_gaze_origin_t), 40u);
  EXPECT_EQ(offsetof(kavri_gaze_origin_t, right_validity), 24u);
  EXPECT_EQ(offsetof(kavri_head_pose_t, rotation_validity_xyz), 24u);
  EXPECT_EQ(offsetof(kavri_head_pose_t, rotation_xyz), 36u);
  EXPECT_EQ(sizeof(kavri_gaze_data_eye_t), 80u);
  EXPECT_EQ(offsetof(kavri_gaze_data_eye_t, gaze_point_on_display_xy), 48u);
  EXPECT_EQ(offsetof(kavri_gaze_data_eye_t, pupil_diameter), 76u);
  // Two 8-byte time stamps come first, so the left eye starts at 16; two eye records of 80 bytes
  // then end the record at 176.
  EXPECT_EQ(offsetof(kavri_gaze_data_t, left), 16u);
  EXPECT_EQ(sizeof(kavri_gaze_data_t), 176u);
  EXPECT_EQ(offsetof(kavri_wearable_limited_image_t, first_image_values), 16u);
  EXPECT_EQ(sizeof(kavri_wearable_limited_image_t) - offsetof(kavri_wearable_limited_image_t, first_image_values),
            48u);
  EXPECT_EQ(offsetof(kavri_diagnostics_image_t, images), 28u);
  // Four images of seven 4-byte values take 112 bytes, so the type follows at 28 + 112 = 140. A
  // change in either array size moves it.
  EXPECT_EQ(offsetof(kavri_diagnostics_image_t, image_type), 140u);
  EXPECT_EQ(sizeof(kavri_camera_image_t) - offsetof(kavri_camera_image_t, values), 32u);
  EXPECT_EQ(offsetof(kavri_multiple_faces_t, faces), 24u);
  EXPECT_EQ(sizeof(kavri_device_log_entry_t), 16u);
  EXPECT_LT(sizeof(kavri_image_collection_t), 2048u);
  EXPECT_LT(sizeof(kavri_multiple_faces_t), 2048u);
  EXPECT_EQ(sizeof(kavri_notification_t), 520u);
}

// Runs the peer's device clock far ahead of the host, so that a record carrying unconverted device
// time cannot pass for host time. The two helpers encode a record and fail at once when the peer
// returns no frame; otherwise the cause would be hidden behind a pump loop that runs to its
// deadline.
class StreamRecords : public DeliveryOnPeer {
 protected:
  // The clock is set before create() because the device has learnt its offset by the time create()
  // returns. offset() is host minus device time, so a clock 5000 s ahead gives about
  // -5'000'000'000. The tolerance of 10000 is 10 ms in the same unit.
  void SetUp() override {
    DeliveryOnPeer::SetUp();
    ASSERT_TRUE(peer.set_device_clock(kDeviceAhead, 0, 0));
    create();
    ASSERT_NEAR(static_cast<double>(offset()), -static_cast<double>(kDeviceAhead), 10000.0);
  }
  std::vector<uint8_t> stream(prp_stream_enum_t kind, const prp_stream_union_t& record) {
    std::vector<uint8_t> frame = peer.stream_package(kind, record);
    EXPECT_FALSE(frame.empty()) << kind;
    return frame;
  }
  std::vector<uint8_t> compound(prp_compound_stream_enum_t kind, const prp_compound_stream_union_t& record) {
    std::vector<uint8_t> frame = peer.compound_package(kind, record);
    EXPECT_FALSE(frame.empty()) << kind;
    return frame;
  }
};

TEST_F(StreamRecords, GazePointsArriveInOrderWithHostTimeAndTheirValidity) {
  Received<kavri_gaze_point_t> gaze, responsive;
  set_slot(PRP_STREAM_ENUM_GAZE_POINT, gaze);
  set_slot(PRP_STREAM_ENUM_RESPONSIVE_GAZE_POINT, responsive);
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < 20; ++i) {
    prp_stream_union_t p{};
    // The stamp and x both carry the index, and the validity alternates, so half the samples are
    // invalid. 0.5f + i is exact in a float for these values, which is why the checks can compare
    // for equality.
    p.gaze_point = {kT + i, static_cast<uint8_t>(i % 2), 0.5f + i, -0.25f};
    // The package with index 7 goes to the other stream, so the gaze slot gets 19 of the 20 and
    // the gap shows that the two kinds are kept apart.
    frames.push_back(stream(i == 7 ? PRP_STREAM_ENUM_RESPONSIVE_GAZE_POINT : PRP_STREAM_ENUM_GAZE_POINT, p));
  }
  send(frames);
  ASSERT_TRUE(pump_until([&] { return gaze.records.size() == 19 && responsive.records.size() == 1; })) << log_text();
  // Read after the delivery and applied to records made before it, so the comparisons rely on the
  // offset staying the same in between.
  const int64_t off = offset();
  for (size_t k = 0; k < gaze.records.size(); ++k) {
    // Maps the place in the list back to the package index: entries 0 to 6 keep theirs, and from 7
    // on one is added for the package sent elsewhere. Entry 7 is package 8, with the stamp kT + 8
    // + off.
    const int i = k < 7 ? static_cast<int>(k) : static_cast<int>(k) + 1;
    const kavri_gaze_point_t& r = gaze.records[k];
    EXPECT_EQ(r.system_time_stamp, kT + i + off);
    EXPECT_EQ(r.validity, static_cast<uint32_t>(i % 2)) << "an invalid sample is delivered too";
    EXPECT_EQ(r.position_xy[0], 0.5f + i);
    EXPECT_EQ(r.position_xy[1], -0.25f);
    EXPECT_EQ(r.reserved, 0u);
  }
  EXPECT_EQ(responsive.records[0].system_time_stamp, kT + 7 + off);
}

TEST_F(StreamRecords, PoseAndPositionRecordsCopyTheirFieldsInOrder) {
  Received<kavri_head_pose_t> head;
  Received<kavri_gaze_origin_t> origin, eye_position;
  Received<kavri_low_frequency_head_pose_t> lf_position, lf_rotation;
  Received<kavri_wearable_entrance_pupil_position_t> pupil;
  Received<kavri_absolute_eye_openness_t> openness;
  set_slot(PRP_STREAM_ENUM_HEADPOSE, head);
  set_slot(PRP_STREAM_ENUM_GAZE_ORIGIN, origin);
  set_slot(PRP_STREAM_ENUM_EYE_POSITION_NORMALIZED, eye_position);
  set_slot(PRP_STREAM_ENUM_LOW_FREQUENCY_HEAD_POSITION, lf_position);
  set_slot(PRP_STREAM_ENUM_LOW_FREQUENCY_HEAD_ROTATION, lf_rotation);
  set_slot(PRP_STREAM_ENUM_WEARABLE_ENTRANCE_PUPIL_POSITION, pupil);
  set_slot(PRP_STREAM_ENUM_ABSOLUTE_EYE_OPENNESS, openness);

  prp_stream_union_t h{};
  // The numbers run on through the fields and the three rotation flags differ, so a swapped field
  // or one flag shared by the axes would show.
  h.headpose = {kT, 1, {1, 2, 3}, {1, 0, 1}, {4, 5, 6}};
  prp_stream_union_t o{};
  // This one record is sent under three kinds, and lf below under two. That relies on these kinds
  // having the same fields at the same place in the union; a kind that got its own layout would
  // need its own record here.
  o.gaze_origin = {kT + 1, 1, {7, 8, 9}, 0, {10, 11, 12}};
  prp_stream_union_t lf{};
  lf.low_frequency_head_position = {kT + 2, 1, {13, 14, 15}};
  prp_stream_union_t a{};
  a.absolute_eye_openness = {kT + 3, 1, 0.75f, 0, 0.5f};
  send({stream(PRP_STREAM_ENUM_HEADPOSE, h), stream(PRP_STREAM_ENUM_GAZE_ORIGIN, o),
        stream(PRP_STREAM_ENUM_EYE_POSITION_NORMALIZED, o), stream(PRP_STREAM_ENUM_LOW_FREQUENCY_HEAD_POSITION, lf),
        stream(PRP_STREAM_ENUM_LOW_FREQUENCY_HEAD_ROTATION, lf),
        stream(PRP_STREAM_ENUM_WEARABLE_ENTRANCE_PUPIL_POSITION, o),
        stream(PRP_STREAM_ENUM_ABSOLUTE_EYE_OPENNESS, a)});
  // The openness package is sent last, so its arrival means that the six before it have been
  // handled, and their lists can be checked without a further wait.
  ASSERT_TRUE(pump_until([&] { return openness.records.size() == 1; })) << log_text();
  const int64_t off = offset();

  ASSERT_EQ(head.records.size(), 1u);
  const kavri_head_pose_t& hp = head.records[0];
  EXPECT_EQ(hp.system_time_stamp, kT + off);
  EXPECT_EQ(hp.position_validity, 1u);
  EXPECT_EQ(hp.position_xyz[2], 3.0f);
  EXPECT_EQ(hp.rotation_validity_xyz[0], 1u);
  EXPECT_EQ(hp.rotation_validity_xyz[1], 0u);
  EXPECT_EQ(hp.rotation_validity_xyz[2], 1u);
  EXPECT_EQ(hp.rotation_xyz[0], 4.0f);
  EXPECT_EQ(hp.rotation_xyz[2], 6.0f);

  for (const auto* received : {&origin, &eye_position}) {
    ASSERT_EQ(received->records.size(), 1u);
    const kavri_gaze_origin_t& r = received->records[0];
    EXPECT_EQ(r.system_time_stamp, kT + 1 + off);
    EXPECT_EQ(r.left_validity, 1u);
    EXPECT_EQ(r.left_xyz[0], 7.0f);
    EXPECT_EQ(r.right_validity, 0u);
    EXPECT_EQ(r.right_xyz[2], 12.0f);
  }
  for (const auto* received : {&lf_position, &lf_rotation}) {
    ASSERT_EQ(received->records.size(), 1u);
    EXPECT_EQ(received->records[0].system_time_stamp, kT + 2 + off);
    EXPECT_EQ(received->records[0].validity, 1u);
    EXPECT_EQ(received->records[0].xyz[1], 14.0f);
  }
  ASSERT_EQ(pupil.records.size(), 1u);
  EXPECT_EQ(pupil.records[0].device_time_stamp, kT + 1);
  EXPECT_EQ(pupil.records[0].system_time_stamp, kT + 1 + off);
  EXPECT_EQ(pupil.records[0].right_xyz[0], 10.0f);
  const kavri_absolute_eye_openness_t& ao = openness.records[0];
  EXPECT_EQ(ao.device_time_stamp, kT + 3);
  EXPECT_EQ(ao.system_time_stamp, kT + 3 + off);
  EXPECT_EQ(ao.left_validity, 1u);
  EXPECT_EQ(ao.left_openness, 0.75f);
  EXPECT_EQ(ao.right_validity, 0u);
  EXPECT_EQ(ao.right_openness, 0.5f);
}

TEST_F(StreamRecords, AdvancedGazeKeepsBothTimeStampsAndEveryEyeField) {
  Received<kavri_gaze_data_t> gaze;
  set_slot(PRP_STREAM_ENUM_ADVANCED_GAZE, gaze);
  prp_stream_union_t p{};
  // Builds an eye whose values count up from base: 11 to 17 for the left eye and 21 to 27 for the
  // right. A value taken from the wrong field or the wrong eye then cannot match.
  auto eye = [](float base) {
    prp_advanced_gaze_eye_t e{};
    e.gaze_origin_validity = 1;
    e.gaze_origin[0] = base + 1;
    // A flag of 0 beside a position that is set: the record must copy the flag and not derive it
    // from the value.
    e.position_in_track_box_validity = 0;
    e.position_in_track_box[1] = base + 2;
    e.gaze_point_validity = 1;
    e.gaze_point[2] = base + 3;
    e.gaze_point_on_display[0] = base + 4;
    e.gaze_point_on_display[1] = base + 5;
    e.eyeball_center_validity = 1;
    e.eyeball_center[0] = base + 6;
    e.pupil_validity = 1;
    e.pupil_diameter = base + 7;
    return e;
  };
  p.advanced_gaze = {kT, eye(10), eye(20)};
  send({stream(PRP_STREAM_ENUM_ADVANCED_GAZE, p)});
  ASSERT_TRUE(pump_until([&] { return gaze.records.size() == 1; })) << log_text();
  const kavri_gaze_data_t& r = gaze.records[0];
  EXPECT_EQ(r.device_time_stamp, kT);
  EXPECT_EQ(r.system_time_stamp, kT + offset());
  for (const auto& [e, base] : {std::pair{r.left, 10.0f}, std::pair{r.right, 20.0f}}) {
    EXPECT_EQ(e.gaze_origin_validity, 1u);
    EXPECT_EQ(e.gaze_origin_xyz[0], base + 1);
    EXPECT_EQ(e.position_in_track_box_validity, 0u);
    EXPECT_EQ(e.gaze_point_xyz[2], base + 3);
    EXPECT_EQ(e.gaze_point_on_display_xy[0], base + 4);
    EXPECT_EQ(e.gaze_point_on_display_xy[1], base + 5);
    EXPECT_EQ(e.eyeball_center_xyz[0], base + 6);
    EXPECT_EQ(e.pupil_validity, 1u);
    EXPECT_EQ(e.pupil_diameter, base + 7);
  }
}

// Sends the image, proximity and foveated streams in one batch, with the time stamps telling them
// apart: kT for diagnostics up to kT + 5 for foveated gaze.
TEST_F(StreamRecords, ImageRecordsCapTheirListsAndMapTheirTypes) {
  Received<kavri_diagnostics_image_t> diagnostics;
  Received<kavri_wearable_image_t> wearable, wearable_diagnostics;
  Received<kavri_camera_image_t> primary, secondary;
  Received<kavri_wearable_limited_image_t> limited;
  Received<kavri_proximity_data_collection_t> proximity;
  Received<kavri_wearable_foveated_gaze_t> foveated;
  set_slot(PRP_STREAM_ENUM_DIAGNOSTICS_IMAGE, diagnostics);
  set_slot(PRP_STREAM_ENUM_WEARABLE_IMAGE, wearable);
  set_slot(PRP_STREAM_ENUM_WEARABLE_DIAGNOSTICS_IMAGE, wearable_diagnostics);
  set_slot(PRP_STREAM_ENUM_PRIMARY_CAMERA_IMAGE, primary);
  set_slot(PRP_STREAM_ENUM_SECONDARY_CAMERA_IMAGE, secondary);
  set_slot(PRP_STREAM_ENUM_WEARABLE_LIMITED_IMAGE, limited);
  set_slot(PRP_STREAM_ENUM_PROXIMITY_DATA_COLLECTION, proximity);
  set_slot(PRP_STREAM_ENUM_WEARABLE_FOVEATED, foveated);

  // Six images on the wire: the decoder keeps four and the record shows four.
  std::vector<std::vector<uint8_t>> frames;
  struct DiagnosticsCase {
    uint32_t images;
    uint32_t type;
  };
  // The image counts 4, 2 and 1 are paired with the package types 2, 3 and 7. The types become 1,
  // 2 and 0: the record numbers them differently from the package, and 7 ends up as 0.
  for (const DiagnosticsCase& c : {DiagnosticsCase{4, 2}, DiagnosticsCase{2, 3}, DiagnosticsCase{1, 7}}) {
    prp_stream_union_t d{};
    d.diagnostics_image.timestamp = kT;
    d.diagnostics_image.value_a = 11;
    d.diagnostics_image.value_b = 12;
    d.diagnostics_image.image_count = c.images;
    // Each word tells its image and its place: word 6 of the second image is 206.
    for (uint32_t i = 0; i < c.images; ++i)
      for (uint32_t w = 0; w < 7; ++w) d.diagnostics_image.images[i].values[w] = 100 * (i + 1) + w;
    d.diagnostics_image.image_type = c.type;
    frames.push_back(stream(PRP_STREAM_ENUM_DIAGNOSTICS_IMAGE, d));
  }
  prp_stream_union_t w{};
  w.wearable_image.timestamp = kT + 1;
  w.wearable_image.value_a = 21;
  w.wearable_image.value_b = 22;
  w.wearable_image.image_count = 3;
  for (uint32_t i = 0; i < 3; ++i) w.wearable_image.images[i].values[4] = 40 + i;
  frames.push_back(stream(PRP_STREAM_ENUM_WEARABLE_IMAGE, w));
  frames.push_back(stream(PRP_STREAM_ENUM_WEARABLE_DIAGNOSTICS_IMAGE, w));
  prp_stream_union_t c{};
  c.primary_camera_image = {kT + 2, {1, 2, 3, 4}, 0, nullptr};
  frames.push_back(stream(PRP_STREAM_ENUM_PRIMARY_CAMERA_IMAGE, c));
  frames.push_back(stream(PRP_STREAM_ENUM_SECONDARY_CAMERA_IMAGE, c));
  prp_stream_union_t l{};
  l.wearable_limited_image = {kT + 3, 31, {32, 33}, 0, nullptr, {34, 35}, 0, nullptr};
  frames.push_back(stream(PRP_STREAM_ENUM_WEARABLE_LIMITED_IMAGE, l));
  prp_stream_union_t x{};
  x.proximity_data_collection = {kT + 4, {41, 42, 43}};
  frames.push_back(stream(PRP_STREAM_ENUM_PROXIMITY_DATA_COLLECTION, x));
  for (uint32_t state : {1u, 2u, 3u}) {
    prp_stream_union_t f{};
    // The package has three groups of three values and one more. The record keeps three of the
    // ten: 8 and 9, which end the third group, and the 10 after it. States 1 and 2 stay as they
    // are and 3 becomes 0.
    f.wearable_foveated = {kT + 5, state, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, 10};
    frames.push_back(stream(PRP_STREAM_ENUM_WEARABLE_FOVEATED, f));
  }
  send(frames);
  // The foveated packages close the batch, so once the third is in, the other lists are complete.
  ASSERT_TRUE(pump_until([&] { return foveated.records.size() == 3; })) << log_text();
  const int64_t off = offset();

  ASSERT_EQ(diagnostics.records.size(), 3u);
  const uint32_t expected_counts[] = {4, 2, 1};
  const uint32_t expected_types[] = {1, 2, 0};
  for (size_t k = 0; k < 3; ++k) {
    const kavri_diagnostics_image_t& r = diagnostics.records[k];
    EXPECT_EQ(r.device_time_stamp, kT);
    EXPECT_EQ(r.system_time_stamp, kT + off);
    EXPECT_EQ(r.value_a, 11u);
    EXPECT_EQ(r.value_b, 12u);
    EXPECT_EQ(r.image_count, expected_counts[k]);
    EXPECT_EQ(r.image_type, expected_types[k]);
    // Runs over all four entries, also those past image_count, which must be zero: with two images
    // the words are 106, 206, 0 and 0. The packages go from four images to two to one, so
    // leftovers from the record before would show.
    for (uint32_t i = 0; i < 4; ++i)
      EXPECT_EQ(r.images[i].values[6], i < r.image_count ? 100 * (i + 1) + 6 : 0u) << "entry " << i;
  }
  for (const auto* received : {&wearable, &wearable_diagnostics}) {
    ASSERT_EQ(received->records.size(), 1u);
    const kavri_wearable_image_t& r = received->records[0];
    EXPECT_EQ(r.system_time_stamp, kT + 1 + off);
    EXPECT_EQ(r.value_b, 22u);
    EXPECT_EQ(r.image_count, 3u);
    EXPECT_EQ(r.images[2].values[4], 42u);
    EXPECT_EQ(r.images[3].values[4], 0u);
  }
  for (const auto* received : {&primary, &secondary}) {
    ASSERT_EQ(received->records.size(), 1u);
    EXPECT_EQ(received->records[0].system_time_stamp, kT + 2 + off);
    EXPECT_EQ(received->records[0].values[3], 4u);
  }
  ASSERT_EQ(limited.records.size(), 1u);
  EXPECT_EQ(limited.records[0].value_a, 31u);
  EXPECT_EQ(limited.records[0].reserved, 0u);
  EXPECT_EQ(limited.records[0].first_image_values[1], 33u);
  EXPECT_EQ(limited.records[0].second_image_values[0], 34u);
  ASSERT_EQ(proximity.records.size(), 1u);
  EXPECT_EQ(proximity.records[0].device_time_stamp, kT + 4);
  EXPECT_EQ(proximity.records[0].values[2], 43u);
  EXPECT_EQ(proximity.records[0].reserved, 0u);
  const uint32_t states[] = {1, 2, 0};
  for (size_t k = 0; k < 3; ++k) {
    const kavri_wearable_foveated_gaze_t& r = foveated.records[k];
    EXPECT_EQ(r.system_time_stamp, kT + 5 + off);
    EXPECT_EQ(r.tracking_state, states[k]);
    EXPECT_EQ(r.values[0], 8.0f) << "the last three values of the package";
    EXPECT_EQ(r.values[1], 9.0f);
    EXPECT_EQ(r.values[2], 10.0f);
  }
}

TEST_F(StreamRecords, FacesAndDeviceLogsKeepTheirListsAndLogEntriesAreReleased) {
  Received<kavri_multiple_faces_t> faces;
  set_slot(PRP_STREAM_ENUM_MULTIPLE_FACES, faces);
  // Copies stamps and texts during the callback, because the entry block is released afterwards.
  // Received would keep the entry pointer and not the texts. A null text is stored as an empty
  // string, since a std::string must not be built from null.
  struct LogCopy {
    std::vector<std::pair<int64_t, std::string>> entries;
    static void callback(const kavri_device_log_t* log, void* self) {
      for (uint32_t i = 0; i < log->entry_count; ++i)
        static_cast<LogCopy*>(self)->entries.emplace_back(log->entries[i].system_time_stamp,
                                                          log->entries[i].text ? log->entries[i].text : "");
    }
  } log;
  device->callbacks.streams[PRP_STREAM_ENUM_DEVICE_LOG].function =
      reinterpret_cast<kavri_generic_callback_t>(&LogCopy::callback);
  device->callbacks.streams[PRP_STREAM_ENUM_DEVICE_LOG].user_data = &log;

  prp_stream_union_t f{};
  f.multiple_faces.timestamp = kT;
  f.multiple_faces.validity = 1;
  f.multiple_faces.face_count = 3;
  const uint32_t package_states[] = {1, 2, 9};
  // For the second face, i = 1, the values are 1, 2, 3, 4 and 51, and the state is 2.
  for (uint32_t i = 0; i < 3; ++i) f.multiple_faces.faces[i] = {{i, i + 1, i + 2, i + 3, 50 + i}, package_states[i]};
  prp_stream_union_t d{};
  // The stamps sit in the entries, so the offset has to be added to each of the two.
  d.device_log.entry_count = 2;
  d.device_log.entries[0] = {kT + 10, "first"};
  d.device_log.entries[1] = {kT + 20, "second"};
  send({stream(PRP_STREAM_ENUM_MULTIPLE_FACES, f), stream(PRP_STREAM_ENUM_DEVICE_LOG, d)});
  ASSERT_TRUE(pump_until([&] { return log.entries.size() == 2; })) << log_text();
  const int64_t off = offset();

  ASSERT_EQ(faces.records.size(), 1u);
  const kavri_multiple_faces_t& r = faces.records[0];
  EXPECT_EQ(r.device_time_stamp, kT);
  EXPECT_EQ(r.system_time_stamp, kT + off);
  EXPECT_EQ(r.validity, 1u);
  EXPECT_EQ(r.face_count, 3u);
  EXPECT_EQ(r.faces[1].values[4], 51u);
  EXPECT_EQ(r.faces[0].state, 1u);
  EXPECT_EQ(r.faces[1].state, 2u);
  EXPECT_EQ(r.faces[2].state, 0u) << "an unknown face state becomes 0";
  EXPECT_EQ(r.faces[3].values[0], 0u);
  EXPECT_EQ(log.entries[0], (std::pair<int64_t, std::string>{kT + 10 + off, "first"}));
  EXPECT_EQ(log.entries[1], (std::pair<int64_t, std::string>{kT + 20 + off, "second"}));
  // The TearDown check of live blocks shows the entry block went back.
}

// Works in two parts: a record filled to its limits goes through the peer and arrives whole, then
// records past a limit go straight to the forwarding function.
TEST_F(StreamRecords, ImageCollectionBeyondItsLimitsIsLoggedAndNotDelivered) {
  Received<kavri_image_collection_t> collection;
  set_slot(PRP_STREAM_ENUM_IMAGE_COLLECTION, collection);
  // Within the limits, through the peer.
  prp_stream_union_t p{};
  p.image_collection.timestamp = kT;
  p.image_collection.image_values[5] = 6;
  // Both lists are full, with 10 regions and 64 points, and the marked values sit in the last
  // region and the last point. A copy that stops one element short loses them.
  p.image_collection.region_count = 10;
  p.image_collection.regions[9].values[8] = 98;
  p.image_collection.extra_values[4] = 5;
  p.image_collection.point_count = 64;
  p.image_collection.points[63].values[3] = 633;
  send({stream(PRP_STREAM_ENUM_IMAGE_COLLECTION, p)});
  ASSERT_TRUE(pump_until([&] { return collection.records.size() == 1; })) << log_text();
  const kavri_image_collection_t& r = collection.records[0];
  EXPECT_EQ(r.system_time_stamp, kT + offset());
  EXPECT_EQ(r.image_values[5], 6u);
  EXPECT_EQ(r.region_count, 10u);
  EXPECT_EQ(r.regions[9][8], 98u);
  EXPECT_EQ(r.extra_values[4], 5u);
  EXPECT_EQ(r.point_count, 64u);
  EXPECT_EQ(r.points[63][3], 633u);

  // The decoder never hands more than the record holds; a package that does anyway is refused.
  for (auto [regions, points] : {std::pair{11u, 0u}, std::pair{0u, 65u}}) {
    // Without this, the error logged in the first round would satisfy the check in the second.
    capture.clear();
    prp_stream_image_collection_t over{};
    // One count is too large at a time, 11 regions without points and then 65 points without
    // regions, so each limit is tested by itself.
    over.region_count = regions;
    over.point_count = points;
    // Called directly, without the pump, so the refusal can be checked at once. The list must
    // still hold just the record from the first part.
    forward_image_collection_stream(&over, device);
    EXPECT_EQ(collection.records.size(), 1u);
    EXPECT_TRUE(logged(KAVRI_LOG_LEVEL_ERROR, {"KAVRI_ERROR_INTERNAL", "forward_image_collection_stream"}))
        << log_text();
  }
}

// Adds a package builder and three receivers for the compound tests. The receivers are members
// because the slots keep pointers to them, which have to stay valid for as long as the device may
// deliver.
class CompoundRecords : public StreamRecords {
 protected:
  // Spreads the numbers 1 to 9 over the left eye, the combined part and the extra fields, leaves
  // the right eye zero except for its openness, and gives the two flags different values so that a
  // swap shows. Both openness values are marked valid, so the parameters alone decide the blinks.
  static prp_compound_stream_union_t wearable(float left_openness, float right_openness) {
    prp_compound_stream_union_t p{};
    prp_compound_stream_wearable_t& w = p.wearable;
    w.timestamp = kT;
    w.left.gaze_origin_validity = 1;
    w.left.gaze_origin[0] = 1;
    w.left.gaze_direction_validity = 1;
    w.left.gaze_direction[2] = 2;
    w.left.pupil_diameter_validity = 1;
    w.left.pupil_diameter = 3;
    w.left.eye_openness_validity = 1;
    w.left.eye_openness = left_openness;
    w.left.pupil_position_validity = 1;
    w.left.pupil_position[1] = 4;
    w.left.extra_validity = 1;
    w.left.extra_values[1] = 5;
    w.right.eye_openness_validity = 1;
    w.right.eye_openness = right_openness;
    w.combined.gaze_origin_validity = 1;
    w.combined.gaze_origin[1] = 6;
    w.combined.gaze_direction_validity = 1;
    w.combined.gaze_direction[2] = 7;
    w.tracking_improvement_count = 1;
    w.tracking_improvements[0] = 8;
    w.extra_validity = 1;
    w.extra_value = 9;
    w.flag_1 = 0;
    w.flag_2 = 1;
    return p;
  }
  Received<kavri_user_position_guide_t> guide;
  Received<kavri_wearable_consumer_data_t> consumer;
  Received<kavri_wearable_advanced_data_t> advanced;
};

TEST_F(CompoundRecords, TheOlderWearableCompoundFeedsBothRecordsWithBlinksFromOpenness) {
  // Counted from the base, slot 3 takes the consumer record and slot 4 the advanced one.
  set_slot(KAVRI_DEVICE_COMPOUND_SLOT_BASE + 3, consumer);
  set_slot(KAVRI_DEVICE_COMPOUND_SLOT_BASE + 4, advanced);
  send({compound(PRP_COMPOUND_STREAM_ENUM_WEARABLE, wearable(0.0f, 0.25f)),
        compound(PRP_COMPOUND_STREAM_ENUM_WEARABLE, wearable(0.25f, NAN))});
  ASSERT_TRUE(pump_until([&] { return advanced.records.size() == 2; })) << log_text();
  ASSERT_EQ(consumer.records.size(), 2u);
  const int64_t off = offset();

  const kavri_wearable_consumer_data_t& c = consumer.records[0];
  EXPECT_EQ(c.system_time_stamp, kT + off);
  EXPECT_EQ(c.left.blink, 1u);
  EXPECT_EQ(c.right.blink, 0u);
  EXPECT_EQ(c.left.pupil_position_xy[1], 4.0f);
  EXPECT_EQ(c.left.extra_values[1], 5.0f);
  EXPECT_EQ(c.left.eye_openness_validity, 1u);
  EXPECT_EQ(c.combined.gaze_origin_xyz[1], 6.0f);
  EXPECT_EQ(c.combined.gaze_direction_xyz[2], 7.0f);
  EXPECT_EQ(c.extra_validity, 1u);
  EXPECT_EQ(c.extra_value, 9u);
  EXPECT_EQ(c.flag_1, 0u);
  EXPECT_EQ(c.flag_2, 1u);

  const kavri_wearable_advanced_data_t& a = advanced.records[0];
  EXPECT_EQ(a.device_time_stamp, kT);
  EXPECT_EQ(a.system_time_stamp, kT + off);
  EXPECT_EQ(a.left.blink, 1u);
  EXPECT_EQ(a.right.blink, 0u);
  EXPECT_EQ(a.left.gaze_origin_xyz[0], 1.0f);
  EXPECT_EQ(a.left.gaze_direction_xyz[2], 2.0f);
  EXPECT_EQ(a.left.pupil_diameter, 3.0f);
  EXPECT_EQ(a.extra_value, 9u);
  EXPECT_EQ(a.second_validity, 0u) << "the second pair stays zero";
  EXPECT_EQ(a.second_value, 0u);
  EXPECT_EQ(a.flag_2, 1u);

  EXPECT_EQ(consumer.records[1].left.blink, 0u);
  // NaN equals no number, so a comparison with zero leaves the blink off. A test written as "not
  // greater than zero" would turn it on.
  EXPECT_EQ(consumer.records[1].right.blink, 0u) << "NaN openness is no blink";
  EXPECT_EQ(advanced.records[1].right.blink, 0u);
}

TEST_F(CompoundRecords, WithOnlyTheAdvancedSlotOnlyTheAdvancedRecordIsBuilt) {
  set_slot(KAVRI_DEVICE_COMPOUND_SLOT_BASE + 4, advanced);
  // The missing consumer record is the point here, and an absence gives nothing to wait for. The
  // marker is sent after the compound, so once it is in, the compound has been handled and the
  // empty list is final.
  Received<kavri_gaze_point_t> marker;
  set_slot(PRP_STREAM_ENUM_GAZE_POINT, marker);
  prp_stream_union_t g{};
  g.gaze_point.timestamp = kT;
  send({compound(PRP_COMPOUND_STREAM_ENUM_WEARABLE, wearable(0.0f, 1.0f)), stream(PRP_STREAM_ENUM_GAZE_POINT, g)});
  ASSERT_TRUE(pump_until([&] { return marker.records.size() == 1; })) << log_text();
  EXPECT_EQ(advanced.records.size(), 1u);
  EXPECT_EQ(consumer.records.size(), 0u);
}

// In contrast to the older compound, each of these feeds one slot: the consumer list must end with
// a single record although an advanced package arrives as well.
TEST_F(CompoundRecords, NewerCompoundsGoToTheirOwnSlots) {
  set_slot(KAVRI_DEVICE_COMPOUND_SLOT_BASE + 2, guide);
  set_slot(KAVRI_DEVICE_COMPOUND_SLOT_BASE + 3, consumer);
  set_slot(KAVRI_DEVICE_COMPOUND_SLOT_BASE + 4, advanced);
  prp_compound_stream_union_t g{};
  g.user_position_guide_xyz = {kT, 1, {0.1f, 0.2f, 0.3f}, 0, {0.4f, 0.5f, 0.6f}};
  prp_compound_stream_union_t c{};
  c.wearable_consumer.timestamp = kT + 1;
  // The blink comes ready in the package and no openness is set, so the flag has to be copied and
  // not worked out.
  c.wearable_consumer.left.blink = 1;
  c.wearable_consumer.right.pupil_position[0] = 2;
  c.wearable_consumer.flag_1 = 1;
  prp_compound_stream_union_t a{};
  a.wearable_advanced.timestamp = kT + 2;
  a.wearable_advanced.right.pupil_diameter_validity = 1;
  a.wearable_advanced.right.pupil_diameter = 3;
  // The newer package carries a second pair, which has to come through; in records made from the
  // older compound it stays zero.
  a.wearable_advanced.second_validity = 1;
  a.wearable_advanced.second_value = 4;
  send({compound(PRP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ, g),
        compound(PRP_COMPOUND_STREAM_ENUM_WEARABLE_CONSUMER, c),
        compound(PRP_COMPOUND_STREAM_ENUM_WEARABLE_ADVANCED, a)});
  ASSERT_TRUE(pump_until([&] { return advanced.records.size() == 1; })) << log_text();
  const int64_t off = offset();
  ASSERT_EQ(guide.records.size(), 1u);
  EXPECT_EQ(guide.records[0].system_time_stamp, kT + off);
  EXPECT_EQ(guide.records[0].left_validity, 1u);
  EXPECT_EQ(guide.records[0].left_xyz[2], 0.3f);
  EXPECT_EQ(guide.records[0].right_validity, 0u);
  EXPECT_EQ(guide.records[0].right_xyz[0], 0.4f);
  ASSERT_EQ(consumer.records.size(), 1u);
  EXPECT_EQ(consumer.records[0].system_time_stamp, kT + 1 + off);
  EXPECT_EQ(consumer.records[0].left.blink, 1u);
  EXPECT_EQ(consumer.records[0].right.pupil_position_xy[0], 2.0f);
  EXPECT_EQ(consumer.records[0].flag_1, 1u);
  EXPECT_EQ(advanced.records[0].device_time_stamp, kT + 2);
  EXPECT_EQ(advanced.records[0].right.pupil_diameter, 3.0f);
  EXPECT_EQ(advanced.records[0].second_validity, 1u);
  EXPECT_EQ(advanced.records[0].second_value, 4u);
}

}  // namespace
