// How the device engine's lines reach the application's log callback: its own
// lines through internal_logf / internal_api_log, exactly as formatted, and
// the lower layers' lines through the sink internal_log, which the engine
// hands down as the function of every logging_setup it builds.
#pragma once

#include "clients/velmo/src/core/internal.h"
#include "logging/logging_route.h"

// The engine's tag for the layers it creates (the PRP client puts its own).
#define KAVRI_ENGINE_LOG_TAG "VEC"

// Longest line the sink hands to the application.
#define KAVRI_SINK_LINE_MAX 4066

// Formats and hands the text to the log callback unchanged. Texts of 255
// characters or more take a block through the allocator; without one they
// are cut to 255. Null api: nothing.
void internal_logf(const kavri_api_t* api, kavri_log_level_t level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Hands a finished text to the log callback unchanged. Null api: nothing.
void internal_api_log(const kavri_api_t* api, kavri_log_level_t level, const char* text);

// The sink for lower layers; the context is the kavri_api_t*. Writes
// LEVEL [tag-------] "message" {key:"value",Tags:["a","b"]} within
// KAVRI_SINK_LINE_MAX characters, dropping what does not fit.
void internal_log(logging_level level, void* context, const char* tag, const char* message,
                  logging_tag_list tags, const logging_metadata* metadata);

// The route for a layer the engine creates on this context.
inline logging_setup internal_logging_setup(kavri_api_t* api) {
  return logging_setup{internal_log, nullptr, KAVRI_ENGINE_LOG_TAG, api};
}

// The engine's failure line: file(line): error "NAME" (code) in function "fn".
#define INTERNAL_LOG_FAILURE_AT(api, name, code, function, line)                                       \
  internal_logf((api), KAVRI_LOG_LEVEL_ERROR, "%s(%i): error \"%s\" (%08x) in function \"%s\"", __FILE_NAME__, \
                (line), (name), static_cast<unsigned>(code), (function))
#define INTERNAL_LOG_FAILURE_IN(api, name, code, function) INTERNAL_LOG_FAILURE_AT(api, name, code, function, __LINE__)
// The same line in the name of another place, for helpers that report for their caller.
#define INTERNAL_LOG_FAILURE_FROM(api, name, code, function, file_name, line)                                  \
  internal_logf((api), KAVRI_LOG_LEVEL_ERROR, "%s(%i): error \"%s\" (%08x) in function \"%s\"", (file_name), \
                static_cast<int>(line), (name), static_cast<unsigned>(code), (function))
#define INTERNAL_LOG_FAILURE(api, name, code) INTERNAL_LOG_FAILURE_IN(api, name, code, __func__)
// The failure line of a kavri_error_t, named by string_from_kavri_error.
#define INTERNAL_LOG_KAVRI_ERROR(api, error) INTERNAL_LOG_FAILURE(api, string_from_kavri_error(error), error)
