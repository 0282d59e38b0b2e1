// The notifications subscription against the peer: which listed properties
// it starts, their initial values, its rollback after a failed start, and
// the refusals of the notifications and the legacy-only operations.
#include <string>
#include <vector>

#include "clients/velmo/src/core/device_operations.h"
#include "kavri/kavri_streams.h"
#include "kavri/kavri_subscriptions.h"
#include "tests/clients/velmo/device/device_fixture.h"
#include "tests/clients/velmo/streams/stream_commands.h"

namespace {

using kavri_test::command_result_fault;
using kavri_test::CommandAndId;
using kavri_test::DeviceOnPeer;
using kavri_test::PrpServicePeer;
using kavri_test::starts_and_stops;

// Ignores what it is given; for tests that check return codes, requests and device state rather
// than deliveries.
void on_notification(const kavri_notification_t*, void*) {}
// `user` must point to a std::vector<kavri_notification_t> that outlives the subscription. Each
// record is copied in, so the test can read types and values after the processing pass has
// returned.
void record_notification(const kavri_notification_t* notification, void* user) {
  static_cast<std::vector<kavri_notification_t>*>(user)->push_back(*notification);
}
// Used only by the legacy test, which a lean build leaves out; [[maybe_unused]] keeps that build
// free of unused-function warnings.
[[maybe_unused]] void on_sync(uint32_t, int64_t, int64_t, void*) {}
[[maybe_unused]] void on_name(const char*, void*) {}

// Held as uint32_t, the type of both halves of CommandAndId, so the expected lists can be written
// from these names without casts.
constexpr uint32_t kStart = PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_START;
constexpr uint32_t kStop = PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_STOP;
constexpr uint32_t kCalibrationActive = PRP_PROPERTY_ENUM_CALIBRATION_ACTIVE;
constexpr uint32_t kFrequency = PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY;
constexpr uint32_t kFaults = PRP_PROPERTY_ENUM_FAULTS;

// A device listing, in this order: calibration active, user presence
// (property-backed), output frequency, faults.
prp_command_device_connect_response_t device_with_notifications() {
  // Everything but the notification list stays as in the peer's default answer, so a test that
  // uses this device differs from the default one in that list alone.
  prp_command_device_connect_response_t response = PrpServicePeer::default_connect_response();
  // With the count back at 0 the loop overwrites from slot 0 on and leaves it at 4. The output
  // frequency lands in slot 2, an index the rollback test relies on.
  response.property_notification_count = 0;
  for (prp_property_enum_t property : {PRP_PROPERTY_ENUM_CALIBRATION_ACTIVE, PRP_PROPERTY_ENUM_USER_PRESENCE,
                                       PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, PRP_PROPERTY_ENUM_FAULTS})
    response.property_notifications[response.property_notification_count++] = property;
  return response;
}

using Notifications = DeviceOnPeer;

TEST_F(Notifications, StartTheListedPropertiesAndQueueTheirCurrentValues) {
  // The answer has to be in place before create(), because the device works from the listing it
  // got when it connected.
  ASSERT_TRUE(peer.set_connect_response(device_with_notifications()));
  create();
  // Drops the requests logged while the device was created, so the list checked below holds only
  // what the subscription sent.
  peer.clear_events();
  std::vector<kavri_notification_t> received;
  ASSERT_EQ(kavri_notifications_subscribe(device, record_notification, &received), KAVRI_ERROR_NO_ERROR) << log_text();
  // Four properties are listed but three are started, in listing order: user presence is passed
  // over.
  EXPECT_EQ(starts_and_stops(peer),
            (std::vector<CommandAndId>{{kStart, kCalibrationActive}, {kStart, kFrequency}, {kStart, kFaults}}))
      << "user presence reaches the application through its own callback";
  // The current values arrive on the next processing pass, the last queued first.
  ASSERT_EQ(kavri_device_process_callbacks(device), KAVRI_ERROR_NO_ERROR) << log_text();
  // Starting in the order calibration, frequency, faults and delivering the last queued first
  // gives faults, frequency, calibration. The indexes below follow that reversed order.
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].type, static_cast<uint32_t>(KAVRI_NOTIFICATION_TYPE_FAULTS_CHANGED));
  EXPECT_EQ(received[1].type, static_cast<uint32_t>(KAVRI_NOTIFICATION_TYPE_FRAMERATE_CHANGED));
  EXPECT_EQ(received[1].value.float_value, 60.0f);
  EXPECT_EQ(received[2].type, static_cast<uint32_t>(KAVRI_NOTIFICATION_TYPE_CALIBRATION_STATE_CHANGED));
  // The first pass emptied the queue, so a second pass must add nothing to the three records
  // already received.
  ASSERT_EQ(kavri_device_process_callbacks(device), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(received.size(), 3u) << "each value once";

  // Subscribing anew queues the three current values again. No processing pass follows, so they
  // are still waiting when the later unsubscribe runs, which is what the check of the buffer's
  // count needs.
  ASSERT_EQ(kavri_notifications_unsubscribe(device), KAVRI_ERROR_NO_ERROR);
  ASSERT_EQ(kavri_notifications_subscribe(device, on_notification, nullptr), KAVRI_ERROR_NO_ERROR);

  // The slot is taken even though receiver and user data are the same; the refusal also leaves the
  // running subscription in place, as the stops below show.
  EXPECT_EQ(kavri_notifications_subscribe(device, on_notification, nullptr), KAVRI_ERROR_ALREADY_SUBSCRIBED);
  EXPECT_TRUE(logged(KAVRI_LOG_LEVEL_ERROR, {"KAVRI_ERROR_ALREADY_SUBSCRIBED", "kavri_notifications_subscribe"}));

  // Removes the earlier starts and stops from the log, leaving just the three stops of the final
  // unsubscribe.
  peer.clear_events();
  ASSERT_EQ(kavri_notifications_unsubscribe(device), KAVRI_ERROR_NO_ERROR) << log_text();
  EXPECT_EQ(starts_and_stops(peer),
            (std::vector<CommandAndId>{{kStop, kCalibrationActive}, {kStop, kFrequency}, {kStop, kFaults}}));
  // Values left here would belong to a subscription that no longer exists, so unsubscribing has to
  // empty the buffer as well as stop the notifications.
  ASSERT_EQ(notification_initial_values_buffer_get_count(&device->initial_values), 0) << "queued again, then dropped";
  EXPECT_EQ(device->callbacks.notifications.function, nullptr);
  EXPECT_EQ(kavri_notifications_unsubscribe(device), KAVRI_ERROR_NOT_SUBSCRIBED);
  EXPECT_TRUE(logged(KAVRI_LOG_LEVEL_ERROR, {"KAVRI_ERROR_NOT_SUBSCRIBED", "kavri_notifications_unsubscribe"}));
}

// Makes device and peer disagree: the device keeps the listing from its connection, while the
// peer's listing is changed afterwards. The device therefore still asks for the output frequency
// and the peer refuses it, in the middle of the three starts.
TEST_F(Notifications, AnUnsupportedStartRollsBackWhatTheCallStarted) {
  ASSERT_TRUE(peer.set_connect_response(device_with_notifications()));
  create();
  // The runtime no longer offers the output frequency's notification.
  prp_command_device_connect_response_t changed = device_with_notifications();
  // Slot 2 held the output frequency. Writing calibration active there a second time removes the
  // frequency while the count stays 4 and the other entries keep their places.
  changed.property_notifications[2] = PRP_PROPERTY_ENUM_CALIBRATION_ACTIVE;
  ASSERT_TRUE(peer.set_connect_response(changed));
  peer.clear_events();
  // A refusal of a notification the device believed to be listed comes back as an internal error,
  // unlike the failure in AnotherFailedStartIsReturnedAsItIs, which passes through unchanged.
  EXPECT_EQ(kavri_notifications_subscribe(device, on_notification, nullptr), KAVRI_ERROR_INTERNAL);
  // Calibration starts, frequency is refused, and the loop ends before faults. The stops then run
  // in the same order as the starts, not in reverse.
  EXPECT_EQ(starts_and_stops(peer),
            (std::vector<CommandAndId>{
                {kStart, kCalibrationActive}, {kStart, kFrequency}, {kStop, kCalibrationActive}, {kStop, kFrequency}}))
      << "faults never started; the others stopped again, the refused one too";
  // The per-property flag and the receiver must both be cleared, or the device would still count
  // the failed subscription as present.
  EXPECT_FALSE(device->notification_flags[kFrequency].for_notifications);
  EXPECT_EQ(device->callbacks.notifications.function, nullptr);
  EXPECT_TRUE(logged(KAVRI_LOG_LEVEL_ERROR, {"KAVRI_ERROR_INTERNAL", "kavri_notifications_subscribe"}));

  // Offered again: a second subscription starts every notification anew.
  ASSERT_TRUE(peer.set_connect_response(device_with_notifications()));
  peer.clear_events();
  // Succeeds only if the rollback freed the receiver slot; otherwise this call would give
  // KAVRI_ERROR_ALREADY_SUBSCRIBED. All three starts being sent again shows that no flag was left
  // behind either.
  ASSERT_EQ(kavri_notifications_subscribe(device, on_notification, nullptr), KAVRI_ERROR_NO_ERROR) << log_text();
  EXPECT_EQ(starts_and_stops(peer),
            (std::vector<CommandAndId>{{kStart, kCalibrationActive}, {kStart, kFrequency}, {kStart, kFaults}}));
}

TEST_F(Notifications, AnotherFailedStartIsReturnedAsItIs) {
  ASSERT_TRUE(peer.set_connect_response(device_with_notifications()));
  create();
  // The fault answers the next start request, which is the first of the three, so the subscription
  // fails before any notification runs.
  ASSERT_TRUE(peer.add_fault(
      command_result_fault(PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_START, PRP_ERROR_ENUM_OPERATION_FAILED)));
  EXPECT_EQ(kavri_notifications_subscribe(device, on_notification, nullptr), KAVRI_ERROR_OPERATION_FAILED);
  EXPECT_EQ(device->callbacks.notifications.function, nullptr);
  // A failed subscription must not leave initial values waiting for a receiver that was never
  // kept.
  EXPECT_EQ(notification_initial_values_buffer_get_count(&device->initial_values), 0);
}

// The list is not empty, yet both of its entries are property-backed and nothing remains for this
// subscription to start. The call is refused instead of succeeding with no notifications.
TEST_F(Notifications, AListOfPropertyBackedNotificationsOnlyIsNotSupported) {
  prp_command_device_connect_response_t response = PrpServicePeer::default_connect_response();
  response.property_notification_count = 0;
  for (prp_property_enum_t property : {PRP_PROPERTY_ENUM_USER_PRESENCE, PRP_PROPERTY_ENUM_DISPLAY_ID})
    response.property_notifications[response.property_notification_count++] = property;
  ASSERT_TRUE(peer.set_connect_response(response));
  create();
  EXPECT_EQ(kavri_notifications_subscribe(device, on_notification, nullptr), KAVRI_ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(logged(KAVRI_LOG_LEVEL_ERROR, {"KAVRI_ERROR_NOT_SUPPORTED", "kavri_notifications_subscribe"}));
  // The log was not cleared after create(), so this also covers the connection: no start or stop
  // was sent at any point.
  EXPECT_TRUE(starts_and_stops(peer).empty());
}

// Carries the device into the receiver and the result of each call back out, paired with a name
// for the failure message.
struct InCallback {
  kavri_device_t* device;
  std::vector<std::pair<std::string, kavri_error_t>> results;
};

// Runs as the response receiver of kavri_command, so each call here is made while a callback is in
// progress. Elements of a braced list are evaluated left to right, which makes the calls run in
// the order written.
void call_from_receiver(const prp_command_response_union_t*, void* user) {
  auto* in = static_cast<InCallback*>(user);
  in->results = {
      {"notifications_subscribe", kavri_notifications_subscribe(in->device, on_notification, nullptr)},
      {"notifications_unsubscribe", kavri_notifications_unsubscribe(in->device)},
#if !KAVRI_LEAN
      {"lens_configuration_writable", [&] {
         // The call needs an output variable, so a lambda invoked on the spot provides one and
         // yields the result.
         uint32_t writable = 0;
         return kavri_lens_configuration_writable(in->device, &writable);
       }()},
#endif
      {"gaze_point_subscribe", kavri_gaze_point_subscribe(
                                   in->device, [](const kavri_gaze_point_t*, void*) {}, nullptr)},
  };
}

TEST_F(Notifications, OperationsFromInsideACallbackGive16) {
  create();
  const prp_command_response_union_t empty{};
  ASSERT_TRUE(peer.set_command_response(PRP_COMMAND_ENUM_CALIBRATION_START, PRP_ERROR_ENUM_NO_ERROR, empty));
  // Lives on this test's stack and is handed over by address; that works because the receiver has
  // run by the time kavri_command returns.
  InCallback in{device, {}};
  ASSERT_EQ(kavri_command(device, PRP_COMMAND_ENUM_CALIBRATION_START, nullptr, call_from_receiver, &in),
            KAVRI_ERROR_NO_ERROR);
  // With no results the loop below would check nothing and still pass.
  ASSERT_FALSE(in.results.empty()) << "the receiver ran";
  for (const auto& [name, result] : in.results) EXPECT_EQ(result, KAVRI_ERROR_CALLBACK_IN_PROGRESS) << name;
}

#if !KAVRI_LEAN
// The sync port, illumination modes and face types are a legacy tracker's.
TEST_F(Notifications, LegacyOnlyOperationsRefuseADeviceOfTheRuntime) {
  create();
  char name[64] = "";
  // All eight calls run while this list is built, so their log lines are already captured when the
  // loop looks for them.
  const std::vector<std::pair<std::string, kavri_error_t>> refused = {
      {"kavri_digital_syncport_subscribe", kavri_digital_syncport_subscribe(device, on_sync, nullptr)},
      {"kavri_digital_syncport_unsubscribe", kavri_digital_syncport_unsubscribe(device)},
      {"kavri_enumerate_illumination_modes", kavri_enumerate_illumination_modes(device, on_name, nullptr)},
      {"kavri_set_illumination_mode", kavri_set_illumination_mode(device, "bright")},
      {"kavri_get_illumination_mode", kavri_get_illumination_mode(device, name)},
      {"kavri_enumerate_face_types", kavri_enumerate_face_types(device, on_name, nullptr)},
      {"kavri_set_face_type", kavri_set_face_type(device, "adult")},
      {"kavri_get_face_type", kavri_get_face_type(device, name)},
  };
  for (const auto& [function, result] : refused) {
    EXPECT_EQ(result, KAVRI_ERROR_NOT_SUPPORTED) << function;
    // The name is searched for together with its quotes, so only the complete function name
    // matches.
    EXPECT_TRUE(logged(KAVRI_LOG_LEVEL_ERROR, {"KAVRI_ERROR_NOT_SUPPORTED", "\"" + function + "\""})) << function;
  }
  capture.clear();
  // The same function gave KAVRI_ERROR_NOT_SUPPORTED on this device above; with a null argument
  // the parameter error wins, so arguments are checked before support.
  EXPECT_EQ(kavri_set_face_type(device, nullptr), KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(kavri_digital_syncport_subscribe(device, nullptr, nullptr), KAVRI_ERROR_INVALID_PARAMETER);
  // Two refused calls, two lines: each logs once.
  EXPECT_EQ(capture.lines().size(), 2u) << log_text();
  capture.clear();
  // A null device gives the same error code but no log line, unlike a null argument on a valid
  // device.
  EXPECT_EQ(kavri_get_illumination_mode(nullptr, name), KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(kavri_notifications_subscribe(nullptr, on_notification, nullptr), KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(capture.lines().empty()) << log_text();
}

#endif

}  // namespace
