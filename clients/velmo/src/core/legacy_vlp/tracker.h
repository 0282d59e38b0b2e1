// The tracker client: speaks the vlp protocol to one legacy eye tracker over
// a main channel (requests, responses, stream data, notifications) and a
// time-sync channel. It lives in caller memory, starts no thread and runs on
// the threads that call it: API threads make requests inside an ownership
// scope, the pump thread feeds it through tracker_process_data, and the two
// hand the one tracker mutex back and forth through three signals.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "clients/velmo/src/core/legacy_vlp/vlp_messages.h"
#include "clients/velmo/src/core/legacy_vlp/vlp_parser.h"
#include "logging/log_throttle.h"
#include "logging/logging_route.h"
#include "protocols/transport/src/transport.h"
#include "sif/sif_posix.h"

enum tracker_error_t : int32_t {
  TRACKER_ERROR_NO_ERROR = 0,
  TRACKER_ERROR_INTERNAL = 1,
  TRACKER_ERROR_NOT_SUPPORTED = 2,
  TRACKER_ERROR_INVALID_PARAMETER = 3,
  TRACKER_ERROR_CONNECTION_FAILED = 4,
  TRACKER_ERROR_BUFFER_TOO_SMALL = 5,
  TRACKER_ERROR_ALLOCATION_FAILED = 6,
  TRACKER_ERROR_OPERATION_FAILED = 7,
  TRACKER_ERROR_FIRMWARE_NO_RESPONSE = 8,
  TRACKER_ERROR_BAD_STATE = 9,
  TRACKER_ERROR_TOO_MANY_SUBSCRIBERS = 10,
};

// The sample records the stream decoders fill; each receiver returns 1 when
// it accepted the sample.
struct tracker_gaze_data_t;
struct tracker_presence_data_t;
struct tracker_image_t;
struct tracker_clean_ir_t;
struct tracker_wearable_data_t;
struct tracker_diagnostics_image_t;
struct tracker_digital_syncport_data_t;
struct tracker_notification_t;
struct tracker_image_collection_t;
struct tracker_custom_data_t;

typedef int (*tracker_gaze_receiver_t)(void* user_data, const tracker_gaze_data_t* sample);
typedef int (*tracker_presence_receiver_t)(void* user_data, const tracker_presence_data_t* sample);
typedef int (*tracker_image_receiver_t)(void* user_data, const tracker_image_t* sample, const void* pixels);
typedef int (*tracker_clean_ir_receiver_t)(void* user_data, const tracker_clean_ir_t* sample, const void* pixels);
typedef int (*tracker_wearable_receiver_t)(void* user_data, const tracker_wearable_data_t* sample);
typedef int (*tracker_diagnostics_image_receiver_t)(void* user_data, const tracker_diagnostics_image_t* sample,
                                                    const void* pixels);
typedef int (*tracker_digital_syncport_receiver_t)(void* user_data, const tracker_digital_syncport_data_t* sample);
typedef int (*tracker_notification_receiver_t)(void* user_data, const tracker_notification_t* notification);
typedef int (*tracker_image_collection_receiver_t)(void* user_data, const tracker_image_collection_t* sample,
                                                   const void* data);
typedef int (*tracker_custom_receiver_t)(void* user_data, const tracker_custom_data_t* sample);

constexpr size_t TRACKER_URL_SIZE = 256;

struct tracker_config_t {
  char url[TRACKER_URL_SIZE];  // "kavri-vlp://<name>" or "qev-tcp://<IPv4 address>"
  void* user_data;             // first argument of every receiver
  tracker_gaze_receiver_t gaze;
  tracker_presence_receiver_t presence;
  tracker_image_receiver_t image;
  tracker_clean_ir_receiver_t clean_ir;
  tracker_wearable_receiver_t wearable;
  tracker_diagnostics_image_receiver_t diagnostics_image;
  tracker_digital_syncport_receiver_t digital_syncport;
  tracker_notification_receiver_t notification;
  tracker_image_collection_receiver_t image_collection;
  tracker_custom_receiver_t custom;
  // Replaces every request's deadline that is not 0 (negotiation included);
  // 0 keeps each request's own.
  uint32_t response_timeout_ms;
  // How long one of a time-sync exchange's three tries waits for its
  // answer; 0 keeps the exchange's own second.
  uint32_t timesync_try_timeout_ms;
};

struct tracker_custom_alloc_t {
  void* context;
  void* (*allocate)(void* context, size_t size);
  void (*free)(void* context, void* block);
};

// What the pump side waits on. `lock_obtained`: 1 when it may use the main
// channel (wait on main and wanted), 0 when an API thread owns the tracker
// (wait on data-processed and released).
struct tracker_transports_t {
  transport_wait_object_t* main_channel;
  transport_wait_object_t* wanted;
  transport_wait_object_t* released;
  transport_wait_object_t* data_processed;
  uint8_t lock_obtained;
};

constexpr size_t TRACKER_MEMORY_SIZE = 35920;
constexpr size_t TRACKER_CLIENT_STORAGE = 4748;
constexpr size_t TRACKER_INLINE_SEND_BUFFER = 1024;
constexpr size_t TRACKER_RESPONSE_AREA = 12000;
constexpr size_t TRACKER_SIF_STORAGE = 664;

// What one connection has logged of the failures that a tracker can repeat
// at its own pace (packages that do not parse or decode, error words): each
// kind is logged once, then counted, a line at most once per second.
struct tracker_log_throttles_t {
  log_throttle_t parse[TRACKER_ERROR_TOO_MANY_SUBSCRIBERS + 1];   // by tracker error
  log_throttle_t decode[TRACKER_ERROR_TOO_MANY_SUBSCRIBERS + 1];  // by tracker error
  log_throttle_t protocol_error;                                  // the parser's error-word lines
  log_throttle_t decoder_detail;                                  // the decoders' own lines
  uint8_t decoders_quiet;  // set while a decoder runs whose own lines are not due
};

struct tracker_t;
typedef tracker_error_t (*tracker_on_connected_t)(tracker_t* tracker, void* user_data);

struct tracker_t {
  tracker_config_t config;
  uint8_t custom_alloc_in_use;
  uint8_t key_created;  // on_connected_thread_key exists
  // Threads inside an ownership scope (atomic access): the last to leave
  // lowers the wanted signal, so that one leaving never erases the signal of
  // another still waiting for the tracker.
  int32_t wanting;  // in the padding before the allocator
  tracker_custom_alloc_t alloc;
  logging_setup logging;       // tag "tracker"
  uint32_t request_counter;    // last transaction id used on the main channel
  uint32_t timesync_sequence;  // last time-sync sequence number
  // As negotiated; written under the mutex by a (re)connection and read by
  // operations before they own the tracker (atomic access).
  uint32_t protocol_version;
  // Non-null only on the thread running the on-connected callback. Kept
  // here, in the padding, so the object with its deadline setting still
  // fits the 35,920 bytes.
  pthread_key_t on_connected_thread_key;
  transport_client_t* main_client;
  alignas(8) uint8_t main_client_storage[TRACKER_CLIENT_STORAGE];
  alignas(8) uint8_t inline_send_buffer[TRACKER_INLINE_SEND_BUFFER];
  uint8_t* send_buffer;
  size_t send_buffer_size;
  vlp_parser_t* parser;
  alignas(8) uint8_t parser_memory[VLP_TRACKER_PARSER_MEMORY];
  alignas(8) uint8_t response_area[TRACKER_RESPONSE_AREA];
  uint8_t* blob_buffer;
  size_t blob_capacity;
  alignas(8) uint8_t sif_storage[TRACKER_SIF_STORAGE];
  sif_ctx* sif;
  sif_mutex* mutex;
  transport_signal_t* data_processed_signal;
  transport_signal_t* wanted_signal;
  transport_signal_t* released_signal;
  alignas(8) uint8_t signal_storage[3][TRANSPORT_SIGNAL_STORAGE_SIZE];
  transport_client_t* timesync_client;
  // A client takes less than its 4,748 bytes: the rest holds the main
  // channel's log counters, so the object keeps its 35,920 bytes.
  alignas(8) uint8_t timesync_client_storage[TRACKER_CLIENT_STORAGE - sizeof(tracker_log_throttles_t)];
  tracker_log_throttles_t log_throttles;  // reset at every connection
  // The parser's reusable block: parked while free.
  void* parked_block;
  void* cached_block;
  size_t cached_block_size;
  // A token of the thread that holds the mutex on behalf of the pump side, 0
  // when none (atomic access). Only that thread's release unlocks: a pump
  // that found the tracker owned by a request must not unlock a lock that
  // another pumping thread took since.
  uintptr_t transports_holder;
};
static_assert(sizeof(tracker_t) <= TRACKER_MEMORY_SIZE, "the tracker fits the memory tracker_create asks for");
static_assert(TRANSPORT_CLIENT_STORAGE_SIZE <= sizeof(tracker_t::timesync_client_storage),
              "a transport client fits its storage");
static_assert(SIF_CONTEXT_SIZE(1, 1, 0) <= TRACKER_SIF_STORAGE, "the system-interface context fits its storage");

// The error's name; an unknown code is named in a buffer of the calling
// thread's own, valid until that thread names another.
const char* tracker_string_from_error(tracker_error_t error);
// Logs a failure (nothing for 0) by the tracker's rule and gives it back.
tracker_error_t tracker_log_error(logging_setup route, tracker_error_t error, const char* file, const char* function,
                                  int line);
// The same for a failure that repeats: logged when `throttle` says a line is
// due, with the count of failures since the last line when there were more.
tracker_error_t tracker_log_repeated_error(tracker_t* tracker, log_throttle_t* throttle, tracker_error_t error,
                                           const char* function, int line);

tracker_error_t tracker_create(tracker_t** out, const tracker_config_t* config, const tracker_custom_alloc_t* alloc,
                               logging_setup logging, void* memory, size_t size, tracker_on_connected_t on_connected,
                               void* on_connected_user_data);
tracker_error_t tracker_destroy(tracker_t* tracker);
tracker_error_t tracker_reconnect(tracker_t* tracker, tracker_on_connected_t on_connected, void* user_data);
tracker_error_t tracker_get_protocol_version(tracker_t* tracker, uint32_t* version);

// The pump side.
tracker_error_t tracker_process_data(tracker_t* tracker);
tracker_error_t tracker_acquire_transports(tracker_t* tracker, tracker_transports_t* transports);
tracker_error_t tracker_release_transports(tracker_t* tracker);

// The vlp parser's log and allocation hooks; the user pointer is the tracker.
void tracker_vlp_log(void* tracker, vlp_parser_log_level_t level, const char* text);
void* tracker_vlp_alloc(void* tracker, size_t size);
void tracker_vlp_free(void* tracker, void* block);

// What the tracker's operations share.
namespace kavri_tracker {

constexpr int64_t kRequestTimeoutUs = 3000000;
constexpr uint32_t kLatestProtocolVersion = 0x00010008;

// With the tracker mutex held (or on the on-connected thread).
tracker_error_t connect(tracker_t* tracker, tracker_on_connected_t on_connected, void* user_data);
tracker_error_t disconnect(tracker_t* tracker);
tracker_error_t disconnect_timesync(tracker_t* tracker);
bool connected(const tracker_t* tracker);
bool on_connected_thread(const tracker_t* tracker);

// The request engine; callers hold a scoped_tracker_ownership_t.
uint32_t next_transaction_id(tracker_t* tracker);
tracker_error_t ensure_send_buffer_size(tracker_t* tracker, size_t length);
tracker_error_t send_and_retrieve_response(tracker_t* tracker, const void* request, size_t length,
                                           vlp_package_t* response, int64_t timeout_us = kRequestTimeoutUs);
tracker_error_t process_until_response(tracker_t* tracker, int64_t timeout_us, uint32_t transaction_id,
                                       vlp_package_t* response, tracker_error_t* response_error);
// Everything the parser holds; with `response`, captures the R package of
// the awaited id into the tracker's copy area. Gives the awaited response's
// own parse failure; other packages' failures are logged and cost only them.
tracker_error_t parse_all_added_data(tracker_t* tracker, uint32_t transaction_id, vlp_package_t* response,
                                     tracker_error_t* response_error);
tracker_error_t validate_package(tracker_t* tracker, const vlp_package_t* package, const vlp_value_type_t* expected,
                                 uint32_t count);
// The parse result of the parser (0 to 21 and above) as a tracker error.
tracker_error_t error_from_parse_result(int result);
// Copies a parsed package's values into the copy area (and a large blob into
// the blob buffer): 0, or 1 and an empty package when they do not fit.
tracker_error_t capture_response(tracker_t* tracker, vlp_package_t* package);
void* allocate(tracker_t* tracker, size_t size);
void release(tracker_t* tracker, void* block);

// The route of the stream and notification decoders' own failure lines:
// silent while the dispatcher has logged such a failure within the second.
inline logging_setup decoder_logging(const tracker_t* tracker) {
  return tracker->log_throttles.decoders_quiet ? logging_setup{} : tracker->logging;
}

}  // namespace kavri_tracker

// Takes the tracker for the calling thread for one request: wakes a pump
// side that holds the mutex, then locks it (not on the on-connected thread,
// whose call chain holds it already).
class scoped_tracker_ownership_t {
 public:
  explicit scoped_tracker_ownership_t(tracker_t* tracker);
  ~scoped_tracker_ownership_t();
  scoped_tracker_ownership_t(const scoped_tracker_ownership_t&) = delete;
  scoped_tracker_ownership_t& operator=(const scoped_tracker_ownership_t&) = delete;

 private:
  tracker_t* tracker_;
  struct {
    sif_mutex* mutex;
    bool locked;
  } lock_;
};

#define TRACKER_FAIL(route, error, function) tracker_log_error((route), (error), "tracker", (function), __LINE__)
#define TRACKER_FAIL_REPEATED(tracker, throttle, error, function) \
  tracker_log_repeated_error((tracker), (throttle), (error), (function), __LINE__)
