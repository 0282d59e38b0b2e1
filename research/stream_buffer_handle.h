// What the six stream buffer wrappers do alike: a zero-filled buffer mapped
// from the system (given back whole when destroyed) behind a cell of its own,
// and operations that ignore a null handle, cell or item.
#pragma once

#include <cstdlib>
#include <new>

#include "research/mapped_memory.h"
#include "research/stream_buffer.h"
#include "research/stream_buffers.h"

template <typename Buffer>
Buffer* stream_buffer_of(stream_buffer_handle_t handle) {
  return handle ? static_cast<Buffer*>(*handle) : nullptr;
}

// Null when the buffer or its cell cannot be allocated.
template <typename Buffer>
stream_buffer_handle_t stream_buffer_handle_create() {
  void* memory = mapped_memory_allocate(sizeof(Buffer));
  auto* cell = static_cast<void**>(std::calloc(1, sizeof(void*)));
  if (!memory || !cell) {
    mapped_memory_release(memory, sizeof(Buffer));
    std::free(cell);
    return nullptr;
  }
  *cell = new (memory) Buffer;
  return cell;
}

template <typename Buffer>
void stream_buffer_handle_destroy(stream_buffer_handle_t handle) {
  if (!handle) return;
  if (Buffer* buffer = stream_buffer_of<Buffer>(handle)) {
    buffer->~Buffer();
    mapped_memory_release(buffer, sizeof(Buffer));
  }
  std::free(handle);
}

template <typename Buffer>
void stream_buffer_handle_reset(stream_buffer_handle_t handle) {
  if (Buffer* buffer = stream_buffer_of<Buffer>(handle)) buffer->reset();
}

// 1 when the put dropped the oldest item; 0 also when it did nothing.
template <typename Buffer, typename T>
int stream_buffer_handle_put(stream_buffer_handle_t handle, const T* item, void* user_data) {
  Buffer* buffer = stream_buffer_of<Buffer>(handle);
  if (!buffer || !item) return 0;
  return buffer->put(*item, user_data) ? 1 : 0;
}

template <typename Buffer, typename T>
int stream_buffer_handle_get(stream_buffer_handle_t handle, T** item, void** user_data) {
  Buffer* buffer = stream_buffer_of<Buffer>(handle);
  if (!buffer || !item || !user_data) return 0;
  return buffer->get(*item, user_data) ? 1 : 0;
}

// The five wrapper functions of one stream: `prefix`_buffer_create, _reset,
// _put (whose result type is `put_result`), _get and _destroy over
// stream_buffer<T, N>.
#define KAVRI_STREAM_BUFFER_WRAPPERS(prefix, T, N, put_result)                                                  \
  namespace {                                                                                                   \
  using prefix##_buffer_t = stream_buffer<T, N>;                                                                \
  }                                                                                                             \
  stream_buffer_handle_t prefix##_buffer_create() { return stream_buffer_handle_create<prefix##_buffer_t>(); }  \
  void prefix##_buffer_reset(stream_buffer_handle_t handle) {                                                   \
    stream_buffer_handle_reset<prefix##_buffer_t>(handle);                                                      \
  }                                                                                                             \
  put_result prefix##_buffer_put(stream_buffer_handle_t handle, const T* item, void* user_data) {               \
    return static_cast<put_result>(stream_buffer_handle_put<prefix##_buffer_t>(handle, item, user_data));       \
  }                                                                                                             \
  int prefix##_buffer_get(stream_buffer_handle_t handle, T** item, void** user_data) {                          \
    return stream_buffer_handle_get<prefix##_buffer_t>(handle, item, user_data);                                \
  }                                                                                                             \
  void prefix##_buffer_destroy(stream_buffer_handle_t handle) {                                                 \
    stream_buffer_handle_destroy<prefix##_buffer_t>(handle);                                                    \
  }
