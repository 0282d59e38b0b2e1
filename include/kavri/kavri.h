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

/* An API context: made by kavri_api_create, freed by kavri_api_destroy. */
typedef struct kavri_api_t kavri_api_t;

/* The result of every kavri_* operation; kavri_error_message gives a text
 * for each. Several operations say below which of them they give and when.
 *   0 NO_ERROR: success.
 *   1 INTERNAL: the library or the runtime failed in a way the caller cannot
 *     mend (also an answer the runtime gave that the library cannot place).
 *   3 NOT_SUPPORTED: the device (or this library) lacks the feature.
 *   4 NOT_AVAILABLE: no device, or a service the call needs, can be reached.
 *   5 CONNECTION_FAILED: the connection to the runtime could not be made or
 *     was lost; 18 CONNECTION_FAILED_DRIVER: the same inside the runtime.
 *   6 TIMED_OUT: no answer before the deadline (or, from
 *     kavri_wait_for_callbacks, nothing arrived).
 *   7 ALLOCATION_FAILED: out of memory.
 *   8 INVALID_PARAMETER: a null or out-of-range argument.
 *   9, 10 CALIBRATION_ALREADY_STARTED, CALIBRATION_NOT_STARTED; 15
 *     CALIBRATION_BUSY: another client is calibrating the device.
 *   11 ALREADY_SUBSCRIBED, 12 NOT_SUBSCRIBED: each stream has one callback
 *     per device.
 *   13 OPERATION_FAILED: the device refused or could not do it.
 *   14 CONFLICTING_API_INSTANCES: the devices of one call belong to more
 *     than one API context.
 *   16 CALLBACK_IN_PROGRESS: called from inside a callback of the same API
 *     context, where the call would wait for itself.
 *   17 TOO_MANY_SUBSCRIBERS: the runtime serves no further subscriber.
 *   19 UNAUTHORIZED: the runtime refused a restricted feature.
 *   20 FIRMWARE_UPGRADE_IN_PROGRESS: the device is being upgraded.
 *   2 is not used. */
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

/* The level of a log line handed to kavri_custom_log_t. */
typedef enum kavri_log_level_t {
  KAVRI_LOG_LEVEL_ERROR = 0,
  KAVRI_LOG_LEVEL_WARNING = 1,
  KAVRI_LOG_LEVEL_INFO = 2,
  KAVRI_LOG_LEVEL_DEBUG = 3,
  KAVRI_LOG_LEVEL_TRACE = 4,
} kavri_log_level_t;

/* The interface version of the library, as kavri_get_api_version gives it. */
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

/* Writes the library's interface version into *version (8 when it is null).
 * Needs no API context. */
KAVRI_EXPORT kavri_error_t kavri_get_api_version(kavri_version_t* version) KAVRI_NOEXCEPT;

/* Creates an API context into *api (8 when api is null). Both records are
 * copied: they need not outlive the call. Null allocator: the C heap; an
 * allocator or log record with a null function gives 8. Null log: nothing
 * is logged. The context is the caller's until kavri_api_destroy. */
KAVRI_EXPORT kavri_error_t kavri_api_create(kavri_api_t** api, const kavri_custom_alloc_t* custom_alloc,
                                            const kavri_custom_log_t* custom_log) KAVRI_NOEXCEPT;
/* Destroy the context's devices first. Refused with
 * KAVRI_ERROR_CALLBACK_IN_PROGRESS from inside one of its callbacks. */
KAVRI_EXPORT kavri_error_t kavri_api_destroy(kavri_api_t* api) KAVRI_NOEXCEPT;

/* A fixed, static text for every code (an unknown code has a text saying
 * so); never null, never to be freed. */
KAVRI_EXPORT const char* kavri_error_message(kavri_error_t error) KAVRI_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
