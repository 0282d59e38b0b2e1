// What only the lean library's devices do: creation with a descriptor
// provider, the sync port as a PRP stream, and the wait when a device's wait
// object cannot be taken.
#include <atomic>
#include <chrono>
#include <vector>

#include "clients/velmo/src/core/callback_delivery.h"
#include "kavri/kavri_device.h"
#include "kavri/kavri_internal.h"
#include "kavri/kavri_subscriptions.h"
#include "tests/clients/velmo/delivery/delivery_fixture.h"

namespace {

using kavri_test::DeliveryOnPeer;
using kavri_test::PrpServicePeer;

using LeanDevice = DeliveryOnPeer;

struct Provider {
  std::atomic<int> asked{0}, released{0};
  static int get_fd(const char*, bool, void* self) {
    static_cast<Provider*>(self)->asked.fetch_add(1);
    return -1;
  }
  static int release_fd(int, void* self) {
    static_cast<Provider*>(self)->released.fetch_add(1);
    return 0;
  }
};

// The transport of this build opens its own sockets: a provider is copied
// into the device and offered to the client, but never asked.
TEST_F(LeanDevice, ADescriptorProviderIsKeptButNeverAsked) {
  Provider provider;
  const kavri_fd_device_context_t given{Provider::get_fd, Provider::release_fd, &provider};
  ASSERT_EQ(device_create(capture.api, nullptr, &device, peer.url().c_str(), &given, KAVRI_FIELD_OF_USE_ANALYTICAL),
            DEVICE_ERROR_NO_ERROR)
      << log_text();
  EXPECT_EQ(device->fd_context.user_data, &provider);
  ASSERT_EQ(kavri_device_reconnect(device), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(provider.asked.load(), 0);
  EXPECT_EQ(provider.released.load(), 0);

  // The bridges read the provider through a configuration's fd_context.
  prp_client_config_t config{};
  EXPECT_EQ(prp_client_to_kavri_get_fd("name", PRP_CLIENT_FD_MODE_LEGACY_MAIN, nullptr), -1);
  EXPECT_EQ(device_to_kavri_release_fd(3, nullptr), 0);
  const kavri_fd_device_context_t empty{};
  config.fd_context = &empty;
  EXPECT_EQ(prp_client_to_kavri_get_fd("name", PRP_CLIENT_FD_MODE_DEFAULT, &config), -1);
  EXPECT_EQ(device_to_kavri_release_fd(3, &config), 0);
  config.fd_context = &device->fd_context;
  EXPECT_EQ(prp_client_to_kavri_get_fd("name", PRP_CLIENT_FD_MODE_LEGACY_MAIN, &config), -1);
  EXPECT_EQ(device_to_kavri_release_fd(3, &config), 0);
  EXPECT_EQ(provider.asked.load(), 1);
  EXPECT_EQ(provider.released.load(), 1);
}

struct SyncSample {
  uint32_t value;
  int64_t device_time, host_time;
};

void on_sync(uint32_t value, int64_t device_time, int64_t host_time, void* self) {
  static_cast<std::vector<SyncSample>*>(self)->push_back({value, device_time, host_time});
}

TEST_F(LeanDevice, TheSyncPortIsAPrpStreamDeliveredAsValues) {
  prp_command_device_connect_response_t response = PrpServicePeer::default_connect_response();
  response.streams[response.stream_count++] = PRP_STREAM_ENUM_DIGITAL_SYNC_PORT;
  ASSERT_TRUE(peer.set_connect_response(response));
  create();
  std::vector<SyncSample> samples;
  ASSERT_EQ(kavri_digital_syncport_subscribe(device, on_sync, &samples), KAVRI_ERROR_NO_ERROR) << log_text();
  prp_stream_union_t p{};
  p.digital_syncport = {7'000'000'123, 0x80000001u};
  const std::vector<uint8_t> frame = peer.stream_package(PRP_STREAM_ENUM_DIGITAL_SYNC_PORT, p);
  ASSERT_FALSE(frame.empty());
  send({frame});
  ASSERT_TRUE(pump_until([&] { return samples.size() == 1; })) << log_text();
  EXPECT_EQ(samples[0].value, 0x80000001u);
  EXPECT_EQ(samples[0].device_time, 7'000'000'123);
  EXPECT_EQ(samples[0].host_time, 7'000'000'123 + offset());
  EXPECT_EQ(kavri_digital_syncport_unsubscribe(device), KAVRI_ERROR_NO_ERROR);
}

// Public stream 13 and internal stream 18 are the lean library's PRP streams
// 38 and 37; the face type capability asks whether property 29 can be read,
// internal capability 12 whether property 28 can be enumerated.
TEST_F(LeanDevice, TheLeanStreamsAndCapabilitiesFollowTheDevicesLists) {
  prp_command_device_connect_response_t response = PrpServicePeer::default_connect_response();
  response.streams[response.stream_count++] = PRP_STREAM_ENUM_GAZE;
  response.streams[response.stream_count++] = PRP_STREAM_ENUM_FACIAL_LANDMARKS_3D;
  response.property_gets[response.property_get_count++] = PRP_PROPERTY_ENUM_FACE_TYPE;
  response.property_enumerations[response.property_enumeration_count++] = PRP_PROPERTY_ENUM_FACIAL_LANDMARK_GROUPS;
  ASSERT_TRUE(peer.set_connect_response(response));
  create();
  kavri_supported_t supported = KAVRI_NOT_SUPPORTED;
  EXPECT_EQ(kavri_stream_supported(device, static_cast<kavri_stream_t>(13), &supported), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(supported, KAVRI_SUPPORTED);
  supported = KAVRI_NOT_SUPPORTED;
  EXPECT_EQ(kavri_internal_stream_supported(device, static_cast<kavri_internal_stream_t>(18), &supported),
            KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(supported, KAVRI_SUPPORTED);
  EXPECT_EQ(kavri_stream_supported(device, KAVRI_STREAM_DIGITAL_SYNC_PORT, &supported), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(supported, KAVRI_NOT_SUPPORTED) << "the sync port only with PRP stream 36";
  EXPECT_EQ(kavri_capability_supported(device, KAVRI_CAPABILITY_FACE_TYPE, &supported), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(supported, KAVRI_SUPPORTED);
  EXPECT_EQ(kavri_internal_capability_supported(device, static_cast<kavri_internal_capability_t>(12), &supported),
            KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(supported, KAVRI_SUPPORTED);
}

TEST_F(LeanDevice, WithoutTheSyncPortStreamTheSubscriptionIsRefused) {
  create();
  std::vector<SyncSample> samples;
  EXPECT_EQ(kavri_digital_syncport_subscribe(device, on_sync, &samples), KAVRI_ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(logged(KAVRI_LOG_LEVEL_ERROR, {"KAVRI_ERROR_NOT_SUPPORTED", "kavri_digital_syncport_subscribe"}));
}

// A device whose wait object is held elsewhere does not end the wait early
// (a pump loop would spin): the wait runs out its time-out over the others,
// then sends the caller to process; every object it took is given back.
TEST_F(LeanDevice, AWaitOverADeviceItCannotTakeRunsOutItsTimeOutAndReportsData) {
  create();
  kavri_device_t* second = nullptr;
  kavri_device_t* third = nullptr;
  ASSERT_EQ(kavri_device_create(capture.api, peer.url().c_str(), KAVRI_FIELD_OF_USE_ANALYTICAL, &second),
            KAVRI_ERROR_NO_ERROR);
  ASSERT_EQ(kavri_device_create(capture.api, peer.url().c_str(), KAVRI_FIELD_OF_USE_ANALYTICAL, &third),
            KAVRI_ERROR_NO_ERROR);
  ASSERT_NE(prp_client_acquire_wait_object(second->client), nullptr);  // the second's front is busy
  kavri_device_t* devices[3] = {device, second, third};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(wait_for_callbacks(3, devices, 50'000, capture.api), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45)) << "not at once";
  prp_client_release_wait_object(second->client);
  // Given back: the first and third can be taken again, and with every
  // object taken an idle wait times out.
  EXPECT_EQ(wait_for_callbacks(3, devices, 1'000, capture.api), 1);
  EXPECT_EQ(kavri_device_destroy(second), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(kavri_device_destroy(third), KAVRI_ERROR_NO_ERROR);
}

}  // namespace
