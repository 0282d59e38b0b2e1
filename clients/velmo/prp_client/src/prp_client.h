// A device's PRP client: the command, subscription and time-sync connections
// to one platform runtime service, and the request engine every request goes
// through. Lives in caller storage; starts no thread; every operation runs on
// its caller's thread and waits in short transport waits, calling the owner's
// wait hook before each one.
//
// Frame mode (any URL but "prp-embedded://..."): messages travel as PRP
// frames. Embedded mode: the command and subscription connections carry
// embedded_message_record records that point at messages in this process;
// the time-sync connection carries frames in both modes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "clients/velmo/prp_client/src/prp_client_types.h"
#include "logging/logging_route.h"
#include "protocols/platform_runtime_protocol/src/prp_accumulator.h"
#include "protocols/platform_runtime_protocol/src/prp_message.h"
#include "protocols/transport/src/transport.h"
#include "sif/sif_posix.h"

// Caller storage a client needs.
#define PRP_CLIENT_STORAGE_SIZE 36360
#define PRP_CLIENT_URL_SIZE 256
// Room for a URL the service hands out in its handshake, terminator included.
#define PRP_CLIENT_HANDOUT_URL_SIZE 128  // prp_exchange::kHandoutUrlSize
#define PRP_CLIENT_TRANSPORT_STORAGE_SIZE 4748
#define PRP_CLIENT_REQUEST_INLINE_SIZE 8192
#define PRP_CLIENT_SIF_STORAGE_SIZE 800
#define PRP_CLIENT_EMBEDDED_SCHEME "prp-embedded://"

typedef void (*prp_client_wait_hook_t)(void* user_data);

// What the owner configures; copied whole into the client.
typedef struct prp_client_config_t {
  char url[PRP_CLIENT_URL_SIZE];
  prp_command_version_t client_version;
  prp_client_wait_hook_t wait_hook;
  void* wait_hook_user_data;
  prp_client_stream_receiver_t stream_receiver;
  void* stream_user_data;
  prp_client_compound_stream_receiver_t compound_stream_receiver;
  void* compound_stream_user_data;
  prp_client_notification_receiver_t notification_receiver;
  void* notification_user_data;
  prp_field_of_use_t field_of_use;
  // How long a request waits for its answer; 0 takes the default of 30 s.
  // Tests shorten it so that a silent service costs them little time.
  uint32_t response_timeout_ms;
} prp_client_config_t;

// Bytes of one record gathered so far on a connection (embedded mode).
typedef struct prp_client_record_area_t {
  uint8_t bytes[sizeof(embedded_message_record)];
  uint64_t count;
} prp_client_record_area_t;

typedef struct prp_client_t {
  prp_client_config_t config;
  prp_accumulator_t command_accumulator;
  prp_accumulator_t subscription_accumulator;
  prp_accumulator_t timesync_accumulator;
  char timesync_url[PRP_CLIENT_HANDOUT_URL_SIZE];
  bool embedded;
  // Set when a read of the subscription connection met its end, an error or
  // bytes that cannot be kept or decoded; cleared by a reconnection. A socket
  // at end of stream still polls readable, so waits ask this instead.
  uint8_t subscription_broken;
  // Set when a processing call ran out of its budget with messages or
  // records left in the accumulator: the next wait must not block on them.
  uint8_t subscription_backlog;
  // Well-framed packages on the subscription connection that the decoder
  // refused and processing skipped; kept across reconnections.
  uint32_t subscription_skipped;
  prp_client_record_area_t subscription_record;
  prp_client_record_area_t command_record;
  logging_setup logging; // the owner's route with the tag "prp-client"
  prp_accumulator_alloc_t allocator;
  uint8_t request_inline[PRP_CLIENT_REQUEST_INLINE_SIZE];
  uint8_t* request_buffer; // the inline buffer or one from the allocator
  uint64_t request_buffer_size;
  alignas(8) uint8_t sif_storage[PRP_CLIENT_SIF_STORAGE_SIZE];
  sif_ctx* sif;
  sif_mutex* command_mutex;
  sif_mutex* subscription_mutex;
  sif_mutex* timesync_mutex;
  uint32_t timesync_transaction;
  transport_client_t* timesync_connection; // null while closed
  alignas(8) uint8_t timesync_storage[PRP_CLIENT_TRANSPORT_STORAGE_SIZE];
  uint32_t command_transaction;
  transport_client_t* command_connection;
  alignas(8) uint8_t command_storage[PRP_CLIENT_TRANSPORT_STORAGE_SIZE];
  transport_client_t* subscription_connection;
  alignas(8) uint8_t subscription_storage[PRP_CLIENT_TRANSPORT_STORAGE_SIZE];
} prp_client_t;
static_assert(sizeof(prp_client_t) <= PRP_CLIENT_STORAGE_SIZE, "the client fits its storage");
static_assert(PRP_CLIENT_TRANSPORT_STORAGE_SIZE >= TRANSPORT_CLIENT_STORAGE_SIZE, "room for a transport client");
static_assert(SIF_CONTEXT_SIZE(3, 0, 0) <= PRP_CLIENT_SIF_STORAGE_SIZE, "room for three mutexes");


typedef void (*prp_client_on_connected_t)(prp_client_t* client,
                                          const prp_command_device_connect_response_t* response, void* user_data);

// Life. Create gives 0 (with *out set), 8 for storage below
// PRP_CLIENT_STORAGE_SIZE (nothing touched), 1 when the client's own set-up
// fails, 3 when the service cannot be reached or refuses the device connect.
// The on-connected callback runs during the device-connect exchange.
prp_error_enum_t prp_client_create(prp_client_t** out, void* storage, size_t storage_size,
                                   const prp_client_config_t* config, logging_setup logging,
                                   prp_accumulator_alloc_t allocator, prp_client_on_connected_t on_connected,
                                   void* user_data);
// Closes all three connections and connects again: 0 or 3.
prp_error_enum_t prp_client_reconnect(prp_client_t* client, prp_client_on_connected_t on_connected, void* user_data);
// Closes and releases everything; the storage stays the caller's. 0.
prp_error_enum_t prp_client_destroy(prp_client_t* client);

// Requests: one at a time per client. 0, a result the client produced (1, 2,
// 3, 8) or the service's result unchanged. Receivers run only on result 0.
prp_error_enum_t prp_client_stream_start(prp_client_t* client, prp_stream_enum_t stream);
prp_error_enum_t prp_client_stream_stop(prp_client_t* client, prp_stream_enum_t stream);
prp_error_enum_t prp_client_compound_stream_start(prp_client_t* client, prp_compound_stream_enum_t stream);
prp_error_enum_t prp_client_compound_stream_stop(prp_client_t* client, prp_compound_stream_enum_t stream);
prp_error_enum_t prp_client_custom_stream_start(prp_client_t* client, uint32_t stream_id);
prp_error_enum_t prp_client_custom_stream_stop(prp_client_t* client, uint32_t stream_id);
prp_error_enum_t prp_client_algo_debug_stream_start(prp_client_t* client, uint32_t stream_id);
prp_error_enum_t prp_client_algo_debug_stream_stop(prp_client_t* client, uint32_t stream_id);
// Commands 7, 8, 33 and 34 only; any other gives 1 without sending.
prp_error_enum_t prp_client_stream_with_id_start_or_stop(prp_client_t* client, prp_command_enum_t command,
                                                         uint32_t stream_id);
// The receiver (may be null) gets the property's current value.
prp_error_enum_t prp_client_property_notification_start(prp_client_t* client, prp_property_enum_t property,
                                                        prp_client_property_receiver_t receiver, void* user_data);
prp_error_enum_t prp_client_property_notification_stop(prp_client_t* client, prp_property_enum_t property);
prp_error_enum_t prp_client_property_get(prp_client_t* client, prp_property_enum_t property,
                                         prp_client_property_receiver_t receiver, void* user_data);
prp_error_enum_t prp_client_property_set(prp_client_t* client, prp_property_enum_t property,
                                         const prp_property_union_t* value);
// Properties 9 and 26 only (else 2); the receiver gets each element in turn.
prp_error_enum_t prp_client_property_enumerate(prp_client_t* client, prp_property_enum_t property,
                                               prp_client_enumeration_receiver_t receiver, void* user_data);
// Any command; a null request sends an all-zero request record.
prp_error_enum_t prp_client_command(prp_client_t* client, prp_command_enum_t command,
                                    const prp_command_request_union_t* request, prp_client_command_receiver_t receiver,
                                    void* user_data);

// ---- Subscriptions. Never blocks on the subscription mutex.
// Tries the subscription mutex: null when it is held elsewhere (or there is
// no subscription connection); otherwise keeps it and returns the
// connection's wait object. Release on the same thread.
transport_wait_object_t* prp_client_acquire_wait_object(prp_client_t* client);
void prp_client_release_wait_object(prp_client_t* client);
// Reads what the subscription connection held when the call began (plus
// what completes a frame or record already started) and hands every complete
// message to the configured receivers, in arrival order; partial ones wait
// for the next call. Stops dispatching after about 200 ms: what is left goes
// to the next call (see prp_client_subscription_backlog), so a receiver
// slower than the data never keeps its caller here. A well-framed package
// that does not decode is skipped, logged once and counted. 0, also when the
// mutex was held elsewhere or the budget ran out; 3 when the read failed or
// the connection is broken (see prp_client_subscription_broken).
prp_error_enum_t prp_client_process_subscriptions(prp_client_t* client);
// The embedded-mode half of the above, on its own.
prp_error_enum_t prp_client_process_subscriptions_embedded(prp_client_t* client);
// True once the subscription connection is known to be broken, until a
// reconnection succeeds.
bool prp_client_subscription_broken(const prp_client_t* client);
// True while an earlier processing call left received messages undelivered:
// a wait should return at once.
bool prp_client_subscription_backlog(const prp_client_t* client);
// Packages skipped so far because the decoder refused them.
uint32_t prp_client_subscription_skipped(const prp_client_t* client);
// Waits up to timeout_us until the subscription connection of one of the
// clients has something to read. Clients whose subscription mutex is held
// elsewhere sit this wait out. 1: timed out; 0: something may be waiting, or
// a connection is known to be broken (found only after the time-out has been
// slept out, so that a pump loop neither spins nor misses the failure). A
// negative timeout does not wait (0). At most PRP_CLIENT_WAIT_CAPACITY clients
// take part.
#define PRP_CLIENT_WAIT_CAPACITY 256
int prp_client_wait_subscriptions(prp_client_t* const* clients, int count, int64_t timeout_us);

// ---- Time sync: one time-stamp exchange on the time-sync connection, opened
// on first use. 0 with *out filled, 1 when the request cannot be encoded, 7
// for every connection, send, wait or response failure.
prp_error_enum_t prp_client_timesync(prp_client_t* client, prp_client_timesync_data_t* out);

// ---- The local platform runtime services: "kavri-prp://<id>" once per
// listening service socket. The result of platform_enumerate_devices (a
// prp_error_t), logged when not 0.
prp_error_t prp_client_enumerate_devices(logging_setup logging, prp_client_url_receiver_t receiver, void* user_data);
