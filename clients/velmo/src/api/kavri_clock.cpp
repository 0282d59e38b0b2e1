// The exported clock-offset operations and reconnection.
#include "clients/velmo/src/core/device_lock.h"
#include "clients/velmo/src/core/device_operations.h"
#include "clients/velmo/src/core/device_support.h"
#include "kavri/kavri_device.h"
#if !KAVRI_LEAN
#include "clients/velmo/src/core/legacy_runtime.h"
#endif

namespace {

// Takes clock samples from the device and re-establishes its connection. Both exported timesync
// calls run through timesync_once and differ only in whether the sample is handed back to the
// caller. Every operation here refuses to run during a callback and then works under the API
// mutex. Core errors are translated to public ones on the way out, and refusals of a non-null
// device are logged under the exported function's name.
kavri_error_t kavri_error_from_timesync(device_error_t error) {
  switch (error) {
    case DEVICE_ERROR_NO_ERROR:
      return KAVRI_ERROR_NO_ERROR;
    case DEVICE_ERROR_NOT_SUPPORTED:
      return KAVRI_ERROR_NOT_SUPPORTED;
    case DEVICE_ERROR_CONNECTION_FAILED:
      return KAVRI_ERROR_CONNECTION_FAILED;
    case DEVICE_ERROR_CONNECTION_FAILED_DRIVER:
      return KAVRI_ERROR_CONNECTION_FAILED_DRIVER;
    case DEVICE_ERROR_FIRMWARE_UPGRADE_IN_PROGRESS:
      return KAVRI_ERROR_FIRMWARE_UPGRADE_IN_PROGRESS;
    // A core error without a case above comes out as an internal error, so a new one needs its own
    // case to be told apart.
    default:
      return KAVRI_ERROR_INTERNAL;
  }
}

// Refusals are logged in the name of the exported operation.
kavri_error_t refuse(const kavri_device_t* device, kavri_error_t error, const char* function) {
  INTERNAL_LOG_FAILURE_IN(device->api, string_from_kavri_error(error), error, function);
  return error;
}

// `out` may be null: the sample is still taken with device->timesync, and only the copy to the
// caller is skipped.
kavri_error_t timesync_once(kavri_device_t* device, kavri_timesync_data_t* out, const char* function) {
  // This comes before the lock, so a call made during a callback is turned away without waiting on
  // api_mutex.
  if (is_callback_in_progress(device->api)) return refuse(device, KAVRI_ERROR_CALLBACK_IN_PROGRESS, function);
  DeviceLock lock(device->api_mutex);
  if (!command_supported(device, PRP_COMMAND_ENUM_TIMESTAMP_GET))
    return refuse(device, KAVRI_ERROR_NOT_SUPPORTED, function);
  // The sample goes into a local first, so a failed call leaves the caller's record untouched.
  prp_client_timesync_data_t sample{};
  const kavri_error_t result =
      kavri_error_from_timesync(device_timesync(device->api, &device->timesync, device->client, &sample));
  if (result != KAVRI_ERROR_NO_ERROR) return refuse(device, result, function);
  if (out) *out = kavri_timesync_data_t{sample.host_time_before_us, sample.host_time_after_us, sample.device_time_us};
  return KAVRI_ERROR_NO_ERROR;
}

}  // namespace

KAVRI_EXPORT kavri_error_t kavri_timesync(kavri_device_t* device, kavri_timesync_data_t* time_sync_data) KAVRI_NOEXCEPT {
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  if (!time_sync_data) return DEVICE_REFUSE(device, KAVRI_ERROR_INVALID_PARAMETER);
  return timesync_once(device, time_sync_data, __func__);
}

KAVRI_EXPORT kavri_error_t kavri_update_timesync(kavri_device_t* device) KAVRI_NOEXCEPT {
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  return timesync_once(device, nullptr, __func__);
}

KAVRI_EXPORT kavri_error_t kavri_device_reconnect(kavri_device_t* device) KAVRI_NOEXCEPT {
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  DEVICE_REFUSE_IN_CALLBACK(device);
  // One lock covers both the legacy and the PRP step, so no other holder of api_mutex runs between
  // them.
  DeviceLock lock(device->api_mutex);
#if !KAVRI_LEAN
  // A legacy device reconnects its tracker (and local service client) first:
  // the service then serves the fresh connection to the PRP client.
  if (device->legacy_module && legacy_runtime_reconnect(device) != KAVRI_ERROR_NO_ERROR)
    return DEVICE_REFUSE(device, KAVRI_ERROR_CONNECTION_FAILED);
#endif
  const device_error_t error = device_reconnect(device);
  if (error == DEVICE_ERROR_NO_ERROR) return KAVRI_ERROR_NO_ERROR;
  // Only a firmware upgrade keeps its own code; DEVICE_ERROR_ALLOCATION_FAILED, for example, is
  // reported here as a failed connection.
  const kavri_error_t result = error == DEVICE_ERROR_FIRMWARE_UPGRADE_IN_PROGRESS
                                   ? KAVRI_ERROR_FIRMWARE_UPGRADE_IN_PROGRESS
                                   : KAVRI_ERROR_CONNECTION_FAILED;
  return DEVICE_REFUSE(device, result);
}
