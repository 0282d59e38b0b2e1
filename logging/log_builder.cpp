/*
 * Turns a printf-style call into one finished message plus the metadata "FileName" and "Function"
 * and passes them to the setup's log function, all from buffers on this stack frame.
 */
#include "logging/logging_route.h"

#include <cstdarg>
#include <cstdio>

void log_builder(logging_setup setup, logging_level level, logging_tag_list tags,
                 logging_metadata* /*metadata*/, const char* file, const char* function, int line,
                 const char* format, ...) {
  if (!setup.log) return;

  // Stack only: a log call never allocates.
  char message[LOG_BUILDER_MESSAGE_MAX + 1];
  message[0] = '\0';
  if (format) {
    va_list args;
    va_start(args, format);
    // A text over 1024 characters is cut and still terminated; a negative result is a formatting
    // error, so the message is made empty.
    if (vsnprintf(message, sizeof message, format, args) < 0) message[0] = '\0';
    va_end(args);
  }

  char position[LOG_BUILDER_POSITION_SIZE];
  if (snprintf(position, sizeof position, "%s(%i)", file ? file : "", line) < 0) position[0] = '\0';

  logging_metadata metadata;
  metadata.count = 0;
  metadata.entries[metadata.count++] = {"FileName", position};
  metadata.entries[metadata.count++] = {"Function", function ? function : ""};

  setup.log(level, setup.context, setup.tag, message, tags, &metadata);
}

// Fewer than five texts must end with a null; reading stops at the fifth.
logging_tag_list create_tags(int count, ...) {
  logging_tag_list list{};  // the null text ends the list, not the count
  va_list args;
  va_start(args, count);
  while (list.count < LOGGING_MAX_TAGS) {
    const char* text = va_arg(args, const char*);
    if (!text) break;
    list.tags[list.count++] = text;
  }
  va_end(args);
  return list;
}
