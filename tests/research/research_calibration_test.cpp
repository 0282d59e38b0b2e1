// Calibrating trackers through the research interface against the PRP
// service peer and its calibration: entering (the display-area test, start
// and clear, notifications), points grouped by position with their
// validities, per-eye and head-mounted calibrations, the calibration as a
// block read into short buffers and applied to another device; and what a
// tracker whose connection failed answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kavri/kavri_research.h"
#include "kavri/kavri_research_calibration.h"
#include "kavri/kavri_research_settings.h"
#include "research/eyetracker.h"
#include "research/eyetrackercache.h"
#include "research/kavri_orv_internal.h"
#include "tests/peers/prp_service_peer.h"

namespace kavri_test {
namespace {

// Corners as the device holds them: top left, top right, bottom left (mm).
using Area = prp_property_display_area_t;
// A flat screen 500 mm wide and 300 mm high. The fourth corner is not stored. Its 500 and 300 lie
// well over the 10 mm that entering a screen-based calibration asks for.
constexpr Area kScreen{{{0, 300, 0}, {500, 300, 0}, {0, 0, 0}}};

// What the peer claims to be when a tracker connects to it. serial is a borrowed pointer: its text
// must live until connect_response() has copied it.
struct Device {
  const char* serial = "RESEARCH1";
  Area area = kScreen;
  bool area_readable = true;
  bool head_mounted = false;  // offers the 3D calibration commands (capability 64)
};

// Builds the peer's answer to a connection from the default one: another serial number, the
// display area taken out of the readable properties if asked, and the calibration commands added
// to those offered.
prp_command_device_connect_response_t connect_response(const Device& device) {
  prp_command_device_connect_response_t response = PrpServicePeer::default_connect_response();
  std::snprintf(response.device_info.serial_number, sizeof response.device_info.serial_number, "%s", device.serial);
  if (!device.area_readable) {
    // Closes the gap in place. kept never runs ahead of i, so an entry is read before its slot is
    // written, and the others keep their order: {A, area, B} becomes {A, B} with a count of 2.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < response.property_get_count; ++i)
      if (response.property_gets[i] != PRP_PROPERTY_ENUM_DISPLAY_AREA)
        response.property_gets[kept++] = response.property_gets[i];
    response.property_get_count = kept;
  }
  std::vector<prp_command_enum_t> commands = {
      PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_2D,         PRP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_2D,
      PRP_COMMAND_ENUM_CALIBRATION_CLEAR,                   PRP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY,
      PRP_COMMAND_ENUM_CALIBRATION_RETRIEVE,                PRP_COMMAND_ENUM_CALIBRATION_APPLY,
      PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_PER_EYE_2D, PRP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_PER_EYE_2D,
      PRP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY_PER_EYE};
  // The two 3D commands alone make the difference between a head-mounted and a screen-based device
  // here; the full library reports them as capability 64 and then skips the display-area test.
  if (device.head_mounted)
    commands.insert(commands.end(),
                    {PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_3D, PRP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_3D});
  // Appends behind the commands the default response already lists, raising the count as it goes.
  // The array needs room for nine more, or eleven with the 3D commands.
  for (prp_command_enum_t command : commands) response.commands[response.command_count++] = command;
  return response;
}

// Records the type of every notification delivered to it. The library may call back on a thread of
// its own, so types is touched with the mutex held, in the callback and in count() alike.
struct Notifications {
  std::mutex mutex;
  std::vector<int> types;
  static void callback(KavriOrvNotification* notification, void* self) {
    auto* n = static_cast<Notifications*>(self);
    std::lock_guard lock(n->mutex);
    n->types.push_back(notification->notification_type);
  }
  size_t count(int type) {
    // The flush lets notifications already queued arrive before they are counted. It has to stand
    // before the lock: callback() takes the same mutex, and a flush that waits for a callback
    // while count() held it would not end.
    execution_thread_flush();
    std::lock_guard lock(mutex);
    return static_cast<size_t>(std::count(types.begin(), types.end(), type));
  }
};

// Brings the library up before a test and down after it, with one peer at hand. TearDown runs
// before the members are destroyed, so the library has ended by the time the peer and the
// notification record go.
class ResearchCalibration : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(kavri_orv_initialize(), KAVRI_ORV_STATUS_OK); }
  void TearDown() override {
    // GoogleTest runs TearDown also after a fatal failure in SetUp. The test of the flag keeps a
    // failed start from adding a second failure here.
    if (kavri_orv_initialized) {
      EXPECT_EQ(kavri_orv_terminate(), KAVRI_ORV_STATUS_OK);
    }
  }

  // Scripts the peer, starts it and gets a tracker for its address. The result is null if the peer
  // could not be prepared or the tracker not had, so callers check it before going on.
  static KavriResearchEyeTracker* connect(PrpServicePeer& peer, const Device& device = {},
                                          const PrpCalibrationScript& script = {}) {
    prp_property_union_t area{};
    area.display_area = device.area;
    // The order matters: response, display area and calibration script are in place before
    // start(), so that the first connection already sees them. The chain stops at the first step
    // that fails.
    if (!peer.set_connect_response(connect_response(device)) ||
        !peer.set_property(PRP_PROPERTY_ENUM_DISPLAY_AREA, area) || !peer.set_calibration_script(script) ||
        !peer.start())
      return nullptr;
    KavriResearchEyeTracker* tracker = nullptr;
    EXPECT_EQ(kavri_research_get_eyetracker(peer.url().c_str(), &tracker), KAVRI_ORV_STATUS_OK);
    return tracker;
  }
  static size_t commands_of(PrpServicePeer& peer, prp_command_enum_t command) {
    return requests_of(peer, PRP_OPERATION_ENUM_COMMAND_REQUEST, command);
  }
  // Counts the requests of one operation and kind that the peer has on record; clear_events()
  // beforehand limits the count to what follows. Kinds are plain numbers taken from the command or
  // the property enum, so the operation must match as well.
  static size_t requests_of(PrpServicePeer& peer, prp_operation_enum_t operation, int32_t kind) {
    size_t n = 0;
    for (const PrpPeerEvent& event : peer.requests())
      n += event.operation == static_cast<int32_t>(operation) && event.request_kind == kind ? 1 : 0;
    return n;
  }
  // Reads the tracker's calibration into a vector of its own and frees the library's block. A
  // failed read and an empty calibration both give an empty vector; the failed one is also
  // reported by the expectation.
  static std::vector<uint8_t> block_of(KavriOrvEyeTracker* tracker) {
    KavriResearchCalibrationData* data = nullptr;
    EXPECT_EQ(kavri_research_retrieve_calibration_data(tracker, &data), KAVRI_ORV_STATUS_OK);
    if (!data) return {};
    const auto* bytes = static_cast<const uint8_t*>(data->data);
    std::vector<uint8_t> block(bytes, bytes + data->size);
    kavri_research_free_calibration_data(data);
    return block;
  }
  // Applies a block the peer stores unchanged.
  static void apply(KavriOrvEyeTracker* tracker, const std::vector<uint8_t>& block) {
    // The struct holds a pointer to non-const bytes, hence the cast on a block that is const here.
    const KavriResearchCalibrationData data{const_cast<uint8_t*>(block.data()), block.size()};
    ASSERT_EQ(kavri_research_apply_calibration_data(tracker, &data), KAVRI_ORV_STATUS_OK);
  }

  PrpServicePeer peer;
  // Stays subscribed until the termination in TearDown: the lean library's
  // delivery thread may still hand it a notification (the device's initial
  // values among them) after the test body has returned.
  Notifications notifications;
};

// Finds a point by its position, since the tests assume no order among the points of a result.
// Exact comparison of floats works because the same literals went in, such as 0.1f. The pointer
// leads into the result and is dead once that is freed; null means no such point.
const KavriResearchCalibrationPoint* point_at(const KavriResearchCalibrationResult* result, float x, float y) {
  for (size_t i = 0; i < result->calibration_point_count; ++i) {
    const KavriResearchCalibrationPoint& p = result->calibration_points[i];
    if (p.position_on_display_area.x == x && p.position_on_display_area.y == y) return &p;
  }
  return nullptr;
}

// Enter, collect, discard, compute, read the result, leave.
TEST_F(ResearchCalibration, ScreenBasedCalibrationGroupsPointsByPosition) {
  PrpCalibrationScript script;
  script.table_offset = 3;
  // The entry is tied to the position (0.9, 0.1). Points collected elsewhere have no entry and
  // come back valid and used for both eyes, which the sample at (0.1, 0.1) shows below.
  script.statuses = {{0.9f, 0.1f, 0, -1}};  // left valid but not used, right invalid
  KavriOrvEyeTracker* tracker = connect(peer, {}, script);
  ASSERT_NE(tracker, nullptr);
  ASSERT_EQ(kavri_research_subscribe_to_notifications(tracker, Notifications::callback, &notifications),
            KAVRI_ORV_STATUS_OK);
  // Connecting has sent requests of its own; dropping them makes the counts below those of
  // entering alone.
  peer.clear_events();
  ASSERT_EQ(kavri_research_screen_based_calibration_enter_calibration_mode(tracker), KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(commands_of(peer, PRP_COMMAND_ENUM_CALIBRATION_START), 1u);
  EXPECT_EQ(commands_of(peer, PRP_COMMAND_ENUM_CALIBRATION_CLEAR), 1u);
  // The test expects type 2 once for entering the calibration mode, and further down type 3 once
  // for leaving it.
  EXPECT_EQ(notifications.count(2), 1u);

  // Nothing collected yet: the calibration fails, which is a result, not an error.
  KavriResearchCalibrationResult* result = nullptr;
  // The failure arrives inside a result that was allocated all the same, so this one has to be
  // freed like a successful one.
  ASSERT_EQ(kavri_research_screen_based_calibration_compute_and_apply(tracker, &result), KAVRI_ORV_STATUS_OK);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->status, KAVRI_RESEARCH_CALIBRATION_FAILURE);
  EXPECT_EQ(result->calibration_point_count, 0u);
  kavri_research_free_screen_based_calibration_result(result);

  // Four samples at three positions, (0.1, 0.1) twice. Discarding (0.5, 0.5) leaves two positions
  // with two samples and one, so the result has 2 points while the orv interface below counts 3.
  for (const auto& [x, y] : std::vector<std::pair<float, float>>{{0.1f, 0.1f}, {0.9f, 0.1f}, {0.5f, 0.5f}, {0.1f, 0.1f}})
    ASSERT_EQ(kavri_research_screen_based_calibration_collect_data(tracker, x, y), KAVRI_ORV_STATUS_OK);
  ASSERT_EQ(kavri_research_screen_based_calibration_discard_data(tracker, 0.5f, 0.5f), KAVRI_ORV_STATUS_OK);
  ASSERT_EQ(kavri_research_screen_based_calibration_compute_and_apply(tracker, &result), KAVRI_ORV_STATUS_OK);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->status, KAVRI_RESEARCH_CALIBRATION_SUCCESS);
  ASSERT_EQ(result->calibration_point_count, 2u);
  const KavriResearchCalibrationPoint* twice = point_at(result, 0.1f, 0.1f);
  const KavriResearchCalibrationPoint* once = point_at(result, 0.9f, 0.1f);
  ASSERT_TRUE(twice && once);
  ASSERT_EQ(twice->calibration_sample_count, 2u);
  ASSERT_EQ(once->calibration_sample_count, 1u);
  // The peer's eye positions: left (x/2, y/2), right (x/2 + 0.5, y/2).
  const KavriResearchCalibrationSample& sample = once->calibration_samples[0];
  // For the point (0.9, 0.1) the left eye is at 0.9 / 2 = 0.45, the right one at 0.45 + 0.5 =
  // 0.95, and y is 0.1 / 2 = 0.05.
  EXPECT_FLOAT_EQ(sample.left_position_on_display_area.x, 0.45f);
  EXPECT_FLOAT_EQ(sample.right_position_on_display_area.x, 0.95f);
  EXPECT_FLOAT_EQ(sample.right_position_on_display_area.y, 0.05f);
  // The scripted 0 and -1 come out as these two validities, left and right not exchanged.
  EXPECT_EQ(sample.left_validity, KAVRI_ORV_CALIBRATION_EYE_VALIDITY_VALID_BUT_NOT_USED);
  EXPECT_EQ(sample.right_validity, KAVRI_ORV_CALIBRATION_EYE_VALIDITY_INVALID_AND_NOT_USED);
  EXPECT_EQ(twice->calibration_samples[1].left_validity, KAVRI_ORV_CALIBRATION_EYE_VALIDITY_VALID_AND_USED);
  // twice, once and sample all point into the result, so it is freed after their last use.
  kavri_research_free_screen_based_calibration_result(result);

  // The orv points into arrays of several sizes.
  struct Case {
    // with_array tells whether an array is passed, capacity how many points the call is told it
    // may write, and filled how many must have been written. With three points held, a capacity of
    // 2 is refused as a whole, while 0 counts as a query even with an array.
    bool with_array;
    size_t capacity;
    int status;
    size_t filled;
  } cases[] = {{false, 0, KAVRI_ORV_STATUS_OK, 0},
               {false, 5, KAVRI_ORV_STATUS_OK, 0},  // no array: a count query
               {true, 0, KAVRI_ORV_STATUS_OK, 0},
               {true, 2, KAVRI_ORV_STATUS_BUFFER_TOO_SMALL, 0},
               {true, 3, KAVRI_ORV_STATUS_OK, 3},
               {true, 4, KAVRI_ORV_STATUS_OK, 3}};
  for (const Case& c : cases) {
    KavriOrvCalibrationPoint points[4];
    // The pattern makes untouched elements recognisable: an int full of 0x5a bytes is 0x5a5a5a5a,
    // which is no validity the library gives.
    std::memset(points, 0x5a, sizeof points);
    // 99 is no possible answer, so the 3 expected below must come from the call, also where it
    // reports too small a buffer.
    size_t count = 99;
    EXPECT_EQ(kavri_orv_screen_based_calibration_get_calibration_points(tracker, c.with_array ? points : nullptr,
                                                                        c.capacity, &count),
              c.status)
        << c.capacity;
    EXPECT_EQ(count, 3u);
    // Looks at all four elements whatever the capacity, which catches a partial copy at capacity 2
    // as well as a write past the third point at capacity 4.
    for (size_t i = 0; i < 4; ++i) {
      const bool written = points[i].left_validity != 0x5a5a5a5a;
      EXPECT_EQ(written, i < c.filled) << c.capacity << " " << i;
    }
    if (c.filled == 3) {
      // Points of one position lie together.
      EXPECT_TRUE(std::memcmp(points[0].position, points[1].position, 8) == 0 ||
                  std::memcmp(points[1].position, points[2].position, 8) == 0);
    }
  }
  EXPECT_EQ(kavri_orv_screen_based_calibration_get_calibration_points(tracker, nullptr, 0, nullptr),
            KAVRI_ORV_STATUS_INVALID_PARAMETER);

  ASSERT_EQ(kavri_research_screen_based_calibration_leave_calibration_mode(tracker), KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(notifications.count(3), 1u);
  // Not calibrating any more: the device's answer, and no notification.
  EXPECT_EQ(kavri_research_screen_based_calibration_collect_data(tracker, 0.1f, 0.1f),
            KAVRI_ORV_STATUS_VE_CALIBRATION_NOT_STARTED);
  EXPECT_EQ(kavri_research_screen_based_calibration_leave_calibration_mode(tracker),
            KAVRI_ORV_STATUS_VE_CALIBRATION_NOT_STARTED);
  EXPECT_EQ(notifications.count(3), 1u);
  EXPECT_EQ(kavri_research_screen_based_calibration_compute_and_apply(tracker, nullptr),
            KAVRI_ORV_STATUS_INVALID_PARAMETER);
  // result still holds the pointer freed above. Reading null afterwards shows that the call clears
  // the output even when it refuses the tracker.
  EXPECT_EQ(kavri_research_screen_based_calibration_compute_and_apply(nullptr, &result),
            KAVRI_ORV_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(result, nullptr);
}

// Each eye selection: the eyes collected, the result's status, and the
// validity of the eye that was not asked for.
TEST_F(ResearchCalibration, MonocularCalibrationOfEachEyeSelection) {
  KavriOrvEyeTracker* tracker = connect(peer);
  ASSERT_NE(tracker, nullptr);
  // The validities are those of the single sample left in the result: 1 for an eye that was
  // collected and used, -1 for one left out.
  struct Case {
    kavri_enabled_eye_t eyes;
    int status;
    int left_validity, right_validity;
  } cases[] = {{KAVRI_ENABLED_EYE_LEFT, KAVRI_RESEARCH_CALIBRATION_SUCCESS_LEFT_EYE, 1, -1},
               {KAVRI_ENABLED_EYE_RIGHT, KAVRI_RESEARCH_CALIBRATION_SUCCESS_RIGHT_EYE, -1, 1},
               {KAVRI_ENABLED_EYE_BOTH, KAVRI_RESEARCH_CALIBRATION_SUCCESS, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.eyes);
    // Every selection enters and leaves on its own. Entering clears the device's points, so the
    // single point expected below is not joined by those of the selection before.
    ASSERT_EQ(kavri_research_screen_based_calibration_enter_calibration_mode(tracker), KAVRI_ORV_STATUS_OK);
    // 7 is none of the three selections, so the comparison below holds only if the call wrote the
    // eyes it collected.
    kavri_enabled_eye_t collected = static_cast<kavri_enabled_eye_t>(7);
    ASSERT_EQ(kavri_research_screen_based_monocular_calibration_collect_data(tracker, 0.3f, 0.7f, c.eyes, &collected),
              KAVRI_ORV_STATUS_OK);
    EXPECT_EQ(collected, c.eyes);
    // A second point is collected and discarded with the same eyes, which must leave exactly the
    // one at (0.3, 0.7).
    ASSERT_EQ(kavri_research_screen_based_monocular_calibration_collect_data(tracker, 0.6f, 0.2f, c.eyes, &collected),
              KAVRI_ORV_STATUS_OK);
    ASSERT_EQ(kavri_research_screen_based_monocular_calibration_discard_data(tracker, 0.6f, 0.2f, c.eyes),
              KAVRI_ORV_STATUS_OK);
    KavriResearchCalibrationResult* result = nullptr;
    ASSERT_EQ(kavri_research_screen_based_monocular_calibration_compute_and_apply(tracker, &result),
              KAVRI_ORV_STATUS_OK);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->status, c.status);
    ASSERT_EQ(result->calibration_point_count, 1u);
    ASSERT_EQ(result->calibration_points[0].calibration_sample_count, 1u);
    EXPECT_EQ(result->calibration_points[0].calibration_samples[0].left_validity, c.left_validity);
    EXPECT_EQ(result->calibration_points[0].calibration_samples[0].right_validity, c.right_validity);
    kavri_research_free_screen_based_calibration_result(result);
    ASSERT_EQ(kavri_research_screen_based_calibration_leave_calibration_mode(tracker), KAVRI_ORV_STATUS_OK);
  }
}

#if !KAVRI_LEAN
// A head-mounted tracker enters without a display-area read and calibrates in space.
TEST_F(ResearchCalibration, HeadMountedCalibrationInSpace) {
  Device device;
  device.serial = "VR4-0001";
  device.head_mounted = true;
  // An area of zeros would be refused by the test for screen-based trackers, so entering with it
  // shows that the test is not applied.
  device.area = Area{};
  KavriOrvEyeTracker* tracker = connect(peer, device);
  ASSERT_NE(tracker, nullptr);
  int capabilities = 0;
  ASSERT_EQ(kavri_research_get_capabilities(tracker, &capabilities), KAVRI_ORV_STATUS_OK);
  ASSERT_NE(capabilities & 64, 0);
  peer.clear_events();
  ASSERT_EQ(kavri_research_hmd_based_calibration_enter_calibration_mode(tracker), KAVRI_ORV_STATUS_OK);
  // Holds because the events were cleared after connecting; a read of the area made while
  // connecting would otherwise count here.
  EXPECT_EQ(requests_of(peer, PRP_OPERATION_ENUM_PROPERTY_GET_REQUEST, PRP_PROPERTY_ENUM_DISPLAY_AREA), 0u);
  // 7 marks a status not yet written, so the failure read below is one the call stored.
  int status = 7;
  ASSERT_EQ(kavri_research_hmd_based_calibration_compute_and_apply(tracker, &status), KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(status, KAVRI_RESEARCH_CALIBRATION_FAILURE);  // nothing collected: 214
  ASSERT_EQ(kavri_research_hmd_based_calibration_collect_data(tracker, 10.0f, -20.0f, 300.0f), KAVRI_ORV_STATUS_OK);
  ASSERT_EQ(kavri_research_hmd_based_calibration_compute_and_apply(tracker, &status), KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(status, KAVRI_RESEARCH_CALIBRATION_SUCCESS);
  EXPECT_EQ(kavri_research_hmd_based_calibration_compute_and_apply(tracker, nullptr),
            KAVRI_ORV_STATUS_INVALID_PARAMETER);
  ASSERT_EQ(kavri_research_hmd_based_calibration_leave_calibration_mode(tracker), KAVRI_ORV_STATUS_OK);
  // Any other failure leaves the status as it was.
  status = 7;
  EXPECT_EQ(kavri_research_hmd_based_calibration_compute_and_apply(tracker, &status),
            KAVRI_ORV_STATUS_VE_CALIBRATION_NOT_STARTED);
  EXPECT_EQ(status, 7);
}
#endif

// A screen-based tracker enters only with a display area some coordinate of
// which lies more than 10 mm from 0, or one it cannot read. The lean library
// knows no 3D calibration, so it tests the area of a tracker that offers it
// too; the full library skips the test there.
TEST_F(ResearchCalibration, EnteringTestsTheDisplayArea) {
  // The cases mark the limit: exactly 10 in every coordinate, or -10, is not enough, and a single
  // coordinate of -10.5 is. Sign and axis do not matter. The unreadable case has the same zeros as
  // the first one and enters, since there is no area to test.
  struct Case {
    const char* name;
    Area area;
    bool readable;
    int status;
    bool head_mounted = false;
  } cases[] = {
      {"zero", Area{}, true, KAVRI_ORV_STATUS_DISPLAY_AREA_NOT_VALID},
      {"all 10", Area{{{10, 10, 10}, {10, 10, 10}, {10, 10, 10}}}, true, KAVRI_ORV_STATUS_DISPLAY_AREA_NOT_VALID},
      {"all -10", Area{{{-10, -10, -10}, {-10, -10, -10}, {-10, -10, -10}}}, true,
       KAVRI_ORV_STATUS_DISPLAY_AREA_NOT_VALID},
      {"z -10.5", Area{{{0, 0, 0}, {0, 0, 0}, {0, 0, -10.5f}}}, true, KAVRI_ORV_STATUS_OK},
      {"screen", kScreen, true, KAVRI_ORV_STATUS_OK},
      {"unreadable zero", Area{}, false, KAVRI_ORV_STATUS_OK},
      {"zero with 3D commands", Area{}, true,
       KAVRI_LEAN ? KAVRI_ORV_STATUS_DISPLAY_AREA_NOT_VALID : KAVRI_ORV_STATUS_OK, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A peer for each case, as the area and the offered commands are fixed before the peer starts.
    PrpServicePeer own_peer;
    Device device;
    // device.serial points into this string, so it has to outlive the connect() call below.
    const std::string serial = std::string("SCREEN-") + c.name;  // one device per serial number
    device.serial = serial.c_str();
    device.area = c.area;
    device.area_readable = c.readable;
    device.head_mounted = c.head_mounted;
    KavriOrvEyeTracker* tracker = connect(own_peer, device);
    ASSERT_NE(tracker, nullptr);
    // Hides the fixture's member of the same name and lives for one case only. That is why it is
    // unsubscribed at the end of the pass, before it is destroyed; the library must not call into
    // it later.
    Notifications notifications;
    ASSERT_EQ(kavri_research_subscribe_to_notifications(tracker, Notifications::callback, &notifications),
              KAVRI_ORV_STATUS_OK);
    EXPECT_EQ(kavri_research_screen_based_calibration_enter_calibration_mode(tracker), c.status);
    // A refused entry must leave no trace: neither a start command to the device nor a
    // notification.
    const size_t entered = c.status == KAVRI_ORV_STATUS_OK ? 1 : 0;
    EXPECT_EQ(commands_of(own_peer, PRP_COMMAND_ENUM_CALIBRATION_START), entered);
    EXPECT_EQ(notifications.count(2), entered);
    ASSERT_EQ(kavri_research_unsubscribe_from_notifications(tracker, Notifications::callback), KAVRI_ORV_STATUS_OK);
  }
}

// The block into buffers of several sizes; blocks of 8 bytes or fewer are no calibration.
TEST_F(ResearchCalibration, CalibrationDataIntoShortBuffers) {
  KavriOrvEyeTracker* tracker = connect(peer);
  ASSERT_NE(tracker, nullptr);
  EXPECT_TRUE(block_of(tracker).empty());  // never calibrated: an empty block
  size_t count = 99;
  EXPECT_EQ(kavri_orv_screen_based_calibration_get_calibration_points(tracker, nullptr, 0, &count),
            KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(count, 0u);

  // block is the length applied, capacity the one told to the call, size the length it must
  // report, and copied whether the bytes must arrive. The row with 6 bytes into 4 succeeds because
  // such a block counts as empty, so nothing is left that would not fit.
  struct Case {
    size_t block;
    bool with_buffer;
    size_t capacity;
    int status;
    size_t size;
    bool copied;
  } cases[] = {
      {100, false, 0, KAVRI_ORV_STATUS_OK, 100, false},
      {100, false, 50, KAVRI_ORV_STATUS_OK, 100, false},  // no buffer: a length query
      {100, true, 0, KAVRI_ORV_STATUS_OK, 100, false},
      {100, true, 4, KAVRI_ORV_STATUS_BUFFER_TOO_SMALL, 100, false},
      {100, true, 99, KAVRI_ORV_STATUS_BUFFER_TOO_SMALL, 100, false},
      {100, true, 100, KAVRI_ORV_STATUS_OK, 100, true},
      {100, true, 128, KAVRI_ORV_STATUS_OK, 100, true},
      {6, true, 4, KAVRI_ORV_STATUS_OK, 0, false},
      {8, true, 128, KAVRI_ORV_STATUS_OK, 0, false},
      {9, true, 4, KAVRI_ORV_STATUS_BUFFER_TOO_SMALL, 9, false},
      {9, true, 9, KAVRI_ORV_STATUS_OK, 9, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.block) + " into " + std::to_string(c.capacity));
    std::vector<uint8_t> block(c.block);
    // Bytes run from 0x80 up to 0xe3 for the longest block of 100, so none equals the 0x11 that
    // fills the buffer.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(0x80 + i);
    apply(tracker, block);
    // The buffer has 128 bytes whatever capacity the call is told, so comparing a whole block of
    // up to 100 bytes stays inside it.
    std::vector<uint8_t> buffer(128, 0x11);
    size_t size = 7777;
    EXPECT_EQ(kavri_orv_retrieve_calibration_data(tracker, c.with_buffer ? buffer.data() : nullptr, c.capacity, &size),
              c.status);
    EXPECT_EQ(size, c.size);
    // Expects all of the block or a difference. Where nothing may be copied, the first byte is
    // checked too, because a block begun and cut short would also differ.
    EXPECT_EQ(std::memcmp(buffer.data(), block.data(), block.size()) == 0, c.copied);
    if (!c.copied) {
      EXPECT_EQ(buffer[0], 0x11);
    }
    // Through the research interface: the whole block, or none.
    const std::vector<uint8_t> read = block_of(tracker);
    EXPECT_EQ(read.size(), c.size);
    if (c.size) {
      EXPECT_EQ(read, block);
    }
    // A block that does not parse gives the device engine's answer and no points.
    count = 99;
    // The counting bytes are no calibration, so a block of 9 or more is stored but cannot be
    // turned into points. One of 8 or fewer reads as no calibration, which is success with 0
    // points.
    EXPECT_EQ(kavri_orv_screen_based_calibration_get_calibration_points(tracker, nullptr, 0, &count),
              c.size ? KAVRI_ORV_STATUS_VE_OPERATION_FAILED : KAVRI_ORV_STATUS_OK);
    EXPECT_EQ(count, 0u);
  }
  EXPECT_EQ(kavri_orv_retrieve_calibration_data(tracker, nullptr, 0, nullptr), KAVRI_ORV_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(kavri_orv_apply_calibration_data(tracker, nullptr, 4), KAVRI_ORV_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(kavri_research_apply_calibration_data(tracker, nullptr), KAVRI_ORV_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(kavri_research_retrieve_calibration_data(tracker, nullptr), KAVRI_ORV_STATUS_INVALID_PARAMETER);
}

// A calibration computed on one device, applied to a fresh one, reads back
// unchanged there with the same points.
TEST_F(ResearchCalibration, CalibrationDataMovesToAnotherDevice) {
  KavriOrvEyeTracker* first = connect(peer);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(kavri_research_screen_based_calibration_enter_calibration_mode(first), KAVRI_ORV_STATUS_OK);
  // Three samples at two positions; the repeated 0.2 makes the grouping part of what has to
  // survive the move.
  for (float x : {0.2f, 0.8f, 0.2f})
    ASSERT_EQ(kavri_research_screen_based_calibration_collect_data(first, x, 0.4f), KAVRI_ORV_STATUS_OK);
  KavriResearchCalibrationResult* result = nullptr;
  ASSERT_EQ(kavri_research_screen_based_calibration_compute_and_apply(first, &result), KAVRI_ORV_STATUS_OK);
  kavri_research_free_screen_based_calibration_result(result);
  ASSERT_EQ(kavri_research_screen_based_calibration_leave_calibration_mode(first), KAVRI_ORV_STATUS_OK);
  const std::vector<uint8_t> block = block_of(first);
  // Blocks of 8 bytes or fewer count as no calibration, and comparing two empty reads would prove
  // nothing.
  ASSERT_GT(block.size(), 8u);

  PrpServicePeer fresh;
  Device other;
  // The peers need different serial numbers to count as two devices.
  other.serial = "RESEARCH2";
  KavriOrvEyeTracker* second = connect(fresh, other);
  ASSERT_NE(second, nullptr);
  apply(second, block);
  EXPECT_EQ(block_of(second), block);
  KavriOrvCalibrationPoint points[2][3];
  for (int i = 0; i < 2; ++i) {
    size_t count = 0;
    ASSERT_EQ(kavri_orv_screen_based_calibration_get_calibration_points(i ? second : first, points[i], 3, &count),
              KAVRI_ORV_STATUS_OK);
    ASSERT_EQ(count, 3u);
  }
  // Compares the raw bytes of all three points, so their order has to match as well as their
  // values.
  EXPECT_EQ(std::memcmp(points[0], points[1], sizeof points[0]), 0);
}

// A tracker whose connection failed answers every call with its status and
// sends the device nothing.
TEST_F(ResearchCalibration, FailedTrackerAnswersWithItsStatus) {
  // Refuses the connect command itself. The fault has to last beyond one attempt, because the test
  // makes the tracker try again below.
  PrpFault refuse_connect;
  refuse_connect.operation = PRP_OPERATION_ENUM_COMMAND_REQUEST;
  refuse_connect.kind = PRP_COMMAND_ENUM_DEVICE_CONNECT;
  refuse_connect.times = -1;
  refuse_connect.action = PrpFaultAction::result;
  refuse_connect.value = PRP_ERROR_ENUM_CONNECTION_FAILED;
  // Does by hand what connect() does, since that helper expects success. The fault is in place
  // before the tracker is first asked for, so already the first attempt meets it.
  ASSERT_TRUE(peer.set_connect_response(connect_response({})) && peer.start() && peer.add_fault(refuse_connect));
  KavriOrvEyeTracker* tracker = nullptr;
  // The status is kept and not spelled out; what matters is that every later call repeats it.
  const int failed = kavri_research_get_eyetracker(peer.url().c_str(), &tracker);
  ASSERT_NE(failed, KAVRI_ORV_STATUS_OK);
  // The tracker stays in the cache; getting it re-arms one more attempt.
  tracker = eyetrackercache_create_or_get_by_address(peer.url().c_str());
  ASSERT_NE(tracker, nullptr);
  // Uses up the re-armed attempt here, before the events are cleared, and expects it to fail with
  // the same status.
  ASSERT_EQ(eyetracker_ensure_initialized(tracker), failed);
  peer.clear_events();

  using Call = int (*)(KavriOrvEyeTracker*);
  // Captureless lambdas turn into plain function pointers, so one loop can run calls of different
  // signatures. They pass usable arguments, since a null one would be answered with an
  // invalid-parameter status before the tracker's own. Where a call has an output to check, the
  // lambda returns -1 if that was filled in despite the failure.
  const Call calls[] = {
      [](KavriOrvEyeTracker* t) { return kavri_research_screen_based_calibration_enter_calibration_mode(t); },
      [](KavriOrvEyeTracker* t) { return kavri_research_screen_based_calibration_leave_calibration_mode(t); },
      [](KavriOrvEyeTracker* t) { return kavri_research_screen_based_calibration_collect_data(t, 0.5f, 0.5f); },
      [](KavriOrvEyeTracker* t) { return kavri_research_screen_based_calibration_discard_data(t, 0.5f, 0.5f); },
      [](KavriOrvEyeTracker* t) {
        kavri_enabled_eye_t eyes;
        return kavri_research_screen_based_monocular_calibration_collect_data(t, 0.5f, 0.5f, KAVRI_ENABLED_EYE_LEFT,
                                                                              &eyes);
      },
      [](KavriOrvEyeTracker* t) {
        return kavri_research_screen_based_monocular_calibration_discard_data(t, 0.5f, 0.5f, KAVRI_ENABLED_EYE_LEFT);
      },
#if !KAVRI_LEAN
      [](KavriOrvEyeTracker* t) { return kavri_research_hmd_based_calibration_collect_data(t, 1, 2, 3); },
      [](KavriOrvEyeTracker* t) {
        int status = 0;
        return kavri_research_hmd_based_calibration_compute_and_apply(t, &status);
      },
#endif
      [](KavriOrvEyeTracker* t) {
        KavriResearchCalibrationResult* result = nullptr;
        const int status = kavri_research_screen_based_calibration_compute_and_apply(t, &result);
        kavri_research_free_screen_based_calibration_result(result);
        return status;
      },
      [](KavriOrvEyeTracker* t) {
        KavriResearchCalibrationResult* result = nullptr;
        const int status = kavri_research_screen_based_monocular_calibration_compute_and_apply(t, &result);
        kavri_research_free_screen_based_calibration_result(result);
        return status;
      },
      [](KavriOrvEyeTracker* t) {
        KavriResearchCalibrationData* data = nullptr;
        const int status = kavri_research_retrieve_calibration_data(t, &data);
        return data ? -1 : status;
      },
      [](KavriOrvEyeTracker* t) {
        uint8_t byte = 1;
        const KavriResearchCalibrationData data{&byte, 1};
        return kavri_research_apply_calibration_data(t, &data);
      },
      [](KavriOrvEyeTracker* t) {
        // Starts from 99 to see that the count is set to 0 even when the call fails.
        size_t count = 99;
        const int status = kavri_orv_screen_based_calibration_get_calibration_points(t, nullptr, 0, &count);
        return count == 0 ? status : -1;
      },
      [](KavriOrvEyeTracker* t) {
        KavriResearchDisplayArea area{};
        return kavri_research_get_display_area(t, &area);
      },
      [](KavriOrvEyeTracker* t) {
        const KavriResearchDisplayArea area{};
        return kavri_research_set_display_area(t, &area);
      },
#if !KAVRI_LEAN
      [](KavriOrvEyeTracker* t) {
        KavriResearchTrackBox box{};
        return kavri_research_get_track_box(t, &box);
      },
      [](KavriOrvEyeTracker* t) {
        KavriResearchLensConfiguration lens{};
        return kavri_research_get_hmd_lens_configuration(t, &lens);
      },
      [](KavriOrvEyeTracker* t) {
        const KavriResearchLensConfiguration lens{};
        return kavri_research_set_hmd_lens_configuration(t, &lens);
      },
#endif
      [](KavriOrvEyeTracker* t) {
        KavriResearchGazeOutputFrequencies* frequencies = nullptr;
        const int status = kavri_research_get_all_gaze_output_frequencies(t, &frequencies);
        return frequencies ? -1 : status;
      },
      [](KavriOrvEyeTracker* t) {
        float frequency = 0;
        return kavri_research_get_gaze_output_frequency(t, &frequency);
      },
      [](KavriOrvEyeTracker* t) { return kavri_research_set_gaze_output_frequency(t, 120.0f); },
      [](KavriOrvEyeTracker* t) {
        KavriResearchEyeTrackingModes* modes = nullptr;
        const int status = kavri_research_get_all_eye_tracking_modes(t, &modes);
        return modes ? -1 : status;
      },
      [](KavriOrvEyeTracker* t) {
        char* mode = nullptr;
        const int status = kavri_research_get_eye_tracking_mode(t, &mode);
        return mode ? -1 : status;
      },
      [](KavriOrvEyeTracker* t) { return kavri_research_set_eye_tracking_mode(t, "Default"); },
      [](KavriOrvEyeTracker* t) { return kavri_research_set_device_name(t, "renamed"); },
      [](KavriOrvEyeTracker* t) {
        char text[KAVRI_ORV_STATE_TEXT_SIZE];
        return kavri_orv_get_state_string(t, KAVRI_ORV_STATE_FAULTS, text);
      },
      [](KavriOrvEyeTracker* t) {
        kavri_geometry_mounting_t geometry{};
        return kavri_research_get_geometry_mounting(t, &geometry);
      },
  };
  // Runs on after a mismatch, and the index tells which call it was. From 6 on the index names
  // another call in a lean build, where the head-mounted entries are left out.
  for (size_t i = 0; i < std::size(calls); ++i) EXPECT_EQ(calls[i](tracker), failed) << "call " << i;
  // Connection attempts are let through because a call may try to connect again; a property or
  // calibration request would mean that a call went past the failed state.
  for (const PrpPeerEvent& event : peer.requests())
    EXPECT_TRUE(event.operation == PRP_OPERATION_ENUM_COMMAND_REQUEST &&
                event.request_kind == PRP_COMMAND_ENUM_DEVICE_CONNECT)
        << "only connection attempts reach the device: " << event.operation << " " << event.request_kind;
}

// A name the device answers but does not take is not copied.
TEST_F(ResearchCalibration, DeviceNameNotTakenIsNotCopied) {
  KavriOrvEyeTracker* tracker = connect(peer);
  ASSERT_NE(tracker, nullptr);
  PrpFault unapplied;
  unapplied.operation = PRP_OPERATION_ENUM_PROPERTY_SET_REQUEST;
  unapplied.kind = PRP_PROPERTY_ENUM_DEVICE_NAME;
  // The peer answers the set request but keeps its old name. times is left at its default, and the
  // second set below succeeds, so the fault acts once.
  unapplied.action = PrpFaultAction::unapplied;
  ASSERT_TRUE(peer.add_fault(unapplied));
  peer.clear_events();
  // The set reports success although the name did not change; the read back is what shows the
  // difference.
  EXPECT_EQ(kavri_research_set_device_name(tracker, "renamed"), KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(requests_of(peer, PRP_OPERATION_ENUM_PROPERTY_SET_REQUEST, PRP_PROPERTY_ENUM_DEVICE_NAME), 1u);
  // Read back twice: before the set and after it.
  EXPECT_EQ(requests_of(peer, PRP_OPERATION_ENUM_PROPERTY_GET_REQUEST, PRP_PROPERTY_ENUM_DEVICE_NAME), 2u);
  char* name = nullptr;
  ASSERT_EQ(kavri_research_get_device_name(tracker, &name), KAVRI_ORV_STATUS_OK);
  // The peer's own name from before, so the requested one was not stored on the tracker's side
  // either.
  EXPECT_STREQ(name, "peer");
  kavri_research_free_string(name);
  // Taken the second time.
  EXPECT_EQ(kavri_research_set_device_name(tracker, "renamed"), KAVRI_ORV_STATUS_OK);
  ASSERT_EQ(kavri_research_get_device_name(tracker, &name), KAVRI_ORV_STATUS_OK);
  EXPECT_STREQ(name, "renamed");
  kavri_research_free_string(name);
}

}  // namespace
}  // namespace kavri_test
