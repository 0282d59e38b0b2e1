/* The logging route every layer below the device-engine interface logs
 * through. A layer never formats a line itself: it hands level, tag, message,
 * tag texts and metadata to the route's function, and the owner's sink writes
 * the line. */
#ifndef KAVRI_LOGGING_ROUTE_H
#define KAVRI_LOGGING_ROUTE_H

#include <stdint.h>

typedef enum logging_level {
  LOGGING_LEVEL_ERROR = 0,
  LOGGING_LEVEL_WARNING = 1,
  LOGGING_LEVEL_INFO = 2,
  LOGGING_LEVEL_DEBUG = 3,
  LOGGING_LEVEL_TRACE = 4,
} logging_level;

#define LOGGING_MAX_TAGS 5
#define LOGGING_MAX_METADATA 32

/* Up to five tag texts; entries at and after the count are null. */
typedef struct logging_tag_list {
  int32_t count;
  const char* tags[LOGGING_MAX_TAGS];
} logging_tag_list;

typedef struct logging_metadata_entry {
  const char* key;
  const char* value;
} logging_metadata_entry;

/* Key/value texts valid for the duration of one log call. */
typedef struct logging_metadata {
  int32_t count;
  logging_metadata_entry entries[LOGGING_MAX_METADATA];
} logging_metadata;

typedef void (*logging_function)(logging_level level, void* context, const char* tag, const char* message,
                                 logging_tag_list tags, const logging_metadata* metadata);

/* Handed down by value; the tag text and the context must outlive the layer. */
typedef struct logging_setup {
  logging_function log; /* null: nothing is logged */
  void* reserved;       /* always null, never read */
  const char* tag;
  void* context;
} logging_setup;

/* Longest message that reaches the log function; longer ones are cut. */
#define LOG_BUILDER_MESSAGE_MAX 1024
/* Size of the "file(line)" buffer, terminator included. */
#define LOG_BUILDER_POSITION_SIZE 1024

/* Formats one message and hands it to the route with the metadata
 * "FileName" (file(line)) and "Function". The metadata argument is ignored. */
void log_builder(logging_setup setup, logging_level level, logging_tag_list tags, logging_metadata* metadata,
                 const char* file, const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 8, 9)));

/* Tag texts up to the first null, at most five; the count is not a bound. */
logging_tag_list create_tags(int count, ...);

/* Logs from the calling function, with this file's name and line. The
 * arguments are not evaluated when the route has no log function. */
#define LOG_BUILD_IN(setup, level, tags, function, ...)                                               \
  do {                                                                                               \
    const logging_setup log_setup_ = (setup);                                                        \
    if (log_setup_.log)                                                                              \
      log_builder(log_setup_, (level), (tags), 0, __FILE_NAME__, (function), __LINE__, __VA_ARGS__); \
  } while (0)
#define LOG_BUILD(setup, level, tags, ...) LOG_BUILD_IN(setup, level, tags, __func__, __VA_ARGS__)

#endif
