#include "platform_runtimes/common/ipc_service/src/pr_ipc_util.h"

#include <pthread.h>

#include <cstdarg>
#include <cstdio>

namespace pr_ipc_util {

unsigned long get_current_thread_id() { return static_cast<unsigned long>(pthread_self()); }

}  // namespace pr_ipc_util

namespace pris {

namespace {

// "[tag] [ThreadID=id] text" to the callback.
void send_line(const pris_log_t* log, pris_log_level_t level, const char* tag, const char* text) {
  char line[1024];
  if (snprintf(line, sizeof line, "[%s] [ThreadID=%lx] %s", tag ? tag : "", pr_ipc_util::get_current_thread_id(),
               text) < 0)
    return;
  log->callback(log->user_data, level, line);
}

void bridge(const char* tag, logging_level level, void* context, const char* message) {
  const auto* log = static_cast<const pris_log_t*>(context);
  if (!log || !log->callback || !message) return;
  send_line(log, map_log_level(level), tag, message);
}

const char* undefined(const char* format, unsigned value) {
  thread_local char text[64];
  snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

pris_log_level_t map_log_level(int level) {
  switch (level) {
    case 1:
      return PRIS_LOG_LEVEL_WARNING;
    case 2:
      return PRIS_LOG_LEVEL_INFO;
    case 3:
    case 4:
      return PRIS_LOG_LEVEL_DEBUG;
    default:
      return PRIS_LOG_LEVEL_ERROR;
  }
}

void logf(const pris_log_t* log, pris_log_level_t level, const char* tag, const char* file, const char* function,
          int line, const char* format, ...) {
  if (!log || !log->callback || !file || !function) return;
  char message[512];
  message[0] = '\0';
  va_list args;
  va_start(args, format);
  if (vsnprintf(message, sizeof message, format, args) < 0) message[0] = '\0';
  va_end(args);
  char placed[1024];
  if (snprintf(placed, sizeof placed, "%s(%i): \"%s\" in function \"%s\"", file, line, message, function) < 0) return;
  send_line(log, level, tag, placed);
}

void prp_log_to_pris_log(logging_level level, void* context, const char*, const char* message, logging_tag_list,
                         const logging_metadata*) {
  bridge("PRP", level, context, message);
}

void common_log_to_pris_log(logging_level level, void* context, const char*, const char* message, logging_tag_list,
                            const logging_metadata*) {
  bridge("PRP", level, context, message);
}

const char* string_from_pris_error(pris_error_t error) {
  switch (error) {
    case PRIS_ERROR_INVALID_PARAMETER:
      return "PRIS_ERROR_INVALID_PARAMETER";
    case PRIS_ERROR_ALLOCATION_FAILED:
      return "PRIS_ERROR_ALLOCATION_FAILED";
    case PRIS_ERROR_INTERNAL:
      return "PRIS_ERROR_INTERNAL";
    default:
      return undefined("Undefined pris error (0x%x).", error);
  }
}

const char* string_from_transport_error(int error) {
  static const char* const kNames[] = {"TRANSPORT_ERROR_INTERNAL",          "TRANSPORT_ERROR_TIMED_OUT",
                                       "TRANSPORT_ERROR_INVALID_PARAMETER", "TRANSPORT_ERROR_CONNECTION_FAILED",
                                       "TRANSPORT_ERROR_BUFFER_TOO_SMALL",  "TRANSPORT_ERROR_OPERATION_ABORTED"};
  if (error >= 1 && error <= 6) return kNames[error - 1];
  return undefined("Undefined transport error (0x%x).", static_cast<unsigned>(error));
}

}  // namespace pris
