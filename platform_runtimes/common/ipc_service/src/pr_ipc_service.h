// The embedded platform runtime service: a PRP server inside this process
// that hosts one platform module and serves each device it reports over
// in-process PRP connections. This header holds what the service's callers
// hand it and get back: results, the log sink, the allocator and client
// handles.
#pragma once

#include <cstddef>
#include <cstdint>

typedef enum pris_error_t : uint32_t {
  PRIS_ERROR_NO_ERROR = 0,
  PRIS_ERROR_INVALID_PARAMETER = 1,
  PRIS_ERROR_ALLOCATION_FAILED = 2,
  PRIS_ERROR_INTERNAL = 3,
} pris_error_t;

// 0 failures of the service and its devices, 1 dropped requests and
// packages and misbehaving clients, 2 information, 3 detail.
typedef enum pris_log_level_t : uint32_t {
  PRIS_LOG_LEVEL_ERROR = 0,
  PRIS_LOG_LEVEL_WARNING = 1,
  PRIS_LOG_LEVEL_INFO = 2,
  PRIS_LOG_LEVEL_DEBUG = 3,
} pris_log_level_t;

#define PRIS_LOG_FILE_NAME_CAPACITY 256

typedef struct pris_log_file_t {
  char name[PRIS_LOG_FILE_NAME_CAPACITY];
  uint64_t value_1;
  uint64_t value_2;
} pris_log_file_t;

typedef struct pris_log_file_list_t {
  uint32_t count;
  const pris_log_file_t* files;
} pris_log_file_list_t;

struct pris_log_t;
typedef void (*pris_log_callback_t)(void* user_data, pris_log_level_t level, const char* text);
typedef void (*pris_log_file_receiver_t)(const pris_log_file_list_t* list, void* context);
typedef void (*pris_get_log_files_t)(const pris_log_t* log, pris_log_file_receiver_t receiver, void* context);

// The service's log sink; without a callback the service is silent.
typedef struct pris_log_t {
  pris_log_callback_t callback;
  pris_get_log_files_t get_log_files;
  void* user_data;
} pris_log_t;

// Where the service's blocks and payload buffers come from; all three present.
typedef struct pris_custom_alloc_t {
  void* user_data;
  void* (*malloc_func)(void* user_data, size_t size);
  void (*free_func)(void* user_data, void* block);
} pris_custom_alloc_t;

// Usage statistics sink of a stand-alone service; the embedded one has none.
// Client keys are the client's handle with its halves swapped (generation
// above, slot below). Owned by the service's creator; must outlive it.
typedef struct pris_statistics_logger_t {
  void* user_data;
  void (*client_connected)(void* user_data, uint64_t client_key, const char* device_url, const char* process_name);
  void (*client_disconnected)(void* user_data, uint64_t client_key);
  void (*client_statistic)(void* user_data, uint64_t client_key, const char* key, const char* value);
  void (*runtime_statistic)(void* user_data, const char* key, const char* value);
  void (*tracker_id)(void* user_data, const char* device_url);
  int32_t headpose_interval_s;
} pris_statistics_logger_t;

// A client of the service: slot index << 32 | the slot's generation.
typedef uint64_t pris_handle_t;
#define PRIS_INVALID_HANDLE (~(pris_handle_t)0)

struct pris_t;
struct platmod_t;

// The embedded service around a platform module, at "prp-embedded://": it
// checks the module's interface version, starts the module (which reports
// its devices) and starts no thread; its owner pumps it. 1 for a null out or
// module, 3 for a module of another version or one that fails to start, 2
// when the service cannot be allocated.
pris_error_t pris_embedded_create(pris_t** out, platmod_t* module, pris_log_t log, pris_custom_alloc_t allocator);
// The same at another base URL (at most 63 characters); threaded, it is the
// stand-alone service: it applies device changes, executes requests and
// sends responses and packages on threads of its own, and carries frames.
pris_error_t pris_internal_create(pris_t** out, platmod_t* module, pris_log_t log, pris_custom_alloc_t allocator,
                                  pris_statistics_logger_t* statistics, bool threaded, const char* base_url);
// The stand-alone service at "kavri-prp://", on the C heap, threaded.
pris_error_t pris_create(pris_t** out, platmod_t* module, pris_log_t log, pris_statistics_logger_t* statistics);
// Threaded: starts the client thread, which accepts clients and reads what
// they send (failure: 3, and the service is destroyed). Not threaded: runs
// that pass on the caller until pris_stop. 1 for null, and 1 with nothing
// changed when the service is started already.
pris_error_t pris_start(pris_t* service);
// Ends the client thread and joins it (or asks the caller's passes to end);
// nothing when neither runs. 1 for null.
pris_error_t pris_stop(pris_t* service);
// A descriptor by name from the devices' server sets (-1 when none has it);
// with `restart`, a "..._command_request" name first restarts the servers,
// and the client thread when one runs (failure to start it again: 3).
pris_error_t pris_get_fd(pris_t* service, const char* name, int* fd, bool restart);
pris_error_t pris_release_fd(pris_t* service, int fd);
// Each device's command URL, newest device first.
pris_error_t pris_enumerate_device_urls(pris_t* service, void (*receiver)(const char* url, void* context),
                                        void* context);
// The first device's command URL with its NUL, when it fits.
pris_error_t pris_retrieve_tracker_url(pris_t* service, char* buffer, size_t size);
// The first device's servers listen.
bool pris_is_ready_for_client_connections(pris_t* service);
// Resets every device, stops the module, destroys the devices; 1 for null.
pris_error_t pris_destroy(pris_t* service);
// The command pump: applies device-list changes, executes queued requests,
// accepts clients and reads what they sent (waiting up to 200 ms when none
// did), executes what arrived and sends every response.
void pris_embedded_manually_receive_and_process_commands(pris_t* service);
// The subscription pump, after the platform module was pumped: hands every
// package the module's callbacks queued to its subscribed client.
void pris_embedded_manually_process_subscriptions(pris_t* service);
