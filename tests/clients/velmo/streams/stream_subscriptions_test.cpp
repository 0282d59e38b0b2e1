// The public stream subscriptions against the peer: every pair starts and
// stops its own PRP stream, refusals and failures are logged in the
// wrapper's name too, and user presence rides on its property notification.
#include <string>
#include <vector>

#include "clients/velmo/src/core/device_operations.h"
#include "kavri/kavri_subscriptions.h"
#include "tests/clients/velmo/device/device_fixture.h"
#include "tests/clients/velmo/streams/stream_commands.h"

namespace {

using kavri_test::CommandAndId;
using kavri_test::DeviceOnPeer;
using kavri_test::PrpServicePeer;
using kavri_test::starts_and_stops;

// These receivers do nothing, since the tests look at requests, return codes and logs. There is
// one per record type, not one per stream: gaze point, gaze origin and camera image receivers each
// serve two rows of the table.
void on_gaze_point(const kavri_gaze_point_t*, void*) {}
void on_gaze_origin(const kavri_gaze_origin_t*, void*) {}
void on_head_pose(const kavri_head_pose_t*, void*) {}
void on_gaze_data(const kavri_gaze_data_t*, void*) {}
void on_guide(const kavri_user_position_guide_t*, void*) {}
void on_camera_image(const kavri_camera_image_t*, void*) {}
#if !KAVRI_LEAN
void on_foveated_gaze(const kavri_wearable_foveated_gaze_t*, void*) {}
#endif
// Not in the table: user presence is a property notification with a signature of its own, and has
// its own test.
void on_presence(uint32_t, int64_t, void*) {}

// One row of the table: a public subscribe and unsubscribe function with the commands and the id
// the peer must see from them. The loop test treats every row alike, so a new stream needs only a
// new row.
struct StreamPair {
  const char* name;
  // Receiver types differ from stream to stream; wrapping the call so that it takes just the
  // device gives all rows one function pointer type.
  kavri_error_t (*subscribe)(kavri_device_t*);
  kavri_error_t (*unsubscribe)(kavri_device_t*);
  uint32_t start, stop, id;
};

// Builds a row from the common part of the names. PAIR(gaze_point, on_gaze_point, STREAM_START,
// ...) gives the name "gaze_point", a lambda calling kavri_gaze_point_subscribe with on_gaze_point
// and null user data, kavri_gaze_point_unsubscribe, and PRP_COMMAND_ENUM_STREAM_START. The lambda
// captures nothing, which is what lets it convert to a plain function pointer.
#define PAIR(name, callback, start, stop, id)                                                                          \
  StreamPair {                                                                                                         \
#name, [](kavri_device_t * d) { return kavri_##name##_subscribe(d, callback, nullptr); },                          \
                                                                                           kavri_##name##_unsubscribe, \
                                                                                           PRP_COMMAND_ENUM_##start,   \
                                                                                           PRP_COMMAND_ENUM_##stop,    \
                                                                                           static_cast < uint32_t>(id) \
  }

// The user position guide is the one row that uses the compound commands, and its id comes from
// the compound enumeration. Ids are therefore only meaningful together with their start command.
const StreamPair kPairs[] = {
    PAIR(gaze_point, on_gaze_point, STREAM_START, STREAM_STOP, PRP_STREAM_ENUM_GAZE_POINT),
    PAIR(gaze_origin, on_gaze_origin, STREAM_START, STREAM_STOP, PRP_STREAM_ENUM_GAZE_ORIGIN),
    PAIR(eye_position_normalized, on_gaze_origin, STREAM_START, STREAM_STOP, PRP_STREAM_ENUM_EYE_POSITION_NORMALIZED),
    PAIR(head_pose, on_head_pose, STREAM_START, STREAM_STOP, PRP_STREAM_ENUM_HEADPOSE),
    PAIR(gaze_data, on_gaze_data, STREAM_START, STREAM_STOP, PRP_STREAM_ENUM_ADVANCED_GAZE),
    PAIR(user_position_guide, on_guide, COMPOUND_STREAM_START, COMPOUND_STREAM_STOP,
         PRP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ),
    PAIR(primary_camera_image, on_camera_image, STREAM_START, STREAM_STOP, PRP_STREAM_ENUM_PRIMARY_CAMERA_IMAGE),
    PAIR(secondary_camera_image, on_camera_image, STREAM_START, STREAM_STOP, PRP_STREAM_ENUM_SECONDARY_CAMERA_IMAGE),
    PAIR(responsive_gaze_point, on_gaze_point, STREAM_START, STREAM_STOP, PRP_STREAM_ENUM_RESPONSIVE_GAZE_POINT),
#if !KAVRI_LEAN  // the lean library has no wearable operations
    PAIR(wearable_foveated_gaze, on_foveated_gaze, STREAM_START, STREAM_STOP, PRP_STREAM_ENUM_WEARABLE_FOVEATED),
#endif
};

// The default device plus every stream of the table.
prp_command_device_connect_response_t device_with_every_stream() {
  prp_command_device_connect_response_t response = PrpServicePeer::default_connect_response();
  // The default streams are replaced, not extended, so no stream is listed twice.
  response.stream_count = 0;
  for (const StreamPair& pair : kPairs) {
    // A compound id must not be cast into the plain stream list, where the same number would mean
    // another stream. The user position guide relies on the compound streams of the default answer
    // instead.
    if (pair.start == PRP_COMMAND_ENUM_STREAM_START)
      response.streams[response.stream_count++] = static_cast<prp_stream_enum_t>(pair.id);
  }
  return response;
}

using StreamSubscriptions = DeviceOnPeer;

TEST_F(StreamSubscriptions, EveryPairStartsAndStopsItsOwnPrpStream) {
  ASSERT_TRUE(peer.set_connect_response(device_with_every_stream()));
  create();
  for (const StreamPair& pair : kPairs) {
    SCOPED_TRACE(pair.name);
    // Both logs are cleared for each row; otherwise the requests of earlier rows would add to the
    // expected pair, and an earlier row's error line could satisfy the log check.
    peer.clear_events();
    capture.clear();
    ASSERT_EQ(pair.subscribe(device), KAVRI_ERROR_NO_ERROR) << log_text();
    // This second subscribe must be refused without a request: the list compared at the end of the
    // loop has room for a single start.
    EXPECT_EQ(pair.subscribe(device), KAVRI_ERROR_ALREADY_SUBSCRIBED);
    EXPECT_TRUE(logged(KAVRI_LOG_LEVEL_ERROR, {"KAVRI_ERROR_ALREADY_SUBSCRIBED", std::string("kavri_") + pair.name}))
        << log_text();
    ASSERT_EQ(pair.unsubscribe(device), KAVRI_ERROR_NO_ERROR) << log_text();
    EXPECT_EQ(pair.unsubscribe(device), KAVRI_ERROR_NOT_SUBSCRIBED);
    // Four calls, two requests: the repeated subscribe and the repeated unsubscribe are both
    // decided inside the client.
    const std::vector<CommandAndId> expected = {{pair.start, pair.id}, {pair.stop, pair.id}};
    EXPECT_EQ(starts_and_stops(peer), expected);
  }
}

TEST_F(StreamSubscriptions, RefusalsAreSilentOnlyForANullDevice) {
  create();
  // Without a device the call returns its error and writes nothing to the captured log.
  EXPECT_EQ(kavri_gaze_point_subscribe(nullptr, on_gaze_point, nullptr), KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(kavri_gaze_point_unsubscribe(nullptr), KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(capture.lines().empty()) << log_text();

  EXPECT_EQ(kavri_gaze_point_subscribe(device, nullptr, nullptr), KAVRI_ERROR_INVALID_PARAMETER);
  // One refused call leaves two lines, since the shared helper and the public function each report
  // the error under their own name.
  ASSERT_EQ(capture.lines().size(), 2u) << "the helper's line and the wrapper's\n" << log_text();
  EXPECT_TRUE(logged(KAVRI_LOG_LEVEL_ERROR, {"kavri_stream_subscribe"}));
  EXPECT_TRUE(logged(KAVRI_LOG_LEVEL_ERROR, {"error \"KAVRI_ERROR_INVALID_PARAMETER\" (00000008) in function "
                                             "\"kavri_gaze_point_subscribe\""}))
      << log_text();

  capture.clear();
  // The default device offers neither head pose nor gaze data.
  EXPECT_EQ(kavri_head_pose_subscribe(device, on_head_pose, nullptr), KAVRI_ERROR_NOT_SUPPORTED);
  // Nothing was subscribed, yet the answer is not KAVRI_ERROR_NOT_SUBSCRIBED: whether the device
  // offers the stream is decided first.
  EXPECT_EQ(kavri_gaze_data_unsubscribe(device), KAVRI_ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(logged(KAVRI_LOG_LEVEL_ERROR, {"KAVRI_ERROR_NOT_SUPPORTED", "\"kavri_head_pose_subscribe\""}));
  EXPECT_TRUE(logged(KAVRI_LOG_LEVEL_ERROR, {"KAVRI_ERROR_NOT_SUPPORTED", "\"kavri_gaze_data_unsubscribe\""}));
  // Also holds for create(), as the peer's events were not cleared after it.
  EXPECT_TRUE(starts_and_stops(peer).empty()) << "nothing asked of the device";
}

TEST_F(StreamSubscriptions, UserPresenceRidesOnItsPropertyNotification) {
  prp_command_device_connect_response_t response = PrpServicePeer::default_connect_response();
  // Appended to the default notifications, which stay listed; the default answer alone is not
  // relied on to offer user presence.
  response.property_notifications[response.property_notification_count++] = PRP_PROPERTY_ENUM_USER_PRESENCE;
  ASSERT_TRUE(peer.set_connect_response(response));
  create();
  peer.clear_events();
  ASSERT_EQ(kavri_user_presence_subscribe(device, on_presence, nullptr), KAVRI_ERROR_NO_ERROR) << log_text();
  // The receiver is kept among the property callbacks, indexed by property id, and not in a stream
  // slot.
  EXPECT_NE(device->callbacks.properties[PRP_PROPERTY_ENUM_USER_PRESENCE].function, nullptr);
  ASSERT_EQ(kavri_user_presence_unsubscribe(device), KAVRI_ERROR_NO_ERROR) << log_text();
  const uint32_t presence = PRP_PROPERTY_ENUM_USER_PRESENCE;
  const std::vector<CommandAndId> expected = {{PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_START, presence},
                                              {PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_STOP, presence}};
  // One start and one stop of a property notification, and no stream command, although the public
  // functions look like those of a stream.
  EXPECT_EQ(starts_and_stops(peer), expected);
  // Comes after the request list was compared; the refusal and its log line carry the name of the
  // public function, not of the property helper.
  EXPECT_EQ(kavri_user_presence_unsubscribe(device), KAVRI_ERROR_NOT_SUBSCRIBED);
  EXPECT_TRUE(logged(KAVRI_LOG_LEVEL_ERROR, {"KAVRI_ERROR_NOT_SUBSCRIBED", "\"kavri_user_presence_unsubscribe\""}));
}

}  // namespace
