/* Encodes one prp_message_t as one frame in the caller's buffer. Reentrant;
 * allocates nothing. Flavored. */
#ifndef KAVRI_PRP_SERIALIZE_H
#define KAVRI_PRP_SERIALIZE_H

#include <stddef.h>
#include <stdint.h>

#include "logging/logging_route.h"
#include "protocols/platform_runtime_protocol/src/prp_message.h"

/* On 0 the buffer holds one frame and `frame_size` its length. 3: a null log
 * function (not logged) or a null message, buffer or output (logged); 5: the
 * frame does not fit in buffer size - 4 bytes (not logged; grow the buffer and
 * encode again); 1: an operation above 11 or a kind without a record (logged).
 * On failure the buffer's content is undefined and `frame_size` may already
 * hold the size that was needed. */
prp_error_t prp_serialize_version(int32_t version, const prp_message_t* message, size_t buffer_size, void* buffer,
                                  size_t* frame_size, logging_setup setup);

/* prp_serialize_version at the latest version. */
prp_error_t prp_serialize(const prp_message_t* message, size_t buffer_size, void* buffer, size_t* frame_size,
                          logging_setup setup);

#endif
