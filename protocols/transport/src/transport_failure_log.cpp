/*
 * Turns transport errors and socket events into log lines, if the library was built to log them.
 * Errors found by the C interface go through report_failure, which hands the error back so that it
 * can be logged and returned in one expression. Socket backends instead get a reporter holding
 * log_socket_event and a pointer to the record's logging route; each event is looked up in line_of
 * for its level and text. Events without a text of their own end up in report_failure too, so both
 * paths share one format.
 */
#include "protocols/transport/src/transport_failure_log.h"

#include "flavor/flavor_link.h"

namespace kavri_transport {

// Has no default case, so the compiler can point out a newly added error. A value outside the
// enumeration drops through to the text after the switch.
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

// File, function and line come from the caller, so the log names the place of the failure and not
// this function. The internal error, code 1, reads "TRANSPORT_ERROR_INTERNAL (00000001)".
transport_error_t report_failure(const logging_setup& logging, transport_error_t error, const char* file,
                                 const char* function, int line) {
  // A route without a log function is allowed and simply stays silent; the error is returned
  // either way.
  if (kavri::flavor_link::transport_logs_failures && logging.log)
    log_builder(logging, LOGGING_LEVEL_ERROR, create_tags(1, "transport", nullptr), nullptr, file, function, line,
                "%s (%08x)", transport_error_name(error), static_cast<unsigned>(error));
  return error;
}

namespace {

using kavri_transport_socket::socket_event;

// How one event is logged. `format` is null exactly when `internal_error` is set, so that flag
// must be checked before the format is used.
struct event_line {
  logging_level level;
  const char* format;  // one %i for the code, or none
  bool internal_error;  // a "TRANSPORT_ERROR_INTERNAL" line instead of a text
};

// Failed steps are errors, a buffer size that could not be changed is a warning, and a client
// leaving is plain information. The return after the switch covers values outside the enumeration.
event_line line_of(socket_event event) {
  switch (event) {
    case socket_event::create_unix_socket: return {LOGGING_LEVEL_ERROR, "Error creating unix socket: %i", false};
    case socket_event::create_ip_socket: return {LOGGING_LEVEL_ERROR, "Error creating ip socket: %i", false};
    case socket_event::create_address: return {LOGGING_LEVEL_ERROR, "Error creating address: %i", false};
    case socket_event::connect: return {LOGGING_LEVEL_ERROR, "Error connecting socket: %i", false};
    case socket_event::resolve_host: return {LOGGING_LEVEL_ERROR, "Error resolving host name: %i", false};
    case socket_event::create_socket: return {LOGGING_LEVEL_ERROR, "Error creating socket %i", false};
    case socket_event::setup_socket: return {LOGGING_LEVEL_ERROR, nullptr, true};
    case socket_event::setup_accepted: return {LOGGING_LEVEL_ERROR, "Error setting up socket: %i", false};
    case socket_event::bind: return {LOGGING_LEVEL_ERROR, "Error binding network interface: %i", false};
    case socket_event::listen: return {LOGGING_LEVEL_ERROR, "Error socket listen: %i", false};
    case socket_event::all_slots_occupied:
      return {LOGGING_LEVEL_ERROR, "Error accepting new client, all slots occupied", false};
    case socket_event::receive_buffer_size: return {LOGGING_LEVEL_WARNING, "Failed to change SO_RCVBUF size: %i", false};
    case socket_event::send_buffer_size: return {LOGGING_LEVEL_WARNING, "Failed to change SO_SNDBUF size: %i", false};
    case socket_event::client_disconnected: return {LOGGING_LEVEL_INFO, "client (%d) disconnected", false};
    case socket_event::failure: return {LOGGING_LEVEL_ERROR, nullptr, true};
  }
  return {LOGGING_LEVEL_ERROR, nullptr, true};
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void log_socket_event(void* user, const kavri_transport_socket::socket_report& report) {
  // `user` is the pointer that socket_reporter_for put in the reporter, so the two must agree on
  // its type.
  const logging_setup& logging = *static_cast<const logging_setup*>(user);
  if (!logging.log) return;
  const event_line line = line_of(report.event);
  if (line.internal_error) {
    // Only a `failure` event carries a transport error in its code. For the others on this path
    // the code is not used as one, and the line says internal error.
    const transport_error_t error =
        report.event == socket_event::failure ? transport_error_t(report.code) : TRANSPORT_ERROR_INTERNAL;
    report_failure(logging, error, report.file, report.function, report.line);
    return;
  }
  // The code is passed for every format. The "all slots occupied" text has no place for it, and a
  // printf-style call ignores the extra argument.
  log_builder(logging, line.level, create_tags(1, "transport", nullptr), nullptr, report.file, report.function,
              report.line, line.format, report.code);
}
#pragma GCC diagnostic pop

}  // namespace

kavri_transport_socket::socket_reporter socket_reporter_for(const logging_setup* logging) {
  // The const_cast only fits the reporter's untyped pointer; log_socket_event reads the route as
  // const again.
  if (kavri::flavor_link::transport_logs_failures) return {log_socket_event, const_cast<logging_setup*>(logging)};
  return {nullptr, nullptr};
}

}  // namespace kavri_transport
