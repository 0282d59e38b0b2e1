// The external signal buffer of one eye tracker.
#include "research/stream_buffer_handle.h"

KAVRI_STREAM_BUFFER_WRAPPERS(external_signal, external_signal_t, stream_ring_entries, void)
