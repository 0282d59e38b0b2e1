// Owning copies of PRP messages in the lean library: a message record lends
// some of its data (images, blobs, log texts, the process name) through
// pointer and length pairs, so a copy that must outlive its source gets
// buffers of its own. A pointer is null exactly when its length is 0.
// Counts that index a fixed array are cut to the array in the copy.
#pragma once

#include "protocols/platform_runtime_protocol/src/prp_accumulator.h"
#include "protocols/platform_runtime_protocol/src/prp_message.h"

#if !KAVRI_LEAN
#error "the payload copies are the lean library's"
#endif

// The C heap, whose allocation reports failure with null.
prp_accumulator_alloc_t prp_payload_heap();

// For a record just copied from another: gives every referenced buffer of
// the copy its own allocation (device-log texts are duplicated here, with
// their terminator). False for an operation above 13 or a failed allocation;
// the copy then owns nothing and refers to nothing of the source.
bool prp_payload_allocator(prp_message_t* copy);
bool prp_payload_allocator(prp_message_t* copy, const prp_accumulator_alloc_t& heap);

// Copies the bytes of every referenced buffer of the source into the
// destination's own, by the destination's lengths. False for different
// operations or kinds, an operation above 13, or a non-zero length without
// a buffer on either side.
bool prp_copy_payload(prp_message_t* destination, const prp_message_t* source);

// Releases every referenced buffer that is not null and zeroes its pointer
// and length (device-log entries: only the texts). Messages without buffers
// are left untouched.
void prp_payload_deallocator(prp_message_t* message);
void prp_payload_deallocator(prp_message_t* message, const prp_accumulator_alloc_t& heap);

// Releases the texts of the first `count` entries (null ones skipped) and
// nulls them; 0.
int free_device_logs(prp_stream_device_log_t& log, int count);
