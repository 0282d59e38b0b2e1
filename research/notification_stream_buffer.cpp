// The device notification buffer of one eye tracker.
#include "research/stream_buffer_handle.h"

KAVRI_STREAM_BUFFER_WRAPPERS(notification, kavri_notification_t, stream_ring_entries, void)
