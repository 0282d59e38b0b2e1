// The device block: everything about one connection to an eye tracker in one
// allocation, with the PRP client's storage inside it. Created by
// device_create, released by device_destroy; the kavri_* operations reach it
// only through the helpers of device_operations.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "clients/velmo/prp_client/src/prp_client.h"
#include "clients/velmo/src/core/device_error.h"
#include "clients/velmo/src/core/device_timesync.h"
#include "clients/velmo/src/core/internal.h"
#include "clients/velmo/src/core/notification_initial_values_buffer.h"
#include "kavri/kavri_device.h"
#include "kavri/kavri_internal.h"

#define KAVRI_DEVICE_SIF_STORAGE_SIZE 1224
#define KAVRI_DEVICE_CLIENT_STORAGE_SIZE 36864
#define KAVRI_DEVICE_URL_SIZE 256
// Slots 0..35 by PRP stream, 36 never filled, 37..40 for compound streams 1..4.
#define KAVRI_DEVICE_STREAM_SLOT_COUNT 41
#define KAVRI_DEVICE_COMPOUND_SLOT_BASE 36
#define KAVRI_DEVICE_KEYED_STREAM_CAPACITY 256

static_assert(SIF_CONTEXT_SIZE(3, 2, 0) <= KAVRI_DEVICE_SIF_STORAGE_SIZE, "room for the device's mutexes and events");
static_assert(PRP_CLIENT_STORAGE_SIZE <= KAVRI_DEVICE_CLIENT_STORAGE_SIZE, "room for the PRP client");

struct platmod_t;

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

struct kavri_device_t {
  kavri_api_t* api;
  sif_ctx* sif;
  alignas(8) uint8_t sif_storage[KAVRI_DEVICE_SIF_STORAGE_SIZE];
  sif_mutex* callback_mutex;  // held while callback slots are read, written or called
  sif_mutex* api_mutex;       // held by the operations that read or change the device
  platmod_t* legacy_module;   // both null for a device on a platform runtime service
  void* legacy_runtime;
  char url[KAVRI_DEVICE_URL_SIZE];
  prp_client_t* client;
  alignas(8) uint8_t client_storage[KAVRI_DEVICE_CLIENT_STORAGE_SIZE];
  prp_command_device_connect_response_t connect_response;
  notification_initial_values_buffer_t initial_values;
  kavri_device_notification_flags_t notification_flags[PRP_PROPERTYCOUNT];
  uint8_t calibrating;
  device_timesync_t timesync;
  kavri_device_callbacks_t callbacks;
};

// Returns 3 without a log line for a null api or out, a null or empty URL or
// one longer than 255 characters; every other failure is logged.
device_error_t device_create(kavri_api_t* api, kavri_device_t** out, const char* url,
                             kavri_field_of_use_t field_of_use);
// Releases everything without taking a lock or calling a callback.
void device_destroy(kavri_device_t* device);
// The PRP client's on-connected callback: keeps the client and a copy of the response.
void device_receive_on_connected(prp_client_t* client, const prp_command_device_connect_response_t* response,
                                 void* device);
// Offset 0, empty ring, then up to four exchanges while the device offers the time stamp command.
void device_clock_reset_and_sync(kavri_device_t* device);
device_error_t device_reconnect(kavri_device_t* device);
prp_field_of_use_t prp_field_of_use_from_kavri_field_of_use(kavri_field_of_use_t field_of_use);
