// The external signal buffer of one eye tracker.
#include "research/stream_buffer_handle.h"

namespace {
using buffer_t = stream_buffer<external_signal_t, 64>;
}

stream_buffer_handle_t external_signal_buffer_create() { return stream_buffer_handle_create<buffer_t>(); }
void external_signal_buffer_reset(stream_buffer_handle_t handle) { stream_buffer_handle_reset<buffer_t>(handle); }
void external_signal_buffer_put(stream_buffer_handle_t handle, const external_signal_t* item, void* user_data) {
  stream_buffer_handle_put<buffer_t>(handle, item, user_data);
}
int external_signal_buffer_get(stream_buffer_handle_t handle, external_signal_t** item, void** user_data) {
  return stream_buffer_handle_get<buffer_t>(handle, item, user_data);
}
void external_signal_buffer_destroy(stream_buffer_handle_t handle) { stream_buffer_handle_destroy<buffer_t>(handle); }
