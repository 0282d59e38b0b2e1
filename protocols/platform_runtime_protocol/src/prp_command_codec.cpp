// Command request and response payloads (operations 9 and 10).
#include "flavor/flavor.h"
#include "protocols/platform_runtime_protocol/src/prp_payload_codecs.h"

// Until the records' codecs arrive every kind is a kind without a record.

prp_error_t serialize_command_request(logging_setup setup, int32_t, prp_command_enum_t,
                                      const prp_command_request_union_t*, prot_buffer_t*) {
  PRP_LOG_ERROR(setup, PRP_ERROR_INTERNAL, "serialize_command_request");
  return PRP_ERROR_INTERNAL;
}

prp_error_t deserialize_command_request(logging_setup, int32_t, prp_command_enum_t, prp_reader_t*,
                                        prp_command_request_union_t*) {
  return PRP_ERROR_INVALID_DATA;
}

prp_error_t serialize_command_response(logging_setup setup, int32_t, prp_command_enum_t,
                                       const prp_command_response_union_t*, prot_buffer_t*) {
  PRP_LOG_ERROR(setup, PRP_ERROR_INTERNAL, "serialize_command_response");
  return PRP_ERROR_INTERNAL;
}

prp_error_t deserialize_command_response(logging_setup, int32_t, prp_command_enum_t, prp_reader_t*,
                                         prp_command_response_union_t*) {
  return PRP_ERROR_INVALID_DATA;
}
