// Head-mounted calibration through the checked orv call and the research
// interface (libkavri_research only): points in space, and compute and apply
// with its status.
#include "kavri/kavri_research_calibration.h"
#include "research/calibration.h"
#include "research/kavri_orv_internal.h"

// Offers head-mounted calibration in two layers. The orv call checks the library state and the
// tracker and then collects a point, while the research calls forward to orv calls and so rely on
// their checks. A calibration enters calibration mode, collects points, computes and applies, and
// leaves the mode again. Only compute and apply translates its result.
KAVRI_EXPORT int kavri_orv_hmd_based_calibration_collect_data(KavriOrvEyeTracker* tracker, float x, float y,
                                                              float z) noexcept {
  if (!kavri_orv_is_initialized()) return KAVRI_ORV_STATUS_NOT_INITIALIZED;
  if (const int status = check_eyetracker(tracker, 0)) return status;
  return hmd_based_calibration_collect_data(tracker, x, y, z);
}

KAVRI_EXPORT int kavri_research_hmd_based_calibration_enter_calibration_mode(KavriOrvEyeTracker* tracker) noexcept {
  return kavri_orv_calibration_enter_calibration_mode(tracker);
}

KAVRI_EXPORT int kavri_research_hmd_based_calibration_leave_calibration_mode(KavriOrvEyeTracker* tracker) noexcept {
  return kavri_orv_calibration_leave_calibration_mode(tracker);
}

KAVRI_EXPORT int kavri_research_hmd_based_calibration_collect_data(KavriOrvEyeTracker* tracker, float x, float y,
                                                                  float z) noexcept {
  return kavri_orv_hmd_based_calibration_collect_data(tracker, x, y, z);
}

// Separates a call that could not be made from a calibration that did not succeed. If the orv call
// gives KAVRI_ORV_STATUS_VE_OPERATION_FAILED, *status becomes KAVRI_RESEARCH_CALIBRATION_FAILURE
// and the call itself returns KAVRI_ORV_STATUS_OK.
KAVRI_EXPORT int kavri_research_hmd_based_calibration_compute_and_apply(KavriOrvEyeTracker* tracker,
                                                                       int* status) noexcept {
  // Tested before the orv call, so a null pointer is reported even while the library is not
  // initialised.
  if (!tracker || !status) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  const int result = kavri_orv_calibration_compute_and_apply(tracker);
  if (result == KAVRI_ORV_STATUS_OK) *status = KAVRI_RESEARCH_CALIBRATION_SUCCESS;
  if (result == KAVRI_ORV_STATUS_VE_OPERATION_FAILED) *status = KAVRI_RESEARCH_CALIBRATION_FAILURE;
  // Other errors pass through unchanged and leave *status unwritten, so callers must look at the
  // return value first.
  return result == KAVRI_ORV_STATUS_VE_OPERATION_FAILED ? KAVRI_ORV_STATUS_OK : result;
}
