// The gaze sample buffer of one eye tracker.
#include "research/stream_buffer_handle.h"

KAVRI_STREAM_BUFFER_WRAPPERS(gaze, kavri_gaze_data_t, stream_ring_entries, int)
