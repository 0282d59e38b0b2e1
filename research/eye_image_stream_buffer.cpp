// The eye image buffer of one eye tracker.
#include "research/stream_buffer_handle.h"

namespace {
using buffer_t = stream_buffer<eye_image_t, 4>;
}

stream_buffer_handle_t eye_image_buffer_create() { return stream_buffer_handle_create<buffer_t>(); }
void eye_image_buffer_reset(stream_buffer_handle_t handle) { stream_buffer_handle_reset<buffer_t>(handle); }
void eye_image_buffer_put(stream_buffer_handle_t handle, const eye_image_t* item, void* user_data) {
  stream_buffer_handle_put<buffer_t>(handle, item, user_data);
}
int eye_image_buffer_get(stream_buffer_handle_t handle, eye_image_t** item, void** user_data) {
  return stream_buffer_handle_get<buffer_t>(handle, item, user_data);
}
void eye_image_buffer_destroy(stream_buffer_handle_t handle) { stream_buffer_handle_destroy<buffer_t>(handle); }
