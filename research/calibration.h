// The calibration module functions behind the checked calibration calls. Each
// runs its device work on the tracker's task thread while the caller waits
// and gives a research status. Exported under these names (see kavri_time.h),
// the head-mounted one by the full library only.
#pragma once

#include <cstddef>

#include "kavri/kavri_orv_calibration.h"

// Internal notification types of the calibration mode.
enum { CALIBRATION_NOTIFICATION_MODE_ENTERED = 2, CALIBRATION_NOTIFICATION_MODE_LEFT = 3 };

// Gives 14 (without starting) when the tracker has no 3D calibration and its
// display area reads back as not valid.
KAVRI_EXPORT int calibration_enter_calibration_mode(KavriOrvEyeTracker* tracker);
KAVRI_EXPORT int calibration_leave_calibration_mode(KavriOrvEyeTracker* tracker);
KAVRI_EXPORT int calibration_compute_and_apply(KavriOrvEyeTracker* tracker);
KAVRI_EXPORT int calibration_monocular_compute_and_apply(KavriOrvEyeTracker* tracker,
                                                         kavri_enabled_eye_t* calibrated_eyes);
// Copies the block when `size` holds it, else 15 (non-zero size only); the
// block's length goes to `out_size`, 0 for a block of 8 bytes or fewer.
KAVRI_EXPORT int calibration_retrieve(KavriOrvEyeTracker* tracker, void* buffer, size_t size, size_t* out_size);
KAVRI_EXPORT int calibration_apply(KavriOrvEyeTracker* tracker, const void* data, size_t size);
// The points sorted by position; 15 when there are more than `capacity`
// (non-zero); `count` is always the number of points.
KAVRI_EXPORT int calibration_get_calibration_result(KavriOrvEyeTracker* tracker, KavriOrvCalibrationPoint* points,
                                                    size_t capacity, size_t* count);

// Whether a display area is fit to calibrate against: some coordinate lies
// more than 10 mm from 0.
bool calibration_display_area_valid(const kavri_display_area_t& area);

KAVRI_EXPORT int screen_based_calibration_collect_data(KavriOrvEyeTracker* tracker, float x, float y);
KAVRI_EXPORT int screen_based_calibration_discard_data(KavriOrvEyeTracker* tracker, float x, float y);
KAVRI_EXPORT int screen_based_monocular_calibration_collect_data(KavriOrvEyeTracker* tracker, float x, float y,
                                                                 kavri_enabled_eye_t eyes,
                                                                 kavri_enabled_eye_t* collected_eyes);
KAVRI_EXPORT int screen_based_monocular_calibration_discard_data(KavriOrvEyeTracker* tracker, float x, float y,
                                                                 kavri_enabled_eye_t eyes);
// Head-mounted trackers (libkavri_research only).
KAVRI_EXPORT int hmd_based_calibration_collect_data(KavriOrvEyeTracker* tracker, float x, float y, float z);
