/*
 * Creates devices over a runtime object supplied by the host and passes frame-processing requests
 * to a device's client. Creation checks the runtime, waits until it is ready, settles the URL and
 * only then calls device_create. Failures on both paths are logged and returned as kavri errors.
 */
#include "clients/velmo/src/core/processor_device.h"

#include <cstring>

#include "clients/velmo/src/core/device_lock.h"
#include "clients/velmo/src/core/device_support.h"
#include "clients/velmo/src/core/internal_logging.h"

namespace {

// Compared for equality, so a newer interface is refused just like an older one.
constexpr int kRuntimeInterfaceVersion = 6;
// In microseconds: 10,000,000 is 10 seconds.
constexpr int64_t kReadyTimeoutUs = 10000000;


// Returns the error it logs, so a check can log and leave in one statement; the line number is the
// caller's.
kavri_error_t failed(kavri_api_t* api, kavri_error_t error, const char* function, int line) {
  INTERNAL_LOG_FAILURE_FROM(api, string_from_kavri_error(error), error, function, "internal_device.cpp", line);
  return error;
}

}  // namespace

kavri_error_t verify_runtime_compatibility(kavri::hox::IRuntime* runtime) {
  if (!runtime || !runtime->is_valid()) return KAVRI_ERROR_INVALID_PARAMETER;
  if (runtime->interface_version() != kRuntimeInterfaceVersion) return KAVRI_ERROR_INCOMPATIBLE_API_VERSION;
  return KAVRI_ERROR_NO_ERROR;
}

kavri_error_t internal_device_create_with_processor(kavri_api_t* api, kavri_processor_t* processor, const char* url,
                                                    kavri_field_of_use_t field_of_use, kavri_device_t** out) {
  constexpr const char* function = "internal_device_create_with_processor";
  // Nothing to call through: refused like a runtime that is not valid.
  if (!processor) return failed(api, KAVRI_ERROR_INVALID_PARAMETER, function, __LINE__);
  kavri::hox::IRuntime* runtime = processor;
  // A nonzero result is the error itself, so the condition both stores and tests it.
  if (const kavri_error_t compatible = verify_runtime_compatibility(runtime))
    return failed(api, compatible, function, __LINE__);
  // Blocks the calling thread until the runtime is ready or the time runs out.
  if (!runtime->wait_ready(kReadyTimeoutUs)) return failed(api, KAVRI_ERROR_CONNECTION_FAILED, function, __LINE__);
  if (!url || !url[0]) url = runtime->device_url();
  // The length must leave room for the terminator: 255 characters pass, 256 do not.
  if (!api || !out || !url || !url[0] || strnlen(url, KAVRI_DEVICE_URL_SIZE) >= KAVRI_DEVICE_URL_SIZE)
    return failed(api, KAVRI_ERROR_INVALID_PARAMETER, function, __LINE__);
  const kavri_error_t result =
      kavri_error_from_device_create(device_create(api, runtime, out, url, nullptr, field_of_use));
  if (result != KAVRI_ERROR_NO_ERROR) return failed(api, result, function, __LINE__);
  return KAVRI_ERROR_NO_ERROR;
}

kavri_error_t kavri_command_process_frame(kavri_device_t* device, const prp_command_request_union_t* request) {
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  // Declared outside the block so that the mutex is already released when a failure is logged.
  kavri_error_t result = KAVRI_ERROR_NO_ERROR;
  {
    // Its own mutex: a running API call of the device does not hold it up.
    DeviceLock lock(device->process_frame_mutex);
    if (!command_supported(device, PRP_COMMAND_ENUM_PROCESS_FRAME))
      result = KAVRI_ERROR_NOT_SUPPORTED;
    else
      result = kavri_error_from_prp_error_enum(prp_client_process_frame(device->client, request));
  }
  if (result != KAVRI_ERROR_NO_ERROR)
    INTERNAL_LOG_FAILURE_FROM(device->api, string_from_kavri_error(result), result, "kavri_command_process_frame",
                              "kavri_internal.cpp", __LINE__);
  return result;
}
