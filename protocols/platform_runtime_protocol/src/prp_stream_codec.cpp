// Stream and compound stream payloads (operations 1 and 11).
#include "flavor/flavor.h"
#include "protocols/platform_runtime_protocol/src/prp_payload_codecs.h"

// Until the records' codecs arrive every kind is a kind without a record.

prp_error_t serialize_stream_package(logging_setup setup, int32_t, prp_stream_enum_t, const prp_stream_union_t*,
                                     prot_buffer_t*) {
  PRP_LOG_ERROR(setup, PRP_ERROR_INTERNAL, "serialize_stream_package");
  return PRP_ERROR_INTERNAL;
}

prp_error_t deserialize_stream_package(logging_setup, int32_t, prp_stream_enum_t, prp_reader_t*,
                                       prp_stream_union_t*) {
  return PRP_ERROR_INVALID_DATA;
}

prp_error_t serialize_compound_stream_package(logging_setup setup, int32_t, prp_compound_stream_enum_t,
                                              const prp_compound_stream_union_t*, prot_buffer_t*) {
  // The lean library's encoder writes these pairs inside prp_serialize_version.
  PRP_LOG_ERROR(setup, PRP_ERROR_INTERNAL,
                kavri::flavor::lean ? "prp_serialize_version" : "serialize_compound_stream_package");
  return PRP_ERROR_INTERNAL;
}

prp_error_t deserialize_compound_stream_package(logging_setup, int32_t, prp_compound_stream_enum_t, prp_reader_t*,
                                                prp_compound_stream_union_t*) {
  return PRP_ERROR_INVALID_DATA;
}
