// The exported wait, processing and clearing operations of callback delivery.
#include "clients/velmo/src/core/callback_delivery.h"
#include "clients/velmo/src/core/device_lock.h"
#include "clients/velmo/src/core/device_operations.h"
#include "clients/velmo/src/core/repeated_lines.h"
#include "kavri/kavri_streams.h"

namespace {

// One wait lasts at most this long, so a pump loop comes back to check on its own.
constexpr int64_t kWaitTimeoutUs = 100000;

kavri_error_t kavri_error_from_process(device_error_t error) {
  switch (error) {
    case DEVICE_ERROR_NO_ERROR: return KAVRI_ERROR_NO_ERROR;
    case DEVICE_ERROR_CONNECTION_FAILED: return KAVRI_ERROR_CONNECTION_FAILED;
    case DEVICE_ERROR_ALLOCATION_FAILED: return KAVRI_ERROR_ALLOCATION_FAILED;
    case DEVICE_ERROR_CONNECTION_FAILED_DRIVER: return KAVRI_ERROR_CONNECTION_FAILED_DRIVER;
    case DEVICE_ERROR_FIRMWARE_UPGRADE_IN_PROGRESS: return KAVRI_ERROR_FIRMWARE_UPGRADE_IN_PROGRESS;
    default: return KAVRI_ERROR_INTERNAL;
  }
}

}  // namespace

extern "C" {

KAVRI_EXPORT kavri_error_t kavri_wait_for_callbacks(int device_count, kavri_device_t* const* devices) KAVRI_NOEXCEPT {
  // More devices than the wait table holds are refused rather than overrun.
  if (device_count <= 0 || device_count > KAVRI_WAIT_TABLE_CAPACITY || !devices) return KAVRI_ERROR_INVALID_PARAMETER;
  for (int i = 0; i < device_count; ++i)
    if (!devices[i]) return KAVRI_ERROR_INVALID_PARAMETER;
  kavri_api_t* api = devices[0]->api;
  for (int i = 1; i < device_count; ++i)
    if (devices[i]->api != api) return DEVICE_REFUSE(devices[0], KAVRI_ERROR_CONFLICTING_API_INSTANCES);
  DEVICE_REFUSE_IN_CALLBACK(devices[0]);
  switch (wait_for_callbacks(device_count, devices, kWaitTimeoutUs, api)) {
    case 0: return KAVRI_ERROR_NO_ERROR;
    case 1: return KAVRI_ERROR_TIMED_OUT;
    default: return KAVRI_ERROR_INTERNAL;
  }
}

KAVRI_EXPORT kavri_error_t kavri_device_process_callbacks(kavri_device_t* device) KAVRI_NOEXCEPT {
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  DEVICE_REFUSE_IN_CALLBACK(device);
  // Called again and again by a pump: a device that went away fails each
  // pass the same way, and each layer's line is counted, not repeated.
  RepeatedLinesCounted counted;
  const kavri_error_t result = kavri_error_from_process(process_callbacks(device));
  if (result != KAVRI_ERROR_NO_ERROR) return DEVICE_REFUSE(device, result);
  return KAVRI_ERROR_NO_ERROR;
}

KAVRI_EXPORT kavri_error_t kavri_device_clear_callback_buffers(kavri_device_t* device) KAVRI_NOEXCEPT {
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  DEVICE_REFUSE_IN_CALLBACK(device);
  DeviceLock lock(device->api_mutex);
  clear_callback_buffers(device);
  return KAVRI_ERROR_NO_ERROR;
}

}  // extern "C"
