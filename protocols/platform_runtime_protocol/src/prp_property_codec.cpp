// Property value payloads (operations 2, 3 and 6).
#include "flavor/flavor.h"
#include "protocols/platform_runtime_protocol/src/prp_payload_codecs.h"

// Until the records' codecs arrive every kind is a kind without a record.

prp_error_t serialize_property(logging_setup setup, int32_t, prp_property_enum_t, const prp_property_union_t*,
                               prot_buffer_t*) {
  PRP_LOG_ERROR(setup, PRP_ERROR_INTERNAL, "serialize_property");
  return PRP_ERROR_INTERNAL;
}

prp_error_t deserialize_property(logging_setup, int32_t, prp_property_enum_t, prp_reader_t*, prp_property_union_t*) {
  return PRP_ERROR_INVALID_DATA;
}
