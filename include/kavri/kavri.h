/* The device-engine interface: API context, versions, result codes. Every use
 * of the interface begins with an API context, which carries the allocator,
 * the log callback and the host clock shared by all devices created on it. */
#ifndef KAVRI_KAVRI_H
#define KAVRI_KAVRI_H

#include <stddef.h>
#include <stdint.h>

#include "kavri/kavri_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kavri_api_t kavri_api_t;

/* The result of every kavri_* operation. */
typedef enum kavri_error_t {
  KAVRI_ERROR_NO_ERROR = 0,
  KAVRI_ERROR_INTERNAL = 1,
  KAVRI_ERROR_NOT_SUPPORTED = 3,
  KAVRI_ERROR_NOT_AVAILABLE = 4,
  KAVRI_ERROR_CONNECTION_FAILED = 5,
  KAVRI_ERROR_TIMED_OUT = 6,
  KAVRI_ERROR_ALLOCATION_FAILED = 7,
  KAVRI_ERROR_INVALID_PARAMETER = 8,
  KAVRI_ERROR_CALIBRATION_ALREADY_STARTED = 9,
  KAVRI_ERROR_CALIBRATION_NOT_STARTED = 10,
  KAVRI_ERROR_ALREADY_SUBSCRIBED = 11,
  KAVRI_ERROR_NOT_SUBSCRIBED = 12,
  KAVRI_ERROR_OPERATION_FAILED = 13,
  KAVRI_ERROR_CONFLICTING_API_INSTANCES = 14,
  KAVRI_ERROR_CALIBRATION_BUSY = 15,
  KAVRI_ERROR_CALLBACK_IN_PROGRESS = 16,
  KAVRI_ERROR_TOO_MANY_SUBSCRIBERS = 17,
  KAVRI_ERROR_CONNECTION_FAILED_DRIVER = 18,
  KAVRI_ERROR_UNAUTHORIZED = 19,
  KAVRI_ERROR_FIRMWARE_UPGRADE_IN_PROGRESS = 20,
  /* Returned by libkavri_research2 only: an in-process runtime of another interface version. */
  KAVRI_ERROR_INCOMPATIBLE_API_VERSION = 21,
} kavri_error_t;

typedef enum kavri_log_level_t {
  KAVRI_LOG_LEVEL_ERROR = 0,
  KAVRI_LOG_LEVEL_WARNING = 1,
  KAVRI_LOG_LEVEL_INFO = 2,
  KAVRI_LOG_LEVEL_DEBUG = 3,
  KAVRI_LOG_LEVEL_TRACE = 4,
} kavri_log_level_t;

typedef struct kavri_version_t {
  int32_t major;
  int32_t minor;
  int32_t revision;
  int32_t build;
} kavri_version_t;

/* Every block the device engine takes goes through these; both must be set.
 * They may be called from any thread at once. */
typedef struct kavri_custom_alloc_t {
  void* mem_context;
  void* (*alloc_func)(void* mem_context, size_t size);
  void (*free_func)(void* mem_context, void* ptr);
} kavri_custom_alloc_t;

/* Every log line leaves the library through this; the function must be set.
 * It may be called from any thread at once. */
typedef struct kavri_custom_log_t {
  void* log_context;
  void (*log_func)(void* log_context, kavri_log_level_t level, const char* text);
} kavri_custom_log_t;

KAVRI_EXPORT kavri_error_t kavri_get_api_version(kavri_version_t* version) KAVRI_NOEXCEPT;

/* Null allocator: the C heap. Null log: nothing is logged. */
KAVRI_EXPORT kavri_error_t kavri_api_create(kavri_api_t** api, const kavri_custom_alloc_t* custom_alloc,
                                            const kavri_custom_log_t* custom_log) KAVRI_NOEXCEPT;
/* Destroy the context's devices first. Refused with
 * KAVRI_ERROR_CALLBACK_IN_PROGRESS from inside one of its callbacks. */
KAVRI_EXPORT kavri_error_t kavri_api_destroy(kavri_api_t* api) KAVRI_NOEXCEPT;

/* A fixed text for every code; never null. */
KAVRI_EXPORT const char* kavri_error_message(kavri_error_t error) KAVRI_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
