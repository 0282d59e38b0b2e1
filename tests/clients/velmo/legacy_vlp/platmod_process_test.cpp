// The module's pump: the records each ring turns into, the derived streams
// (filtered gaze point, window averages, presence, sync port from gaze), the
// notification table, and the tracker's gaze stream delivered end to end.
#include <cmath>
#include <cstring>
#include <vector>

#include "clients/velmo/src/core/legacy_vlp/platmod_stream_subscriptions.h"
#include "tests/clients/velmo/legacy_vlp/platmod_fixture.h"

namespace kavri_test {
namespace {

using namespace kavri_platmod;

// Sink for the callbacks of this file. A test passes it as a slot's user data, so after a pump
// each list holds what that slot delivered, in delivery order. Records are copied by value; if one
// holds a pointer, only the pointer is kept.
struct Recorded {
  std::vector<platmod_stream_gaze_point_t> gaze_points;
  std::vector<platmod_stream_advanced_gaze_t> advanced;
  std::vector<platmod_stream_eye_points_t> origins;
  std::vector<platmod_stream_absolute_eye_openness_t> openness;
  std::vector<platmod_stream_user_presence_t> presence;
  std::vector<platmod_stream_diagnostics_image_t> diagnostics;
  std::vector<platmod_compound_stream_wearable_t> wearable;
  std::vector<platmod_stream_custom_t> custom;
  std::vector<platmod_stream_image_collection_t> collections;
  std::vector<kavri_notification_t> notifications;
  std::vector<kavri_gaze_raw_t> raw;
  std::vector<kavri_foveated_rendering_gaze_point_t> foveated;
  std::vector<kavri_image_t> images;
  // Two lists of the same element type, so that a test filling two slots with uint32_t callbacks
  // can tell which slot reported.
  std::vector<uint32_t> u32;
  std::vector<uint32_t> bools;
};

// The target list is a template argument because the slot takes a plain function pointer, which
// cannot carry a capture. Each use becomes its own function, and user_data supplies the Recorded
// object.
template <class Record, std::vector<Record> Recorded::*Member>
void record_into(const Record* record, void* user_data) {
  (static_cast<Recorded*>(user_data)->*Member).push_back(*record);
}
void record_u32(uint32_t value, void* user_data) { static_cast<Recorded*>(user_data)->u32.push_back(value); }
void record_bool(uint32_t value, void* user_data) { static_cast<Recorded*>(user_data)->bools.push_back(value); }

// The defaults describe a sample with both eyes found: validity 0 counts as found in these tests,
// 2 as lost. Everything else stays zero, including the present flags, so a test has to switch on
// each optional column it wants.
tracker_gaze_data_t gaze_sample(int64_t t, int32_t left_validity = 0, int32_t right_validity = 0) {
  tracker_gaze_data_t s{};
  s.timestamp_us = t;
  s.left.validity = left_validity;
  s.right.validity = right_validity;
  return s;
}

class PlatmodProcess : public PlatmodTest {
 protected:
  // Clearing after the start lets every case count ring entries and records from zero. A fatal
  // failure in here keeps the test body from running.
  void SetUp() override {
    PlatmodTest::SetUp();
    ASSERT_EQ(create_and_start(), PLATMOD_ERROR_NO_ERROR);
    platmod_clear_buffers(module_);
    module_->presence_mode = 2;  // derived presence only where a case asks for it
  }
  // Writes the slot directly instead of subscribing, so there is no immediate report and no check
  // for an earlier subscriber. The cast erases the callback's type: its signature must be the one
  // the module uses for that slot, and the compiler cannot notice a mismatch.
  template <class Callback>
  void fill(int slot, Callback callback) {
    module_->slots[slot] = {reinterpret_cast<void (*)()>(callback), &got_};
  }
  // Feeds a sample in through the module's own receive function, as the tracker would. A failed
  // ASSERT leaves only this helper, so the test carries on with the sample missing.
  void add(const tracker_gaze_data_t& sample) { ASSERT_EQ(receive_gaze_data_tracker(module_, &sample), 1); }
  // Callbacks have run by the time this returns, which is why the tests look at got_ directly
  // afterwards.
  void pump() { ASSERT_EQ(platmod_process(module_, 1000), PLATMOD_ERROR_NO_ERROR); }
  // Used for differences: a test takes the count, provokes one refusal and expects exactly one
  // more line.
  size_t log_count() const { return capture_.lines().size(); }

  // Grows over all pumps of a test; a case that wants to count afresh has to clear the list
  // itself.
  Recorded got_;
};

TEST_F(PlatmodProcess, GazeEntriesGiveTheirRecords) {
  fill(PLATMOD_SLOT_ADVANCED_GAZE, record_into<platmod_stream_advanced_gaze_t, &Recorded::advanced>);
  // Two slots are filled from the same gaze ring, so each entry must yield one record in both
  // lists.
  fill(PLATMOD_SLOT_ABSOLUTE_EYE_OPENNESS,
       record_into<platmod_stream_absolute_eye_openness_t, &Recorded::openness>);
  struct Case {
    int32_t validity;
    int32_t eyeball_present;
    uint32_t valid;
    uint32_t eyeball_valid;
  };
  // Validity 0 and 1 both count as valid, 2 does not. The eyeball centre needs a valid eye and its
  // present flag together: row three has the flag but a lost eye, row four a found eye without the
  // flag, and both give 0.
  const Case cases[] = {{0, 1, 1, 1}, {1, 1, 1, 1}, {2, 1, 0, 0}, {0, 0, 1, 0}};
  for (const Case& c : cases) {
    // The right eye is lost in all four samples, so its values must come through with validity 0
    // next to any state of the left eye.
    tracker_gaze_data_t s = gaze_sample(10, c.validity, 2);
    s.left_eyeball_center_present = c.eyeball_present;
    s.left.pupil_diameter = 3.5f;
    s.right.gaze_origin = {1, 2, 3};
    s.left_eye_openness = 9;
    // Openness validity runs the other way from eye validity: 4 is reported as 1, and the right
    // eye's untouched 0 as 0. The openness of 9 passes unclamped.
    s.left_eye_openness_validity = 4;
    add(s);
  }
  pump();
  // All four samples were queued before the one pump; a record per entry, in order, is what lets
  // the loop match records to cases by index.
  ASSERT_EQ(got_.advanced.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    const platmod_advanced_gaze_eye_t& left = got_.advanced[i].left;
    EXPECT_EQ(left.gaze_origin_validity, cases[i].valid) << i;
    EXPECT_EQ(left.eye_position_normalized_validity, cases[i].valid) << i;
    EXPECT_EQ(left.gaze_point_validity, cases[i].valid) << i;
    EXPECT_EQ(left.pupil_validity, cases[i].valid) << i;
    EXPECT_EQ(left.eyeball_center_validity, cases[i].eyeball_valid) << i;
    EXPECT_EQ(left.pupil_diameter, 3.5f);
    // Values are copied whether valid or not.
    EXPECT_EQ(got_.advanced[i].right.gaze_origin_validity, 0u);
    EXPECT_EQ(got_.advanced[i].right.gaze_origin[2], 3.0f);
  }
  ASSERT_EQ(got_.openness.size(), 4u);
  EXPECT_EQ(got_.openness[0].left_validity, 1u);
  EXPECT_EQ(got_.openness[0].left_openness, 9.0f);
  EXPECT_EQ(got_.openness[0].right_validity, 0u);
}

TEST_F(PlatmodProcess, GazePointFiltersEachEye) {
  fill(PLATMOD_SLOT_GAZE_POINT, record_into<platmod_stream_gaze_point_t, &Recorded::gaze_points>);
  // With both eyes found the point is the mean of the two filtered points: x (0.2 + 0.4) / 2 = 0.3
  // and y (0.4 + 0.6) / 2 = 0.5. A filter's first value passes unchanged.
  tracker_gaze_data_t both = gaze_sample(1000);
  both.left.gaze_point_2d = {0.2f, 0.4f};
  both.right.gaze_point_2d = {0.4f, 0.6f};
  add(both);
  pump();
  ASSERT_EQ(got_.gaze_points.size(), 1u);
  EXPECT_EQ(got_.gaze_points[0].validity, 1u);
  EXPECT_FLOAT_EQ(got_.gaze_points[0].x, 0.3f);
  EXPECT_FLOAT_EQ(got_.gaze_points[0].y, 0.5f);

  // The right eye alone: its filters move, the left ones stay.
  const one_euro_filter_t left_before = module_->filters[0];
  tracker_gaze_data_t right = gaze_sample(2000, 2, 0);
  // The same right point as before, so smoothing cannot move it at any rate. The expected x of 0.4
  // then shows that the left eye has dropped out of the mean.
  right.right.gaze_point_2d = {0.4f, 0.6f};
  add(right);
  // A repeated time stamp keeps the rate and the point finite.
  add(right);
  // A sample with both eyes lost still produces a record, marked invalid, rather than being
  // skipped.
  add(gaze_sample(3000, 2, 2));
  pump();
  ASSERT_EQ(got_.gaze_points.size(), 4u);
  // Comparing the whole state byte by byte also catches a changed time or rate, not only a changed
  // filtered value.
  EXPECT_EQ(memcmp(&module_->filters[0], &left_before, sizeof left_before), 0);
  EXPECT_FLOAT_EQ(got_.gaze_points[1].x, 0.4f);  // the right filter's value stays put
  EXPECT_TRUE(std::isfinite(got_.gaze_points[2].x) && std::isfinite(got_.gaze_points[2].y));
  // The step from 1000 to 2000 microseconds gives 1000000 / 1000 = 1000 Hz. The repeated stamp has
  // a step of zero, which would divide by zero if it were used for the rate.
  EXPECT_FLOAT_EQ(module_->filters[2].rate, 1000.0f);
  EXPECT_EQ(got_.gaze_points[3].validity, 0u);
}

TEST_F(PlatmodProcess, WindowAveragesSkipInvalidEyesAndUseTheViewMatrix) {
  fill(PLATMOD_SLOT_GAZE_ORIGIN, record_into<platmod_stream_eye_points_t, &Recorded::origins>);
  // Upright display centred on (0, 1, 0): gaze origin moves by (0, -1, 0).
  tracker_notification_t area{};
  area.type = TRACKER_NOTIFICATION_DISPLAY_AREA_CHANGED;
  // Opposite corners are (1, 2, 0) and (-1, 0, 0), and their midpoint is the centre (0, 1, 0). The
  // area is sent before the samples, so it is in force when they are averaged.
  area.value.display_area = {{-1, 2, 0}, {1, 2, 0}, {-1, 0, 0}};
  receive_notification_tracker(module_, &area);
  const float lefts[] = {1, 2, 3};
  for (int i = 0; i < 3; ++i) {
    // Stamps are 1, 21 and 41 ms. The right eye is lost throughout, so no window has anything to
    // average for it and its validity comes out as 0.
    tracker_gaze_data_t s = gaze_sample(1000 + i * 20000, 0, 2);
    s.left.gaze_origin = {lefts[i], 10, 100};
    add(s);
  }
  pump();
  ASSERT_EQ(got_.origins.size(), 3u);
  // The third window (t0 = 41 ms) holds all three: mean x 2, y 10 - 1.
  EXPECT_EQ(got_.origins[2].left_validity, 1u);
  // The mean of 1, 2 and 3. The height becomes 10 - 1 = 9, while the distance of 100 is unchanged
  // because this display is neither tilted nor shifted in z.
  EXPECT_FLOAT_EQ(got_.origins[2].left[0], 2.0f);
  EXPECT_FLOAT_EQ(got_.origins[2].left[1], 9.0f);
  EXPECT_FLOAT_EQ(got_.origins[2].left[2], 100.0f);
  EXPECT_EQ(got_.origins[2].right_validity, 0u);
  // All three samples were in the ring when the first record was made, so this also shows that a
  // window looks back in time and not ahead.
  EXPECT_EQ(got_.origins[0].left[0], 1.0f);  // the first sees only itself

  // A display tilted by 90 degrees about x, centred on (0, 0, 1): tilt -90
  // degrees, so (y, z) = (1, 1) turns to (1, -1) and moves to (1, -2).
  got_.origins.clear();
  area.value.display_area = {{-1, 0, 2}, {1, 0, 2}, {-1, 0, 0}};
  receive_notification_tracker(module_, &area);
  // At 200 ms the sample is 159 ms later than the last one before it, far enough that its window
  // holds nothing else and the result is purely its own transformed origin.
  tracker_gaze_data_t s = gaze_sample(200000, 0, 2);
  s.left.gaze_origin = {0, 1, 1};
  add(s);
  pump();
  ASSERT_EQ(got_.origins.size(), 1u);
  EXPECT_NEAR(got_.origins[0].left[1], 1.0f, 1e-6);
  EXPECT_NEAR(got_.origins[0].left[2], -2.0f, 1e-6);
}

TEST_F(PlatmodProcess, DerivedPresenceFollowsTheShareOfFoundEyes) {
  // Switches on the derivation from gaze that SetUp turned off.
  module_->presence_mode = 0;
  // A history shorter than the window (the ring holds nothing older) while
  // present: undetermined.
  module_->warm_up = 0;
  // Set to present by hand so that the fall to 0 can be seen. In this field 0 is undetermined, 1
  // away and 2 present.
  module_->derived_presence = 2;
  int64_t t = 1000;
  add(gaze_sample(t));
  EXPECT_EQ(module_->derived_presence, 0);
  // Drops the first sample and any presence entry it caused, so the warm-up starts with empty
  // rings.
  platmod_clear_buffers(module_);
  module_->warm_up = 25;
  // The warm-up: 25 samples change nothing, even with a long history.
  for (int i = 0; i < 25; ++i, t += 20000) add(gaze_sample(t));
  // Equal head and tail mean that no presence entry was queued during the warm-up.
  EXPECT_EQ(module_->presence.head, module_->presence.tail);
  EXPECT_EQ(module_->derived_presence, 0);
  // Over 300 ms with more than 90 % found: present.
  for (int i = 0; i < 16; ++i, t += 20000) add(gaze_sample(t));
  ASSERT_EQ(module_->derived_presence, 2);
  // From present, lost eyes take 300 ms to give away; from away 50 ms suffice.
  for (int i = 0; i < 17; ++i, t += 20000) add(gaze_sample(t, 2, 2));
  ASSERT_EQ(module_->derived_presence, 1);
  // The fourth sample comes 60 ms after the first, so the 50 ms behind it contain found eyes only
  // and presence returns.
  for (int i = 0; i < 4; ++i, t += 20000) add(gaze_sample(t));
  EXPECT_EQ(module_->derived_presence, 2);

  // Delivery reports changes only.
  module_->last_delivered_presence = -1;
  // Nothing has been pumped since the buffers were cleared, so the three changes above still wait
  // in the ring and reach this subscriber now.
  fill(PLATMOD_SLOT_USER_PRESENCE, record_into<platmod_stream_user_presence_t, &Recorded::presence>);
  add_presence(module_, 5, 7);  // a value out of range is delivered as 0
  pump();
  std::vector<uint32_t> values;
  for (const auto& p : got_.presence) values.push_back(p.presence);
  // The derived changes give 2, 1, 2. The 7 arrives as 0, which differs from the 2 before it and
  // therefore counts as a change.
  EXPECT_EQ(values, (std::vector<uint32_t>{2, 1, 2, 0}));
}

TEST_F(PlatmodProcess, SyncPortFromGazeAddsChangesOnly) {
  module_->syncport_mode = 0;
  // This is a flag, not a port value: at 0 there is nothing to compare with, so the very first 0
  // is added as a change.
  module_->sync_value_remembered = 0;
  fill(PLATMOD_SLOT_DIGITAL_SYNCPORT, record_u32);
  // Of 0, 0, 1, 1, 0 the samples at 100, 102 and 104 differ from what went before, which makes
  // three entries.
  const int32_t values[] = {0, 0, 1, 1, 0};
  for (int i = 0; i < 5; ++i) {
    tracker_gaze_data_t s = gaze_sample(100 + i);
    s.sync_port_present = 1;
    s.sync_port = values[i];
    add(s);
  }
  const auto& ring = module_->syncport;
  // The ring is read directly, without a pump. Adding 256 keeps the difference positive after a
  // wrap: head 2 and tail 255 give (2 - 255 + 256) % 256 = 3.
  ASSERT_EQ((ring.head - ring.tail + 256) % 256, 3);
  EXPECT_EQ(ring.entries[ring.tail].word, 8u);
  EXPECT_EQ(ring.entries[(ring.tail + 1) % 256].value, 1u);
  EXPECT_EQ(ring.entries[(ring.tail + 2) % 256].timestamp_us, 104);
}

TEST_F(PlatmodProcess, NotificationsByTheTable) {
  fill(PLATMOD_SLOT_OUTPUT_FREQUENCY, record_u32);
  fill(PLATMOD_SLOT_DEVICE_PAUSED, record_bool);
  fill(PLATMOD_SLOT_NOTIFICATIONS, record_into<kavri_notification_t, &Recorded::notifications>);
  tracker_notification_t n{};
  n.type = TRACKER_NOTIFICATION_OUTPUT_FREQUENCY_CHANGED;
  // Reported as 59: the fraction is cut off, not rounded.
  n.value.frequency = 59.94f;
  receive_notification_tracker(module_, &n);
  n = {};
  // A type that leads to no record in any of the three filled slots, as the exact counts below
  // show.
  n.type = 17;
  receive_notification_tracker(module_, &n);
  // The value is still all zero here, so the reported 1 comes from the notification's type. The
  // power save state below is obtained the same way.
  n.type = TRACKER_NOTIFICATION_DEVICE_PAUSED;
  receive_notification_tracker(module_, &n);
  n.type = TRACKER_NOTIFICATION_POWER_SAVE_ACTIVATED;
  receive_notification_tracker(module_, &n);
  n.type = TRACKER_NOTIFICATION_ENABLED_EYE_CHANGED;
  // Delivered as 1, since the module counts eyes from 0 and the tracker from 1.
  n.value.enabled_eye = 2;
  receive_notification_tracker(module_, &n);
  n.type = TRACKER_NOTIFICATION_FACE_TYPE_CHANGED;
  memset(n.value.text, 'x', sizeof n.value.text);  // no terminator
  receive_notification_tracker(module_, &n);
  n.type = TRACKER_NOTIFICATION_CALIBRATION_STARTED;  // its slot is empty
  receive_notification_tracker(module_, &n);
  pump();
  EXPECT_EQ(got_.u32, std::vector<uint32_t>{59});
  EXPECT_EQ(got_.bools, std::vector<uint32_t>{1});
  ASSERT_EQ(got_.notifications.size(), 3u);
  EXPECT_EQ(got_.notifications[0].type, uint32_t{KAVRI_NOTIFICATION_TYPE_POWER_SAVE_STATE_CHANGED});
  EXPECT_EQ(got_.notifications[0].value_type, 2u);
  EXPECT_EQ(got_.notifications[0].value.state, 1u);
  EXPECT_EQ(got_.notifications[1].type, uint32_t{KAVRI_NOTIFICATION_TYPE_ENABLED_EYE_CHANGED});
  EXPECT_EQ(got_.notifications[1].value.enabled_eye, 1u);
  EXPECT_EQ(got_.notifications[2].value_type, 6u);
  // The unterminated text is cut to 511 characters plus a terminator, so a reader of the record
  // can rely on finding the end.
  EXPECT_EQ(strlen(got_.notifications[2].value.string), 511u);
}

TEST_F(PlatmodProcess, OtherRingsAndRingsWithoutSubscriber) {
  // Baseline of live allocations. Received payloads must be given back both when nobody listens
  // and after delivery, so the count is compared with this twice.
  const size_t live = capture_.allocator.live();
  const uint8_t bytes[3] = {1, 2, 3};
  const tracker_custom_data_t custom{0, sizeof bytes, bytes};
  tracker_image_collection_t collection{};
  collection.data_size = sizeof bytes;
  for (int i = 0; i < 2; ++i) {
    receive_custom_data_tracker(module_, &custom);
    receive_image_collection_tracker(module_, &collection, bytes);
    add(gaze_sample(i + 1));
  }
  pump();  // nobody subscribed: emptied, buffers released
  EXPECT_FALSE(platmod_data_in_buffer(module_));
  EXPECT_EQ(capture_.allocator.live(), live);

  // Subscribing only now shows that the first pump really dropped its entries: each list below
  // holds one record, not three.
  fill(PLATMOD_SLOT_CUSTOM, record_into<platmod_stream_custom_t, &Recorded::custom>);
  fill(PLATMOD_SLOT_WEARABLE, record_into<platmod_compound_stream_wearable_t, &Recorded::wearable>);
  fill(PLATMOD_SLOT_IMAGE_COLLECTION,
       record_into<platmod_stream_image_collection_t, &Recorded::collections>);
  receive_custom_data_tracker(module_, &custom);
  // Counts beyond the record's lists are cut to them.
  collection.region_group_count = 12;
  // Index 9 is the last group that fits in the record. The mark shows that cutting the count from
  // 12 to 10 still copies the groups up to the limit.
  collection.region_groups[9].first = 99;
  collection.led_count = -1;
  receive_image_collection_tracker(module_, &collection, bytes);
  tracker_wearable_data_t w{};
  // The negative diameter makes this value invalid, and for the pupil position one negative
  // coordinate is enough. A gaze origin validity of 3 is reduced to 1.
  w.left.pupil_diameter = -1;
  w.left.eye_openness = 0.5f;
  w.left.pupil_position = {0.1f, -0.1f};
  w.right.gaze_origin_validity = 3;
  receive_wearable_data_tracker(module_, &w);
  pump();
  ASSERT_EQ(got_.collections.size(), 1u);
  EXPECT_EQ(got_.collections[0].region_group_count, 10);
  EXPECT_EQ(got_.collections[0].region_groups[9].value_1, 99u);
  EXPECT_EQ(got_.collections[0].led_count, 0);
  EXPECT_EQ(got_.collections[0].data_size, 3u);
  ASSERT_EQ(got_.custom.size(), 1u);
  EXPECT_EQ(got_.custom[0].size, 3u);
  ASSERT_EQ(got_.wearable.size(), 1u);
  EXPECT_EQ(got_.wearable[0].left.pupil_diameter_validity, 0u);
  EXPECT_EQ(got_.wearable[0].left.eye_openness_validity, 1u);
  EXPECT_EQ(got_.wearable[0].left.pupil_position_validity, 0u);
  EXPECT_EQ(got_.wearable[0].right.gaze_origin_validity, 1u);
  EXPECT_EQ(capture_.allocator.live(), live);
}

TEST_F(PlatmodProcess, DiagnosticsImageSizes) {
  fill(PLATMOD_SLOT_DIAGNOSTICS_IMAGE,
       record_into<platmod_stream_diagnostics_image_t, &Recorded::diagnostics>);
  std::vector<uint8_t> pixels(24);
  // 16 bytes for 4 x 2 pixels are 16 * 8 / 8 = 16 bits a pixel; with 8 of them used, 8 are
  // padding.
  const tracker_diagnostics_image_t padded{1, 8, 4, 2, 1, 7, 16};  // 16 bits a pixel held
  // A width of zero leaves no pixels to divide by. The image is still delivered, with padding 0.
  const tracker_diagnostics_image_t no_width{2, 8, 0, 2, 0, 7, 16};
  // 65536 * 65536 is 2^32, which becomes 0 in 32 bits. The image must give one log line and no
  // record.
  const tracker_diagnostics_image_t huge{3, 8, 65536, 65536, 0, 7, 24};
  receive_diagnostics_image_tracker(module_, &padded, pixels.data());
  pump();
  receive_diagnostics_image_tracker(module_, &no_width, pixels.data());
  pump();
  const size_t lines = log_count();
  receive_diagnostics_image_tracker(module_, &huge, pixels.data());
  pump();
  EXPECT_EQ(log_count(), lines + 1);
  ASSERT_EQ(got_.diagnostics.size(), 2u);
  const platmod_stream_diagnostics_image_t& a = got_.diagnostics[0];
  EXPECT_EQ(a.padding_bits_per_pixel, 8u);
  EXPECT_EQ(a.region_count, 1);
  // One region spans the whole image, 4 wide and 2 high. The 8 follows the computed padding, as it
  // is 0 for the image without a width.
  const uint32_t region[7] = {7, 0, 0, 4, 2, 8, 0};
  EXPECT_EQ(memcmp(a.regions[0], region, sizeof region), 0);
  EXPECT_EQ(a.image_type, 1u);
  EXPECT_EQ(got_.diagnostics[1].padding_bits_per_pixel, 0u);
  EXPECT_EQ(got_.diagnostics[1].regions[0][5], 0u);
  EXPECT_EQ(got_.diagnostics[1].image_type, 0u);
}

TEST_F(PlatmodProcess, DeviceEngineRecords) {
  fill(PLATMOD_SLOT_RAW_GAZE, record_into<kavri_gaze_raw_t, &Recorded::raw>);
  fill(PLATMOD_SLOT_FOVEATED_GAZE_POINT,
       record_into<kavri_foveated_rendering_gaze_point_t, &Recorded::foveated>);
  fill(PLATMOD_SLOT_IMAGE, record_into<kavri_image_t, &Recorded::images>);
  tracker_gaze_data_t s = gaze_sample(100, 0, 2);
  s.left.gaze_point_2d = {0.5f, 0.5f};
  s.right.validity = 4;
  s.column17_present = 1;
  // Lands in flagged[3] of the raw record; column 21 lands in flagged[8].
  s.column17 = -3;
  s.column21_present = 2;  // only 1 counts as present
  add(s);
  s.timestamp_us = 200;
  s.left.gaze_point_2d = {0.51f, 0.5f};  // 0.01 away: the point repeats
  add(s);
  s.timestamp_us = 300;
  s.left.gaze_point_2d = {0.6f, 0.5f};
  add(s);
  // Room for the largest size declared truthfully: 640 * 480 = 307200 pixels at two bytes each.
  // The plain image has one byte a pixel and so no padding, the padded one 16 - 8 = 8 bits.
  std::vector<uint8_t> pixels(614400);
  const tracker_image_t plain{7, 8, 640, 480, 307200};
  const tracker_image_t padded{8, 8, 640, 480, 614400};
  const tracker_image_t huge{9, 8, 65536, 65536, 16};
  ASSERT_EQ(receive_image_tracker(module_, &plain, pixels.data()), 1);
  pump();
  ASSERT_EQ(receive_image_tracker(module_, &padded, pixels.data()), 1);
  pump();
  const size_t lines = log_count();
  // Receiving accepts even this image and returns 1; it is refused during the pump, which logs one
  // line.
  ASSERT_EQ(receive_image_tracker(module_, &huge, pixels.data()), 1);
  pump();
  EXPECT_EQ(log_count(), lines + 1);

  ASSERT_EQ(got_.raw.size(), 3u);
  EXPECT_EQ(got_.raw[0].timestamp_us, 100);  // device time
  // The raw record keeps the tracker's own validity code, unlike the advanced gaze record, which
  // reduces it to 0 or 1.
  EXPECT_EQ(got_.raw[0].right.validity, 4);
  EXPECT_EQ(got_.raw[0].flagged[3].present, 1u);
  EXPECT_EQ(got_.raw[0].flagged[3].value, -3);
  EXPECT_EQ(got_.raw[0].flagged[8].present, 0u);
  ASSERT_EQ(got_.foveated.size(), 3u);
  // The clocks in this setup differ by 1000, so device time 100 becomes 1100, and the image
  // stamped 8 becomes 1008.
  EXPECT_EQ(got_.foveated[0].timestamp_us, 1100);  // host time
  EXPECT_EQ(got_.foveated[0].x, 0.5f);
  EXPECT_EQ(got_.foveated[1].x, 0.5f);
  // The third point is 0.1 away from the reported one, enough to replace it, where 0.01 was not.
  EXPECT_EQ(got_.foveated[2].x, 0.6f);
  ASSERT_EQ(got_.images.size(), 2u);
  EXPECT_EQ(got_.images[0].padding_bits_per_pixel, 0);
  EXPECT_EQ(got_.images[1].padding_bits_per_pixel, 8);
  EXPECT_EQ(got_.images[1].timestamp_us, 1008);
}

TEST_F(PlatmodProcess, TheTrackersGazeStreamIsDeliveredInOrder) {
  fill(PLATMOD_SLOT_ADVANCED_GAZE, record_into<platmod_stream_advanced_gaze_t, &Recorded::advanced>);
  LegacyStreamScript gaze;
  gaze.message_id = stream_message(1);
  gaze.rate_hz = 1000;
  gaze.limit = 30;
  ASSERT_TRUE(peer_.script_stream(gaze));
  // The stream is started on the tracker itself: the slot was filled by hand, so no subscribe call
  // has asked for it.
  ASSERT_EQ(tracker_gaze_start(module_->tracker), TRACKER_ERROR_NO_ERROR);
  // The bound turns a missing package into a failed size check instead of an endless wait.
  for (int i = 0; i < 2000 && got_.advanced.size() < 30; ++i) {
    wait_for_tracker();
    pump();
  }
  // The peer stamps the packages of one catch-up burst alike.
  ASSERT_EQ(got_.advanced.size(), 30u);
  for (size_t i = 1; i < got_.advanced.size(); ++i)
    EXPECT_GE(got_.advanced[i].timestamp_us, got_.advanced[i - 1].timestamp_us);
}

}  // namespace
}  // namespace kavri_test
