// The device block: everything about one connection to an eye tracker in one
// allocation, with the PRP client's storage inside it. Created by
// device_create, released by device_destroy; the kavri_* operations reach it
// only through the helpers of device_operations.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "clients/velmo/src/core/prp_client_front.h"
#include "clients/velmo/src/core/device_error.h"
#include "clients/velmo/src/core/device_timesync.h"
#include "clients/velmo/src/core/internal.h"
#include "clients/velmo/src/core/notification_initial_values_buffer.h"
#include "kavri/kavri_device.h"
#include "kavri/kavri_internal.h"

#define KAVRI_DEVICE_SIF_STORAGE_SIZE 1224
#define KAVRI_DEVICE_URL_SIZE 256
// Slots by PRP stream (the last never filled), then compound streams 1..4 at
// KAVRI_DEVICE_COMPOUND_SLOT_BASE + the compound stream.
#define KAVRI_DEVICE_STREAM_SLOT_COUNT (static_cast<uint32_t>(PRP_STREAMCOUNT) + 5)
#define KAVRI_DEVICE_COMPOUND_SLOT_BASE static_cast<uint32_t>(PRP_STREAMCOUNT)
#define KAVRI_DEVICE_KEYED_STREAM_CAPACITY 256

#if KAVRI_LEAN
// Callback, API, process-frame and client mutexes, plus the initial-values queue's.
#define KAVRI_DEVICE_MUTEX_COUNT 5
// The facade and the client object behind it.
#define KAVRI_DEVICE_CLIENT_STORAGE_SIZE 40960
static_assert(PRP_CLIENT_FACADE_SIZE + PRP_CLIENT_IPC_SIZE <= KAVRI_DEVICE_CLIENT_STORAGE_SIZE &&
                  PRP_CLIENT_FACADE_SIZE + PRP_CLIENT_INPROC_SIZE <= KAVRI_DEVICE_CLIENT_STORAGE_SIZE,
              "room for the facade and either client");
#else
// Callback, API and client mutexes, plus the initial-values queue's.
#define KAVRI_DEVICE_MUTEX_COUNT 4
#define KAVRI_DEVICE_CLIENT_STORAGE_SIZE 36864
static_assert(PRP_CLIENT_STORAGE_SIZE <= KAVRI_DEVICE_CLIENT_STORAGE_SIZE, "room for the PRP client");
#endif
static_assert(SIF_CONTEXT_SIZE(KAVRI_DEVICE_MUTEX_COUNT, 2, 0) <= KAVRI_DEVICE_SIF_STORAGE_SIZE,
              "room for the device's mutexes and events");

struct platmod_t;
struct pris_t;

typedef void (*kavri_generic_callback_t)(void);

typedef struct kavri_callback_slot_t {
  kavri_generic_callback_t function;
  void* user_data;
} kavri_callback_slot_t;

typedef struct kavri_stream_slot_t {
  kavri_generic_callback_t function;
  void* user_data;
  uint32_t stream_id;
} kavri_stream_slot_t;

typedef struct kavri_keyed_stream_entry_t {
  uint32_t stream_id;
  kavri_generic_callback_t function;
  void* user_data;
} kavri_keyed_stream_entry_t;

typedef struct kavri_keyed_stream_table_t {
  kavri_keyed_stream_entry_t entries[KAVRI_DEVICE_KEYED_STREAM_CAPACITY];
  int32_t count;
} kavri_keyed_stream_table_t;

// Everything a callback is reached through; swapped out whole while callbacks drain.
typedef struct kavri_device_callbacks_t {
  kavri_callback_slot_t notifications;
  kavri_callback_slot_t properties[PRP_PROPERTYCOUNT];
  kavri_stream_slot_t streams[KAVRI_DEVICE_STREAM_SLOT_COUNT];
  kavri_keyed_stream_table_t custom_streams;
  kavri_keyed_stream_table_t algo_debug_streams;
} kavri_device_callbacks_t;

typedef struct kavri_device_notification_flags_t {
  uint8_t for_notifications;
  uint8_t for_property_callback;
} kavri_device_notification_flags_t;

#if KAVRI_LEAN
// The caller's provider of pre-opened socket descriptors, copied into the
// device; all zero when none was given.
typedef struct kavri_fd_device_context_t {
  int (*get_fd)(const char* socket_name, bool mode_is_1, void* user_data);
  int (*release_fd)(int fd, void* user_data);
  void* user_data;
} kavri_fd_device_context_t;
#endif

struct kavri_device_t {
  kavri_api_t* api;
  sif_ctx* sif;
  alignas(8) uint8_t sif_storage[KAVRI_DEVICE_SIF_STORAGE_SIZE];
  sif_mutex* callback_mutex;  // held while callback slots are read, written or called
  sif_mutex* api_mutex;       // held by the operations that read or change the device
  // Guards `client` and `connect_response` against the on-connected receiver
  // (which a reconnection runs on its own thread), the wait and the
  // processing pass. Held only for a copy, never around a call into the client.
  sif_mutex* client_mutex;
#if KAVRI_LEAN
  sif_mutex* process_frame_mutex;  // held only by the frame-processing command
#else
  platmod_t* legacy_module;   // both null for a device on a platform runtime service
  pris_t* legacy_runtime;
  // 1 from a failed pump of the module until it reconnects (atomic access;
  // see legacy_runtime_failed).
  uint8_t legacy_tracker_failed;
#endif
  char url[KAVRI_DEVICE_URL_SIZE];
  prp_client_t* client;
  alignas(8) uint8_t client_storage[KAVRI_DEVICE_CLIENT_STORAGE_SIZE];
  prp_command_device_connect_response_t connect_response;
  notification_initial_values_buffer_t initial_values;
  kavri_device_notification_flags_t notification_flags[PRP_PROPERTYCOUNT];
  uint8_t calibrating;
  device_timesync_t timesync;
  kavri_device_callbacks_t callbacks;
#if KAVRI_LEAN
  kavri_callback_slot_t facial_landmarks;
  kavri_fd_device_context_t fd_context;
#endif
};

// Returns 3 without a log line for a null api or out, a null or empty URL or
// one longer than 255 characters; every other failure is logged.
#if KAVRI_LEAN
// Only the PRP schemes are accepted (else 2); `runtime` and `fd_context` may
// be null.
device_error_t device_create(kavri_api_t* api, kavri::hox::IRuntime* runtime, kavri_device_t** out, const char* url,
                             const kavri_fd_device_context_t* fd_context, kavri_field_of_use_t field_of_use);
// The descriptor bridges of the client configuration; `config` is the
// client's copy, whose fd_context points at the device's provider copy.
int prp_client_to_kavri_get_fd(const char* name, prp_client_fd_mode_t mode, const void* config);
int device_to_kavri_release_fd(int fd, const void* config);
#else
device_error_t device_create(kavri_api_t* api, kavri_device_t** out, const char* url,
                             kavri_field_of_use_t field_of_use);
#endif
// Releases everything without taking a lock or calling a callback.
void device_destroy(kavri_device_t* device);

// Creation steps both libraries share. The argument check (a failure is 3,
// not logged); the zero-filled block with the API context and the URL (null,
// logged, when it cannot be allocated); a failure that releases the block and
// logs the error it returns; and the end of a connected creation: a device
// upgrading its firmware is released (11, logged at info level), any other is
// handed out in *out.
bool device_create_arguments_valid(const kavri_api_t* api, kavri_device_t* const* out, const char* url);
kavri_device_t* device_block_create(kavri_api_t* api, const char* url);
device_error_t device_create_failed(kavri_device_t* device, device_error_t error);
device_error_t device_create_finish(kavri_device_t* device, kavri_device_t** out);
// The API context's allocator, for the PRP client's buffers.
prp_accumulator_alloc_t device_allocator(kavri_api_t* api);
// The PRP client's on-connected callback: keeps the client and a copy of the response.
void device_receive_on_connected(prp_client_t* client, const prp_command_device_connect_response_t* response,
                                 void* device);
// Offset 0, empty ring, then up to four exchanges while the device offers the time stamp command.
void device_clock_reset_and_sync(kavri_device_t* device);
device_error_t device_reconnect(kavri_device_t* device);
prp_field_of_use_t prp_field_of_use_from_kavri_field_of_use(kavri_field_of_use_t field_of_use);
