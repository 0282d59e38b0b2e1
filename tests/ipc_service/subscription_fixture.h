// The embedded service around the scripted platform module with PRP clients
// on its device, pumped as the device engine pumps it: requests pump the
// command side from the client's wait hook; data goes module callback, then
// the service's subscription pump, then the client's processing.
// Threaded: the stand-alone service on its own threads instead, its clients in
// frame mode on its "kavri-prp://" servers.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform_runtimes/common/ipc_service/src/device.h"
#include "platform_runtimes/common/ipc_service/src/pr_ipc_service.h"
#include "platform_runtimes/common/ipc_service/src/service.h"
#include "tests/clients/velmo/prp_client/prp_client_test_support.h"
#include "tests/ipc_service/pris_log_recorder.h"
#include "tests/peers/scripted_platform_module/scripted_module.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/unique_names.h"

namespace kavri_test {

// One delivered message: its kind, a copy of its payload record, and copies
// of the byte blocks and texts it pointed to (valid only in the receiver).
struct Received {
  char what = 0;  // 's' stream, 'c' compound stream, 'n' notification
  uint32_t kind = 0;
  prp_payload_union_t payload{};
  std::vector<std::string> blocks;
};

struct PayloadRecorder {
  std::vector<Received> received;
  void attach(prp_client_config_t& config) {
    config.stream_receiver = stream;
    config.stream_user_data = this;
    config.compound_stream_receiver = compound;
    config.compound_stream_user_data = this;
    config.notification_receiver = notification;
    config.notification_user_data = this;
  }
  static std::string bytes(const void* data, uint64_t size) {
    return data ? std::string(static_cast<const char*>(data), size) : std::string();
  }
  static void stream(prp_stream_enum_t kind, const prp_stream_union_t* payload, void* user) {
    Received r;
    r.what = 's';
    r.kind = kind;
    std::memcpy(&r.payload.stream, payload, sizeof *payload);
    switch (kind) {
      case PRP_STREAM_ENUM_CUSTOM: r.blocks = {bytes(payload->custom.data, payload->custom.data_length)}; break;
      case PRP_STREAM_ENUM_ALGO_DEBUG:
        r.blocks = {bytes(payload->algo_debug.data, payload->algo_debug.data_length)};
        break;
      case PRP_STREAM_ENUM_IMAGE_COLLECTION:
        r.blocks = {bytes(payload->image_collection.data, payload->image_collection.data_length)};
        break;
      case PRP_STREAM_ENUM_WEARABLE_LIMITED_IMAGE:
        r.blocks = {bytes(payload->wearable_limited_image.first_image, payload->wearable_limited_image.first_image_length),
                    bytes(payload->wearable_limited_image.second_image,
                          payload->wearable_limited_image.second_image_length)};
        break;
      case PRP_STREAM_ENUM_DIAGNOSTICS_IMAGE:
        r.blocks = {bytes(payload->diagnostics_image.data, payload->diagnostics_image.data_length)};
        break;
      case PRP_STREAM_ENUM_SECONDARY_CAMERA_IMAGE:
      case PRP_STREAM_ENUM_PRIMARY_CAMERA_IMAGE:
        r.blocks = {bytes(payload->primary_camera_image.data, payload->primary_camera_image.data_length)};
        break;
      case PRP_STREAM_ENUM_WEARABLE_DIAGNOSTICS_IMAGE:
      case PRP_STREAM_ENUM_WEARABLE_IMAGE:
        r.blocks = {bytes(payload->wearable_image.data, payload->wearable_image.data_length)};
        break;
      case PRP_STREAM_ENUM_DEVICE_LOG:
        for (uint32_t i = 0; i < payload->device_log.entry_count; ++i)
          r.blocks.push_back(payload->device_log.entries[i].text ? payload->device_log.entries[i].text : "<null>");
        break;
      default:
        break;
    }
    static_cast<PayloadRecorder*>(user)->received.push_back(std::move(r));
  }
  static void compound(prp_compound_stream_enum_t kind, const prp_compound_stream_union_t* payload, void* user) {
    Received r;
    r.what = 'c';
    r.kind = kind;
    std::memcpy(&r.payload.compound_stream, payload, sizeof *payload);
    static_cast<PayloadRecorder*>(user)->received.push_back(std::move(r));
  }
  static void notification(const prp_property_notification_t* notification, void* user) {
    Received r;
    r.what = 'n';
    r.kind = notification->property;
    std::memcpy(&r.payload.property, &notification->value, sizeof notification->value);
    static_cast<PayloadRecorder*>(user)->received.push_back(std::move(r));
  }
};

// A PRP client on the service's device with a recorder on its receivers.
struct Subscriber {
  explicit Subscriber(const std::string& url) : harness(url) {}
  ClientHarness harness;
  PayloadRecorder recorder;
  prp_client_t* client() const { return harness.client(); }
};

class SubscriptionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    id = unique_name("kavri-pris-");
    auto change = std::make_shared<platmod_device_list_changed_data_t>();
    change->change = PLATMOD_DEVICE_ADDED;
    std::strcpy(change->device_id, id.c_str());
    change->capabilities_present = 1;
    for (uint32_t command : {3u, 4u}) change->commands.values[change->commands.count++] = command;
    script.devices_at_start.push_back({0, change});
    const pris_custom_alloc_t allocator{&counting, CountingAllocator::allocate, CountingAllocator::release};
    if (threaded) {
      ASSERT_EQ(pris_internal_create(&service, script.module(), recorder.log(), allocator, nullptr, true,
                                     "kavri-prp://"),
                PRIS_ERROR_NO_ERROR);
      ASSERT_EQ(pris_start(service), PRIS_ERROR_NO_ERROR);
      ASSERT_TRUE(recorder.wait_for("Server listening for incoming connections"));
      return;
    }
    ASSERT_EQ(pris_embedded_create(&service, script.module(), recorder.log(), allocator), PRIS_ERROR_NO_ERROR);
    pump(service);
  }
  void TearDown() override {
    subscribers.clear();
    if (!service) return;
    if (threaded) {
      EXPECT_EQ(pris_stop(service), PRIS_ERROR_NO_ERROR);
    } else {
      pump(service);  // the departures are processed
      pris_embedded_manually_process_subscriptions(service);  // and what they queued
      expect_pool_full();
    }
    EXPECT_EQ(pris_destroy(service), PRIS_ERROR_NO_ERROR);
    EXPECT_EQ(counting.live(), 0u);
  }
  static void pump(void* service) {
    pris_embedded_manually_receive_and_process_commands(static_cast<pris_t*>(service));
  }
  pris::device_t* device() const { return service->devices; }

  Subscriber& connect(prp_field_of_use_t use = PRP_FIELD_OF_USE_NOT_SELECTED) {
    auto subscriber = std::make_unique<Subscriber>((threaded ? "kavri-prp://" : "prp-embedded://") + id);
    prp_client_config_t& config = subscriber->harness.config;
    if (!threaded) {
      config.wait_hook = pump;
      config.wait_hook_user_data = service;
    }
    config.response_timeout_ms = 5000;
    config.field_of_use = use;
    subscriber->recorder.attach(config);
    EXPECT_EQ(subscriber->harness.create(), PRP_ERROR_ENUM_NO_ERROR);
    if (threaded && subscriber->client()) {
      EXPECT_EQ(prp_client_custom_stream_start(subscriber->client(), kMarkerStream), PRP_ERROR_ENUM_NO_ERROR);
    }
    subscribers.push_back(std::move(subscriber));
    return *subscribers.back();
  }
  // What the module emitted reaches the clients.
  void deliver() {
    if (threaded) return deliver_through_the_sender_thread();
    pris_embedded_manually_process_subscriptions(service);
    for (auto& subscriber : subscribers)
      if (subscriber->client()) {
        EXPECT_EQ(prp_client_process_subscriptions(subscriber->client()), PRP_ERROR_ENUM_NO_ERROR);
      }
  }
  // Every message of the pool is back. Threaded: a final check, it stops the
  // service's threads first.
  void expect_pool_full() {
    if (threaded) stop_threads();
    pris::device_t* device = service->devices;
    std::vector<pris::client_message_t> all(pris::kMessagePoolSize);
    size_t taken = 0;
    for (auto& entry : all)
      if (pris::message_pool_acquire_client_message(&device->pool, &entry)) ++taken;
    EXPECT_EQ(taken, all.size());
    for (size_t i = 0; i < taken; ++i) pris::message_pool_release_client_message(&device->pool, &all[i]);
  }

  // Set before SetUp.
  bool threaded = false;
  ScriptedModule script;
  CountingAllocator counting;
  PrisLogRecorder recorder;
  std::string id;
  pris_t* service = nullptr;
  std::vector<std::unique_ptr<Subscriber>> subscribers;

 private:
  // The custom stream every threaded client also subscribes to, for the marker.
  static constexpr uint32_t kMarkerStream = 0x6d61726b;
  static bool is_marker(const Received& r) {
    return r.what == 's' && r.kind == PRP_STREAM_ENUM_CUSTOM && r.payload.stream.custom.custom_stream_id == kMarkerStream;
  }
  // The sender thread sends the packages in the order the module's callbacks
  // queued them: a marker package queued after what the module emitted
  // arrives after it. Each client processes its connection until its marker
  // is in, so a case where nothing should arrive waits for no deadline; the
  // marker is then taken out of what it received.
  void deliver_through_the_sender_thread() {
    const platmod_stream_custom_t marker{kMarkerStream, 0, nullptr};
    EXPECT_TRUE(script.emit<platmod_stream_custom_callback_t>(
        "platmod_stream_custom_subscribe:" + std::to_string(kMarkerStream), &marker));
    for (auto& subscriber : subscribers) {
      prp_client_t* clients[] = {subscriber->client()};
      if (!clients[0]) continue;
      std::vector<Received>& received = subscriber->recorder.received;
      for (int round = 0; round < 200 && (received.empty() || !is_marker(received.back())); ++round) {
        prp_client_wait_subscriptions(clients, 1, 100000);
        ASSERT_EQ(prp_client_process_subscriptions(clients[0]), PRP_ERROR_ENUM_NO_ERROR);
      }
      ASSERT_TRUE(!received.empty() && is_marker(received.back())) << "the marker never arrived";
      received.pop_back();
    }
  }
  // The threads return a message to the pool only after they sent it (and
  // the client thread holds one while it looks for a next frame), so a client
  // can hold the last package or answer while its message is still out.
  // Joining the threads that use the pool makes every return visible here.
  void stop_threads() {
    const auto join = [](sif_event* stop, sif_event* wake, sif_thread** thread) {
      if (!*thread) return;
      sif_simp_event_signal(stop);
      sif_simp_event_signal(wake);
      sif_thread_join(*thread);
      *thread = nullptr;
    };
    EXPECT_EQ(pris_stop(service), PRIS_ERROR_NO_ERROR);
    join(service->command_stop, service->command_wake, &service->command_thread);
    join(service->subscription_stop, service->subscription_wake, &service->subscription_thread);
    join(service->timesync_stop, service->timesync_wake, &service->timesync_thread);
    for (pris::device_t* device = service->devices; device; device = device->next)
      join(device->stop, device->wake, &device->command_thread);
  }
};

}  // namespace kavri_test
