// The user position guide sample buffer of one eye tracker.
#include "research/stream_buffer_handle.h"

namespace {
using buffer_t = stream_buffer<kavri_user_position_guide_t, 64>;
}

stream_buffer_handle_t user_position_guide_buffer_create() { return stream_buffer_handle_create<buffer_t>(); }
void user_position_guide_buffer_reset(stream_buffer_handle_t handle) { stream_buffer_handle_reset<buffer_t>(handle); }
void user_position_guide_buffer_put(stream_buffer_handle_t handle, const kavri_user_position_guide_t* item, void* user_data) {
  stream_buffer_handle_put<buffer_t>(handle, item, user_data);
}
int user_position_guide_buffer_get(stream_buffer_handle_t handle, kavri_user_position_guide_t** item, void** user_data) {
  return stream_buffer_handle_get<buffer_t>(handle, item, user_data);
}
void user_position_guide_buffer_destroy(stream_buffer_handle_t handle) { stream_buffer_handle_destroy<buffer_t>(handle); }
