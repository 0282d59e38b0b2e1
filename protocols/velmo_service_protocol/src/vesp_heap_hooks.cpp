// The thread-specific allocator slot and the C-heap hooks that allocate
// through the calling thread's current record. Each block the hooks hand out
// starts 8 bytes behind a header holding its size.
#include <pthread.h>

#include <cstring>
#include <mutex>

#include "protocols/velmo_service_protocol/src/vesp_context.h"

namespace kavri::vesp {

// The calling thread's current allocator record (or none); lives for the
// whole process.
pthread_key_t flatcc_custom_alloc_thread_key;
bool flatcc_custom_alloc_thread_key_made = false;

}  // namespace kavri::vesp

namespace {

constexpr size_t header_size = 8;

const vesp_alloc_t* current_record() {
  vesp_flatcc_create_tls_once();
  if (!kavri::vesp::flatcc_custom_alloc_thread_key_made) return nullptr;
  return static_cast<const vesp_alloc_t*>(pthread_getspecific(kavri::vesp::flatcc_custom_alloc_thread_key));
}

uint8_t* header_of(void* pointer) { return static_cast<uint8_t*>(pointer) - header_size; }

}  // namespace

void vesp_flatcc_create_tls_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    kavri::vesp::flatcc_custom_alloc_thread_key_made =
        pthread_key_create(&kavri::vesp::flatcc_custom_alloc_thread_key, nullptr) == 0;
  });
}

int vesp_flatcc_set_custom_alloc_tls(const vesp_alloc_t* record) {
  vesp_flatcc_create_tls_once();
  if (!kavri::vesp::flatcc_custom_alloc_thread_key_made) return 0;
  return pthread_setspecific(kavri::vesp::flatcc_custom_alloc_thread_key, record) == 0 ? 1 : 0;
}

void* vesp_flatcc_malloc_wrapper(size_t size) {
  const vesp_alloc_t* record = current_record();
  if (!record || size > SIZE_MAX - header_size) return nullptr;
  auto* block = static_cast<uint8_t*>(record->allocate(record->user_data, size + header_size));
  if (!block) return nullptr;
  const uint64_t stored = size;
  std::memcpy(block, &stored, sizeof stored);
  return block + header_size;
}

void vesp_flatcc_free_wrapper(void* pointer) {
  const vesp_alloc_t* record = current_record();
  if (!record || !pointer) return;
  record->release(record->user_data, header_of(pointer));
}

void* vesp_flatcc_realloc_wrapper(void* pointer, size_t size) {
  if (!pointer) return vesp_flatcc_malloc_wrapper(size);
  void* grown = vesp_flatcc_malloc_wrapper(size);
  if (!grown) return nullptr;  // the old block stays, as realloc leaves it
  uint64_t old_size;
  std::memcpy(&old_size, header_of(pointer), sizeof old_size);
  std::memcpy(grown, pointer, old_size < size ? old_size : size);
  vesp_flatcc_free_wrapper(pointer);
  return grown;
}

void* vesp_flatcc_calloc_wrapper(size_t count, size_t size) {
  if (size && count > SIZE_MAX / size) return nullptr;
  void* block = vesp_flatcc_malloc_wrapper(count * size);
  if (block) std::memset(block, 0, count * size);
  return block;
}
