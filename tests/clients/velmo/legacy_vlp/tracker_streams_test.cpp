// Streams and notifications of the tracker client against the legacy
// tracker peer: subscriptions and enumerations on the wire, every stream's
// packages turned into its record, the notification table, and what a
// package that cannot be delivered costs (itself only).
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>

#include "tests/clients/velmo/legacy_vlp/tracker_fixture.h"
#include "tests/clients/velmo/legacy_vlp/tracker_receivers.h"

namespace kavri_test {
namespace {

using namespace kavri_tracker;

// Fixture for tests that receive samples. The order is the same throughout: fill the config,
// create the tracker, let the peer send, call round_trip, then look at received_ and the log. The
// receivers run on the test's own thread inside round_trip, which is why received_ has no lock.
class TrackerStreams : public TrackerTest {
 protected:
  // Returns void because ASSERT_EQ needs a void function to leave. The receivers are set before
  // tracker_create, which takes the config.
  void connect_receiving() {
    config_ = tracker_config(peer_.url());
    receive_into(&config_, &received_);
    ASSERT_EQ(tracker_create(&tracker_, &config_, nullptr, log_.setup(), memory_.get(), memory_.size(), nullptr,
                             nullptr),
              TRACKER_ERROR_NO_ERROR);
  }
  // A request whose answer comes after everything the peer sent before it:
  // all of that has been dispatched on this thread when it returns.
  // A request that changes nothing on the device (its answer follows every
  // package sent before it).
  tracker_error_t round_trip() {
    vlp_package_t response{};
    return tracker_request(tracker_, &response,
                           [](int32_t tid, void* buffer, int32_t size) { return vlp_name_get(tid, buffer, size); });
  }
  // Counts messages that begin with the error's name. rfind with position 0 can match only at the
  // start, so a name further into a message does not count.
  size_t logged(const std::string& error) {
    size_t n = 0;
    for (const LogEntry& entry : log_.entries()) n += entry.message.rfind(error, 0) == 0;
    return n;
  }
  // Any result but TRANSPORT_ERROR_NO_ERROR counts as not raised. Call it after round_trip, when
  // the package has been dispatched, and reset the signal before the send, or an earlier package's
  // signal would be taken for this one's.
  bool data_processed_raised() {
    transport_wait_object_t* signal = transport_signal_get_wait_object(tracker_->data_processed_signal);
    int ready = -1;
    return transport_wait(&signal, 1, 0, &ready) == TRANSPORT_ERROR_NO_ERROR;
  }

  // The client holds this member's address as its user pointer. clear() assigns in place, so the
  // address stays good between cases.
  Received received_;
};

// Makes three different values from one column number, p3(2) being {2, 2.5, 2.25}, so a swapped
// axis or column shows. Halves and quarters are exact in binary, so the checks can compare without
// a tolerance. put_p3 must use the same offsets.
vlp_point3d_t p3(float c) { return {c, c + 0.5f, c + 0.25f}; }
LegacyPayload& put_p3(LegacyPayload& p, float c) { return p.point3d(c, c + 0.5, c + 0.25); }

void expect_point(const vlp_point3d_t& got, const vlp_point3d_t& want) {
  EXPECT_EQ(got.x, want.x);
  EXPECT_EQ(got.y, want.y);
  EXPECT_EQ(got.z, want.z);
}

// The 26 given to row() is written ahead of the columns and has to match how many follow. When
// adding a column here, raise it too.
LegacyPayload gaze_with_every_column() {
  LegacyPayload p;
  p.row(26).column(1).s64(123456789012);
  for (uint32_t c : {2u, 3u, 4u}) put_p3(p.column(c), static_cast<float>(c));
  point2d(p.column(5), 0.25, 0.75);
  p.column(6).fixed16x16(3.5f).column(7).u32(1);
  for (uint32_t c : {8u, 9u, 10u}) put_p3(p.column(c), static_cast<float>(c));
  point2d(p.column(11), 0.5, 0.125);
  p.column(12).fixed16x16(4.5f).column(13).u32(4);
  // Each of these holds ten times its own number, so column 17 is 170 and a value that lands in
  // the wrong field names the column it came from.
  for (uint32_t c : {14u, 17u, 20u, 21u, 22u}) p.column(c).u32(c * 10);
  put_p3(p.column(23), 23);
  put_p3(p.column(24), 24);
  p.column(27).u32(1);
  point2d(p.column(28), 0.375, 0.625);
  p.column(41).fixed16x16(0.75f).column(42).u32(1).column(43).fixed16x16(0.5f).column(44).u32(2);
  return p;
}

// Six columns are always written (1, 2, 3, 6, 14 and 15); 18 and 20 make eight. The count goes out
// first, so it is chosen before either optional column is written.
LegacyPayload wearable(bool combined) {
  LegacyPayload p;
  p.row(combined ? 8 : 6).column(1).s64(77);
  point3d_f(p.column(2), 1, 2, 3);
  p.column(3).u32(1).column(6).fixed16x16(2.5f).column(14).u32(14).column(15).u32(15);
  if (combined) {
    point3d_f(p.column(18), 18, 18.5f, 19);
    point3d_f(p.column(20), 20, 20.5f, 21);
  }
  return p;
}

// Empty data leaves column 15 out altogether, so the row has 5 columns instead of 6. Column 13 is
// written before column 8, so the decoder must go by column ids and not by position.
LegacyPayload collection(uint32_t groups, uint32_t led_count, const std::vector<uint8_t>& data = {}) {
  LegacyPayload p;
  p.row(data.empty() ? 5 : 6).column(1).s64(5).column(2).u32(2).column(13).u32(13);
  region_groups(p.column(8), groups);
  leds(p.column(14), led_count);
  if (!data.empty()) p.column(15).blob(data);
  return p;
}

// internal_logged does two jobs. It is the number of internal errors the log must hold, and 0 also
// means that data-processed must be raised and the log must be empty.
struct StreamCase {
  const char* name;
  uint32_t message_id;
  LegacyPayload payload;
  size_t internal_logged;
  std::function<void(const Received&)> check;
};

// All cases run one after the other on a single connection, so a package that is refused or
// dropped must leave the client able to take the next one.
TEST_F(TrackerStreams, EveryStreamPackageBecomesItsRecordAndFailuresCostOnlyThemselves) {
  connect_receiving();
  // Some checks capture this vector by reference, so it must outlive the cases.
  const std::vector<uint8_t> pixels{1, 2, 3, 4, 5, 6};
  const StreamCase cases[] = {
      {"gaze, all 26 columns", 1280, gaze_with_every_column(), 0,
       [](const Received& r) {
         ASSERT_EQ(r.gaze.size(), 1u);
         const tracker_gaze_data_t& g = r.gaze[0];
         EXPECT_EQ(g.timestamp_us, 123456789012);
         expect_point(g.left.gaze_origin, p3(2));
         expect_point(g.left.eye_position_normalized, p3(3));
         expect_point(g.left.gaze_point_3d, p3(4));
         EXPECT_EQ(g.left.gaze_point_2d.x, 0.25f);
         EXPECT_EQ(g.left.gaze_point_2d.y, 0.75f);
         EXPECT_EQ(g.left.pupil_diameter, 3.5f);
         EXPECT_EQ(g.left.validity, 1);
         expect_point(g.right.gaze_origin, p3(8));
         expect_point(g.right.eye_position_normalized, p3(9));
         expect_point(g.right.gaze_point_3d, p3(10));
         EXPECT_EQ(g.right.gaze_point_2d.y, 0.125f);
         EXPECT_EQ(g.right.pupil_diameter, 4.5f);
         EXPECT_EQ(g.right.validity, 4);
         EXPECT_EQ(g.combined_gaze_point.x, 0.375f);
         EXPECT_EQ(g.combined_gaze_point.y, 0.625f);
         EXPECT_EQ(g.combined_gaze_point_validity, 1);
         EXPECT_EQ(g.sync_port_present, 1);
         // The sync port comes from column 14, sent as 14 * 10.
         EXPECT_EQ(g.sync_port, 140);
         EXPECT_EQ(g.column17_present + g.column20_present + g.column21_present + g.column22_present, 4);
         EXPECT_EQ(g.column17, 170);
         EXPECT_EQ(g.column20, 200);
         EXPECT_EQ(g.column21, 210);
         EXPECT_EQ(g.column22, 220);
         // Even a row with every column leaves the reserved pairs at zero. The OR is zero only
         // when both the flag and the value are.
         for (const auto& pair : {g.reserved_a[0], g.reserved_a[1], g.reserved_b[0], g.reserved_b[1]})
           EXPECT_EQ(pair.present | pair.value, 0);
         EXPECT_EQ(g.left_eyeball_center_present + g.right_eyeball_center_present, 2);
         expect_point(g.left_eyeball_center, p3(23));
         expect_point(g.right_eyeball_center, p3(24));
         EXPECT_EQ(g.left_eye_openness, 0.75f);
         EXPECT_EQ(g.left_eye_openness_validity, 1);
         EXPECT_EQ(g.right_eye_openness, 0.5f);
         EXPECT_EQ(g.right_eye_openness_validity, 2);
       }},
      {"gaze, column 1 only", 1280, LegacyPayload().row(1).column(1).s64(9), 0,
       [](const Received& r) {
         ASSERT_EQ(r.gaze.size(), 1u);
         // One comparison covers the whole record: a field other than the time stamp that is not
         // zero fails it, so columns missing from the row must read as zero and not as leftovers
         // of the previous case.
         tracker_gaze_data_t zero{};
         zero.timestamp_us = 9;
         EXPECT_EQ(std::memcmp(&r.gaze[0], &zero, sizeof zero), 0);
       }},
      {"gaze, unknown columns 30 and 50 skipped", 1280,
       LegacyPayload().row(4).column(1).s64(3).column(30).u32(99).column(50).text("x").column(7).u32(1), 0,
       [](const Received& r) {
         ASSERT_EQ(r.gaze.size(), 1u);
         EXPECT_EQ(r.gaze[0].timestamp_us, 3);
         // Column 7 follows both unknown columns in the row, so its value is right only if the
         // parser stepped over a u32 and a text by their proper lengths.
         EXPECT_EQ(r.gaze[0].left.validity, 1);
       }},
      // The parser reads column 7 by the stream's table, so a float there
      // does not decode: the package is refused before any decoder.
      {"gaze, column 7 as a float", 1280,
       LegacyPayload().row(2).column(1).s64(3).column(7).fixed16x16(1.0f), 1,
       [](const Received& r) { EXPECT_TRUE(r.gaze.empty()); }},
      {"gaze, column 22 before 21 in the record", 1280,
       LegacyPayload().row(2).column(21).u32(5).column(22).u32(7), 0,
       [](const Received& r) {
         ASSERT_EQ(r.gaze.size(), 1u);
         EXPECT_EQ(r.gaze[0].column22, 7);
         EXPECT_EQ(r.gaze[0].column21, 5);
         // Pins the layout: column22 lies ahead of column21 in the record, though the row sends 21
         // first. The different values, 7 and 5, would show an exchange of the two.
         EXPECT_LT(offsetof(tracker_gaze_data_t, column22), offsetof(tracker_gaze_data_t, column21));
       }},
      {"wearable with columns 18 and 20", 1285, wearable(true), 0,
       [](const Received& r) {
         ASSERT_EQ(r.wearable.size(), 1u);
         const tracker_wearable_data_t& w = r.wearable[0];
         EXPECT_EQ(w.timestamp_us, 77);
         expect_point(w.left.gaze_origin, {1, 2, 3});
         EXPECT_EQ(w.left.gaze_origin_validity, 1u);
         EXPECT_EQ(w.left.pupil_diameter, 2.5f);
         EXPECT_EQ(w.column14, 14u);
         EXPECT_EQ(w.column15, 15u);
         EXPECT_EQ(w.combined_gaze_direction_present, 1u);
         EXPECT_EQ(w.combined_gaze_origin_present, 1u);
         expect_point(w.combined_gaze_direction, {18, 18.5f, 19});
         expect_point(w.combined_gaze_origin, {20, 20.5f, 21});
       }},
      {"wearable without columns 18 and 20", 1285, wearable(false), 0,
       [](const Received& r) {
         ASSERT_EQ(r.wearable.size(), 1u);
         const tracker_wearable_data_t& w = r.wearable[0];
         // Without the columns both flags stay 0, and the combined origin reads as zeros.
         EXPECT_EQ(w.combined_gaze_direction_present + w.combined_gaze_origin_present, 0u);
         expect_point(w.combined_gaze_origin, {0, 0, 0});
       }},
      {"image without column 5", 1281, LegacyPayload().row(4).column(1).s64(1).column(2).u32(8).column(3).u32(2).column(4).u32(3), 0,
       [](const Received& r) { EXPECT_TRUE(r.image.empty()); }},
      {"image with its pixels", 1281,
       LegacyPayload().row(5).column(1).s64(1).column(2).u32(8).column(3).u32(3).column(4).u32(2).column(5).blob(pixels), 0,
       [&](const Received& r) {
         ASSERT_EQ(r.image.size(), 1u);
         EXPECT_EQ(r.image[0].record.width, 3u);
         // The receiver copies data_size bytes, so a wrong size would spoil the comparison with
         // pixels as well.
         EXPECT_EQ(r.image[0].record.data_size, 6u);
         EXPECT_EQ(r.image[0].bytes, pixels);
       }},
      {"clean IR marker", 1282,
       LegacyPayload().row(3).column(1).s64(4).column(6).s32(0).column(5).blob(pixels), 0,
       [&](const Received& r) {
         ASSERT_EQ(r.clean_ir.size(), 1u);
         // Column 6 was sent as 0 and the flag is 1, so the wire value is not simply copied into
         // the record.
         EXPECT_EQ(r.clean_ir[0].record.column6_flag, 1);
         EXPECT_EQ(r.clean_ir[0].bytes, pixels);
       }},
      {"diagnostics image, columns 1 to 7", 1286,
       LegacyPayload().row(7).column(1).s64(6).column(2).u32(8).column(3).u32(3).column(4).u32(2).column(5).u32(55)
           .column(6).u32(66).column(7).blob(pixels), 0,
       [&](const Received& r) {
         ASSERT_EQ(r.diagnostics.size(), 1u);
         const tracker_diagnostics_image_t& d = r.diagnostics[0].record;
         EXPECT_EQ(d.timestamp_us, 6);
         EXPECT_EQ(d.bits_per_pixel, 8u);
         EXPECT_EQ(d.height, 2u);
         EXPECT_EQ(d.column5, 55u);
         EXPECT_EQ(d.column6, 66u);
         EXPECT_EQ(r.diagnostics[0].bytes, pixels);
       }},
      {"empty presence row", 1284, LegacyPayload().row(0), 0,
       [](const Received& r) {
         // A row with no columns still counts as a sample: it is delivered with its fields at
         // zero, not dropped.
         ASSERT_EQ(r.presence.size(), 1u);
         EXPECT_EQ(r.presence[0].timestamp_us, 0);
         EXPECT_EQ(r.presence[0].status, 0);
       }},
      {"sync port, column 3 first", 1287, LegacyPayload().row(3).column(1).s64(8).column(2).u32(7).column(3).u32(1), 0,
       [](const Received& r) {
         ASSERT_EQ(r.syncport.size(), 1u);
         // The record's order is the reverse of the wire's: first_value is column 3 (1) and
         // second_value is column 2 (7).
         EXPECT_EQ(r.syncport[0].first_value, 1u);
         EXPECT_EQ(r.syncport[0].second_value, 7u);
       }},
      {"custom blob", 6000, LegacyPayload().row(2).column(1).blob(pixels).column(2).u32(1), 0,
       [&](const Received& r) {
         ASSERT_EQ(r.custom.size(), 1u);
         // The row's column 2 was sent as 1, so stream_number does not hold that value as it
         // stands.
         EXPECT_EQ(r.custom[0].record.stream_number, 0u);
         EXPECT_EQ(r.custom[0].bytes, pixels);
       }},
      {"image collection of 3 groups and 2 LEDs (no data: dropped)", 1288, collection(3, 2), 0,
       [](const Received& r) { EXPECT_TRUE(r.collection.empty()); }},
      {"image collection of 3 groups and 2 LEDs", 1288, collection(3, 2, pixels), 0,
       [&](const Received& r) {
         ASSERT_EQ(r.collection.size(), 1u);
         const tracker_image_collection_t& c = r.collection[0].record;
         EXPECT_EQ(c.timestamp_us, 5);
         // The index into these arrays is the column number less the first one covered: column 2
         // is at 2 - 2 = 0, and column 13 at 13 - 9 = 4.
         EXPECT_EQ(c.column2_to_7[0], 2u);
         EXPECT_EQ(c.column9_to_13[4], 13u);
         EXPECT_EQ(c.region_group_count, 3);
         EXPECT_EQ(c.region_groups[2].first, 2u);
         EXPECT_EQ(c.region_groups[2].rest[5], 2u);
         // Entry 3 is the first past the count of 3 and has to be zero, so a reader that overruns
         // the count finds no stale group. The same holds for LED 2 below.
         EXPECT_EQ(c.region_groups[3].first | c.region_groups[3].rest[0], 0u);
         EXPECT_EQ(c.led_count, 2);
         EXPECT_EQ(c.leds[1].level, 1.0f);
         EXPECT_EQ(c.leds[2].values[0] | c.leds[2].values[1], 0u);
         EXPECT_EQ(r.collection[0].bytes, pixels);
       }},
      {"image collection of 12 groups and 70 LEDs keeps 10 and 64", 1288, collection(12, 70, pixels), 0,
       [](const Received& r) {
         ASSERT_EQ(r.collection.size(), 1u);
         const tracker_image_collection_t& c = r.collection[0].record;
         // 12 groups and 70 LEDs are sent and the first 10 and 64 are kept, which the last kept
         // entries show with 9 and 63. The surplus must still be read through, because the data
         // column comes after it and the sample is delivered.
         EXPECT_EQ(c.region_group_count, 10);
         EXPECT_EQ(c.region_groups[9].first, 9u);
         EXPECT_EQ(c.led_count, 64);
         EXPECT_EQ(c.leds[63].level, 63.0f);
       }},
  };
  // Data-processed is raised for every stream package that decoded,
  // delivered or not; one the parser refuses reaches no decoder.
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    received_.clear();
    log_.clear();
    // Records, log and signal are all cleared before the send, so what is found afterwards belongs
    // to this case alone.
    transport_signal_reset(tracker_->data_processed_signal);
    ASSERT_TRUE(peer_.send_raw(legacy_package(kPackageStream, 0, c.message_id, 0, c.payload)));
    EXPECT_EQ(round_trip(), TRACKER_ERROR_NO_ERROR);
    // A package that decodes but lacks its data, like the image without column 5, still raises the
    // signal although no receiver is called.
    EXPECT_EQ(data_processed_raised(), c.internal_logged == 0);
    c.check(received_);
    EXPECT_EQ(logged("TRACKER_ERROR_INTERNAL"), c.internal_logged);
    if (c.internal_logged == 0) {
      // The log must be wholly empty here, so dropping a sample for want of data is expected to be
      // silent, not just free of internal errors.
      EXPECT_EQ(log_.size(), 0u);
    }
  }
}

// A receiver that refuses, or none at all, costs its package only.
TEST_F(TrackerStreams, ARefusedOrUnreceivedSampleIsLoggedAndTheNextDelivered) {
  config_ = tracker_config(peer_.url());
  receive_into(&config_, &received_);
  // Overrides two of the receivers set just above, before the tracker is created: gaze now refuses
  // its sample and presence has none. Sync port keeps its recording receiver.
  config_.gaze = [](void*, const tracker_gaze_data_t*) { return 0; };
  config_.presence = nullptr;
  ASSERT_EQ(tracker_create(&tracker_, &config_, nullptr, log_.setup(), memory_.get(), memory_.size(), nullptr, nullptr),
            TRACKER_ERROR_NO_ERROR);
  // The three packages are joined into one buffer and sent at once, so a single round trip
  // dispatches them and the two failures fall close together in time. Their rows are empty but
  // valid, so the failures come from the receivers and not from decoding.
  std::vector<uint8_t> bytes = legacy_package(kPackageStream, 0, 1280, 0, LegacyPayload().row(0));
  for (const auto& more : {legacy_package(kPackageStream, 0, 1284, 0, LegacyPayload().row(0)),
                           legacy_package(kPackageStream, 0, 1287, 0, LegacyPayload().row(0))})
    bytes.insert(bytes.end(), more.begin(), more.end());
  ASSERT_TRUE(peer_.send_raw(bytes));
  EXPECT_EQ(round_trip(), TRACKER_ERROR_NO_ERROR);
  // Sync port is last in the buffer, so its arrival shows that neither failure before it stopped
  // the dispatch.
  EXPECT_EQ(received_.syncport.size(), 1u);
  // Two failures of one kind within the second: the first is logged, the
  // second counted.
  EXPECT_EQ(logged("TRACKER_ERROR_OPERATION_FAILED"), 1u);
}

// The decoders' own kind checks, for packages the parser never makes.
TEST_F(TrackerStreams, DecodersRefuseAColumnOfAnotherKindOrAnotherShape) {
  connect_receiving();
  // Built by hand and given straight to decode_stream, because a package sent over the wire would
  // be refused by the parser before it reached this check. Column 1 has its proper kind, so column
  // 7 is the one at fault.
  vlp_column_t columns[2]{};
  columns[0].id = 1;
  columns[0].value.type = VLP_VALUE_TYPE_S64;
  columns[1].id = 7;
  columns[1].value.type = VLP_VALUE_TYPE_FLOAT;
  vlp_value_t row{};
  row.type = VLP_VALUE_TYPE_ROW;
  row.value.row = {2, columns};
  vlp_package_t package{0, VLP_PACKAGE_KIND_S, 1, 0, 1, &row};
  EXPECT_EQ(decode_stream(tracker_, package), TRACKER_ERROR_INTERNAL);
  // row and package point at this array, so rewriting the element changes what the next call
  // decodes without building them again.
  columns[1] = {3, {}};
  columns[1].value.type = VLP_VALUE_TYPE_S32;
  package.stream = 9;  // diagnostics image: column 3 is a u32
  EXPECT_EQ(decode_stream(tracker_, package), TRACKER_ERROR_INTERNAL);
  const vlp_value_t two[2] = {row, row};
  // Two wrong shapes for each stream: two values where one row is expected, then one value that is
  // not a row.
  for (const uint32_t stream : {1u, 5u, 6u, 11u}) {
    EXPECT_EQ(decode_stream(tracker_, {0, VLP_PACKAGE_KIND_S, stream, 0, 2, two}), TRACKER_ERROR_INTERNAL);
    vlp_value_t plain{};
    plain.type = VLP_VALUE_TYPE_U32;
    EXPECT_EQ(decode_stream(tracker_, {0, VLP_PACKAGE_KIND_S, stream, 0, 1, &plain}), TRACKER_ERROR_INTERNAL);
  }
  EXPECT_EQ(received_.total(), 0u);
  // 2 wrong kinds plus 4 streams times 2 shapes makes 10. Each one is logged, unlike the receiver
  // failures above, where the second is only counted.
  EXPECT_EQ(logged("TRACKER_ERROR_INTERNAL"), 10u);
}

// ---- Notifications.

struct NotificationCase {
  uint32_t message_id;
  LegacyPayload values;
  bool delivered;
  uint32_t type;
  // Tells which member of value is filled. In the table below 1 goes with frequency, 2 with state,
  // 3 with display_area, 4 with unsigned_value, 5 with enabled_eye, 6 with text and 0 with nothing
  // to check. When delivered is false, neither the types nor the check are looked at.
  uint32_t value_type;
  std::function<void(const tracker_notification_t&)> check;
};

TEST_F(TrackerStreams, TheNotificationTable) {
  connect_receiving();
  // Builds a check for one expected state. The number is captured by value because the check runs
  // long after this call has returned.
  const auto state = [](int32_t s) { return [s](const tracker_notification_t& n) { EXPECT_EQ(n.value.state, s); }; };
  const auto none = [](const tracker_notification_t&) {};
  const std::string long_text(600, 'f');
  // Besides plain rows, the table holds values that are changed or refused. 3110 becomes type 10
  // or 11 by its value, and 2 is an error; 3180 turns 7 into 3 but keeps 2; the 600 letters of
  // 3200 arrive cut to 511. The ids from 1240 to 1270 and the unknown 9999 call no receiver and
  // log no internal error.
  const NotificationCase cases[] = {
      {1040, {}, true, 0, 2, state(1)},
      {1050, {}, true, 1, 2, state(0)},
      {1271, {}, true, 3, 2, state(1)},
      {1272, {}, true, 4, 2, state(0)},
      {1410, {}, true, 5, 0, none},
      {1450, LegacyPayload().point3d(1, 2, 3).point3d(4, 5, 6).point3d(7, 8, 9), true, 6, 3,
       [](const tracker_notification_t& n) {
         // The points are taken in the order sent: the first is the top left and the third the
         // bottom left.
         expect_point(n.value.display_area.top_left, {1, 2, 3});
         expect_point(n.value.display_area.bottom_left, {7, 8, 9});
       }},
      {1640, LegacyPayload().fixed16x16(60), true, 7, 1,
       [](const tracker_notification_t& n) { EXPECT_EQ(n.value.frequency, 60.0f); }},
      {1680, [] {
         // Here the frequency is the second word of a pair, 90, and not a fixed-point number as in
         // 1640. Both ids end up as type 7.
         LegacyPayload p;
         return u32_pair(p, 1, 90);
       }(), true, 7, 1,
       [](const tracker_notification_t& n) { EXPECT_EQ(n.value.frequency, 90.0f); }},
      {3020, {}, true, 8, 2, state(1)},
      {3030, {}, true, 9, 2, state(0)},
      {3110, LegacyPayload().u32(0), true, 10, 2, state(0)},
      {3110, LegacyPayload().u32(1), true, 11, 2, state(1)},
      {3110, LegacyPayload().u32(2), false, 0, 0, none},
      {3180, LegacyPayload().u32(7), true, 12, 5,
       [](const tracker_notification_t& n) { EXPECT_EQ(n.value.enabled_eye, 3); }},
      {3180, LegacyPayload().u32(2), true, 12, 5,
       [](const tracker_notification_t& n) { EXPECT_EQ(n.value.enabled_eye, 2); }},
      {3200, LegacyPayload().text(long_text), true, 14, 6,
       [&](const tracker_notification_t& n) { EXPECT_EQ(std::string(n.value.text), long_text.substr(0, 511)); }},
      {3220, LegacyPayload().u32(41), true, 13, 4,
       [](const tracker_notification_t& n) { EXPECT_EQ(n.value.unsigned_value, 41u); }},
      {3330, LegacyPayload().text("narrow"), true, 16, 6,
       [](const tracker_notification_t& n) { EXPECT_STREQ(n.value.text, "narrow"); }},
      {1240, {}, false, 0, 0, none},
      {1250, {}, false, 0, 0, none},
      {1260, {}, false, 0, 0, none},
      {1270, {}, false, 0, 0, none},
      {9999, LegacyPayload().u32(1), false, 0, 0, none},
  };
  for (const NotificationCase& c : cases) {
    SCOPED_TRACE(c.message_id);
    received_.clear();
    log_.clear();
    ASSERT_TRUE(peer_.notify(c.message_id, c.values));
    EXPECT_EQ(round_trip(), TRACKER_ERROR_NO_ERROR);
    // Has to be an ASSERT: the checks below index the first record, which would not exist if
    // nothing had arrived.
    ASSERT_EQ(received_.notification.size(), c.delivered ? 1u : 0u);
    if (!c.delivered) {
      // Only the paused state that is neither 0 nor 1 is an error.
      EXPECT_EQ(logged("TRACKER_ERROR_INTERNAL"), c.message_id == 3110 ? 1u : 0u);
      continue;
    }
    EXPECT_EQ(log_.size(), 0u);
    EXPECT_EQ(received_.notification[0].type, c.type);
    EXPECT_EQ(received_.notification[0].value_type, c.value_type);
    c.check(received_.notification[0]);
  }
}

TEST_F(TrackerStreams, ANotificationWithoutTheValuesItsRowReadsIsRefused) {
  connect_receiving();
  vlp_value_t one_point{};
  one_point.type = VLP_VALUE_TYPE_POINT3D;
  // Named for what the row wants; the value is a u32 on purpose, so the kind does not fit.
  vlp_value_t text{};
  text.type = VLP_VALUE_TYPE_U32;
  // Three ways to fall short: one point where the row reads more, a value of the wrong kind, and
  // no values at all. These packages go straight to process_notification, not through the peer.
  EXPECT_EQ(process_notification(tracker_, {0, VLP_PACKAGE_KIND_N, 0, 11, 1, &one_point}), TRACKER_ERROR_INTERNAL);
  EXPECT_EQ(process_notification(tracker_, {0, VLP_PACKAGE_KIND_N, 0, 19, 1, &text}), TRACKER_ERROR_INTERNAL);
  EXPECT_EQ(process_notification(tracker_, {0, VLP_PACKAGE_KIND_N, 0, 17, 0, nullptr}), TRACKER_ERROR_INTERNAL);
  EXPECT_TRUE(received_.notification.empty());
  EXPECT_EQ(logged("TRACKER_ERROR_INTERNAL"), 3u);
}

// The peer's paced stream: scripted columns, a running sequence number and
// device-clock time stamps, from the start to the stop and not after.
TEST_F(TrackerStreams, APacedStreamRunsFromItsStartToItsStop) {
  // Sets the device clock five seconds ahead of the host's, so a record stamped with plain host
  // time would fall below the lower bound checked at the end.
  constexpr int64_t kOffsetUs = 5000000;
  LegacyStreamScript script;
  script.message_id = 1280;
  script.rate_hz = 1000;
  script.per_write = 5;
  // The peer's running number goes out in column 17, where the loop at the end looks for gaps and
  // repeats.
  script.sequence_column = 17;
  script.extra_column_count = 1;
  script.extra_columns = LegacyPayload().column(7).u32(1).bytes();
  // bytes() begins with the two zero bytes that open a whole payload. Extra columns go inside a
  // row, where those two bytes have no place.
  script.extra_columns.erase(script.extra_columns.begin(), script.extra_columns.begin() + 2);  // the prefix
  ASSERT_TRUE(peer_.script_stream(script));
  ASSERT_TRUE(peer_.set_device_clock(kOffsetUs));
  connect_receiving();
  // Taken before the start request, so no package of the stream can carry an earlier time.
  const int64_t started = monotonic_us();
  ASSERT_EQ(tracker_gaze_start(tracker_), TRACKER_ERROR_NO_ERROR);
  while (received_.gaze.size() < 20 && monotonic_us() - started < 10000000) ASSERT_EQ(round_trip(), TRACKER_ERROR_NO_ERROR);
  ASSERT_EQ(tracker_gaze_stop(tracker_), TRACKER_ERROR_NO_ERROR);
  const size_t at_stop = received_.gaze.size();
  // At 1000 a second, 20 samples take about 20 ms. The loop above gives up after ten seconds, and
  // a stream that never ran then fails here.
  ASSERT_GE(at_stop, 20u);
  EXPECT_EQ(round_trip(), TRACKER_ERROR_NO_ERROR);
  // Packages sent ahead of the stop's answer were dispatched before the stop returned, so one more
  // round trip must add nothing.
  EXPECT_EQ(received_.gaze.size(), at_stop);
  for (size_t i = 0; i < at_stop; ++i) {
    const tracker_gaze_data_t& g = received_.gaze[i];
    // The numbers must run 0, 1, 2 and so on without a gap, so a lost, repeated or reordered
    // sample fails at its own index.
    ASSERT_EQ(g.column17, static_cast<int32_t>(i));
    EXPECT_EQ(g.left.validity, 1);
    EXPECT_GE(g.timestamp_us, started + kOffsetUs);
    // The clock is read again here, after the sample arrived, so its time stamp cannot properly be
    // later than this.
    EXPECT_LE(g.timestamp_us, monotonic_us() + kOffsetUs);
  }
}

// ---- Subscriptions and enumerations on the wire.

TEST_F(TrackerStreams, StartsAndStopsSendTheirStreamsMessageIds) {
  connect();
  const struct {
    tracker_error_t (*start)(tracker_t*);
    tracker_error_t (*stop)(tracker_t*);
    uint32_t message_id;
  } streams[] = {
      {tracker_gaze_start, tracker_gaze_stop, 1280},
      {tracker_image_start, tracker_image_stop, 1281},
      {tracker_clean_ir_start, tracker_clean_ir_stop, 1282},
      {tracker_presence_start, tracker_presence_stop, 1284},
      {tracker_wearable_start, tracker_wearable_stop, 1285},
      {tracker_custom_stream_start, tracker_custom_stream_stop, 6000},
      {tracker_diagnostics_image_start, tracker_diagnostics_image_stop, 1286},
      {tracker_digital_syncport_data_start, tracker_digital_syncport_data_stop, 1287},
      {tracker_image_collection_start, tracker_image_collection_stop, 1288},
  };
  // Drops what connecting sent, so that the first recorded request is the first start.
  peer_.clear_events();
  for (const auto& s : streams) {
    EXPECT_EQ(s.start(tracker_), TRACKER_ERROR_NO_ERROR);
    EXPECT_EQ(s.stop(tracker_), TRACKER_ERROR_NO_ERROR);
  }
  const std::vector<LegacyPeerEvent> requests = peer_.requests();
  // 9 streams with a start and a stop each. Stream i owns requests 2i and 2i + 1, so the indexing
  // below relies on this count and on the table's order.
  ASSERT_EQ(requests.size(), 18u);
  for (size_t i = 0; i < 9; ++i) {
    SCOPED_TRACE(streams[i].message_id);
    EXPECT_EQ(requests[2 * i].message_id, 1220u);
    // A start carries the message id and an empty u32 array; a stop carries the id alone.
    EXPECT_EQ(requests[2 * i].bytes, LegacyPayload().u32(streams[i].message_id).u32_array({}).bytes());
    EXPECT_EQ(requests[2 * i + 1].message_id, 1230u);
    EXPECT_EQ(requests[2 * i + 1].bytes, LegacyPayload().u32(streams[i].message_id).bytes());
  }
  // By hand: prefix; u32 field (tag 2, length 4) 1280; u32 array (tag 0x17,
  // length 4) of no elements.
  EXPECT_EQ(requests[0].bytes, (std::vector<uint8_t>{0, 0, 0x02, 0, 0, 0, 4, 0, 0, 0x05, 0x00, 0x17, 0, 0, 0, 4, 0, 0, 0, 0}));
  // The last request is the stop of the image collection: 0x0508 is 1288, and no array follows.
  EXPECT_EQ(requests[17].bytes, (std::vector<uint8_t>{0, 0, 0x02, 0, 0, 0, 4, 0, 0, 0x05, 0x08}));
}

TEST_F(TrackerStreams, ARefusedSubscriptionGivesTheTrackersError) {
  // Set before connecting, and it answers 1220, the start request, so the connection itself is not
  // refused. The client must turn the peer's code into its own error.
  ASSERT_TRUE(peer_.set_answer(1220, 0x20000516));
  connect();
  EXPECT_EQ(tracker_image_start(tracker_), TRACKER_ERROR_TOO_MANY_SUBSCRIBERS);
}

// Writes a list node with the count, then one node for each pair. The value 5 and the text
// "second" are the same in every node, and the last argument of write grows with the name, whose
// length varies.
LegacyPayload stream_types(const std::vector<std::pair<uint32_t, std::string>>& types) {
  LegacyPayload p;
  p.write([n = static_cast<uint32_t>(types.size())](wpk_opq_t* q) { return wpk_opq_write_list(q, n, 0); }, 32);
  for (const auto& [id, name] : types)
    p.write(
        [id, name](wpk_opq_t* q) {
          const wpk_xds_sttype_t node{id, 5, name.c_str(), "second"};
          return wpk_opq_write_xds_sttype(q, &node);
        },
        name.size() + 96);
  return p;
}

TEST_F(TrackerStreams, EnumerationsMapTheIdsAndCutTheTexts) {
  const std::string long_name(100, 'n');
  // Picked to cover three outcomes: 1280 becomes id 1, 1283 has no id of its own and becomes 13,
  // and 1284 becomes id 4. The last one also carries a name of 100 letters.
  ASSERT_TRUE(peer_.set_answer(1200, 0, stream_types({{1280, "gaze"}, {1283, "unlisted"}, {1284, long_name}})));
  LegacyPayload columns;
  columns.write([](wpk_opq_t* q) { return wpk_opq_write_list(q, 1, 0); }, 32);
  columns.write(
      [&](wpk_opq_t* q) {
        // The three numbers differ so that fields cannot be confused: id is the 2 and second_value
        // the 4.
        const wpk_xds_stcol_t node{2, 3, 4, long_name.c_str(), "status"};
        return wpk_opq_write_xds_stcol(q, &node);
      },
      200);
  ASSERT_TRUE(peer_.set_answer(1210, 0, columns));
  connect();
  std::vector<tracker_stream_type_t> types;
  EXPECT_EQ(tracker_enumerate_stream_types(
                tracker_, [](const tracker_stream_type_t* t, void* user) {
                  static_cast<std::vector<tracker_stream_type_t>*>(user)->push_back(*t);
                },
                &types),
            TRACKER_ERROR_NO_ERROR);
  ASSERT_EQ(types.size(), 3u);
  EXPECT_EQ(types[0].id, 1u);
  EXPECT_EQ(types[1].id, 13u);
  EXPECT_EQ(types[2].id, 4u);
  EXPECT_EQ(types[2].value, 5u);
  // 100 letters are cut to 63. Comparing as a std::string also shows that the text is terminated
  // right after them.
  EXPECT_EQ(std::string(types[2].name), long_name.substr(0, 63));
  EXPECT_STREQ(types[2].second_text, "second");

  // Forgets the earlier requests, so the single one found below is from the column enumeration.
  peer_.clear_events();
  std::vector<tracker_stream_type_column_t> found;
  EXPECT_EQ(tracker_enumerate_stream_type_columns(
                tracker_, 4,
                [](const tracker_stream_type_column_t* c, void* user) {
                  static_cast<std::vector<tracker_stream_type_column_t>*>(user)->push_back(*c);
                },
                &found),
            TRACKER_ERROR_NO_ERROR);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].id, 2u);
  EXPECT_EQ(found[0].second_value, 4u);
  EXPECT_EQ(std::string(found[0].first_text), long_name.substr(0, 63));
  // Id 4 asks for index 5's stream, presence (1284).
  const std::vector<LegacyPeerEvent> requests = peer_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].bytes, LegacyPayload().u32(1284).bytes());
  // Without a receiver the call fails with an internal error.
  EXPECT_EQ(tracker_enumerate_stream_types(tracker_, nullptr, nullptr), TRACKER_ERROR_INTERNAL);
}

TEST(TrackerStreamIds, MapBothWays) {
  // Position is the index and the value is the id. Indexes 4, 12 and 13 have no id of their own
  // and share 13; past the gap at 4, ids trail by one up to index 10, which gives 9, and 11 maps
  // to itself.
  const tracker_stream_id_t ids[] = {0, 1, 2, 3, 13, 4, 5, 6, 7, 8, 9, 11, 13, 13};
  for (uint32_t index = 0; index < 14; ++index) EXPECT_EQ(stream_id_from_index(index), ids[index]) << index;
  // The way back: id 4 gives index 5, which gives id 4 again. Ids 10, 12 and 13 give 0, so the
  // shared 13 cannot be turned back into the index it came from.
  const uint32_t indexes[] = {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 0, 11, 0, 0};
  for (uint32_t id = 0; id < 14; ++id) EXPECT_EQ(stream_index_from_id(id), indexes[id]) << id;
}

}  // namespace
}  // namespace kavri_test
