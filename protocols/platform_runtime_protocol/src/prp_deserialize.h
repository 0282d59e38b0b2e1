/* Decodes the frame at the start of a byte range into a prp_message_t.
 * Reentrant; allocates nothing: byte blocks of the message point into the
 * frame (handle the message before consuming the frame), texts are copied
 * into the record. Flavored. */
#ifndef KAVRI_PRP_DESERIALIZE_H
#define KAVRI_PRP_DESERIALIZE_H

#include <stddef.h>
#include <stdint.h>

#include "logging/logging_route.h"
#include "protocols/platform_runtime_protocol/src/prp_message.h"

/* 0: one frame decoded, `consumed` = its length. 2: the bytes do not yet hold
 * a whole frame (not logged). 3: a null log function (not logged) or a null
 * data, message or output pointer (logged). 4: not a valid frame or message,
 * or a frame above 256 MiB (logged once); the connection cannot go on.
 * `consumed` is 0 on every failure; after 4 the message may be partly filled.
 * Only what the frame's operation and kind use is written (fields an older
 * version lacks read 0); the rest of the record is left as it was. */
prp_error_t prp_deserialize_version(int32_t version, const void* data, size_t size, prp_message_t* message,
                                    size_t* consumed, logging_setup setup);

/* Bytes of the payload, from its start, that decoding a message of this
 * operation and kind (the kind of a stream package) writes; the words before
 * the payload and the element count are always written. */
size_t prp_decoded_payload_size(const prp_message_t* message);

/* prp_deserialize_version at the latest version. */
prp_error_t prp_deserialize(const void* data, size_t size, prp_message_t* message, size_t* consumed,
                            logging_setup setup);

#endif
