// The checked calibration calls: the library must be initialised and the
// tracker (and the named pointers) given; the module functions do the rest.
#include "kavri/kavri_orv_calibration.h"

#include "research/calibration.h"
#include "research/kavri_orv_internal.h"

namespace {

// Guards the module's calibration functions behind one pattern of checks. Each exported call asks
// this function first, where 0 means go on, then has the tracker checked, and returns the first
// status that is not 0. Only then does the module function run, and its result is returned
// unchanged. With the library not initialised and a null tracker, the answer is therefore
// KAVRI_ORV_STATUS_NOT_INITIALIZED. The calls keep no state of their own.
int not_initialized() { return kavri_orv_is_initialized() ? 0 : KAVRI_ORV_STATUS_NOT_INITIALIZED; }

}  // namespace

// Also the way into calibration mode for the research interface's head-mounted calls, so a change
// of its statuses shows there too.
KAVRI_EXPORT int kavri_orv_calibration_enter_calibration_mode(KavriOrvEyeTracker* tracker) noexcept {
  if (const int status = not_initialized()) return status;
  // The 0 goes with a call that names no further pointer to check; calls that need one pass 1 and
  // the pointer.
  if (const int status = check_eyetracker(tracker, 0)) return status;
  return calibration_enter_calibration_mode(tracker);
}

KAVRI_EXPORT int kavri_orv_calibration_leave_calibration_mode(KavriOrvEyeTracker* tracker) noexcept {
  if (const int status = not_initialized()) return status;
  if (const int status = check_eyetracker(tracker, 0)) return status;
  return calibration_leave_calibration_mode(tracker);
}

// x and y go on as given; a range check, if wanted, belongs to the module function.
KAVRI_EXPORT int kavri_orv_screen_based_calibration_collect_data(KavriOrvEyeTracker* tracker, float x,
                                                                 float y) noexcept {
  if (const int status = not_initialized()) return status;
  if (const int status = check_eyetracker(tracker, 0)) return status;
  return screen_based_calibration_collect_data(tracker, x, y);
}

// Takes the same coordinates as the collecting call and adds no matching of points here.
KAVRI_EXPORT int kavri_orv_screen_based_calibration_discard_data(KavriOrvEyeTracker* tracker, float x,
                                                                 float y) noexcept {
  if (const int status = not_initialized()) return status;
  if (const int status = check_eyetracker(tracker, 0)) return status;
  return screen_based_calibration_discard_data(tracker, x, y);
}

// collected_eyes is not among the checked pointers; it is handed on as it came, null included.
KAVRI_EXPORT int kavri_orv_screen_based_monocular_calibration_collect_data(KavriOrvEyeTracker* tracker, float x,
                                                                           float y, kavri_enabled_eye_t eyes,
                                                                           kavri_enabled_eye_t* collected_eyes) noexcept {
  if (const int status = not_initialized()) return status;
  if (const int status = check_eyetracker(tracker, 0)) return status;
  return screen_based_monocular_calibration_collect_data(tracker, x, y, eyes, collected_eyes);
}

KAVRI_EXPORT int kavri_orv_screen_based_monocular_calibration_discard_data(KavriOrvEyeTracker* tracker, float x,
                                                                           float y, kavri_enabled_eye_t eyes) noexcept {
  if (const int status = not_initialized()) return status;
  if (const int status = check_eyetracker(tracker, 0)) return status;
  return screen_based_monocular_calibration_discard_data(tracker, x, y, eyes);
}

// The research interface's head-mounted compute and apply is built on this result: it turns
// KAVRI_ORV_STATUS_VE_OPERATION_FAILED into a calibration status, so that code has to keep
// reaching the caller unchanged.
KAVRI_EXPORT int kavri_orv_calibration_compute_and_apply(KavriOrvEyeTracker* tracker) noexcept {
  if (const int status = not_initialized()) return status;
  if (const int status = check_eyetracker(tracker, 0)) return status;
  return calibration_compute_and_apply(tracker);
}

// Like the two-eye call, but with calibrated_eyes as a further output, passed on without a check
// here.
KAVRI_EXPORT int kavri_orv_monocular_calibration_compute_and_apply(KavriOrvEyeTracker* tracker,
                                                                   kavri_enabled_eye_t* calibrated_eyes) noexcept {
  if (const int status = not_initialized()) return status;
  if (const int status = check_eyetracker(tracker, 0)) return status;
  return calibration_monocular_compute_and_apply(tracker, calibrated_eyes);
}

KAVRI_EXPORT int kavri_orv_screen_based_calibration_get_calibration_points(KavriOrvEyeTracker* tracker,
                                                                           KavriOrvCalibrationPoint* points,
                                                                           size_t capacity, size_t* count) noexcept {
  if (const int status = not_initialized()) return status;
  // The count is where the answer goes: without it there is no call to make.
  if (const int status = check_eyetracker(tracker, 1, count)) return status;
  // points and capacity are passed on unchecked; of the pointers, only the tracker and count are
  // required at this level.
  return calibration_get_calibration_result(tracker, points, capacity, count);
}

// out_size is required, while buffer and size go to the module function as given, so a null buffer
// is not turned away here.
KAVRI_EXPORT int kavri_orv_retrieve_calibration_data(KavriOrvEyeTracker* tracker, void* buffer, size_t size,
                                                     size_t* out_size) noexcept {
  if (const int status = not_initialized()) return status;
  if (const int status = check_eyetracker(tracker, 1, out_size)) return status;
  return calibration_retrieve(tracker, buffer, size, out_size);
}

// Here the data itself is the required pointer. Its size is not examined, so a size of 0 still
// reaches the module function.
KAVRI_EXPORT int kavri_orv_apply_calibration_data(KavriOrvEyeTracker* tracker, const void* data,
                                                  size_t size) noexcept {
  if (const int status = not_initialized()) return status;
  if (const int status = check_eyetracker(tracker, 1, data)) return status;
  return calibration_apply(tracker, data, size);
}
