// The generic operations against the peer: property reads and writes with
// every translated result, the stream slots, property notifications,
// calibration gating, and the refusals from inside a callback.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "clients/velmo/src/core/device_operations.h"
#include "kavri/kavri_internal.h"
#include "tests/clients/velmo/device/device_fixture.h"

namespace {

using kavri_test::DeviceOnPeer;
using kavri_test::PrpFault;
using kavri_test::PrpFaultAction;
using kavri_test::PrpPeerEvent;

using DeviceOperations = DeviceOnPeer;

// These numbers serve both ways: they select which request a PrpFault applies to, and they
// recognise requests in the peer's recorded events. A command needs its kind checked as well,
// since every command shares operation 9.
constexpr int32_t kPropertyGet = 5;
constexpr int32_t kPropertySet = 3;
constexpr int32_t kCommand = 9;

// Reads the union through its frequency member whatever property was asked for, and user must
// point to a float. Where a test passes it with another property, the call is expected to be
// refused before the receiver could run.
void on_frequency(const prp_property_union_t* value, void* user) {
  *static_cast<float*>(user) = value->advanced_gaze_output_frequency;
}
// Only the address of this function matters: the tests compare it with the function stored in a
// slot.
void any_callback() {}

// The returned code and the logged name are kept apart because they can differ: the caller may get
// a broader code while the log line keeps the specific one.
struct Translation {
  prp_error_enum_t prp;
  kavri_error_t returned;
  const char* logged;  // the name in the helper's line
};

TEST_F(DeviceOperations, PropertyReadAndWriteTranslateEveryResult) {
  create();
  float frequency = 0;
  ASSERT_EQ(kavri_property_get(device, PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, on_frequency, &frequency),
            KAVRI_ERROR_NO_ERROR);
  // 60 is the peer's own value, as nothing has been written yet. The write of 120 and the second
  // read then show that the value went to the peer and came back.
  EXPECT_EQ(frequency, 60.0f);
  prp_property_union_t value;
  // The call takes the whole union although only the float is set, so the remaining bytes are
  // zeroed first.
  std::memset(&value, 0, sizeof value);
  value.advanced_gaze_output_frequency = 120.0f;
  ASSERT_EQ(kavri_property_set(device, PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, &value),
            KAVRI_ERROR_NO_ERROR);
  ASSERT_EQ(kavri_property_get(device, PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, on_frequency, &frequency),
            KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(frequency, 120.0f) << "the peer keeps what was written";

  // Four rows return something other than the name they log. ALREADY_SUBSCRIBED and
  // TOO_MANY_SUBSCRIBERS come back as INTERNAL, NOT_AVAILABLE as OPERATION_FAILED, and
  // CONNECTION_FAILED_DRIVER as plain CONNECTION_FAILED. In the other rows both columns agree.
  const Translation cases[] = {
      {PRP_ERROR_ENUM_INTERNAL, KAVRI_ERROR_INTERNAL, "KAVRI_ERROR_INTERNAL"},
      {PRP_ERROR_ENUM_NOT_SUPPORTED, KAVRI_ERROR_NOT_SUPPORTED, "KAVRI_ERROR_NOT_SUPPORTED"},
      {PRP_ERROR_ENUM_CONNECTION_FAILED, KAVRI_ERROR_CONNECTION_FAILED, "KAVRI_ERROR_CONNECTION_FAILED"},
      {PRP_ERROR_ENUM_ALREADY_SUBSCRIBED, KAVRI_ERROR_INTERNAL, "KAVRI_ERROR_ALREADY_SUBSCRIBED"},
      {PRP_ERROR_ENUM_OPERATION_FAILED, KAVRI_ERROR_OPERATION_FAILED, "KAVRI_ERROR_OPERATION_FAILED"},
      {PRP_ERROR_ENUM_INVALID_PARAMETER, KAVRI_ERROR_INVALID_PARAMETER, "KAVRI_ERROR_INVALID_PARAMETER"},
      {PRP_ERROR_ENUM_NOT_AVAILABLE, KAVRI_ERROR_OPERATION_FAILED, "KAVRI_ERROR_NOT_AVAILABLE"},
      {PRP_ERROR_ENUM_CALIBRATION_INPROGRESS, KAVRI_ERROR_CALIBRATION_BUSY, "KAVRI_ERROR_CALIBRATION_BUSY"},
      {PRP_ERROR_ENUM_TOO_MANY_SUBSCRIBERS, KAVRI_ERROR_INTERNAL, "KAVRI_ERROR_TOO_MANY_SUBSCRIBERS"},
      {PRP_ERROR_ENUM_CONNECTION_FAILED_DRIVER, KAVRI_ERROR_CONNECTION_FAILED, "KAVRI_ERROR_CONNECTION_FAILED_DRIVER"},
      {PRP_ERROR_ENUM_UNAUTHORIZED, KAVRI_ERROR_UNAUTHORIZED, "KAVRI_ERROR_UNAUTHORIZED"},
  };
  for (const Translation& c : cases) {
    SCOPED_TRACE(c.logged);
    for (const int32_t operation : {kPropertyGet, kPropertySet}) {
      // A fault left at its default repeat setting is used up by one request, so each pass arms
      // its own. With 11 rows and two operations that makes 22 faults, each consumed before the
      // next is added.
      PrpFault fault;
      fault.operation = operation;
      fault.action = PrpFaultAction::result;
      fault.value = c.prp;
      ASSERT_TRUE(peer.add_fault(fault));
      // Without this, a line from an earlier row could satisfy the log check below.
      capture.clear();
      // Neither 60 nor 120, the values the peer has held, so a receiver that ran despite the error
      // would be noticed. The set never touches frequency, so the check only bites for the get.
      frequency = -1;
      const kavri_error_t result =
          operation == kPropertyGet
              ? kavri_property_get(device, PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, on_frequency, &frequency)
              : kavri_property_set(device, PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, &value);
      EXPECT_EQ(result, c.returned);
      EXPECT_EQ(frequency, -1) << "no value on failure";
      EXPECT_TRUE(logged(KAVRI_LOG_LEVEL_ERROR, {c.logged})) << log_text();
    }
  }
}

TEST_F(DeviceOperations, PropertyHelpersCheckTheirArgumentsFirst) {
  create();
  float frequency = 0;
  // Taken after creation, so the final comparison covers only the calls made in this test.
  const size_t requests = peer.requests().size();
  // This call has to come first: create() has just cleared the log, and the next check needs it
  // still empty.
  EXPECT_EQ(kavri_property_get(nullptr, PRP_PROPERTY_ENUM_DEVICE_NAME, on_frequency, &frequency),
            KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(capture.lines().empty()) << "a null device is refused without a line";
  EXPECT_EQ(kavri_property_get(device, PRP_PROPERTY_ENUM_DEVICE_NAME, nullptr, &frequency),
            KAVRI_ERROR_INVALID_PARAMETER);
  // The user pointer is mandatory for a read, just like the receiver.
  EXPECT_EQ(kavri_property_get(device, PRP_PROPERTY_ENUM_DEVICE_NAME, on_frequency, nullptr),
            KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(kavri_property_set(device, PRP_PROPERTY_ENUM_DEVICE_NAME, nullptr), KAVRI_ERROR_INVALID_PARAMETER);
  // The device does not offer this property, and that is decided on the client side: the refusal
  // is logged, but the request count stays the same.
  EXPECT_EQ(kavri_property_get(device, PRP_PROPERTY_ENUM_FAULTS, on_frequency, &frequency),
            KAVRI_ERROR_NOT_SUPPORTED);
  // One line for each refusal after the null device: missing receiver, missing user pointer,
  // missing value and unsupported property.
  EXPECT_EQ(capture.lines().size(), 4u) << log_text();
  EXPECT_EQ(peer.requests().size(), requests) << "nothing sent";
}

TEST_F(DeviceOperations, StreamSlotsRefuseDoublesAndKeepSubscriptionsOverALostConnection) {
  create();
  // Each stream has a single slot, so the second subscribe is refused even though it passes the
  // very same callback.
  EXPECT_EQ(kavri_stream_subscribe(device, KAVRI_STREAM_GAZE_POINT, any_callback, nullptr), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(kavri_stream_subscribe(device, KAVRI_STREAM_GAZE_POINT, any_callback, nullptr),
            KAVRI_ERROR_ALREADY_SUBSCRIBED);
  // The slot is occupied at this point, yet the answer is about the null callback: arguments are
  // checked before the slot.
  EXPECT_EQ(kavri_stream_subscribe(device, KAVRI_STREAM_GAZE_POINT, nullptr, nullptr), KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(kavri_stream_subscribe(device, KAVRI_STREAM_HEAD_POSE, any_callback, nullptr), KAVRI_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(kavri_stream_unsubscribe(device, KAVRI_STREAM_GAZE_POINT), KAVRI_ERROR_NO_ERROR);
  // The first unsubscribe emptied the slot, so a repeat is an error and not a silent success.
  EXPECT_EQ(kavri_stream_unsubscribe(device, KAVRI_STREAM_GAZE_POINT), KAVRI_ERROR_NOT_SUBSCRIBED);
  // Compound streams have their own pair of calls but follow the same one-subscriber rule. This
  // subscription is left in place on purpose of the last line, which removes it after the peer has
  // stopped.
  EXPECT_EQ(kavri_compound_stream_subscribe(device, KAVRI_STREAM_USER_POSITION_GUIDE, any_callback, nullptr),
            KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(kavri_compound_stream_subscribe(device, KAVRI_STREAM_USER_POSITION_GUIDE, any_callback, nullptr),
            KAVRI_ERROR_ALREADY_SUBSCRIBED);

  // The runtime goes away: the subscription is recorded anyway, the log shows it.
  peer.stop();
  // Drops the lines of the refusals above, so the connection failure found next was logged after
  // the peer stopped.
  capture.clear();
  EXPECT_EQ(kavri_stream_subscribe(device, KAVRI_STREAM_GAZE_ORIGIN, any_callback, nullptr), KAVRI_ERROR_NO_ERROR);
  EXPECT_TRUE(logged(KAVRI_LOG_LEVEL_ERROR, {"KAVRI_ERROR_CONNECTION_FAILED"})) << log_text();
  // The slots are indexed by the protocol's stream number, not by the KAVRI_STREAM value passed to
  // the subscribe.
  EXPECT_EQ(device->callbacks.streams[PRP_STREAM_ENUM_GAZE_ORIGIN].function, any_callback);
  // The recorded slot counts as taken even though the peer never heard of it, so a caller must
  // unsubscribe before trying again.
  EXPECT_EQ(kavri_stream_subscribe(device, KAVRI_STREAM_GAZE_ORIGIN, any_callback, nullptr),
            KAVRI_ERROR_ALREADY_SUBSCRIBED);
  EXPECT_EQ(kavri_property_subscribe(device, PRP_PROPERTY_ENUM_DEVICE_NAME, any_callback, nullptr),
            KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(device->callbacks.properties[PRP_PROPERTY_ENUM_DEVICE_NAME].function, any_callback);
  // Removing subscriptions also succeeds without a peer, both for those recorded after the loss
  // and for the compound stream subscribed before it.
  EXPECT_EQ(kavri_property_unsubscribe(device, PRP_PROPERTY_ENUM_DEVICE_NAME), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(kavri_stream_unsubscribe(device, KAVRI_STREAM_GAZE_ORIGIN), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(kavri_compound_stream_unsubscribe(device, KAVRI_STREAM_USER_POSITION_GUIDE), KAVRI_ERROR_NO_ERROR);
}

TEST_F(DeviceOperations, ANotificationIsStartedOnceForBothKindsAndStoppedWithTheLast) {
  create();
  const prp_property_enum_t name = PRP_PROPERTY_ENUM_DEVICE_NAME;
  // The notification kind goes first and causes the start. The property subscribe that follows
  // joins the running notification instead of starting another.
  ASSERT_EQ(kavri_property_notification_start(device, name, false, false), KAVRI_ERROR_NO_ERROR);
  ASSERT_EQ(kavri_property_subscribe(device, name, any_callback, nullptr), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(kavri_property_subscribe(device, name, any_callback, nullptr), KAVRI_ERROR_ALREADY_SUBSCRIBED);
  // One start and one read of the current value; both kinds queued on one entry.
  int starts = 0, reads = 0;
  // The whole recorded list is counted, so the totals cover creation, the first start, the
  // subscribe that joined it and the refused second subscribe.
  for (const PrpPeerEvent& event : peer.requests()) {
    starts += event.operation == kCommand && event.request_kind == PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_START;
    reads += event.operation == kPropertyGet;
  }
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(reads, 1);
  // Both kinds share one queued entry, each marked by its own flag, so the value read once can
  // serve both.
  ASSERT_EQ(notification_initial_values_buffer_get_count(&device->initial_values), 1);
  EXPECT_TRUE(device->initial_values.entries[0].for_notification);
  EXPECT_TRUE(device->initial_values.entries[0].for_property_callback);
  EXPECT_STREQ(device->initial_values.entries[0].value.device_name.text, "peer");

  // From here the two kinds leave one after the other. Dropping the property callback sends
  // nothing while the notification kind remains; dropping that one as well sends the stop.
  const size_t before = peer.requests().size();
  EXPECT_EQ(kavri_property_unsubscribe(device, name), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(kavri_property_unsubscribe(device, name), KAVRI_ERROR_NOT_SUBSCRIBED);
  EXPECT_EQ(peer.requests().size(), before) << "the other kind still wants the notification";
  EXPECT_EQ(kavri_property_notification_stop(device, name, false), KAVRI_ERROR_NO_ERROR);
  // The peer is a separate process, so its record of the stop is waited for before the last event
  // is inspected.
  ASSERT_TRUE(peer.wait_for_requests(before + 1));
  EXPECT_EQ(peer.requests().back().request_kind, PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_STOP);
  // The queued initial value goes away with the last interested kind, so nothing is left to
  // deliver for a stopped notification.
  EXPECT_EQ(notification_initial_values_buffer_get_count(&device->initial_values), 0);
  EXPECT_EQ(kavri_property_subscribe(device, PRP_PROPERTY_ENUM_FAULTS, any_callback, nullptr),
            KAVRI_ERROR_NOT_SUPPORTED);
}

// A refused property subscribe keeps no callback, so no unsubscribe could
// send the stop its start's flag stands for: the subscribe sends it, and a
// retry starts the notification anew instead of merely reading the value.
TEST_F(DeviceOperations, ARefusedPropertySubscribeStopsItsStartAndCanBeRetried) {
  create();
  PrpFault fault;  // once
  fault.operation = kCommand;
  fault.kind = PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_START;
  fault.action = PrpFaultAction::refuse;
  fault.value = PRP_ERROR_ENUM_TOO_MANY_SUBSCRIBERS;
  ASSERT_TRUE(peer.add_fault(fault));
  const prp_property_enum_t name = PRP_PROPERTY_ENUM_DEVICE_NAME;
  size_t before = peer.requests().size();
  // Only the failure itself is required here, not a particular code. What matters is the state
  // left behind: no stored callback and no flag.
  EXPECT_NE(kavri_property_subscribe(device, name, any_callback, nullptr), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(device->callbacks.properties[name].function, nullptr) << "nothing stored";
  EXPECT_FALSE(device->notification_flags[name].for_property_callback);
  // Two requests are expected from the one call: the refused start and the stop that undoes it.
  ASSERT_TRUE(peer.wait_for_requests(before + 2));
  EXPECT_EQ(peer.requests().back().request_kind, PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_STOP);
  EXPECT_EQ(kavri_property_unsubscribe(device, name), KAVRI_ERROR_NOT_SUBSCRIBED);

  before = peer.requests().size();
  EXPECT_EQ(kavri_property_subscribe(device, name, any_callback, nullptr), KAVRI_ERROR_NO_ERROR);
  ASSERT_TRUE(peer.wait_for_requests(before + 1));
  // Indexing with before picks the first request of the retry, so a value read that follows the
  // start does not disturb the check. Had the flag stayed set, a read would stand here instead.
  EXPECT_EQ(peer.requests()[before].operation, kCommand);
  EXPECT_EQ(peer.requests()[before].request_kind, PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_START);
}

// Translated failures name the operation that met them.
TEST_F(DeviceOperations, FailureLinesNameTheirOperation) {
  create();
  PrpFault fault;
  fault.operation = kCommand;
  fault.kind = PRP_COMMAND_ENUM_STREAM_START;
  fault.action = PrpFaultAction::result;
  fault.value = PRP_ERROR_ENUM_OPERATION_FAILED;
  ASSERT_TRUE(peer.add_fault(fault));
  EXPECT_EQ(kavri_stream_subscribe(device, KAVRI_STREAM_GAZE_POINT, any_callback, nullptr),
            KAVRI_ERROR_OPERATION_FAILED);
  // The line names the inner function, not the public kavri_stream_subscribe. The quotation marks
  // are part of the match, so changing the log format breaks this check.
  EXPECT_TRUE(logged(KAVRI_LOG_LEVEL_ERROR, {"\"KAVRI_ERROR_OPERATION_FAILED\"", "in function \"device_stream_subscribe\""}))
      << log_text();
}

TEST_F(DeviceOperations, CalibrationCommandsAreGatedByTheCalibratingFlag) {
  // with_commands replaces the whole command list, so any command left out counts as unsupported.
  // The LOGS_RETRIEVE call near the end relies on that.
  ASSERT_TRUE(peer.set_connect_response(with_commands(
      {PRP_COMMAND_ENUM_DEVICE_CONNECT, PRP_COMMAND_ENUM_CALIBRATION_START, PRP_COMMAND_ENUM_CALIBRATION_STOP,
       PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_2D})));
  create();
  // A zeroed payload is enough, since no receiver is passed and only the result code of each
  // scripted answer matters.
  const prp_command_response_union_t empty{};
  EXPECT_EQ(kavri_command(device, PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_2D, nullptr, nullptr, nullptr),
            KAVRI_ERROR_CALIBRATION_NOT_STARTED);
  EXPECT_EQ(kavri_command(device, PRP_COMMAND_ENUM_CALIBRATION_STOP, nullptr, nullptr, nullptr),
            KAVRI_ERROR_CALIBRATION_NOT_STARTED);
  // A failed start leaves the flag clear.
  ASSERT_TRUE(peer.set_command_response(PRP_COMMAND_ENUM_CALIBRATION_START, PRP_ERROR_ENUM_OPERATION_FAILED, empty));
  EXPECT_EQ(kavri_command(device, PRP_COMMAND_ENUM_CALIBRATION_START, nullptr, nullptr, nullptr),
            KAVRI_ERROR_OPERATION_FAILED);
  // The stop is used as a probe: it answers NOT_STARTED only while the flag is clear, which shows
  // that the failed start did not set it.
  EXPECT_EQ(kavri_command(device, PRP_COMMAND_ENUM_CALIBRATION_STOP, nullptr, nullptr, nullptr),
            KAVRI_ERROR_CALIBRATION_NOT_STARTED);
  // Replaces the failing answer scripted above. From here the peer would accept all three
  // commands, so the refusals of the second start and the late collect come from the client's flag
  // and not from the peer.
  ASSERT_TRUE(peer.set_command_response(PRP_COMMAND_ENUM_CALIBRATION_START, PRP_ERROR_ENUM_NO_ERROR, empty));
  ASSERT_TRUE(peer.set_command_response(PRP_COMMAND_ENUM_CALIBRATION_STOP, PRP_ERROR_ENUM_NO_ERROR, empty));
  ASSERT_TRUE(peer.set_command_response(PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_2D, PRP_ERROR_ENUM_NO_ERROR, empty));
  EXPECT_EQ(kavri_command(device, PRP_COMMAND_ENUM_CALIBRATION_START, nullptr, nullptr, nullptr),
            KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(kavri_command(device, PRP_COMMAND_ENUM_CALIBRATION_START, nullptr, nullptr, nullptr),
            KAVRI_ERROR_CALIBRATION_ALREADY_STARTED);
  EXPECT_EQ(kavri_command(device, PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_2D, nullptr, nullptr, nullptr),
            KAVRI_ERROR_NO_ERROR);
  // A successful stop clears the flag, which is why the same collect that has just worked is
  // refused straight afterwards.
  EXPECT_EQ(kavri_command(device, PRP_COMMAND_ENUM_CALIBRATION_STOP, nullptr, nullptr, nullptr),
            KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(kavri_command(device, PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_2D, nullptr, nullptr, nullptr),
            KAVRI_ERROR_CALIBRATION_NOT_STARTED);
  EXPECT_EQ(kavri_command(device, PRP_COMMAND_ENUM_LOGS_RETRIEVE, nullptr, nullptr, nullptr),
            KAVRI_ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(logged(KAVRI_LOG_LEVEL_ERROR, {"KAVRI_ERROR_CALIBRATION_ALREADY_STARTED", "kavri_command"}))
      << log_text();
}

// What every device operation answers from inside a command's response receiver.
struct InCallback {
  // The api and device go in, and the results come out in call order. The test judges them only
  // after the command has returned.
  kavri_api_t* api;
  kavri_device_t* device;
  std::vector<std::pair<std::string, kavri_error_t>> results;
};

// Runs as a response receiver while kavri_command is still on the stack. Both destroys are in the
// list because they too must be refused; one that went through would leave the later calls and
// TearDown with a dead handle.
void call_everything(const prp_command_response_union_t*, void* user) {
  auto* in = static_cast<InCallback*>(user);
  kavri_device_t* d = in->device;
  // Real storage is passed for the out parameters so that a refusal cannot be mistaken for a
  // null-argument error. Their contents are never read.
  kavri_supported_t supported;
  kavri_device_info_t info;
  kavri_timesync_data_t sync;
  uint32_t state;
  char text[512];
  float frequency;
  prp_property_union_t value{};
  kavri_device_t* other = nullptr;
  // The lambdas capture locals by reference, so the list must not outlive this function. Each name
  // travels with its result, so a failing check can tell which operation it was.
  const std::vector<std::pair<std::string, std::function<kavri_error_t()>>> calls = {
      {"device_create", [&] { return kavri_device_create(in->api, "kavri-prp://x", KAVRI_FIELD_OF_USE_ANALYTICAL, &other); }},
      {"device_destroy", [&] { return kavri_device_destroy(d); }},
      {"get_device_info", [&] { return kavri_get_device_info(d, &info); }},
      {"capability_supported", [&] { return kavri_capability_supported(d, KAVRI_CAPABILITY_CALIBRATION_2D, &supported); }},
      {"stream_supported", [&] { return kavri_stream_supported(d, KAVRI_STREAM_GAZE_POINT, &supported); }},
      {"internal_capability", [&] { return kavri_internal_capability_supported(d, KAVRI_INTERNAL_CAPABILITY_DEVICE_LOGS, &supported); }},
      {"internal_stream", [&] { return kavri_internal_stream_supported(d, KAVRI_INTERNAL_STREAM_CUSTOM, &supported); }},
      {"get_state_bool", [&] { return kavri_get_state_bool(d, KAVRI_STATE_DEVICE_PAUSED, &state); }},
      {"get_state_string", [&] { return kavri_get_state_string(d, KAVRI_STATE_WARNING, text); }},
      {"timesync", [&] { return kavri_timesync(d, &sync); }},
      {"update_timesync", [&] { return kavri_update_timesync(d); }},
      {"reconnect", [&] { return kavri_device_reconnect(d); }},
      {"property_get", [&] { return kavri_property_get(d, PRP_PROPERTY_ENUM_DEVICE_NAME, on_frequency, &frequency); }},
      {"property_set", [&] { return kavri_property_set(d, PRP_PROPERTY_ENUM_DEVICE_NAME, &value); }},
      {"property_subscribe", [&] { return kavri_property_subscribe(d, PRP_PROPERTY_ENUM_DEVICE_NAME, any_callback, nullptr); }},
      {"property_unsubscribe", [&] { return kavri_property_unsubscribe(d, PRP_PROPERTY_ENUM_DEVICE_NAME); }},
      {"stream_subscribe", [&] { return kavri_stream_subscribe(d, KAVRI_STREAM_GAZE_POINT, any_callback, nullptr); }},
      {"stream_unsubscribe", [&] { return kavri_stream_unsubscribe(d, KAVRI_STREAM_GAZE_POINT); }},
      {"compound_subscribe", [&] { return kavri_compound_stream_subscribe(d, KAVRI_STREAM_USER_POSITION_GUIDE, any_callback, nullptr); }},
      {"command", [&] { return kavri_command(d, PRP_COMMAND_ENUM_CALIBRATION_STOP, nullptr, nullptr, nullptr); }},
      {"api_destroy", [&] { return kavri_api_destroy(in->api); }},
  };
  for (const auto& [name, call] : calls) in->results.emplace_back(name, call());
}

TEST_F(DeviceOperations, EveryOperationFromInsideACallbackGives16) {
  create();
  const prp_command_response_union_t empty{};
  // The command has to succeed for its receiver to run at all.
  ASSERT_TRUE(peer.set_command_response(PRP_COMMAND_ENUM_CALIBRATION_START, PRP_ERROR_ENUM_NO_ERROR, empty));
  InCallback in{capture.api, device, {}};
  ASSERT_EQ(kavri_command(device, PRP_COMMAND_ENUM_CALIBRATION_START, nullptr, call_everything, &in),
            KAVRI_ERROR_NO_ERROR);
  // Without this check an empty list would let the loop below pass with nothing tested.
  ASSERT_FALSE(in.results.empty()) << "the receiver ran";
  for (const auto& [name, result] : in.results) EXPECT_EQ(result, KAVRI_ERROR_CALLBACK_IN_PROGRESS) << name;
  // And the thread is out of the callback again.
  kavri_supported_t supported;
  EXPECT_EQ(kavri_stream_supported(device, KAVRI_STREAM_GAZE_POINT, &supported), KAVRI_ERROR_NO_ERROR);
  // Starts at zero so that the last check proves the clock was written.
  int64_t now = 0;
  EXPECT_EQ(kavri_system_clock(capture.api, &now), KAVRI_ERROR_NO_ERROR);
  EXPECT_GT(now, 0);
}

}  // namespace
