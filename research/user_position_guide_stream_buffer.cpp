// The user position guide sample buffer of one eye tracker.
#include "research/stream_buffer_handle.h"

KAVRI_STREAM_BUFFER_WRAPPERS(user_position_guide, kavri_user_position_guide_t, stream_ring_entries, void)
