// A service device's life: creation with its URLs and failures, the device
// list, connect, reset and the release of handed-over messages.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <regex>
#include <string>

#include "platform_runtimes/common/ipc_service/src/device.h"
#include "tests/ipc_service/service_fixture.h"

namespace {

using namespace pris;
using kavri_test::quoted;

using DeviceTest = kavri_test::ServiceFixture;

TEST_F(DeviceTest, CreationNamesTheServersAndLinksTheDeviceFirst) {
  device_t* first = create("device-a");
  ASSERT_NE(first, nullptr);
  // The command URL is the embedded scheme followed by the id, while the two other servers get
  // random names in UUID shape, so the test can check their form but not their value.
  EXPECT_STREQ(first->command_url, "prp-embedded://device-a");
  const std::regex internal("prp-internal://[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(first->subscription_url, internal)) << first->subscription_url;
  EXPECT_TRUE(std::regex_match(first->timesync_url, internal)) << first->timesync_url;
  EXPECT_STRNE(first->subscription_url, first->timesync_url);
  EXPECT_STREQ(first->server->command_url, first->command_url);
  EXPECT_TRUE(device_state_command_supported(&first->state, PRP_COMMAND_ENUM_STREAM_START));
  EXPECT_EQ(recorder.count(quoted("Creating new device (device_id : 'device-a')")), 1u);
  EXPECT_EQ(recorder.count("[device-a] "), 1u);  // "Server created"
  device_t* second = create("device-b");
  ASSERT_NE(second, nullptr);
  // A new device goes in at the head of the list, so after two creations the order is device-b,
  // then device-a.
  EXPECT_EQ(service->devices, second);
  EXPECT_EQ(second->next, first);
}

TEST_F(DeviceTest, TheCommandUrlMustStayBelow256Characters) {
  EXPECT_EQ(create(std::string(241, 'i')), nullptr);
  EXPECT_EQ(recorder.count("Failed to instantiate new device, server name too long (server_name : prp-embedded://" +
                           std::string(241, 'i') + ", length : 256, max_length : 256"),
            1u);
  // The refused creation must not keep a block, whether or not it had allocated one before it
  // checked the length.
  EXPECT_EQ(counting.live(), 0u);
  ASSERT_NE(create(std::string(240, 'i')), nullptr);
}

TEST_F(DeviceTest, InternalServersFollowTheCommandServersScheme) {
  // The base URL has to be replaced before the device is created, because the internal URLs are
  // built during creation. `rfind(prefix, 0) == 0` below tests that the string starts with the
  // prefix.
  std::strcpy(service->base_url, "kavri-binders-prp://");
  device_t* device = create("device-a");
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(std::string(device->subscription_url).rfind("kavri-binders-prp://", 0), 0u);
  EXPECT_EQ(std::string(device->timesync_url).rfind("kavri-binders-prp://", 0), 0u);
}

TEST_F(DeviceTest, AnAllocationThatFailsLeavesNothingBehind) {
  // The device, then the server set and its three outgoing buffers.
  for (int succeeding = 0; succeeding < 5; ++succeeding) {
    recorder.clear();
    // The argument is how many allocations still succeed before one fails: 0 fails the device
    // itself, 1 the server set, and 2 to 4 its buffers. Passing -1 afterwards switches the
    // failures off again.
    counting.fail_after(succeeding);
    EXPECT_FALSE(device_create(service.get(), change.get())) << succeeding;
    counting.fail_after(-1);
    EXPECT_EQ(service->devices, nullptr);
    EXPECT_EQ(counting.live(), 0u) << succeeding;
    EXPECT_EQ(recorder.count(succeeding == 0 ? "Failed to allocate memory for new device (device_id : 'device-a', size"
                                             : "\"Failed to create server\""),
              1u)
        << succeeding;
  }
}

TEST_F(DeviceTest, ResetStopsARunningCalibrationEmptiesRingsAndTableAndMarksShutdown) {
  device_t* device = create("device-a");
  ASSERT_NE(device, nullptr);
  // The calibration and subscription fields are set by hand, so the reset has something to undo
  // without a client having to start it.
  device->calibration_active = 1;
  device->calibration_owner = 5;
  device->subscription_count = 3;
  client_message_t queued;
  // The queued message comes from the pool, so the reset has to give it back as well as empty the
  // ring. Dropping it would leave the pool one entry short.
  ASSERT_TRUE(message_pool_acquire_client_message(&device->pool, &queued));
  circular_buffer_write(&device->command_requests, &queued);
  device_reset(device);
  EXPECT_EQ(script.count("platmod_command_calibration_stop"), 1u);
  // The stop must be sent before the reset overwrites the device handle with all ones, otherwise
  // the platform would get the invalid value checked below.
  EXPECT_EQ(script.calls().back().handle, 0u);  // the handle the device had
  EXPECT_EQ(device->calibration_owner, PRIS_INVALID_HANDLE);
  EXPECT_EQ(device->calibration_active, 0);
  EXPECT_EQ(device->subscription_count, 0);
  EXPECT_EQ(device_state_get_device_handle(&device->state), ~uint64_t{0});
  EXPECT_TRUE(device_state_get_pending_shutdown(&device->state));
  client_message_t out;
  EXPECT_FALSE(circular_buffer_read(&device->command_requests, &out));
  // The queued message is back: the whole pool can be taken again.
  std::vector<client_message_t> all(kMessagePoolSize);
  for (auto& entry : all) ASSERT_TRUE(message_pool_acquire_client_message(&device->pool, &entry));
  for (auto& entry : all) message_pool_release_client_message(&device->pool, &entry);
  // A second reset finds no calibration.
  device_reset(device);
  // The count stays at 1 because the first reset cleared `calibration_active`, which makes the
  // second one skip the stop.
  EXPECT_EQ(script.count("platmod_command_calibration_stop"), 1u);
}

TEST_F(DeviceTest, ConnectingAgainEmptiesRingsAndCacheAndTakesTheNewState) {
  device_t* device = create("device-a");
  ASSERT_NE(device, nullptr);
  prp_property_notification_t notification{};
  notification.property = PRP_PROPERTY_ENUM_DEVICE_PAUSED;
  // One cache entry and one queued package stand for what an earlier connection left. Neither may
  // survive, or clients of the new connection would be served old data.
  property_cache_update(&device->property_cache, &notification);
  client_message_t package;
  ASSERT_TRUE(message_pool_acquire_client_message(&device->pool, &package));
  circular_buffer_write(&device->subscription_packages, &package);
  change->device_handle = 9;
  change->data.capabilities_present = 0;
  device_connected(device, change.get());
  EXPECT_FALSE(property_cache_get_initialized(&device->property_cache, PRP_PROPERTY_ENUM_DEVICE_PAUSED));
  client_message_t out;
  EXPECT_FALSE(circular_buffer_read(&device->subscription_packages, &out));
  EXPECT_EQ(device_state_get_device_handle(&device->state), 9u);
  // The change carries no capabilities here, and the device still ends up with one supported
  // command.
  EXPECT_EQ(device->state.capabilities.command_count, 1u);
}

TEST_F(DeviceTest, AHandedOverMessageComesBackThroughItsRecord) {
  device_t* device = create("device-a");
  ASSERT_NE(device, nullptr);
  // The whole pool is taken first, so the acquisition further down can succeed only through a
  // message that came back.
  std::vector<client_message_t> taken(kMessagePoolSize);
  for (auto& entry : taken) ASSERT_TRUE(message_pool_acquire_client_message(&device->pool, &entry));
  // The record bundles message, release function and device, so whoever holds it can return the
  // message without knowing the pool.
  const embedded_message_record record{taken[0].message, release_embedded_message, device};
  record.release(record.message, record.context);
  release_embedded_message(taken[1].message, nullptr);  // no device: nothing
  client_message_t again;
  ASSERT_TRUE(message_pool_acquire_client_message(&device->pool, &again));
  // Only `taken[0]` was returned, so it is the one handed out again. The next attempt fails
  // because the release without a device left `taken[1]` in use.
  EXPECT_EQ(again.message, taken[0].message);
  EXPECT_FALSE(message_pool_acquire_client_message(&device->pool, &again));
  // `again` holds the same message as `taken[0]`, so releasing the entries of `taken` returns each
  // message once.
  for (auto& entry : taken) message_pool_release_client_message(&device->pool, &entry);
}

}  // namespace
