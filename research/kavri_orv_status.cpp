// Research status names, the conversions from device-engine and firmware
// results, and the parameter check of every research call.
#include <cstdarg>
#include <cstdio>
#include <iterator>

#include "research/eyetrackercache.h"
#include "research/kavri_orv_internal.h"

const int KAVRI_ORV_STATUS_VE_START = 200;
const int KAVRI_ORV_STATUS_FWUPGRADE_START = 400;

namespace {

constexpr const char* unknown_status = "KAVRI_ORV_STATUS_UNKNOWN";

constexpr const char* general_names[] = {
    "KAVRI_ORV_STATUS_OK",
    "KAVRI_ORV_STATUS_FATAL_ERROR",
    "KAVRI_ORV_STATUS_INITIALIZE_FAILED",
    "KAVRI_ORV_STATUS_TERMINATE_FAILED",
    "KAVRI_ORV_STATUS_LOCALBROWSER_CREATE_FAILED",
    "KAVRI_ORV_STATUS_LOCALBROWSER_POLL_FAILED",
    "KAVRI_ORV_STATUS_ZEROCONFBROWSER_CREATE_FAILED",
    "KAVRI_ORV_STATUS_ZEROCONFBROWSER_POLL_FAILED",
    "KAVRI_ORV_STATUS_FILEBROWSER_CREATE_FAILED",
    "KAVRI_ORV_STATUS_FILEBROWSER_POLL_FAILED",
    "KAVRI_ORV_STATUS_INVALID_PARAMETER",
    "KAVRI_ORV_STATUS_INVALID_OPERATION",
    "KAVRI_ORV_STATUS_UNINITIALIZED",
    "KAVRI_ORV_STATUS_OUT_OF_BOUNDS",
    "KAVRI_ORV_STATUS_DISPLAY_AREA_NOT_VALID",
    "KAVRI_ORV_STATUS_BUFFER_TOO_SMALL",
    "KAVRI_ORV_STATUS_NOT_INITIALIZED",
    "KAVRI_ORV_STATUS_ALREADY_INITIALIZED",
};

// 201 has no status of its own.
constexpr const char* ve_names[] = {
    "KAVRI_ORV_STATUS_VE_INTERNAL",
    unknown_status,
    "KAVRI_ORV_STATUS_VE_NOT_SUPPORTED",
    "KAVRI_ORV_STATUS_VE_NOT_AVAILABLE",
    "KAVRI_ORV_STATUS_VE_CONNECTION_FAILED",
    "KAVRI_ORV_STATUS_VE_TIMED_OUT",
    "KAVRI_ORV_STATUS_VE_ALLOCATION_FAILED",
    "KAVRI_ORV_STATUS_VE_ALREADY_INITIALIZED",
    "KAVRI_ORV_STATUS_VE_NOT_INITIALIZED",
    "KAVRI_ORV_STATUS_VE_INVALID_PARAMETER",
    "KAVRI_ORV_STATUS_VE_CALIBRATION_ALREADY_STARTED",
    "KAVRI_ORV_STATUS_VE_CALIBRATION_NOT_STARTED",
    "KAVRI_ORV_STATUS_VE_ALREADY_SUBSCRIBED",
    "KAVRI_ORV_STATUS_VE_NOT_SUBSCRIBED",
    "KAVRI_ORV_STATUS_VE_OPERATION_FAILED",
    "KAVRI_ORV_STATUS_VE_CONFLICTING_API_INSTANCES",
    "KAVRI_ORV_STATUS_VE_CALIBRATION_BUSY",
    "KAVRI_ORV_STATUS_VE_CALLBACK_IN_PROGRESS",
    "KAVRI_ORV_STATUS_VE_TOO_MANY_SUBSCRIBERS",
};

constexpr const char* fwupgrade_names[] = {
    "KAVRI_ORV_STATUS_FWUPGRADE_INTERNAL",
    "KAVRI_ORV_STATUS_FWUPGRADE_NOT_SUPPORTED",
    "KAVRI_ORV_STATUS_FWUPGRADE_UNKNOWN_FIRMWARE_VERSION",
    "KAVRI_ORV_STATUS_FWUPGRADE_CONNECTION_FAILED",
    "KAVRI_ORV_STATUS_FWUPGRADE_INVALID_PARAMETER",
    "KAVRI_ORV_STATUS_FWUPGRADE_PACKAGE_DEVICE_MISMATCH",
    "KAVRI_ORV_STATUS_FWUPGRADE_PARSE_RESPONSE",
    "KAVRI_ORV_STATUS_FWUPGRADE_OPERATION_FAILED",
    "KAVRI_ORV_STATUS_FWUPGRADE_ALLOCATION_FAILED",
    "KAVRI_ORV_STATUS_FWUPGRADE_FIRMWARE_NO_RESPONSE",
    "KAVRI_ORV_STATUS_FWUPGRADE_DOWNGRADE_NOT_SUPPORTED",
};

constexpr const char* eye_image_type_names[] = {
    "KAVRI_ORV_EYE_IMAGE_TYPE_FULL",
    "KAVRI_ORV_EYE_IMAGE_TYPE_CROPPED",
    "KAVRI_ORV_EYE_IMAGE_TYPE_MULTI_ROI",
    "KAVRI_ORV_EYE_IMAGE_TYPE_UNKNOWN",
};

// Indexed by validity plus 1.
constexpr const char* validity_names[] = {
    "KAVRI_ORV_CALIBRATION_EYE_VALIDITY_INVALID_AND_NOT_USED",
    "KAVRI_ORV_CALIBRATION_EYE_VALIDITY_VALID_BUT_NOT_USED",
    "KAVRI_ORV_CALIBRATION_EYE_VALIDITY_VALID_AND_USED",
    "KAVRI_ORV_CALIBRATION_EYE_VALIDITY_UNKNOWN",
};

template <size_t N>
const char* name_at(const char* const (&names)[N], long index, const char* unknown) {
  return index >= 0 && index < static_cast<long>(N) ? names[index] : unknown;
}

// Device-engine error → status; -1 where the device engine has no such error.
constexpr int ve_statuses[] = {0,   200, -1,  202, 203, 204, 205, 206, 209, 210, 211,
                               212, 213, 214, 215, 216, 217, 218, 204, -1,  409};

// Unknown inputs do not stop the program; the line has no line end.
int unknown(const char* function, int code, int fallback) {
  std::printf("unknown code in %s: %d", function, code);
  return fallback;
}

}  // namespace

KAVRI_EXPORT const char* convert_status_to_string(int status) KAVRI_NOEXCEPT {
  if (status >= KAVRI_ORV_STATUS_FWUPGRADE_START)
    return name_at(fwupgrade_names, status - KAVRI_ORV_STATUS_FWUPGRADE_START, unknown_status);
  if (status >= KAVRI_ORV_STATUS_VE_START)
    return name_at(ve_names, status - KAVRI_ORV_STATUS_VE_START, unknown_status);
  return name_at(general_names, status, unknown_status);
}

KAVRI_EXPORT const char* convert_eye_image_type_to_string(int type) KAVRI_NOEXCEPT {
  return name_at(eye_image_type_names, type, eye_image_type_names[KAVRI_ORV_EYE_IMAGE_TYPE_UNKNOWN]);
}

KAVRI_EXPORT const char* convert_calibration_eye_validity_to_string(int validity) KAVRI_NOEXCEPT {
  return name_at(validity_names, static_cast<long>(validity) + 1,
                 validity_names[KAVRI_ORV_CALIBRATION_EYE_VALIDITY_UNKNOWN + 1]);
}

int convert_ve_error_code(int ve_error) {
  const int status = ve_error >= 0 && ve_error < static_cast<int>(std::size(ve_statuses)) ? ve_statuses[ve_error] : -1;
  return status >= 0 ? status : unknown(__func__, ve_error, KAVRI_ORV_STATUS_VE_INTERNAL);
}

int convert_fwupgrade_error_code(int fwupgrade_result) {
  if (fwupgrade_result == 0) return KAVRI_ORV_STATUS_OK;
  if (fwupgrade_result >= 1 && fwupgrade_result <= 11) return fwupgrade_result + 399;
  return unknown(__func__, fwupgrade_result, KAVRI_ORV_STATUS_FWUPGRADE_INTERNAL);
}

int convert_ve_eye_image_type(uint32_t ve_type) {
  if (ve_type <= 2) return static_cast<int>(ve_type);
  return unknown(__func__, static_cast<int>(ve_type), KAVRI_ORV_EYE_IMAGE_TYPE_UNKNOWN);
}

int convert_ve_calibration_eye_validity(int ve_validity) {
  if (ve_validity >= 0 && ve_validity <= 2) return ve_validity - 1;
  return unknown(__func__, ve_validity, KAVRI_ORV_CALIBRATION_EYE_VALIDITY_UNKNOWN);
}

int convert_orv_state_to_ve_state(int state_kind) {
  if (state_kind == 0) return 4;
  if (state_kind == 1) return 5;
  return unknown(__func__, state_kind, -1);
}

int check_eyetracker(const KavriOrvEyeTracker* tracker, int count, ...) {
  int status = tracker ? KAVRI_ORV_STATUS_OK : KAVRI_ORV_STATUS_INVALID_PARAMETER;
  va_list pointers;
  va_start(pointers, count);
  for (int i = 0; i < count; ++i)
    if (!va_arg(pointers, const void*)) status = KAVRI_ORV_STATUS_INVALID_PARAMETER;
  va_end(pointers);
  // A handle kept past kavri_orv_terminate names freed memory: only the
  // cache's set, never the handle itself, tells whether it is a tracker.
  if (status == KAVRI_ORV_STATUS_OK && !eyetrackercache_is_live(tracker)) status = KAVRI_ORV_STATUS_INVALID_PARAMETER;
  return status;
}
