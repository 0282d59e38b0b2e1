/* The research interface's settings calls (kavri_research.h includes this
 * header). Lists come as heap records the application frees with their free
 * function (NULL is ignored); texts are freed with
 * kavri_research_free_string. Statuses as for the kavri_orv_* calls of
 * kavri_orv_settings.h. Every call on a tracker waits for its task thread:
 * behind the calls before it, and behind the one clock measurement under
 * way there, about 80 ms with the default options (see
 * time_synchronization_set_global_option in kavri_orv.h). From a stream
 * callback of the same tracker, whose thread the task thread may be waiting
 * for, every call gives 217 at once. */
#ifndef KAVRI_KAVRI_RESEARCH_SETTINGS_H
#define KAVRI_KAVRI_RESEARCH_SETTINGS_H

#include "kavri/kavri_export.h"
#include "kavri/kavri_orv_settings.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A list of frequencies (Hz); see kavri_research_get_all_gaze_output_frequencies. */
typedef struct KavriResearchGazeOutputFrequencies {
  float* frequencies;
  size_t count;
} KavriResearchGazeOutputFrequencies;

/* A list of mode names; see kavri_research_get_all_eye_tracking_modes. */
typedef struct KavriResearchEyeTrackingModes {
  char** modes;
  size_t count;
} KavriResearchEyeTrackingModes;

/* The frequencies (Hz) the tracker offers, as a list allocated into
 * *frequencies (NULL on failure) and freed with
 * kavri_research_free_gaze_output_frequencies. */
KAVRI_EXPORT int kavri_research_get_all_gaze_output_frequencies(
    KavriOrvEyeTracker* tracker, KavriResearchGazeOutputFrequencies** frequencies) KAVRI_NOEXCEPT;
KAVRI_EXPORT void kavri_research_free_gaze_output_frequencies(KavriResearchGazeOutputFrequencies* frequencies)
    KAVRI_NOEXCEPT;
/* kavri_research_get_gaze_output_frequency and
 * kavri_research_set_gaze_output_frequency: the gaze output frequency (Hz). */
KAVRI_EXPORT int kavri_research_get_gaze_output_frequency(KavriOrvEyeTracker* tracker, float* frequency) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_research_set_gaze_output_frequency(KavriOrvEyeTracker* tracker, float frequency) KAVRI_NOEXCEPT;
/* The eye tracking modes the tracker offers, as a list allocated into
 * *modes (NULL on failure; the texts belong to the list) and freed with
 * kavri_research_free_eye_tracking_modes. */
KAVRI_EXPORT int kavri_research_get_all_eye_tracking_modes(KavriOrvEyeTracker* tracker,
                                                           KavriResearchEyeTrackingModes** modes) KAVRI_NOEXCEPT;
KAVRI_EXPORT void kavri_research_free_eye_tracking_modes(KavriResearchEyeTrackingModes* modes) KAVRI_NOEXCEPT;
/* The text is freed with kavri_research_free_string. */
KAVRI_EXPORT int kavri_research_get_eye_tracking_mode(KavriOrvEyeTracker* tracker, char** mode) KAVRI_NOEXCEPT;
/* Chooses a mode the tracker offers; another name gives 10. */
KAVRI_EXPORT int kavri_research_set_eye_tracking_mode(KavriOrvEyeTracker* tracker, const char* mode) KAVRI_NOEXCEPT;
/* A NULL name or one of 64 characters or more gives 10. */
KAVRI_EXPORT int kavri_research_set_device_name(KavriOrvEyeTracker* tracker, const char* name) KAVRI_NOEXCEPT;
/* How the tracker is mounted (see kavri_geometry_mounting_t). */
KAVRI_EXPORT int kavri_research_get_geometry_mounting(KavriOrvEyeTracker* tracker,
                                                      kavri_geometry_mounting_t* geometry) KAVRI_NOEXCEPT;
/* The corners, width and height are copied whatever the status. */
KAVRI_EXPORT int kavri_research_get_display_area(KavriOrvEyeTracker* tracker, KavriResearchDisplayArea* area)
    KAVRI_NOEXCEPT;
/* Only the top-left, bottom-left and top-right corners are used. */
KAVRI_EXPORT int kavri_research_set_display_area(KavriOrvEyeTracker* tracker, const KavriResearchDisplayArea* area)
    KAVRI_NOEXCEPT;

#if KAVRI_ORV_GAZE_ORIGIN_IN_TRACK_BOX /* libkavri_research only */
typedef struct KavriResearchTrackBox {
  KavriResearchPoint3D corners[8]; /* in the order of KavriOrvTrackBox */
} KavriResearchTrackBox;

typedef struct KavriResearchLensConfiguration {
  KavriResearchPoint3D left;
  KavriResearchPoint3D right;
} KavriResearchLensConfiguration;

/* kavri_research_get_track_box: the track box's corners (mm);
 * kavri_research_get_hmd_lens_configuration and
 * kavri_research_set_hmd_lens_configuration: the lens positions of a
 * head-mounted tracker (others: 202). */
KAVRI_EXPORT int kavri_research_get_track_box(KavriOrvEyeTracker* tracker, KavriResearchTrackBox* track_box)
    KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_research_get_hmd_lens_configuration(KavriOrvEyeTracker* tracker,
                                                           KavriResearchLensConfiguration* configuration) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_research_set_hmd_lens_configuration(KavriOrvEyeTracker* tracker,
                                                           const KavriResearchLensConfiguration* configuration)
    KAVRI_NOEXCEPT;
#endif

#ifdef __cplusplus
}
#endif

#endif
