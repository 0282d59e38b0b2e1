// The eye image buffer of one eye tracker.
#include "research/stream_buffer_handle.h"

KAVRI_STREAM_BUFFER_WRAPPERS(eye_image, eye_image_t, eye_image_ring_entries, void)
