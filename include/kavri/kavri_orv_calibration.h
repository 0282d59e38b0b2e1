/* Calibrating a tracker through the checked orv calls: entering and leaving
 * calibration mode, collecting and discarding points on the display area
 * (both eyes or per eye) or in space (head-mounted trackers), computing and
 * applying the calibration, reading its points, and retrieving and applying
 * the calibration as an opaque block. Eye selections are the device
 * engine's: 0 left, 1 right, 2 both. Every call runs on the tracker's task
 * thread while the caller waits, and gives a KAVRI_ORV_STATUS_* code (10 for
 * a NULL tracker, 16 when the library is not initialised). */
#ifndef KAVRI_KAVRI_ORV_CALIBRATION_H
#define KAVRI_KAVRI_ORV_CALIBRATION_H

#include <stddef.h>
#include <stdint.h>

#include "kavri/kavri_config.h"
#include "kavri/kavri_export.h"
#include "kavri/kavri_orv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One collected sample of a calibration: the point shown on the display
 * area and where each eye looked, with its KAVRI_ORV_CALIBRATION_EYE_VALIDITY_*. */
typedef struct KavriOrvCalibrationPoint {
  float position[2];
  float left[2];
  int32_t left_validity;
  float right[2];
  int32_t right_validity;
} KavriOrvCalibrationPoint;

/* kavri_orv_calibration_enter_calibration_mode starts a calibration and
 * reports "calibration mode entered" to the tracker's notification
 * subscribers; 14 when the tracker has no 3D calibration and its display
 * area is not valid (every coordinate within 10 mm of 0): set a display
 * area first. kavri_orv_calibration_leave_calibration_mode ends it ("left").
 * The library raises each of these notifications once, on its execution
 * thread. A tracker that reports its calibration state itself sends its
 * own as well, delivered on the tracker's stream pump thread: legacy
 * trackers do, so there each successful call reaches a subscriber twice,
 * from two threads, in either order. */
KAVRI_EXPORT int kavri_orv_calibration_enter_calibration_mode(KavriOrvEyeTracker* tracker) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_orv_calibration_leave_calibration_mode(KavriOrvEyeTracker* tracker) KAVRI_NOEXCEPT;
/* Both eyes at a point of the display area (normalized coordinates):
 * kavri_orv_screen_based_calibration_collect_data collects while the user
 * looks at it, kavri_orv_screen_based_calibration_discard_data drops what
 * was collected there. Per eye:
 * kavri_orv_screen_based_monocular_calibration_collect_data (writes the eyes
 * collected for into *collected_eyes) and
 * kavri_orv_screen_based_monocular_calibration_discard_data. */
KAVRI_EXPORT int kavri_orv_screen_based_calibration_collect_data(KavriOrvEyeTracker* tracker, float x,
                                                                 float y) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_orv_screen_based_calibration_discard_data(KavriOrvEyeTracker* tracker, float x,
                                                                 float y) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_orv_screen_based_monocular_calibration_collect_data(KavriOrvEyeTracker* tracker, float x,
                                                                           float y, kavri_enabled_eye_t eyes,
                                                                           kavri_enabled_eye_t* collected_eyes)
    KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_orv_screen_based_monocular_calibration_discard_data(KavriOrvEyeTracker* tracker, float x,
                                                                           float y,
                                                                           kavri_enabled_eye_t eyes) KAVRI_NOEXCEPT;
/* kavri_orv_calibration_compute_and_apply computes the calibration from the
 * collected points and makes the tracker use it;
 * kavri_orv_monocular_calibration_compute_and_apply does so per eye and
 * writes the eyes calibrated into *calibrated_eyes. */
KAVRI_EXPORT int kavri_orv_calibration_compute_and_apply(KavriOrvEyeTracker* tracker) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_orv_monocular_calibration_compute_and_apply(KavriOrvEyeTracker* tracker,
                                                                   kavri_enabled_eye_t* calibrated_eyes) KAVRI_NOEXCEPT;
/* The points of the current calibration, one per sample, ordered by the
 * bytes of their position (x, then y, compared byte by byte as memcmp does)
 * so that the samples of one position lie together: neither the order of
 * collection nor a numeric one. `count` is the number of points; at most
 * `capacity` are written, and 15 tells that the array was too short. A NULL
 * array counts as capacity 0 (a count query). */
KAVRI_EXPORT int kavri_orv_screen_based_calibration_get_calibration_points(KavriOrvEyeTracker* tracker,
                                                                           KavriOrvCalibrationPoint* points,
                                                                           size_t capacity,
                                                                           size_t* count) KAVRI_NOEXCEPT;
/* The calibration block into `buffer` when `size` holds it, else 15 (a size
 * of 0 or a NULL buffer only asks). `out_size` is the block's length, 0 when
 * the tracker has no calibration. */
KAVRI_EXPORT int kavri_orv_retrieve_calibration_data(KavriOrvEyeTracker* tracker, void* buffer, size_t size,
                                                     size_t* out_size) KAVRI_NOEXCEPT;
/* Makes the tracker use a block kavri_orv_retrieve_calibration_data gave;
 * the bytes stay the caller's. NULL data gives 10, a size of 0 with data
 * 209 (the device engine refuses it). */
KAVRI_EXPORT int kavri_orv_apply_calibration_data(KavriOrvEyeTracker* tracker, const void* data,
                                                  size_t size) KAVRI_NOEXCEPT;

#if KAVRI_ORV_GAZE_ORIGIN_IN_TRACK_BOX /* libkavri_research only */
/* A point in space for head-mounted trackers, in millimetres. */
KAVRI_EXPORT int kavri_orv_hmd_based_calibration_collect_data(KavriOrvEyeTracker* tracker, float x, float y,
                                                              float z) KAVRI_NOEXCEPT;
#endif

#ifdef __cplusplus
}
#endif

#endif
