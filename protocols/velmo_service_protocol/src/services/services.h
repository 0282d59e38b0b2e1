// The client of the local device-engine service: a command connection on
// which every request is sent and its answer awaited, and a subscription
// connection on which the service pushes head-pose samples and device-list
// changes. It starts no thread: requests block the calling thread for at most
// the response deadline, and subscription data is read when the owner pumps
// it. Full library only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "clients/velmo/src/core/internal.h"
#include "logging/logging_route.h"
#include "protocols/transport/src/transport.h"
#include "protocols/velmo_service_protocol/src/service_protocol.h"
#include "protocols/velmo_service_protocol/src/service_protocol_parser.h"
#include "sif/sif_posix.h"

// Results of every operation (0 success).
enum services_result_t : int {
  SERVICES_OK = 0,
  SERVICES_DOES_NOT_FIT = 1,       // the answer does not fit the caller's record
  SERVICES_TRANSPORT_FAILED = 2,   // no connection, peer closed, wait or receive failed
  SERVICES_WRONG_ID = 3,           // an answer to a request not yet sent
  SERVICES_UNEXPECTED_TYPE = 4,
  SERVICES_NOT_SUPPORTED = 5,      // feature off, or the service refused the operation
  SERVICES_DECODE_FAILED = 6,
  SERVICES_NOT_SENT = 7,
  SERVICES_OPERATION_FAILED_8 = 8,  // operation errors 4, 5 and 7 of the service
  SERVICES_OPERATION_FAILED_9 = 9,
  SERVICES_OPERATION_FAILED_10 = 10,
  SERVICES_TIMED_OUT = 11,
  SERVICES_NO_RESOURCES = 12,      // the system-interface context or a mutex
};

enum services_feature_t : int {
  SERVICES_FEATURE_HEAD_POSE = 0,
  SERVICES_FEATURE_DISPLAY_INFO = 1,
  SERVICES_FEATURE_STREAM_STATUS = 2,
  SERVICES_FEATURE_DEVICE_LIST = 3,
  SERVICES_FEATURE_FW_UPGRADE_PERMISSION = 4,
  SERVICES_FEATURE_DEVICE_LIST_CHANGES = 5,
  SERVICES_FEATURE_STATISTICS = 6,
  SERVICES_FEATURE_PROFILES = 7,
};
constexpr int services_feature_count = 8;

struct services_display_info_t {
  char name[64];
  uint32_t first_value;
  uint32_t second_value;
};

struct engine_device_list_change_t {
  uint64_t device_id;
  char device_text[256];
  uint32_t change_kind;  // 1 or 2; anything else 0
  uint32_t readiness;    // 0 to 7
};

struct services_enumerated_device_t {
  char text_1[256];
  char text_2[128];
  char text_3[64];
  char text_4[64];
  char text_5[128];
  char text_6[120];
  uint32_t readiness;  // 0 to 7
};

struct services_profile_t {
  char name[64];
  uint32_t kind;  // 1 or 2; anything else 0
};

using services_headpose_callback_t = void (*)(void* user_data, const vesp_op_subscription_headpose_t* sample);
using services_device_list_callback_t = void (*)(void* user_data, const engine_device_list_change_t* change);
using services_device_callback_t = void (*)(const services_enumerated_device_t* device, void* user_data);

// The service's name and the deadlines a caller may shorten (tests do);
// 0 or null keeps the library's value.
struct services_settings_t {
  const char* url;                 // "kavri-vesp://velmoservices"
  uint64_t response_deadline_us;   // 3 s
  uint64_t connect_timeout_us;     // 1 s
};
constexpr const char* services_default_url = "kavri-vesp://velmoservices";
constexpr uint64_t services_default_response_deadline_us = 3000000;
constexpr uint64_t services_default_connect_timeout_us = 1000000;
constexpr size_t services_url_capacity = 256;

// Caller storage sizes of the parts the client builds in place.
constexpr size_t services_vesp_storage_size = 512;
constexpr size_t services_sif_storage_size = 664;
constexpr size_t services_transport_storage_size = 4748;

// Everything inside belongs to the client; the owner embeds the record.
struct services_t {
  kavri_api_t* api;
  const char* client_name;
  // One codec context per connection, so that partial frames of one never
  // mix with the other's.
  vesp_context_t* command_vesp;
  alignas(16) unsigned char command_vesp_storage[services_vesp_storage_size];
  vesp_context_t* subscription_vesp;
  alignas(16) unsigned char subscription_vesp_storage[services_vesp_storage_size];
  logging_setup logging;
  vesp_alloc_t allocator;  // the contexts keep a pointer to it
  sif_ctx* sif;
  alignas(8) unsigned char sif_storage[services_sif_storage_size];
  sif_mutex* command_mutex;
  sif_mutex* subscription_mutex;
  uint32_t request_counter;  // unsigned: wraps, and ids compare with wrap-around
  transport_client_t* command;
  alignas(8) unsigned char command_storage[services_transport_storage_size];
  transport_client_t* subscription;
  alignas(8) unsigned char subscription_storage[services_transport_storage_size];
  bool features[services_feature_count];
  bool headpose_running;
  bool device_list_changes_running;
  bool subscription_busy;
  // The thread that acquired the subscription transport for its wait (a
  // token of that thread, 0 when none; atomic access): only it releases, so
  // a release after an acquisition that found the connection held by
  // another thread, or broken, unlocks nothing.
  uintptr_t subscription_holder;
  // Set by a pump whose read met the connection's end, an error or bytes
  // that do not parse; cleared by a reconnection. A socket at its end still
  // polls readable, so waits ask this instead (under the subscription mutex).
  bool subscription_broken;
  services_headpose_callback_t headpose_callback;
  services_device_list_callback_t device_list_callback;
  char url[services_url_capacity];
  uint64_t response_deadline_us;
  uint64_t connect_timeout_us;
  // Set by services_abandon (atomic access): every wait gives up.
  bool abandoned;
};

static_assert(services_transport_storage_size >= TRANSPORT_CLIENT_STORAGE_SIZE, "a transport client fits its storage");
static_assert(services_vesp_storage_size >= vesp_context_storage_size, "a vesp context fits its storage");
static_assert(services_sif_storage_size >= SIF_CONTEXT_SIZE(2, 0, 0), "two mutexes fit the sif storage");

int services_init(kavri_api_t* api, services_t* services, const char* client_name,
                  services_headpose_callback_t headpose_callback,
                  services_device_list_callback_t device_list_callback);
// services_init with another service name or shorter deadlines.
int services_init_with_settings(kavri_api_t* api, services_t* services, const char* client_name,
                                services_headpose_callback_t headpose_callback,
                                services_device_list_callback_t device_list_callback,
                                const services_settings_t* settings);
int services_term(services_t* services);
// For an owner that is stopping, from any thread: a connection or request
// under way gives up within a few milliseconds, and every later one at
// once, with 2. services_term follows once no thread uses the client.
void services_abandon(services_t* services);
int services_reconnect(services_t* services);
// Whether the next reconnection starts head pose again: the owner's
// subscription decides, not what the lost connection last ran.
void services_expect_headpose(services_t* services, bool running);
bool services_supports_feature(services_t* services, services_feature_t feature);

int services_headpose_start(services_t* services);
int services_headpose_stop(services_t* services);
int services_get_display_info(services_t* services, services_display_info_t* info);
int services_notify_stream_status(services_t* services, const vesp_stream_t* started, int started_count,
                                  const vesp_stream_t* stopped, int stopped_count);
int services_list_devices(services_t* services, services_device_callback_t callback, void* user_data);
int services_set_fw_upgrade_allowed(services_t* services, bool allowed);
int services_device_list_change_start(services_t* services);
int services_device_list_change_stop(services_t* services);
int services_send_statistics(services_t* services, const char* key, const char* value);
int services_profile_enumerate(services_t* services, int* count, services_profile_t* profiles, int capacity);
int services_profile_get_active(services_t* services, services_profile_t* profile);
int services_profile_set_active(services_t* services, const services_profile_t* profile);

// Try-locks the subscription connection for the owner's wait: its wait
// object, or null while another thread holds it or the connection is broken.
transport_wait_object_t* services_acquire_subscription_transport(services_t* services);
// Gives back what this thread acquired; nothing when it acquired nothing.
void services_release_subscription_transport(services_t* services);
// Reads what waits on the subscription connection and calls the callbacks;
// 0 also when another thread holds the connection.
int services_process_subscriptions(services_t* services, void* user_data);
// On a broken connection the wait sleeps out its time-out and reports
// readiness, so that the pump that follows sees the failure and a loop of
// the two never spins.
int services_wait_for_subscriptions(services_t* services, uint64_t timeout_us, bool* timed_out);
int services_clear_callback_buffers(services_t* services);

// The result of a service's operation error.
int services_error_from_vesp_op_error(vesp_op_error_t error);
