// A service device: one per device the platform module reports, with its
// server set and client registry, message pool and rings, device state,
// property cache and subscription table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform_runtimes/common/ipc_service/src/circular_buffer.h"
#include "platform_runtimes/common/ipc_service/src/device_state.h"
#include "platform_runtimes/common/ipc_service/src/message_pool.h"
#include "platform_runtimes/common/ipc_service/src/property_cache.h"
#include "platform_runtimes/common/ipc_service/src/server.h"
#include "platform_runtimes/common/ipc_service/src/service.h"

namespace pris {

typedef enum subscription_type_t : uint32_t {
  SUBSCRIPTION_TYPE_PROPERTY_NOTIFICATION = 0,
  SUBSCRIPTION_TYPE_STREAM = 1,
  SUBSCRIPTION_TYPE_CUSTOM_STREAM = 2,
  SUBSCRIPTION_TYPE_COMPOUND_STREAM = 3,
  SUBSCRIPTION_TYPE_ALGO_DEBUG_STREAM = 4,
} subscription_type_t;

struct subscription_entry_t {
  pris_handle_t subscriber; // the subscription client
  uint32_t type;            // subscription_type_t
  uint32_t id;              // property, stream, custom stream, compound stream or algorithm box
};

// 77 for each of the 1,024 client slots.
constexpr int kSubscriptionsPerClient = 77;
constexpr int kSubscriptionCapacity = kSubscriptionsPerClient * kServerClients;
constexpr int kDeviceTextCapacity = 256;

struct device_t {
  message_pool_t pool;
  circular_buffer_t subscription_packages;
  circular_buffer_t command_requests;
  circular_buffer_t command_responses;
  circular_buffer_t timesync_requests;
  circular_buffer_t timesync_responses;
  circular_buffer_t invalid_handles; // entries carry a handle and no message
  sif_mutex* subscription_mutex;
  subscription_entry_t subscriptions[kSubscriptionCapacity];
  int32_t subscription_count;
  subscription_entry_t send_snapshot[kSubscriptionCapacity]; // the subscription sender's alone
  device_state_t state;
  property_cache_t property_cache;
  sif_mutex* calibration_mutex;
  pris_handle_t calibration_owner; // PRIS_INVALID_HANDLE when none
  // The owner's paired subscription client: the invalid-handle ring carries
  // subscription clients, and the calibration ends with this one.
  pris_handle_t calibration_owner_subscription;
  uint8_t calibration_active;
  sif_mutex* field_of_use_mutex;
  uint8_t field_of_use_notification;
  pris_t* service;
  server_t* server;
  char command_url[kDeviceTextCapacity];
  char timesync_url[kDeviceTextCapacity];
  char subscription_url[kDeviceTextCapacity];
  char device_id[kDeviceTextCapacity]; // also the tag of the device's lines
  alignas(8) uint8_t context_storage[1024];
  sif_ctx* context;
  sif_event* wake;
  sif_event* stop;
  sif_thread* command_thread;
  pris_log_t log;
  sif_mutex* device_mutex; // guards next
  device_t* next;
};
static_assert(SIF_CONTEXT_SIZE(6, 2, 1) <= sizeof(device_t::context_storage), "the device's context fits");

// Creates the device for an "added" change and links it at the head of the
// service's device list; false, logged, with nothing left behind.
bool device_create(pris_t* service, const device_list_change_data_t* change);
// Frees the device; the next one in the list.
device_t* device_destroy(device_t* device);
// Leaves the running state: a running calibration is stopped, the rings and
// the subscription table emptied, the state reset (its servers shut down at
// the next pass).
void device_reset(device_t* device);
// Empties the rings and the property cache and connects the device state.
void device_connected(device_t* device, const device_list_change_data_t* change);
bool device_on_client_connected(device_t* device, client_type_t type, int client_id, int process_id);
pris_handle_t device_on_client_disconnected(device_t* device, client_type_t type, int client_id);
// The release function of the records that hand a response or package over:
// the message goes back to the device's pool.
void release_embedded_message(prp_message_t* message, void* device);

// Requests (device_requests.cpp). What a command client sends: request
// records, each copied into a pooled message as it completes (or dropped
// when the pool is empty), queued on the command-request ring.
void device_deserialize_incoming_data_command(device_t* device, int client_id, const void* data, size_t size);
// What a time-sync client sends: frames of time-stamp requests.
void device_deserialize_incoming_data_timesync(device_t* device, int client_id, const void* data, size_t size);
// Executes every queued time-sync and command request; a time stamp waits
// behind one command at most.
void device_process_commands(device_t* device);
// Answers one request into `response`; false: drop it and disconnect the client.
bool device_message_handler(const prp_message_t* request, device_t* device, pris_handle_t client,
                            prp_message_t* response);
void device_serialize_and_send_command_responses(device_t* device);
void device_serialize_and_send_timesync_responses(device_t* device);
// Queues a subscription client whose subscriptions must go at the next
// command processing; nothing for the invalid handle.
void device_unsubscribe_all(device_t* device, pris_handle_t handle);
// The subscription sender: up to 128 queued packages, each handed to the
// client whose subscription matches it (device_subscriptions.cpp).
void device_serialize_and_send_subscriptions(device_t* device);

}  // namespace pris
