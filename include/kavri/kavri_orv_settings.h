/* A tracker's settings: gaze output frequency, eye tracking mode (face type
 * or illumination mode), device name, fault and warning texts, mounting
 * geometry. Listing calls fill at most capacity elements, always report the
 * full count, and give 15 when the array was too short. */
#ifndef KAVRI_KAVRI_ORV_SETTINGS_H
#define KAVRI_KAVRI_ORV_SETTINGS_H

#include "kavri/kavri_config.h"
#include "kavri/kavri_export.h"
#include "kavri/kavri_orv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Mode and device names: at most 63 characters and the terminator. */
#define KAVRI_ORV_NAME_SIZE 64
/* Fault and warning texts. */
#define KAVRI_ORV_STATE_TEXT_SIZE 512
/* The kind of text kavri_orv_get_state_string reads. */
enum { KAVRI_ORV_STATE_FAULTS = 0, KAVRI_ORV_STATE_WARNINGS = 1 };
/* The notification type of a changed gaze output frequency: 7 in
 * libkavri_research, 6 in libkavri_research2 (which has no track box
 * notification); see KavriOrvNotification. Trackers notify it themselves;
 * for those whose serial number begins with "QV511", which do not, the
 * library raises it when kavri_orv_set_gaze_output_frequency changed the
 * frequency. */
#if KAVRI_ORV_GAZE_ORIGIN_IN_TRACK_BOX
enum { KAVRI_ORV_NOTIFICATION_GAZE_OUTPUT_FREQUENCY_CHANGED = 7 };
#else
enum { KAVRI_ORV_NOTIFICATION_GAZE_OUTPUT_FREQUENCY_CHANGED = 6 };
#endif

/* The frequencies (Hz) the tracker offers, in its order. */
KAVRI_EXPORT int kavri_orv_get_all_gaze_output_frequencies(KavriOrvEyeTracker* tracker, float* frequencies,
                                                           int capacity, int* count) KAVRI_NOEXCEPT;
/* kavri_orv_get_gaze_output_frequency reads and
 * kavri_orv_set_gaze_output_frequency sets the gaze output frequency (Hz). */
KAVRI_EXPORT int kavri_orv_get_gaze_output_frequency(KavriOrvEyeTracker* tracker, float* frequency) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_orv_set_gaze_output_frequency(KavriOrvEyeTracker* tracker, float frequency) KAVRI_NOEXCEPT;
/* The eye tracking modes the tracker offers (its face types, or its
 * illumination modes when it has no face types); modes: capacity slots of
 * KAVRI_ORV_NAME_SIZE bytes. */
KAVRI_EXPORT int kavri_orv_get_all_eye_tracking_modes(KavriOrvEyeTracker* tracker, char* modes, int capacity,
                                                      int* count) KAVRI_NOEXCEPT;
/* The current mode, into KAVRI_ORV_NAME_SIZE bytes. */
KAVRI_EXPORT int kavri_orv_get_eye_tracking_mode(KavriOrvEyeTracker* tracker, char* mode) KAVRI_NOEXCEPT;
/* A name the tracker does not list gives 10 and nothing is written. */
KAVRI_EXPORT int kavri_orv_set_eye_tracking_mode(KavriOrvEyeTracker* tracker, const char* mode) KAVRI_NOEXCEPT;
/* Renames the tracker; the name (not NULL) is cut to 63 characters. */
KAVRI_EXPORT int kavri_orv_set_device_name(KavriOrvEyeTracker* tracker, const char* name) KAVRI_NOEXCEPT;
/* kind: KAVRI_ORV_STATE_FAULTS or KAVRI_ORV_STATE_WARNINGS (else 10), into
 * KAVRI_ORV_STATE_TEXT_SIZE bytes. */
KAVRI_EXPORT int kavri_orv_get_state_string(KavriOrvEyeTracker* tracker, int kind, char* text) KAVRI_NOEXCEPT;
/* How the tracker is mounted, as its device reports it (see
 * kavri_geometry_mounting_t). */
KAVRI_EXPORT int kavri_orv_get_geometry_mounting(KavriOrvEyeTracker* tracker,
                                                 kavri_geometry_mounting_t* geometry) KAVRI_NOEXCEPT;

/* The display area's three defining corners in millimetres. Trackers whose
 * serial number begins with "VR" have none: 202. */
typedef struct KavriOrvDisplayAreaCoordinates {
  float top_left[3];
  float bottom_left[3];
  float top_right[3];
} KavriOrvDisplayAreaCoordinates;

/* kavri_orv_get_display_area_coordinates reads and
 * kavri_orv_set_display_area_coordinates writes the three corners. */
KAVRI_EXPORT int kavri_orv_get_display_area_coordinates(KavriOrvEyeTracker* tracker,
                                                        KavriOrvDisplayAreaCoordinates* coordinates) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_orv_set_display_area_coordinates(KavriOrvEyeTracker* tracker,
                                                        const KavriOrvDisplayAreaCoordinates* coordinates)
    KAVRI_NOEXCEPT;
/* The corners with the derived bottom right, width and height. */
KAVRI_EXPORT int kavri_orv_get_display_area(KavriOrvEyeTracker* tracker, KavriResearchDisplayArea* area) KAVRI_NOEXCEPT;

#if KAVRI_ORV_GAZE_ORIGIN_IN_TRACK_BOX /* libkavri_research only */
/* The track box's eight corners in millimetres, three floats each. */
typedef struct KavriOrvTrackBox {
  float corners[8][3];
} KavriOrvTrackBox;

/* Left and right lens positions of a head-mounted tracker. */
typedef struct KavriOrvLensConfiguration {
  float left[3];
  float right[3];
} KavriOrvLensConfiguration;

/* The corners are written whatever the status (zeros when nothing was read). */
KAVRI_EXPORT int kavri_orv_get_track_box(KavriOrvEyeTracker* tracker, KavriOrvTrackBox* track_box) KAVRI_NOEXCEPT;
/* Only trackers whose serial number begins with "VR" are read; others: 202. */
KAVRI_EXPORT int kavri_orv_get_hmd_lens_configuration(KavriOrvEyeTracker* tracker,
                                                      KavriOrvLensConfiguration* configuration) KAVRI_NOEXCEPT;
/* Writes the lens positions; the same trackers only. */
KAVRI_EXPORT int kavri_orv_set_hmd_lens_configuration(KavriOrvEyeTracker* tracker,
                                                      const KavriOrvLensConfiguration* configuration) KAVRI_NOEXCEPT;
#endif

#ifdef __cplusplus
}
#endif

#endif
