/*
 * Builds and tears down the API context, and serves memory, host time and the per-thread callback
 * flag from it. Creation takes one block from the chosen allocator, constructs the context in it,
 * then makes the clock and the thread key, and publishes the pointer once all of that has
 * succeeded. The context itself stays constant afterwards; the flag's changing value lives in
 * thread-specific storage under the context's key.
 */
#include "clients/velmo/src/core/internal.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

void* heap_alloc(void* /*context*/, size_t size) { return std::malloc(size); }
void heap_free(void* /*context*/, void* block) { std::free(block); }
void log_nothing(void* /*context*/, kavri_log_level_t /*level*/, const char* /*text*/) {}

}  // namespace

kavri_error_t internal_api_context_create(kavri_api_t** out, const kavri_custom_alloc_t* custom_alloc,
                                          const kavri_custom_log_t* custom_log) {
  *out = nullptr;
  const kavri_custom_alloc_t allocator = custom_alloc ? *custom_alloc : kavri_custom_alloc_t{nullptr, heap_alloc, heap_free};
  void* block = allocator.alloc_func(allocator.mem_context, sizeof(kavri_api_t));
  if (!block) return KAVRI_ERROR_ALLOCATION_FAILED;

  // The allocator may return memory with old contents; the braces zero the fields before they are
  // filled in.
  auto* api = new (block) kavri_api_t{};
  api->allocator = allocator;
  api->log = custom_log ? *custom_log : kavri_custom_log_t{nullptr, log_nothing};
  // The clock is built in storage inside the context, so the block must stay at its address while
  // the clock is in use.
  api->clock = sif_context_create(0, 0, 0, api->clock_storage, sizeof api->clock_storage);
  // The key is tried only after the clock exists, so a failure here leaves at most the clock and
  // the block to undo.
  const bool have_flag = api->clock && create_tls_callback_in_progress(&api->callback_flag);
  if (!have_flag) {
    if (api->clock) sif_context_destroy(api->clock);
    allocator.free_func(allocator.mem_context, block);
    return KAVRI_ERROR_INTERNAL;
  }
  *out = api;
  return KAVRI_ERROR_NO_ERROR;
}

kavri_error_t internal_api_context_destroy(kavri_api_t* api) {
  if (!api) return KAVRI_ERROR_INVALID_PARAMETER;
  sif_context_destroy(api->clock);
  destroy_tls_callback_in_progress(&api->callback_flag);
  // The release function lives in the block it releases.
  const kavri_custom_alloc_t allocator = api->allocator;
  // The object was made by placement new, so its destructor is called by hand; free_func only
  // gives back the memory.
  api->~kavri_api_t();
  allocator.free_func(allocator.mem_context, api);
  return KAVRI_ERROR_NO_ERROR;
}

void* internal_api_alloc(const kavri_api_t* api, size_t size) {
  if (!api) return nullptr;
  return api->allocator.alloc_func(api->allocator.mem_context, size);
}

void internal_api_free(const kavri_api_t* api, void* block) {
  if (!api) return;
  api->allocator.free_func(api->allocator.mem_context, block);
}

void internal_system_clock(const kavri_api_t* api, int64_t* out) {
  if (!out) return;
  *out = api ? static_cast<int64_t>(sif_get_timestamp_us(api->clock)) : 0;
}

bool is_callback_in_progress(const kavri_api_t* api) {
  if (!api) return false;
  // The cast only fits the helper's parameter type: the key is read, and the shared context is not
  // written.
  return tls_flag_get(const_cast<pthread_key_t*>(&api->callback_flag));
}

void set_callback_in_progress(const kavri_api_t* api, bool in_progress) {
  if (!api) return;
  tls_flag_set(const_cast<pthread_key_t*>(&api->callback_flag), in_progress);
}

bool create_tls_callback_in_progress(pthread_key_t* key) {
  // No destructor is registered because the stored value owns nothing. A thread that never set the
  // flag reads null, which means false.
  return pthread_key_create(key, nullptr) == 0;
}

bool destroy_tls_callback_in_progress(pthread_key_t* key) { return pthread_key_delete(*key) == 0; }

bool tls_flag_set(pthread_key_t* key, bool value) {
  // Any non-null value means set; no storage is behind it.
  return pthread_setspecific(*key, value ? reinterpret_cast<void*>(uintptr_t{1}) : nullptr) == 0;
}

bool tls_flag_get(pthread_key_t* key) { return pthread_getspecific(*key) != nullptr; }
