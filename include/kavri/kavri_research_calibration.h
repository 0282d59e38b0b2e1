/* Calibrating a tracker through the research interface (kavri_research.h
 * includes this header). Results and calibration data come as heap records
 * the application frees with their free function (NULL is ignored). Every
 * call on a tracker waits for its task thread as the settings calls do
 * (kavri_research_settings.h), and gives 217 at once from a stream callback
 * of the same tracker; statuses as for the kavri_orv_* calls of
 * kavri_orv_calibration.h, on which these are built. A calibration runs:
 * enter calibration mode, collect (or discard) data at each point shown,
 * compute and apply, leave calibration mode. */
#ifndef KAVRI_KAVRI_RESEARCH_CALIBRATION_H
#define KAVRI_KAVRI_RESEARCH_CALIBRATION_H

#include "kavri/kavri_export.h"
#include "kavri/kavri_orv_calibration.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Status of a calibration result. */
enum {
  KAVRI_RESEARCH_CALIBRATION_FAILURE = 0,
  KAVRI_RESEARCH_CALIBRATION_SUCCESS = 1,
  KAVRI_RESEARCH_CALIBRATION_SUCCESS_LEFT_EYE = 2,
  KAVRI_RESEARCH_CALIBRATION_SUCCESS_RIGHT_EYE = 3
};

/* Where each eye looked while one point was shown, with its
 * KAVRI_ORV_CALIBRATION_EYE_VALIDITY_*. */
typedef struct KavriResearchCalibrationSample {
  KavriResearchPoint2D left_position_on_display_area;
  int32_t left_validity;
  KavriResearchPoint2D right_position_on_display_area;
  int32_t right_validity;
} KavriResearchCalibrationSample;

/* One point shown during the calibration with its samples. */
typedef struct KavriResearchCalibrationPoint {
  KavriResearchPoint2D position_on_display_area;
  KavriResearchCalibrationSample* calibration_samples;
  size_t calibration_sample_count;
} KavriResearchCalibrationPoint;

typedef struct KavriResearchCalibrationResult {
  KavriResearchCalibrationPoint* calibration_points;
  size_t calibration_point_count;
  int status; /* KAVRI_RESEARCH_CALIBRATION_* */
} KavriResearchCalibrationResult;

/* The tracker's calibration as an opaque block. */
typedef struct KavriResearchCalibrationData {
  void* data;
  size_t size;
} KavriResearchCalibrationData;

/* kavri_research_screen_based_calibration_enter_calibration_mode and
 * kavri_research_screen_based_calibration_leave_calibration_mode start and
 * end a calibration (14 on entering without a valid display area; see
 * kavri_orv_calibration_enter_calibration_mode). Both reach the tracker's
 * notification subscribers as "calibration mode entered" and "left": once
 * from the library, and on a legacy tracker (or any that reports its
 * calibration state itself) once more from the tracker, on another thread
 * and in either order. */
KAVRI_EXPORT int kavri_research_screen_based_calibration_enter_calibration_mode(KavriOrvEyeTracker* tracker)
    KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_research_screen_based_calibration_leave_calibration_mode(KavriOrvEyeTracker* tracker)
    KAVRI_NOEXCEPT;
/* kavri_research_screen_based_calibration_collect_data collects both eyes'
 * gaze at a point of the display area (normalized coordinates) while the
 * user looks at it; kavri_research_screen_based_calibration_discard_data
 * drops what was collected there. */
KAVRI_EXPORT int kavri_research_screen_based_calibration_collect_data(KavriOrvEyeTracker* tracker, float x,
                                                                     float y) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_research_screen_based_calibration_discard_data(KavriOrvEyeTracker* tracker, float x,
                                                                     float y) KAVRI_NOEXCEPT;
/* A calibration that cannot be computed gives 0 with status
 * KAVRI_RESEARCH_CALIBRATION_FAILURE. The result, set whenever it was
 * allocated, is freed with kavri_research_free_screen_based_calibration_result.
 * Its points are the positions of the tracker's calibration, each once with
 * its samples, ordered by the bytes of the position as
 * kavri_orv_screen_based_calibration_get_calibration_points gives them, not
 * in the order of collection: find a point by its position. */
KAVRI_EXPORT int kavri_research_screen_based_calibration_compute_and_apply(KavriOrvEyeTracker* tracker,
                                                                           KavriResearchCalibrationResult** result)
    KAVRI_NOEXCEPT;
/* Per eye: kavri_research_screen_based_monocular_calibration_collect_data
 * collects for the given eyes (0 left, 1 right, 2 both) and writes those it
 * collected for into *collected_eyes;
 * kavri_research_screen_based_monocular_calibration_discard_data drops them. */
KAVRI_EXPORT int kavri_research_screen_based_monocular_calibration_collect_data(KavriOrvEyeTracker* tracker, float x,
                                                                               float y, kavri_enabled_eye_t eyes,
                                                                               kavri_enabled_eye_t* collected_eyes)
    KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_research_screen_based_monocular_calibration_discard_data(KavriOrvEyeTracker* tracker, float x,
                                                                               float y,
                                                                               kavri_enabled_eye_t eyes) KAVRI_NOEXCEPT;
/* As the binocular one; a calibration of the left or right eye only has
 * status KAVRI_RESEARCH_CALIBRATION_SUCCESS_LEFT_EYE or _RIGHT_EYE. */
KAVRI_EXPORT int kavri_research_screen_based_monocular_calibration_compute_and_apply(
    KavriOrvEyeTracker* tracker, KavriResearchCalibrationResult** result) KAVRI_NOEXCEPT;
/* Frees a result with its points and samples. */
KAVRI_EXPORT void kavri_research_free_screen_based_calibration_result(KavriResearchCalibrationResult* result)
    KAVRI_NOEXCEPT;
/* The tracker's calibration as a record allocated into *data (NULL on
 * failure) and freed with kavri_research_free_calibration_data. A tracker
 * without calibration gives a record of size 0 and no bytes. */
KAVRI_EXPORT int kavri_research_retrieve_calibration_data(KavriOrvEyeTracker* tracker,
                                                          KavriResearchCalibrationData** data) KAVRI_NOEXCEPT;
KAVRI_EXPORT void kavri_research_free_calibration_data(KavriResearchCalibrationData* data) KAVRI_NOEXCEPT;
/* Makes the tracker use a calibration retrieved before; the record stays
 * the caller's. A NULL record, or one without bytes (data NULL and size 0,
 * as a tracker without calibration gives), gives 10. */
KAVRI_EXPORT int kavri_research_apply_calibration_data(KavriOrvEyeTracker* tracker,
                                                       const KavriResearchCalibrationData* data) KAVRI_NOEXCEPT;

#if KAVRI_ORV_GAZE_ORIGIN_IN_TRACK_BOX /* libkavri_research only */
/* Head-mounted trackers: kavri_research_hmd_based_calibration_enter_calibration_mode,
 * kavri_research_hmd_based_calibration_leave_calibration_mode, and
 * kavri_research_hmd_based_calibration_collect_data at a point in space (mm). */
KAVRI_EXPORT int kavri_research_hmd_based_calibration_enter_calibration_mode(KavriOrvEyeTracker* tracker)
    KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_research_hmd_based_calibration_leave_calibration_mode(KavriOrvEyeTracker* tracker)
    KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_research_hmd_based_calibration_collect_data(KavriOrvEyeTracker* tracker, float x, float y,
                                                                  float z) KAVRI_NOEXCEPT;
/* status: KAVRI_RESEARCH_CALIBRATION_SUCCESS, or _FAILURE (returning 0) when
 * the calibration cannot be computed; untouched on any other error. */
KAVRI_EXPORT int kavri_research_hmd_based_calibration_compute_and_apply(KavriOrvEyeTracker* tracker,
                                                                       int* status) KAVRI_NOEXCEPT;
#endif

#ifdef __cplusplus
}
#endif

#endif
