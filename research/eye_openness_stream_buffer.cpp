// The eye openness sample buffer of one eye tracker.
#include "research/stream_buffer_handle.h"

namespace {
using buffer_t = stream_buffer<kavri_absolute_eye_openness_t, 64>;
}

stream_buffer_handle_t eye_openness_buffer_create() { return stream_buffer_handle_create<buffer_t>(); }
void eye_openness_buffer_reset(stream_buffer_handle_t handle) { stream_buffer_handle_reset<buffer_t>(handle); }
int eye_openness_buffer_put(stream_buffer_handle_t handle, const kavri_absolute_eye_openness_t* item, void* user_data) {
  return stream_buffer_handle_put<buffer_t>(handle, item, user_data);
}
int eye_openness_buffer_get(stream_buffer_handle_t handle, kavri_absolute_eye_openness_t** item, void** user_data) {
  return stream_buffer_handle_get<buffer_t>(handle, item, user_data);
}
void eye_openness_buffer_destroy(stream_buffer_handle_t handle) { stream_buffer_handle_destroy<buffer_t>(handle); }
