// The payload writers and readers of each message family, which
// prp_serialize_version and prp_deserialize_version call after the kind pair.
// Internal to the codec; flavored (the lean library knows more kinds).
//
// Writers append the record's pair (or pairs) to the frame through the write
// cursor and return:
//   0  written;
//   5  no room (not logged; the caller grows its buffer and encodes again);
//   1  a kind without a record, logged with PRP_LOG_ERROR(setup,
//      PRP_ERROR_INTERNAL, "<the writer's own name>").
// The version selects the version-dependent section sizes: a rule that names
// version N applies when `version` >= N.
//
// Readers take the record's pair (or pairs) from the read cursor, which stands
// right behind the kind pair, fill the zeroed record and return:
//   0  read;
//   4  a kind without a record, a section shorter than the kind's minimum, or
//      an offset, text, blob or kept list element outside its section.
// Readers never log: the decoder logs every invalid-data result once.
// A version rule is read only when the section is long enough and `version`
// is high enough.
#pragma once

#include <cstdint>

#include "logging/logging_route.h"
#include "protocols/platform_runtime_protocol/src/prp_message.h"
#include "protocols/platform_runtime_protocol/src/prp_wire.h"

// Operation 1. Function name when logging: "serialize_stream_package".
prp_error_t serialize_stream_package(logging_setup setup, int32_t version, prp_stream_enum_t kind,
                                     const prp_stream_union_t* record, prot_buffer_t* buffer);
prp_error_t deserialize_stream_package(logging_setup setup, int32_t version, prp_stream_enum_t kind,
                                       prp_reader_t* reader, prp_stream_union_t* record);
// Bytes of the stream record a package of this kind fills; 0 for a kind
// without a record.
size_t stream_record_size(prp_stream_enum_t kind);

// Operation 11. Function name when logging: "serialize_compound_stream_package"
// ("prp_serialize_version" in the lean library, whose encoder writes these
// pairs itself).
prp_error_t serialize_compound_stream_package(logging_setup setup, int32_t version, prp_compound_stream_enum_t kind,
                                              const prp_compound_stream_union_t* record, prot_buffer_t* buffer);
prp_error_t deserialize_compound_stream_package(logging_setup setup, int32_t version, prp_compound_stream_enum_t kind,
                                                prp_reader_t* reader, prp_compound_stream_union_t* record);

// Operations 2, 3 and 6 (and the value inside a property-notifications-start
// response). Function name when logging: "serialize_property".
prp_error_t serialize_property(logging_setup setup, int32_t version, prp_property_enum_t kind,
                               const prp_property_union_t* record, prot_buffer_t* buffer);
prp_error_t deserialize_property(logging_setup setup, int32_t version, prp_property_enum_t kind, prp_reader_t* reader,
                                 prp_property_union_t* record);

// Operation 9. Function name when logging: "serialize_command_request".
prp_error_t serialize_command_request(logging_setup setup, int32_t version, prp_command_enum_t kind,
                                      const prp_command_request_union_t* record, prot_buffer_t* buffer);
prp_error_t deserialize_command_request(logging_setup setup, int32_t version, prp_command_enum_t kind,
                                        prp_reader_t* reader, prp_command_request_union_t* record);

// Operation 10. Function name when logging: "serialize_command_response".
prp_error_t serialize_command_response(logging_setup setup, int32_t version, prp_command_enum_t kind,
                                       const prp_command_response_union_t* record, prot_buffer_t* buffer);
prp_error_t deserialize_command_response(logging_setup setup, int32_t version, prp_command_enum_t kind,
                                         prp_reader_t* reader, prp_command_response_union_t* record);

// Operation 8: one pair per element, `count` elements in order. The writer
// refuses (1, logged as "serialize_enumerable_property") a property that is
// not enumerable and a count below 0 or above what the record holds.
prp_error_t serialize_enumerable_property(logging_setup setup, int32_t version, prp_property_enum_t kind,
                                          const prp_enumerable_property_union_t* elements, int32_t count,
                                          prot_buffer_t* buffer);
// Reads the `count` element pairs that the response announces, keeps the first
// ones up to the property's capacity and stores how many it kept in `stored`.
prp_error_t deserialize_enumerable_property(logging_setup setup, int32_t version, prp_property_enum_t kind,
                                            uint32_t count, prp_reader_t* reader,
                                            prp_enumerable_property_union_t* elements, int32_t* stored);
