// The internal result of device creation, processing, reconnection and clock
// exchanges; each exported operation translates it into kavri_error_t.
#pragma once

#include "kavri/kavri.h"

typedef enum device_error_t {
  DEVICE_ERROR_NO_ERROR = 0,
  DEVICE_ERROR_INTERNAL = 1,
  DEVICE_ERROR_NOT_SUPPORTED = 2,
  DEVICE_ERROR_INVALID_PARAMETER = 3,
  DEVICE_ERROR_CONNECTION_FAILED = 4,
  DEVICE_ERROR_BUFFER_TOO_SMALL = 5,
  DEVICE_ERROR_ALLOCATION_FAILED = 6,
  DEVICE_ERROR_OPERATION_FAILED = 7,
  DEVICE_ERROR_CONNECTION_FAILED_DRIVER = 8,
  DEVICE_ERROR_NOT_AVAILABLE = 10,
  DEVICE_ERROR_FIRMWARE_UPGRADE_IN_PROGRESS = 11,
} device_error_t;

// The name for log lines; a value without a name is "DEVICE_ERROR_INTERNAL".
const char* string_from_device_error(device_error_t error);

// What device creation's result is to a caller of the kavri_* interface:
// 3 invalid parameter, 4 connection failed, 6 allocation failed, 8 driver
// connection failed, 10 not available, 11 firmware upgrade in progress;
// anything else, 2 included, internal.
kavri_error_t kavri_error_from_device_create(device_error_t error);

// The engine's failure line for a device error.
#define INTERNAL_LOG_DEVICE_ERROR(api, error) INTERNAL_LOG_FAILURE(api, string_from_device_error(error), error)
