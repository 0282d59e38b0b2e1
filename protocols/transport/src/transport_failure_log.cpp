#include "protocols/transport/src/transport_failure_log.h"

#include "flavor/flavor_link.h"

namespace kavri_transport {

const char* transport_error_name(transport_error_t error) {
  switch (error) {
    case TRANSPORT_ERROR_NO_ERROR: return "TRANSPORT_ERROR_NO_ERROR";
    case TRANSPORT_ERROR_INTERNAL: return "TRANSPORT_ERROR_INTERNAL";
    case TRANSPORT_ERROR_TIMED_OUT: return "TRANSPORT_ERROR_TIMED_OUT";
    case TRANSPORT_ERROR_INVALID_PARAMETER: return "TRANSPORT_ERROR_INVALID_PARAMETER";
    case TRANSPORT_ERROR_CONNECTION_FAILED: return "TRANSPORT_ERROR_CONNECTION_FAILED";
    case TRANSPORT_ERROR_BUFFER_TOO_SMALL: return "TRANSPORT_ERROR_BUFFER_TOO_SMALL";
    case TRANSPORT_ERROR_OPERATION_ABORTED: return "TRANSPORT_ERROR_OPERATION_ABORTED";
  }
  return "Unknown transport error";
}

transport_error_t report_failure(const logging_setup& logging, transport_error_t error, const char* file,
                                 const char* function, int line) {
  if (kavri::flavor_link::transport_logs_failures && logging.log)
    log_builder(logging, LOGGING_LEVEL_ERROR, create_tags(1, "transport", nullptr), nullptr, file, function, line,
                "%s (%08x)", transport_error_name(error), static_cast<unsigned>(error));
  return error;
}

}  // namespace kavri_transport
