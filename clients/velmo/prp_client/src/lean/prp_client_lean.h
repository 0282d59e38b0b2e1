// The lean library's PRP client front: one facade per device, built in the
// device block, that turns every request into one message for the client
// object behind it (a platform runtime service process over the transport,
// chosen by the device URL). The facade starts no thread and logs nothing;
// its mutex is the subscription lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "clients/velmo/prp_client/src/prp_client_types.h"
#include "logging/logging_route.h"
#include "protocols/platform_runtime_protocol/src/prp_accumulator.h"
#include "protocols/platform_runtime_protocol/src/prp_message.h"
#include "protocols/transport/src/transport.h"
#include "sif/sif_posix.h"

#if !KAVRI_LEAN
#error "the PRP client front is the lean library's"
#endif

namespace kavri::hox {
class IRuntime;
}
namespace prp_client {
class IPrpClient;
}

#define PRP_CLIENT_URL_SIZE 256
// The facade record; the client object follows it in the same storage.
#define PRP_CLIENT_FACADE_SIZE 952
#define PRP_CLIENT_IPC_SIZE 36360
#define PRP_CLIENT_INPROC_SIZE 856
#define PRP_CLIENT_FACADE_SIF_STORAGE_SIZE 512

extern "C" {

// 1 when the transport asks with its descriptor mode 1, else 0.
typedef enum prp_client_fd_mode_t {
  PRP_CLIENT_FD_MODE_DEFAULT = 0,
  PRP_CLIENT_FD_MODE_LEGACY_MAIN = 1,
} prp_client_fd_mode_t;

// What the device layer configures; copied whole into the facade and the client.
typedef struct prp_client_config_t {
  char url[PRP_CLIENT_URL_SIZE];  // its first 19 characters choose the client
  prp_command_version_t client_version;
  prp_client_stream_receiver_t stream_receiver;
  void* stream_user_data;
  prp_client_compound_stream_receiver_t compound_receiver;
  void* compound_user_data;
  prp_client_notification_receiver_t notification_receiver;
  void* notification_user_data;
  uint32_t field_of_use;
  // How long a request waits for its answer; 0 takes the default of 30 s.
  // Tests shorten it so that a silent service costs them little time. It
  // fills what was padding: the record keeps its size and layout.
  uint32_t response_timeout_ms;
  // Descriptor supply handed on to the transport, which in this build never
  // asks for one; `config` is the address of the client's copy of this record.
  int (*get_fd)(const char* socket_name, prp_client_fd_mode_t mode, const void* config);
  const void* fd_context;
  int (*release_fd)(int fd, const void* config);
} prp_client_config_t;

typedef struct prp_client_t {
  prp_client::IPrpClient* client;  // null once destroyed
  sif_ctx* sif_context;            // one mutex, in sif_storage
  sif_mutex* mutex;                // the subscription lock
  prp_client_config_t config;
  prp_accumulator_alloc_t allocator;
  logging_setup logging;
  alignas(8) uint8_t sif_storage[PRP_CLIENT_FACADE_SIF_STORAGE_SIZE];
  uint8_t reserved[8];  // the record fills its 952 bytes; the client follows
} prp_client_t;

typedef void (*prp_client_on_connected_t)(prp_client_t* client,
                                          const prp_command_device_connect_response_t* response, void* user_data);

// Builds the client for the URL after the facade in `storage` (at least 952
// bytes plus the client's size) and connects it: 0 with *out set; 8 for too
// little storage; 1 when the facade's mutex cannot be made; 3 when the
// client cannot be set up or connected (nothing is left behind).
prp_error_enum_t prp_client_create(prp_client_t** out, void* storage, size_t size, const prp_client_config_t* config,
                                   logging_setup logging, prp_accumulator_alloc_t allocator,
                                   prp_client_on_connected_t on_connected, kavri::hox::IRuntime* runtime,
                                   void* user_data);
// 0; 8 for a null facade. A second call finds no client and does nothing.
prp_error_enum_t prp_client_destroy(prp_client_t* client);
// Drops the connection and connects again under the subscription lock: 0 or 3.
prp_error_enum_t prp_client_reconnect(prp_client_t* client, prp_client_on_connected_t on_connected, void* user_data);

// Null when the subscription lock is busy or there is nothing to wait on;
// otherwise the lock stays held until the release.
transport_wait_object_t* prp_client_acquire_wait_object(prp_client_t* client);
void prp_client_release_wait_object(prp_client_t* client);
// 0 at once when the subscription lock is busy.
prp_error_enum_t prp_client_process_subscriptions(prp_client_t* client);
// True when the last pass left frames for the next (its budget ran out), so
// that a wait does not sleep with data already read.
bool prp_client_subscription_backlog(const prp_client_t* client);

// Requests: 8 for a null or destroyed facade; else the client's result.
prp_error_enum_t prp_client_custom_stream_start(prp_client_t* client, uint32_t id);
prp_error_enum_t prp_client_custom_stream_stop(prp_client_t* client, uint32_t id);
prp_error_enum_t prp_client_algo_debug_stream_start(prp_client_t* client, uint32_t id);
prp_error_enum_t prp_client_algo_debug_stream_stop(prp_client_t* client, uint32_t id);
// Commands 7, 8, 33 and 34 only; any other gives 1 without a request.
prp_error_enum_t prp_client_stream_with_id_start_or_stop(prp_client_t* client, prp_command_enum_t command,
                                                         uint32_t id);
prp_error_enum_t prp_client_stream_start(prp_client_t* client, prp_stream_enum_t stream);
prp_error_enum_t prp_client_stream_stop(prp_client_t* client, prp_stream_enum_t stream);
prp_error_enum_t prp_client_compound_stream_start(prp_client_t* client, prp_compound_stream_enum_t stream);
prp_error_enum_t prp_client_compound_stream_stop(prp_client_t* client, prp_compound_stream_enum_t stream);
prp_error_enum_t prp_client_property_notification_start(prp_client_t* client, prp_property_enum_t property,
                                                        prp_client_property_receiver_t receiver, void* user_data);
prp_error_enum_t prp_client_property_notification_stop(prp_client_t* client, prp_property_enum_t property);
prp_error_enum_t prp_client_property_get(prp_client_t* client, prp_property_enum_t property,
                                         prp_client_property_receiver_t receiver, void* user_data);
prp_error_enum_t prp_client_property_set(prp_client_t* client, prp_property_enum_t property,
                                         const prp_property_union_t* value);
// Properties 9, 26, 28, 29 and 30 only (else 2); a null receiver gives 1.
prp_error_enum_t prp_client_property_enumerate(prp_client_t* client, prp_property_enum_t property,
                                               prp_client_enumeration_receiver_t receiver, void* user_data);
prp_error_enum_t prp_client_command(prp_client_t* client, prp_command_enum_t command,
                                    const prp_command_request_union_t* request, prp_client_command_receiver_t receiver,
                                    void* user_data);
prp_error_enum_t prp_client_process_frame(prp_client_t* client, const prp_command_request_union_t* request);
prp_error_enum_t prp_client_timesync(prp_client_t* client, prp_client_timesync_data_t* out);

// "kavri-prp://<id>" for every local service; 3 for a null callback.
prp_error_enum_t prp_client_enumerate_devices(logging_setup logging, prp_client_url_receiver_t callback,
                                              void* user_data);

}  // extern "C"

static_assert(sizeof(prp_client_config_t) == 352 && offsetof(prp_client_config_t, get_fd) == 328,
              "the configuration record keeps its size and layout");
static_assert(sizeof(prp_client_t) == PRP_CLIENT_FACADE_SIZE, "the facade record is 952 bytes");
static_assert(SIF_CONTEXT_SIZE(1, 0, 0) <= PRP_CLIENT_FACADE_SIF_STORAGE_SIZE, "room for one mutex");
