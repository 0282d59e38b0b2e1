// Failures that the C interface detects itself. The full library's transport
// does not log; the lean library logs each one at level 0 with the tag list
// "transport" as "<error name> (<code>)" in the function where it arose.
#pragma once

#include "logging/logging_route.h"
#include "protocols/transport/src/transport_socket.h"
#include "protocols/transport/src/transport_types.h"

namespace kavri_transport {

// "TRANSPORT_ERROR_INTERNAL" and the others; "Unknown transport error"
// outside 0 to 6.
const char* transport_error_name(transport_error_t error);

// Logs the failure (lean library) and returns it.
transport_error_t report_failure(const logging_setup& logging, transport_error_t error, const char* file,
                                 const char* function, int line);

// Where the socket backends report their failed steps: the lean library logs
// each with its system error under the route (which must outlive the
// backend: the route inside the client or server record); the full one
// reports nowhere.
kavri_transport_socket::socket_reporter socket_reporter_for(const logging_setup* logging);

}  // namespace kavri_transport

#define TRANSPORT_FAILURE_IN(logging, error, function) \
  ::kavri_transport::report_failure((logging), (error), __FILE_NAME__, (function), __LINE__)
#define TRANSPORT_FAILURE(logging, error) TRANSPORT_FAILURE_IN(logging, error, __func__)
