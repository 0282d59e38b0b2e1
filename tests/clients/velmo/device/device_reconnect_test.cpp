// Reconnection after the runtime restarted: a fresh connect response and
// clock, and every recorded subscription started again in its fixed order.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "clients/velmo/src/core/device_operations.h"
#include "flavor/flavor.h"
#include "tests/clients/velmo/device/device_fixture.h"

namespace {

using kavri_test::DeviceOnPeer;
using kavri_test::PrpChannel;
using kavri_test::PrpPeerEvent;
using kavri_test::PrpServicePeer;

using DeviceReconnect = DeviceOnPeer;

// The tests connect a device to a peer, restart or stop that peer, then call
// kavri_device_reconnect and read back what the peer received. The fixture supplies the device,
// the peer and the captured log. A changed connect response is set before the peer restarts, so
// that the new instance answers with it, and commands_of_last_instance narrows the peer's record
// to the instance that the reconnection reached. Callbacks are registered only to fill the
// device's subscription tables; the assertions look at requests, logs and the initial-values
// queue, not at deliveries.
void any_callback() {}

// (command, argument) of every command request of the peer's newest instance.
std::vector<std::pair<uint32_t, uint32_t>> commands_of_last_instance(PrpServicePeer& peer) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  const std::vector<PrpPeerEvent> requests = peer.requests();
  // The newest instance is read from the last request, so this relies on requests being listed in
  // order of arrival. With no requests the 0 goes unused, because the loop has nothing to visit.
  const int32_t last = requests.empty() ? 0 : requests.back().instance;
  auto message = std::make_unique<prp_message_t>();
  for (const PrpPeerEvent& event : requests) {
    if (event.instance != last || event.operation != PRP_OPERATION_ENUM_COMMAND_REQUEST) continue;
    // A request that cannot be decoded is left out, so in the tests below it shows up as a wrong
    // number of commands.
    if (!event.decode(message.get())) continue;
    // Every start request carries its one id in the payload's first word.
    out.emplace_back(message->kind, message->payload.command_request.custom_stream_start);
  }
  return out;
}

TEST_F(DeviceReconnect, RestoresEverySubscriptionInOrderAndQueuesWatchedValues) {
  create();
  const prp_property_enum_t name = PRP_PROPERTY_ENUM_DEVICE_NAME;
  const prp_property_enum_t frequency = PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY;
  // Recorded in an order unlike the restart's.
  ASSERT_EQ(kavri_stream_subscribe(device, KAVRI_STREAM_GAZE_ORIGIN, any_callback, nullptr), KAVRI_ERROR_NO_ERROR);
  ASSERT_EQ(kavri_compound_stream_subscribe(device, KAVRI_STREAM_USER_POSITION_GUIDE, any_callback, nullptr),
            KAVRI_ERROR_NO_ERROR);
  ASSERT_EQ(kavri_property_subscribe(device, frequency, any_callback, nullptr), KAVRI_ERROR_NO_ERROR);
  ASSERT_EQ(kavri_stream_subscribe(device, KAVRI_STREAM_GAZE_POINT, any_callback, nullptr), KAVRI_ERROR_NO_ERROR);
  // The name is watched last but expected before the frequency, just as the gaze point is
  // subscribed after the gaze origin but expected before it. A restart that merely replayed the
  // calls in order would fail the comparison.
  ASSERT_EQ(kavri_property_notification_start(device, name, false, true), KAVRI_ERROR_NO_ERROR);
  // The keyed tables have their storage here; their subscribe operations come later.
  device->callbacks.custom_streams.entries[0] = {77, any_callback, nullptr};
  device->callbacks.custom_streams.count = 1;
  device->callbacks.algo_debug_streams.entries[0] = {5, any_callback, nullptr};
  device->callbacks.algo_debug_streams.count = 1;
  // Emptied here so that the count of 2 checked after the reconnection cannot include values
  // queued by the two property subscriptions above.
  notification_initial_values_buffer_clear(&device->initial_values);

  prp_command_device_connect_response_t response = PrpServicePeer::default_connect_response();
  // This text must come back in the connection's log line, which ties that line to the new
  // response rather than the first one.
  snprintf(response.runtime_build_version, sizeof response.runtime_build_version, "%s", "peer-2");
  ASSERT_TRUE(peer.set_connect_response(response));
  ASSERT_TRUE(peer.restart()) << peer.error();
  // Drops what was logged up to now, so the connection message checked below can only come from
  // the reconnection.
  capture.clear();
  ASSERT_EQ(kavri_device_reconnect(device), KAVRI_ERROR_NO_ERROR) << log_text();

  const std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {PRP_COMMAND_ENUM_DEVICE_CONNECT, 0},
      {PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_START, name},
      {PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_START, frequency},
      {PRP_COMMAND_ENUM_STREAM_START, PRP_STREAM_ENUM_GAZE_POINT},
      {PRP_COMMAND_ENUM_STREAM_START, PRP_STREAM_ENUM_GAZE_ORIGIN},
      {PRP_COMMAND_ENUM_COMPOUND_STREAM_START, PRP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ},
      {PRP_COMMAND_ENUM_CUSTOM_STREAM_START, 77},
      {PRP_COMMAND_ENUM_ALGO_DEBUG_STREAM_START, 5},
  };
  std::vector<std::pair<uint32_t, uint32_t>> seen = commands_of_last_instance(peer);
  // A missing or extra command stops the test here, which also guarantees that seen[0] exists
  // before it is overwritten.
  ASSERT_EQ(seen.size(), expected.size());
  seen[0].second = 0;  // the device-connect request's payload is no id
  EXPECT_EQ(seen, expected);

  // Only the full library logs the connection.
  EXPECT_EQ(logged(KAVRI_LOG_LEVEL_INFO, {"Connected to platform module with build version \"peer-2\""}),
            !kavri::flavor::lean)
      << log_text();
  EXPECT_EQ(notification_initial_values_buffer_get_count(&device->initial_values), 2)
      << "the current value of every watched property waits for delivery";
  // Instance 1 is the peer after its restart, so clock exchanges with the first instance do not
  // count. The wait ends once exactly four timesync requests have been recorded for it.
  EXPECT_TRUE(peer.wait_for([](const std::vector<PrpPeerEvent>& events) {
    int count = 0;
    for (const PrpPeerEvent& e : events)
      count += e.instance == 1 && e.channel == PrpChannel::timesync &&
               e.kind == kavri_test::PrpPeerEventKind::request;
    return count == 4;
  }));
}

// One subscription is made, a reconnection fails while the peer is stopped, and a second one
// succeeds once it runs again. The subscription is never repeated by the test, so its start
// request must come from the device's own record.
TEST_F(DeviceReconnect, AnUnreachableRuntimeKeepsTheRecordForTheNextAttempt) {
  create();
  ASSERT_EQ(kavri_stream_subscribe(device, KAVRI_STREAM_GAZE_POINT, any_callback, nullptr), KAVRI_ERROR_NO_ERROR);
  peer.stop();
  EXPECT_EQ(kavri_device_reconnect(device), KAVRI_ERROR_CONNECTION_FAILED);
  EXPECT_TRUE(logged(KAVRI_LOG_LEVEL_ERROR, {"DEVICE_ERROR_CONNECTION_FAILED"})) << log_text();
  EXPECT_TRUE(logged(KAVRI_LOG_LEVEL_ERROR, {"KAVRI_ERROR_CONNECTION_FAILED", "kavri_device_reconnect"}))
      << log_text();
  ASSERT_TRUE(peer.start()) << peer.error();
  ASSERT_EQ(kavri_device_reconnect(device), KAVRI_ERROR_NO_ERROR) << log_text();
  const auto seen = commands_of_last_instance(peer);
  // Exactly two commands, the connect and one stream start: the failed attempt neither lost the
  // subscription nor recorded it twice.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], std::make_pair(static_cast<uint32_t>(PRP_COMMAND_ENUM_STREAM_START),
                                    static_cast<uint32_t>(PRP_STREAM_ENUM_GAZE_POINT)));
}

// The device is created while the peer still gives its default response, so only the reconnection
// meets the upgrade flag. The peer does answer here, which is why the expected error differs from
// that of an unreachable runtime.
TEST_F(DeviceReconnect, AFirmwareUpgradeAfterRestartIsReported) {
  create();
  prp_command_device_connect_response_t response = PrpServicePeer::default_connect_response();
  response.firmware_upgrade_in_progress = true;
  ASSERT_TRUE(peer.set_connect_response(response));
  ASSERT_TRUE(peer.restart()) << peer.error();
  EXPECT_EQ(kavri_device_reconnect(device), KAVRI_ERROR_FIRMWARE_UPGRADE_IN_PROGRESS);
  EXPECT_TRUE(logged(KAVRI_LOG_LEVEL_ERROR, {"DEVICE_ERROR_FIRMWARE_UPGRADE_IN_PROGRESS"})) << log_text();
}

}  // namespace
