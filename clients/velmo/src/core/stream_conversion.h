// The stream receivers of a device's PRP client: each decoded package becomes
// the public record of its stream, its device time stamp is moved onto the
// host clock with the device's current offset, and the record is lent to the
// callback of the stream's slot under the callback mutex. Records live on the
// receiving thread's stack; nothing is allocated but a device log's entries.
#pragma once

#include "clients/velmo/src/core/internal_device.h"

// `device` is the kavri_device_t*.
void receive_stream_prp(prp_stream_enum_t stream, const prp_stream_union_t* package, void* device);
void receive_compound_stream_prp(prp_compound_stream_enum_t stream, const prp_compound_stream_union_t* package,
                                 void* device);

// The two larger conversions. An image collection with more regions or points
// than the record holds is logged and not delivered.
void forward_image_collection_stream(const prp_stream_image_collection_t* package, kavri_device_t* device);
void forward_multiple_faces_stream(const prp_stream_multiple_faces_t* package, kavri_device_t* device);
