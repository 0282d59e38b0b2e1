// The shape every support query shares: a null device gives 8 without a
// line; a null answer or a negative number 8, then a thread inside a callback
// 16 (both logged in the name of `function`); otherwise the answer is set to
// "not supported" and the rule runs under the API mutex.
#pragma once

#include "clients/velmo/src/core/device_lock.h"
#include "clients/velmo/src/core/internal_device.h"
#include "clients/velmo/src/core/internal_logging.h"

using support_rule_t = kavri_error_t (*)(const kavri_device_t* device, int value, kavri_supported_t* supported);

inline kavri_error_t support_query(const char* function, kavri_device_t* device, int value,
                                   kavri_supported_t* supported, support_rule_t rule) {
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  kavri_error_t result = KAVRI_ERROR_NO_ERROR;
  if (!supported || value < 0) {
    result = KAVRI_ERROR_INVALID_PARAMETER;
  } else if (is_callback_in_progress(device->api)) {
    result = KAVRI_ERROR_CALLBACK_IN_PROGRESS;
  } else {
    DeviceLock lock(device->api_mutex);
    *supported = KAVRI_NOT_SUPPORTED;
    result = rule(device, value, supported);
  }
  if (result != KAVRI_ERROR_NO_ERROR)
    INTERNAL_LOG_FAILURE_IN(device->api, string_from_kavri_error(result), result, function);
  return result;
}
