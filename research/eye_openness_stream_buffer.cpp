// The eye openness sample buffer of one eye tracker.
#include "research/stream_buffer_handle.h"

KAVRI_STREAM_BUFFER_WRAPPERS(eye_openness, kavri_absolute_eye_openness_t, stream_ring_entries, int)
