// A tracker's settings through the research interface against the PRP
// service peer: frequency listing, reading and setting (with the "QV511"
// notification), the single "Default" eye tracking mode of a device without
// illumination modes, device name write and read-back, state texts.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kavri/kavri_research.h"
#include "kavri/kavri_research_settings.h"
#include "research/track_box_corners.h"
#include "tests/research/tracker_fixture.h"

namespace kavri_test {
namespace {

using Notifications = Records<KavriOrvNotification>;

// Copies the matching records out in the order they were recorded, so a test can count and index
// one kind of notification whatever else the subscription delivered.
std::vector<KavriOrvNotification> of_type(Notifications& notifications, int type) {
  std::vector<KavriOrvNotification> out;
  for (const KavriOrvNotification& n : notifications.all())
    if (n.notification_type == type) out.push_back(n);
  return out;
}

// googletest builds a new fixture for each test, so the library is initialized and a fresh peer
// exists for each one. The peer is a member and is destroyed after TearDown, which means terminate
// runs while it still exists. Tests that loop over serial numbers pass their own peer to the
// static connect instead.
class ResearchSettings : public ::testing::Test {
 protected:
  // A fatal failure here makes googletest skip the test body, so no test runs against a library
  // that did not initialize.
  void SetUp() override { ASSERT_EQ(kavri_orv_initialize(), KAVRI_ORV_STATUS_OK); }
  void TearDown() override {
    // googletest calls TearDown even when SetUp failed, hence the condition before terminate.
    if (kavri_orv_initialized) {
      EXPECT_EQ(kavri_orv_terminate(), KAVRI_ORV_STATUS_OK);
    }
  }
  // Uses the fixture's own peer, which suits tests that need a single tracker.
  KavriResearchEyeTracker* connect(const char* serial, std::vector<float> frequencies, float present) {
    return connect(peer, serial, std::move(frequencies), present);
  }
  // Prepares the peer's answers, starts it and opens a tracker at its URL. The serial number
  // matters because the tests expect different behaviour for "QV511" and "VR" trackers. Returns
  // null when preparing or starting the peer fails, so callers must check the result before using
  // it.
  static KavriResearchEyeTracker* connect(PrpServicePeer& peer, const char* serial, std::vector<float> frequencies,
                                          float present) {
    prp_command_device_connect_response_t device = PrpServicePeer::default_connect_response();
    for (prp_property_enum_t state : {PRP_PROPERTY_ENUM_FAULTS, PRP_PROPERTY_ENUM_WARNINGS})
      device.property_gets[device.property_get_count++] = state;
    // No device notification of frequency changes, so that every one the
    // application gets is the tracker's own.
    uint32_t kept = 0;
    // Compacts the list in place. kept never exceeds i, so a write can't overwrite an entry that
    // is still to be read: with the frequency entry at index 1 of three, entry 2 moves to index 1
    // and kept ends at 2.
    for (uint32_t i = 0; i < device.property_notification_count; ++i)
      if (device.property_notifications[i] != PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY)
        device.property_notifications[kept++] = device.property_notifications[i];
    // Entries past the new count are leftovers; lowering the count is what drops them.
    device.property_notification_count = kept;
    // Lens configuration readable and writable (only "VR" trackers read it).
    device.property_gets[device.property_get_count++] = PRP_PROPERTY_ENUM_LENS_CONFIGURATION;
    device.property_sets[device.property_set_count++] = PRP_PROPERTY_ENUM_LENS_CONFIGURATION;
    std::snprintf(device.device_info.serial_number, sizeof device.device_info.serial_number, "%s", serial);
    std::vector<prp_enumerable_property_union_t> elements(frequencies.size());
    for (size_t i = 0; i < frequencies.size(); ++i) elements[i].advanced_gaze_output_frequency = frequencies[i];
    // Starts from the peer's default value and replaces one field. The present frequency is set
    // independently of the list above, so a caller has to pass one that is also listed.
    prp_property_union_t frequency = PrpServicePeer::default_property(PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY);
    frequency.advanced_gaze_output_frequency = present;
    // The order matters: || stops at the first failure, so start() is reached only when the
    // connect response, the enumeration and the present value have all been accepted.
    if (!peer.set_connect_response(device) ||
        !peer.set_enumeration(PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, elements) ||
        !peer.set_property(PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, frequency) || !peer.start())
      return nullptr;
    KavriResearchEyeTracker* tracker = nullptr;
    // EXPECT and not ASSERT, because ASSERT macros return without a value and can't be used in a
    // function that returns a pointer.
    EXPECT_EQ(kavri_research_get_eyetracker(peer.url().c_str(), &tracker), KAVRI_ORV_STATUS_OK);
    return tracker;
  }
  size_t sets_of(prp_property_enum_t property) { return sets_of(peer, property); }
  // Counts the set requests for one property among those the peer recorded. This shows whether a
  // setter really reached the device or was answered without a write.
  static size_t sets_of(PrpServicePeer& peer, prp_property_enum_t property) {
    size_t n = 0;
    for (const PrpPeerEvent& event : peer.requests())
      n += event.operation == PRP_OPERATION_ENUM_PROPERTY_SET_REQUEST && event.request_kind == static_cast<int32_t>(property) ? 1 : 0;
    return n;
  }

  PrpServicePeer peer;
};

TEST_F(ResearchSettings, FrequenciesListedIntoShortArraysAndAsRecords) {
  KavriOrvEyeTracker* tracker = connect("RESEARCH1", {60.0f, 120.0f, 250.0f}, 120.0f);
  ASSERT_NE(tracker, nullptr);
  // count must be 3 in each case, while filled is the number of slots written. A null array is a
  // pure count query and succeeds whatever the capacity; a real array of capacity 2 gets the first
  // two values and BUFFER_TOO_SMALL.
  struct Case {
    bool with_array;
    int capacity;
    int status;
    int filled;
  } cases[] = {{false, 5, KAVRI_ORV_STATUS_OK, 0},
               {true, 2, KAVRI_ORV_STATUS_BUFFER_TOO_SMALL, 2},
               {true, 0, KAVRI_ORV_STATUS_BUFFER_TOO_SMALL, 0},
               {true, 3, KAVRI_ORV_STATUS_OK, 3},
               {true, 4, KAVRI_ORV_STATUS_OK, 3}};
  for (const Case& c : cases) {
    // The -1 marks untouched slots. The array has one slot more than there are frequencies, so
    // with capacity 4 the last one must still be -1.
    float array[4] = {-1, -1, -1, -1};
    int count = -1;
    EXPECT_EQ(kavri_orv_get_all_gaze_output_frequencies(tracker, c.with_array ? array : nullptr, c.capacity, &count),
              c.status)
        << c.capacity;
    EXPECT_EQ(count, 3);
    const float expected[] = {60.0f, 120.0f, 250.0f};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(array[i], i < c.filled ? expected[i] : -1.0f) << c.capacity << " " << i;
  }
  // The research interface hands back a record of its own, which the caller releases with the
  // matching free function.
  KavriResearchGazeOutputFrequencies* record = nullptr;
  ASSERT_EQ(kavri_research_get_all_gaze_output_frequencies(tracker, &record), KAVRI_ORV_STATUS_OK);
  ASSERT_EQ(record->count, 3u);
  EXPECT_EQ(record->frequencies[2], 250.0f);
  kavri_research_free_gaze_output_frequencies(record);
  float present = 0;
  EXPECT_EQ(kavri_research_get_gaze_output_frequency(tracker, &present), KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(present, 120.0f);
}

// Equal frequency: nothing written, nothing raised; a new one is written and
// raises one notification on "QV511" trackers only.
// The lean library has no track box notification: its numbers are one lower.
static_assert(KAVRI_ORV_NOTIFICATION_GAZE_OUTPUT_FREQUENCY_CHANGED == (kavri::flavor::lean ? 6 : 7));

TEST_F(ResearchSettings, SettingTheFrequencyWritesOnlyChangesAndNotifiesOnQV511) {
  for (const char* serial : {"QV511-0042", "RESEARCH1"}) {
    SCOPED_TRACE(serial);
    const bool notifies = std::strncmp(serial, "QV511", 5) == 0;
    // A new peer for each serial number, so the request counts below start from zero in both
    // rounds.
    PrpServicePeer own_peer;
    KavriOrvEyeTracker* tracker = connect(own_peer, serial, {60.0f, 120.0f}, 120.0f);
    ASSERT_NE(tracker, nullptr);
    Notifications notifications;
    ASSERT_EQ(kavri_orv_subscribe_to_notifications(tracker, Notifications::callback, &notifications),
              KAVRI_ORV_STATUS_OK);
    // 120 is already the present frequency, so the call succeeds without a set request.
    EXPECT_EQ(kavri_research_set_gaze_output_frequency(tracker, 120.0f), KAVRI_ORV_STATUS_OK);
    EXPECT_EQ(sets_of(own_peer, PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY), 0u);
    EXPECT_EQ(kavri_research_set_gaze_output_frequency(tracker, 60.0f), KAVRI_ORV_STATUS_OK);
    EXPECT_EQ(sets_of(own_peer, PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY), 1u);
    float present = 0;
    EXPECT_EQ(kavri_research_get_gaze_output_frequency(tracker, &present), KAVRI_ORV_STATUS_OK);
    EXPECT_EQ(present, 60.0f);
    // Flush before reading the records: otherwise the zero expected for "RESEARCH1" could pass
    // merely because a notification was still on its way.
    execution_thread_flush();
    const auto raised = of_type(notifications, KAVRI_ORV_NOTIFICATION_GAZE_OUTPUT_FREQUENCY_CHANGED);
    ASSERT_EQ(raised.size(), notifies ? 1u : 0u);
    if (notifies) {
      EXPECT_EQ(raised[0].value.gaze_output_frequency, 60.0f);
    }
    // The subscription holds a pointer to the local notifications object, so it has to end before
    // that object goes out of scope.
    EXPECT_EQ(kavri_orv_unsubscribe_from_notifications(tracker, Notifications::callback), KAVRI_ORV_STATUS_OK);
  }
}

// The full library's devices have no illumination modes: one mode "Default".
TEST_F(ResearchSettings, DeviceWithoutIlluminationModesHasTheDefaultMode) {
  KavriOrvEyeTracker* tracker = connect("RESEARCH1", {60.0f}, 60.0f);
  ASSERT_NE(tracker, nullptr);
  int count = -1;
  // A null array asks for the count only and succeeds with capacity 0; the next call, with a real
  // array and the same capacity, is too small.
  EXPECT_EQ(kavri_orv_get_all_eye_tracking_modes(tracker, nullptr, 0, &count), KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(count, 1);
  char slot[KAVRI_ORV_NAME_SIZE] = "x";
  EXPECT_EQ(kavri_orv_get_all_eye_tracking_modes(tracker, slot, 0, &count), KAVRI_ORV_STATUS_BUFFER_TOO_SMALL);
  EXPECT_STREQ(slot, "x");
  // The capacity counts names, not bytes: 1 stands for one slot of KAVRI_ORV_NAME_SIZE characters.
  EXPECT_EQ(kavri_orv_get_all_eye_tracking_modes(tracker, slot, 1, &count), KAVRI_ORV_STATUS_OK);
  EXPECT_STREQ(slot, "Default");

  KavriResearchEyeTrackingModes* modes = nullptr;
  ASSERT_EQ(kavri_research_get_all_eye_tracking_modes(tracker, &modes), KAVRI_ORV_STATUS_OK);
  ASSERT_EQ(modes->count, 1u);
  EXPECT_STREQ(modes->modes[0], "Default");
  kavri_research_free_eye_tracking_modes(modes);
  char* mode = nullptr;
  ASSERT_EQ(kavri_research_get_eye_tracking_mode(tracker, &mode), KAVRI_ORV_STATUS_OK);
  EXPECT_STREQ(mode, "Default");
  kavri_research_free_string(mode);

  EXPECT_EQ(kavri_research_set_eye_tracking_mode(tracker, "Default"), KAVRI_ORV_STATUS_OK);
  // Only a listed mode name is accepted; an unknown name and null get the same status.
  EXPECT_EQ(kavri_research_set_eye_tracking_mode(tracker, "Bright"), KAVRI_ORV_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(kavri_research_set_eye_tracking_mode(tracker, nullptr), KAVRI_ORV_STATUS_INVALID_PARAMETER);
}

TEST_F(ResearchSettings, DeviceNameWrittenReadBackAndCopied) {
  KavriOrvEyeTracker* tracker = connect("RESEARCH1", {60.0f}, 60.0f);
  ASSERT_NE(tracker, nullptr);
  // One character over the limit: 64 are refused, while the 63 used below are accepted.
  const std::string long_name(64, 'n');
  EXPECT_EQ(kavri_research_set_device_name(tracker, long_name.c_str()), KAVRI_ORV_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(kavri_research_set_device_name(tracker, nullptr), KAVRI_ORV_STATUS_INVALID_PARAMETER);
  // Clears the recorded requests so that the count of 1 below belongs to the valid name alone.
  peer.clear_events();
  const std::string name(63, 'm');
  ASSERT_EQ(kavri_research_set_device_name(tracker, name.c_str()), KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(sets_of(PRP_PROPERTY_ENUM_DEVICE_NAME), 1u);
  char* copy = nullptr;
  ASSERT_EQ(kavri_research_get_device_name(tracker, &copy), KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(std::string(copy), name);
  kavri_research_free_string(copy);
  // The same name again is not written.
  ASSERT_EQ(kavri_research_set_device_name(tracker, name.c_str()), KAVRI_ORV_STATUS_OK);
  // Still 1 in total, so the second call sent nothing.
  EXPECT_EQ(sets_of(PRP_PROPERTY_ENUM_DEVICE_NAME), 1u);
}

// Texts of 511 characters, the most the device sends, arrive whole and terminated.
TEST_F(ResearchSettings, StateTextsOfFaultsAndWarningsOnly) {
  prp_property_union_t faults{};
  // The fill stops one byte short of the array, leaving the last byte for the terminator.
  std::memset(faults.faults.text, 'f', sizeof faults.faults.text - 1);
  prp_property_union_t warnings{};
  std::snprintf(warnings.warnings.text, sizeof warnings.warnings.text, "%s", "fan slow");
  // Both texts are set before connect, which starts the peer and also adds the two states to the
  // properties the device lets be read.
  ASSERT_TRUE(peer.set_property(PRP_PROPERTY_ENUM_FAULTS, faults));
  ASSERT_TRUE(peer.set_property(PRP_PROPERTY_ENUM_WARNINGS, warnings));
  KavriOrvEyeTracker* tracker = connect("RESEARCH1", {60.0f}, 60.0f);
  ASSERT_NE(tracker, nullptr);
  char text[KAVRI_ORV_STATE_TEXT_SIZE];
  // Filled with 'x' so that a missing terminator isn't hidden by zero bytes already in the buffer.
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(kavri_orv_get_state_string(tracker, KAVRI_ORV_STATE_FAULTS, text), KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(std::string(text), std::string(511, 'f'));
  // The buffer still holds 511 'f' characters, so the short text compares equal only if it brings
  // its own terminator.
  EXPECT_EQ(kavri_orv_get_state_string(tracker, KAVRI_ORV_STATE_WARNINGS, text), KAVRI_ORV_STATUS_OK);
  EXPECT_STREQ(text, "fan slow");
  EXPECT_EQ(kavri_orv_get_state_string(tracker, 2, text), KAVRI_ORV_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(kavri_orv_get_state_string(tracker, -1, text), KAVRI_ORV_STATUS_INVALID_PARAMETER);
  kavri_geometry_mounting_t geometry{};
  EXPECT_EQ(kavri_research_get_geometry_mounting(tracker, &geometry), KAVRI_ORV_STATUS_OK);
}

// Written as corners, read back with bottom right, width and height derived.
TEST_F(ResearchSettings, DisplayAreaWrittenAndReadBackThroughTheCornerOrder) {
  KavriOrvEyeTracker* tracker = connect("RESEARCH1", {60.0f}, 60.0f);
  ASSERT_NE(tracker, nullptr);
  KavriResearchDisplayArea area{};
  area.top_left = {0, 300, 0};
  area.top_right = {500, 300, 0};
  area.bottom_left = {0, 0, 0};
  area.bottom_right = {9, 9, 9};  // not used
  ASSERT_EQ(kavri_research_set_display_area(tracker, &area), KAVRI_ORV_STATUS_OK);
  KavriOrvDisplayAreaCoordinates coordinates{};
  ASSERT_EQ(kavri_orv_get_display_area_coordinates(tracker, &coordinates), KAVRI_ORV_STATUS_OK);
  // The order is top left, bottom left, top right. The comparison covers nine consecutive floats
  // from the start of the structure.
  const float expected[9] = {0, 300, 0, 0, 0, 0, 500, 300, 0};
  EXPECT_EQ(std::memcmp(&coordinates, expected, sizeof expected), 0);
  KavriResearchDisplayArea read{};
  ASSERT_EQ(kavri_research_get_display_area(tracker, &read), KAVRI_ORV_STATUS_OK);
  // Width is 500 - 0 and height 300 - 0. Bottom right is bottom left plus the top edge, (0, 0, 0)
  // + (500, 0, 0), and not the 9s passed in.
  EXPECT_EQ(read.width, 500.0f);
  EXPECT_EQ(read.height, 300.0f);
  EXPECT_EQ(read.bottom_right.x, 500.0f);
  EXPECT_EQ(read.bottom_right.y, 0.0f);
  EXPECT_EQ(read.top_right.y, 300.0f);
  EXPECT_EQ(kavri_research_set_display_area(tracker, nullptr), KAVRI_ORV_STATUS_INVALID_PARAMETER);
}

// Head-mounted ("VR") trackers have no display area: 202, the caller gets zeros.
TEST_F(ResearchSettings, HeadMountedTrackerHasNoDisplayArea) {
  KavriOrvEyeTracker* tracker = connect("VR4-0001", {60.0f}, 60.0f);
  ASSERT_NE(tracker, nullptr);
  KavriResearchDisplayArea area;
  // Filled with non-zero bytes, so the comparison with zero proves that the refused call cleared
  // the whole structure.
  std::memset(&area, 0x7f, sizeof area);
  EXPECT_EQ(kavri_research_get_display_area(tracker, &area), KAVRI_ORV_STATUS_VE_NOT_SUPPORTED);
  const KavriResearchDisplayArea zero{};
  EXPECT_EQ(std::memcmp(&area, &zero, sizeof area), 0);
}

#if KAVRI_ORV_GAZE_ORIGIN_IN_TRACK_BOX  // track box and lens configuration: the full library's
// PRP devices have no track box: 202 and zeroed corners, never stale bytes.
TEST_F(ResearchSettings, TrackBoxRefusedWithZeroedCorners) {
  KavriOrvEyeTracker* tracker = connect("RESEARCH1", {60.0f}, 60.0f);
  ASSERT_NE(tracker, nullptr);
  KavriResearchTrackBox box;
  std::memset(&box, 0x7f, sizeof box);
  EXPECT_EQ(kavri_research_get_track_box(tracker, &box), KAVRI_ORV_STATUS_VE_NOT_SUPPORTED);
  const KavriResearchTrackBox zero{};
  EXPECT_EQ(std::memcmp(&box, &zero, sizeof box), 0);
  // A null pointer is reported as an invalid parameter even on a tracker that would otherwise
  // answer "not supported".
  EXPECT_EQ(kavri_research_get_track_box(tracker, nullptr), KAVRI_ORV_STATUS_INVALID_PARAMETER);
}

#endif

// Each pair is a research corner and its device corner. The mapping is one to one but not a plain
// reversal: corner 2 goes to 7 - 2 = 5, while corner 0 goes to 6 and corner 1 to 7. It needs no
// tracker, so it runs without the fixture.
TEST(TrackBoxCorners, EachResearchCornerIsOneDeviceCorner) {
  const int expected[8][2] = {{0, 6}, {1, 7}, {2, 5}, {3, 4}, {4, 2}, {5, 3}, {6, 1}, {7, 0}};
  for (const auto& pair : expected) EXPECT_EQ(track_box_device_corner[pair[0]], pair[1]) << pair[0];
}

#if KAVRI_ORV_GAZE_ORIGIN_IN_TRACK_BOX
// Only "VR" trackers have their lens configuration read.
TEST_F(ResearchSettings, LensConfigurationOnHeadMountedTrackersOnly) {
  for (const char* serial : {"VR4-0001", "RESEARCH1"}) {
    SCOPED_TRACE(serial);
    const bool head_mounted = serial[0] == 'V';
    PrpServicePeer own_peer;
    KavriOrvEyeTracker* tracker = connect(own_peer, serial, {60.0f}, 60.0f);
    ASSERT_NE(tracker, nullptr);
    const KavriResearchLensConfiguration written{{-32.5f, 1, 2}, {32.5f, 3, 4}};
    // Setting succeeds for both serial numbers; only reading back depends on the kind of tracker.
    EXPECT_EQ(kavri_research_set_hmd_lens_configuration(tracker, &written), KAVRI_ORV_STATUS_OK);
    KavriResearchLensConfiguration read{};
    EXPECT_EQ(kavri_research_get_hmd_lens_configuration(tracker, &read),
              head_mounted ? KAVRI_ORV_STATUS_OK : KAVRI_ORV_STATUS_VE_NOT_SUPPORTED);
    const KavriResearchLensConfiguration zero{};
    // A byte comparison, so a head-mounted tracker must return all six floats exactly as written;
    // for the other one the structure must hold zeros.
    EXPECT_EQ(std::memcmp(&read, head_mounted ? &written : &zero, sizeof read), 0);
  }
}
#endif

}  // namespace
}  // namespace kavri_test
