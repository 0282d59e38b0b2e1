// The wait and the processing pass: argument checks, initial values before
// any package, the notification tables, the callback-in-progress flag and
// the clearing pass.
#include <chrono>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "clients/velmo/src/core/device_operations.h"
#include "flavor/flavor.h"
#include "clients/velmo/src/core/notification_receiver.h"
#include "tests/clients/velmo/delivery/delivery_fixture.h"

namespace {

using kavri_test::ApiLogCapture;
using kavri_test::DeliveryOnPeer;
using kavri_test::Received;

using CallbackDelivery = DeliveryOnPeer;

// Null pointers and counts out of range are refused without a log line, while mixing two contexts
// is refused with one. The order matters: the log is checked for being empty after the argument
// cases and before the conflict, which writes to it.
TEST_F(CallbackDelivery, WaitRefusesBadArgumentsAndMixedContexts) {
  create();
  kavri_device_t* none[1] = {nullptr};
  EXPECT_EQ(kavri_wait_for_callbacks(0, &device), KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(kavri_wait_for_callbacks(-1, &device), KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(kavri_wait_for_callbacks(1, nullptr), KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(kavri_wait_for_callbacks(1, none), KAVRI_ERROR_INVALID_PARAMETER);
  // More devices than the wait table holds are refused, not overrun.
  const int over = kavri::flavor::lean ? 513 : 257;
  std::vector<kavri_device_t*> many(over, device);
  EXPECT_EQ(kavri_wait_for_callbacks(over, many.data()), KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(kavri_device_process_callbacks(nullptr), KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(kavri_device_clear_callback_buffers(nullptr), KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(capture.lines().empty()) << log_text();

  // A second capture carries its own api, so foreign lives in another context although it connects
  // to the same peer. Both devices are valid, which leaves the mix as the reason for the refusal.
  ApiLogCapture other;
  kavri_device_t* foreign = nullptr;
  ASSERT_EQ(kavri_device_create(other.api, peer.url().c_str(), KAVRI_FIELD_OF_USE_ANALYTICAL, &foreign),
            KAVRI_ERROR_NO_ERROR);
  kavri_device_t* mixed[2] = {device, foreign};
  EXPECT_EQ(kavri_wait_for_callbacks(2, mixed), KAVRI_ERROR_CONFLICTING_API_INSTANCES);
  EXPECT_TRUE(logged(KAVRI_LOG_LEVEL_ERROR, {"KAVRI_ERROR_CONFLICTING_API_INSTANCES", "kavri_wait_for_callbacks"}))
      << log_text();
  // foreign was created on other.api, so it has to go before other leaves its scope at the end of
  // the test.
  EXPECT_EQ(kavri_device_destroy(foreign), KAVRI_ERROR_NO_ERROR);
}

// A time-out is an ordinary result of the wait, so nothing about it may reach the log. The test
// sets no callback, so no initial value is queued that could end the wait early.
TEST_F(CallbackDelivery, AWaitWithNothingArrivingTimesOutSilently) {
  create();
  EXPECT_EQ(kavri_wait_for_callbacks(1, &device), KAVRI_ERROR_TIMED_OUT);
  // The same device twice takes part once: its wait object is held by the
  // first entry. The lean wait counts the second as a device it could not
  // take, so after the time-out it sends the caller to process.
  kavri_device_t* twice[2] = {device, device};
  EXPECT_EQ(kavri_wait_for_callbacks(2, twice), kavri::flavor::lean ? KAVRI_ERROR_NO_ERROR : KAVRI_ERROR_TIMED_OUT);
  EXPECT_EQ(kavri_device_process_callbacks(device), KAVRI_ERROR_NO_ERROR);
  EXPECT_TRUE(capture.lines().empty()) << log_text();
}

// Every callback appends to one sequence, so the order across kinds shows.
struct Sequence {
  std::vector<std::string> events;
  // Cuts the value to a whole number, so 60.0f is stored as "frequency 60". The gaze callback
  // hands its float to std::to_string, which writes six decimals: 1.0f becomes "gaze 1.000000".
  // The expected strings depend on both forms.
  static void frequency(float hz, void* self) {
    static_cast<Sequence*>(self)->events.push_back("frequency " + std::to_string(static_cast<int>(hz)));
  }
  static void gaze(const kavri_gaze_point_t* gaze, void* self) {
    static_cast<Sequence*>(self)->events.push_back("gaze " + std::to_string(gaze->position_xy[0]));
  }
};

// The stream is subscribed first, yet the property value is the first event: subscribing to a
// property queues its current value, 60, and the next pass hands that out ahead of packages.
TEST_F(CallbackDelivery, InitialValuesComeBeforeAnyPackageAndEndTheWaitAtOnce) {
  create();
  Sequence seen;
  ASSERT_EQ(kavri_stream_subscribe(device, KAVRI_STREAM_GAZE_POINT,
                                   reinterpret_cast<kavri_generic_callback_t>(&Sequence::gaze), &seen),
            KAVRI_ERROR_NO_ERROR);
  ASSERT_EQ(kavri_property_subscribe(device, PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY,
                                     reinterpret_cast<kavri_generic_callback_t>(&Sequence::frequency), &seen),
            KAVRI_ERROR_NO_ERROR)
      << log_text();
  // Nothing is on the wire: only the queued value can end the wait with 0.
  EXPECT_EQ(kavri_wait_for_callbacks(1, &device), KAVRI_ERROR_NO_ERROR);

  prp_stream_union_t gaze{};
  gaze.gaze_point = {1, 1, 1.0f, 0};
  prp_property_union_t live{};
  live.advanced_gaze_output_frequency = 240.0f;
  // No pass has run yet, so the initial value is still queued when these frames go out. That gives
  // the order its meaning: 60 from the queue, then the sample, then 240 from the notification.
  send({peer.stream_package(PRP_STREAM_ENUM_GAZE_POINT, gaze),
        peer.notification(PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, live)});
  ASSERT_TRUE(pump_until([&] { return seen.events.size() == 3; })) << log_text();
  EXPECT_EQ(seen.events, (std::vector<std::string>{"frequency 60", "gaze 1.000000", "frequency 240"}));
  EXPECT_EQ(kavri_wait_for_callbacks(1, &device), KAVRI_ERROR_TIMED_OUT) << "the queue is empty again";
}

struct Notifications {
  std::vector<kavri_notification_t> received;
  std::vector<std::string> faults;
  std::vector<std::pair<uint32_t, int64_t>> presence;
  static void notification(const kavri_notification_t* n, void* self) {
    static_cast<Notifications*>(self)->received.push_back(*n);
  }
  static void fault(const char* text, void* self) { static_cast<Notifications*>(self)->faults.push_back(text); }
  static void user_presence(uint32_t status, int64_t time_stamp, void* self) {
    static_cast<Notifications*>(self)->presence.emplace_back(status, time_stamp);
  }
};

// Seven notifications give five general records. Faults goes to its own callback and to the
// general one, user presence to its own callback alone, the device name to neither; calibration,
// the two eye changes and the display area go to the general callback. That puts faults at index
// 0, calibration at 1, the eyes at 2 and 3 and the area at 4.
TEST_F(CallbackDelivery, PropertyChangesFollowTheNotificationTables) {
  create();
  Notifications seen;
  // Writing the slots directly sends no subscribe request and queues no initial value, so the
  // counts below come from the notifications alone.
  device->callbacks.notifications = {reinterpret_cast<kavri_generic_callback_t>(&Notifications::notification), &seen};
  device->callbacks.properties[PRP_PROPERTY_ENUM_FAULTS] = {
      reinterpret_cast<kavri_generic_callback_t>(&Notifications::fault), &seen};
  device->callbacks.properties[PRP_PROPERTY_ENUM_USER_PRESENCE] = {
      reinterpret_cast<kavri_generic_callback_t>(&Notifications::user_presence), &seen};

  prp_property_union_t faults{};
  // Leaves the last byte for the terminator, which makes this the longest text the field can hold.
  // It has to arrive uncut by both routes.
  std::memset(faults.faults.text, 'f', sizeof faults.faults.text - 1);  // 511 characters
  prp_property_union_t calibrating{};
  calibrating.calibration_active = true;
  prp_property_union_t presence{};
  // The package holds the device time 1000 and status 3. The callback gets status 2 and 1000 plus
  // the clock offset, so both values are converted on the way.
  presence.user_presence = {1000, 3};
  prp_property_union_t eye{};
  eye.enabled_eye = 2;
  prp_property_union_t other_eye{};
  // The value 2 is reported as the right eye and 7 as both eyes. Sent in a row, the two changes
  // must give two records; they are not merged.
  other_eye.enabled_eye = 7;
  prp_property_union_t area = kavri_test::PrpServicePeer::default_property(PRP_PROPERTY_ENUM_DISPLAY_AREA);
  prp_property_union_t name = kavri_test::PrpServicePeer::default_property(PRP_PROPERTY_ENUM_DEVICE_NAME);
  // The display area goes last because it produces the fifth general record: once that is there,
  // the frames before it have been handled too, and the faults and presence lists can be checked
  // without another wait.
  send({peer.notification(PRP_PROPERTY_ENUM_FAULTS, faults),
        peer.notification(PRP_PROPERTY_ENUM_CALIBRATION_ACTIVE, calibrating),
        peer.notification(PRP_PROPERTY_ENUM_USER_PRESENCE, presence),
        peer.notification(PRP_PROPERTY_ENUM_DEVICE_NAME, name),  // produces nothing
        peer.notification(PRP_PROPERTY_ENUM_ENABLED_EYE, eye),
        peer.notification(PRP_PROPERTY_ENUM_ENABLED_EYE, other_eye),
        peer.notification(PRP_PROPERTY_ENUM_DISPLAY_AREA, area)});
  ASSERT_TRUE(pump_until([&] { return seen.received.size() == 5; })) << log_text();

  ASSERT_EQ(seen.faults.size(), 1u);
  EXPECT_EQ(seen.faults[0], std::string(511, 'f'));
  EXPECT_EQ(seen.received[0].type, KAVRI_NOTIFICATION_TYPE_FAULTS_CHANGED);
  EXPECT_EQ(seen.received[0].value_type, KAVRI_NOTIFICATION_VALUE_TYPE_STRING);
  EXPECT_EQ(std::string(seen.received[0].value.string), std::string(511, 'f'));
  EXPECT_EQ(seen.received[1].type, KAVRI_NOTIFICATION_TYPE_CALIBRATION_STATE_CHANGED);
  EXPECT_EQ(seen.received[1].value_type, KAVRI_NOTIFICATION_VALUE_TYPE_STATE);
  EXPECT_EQ(seen.received[1].value.state, 1u);
  ASSERT_EQ(seen.presence.size(), 1u);
  EXPECT_EQ(seen.presence[0], (std::pair<uint32_t, int64_t>{2, 1000 + offset()}));
  EXPECT_EQ(seen.received[2].type, KAVRI_NOTIFICATION_TYPE_ENABLED_EYE_CHANGED);
  EXPECT_EQ(seen.received[2].value.enabled_eye, static_cast<uint32_t>(KAVRI_ENABLED_EYE_RIGHT));
  EXPECT_EQ(seen.received[3].value.enabled_eye, static_cast<uint32_t>(KAVRI_ENABLED_EYE_BOTH));
  EXPECT_EQ(seen.received[4].type, KAVRI_NOTIFICATION_TYPE_DISPLAY_AREA_CHANGED);
  EXPECT_EQ(seen.received[4].value_type, KAVRI_NOTIFICATION_VALUE_TYPE_DISPLAY_AREA);
  EXPECT_EQ(seen.received[4].value.display_area.top_right[2], 0.1f);
  EXPECT_EQ(seen.received[4].value.display_area.bottom_left[0], 0.25f);
}

// Calls back into the device from inside a stream callback.
struct Reentrant {
  kavri_device_t* device = nullptr;
  std::vector<kavri_error_t> results;
  int calls = 0;
  // Stores the results for the test to compare after the pass. The comparison expects exactly
  // four, so a second delivery, which would add four more, fails it as well.
  static void gaze(const kavri_gaze_point_t*, void* self) {
    auto* me = static_cast<Reentrant*>(self);
    ++me->calls;
    me->results.push_back(kavri_device_process_callbacks(me->device));
    me->results.push_back(kavri_wait_for_callbacks(1, &me->device));
    me->results.push_back(kavri_device_clear_callback_buffers(me->device));
    me->results.push_back(kavri_stream_unsubscribe(me->device, KAVRI_STREAM_GAZE_POINT));
  }
};

TEST_F(CallbackDelivery, ACallbackThatCallsBackIntoTheDeviceGets16AndTheFlagEndsWithIt) {
  create();
  Reentrant reentrant;
  reentrant.device = device;
  device->callbacks.streams[PRP_STREAM_ENUM_GAZE_POINT] = {
      reinterpret_cast<kavri_generic_callback_t>(&Reentrant::gaze), &reentrant, 0};
  prp_stream_union_t gaze{};
  send({peer.stream_package(PRP_STREAM_ENUM_GAZE_POINT, gaze)});
  ASSERT_TRUE(pump_until([&] { return reentrant.calls == 1; })) << log_text();
  EXPECT_EQ(reentrant.results, std::vector<kavri_error_t>(4, KAVRI_ERROR_CALLBACK_IN_PROGRESS));
  EXPECT_TRUE(logged(KAVRI_LOG_LEVEL_ERROR, {"KAVRI_ERROR_CALLBACK_IN_PROGRESS", "kavri_device_process_callbacks"}));

  // The flag ended with the pass: the same thread may call in again.
  EXPECT_EQ(kavri_device_process_callbacks(device), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(kavri_device_clear_callback_buffers(device), KAVRI_ERROR_NO_ERROR);
}

// A pass whose time budget runs out keeps the rest of what it read; the
// next wait must end at once instead of sleeping with those packages held.
TEST_F(CallbackDelivery, AWaitEndsAtOnceWhileAPassLeftPackagesBehind) {
  create();
  // Sleeping 30 ms for each of 20 packages takes 600 ms in all, while a pass stops delivering
  // after about 200 ms. A pass thus ends after roughly seven packages and keeps the rest.
  struct Slow {
    int calls = 0;
    static void gaze(const kavri_gaze_point_t*, void* self) {
      ++static_cast<Slow*>(self)->calls;
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
  } slow;
  device->callbacks.streams[PRP_STREAM_ENUM_GAZE_POINT] = {reinterpret_cast<kavri_generic_callback_t>(&Slow::gaze),
                                                           &slow, 0};
  prp_stream_union_t gaze{};
  send(std::vector<std::vector<uint8_t>>(20, peer.stream_package(PRP_STREAM_ENUM_GAZE_POINT, gaze)));
  ASSERT_TRUE(pump_until([&] { return slow.calls > 0; })) << log_text();
  ASSERT_LT(slow.calls, 20) << "the budget ends a pass before the twentieth package";
  // Alternates wait and pass until the rest has been delivered. A wait that slept would return the
  // time-out and fail the first assertion. At about seven packages a pass, a couple of rounds are
  // enough.
  while (slow.calls < 20) {
    // Every package is read already: only the held rest can end the wait early.
    ASSERT_EQ(kavri_wait_for_callbacks(1, &device), KAVRI_ERROR_NO_ERROR) << slow.calls;
    ASSERT_EQ(kavri_device_process_callbacks(device), KAVRI_ERROR_NO_ERROR);
  }
  // A pass whose budget ran out on its last package finds nothing the next time.
  ASSERT_EQ(kavri_device_process_callbacks(device), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(kavri_wait_for_callbacks(1, &device), KAVRI_ERROR_TIMED_OUT);
}

// Clearing has to cover two stores: packages on the socket and initial values queued by
// subscribing. Real subscribe calls are needed here, since a slot written directly would queue no
// initial value.
TEST_F(CallbackDelivery, ClearingDropsWhatIsPendingAndKeepsEverySubscription) {
  create();
  Received<kavri_gaze_point_t> gaze;
  Sequence frequency;
  ASSERT_EQ(kavri_stream_subscribe(device, KAVRI_STREAM_GAZE_POINT,
                                   reinterpret_cast<kavri_generic_callback_t>(&Received<kavri_gaze_point_t>::callback),
                                   &gaze),
            KAVRI_ERROR_NO_ERROR);
  ASSERT_EQ(kavri_property_subscribe(device, PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY,
                                     reinterpret_cast<kavri_generic_callback_t>(&Sequence::frequency), &frequency),
            KAVRI_ERROR_NO_ERROR);
  // The time stamp tells the samples apart: 1 for the five that must vanish, 2 for the one sent
  // after the clearing.
  prp_stream_union_t old_sample{};
  old_sample.gaze_point.timestamp = 1;
  std::vector<std::vector<uint8_t>> frames(5, peer.stream_package(PRP_STREAM_ENUM_GAZE_POINT, old_sample));
  send(frames);  // written to the socket when this returns
  EXPECT_EQ(kavri_device_clear_callback_buffers(device), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(kavri_wait_for_callbacks(1, &device), KAVRI_ERROR_TIMED_OUT) << "neither packages nor initial values left";

  prp_stream_union_t new_sample{};
  new_sample.gaze_point.timestamp = 2;
  send({peer.stream_package(PRP_STREAM_ENUM_GAZE_POINT, new_sample)});
  ASSERT_TRUE(pump_until([&] { return gaze.records.size() == 1; })) << log_text();
  EXPECT_EQ(gaze.records[0].system_time_stamp, 2 + offset());
  EXPECT_TRUE(frequency.events.empty());
}

// Calls the receiver directly, without peer, wait or pass, so the results are there as soon as it
// returns. The two calls with opposite flags add up to one fault text and one general record; a
// receiver that ignored its flags would give two of each.
TEST_F(CallbackDelivery, NotificationReceiverDeliversOnlyWhereItsFlagsAllow) {
  create();
  Notifications seen;
  device->callbacks.notifications = {reinterpret_cast<kavri_generic_callback_t>(&Notifications::notification), &seen};
  device->callbacks.properties[PRP_PROPERTY_ENUM_FAULTS] = {
      reinterpret_cast<kavri_generic_callback_t>(&Notifications::fault), &seen};
  prp_property_notification_t faults{};
  faults.property = PRP_PROPERTY_ENUM_FAULTS;
  std::strcpy(faults.value.faults.text, "hot");
  receive_notification_prp(&faults, true, false, device);
  receive_notification_prp(&faults, false, true, device);
  // Both flags are set here, so it is the property number that must stop the delivery: used as an
  // index, the count lies past the last table entry.
  faults.property = static_cast<prp_property_enum_t>(PRP_PROPERTYCOUNT);
  receive_notification_prp(&faults, true, true, device);  // outside the tables: nothing
  EXPECT_EQ(seen.faults, std::vector<std::string>{"hot"});
  ASSERT_EQ(seen.received.size(), 1u);
  EXPECT_STREQ(seen.received[0].value.string, "hot");
}

}  // namespace
