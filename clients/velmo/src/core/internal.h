// The API context as the device engine sees it, and the helpers every part of
// the engine uses: memory, host clock, the per-thread callback flag and the
// result names. The log helpers are in internal_logging.h.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "kavri/kavri.h"
#include "protocols/platform_runtime_protocol/src/prp_enums.h"
#include "sif/sif_posix.h"

// Room for a host-clock context without pools.
#define KAVRI_API_CLOCK_STORAGE_SIZE 256

// One block per context, taken through the context's own allocator and never
// changed after creation: devices share it from any thread without a lock.
struct kavri_api_t {
  kavri_custom_alloc_t allocator;
  kavri_custom_log_t log;
  alignas(8) unsigned char clock_storage[KAVRI_API_CLOCK_STORAGE_SIZE];
  sif_ctx* clock;
  // Per-thread value: non-zero while the thread is inside a callback of this context.
  pthread_key_t callback_flag;
};

static_assert(SIF_CONTEXT_SIZE(0, 0, 0) <= KAVRI_API_CLOCK_STORAGE_SIZE, "host clock storage too small");

// The two halves of kavri_api_create and kavri_api_destroy, without argument
// checks of the exported form. Create gives 0, 1 or 7; destroy of null gives 8.
kavri_error_t internal_api_context_create(kavri_api_t** out, const kavri_custom_alloc_t* custom_alloc,
                                          const kavri_custom_log_t* custom_log);
kavri_error_t internal_api_context_destroy(kavri_api_t* api);

// Through the context's allocator; null api: null / nothing.
void* internal_api_alloc(const kavri_api_t* api, size_t size);
void internal_api_free(const kavri_api_t* api, void* block);

// Monotonic host time in microseconds (0 when the clock cannot be read).
void internal_system_clock(const kavri_api_t* api, int64_t* out);

// The calling thread's callback-in-progress flag of this context (null api: false / nothing).
bool is_callback_in_progress(const kavri_api_t* api);
void set_callback_in_progress(const kavri_api_t* api, bool in_progress);

// Sets the thread's callback-in-progress flag for a scope: what the
// application's code calls from inside is refused with 16. The destructor
// also runs when a callback unwinds by an exception.
class CallbackInProgress {
 public:
  explicit CallbackInProgress(const kavri_api_t* api) : api_(api) { set_callback_in_progress(api_, true); }
  ~CallbackInProgress() { set_callback_in_progress(api_, false); }
  CallbackInProgress(const CallbackInProgress&) = delete;
  CallbackInProgress& operator=(const CallbackInProgress&) = delete;

 private:
  const kavri_api_t* api_;
};

// A thread-specific key without destructor holding such a flag; the first
// three report true on success.
bool create_tls_callback_in_progress(pthread_key_t* key);
bool destroy_tls_callback_in_progress(pthread_key_t* key);
bool tls_flag_set(pthread_key_t* key, bool value);
bool tls_flag_get(pthread_key_t* key);

// "KAVRI_ERROR_..." name of a result; unknown values get a formatted text in
// a static buffer shared by all threads.
const char* string_from_kavri_error(kavri_error_t error);
// The fixed message of a result (what kavri_error_message gives).
const char* internal_error_message(kavri_error_t error);
// A PRP result as the device engine reports it; unknown values give 1.
kavri_error_t kavri_error_from_prp_error_enum(prp_error_enum_t error);
