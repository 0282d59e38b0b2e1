/* The research interface: what an application calls to find eye trackers,
 * read their identity and receive their streams. It brings in the rest of
 * the interface, so that an application includes this header alone: the
 * settings (kavri_research_settings.h), calibration
 * (kavri_research_calibration.h), diagnostics and firmware calls, and the
 * records, status codes and process-wide calls of kavri_orv.h. Statuses
 * are the KAVRI_ORV_STATUS_* codes. Texts and lists the library allocates
 * are freed with the matching kavri_research_free_* function (each accepts
 * NULL). The calls behave as the kavri_orv_* calls they are built on
 * (kavri_orv.h): a NULL tracker or pointer argument gives 10, a library
 * that is not initialised 16, a tracker that is not connected its
 * connection status. Stream callbacks run on the threads kavri_orv.h names
 * for them; the records they get are valid during the call only.
 *
 * Lifecycle: the library starts when it is loaded, and looks for trackers
 * from then on; there is no start call. It ends with kavri_orv_terminate
 * (kavri_orv.h), which stops its threads and destroys every tracker, so that
 * every tracker handle is invalid afterwards; kavri_orv_initialize starts it
 * again. Nothing is torn down when the library is unloaded.
 *
 * Threads: any call may be made from any thread, several at once, except
 * kavri_orv_initialize and kavri_orv_terminate, which must not run beside
 * any other call of the library (kavri_orv.h). Which calls a callback may
 * make, and what the others give there, is said at the stream callbacks of
 * kavri_orv.h. */
#ifndef KAVRI_KAVRI_RESEARCH_H
#define KAVRI_KAVRI_RESEARCH_H

#include <stddef.h>
#include <stdint.h>

#include "kavri/kavri_orv.h"
#include "kavri/kavri_research_calibration.h"
#include "kavri/kavri_research_diagnostics.h"
#include "kavri/kavri_research_firmware.h"
#include "kavri/kavri_research_settings.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An eye tracker; it belongs to the library (see kavri_orv.h). */
typedef KavriOrvEyeTracker KavriResearchEyeTracker;
typedef KavriOrvGazeEye KavriResearchGazeEye;

/* Gaze sample: the two eye blocks, then the device and system time stamps
 * (microseconds). */
typedef struct KavriResearchGazeData {
  KavriResearchGazeEye left;
  KavriResearchGazeEye right;
  int64_t device_time_stamp;
  int64_t system_time_stamp;
} KavriResearchGazeData;

typedef KavriOrvUserPositionGuide KavriResearchUserPositionGuide;

/* libkavri_research only: one eye of a head-mounted gaze sample. */
typedef struct KavriResearchHMDGazeEye {
  KavriResearchPoint3D gaze_direction;
  int32_t gaze_direction_validity;
  float pupil_diameter;
  int32_t pupil_diameter_validity;
  KavriResearchPoint3D gaze_origin;
  int32_t gaze_origin_validity;
  KavriResearchPoint2D pupil_position;
  int32_t pupil_position_validity;
} KavriResearchHMDGazeEye;

typedef struct KavriResearchHMDGazeData {
  KavriResearchHMDGazeEye left;
  KavriResearchHMDGazeEye right;
  int64_t device_time_stamp;
  int64_t system_time_stamp;
} KavriResearchHMDGazeData;

typedef void (*KavriResearchGazeDataCallback)(KavriResearchGazeData* data, void* user_data);
typedef void (*KavriResearchUserPositionGuideCallback)(KavriResearchUserPositionGuide* data, void* user_data);
typedef void (*KavriResearchHMDGazeDataCallback)(KavriResearchHMDGazeData* data, void* user_data);

/* The connected trackers; freed with kavri_research_free_eyetrackers. */
typedef struct KavriResearchEyeTrackers {
  KavriResearchEyeTracker** eyetrackers;
  size_t count;
} KavriResearchEyeTrackers;

/* kavri_research_logging_subscribe sets the one logger (11 when one is set,
 * 10 for NULL), kavri_research_logging_unsubscribe removes it (see
 * KavriOrvLogger for its thread). kavri_research_get_system_time_stamp: the
 * host clock in microseconds, the time base of every system_time_stamp:
 * CLOCK_MONOTONIC, so that an application stamps its own events (stimuli,
 * other recorders) with clock_gettime(CLOCK_MONOTONIC, &t) and
 * t.tv_sec * 1000000 + t.tv_nsec / 1000.
 * kavri_research_get_sdk_version: the library's version (libkavri_research
 * 1.11.0.1, libkavri_research2 2.1.0.1), the check for an application that
 * needs a version at run time. */
KAVRI_EXPORT int kavri_research_logging_subscribe(KavriOrvLogger logger) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_research_logging_unsubscribe(void) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_research_get_system_time_stamp(int64_t* time_stamp_us) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_research_get_sdk_version(KavriOrvSdkVersion* version) KAVRI_NOEXCEPT;

/* The connected trackers, as a record allocated into *eyetrackers and freed
 * with kavri_research_free_eyetrackers (which frees the array, never the
 * trackers). During the first 2000 ms after the library started it waits
 * for trackers to connect. With none connected the record has count 0 and
 * no array; on failure *eyetrackers is NULL. */
KAVRI_EXPORT int kavri_research_find_all_eyetrackers(KavriResearchEyeTrackers** eyetrackers) KAVRI_NOEXCEPT;
KAVRI_EXPORT void kavri_research_free_eyetrackers(KavriResearchEyeTrackers* eyetrackers) KAVRI_NOEXCEPT;
/* The tracker at an address (such as "kavri-prp://..." or, in
 * libkavri_research, "kavri-vlp://..." and "qev-tcp://..."; see
 * kavri_device_create), added when it is new; as kavri_orv_get_eyetracker.
 * An address the library does not serve: libkavri_research2 refuses
 * "kavri-vlp://", "qev-tcp://" and anything that is no runtime service's
 * address with 200 (KAVRI_ORV_STATUS_VE_INTERNAL); libkavri_research takes
 * an address that is no URL at all for an unreachable legacy tracker: 204.
 * Both refuse an address longer than 255 bytes once its trailing '/' are
 * removed with 10, and add no tracker for it. */
KAVRI_EXPORT int kavri_research_get_eyetracker(const char* address,
                                               KavriResearchEyeTracker** eyetracker) KAVRI_NOEXCEPT;

/* The tracker's texts as last read from the device: address, serial number,
 * device name, model, firmware and runtime versions. Each is a heap copy in
 * *text that the application frees with kavri_research_free_string:
 * kavri_research_get_address, kavri_research_get_serial_number,
 * kavri_research_get_device_name, kavri_research_get_model,
 * kavri_research_get_firmware_version, kavri_research_get_runtime_version. */
KAVRI_EXPORT int kavri_research_get_address(KavriResearchEyeTracker* eyetracker, char** text) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_research_get_serial_number(KavriResearchEyeTracker* eyetracker, char** text) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_research_get_device_name(KavriResearchEyeTracker* eyetracker, char** text) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_research_get_model(KavriResearchEyeTracker* eyetracker, char** text) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_research_get_firmware_version(KavriResearchEyeTracker* eyetracker,
                                                     char** text) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_research_get_runtime_version(KavriResearchEyeTracker* eyetracker,
                                                    char** text) KAVRI_NOEXCEPT;
/* Frees a text the library handed out; NULL is ignored. */
KAVRI_EXPORT void kavri_research_free_string(char* text) KAVRI_NOEXCEPT;
/* The tracker's capabilities as last read, a sum of bits:
 *   1     display area can be written
 *   2     external signal (sync port) stream
 *   4     eye image stream
 *   8     gaze data stream
 *   16    head-mounted gaze stream (libkavri_research only)
 *   32    screen-based calibration
 *   64    head-mounted (3D) calibration (libkavri_research only)
 *   128   lens configuration can be written (libkavri_research only)
 *   256   screen-based monocular (per-eye) calibration
 *   512   eye openness stream
 *   1024  user position guide stream of its own (libkavri_research2 only;
 *         libkavri_research derives the guide from gaze data when the
 *         tracker has none)
 * Other bits are 0. */
KAVRI_EXPORT int kavri_research_get_capabilities(KavriResearchEyeTracker* eyetracker,
                                                 int* capabilities) KAVRI_NOEXCEPT;

/* Streams: kavri_research_subscribe_to_<stream> and
 * kavri_research_unsubscribe_from_<stream>, as the kavri_orv_* calls of the
 * same stream (kavri_orv.h): subscribing a callback that is subscribed
 * already, and unsubscribing one that is not, give 0 and change nothing
 * (stream errors count each subscription). They return at once (those of
 * stream errors wait for the tracker's task thread). kavri_orv.h says what
 * a tracker's first subscription makes its next settings call wait for,
 * and which current values a runtime service's tracker notifies on a
 * notification subscription. Gaze data, user position guide
 * and head-mounted gaze end with the callback given to their subscribe
 * function:
 * kavri_research_subscribe_to_gaze_data,
 * kavri_research_unsubscribe_from_gaze_data,
 * kavri_research_subscribe_to_user_position_guide,
 * kavri_research_unsubscribe_from_user_position_guide. */
KAVRI_EXPORT int kavri_research_subscribe_to_gaze_data(KavriResearchEyeTracker* eyetracker,
                                                       KavriResearchGazeDataCallback callback,
                                                       void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_research_unsubscribe_from_gaze_data(KavriResearchEyeTracker* eyetracker,
                                                           KavriResearchGazeDataCallback callback) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_research_subscribe_to_user_position_guide(KavriResearchEyeTracker* eyetracker,
                                                                 KavriResearchUserPositionGuideCallback callback,
                                                                 void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_research_unsubscribe_from_user_position_guide(
    KavriResearchEyeTracker* eyetracker, KavriResearchUserPositionGuideCallback callback) KAVRI_NOEXCEPT;
#if KAVRI_ORV_GAZE_ORIGIN_IN_TRACK_BOX /* libkavri_research only */
/* kavri_research_subscribe_to_hmd_gaze_data,
 * kavri_research_unsubscribe_from_hmd_gaze_data. */
KAVRI_EXPORT int kavri_research_subscribe_to_hmd_gaze_data(KavriResearchEyeTracker* eyetracker,
                                                           KavriResearchHMDGazeDataCallback callback,
                                                           void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_research_unsubscribe_from_hmd_gaze_data(KavriResearchEyeTracker* eyetracker,
                                                               KavriResearchHMDGazeDataCallback callback)
    KAVRI_NOEXCEPT;
#endif
/* The streams whose records are those of kavri_orv.h, each a subscribe and
 * an unsubscribe call: kavri_research_subscribe_to_external_signal_data,
 * kavri_research_unsubscribe_from_external_signal_data,
 * kavri_research_subscribe_to_time_synchronization_data,
 * kavri_research_unsubscribe_from_time_synchronization_data,
 * kavri_research_subscribe_to_eye_image,
 * kavri_research_unsubscribe_from_eye_image,
 * kavri_research_subscribe_to_eye_image_as_gif,
 * kavri_research_unsubscribe_from_eye_image_as_gif,
 * kavri_research_subscribe_to_eye_openness,
 * kavri_research_unsubscribe_from_eye_openness,
 * kavri_research_subscribe_to_notifications (types: KavriOrvNotification),
 * kavri_research_unsubscribe_from_notifications,
 * kavri_research_subscribe_to_stream_errors (values: KavriOrvStreamErrorData),
 * kavri_research_unsubscribe_from_stream_errors. */
KAVRI_EXPORT int kavri_research_subscribe_to_external_signal_data(KavriResearchEyeTracker* eyetracker,
                                                                  KavriOrvExternalSignalDataCallback callback,
                                                                  void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_research_unsubscribe_from_external_signal_data(
    KavriResearchEyeTracker* eyetracker, KavriOrvExternalSignalDataCallback callback) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_research_subscribe_to_time_synchronization_data(
    KavriResearchEyeTracker* eyetracker, KavriOrvTimeSynchronizationDataCallback callback,
    void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_research_unsubscribe_from_time_synchronization_data(
    KavriResearchEyeTracker* eyetracker, KavriOrvTimeSynchronizationDataCallback callback) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_research_subscribe_to_eye_image(KavriResearchEyeTracker* eyetracker, KavriOrvEyeImageCallback callback,
    void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_research_unsubscribe_from_eye_image(KavriResearchEyeTracker* eyetracker, KavriOrvEyeImageCallback callback) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_research_subscribe_to_eye_image_as_gif(KavriResearchEyeTracker* eyetracker, KavriOrvEyeImageGifCallback callback,
    void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_research_unsubscribe_from_eye_image_as_gif(KavriResearchEyeTracker* eyetracker, KavriOrvEyeImageGifCallback callback) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_research_subscribe_to_eye_openness(KavriResearchEyeTracker* eyetracker,
                                                          KavriOrvEyeOpennessDataCallback callback,
                                                          void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_research_unsubscribe_from_eye_openness(KavriResearchEyeTracker* eyetracker,
                                                              KavriOrvEyeOpennessDataCallback callback)
    KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_research_subscribe_to_notifications(KavriResearchEyeTracker* eyetracker,
                                                           KavriOrvNotificationCallback callback,
                                                           void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_research_unsubscribe_from_notifications(KavriResearchEyeTracker* eyetracker,
                                                               KavriOrvNotificationCallback callback) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_research_subscribe_to_stream_errors(KavriResearchEyeTracker* eyetracker,
                                                           KavriOrvStreamErrorCallback callback,
                                                           void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_research_unsubscribe_from_stream_errors(KavriResearchEyeTracker* eyetracker,
                                                               KavriOrvStreamErrorCallback callback) KAVRI_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
