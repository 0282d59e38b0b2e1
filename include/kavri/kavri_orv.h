/* The research layer's status codes, records and process-wide calls.
 *
 * Every call taking a tracker gives KAVRI_ORV_STATUS_INVALID_PARAMETER (10)
 * for a null tracker or a null pointer argument, and, unless said otherwise,
 * KAVRI_ORV_STATUS_NOT_INITIALIZED (16) outside the initialised state. A
 * tracker that is not connected gives its connection status (12 while its
 * first attempt runs, 204 once the connection failed or was lost) without
 * reaching the device. Trackers belong to the library: they stay valid until
 * kavri_orv_terminate and are never freed by the application. A handle that
 * is none of the library's trackers (one kept past kavri_orv_terminate, once
 * the library is initialised again) gives 10; it is looked up, never read.
 *
 * Threads: every kavri_orv_* and kavri_research_* call may be made from any
 * application thread, from several at once, on one tracker or on several,
 * except kavri_orv_initialize and kavri_orv_terminate, which must not run
 * beside any other call of the library. A call that needs the tracker's
 * device waits while the tracker's task thread makes it, one call at a time
 * in the order they came. Which threads call the application, and which
 * calls a callback may make, is said at the callback types below. */
#ifndef KAVRI_KAVRI_ORV_H
#define KAVRI_KAVRI_ORV_H

#include <stddef.h>
#include <stdint.h>

#include "kavri/kavri_export.h"
#include "kavri/kavri_orv_eye_image.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Returned as an int by every kavri_orv_* and kavri_research_* call: general
 * codes from 0, device-engine codes from 200, firmware-upgrade codes from
 * 400; convert_status_to_string names each.
 *   0 OK.
 *   1 FATAL_ERROR: the library failed (a task could not be queued, a
 *     firmware-upgrade library lacks a function).
 *   2, 3 INITIALIZE_FAILED, TERMINATE_FAILED; 4 to 9: a browser (local,
 *     zero-configuration, file) could not be created or polled.
 *   10 INVALID_PARAMETER: a null or out-of-range argument, or a handle
 *     that names none of the library's trackers (every handle once
 *     kavri_orv_terminate has taken the trackers out).
 *   11 INVALID_OPERATION: not now (a logger is already set; the
 *     firmware-upgrade library is not found).
 *   12 UNINITIALIZED: the tracker's connection attempt is still pending.
 *   13 OUT_OF_BOUNDS; 14 DISPLAY_AREA_NOT_VALID: calibration needs a display
 *     area first; 15 BUFFER_TOO_SMALL: the count is set, call again with more
 *     room; 16 NOT_INITIALIZED: the library is not initialised (after
 *     kavri_orv_terminate); 17 ALREADY_INITIALIZED.
 *   200 to 218 (VE_*): the device engine's result (kavri_error_t) of the
 *     call that reached the device, mapped one to one by name: 204
 *     VE_CONNECTION_FAILED is a tracker that cannot be reached or was lost,
 *     202 VE_NOT_SUPPORTED a tracker without the feature, 205 VE_TIMED_OUT
 *     no answer in time, 217 VE_CALLBACK_IN_PROGRESS a call made where it
 *     would wait for itself. 207 and 208 are never given, and no call
 *     returns 212 or 213: subscribing again and unsubscribing what is not
 *     subscribed both give 0 (see the streams below).
 *   400 to 410 (FWUPGRADE_*): the firmware-upgrade library's result; 409
 *     also while a tracker's firmware is being upgraded. */
enum {
  KAVRI_ORV_STATUS_OK = 0,
  KAVRI_ORV_STATUS_FATAL_ERROR = 1,
  KAVRI_ORV_STATUS_INITIALIZE_FAILED = 2,
  KAVRI_ORV_STATUS_TERMINATE_FAILED = 3,
  KAVRI_ORV_STATUS_LOCALBROWSER_CREATE_FAILED = 4,
  KAVRI_ORV_STATUS_LOCALBROWSER_POLL_FAILED = 5,
  KAVRI_ORV_STATUS_ZEROCONFBROWSER_CREATE_FAILED = 6,
  KAVRI_ORV_STATUS_ZEROCONFBROWSER_POLL_FAILED = 7,
  KAVRI_ORV_STATUS_FILEBROWSER_CREATE_FAILED = 8,
  KAVRI_ORV_STATUS_FILEBROWSER_POLL_FAILED = 9,
  KAVRI_ORV_STATUS_INVALID_PARAMETER = 10,
  KAVRI_ORV_STATUS_INVALID_OPERATION = 11,
  KAVRI_ORV_STATUS_UNINITIALIZED = 12,
  KAVRI_ORV_STATUS_OUT_OF_BOUNDS = 13,
  KAVRI_ORV_STATUS_DISPLAY_AREA_NOT_VALID = 14,
  KAVRI_ORV_STATUS_BUFFER_TOO_SMALL = 15,
  KAVRI_ORV_STATUS_NOT_INITIALIZED = 16,
  KAVRI_ORV_STATUS_ALREADY_INITIALIZED = 17,
  KAVRI_ORV_STATUS_VE_INTERNAL = 200,
  KAVRI_ORV_STATUS_VE_NOT_SUPPORTED = 202,
  KAVRI_ORV_STATUS_VE_NOT_AVAILABLE = 203,
  KAVRI_ORV_STATUS_VE_CONNECTION_FAILED = 204,
  KAVRI_ORV_STATUS_VE_TIMED_OUT = 205,
  KAVRI_ORV_STATUS_VE_ALLOCATION_FAILED = 206,
  KAVRI_ORV_STATUS_VE_ALREADY_INITIALIZED = 207,
  KAVRI_ORV_STATUS_VE_NOT_INITIALIZED = 208,
  KAVRI_ORV_STATUS_VE_INVALID_PARAMETER = 209,
  KAVRI_ORV_STATUS_VE_CALIBRATION_ALREADY_STARTED = 210,
  KAVRI_ORV_STATUS_VE_CALIBRATION_NOT_STARTED = 211,
  KAVRI_ORV_STATUS_VE_ALREADY_SUBSCRIBED = 212,
  KAVRI_ORV_STATUS_VE_NOT_SUBSCRIBED = 213,
  KAVRI_ORV_STATUS_VE_OPERATION_FAILED = 214,
  KAVRI_ORV_STATUS_VE_CONFLICTING_API_INSTANCES = 215,
  KAVRI_ORV_STATUS_VE_CALIBRATION_BUSY = 216,
  KAVRI_ORV_STATUS_VE_CALLBACK_IN_PROGRESS = 217,
  KAVRI_ORV_STATUS_VE_TOO_MANY_SUBSCRIBERS = 218,
  KAVRI_ORV_STATUS_FWUPGRADE_INTERNAL = 400,
  KAVRI_ORV_STATUS_FWUPGRADE_NOT_SUPPORTED = 401,
  KAVRI_ORV_STATUS_FWUPGRADE_UNKNOWN_FIRMWARE_VERSION = 402,
  KAVRI_ORV_STATUS_FWUPGRADE_CONNECTION_FAILED = 403,
  KAVRI_ORV_STATUS_FWUPGRADE_INVALID_PARAMETER = 404,
  KAVRI_ORV_STATUS_FWUPGRADE_PACKAGE_DEVICE_MISMATCH = 405,
  KAVRI_ORV_STATUS_FWUPGRADE_PARSE_RESPONSE = 406,
  KAVRI_ORV_STATUS_FWUPGRADE_OPERATION_FAILED = 407,
  KAVRI_ORV_STATUS_FWUPGRADE_ALLOCATION_FAILED = 408,
  KAVRI_ORV_STATUS_FWUPGRADE_FIRMWARE_NO_RESPONSE = 409,
  KAVRI_ORV_STATUS_FWUPGRADE_DOWNGRADE_NOT_SUPPORTED = 410,
};

/* KavriOrvEyeImage's type: the whole sensor image, a cropped region, or one
 * of several regions of one sample. */
enum {
  KAVRI_ORV_EYE_IMAGE_TYPE_FULL = 0,
  KAVRI_ORV_EYE_IMAGE_TYPE_CROPPED = 1,
  KAVRI_ORV_EYE_IMAGE_TYPE_MULTI_ROI = 2,
  KAVRI_ORV_EYE_IMAGE_TYPE_UNKNOWN = 3,
};

/* How the research interface rates one eye of a calibration sample. The
 * device engine numbers the same three one higher
 * (kavri_calibration_eye_validity_t):
 *   research interface                                     device engine
 *   -1 KAVRI_ORV_CALIBRATION_EYE_VALIDITY_INVALID_AND_NOT_USED  0
 *    0 KAVRI_ORV_CALIBRATION_EYE_VALIDITY_VALID_BUT_NOT_USED    1
 *    1 KAVRI_ORV_CALIBRATION_EYE_VALIDITY_VALID_AND_USED        2
 *    2 KAVRI_ORV_CALIBRATION_EYE_VALIDITY_UNKNOWN (a value the device
 *      engine gave outside its three) */
enum {
  KAVRI_ORV_CALIBRATION_EYE_VALIDITY_INVALID_AND_NOT_USED = -1,
  KAVRI_ORV_CALIBRATION_EYE_VALIDITY_VALID_BUT_NOT_USED = 0,
  KAVRI_ORV_CALIBRATION_EYE_VALIDITY_VALID_AND_USED = 1,
  KAVRI_ORV_CALIBRATION_EYE_VALIDITY_UNKNOWN = 2,
};

/* Names of the values above, as static texts (never null, never freed):
 * convert_status_to_string, convert_eye_image_type_to_string and
 * convert_calibration_eye_validity_to_string. Anything else has the unknown
 * name (KAVRI_ORV_STATUS_UNKNOWN, KAVRI_ORV_EYE_IMAGE_TYPE_UNKNOWN,
 * KAVRI_ORV_CALIBRATION_EYE_VALIDITY_UNKNOWN). */
KAVRI_EXPORT const char* convert_status_to_string(int status) KAVRI_NOEXCEPT;
KAVRI_EXPORT const char* convert_eye_image_type_to_string(int type) KAVRI_NOEXCEPT;
KAVRI_EXPORT const char* convert_calibration_eye_validity_to_string(int validity) KAVRI_NOEXCEPT;

/* One eye tracker, referred to by pointer in every research call. */
typedef struct KavriOrvEyeTracker KavriOrvEyeTracker;

/* A point or vector: in millimetres for positions in space. */
typedef struct KavriResearchPoint3D {
  float x, y, z;
} KavriResearchPoint3D;

/* The display's corners relative to the tracker (mm), with its width and
 * height. */
typedef struct KavriResearchDisplayArea {
  KavriResearchPoint3D bottom_left;
  KavriResearchPoint3D bottom_right;
  float height;
  KavriResearchPoint3D top_left;
  KavriResearchPoint3D top_right;
  float width;
} KavriResearchDisplayArea;

/* A stream error as its subscribers receive it; message is valid during the
 * callback only. system_time_stamp: host clock (µs) when it was reported.
 * error, what went wrong (also the first text of message):
 *   0 "Connection Lost" (status 204), 2 "Not Supported" (202),
 *   3 "Too Many Subscribers" (218), 4 "Internal Error" (any other status),
 *   5 "User Error" (reported by the application with
 *   kavri_orv_report_stream_error), and in libkavri_research2 6
 *   "Not available" (203). 1 is not used.
 * source, who reported it:
 *   0 "User" (the application), 1 "Stream Pump", 2 "Gaze Data
 *   Subscription" (also eye openness in libkavri_research),
 *   3 "External Signal Subscription", 4 "Time Synchronization Data
 *   Subscription", 5 "Eye Image Subscription", 6 "Notification
 *   Subscription"; libkavri_research: 7 "HMD Gaze Data Subscription",
 *   8 "User Position Guide Subscription"; libkavri_research2: 7 "User
 *   Position Guide Subscription", 8 "Eye Openness Subscription".
 * message reads "<source>: <error>", the tracker's address and serial
 * number, the status name (not for source 0) and the reporter's text. */
typedef struct KavriOrvStreamErrorData {
  int64_t system_time_stamp;
  int error;
  int source;
  const char* message;
} KavriOrvStreamErrorData;

/* Runs on the library's internal execution thread, one report at a time. */
typedef void (*KavriOrvStreamErrorCallback)(KavriOrvStreamErrorData* data, void* user_data);

/* A notification: the host time stamp (µs) when it was delivered, its type,
 * and the value that goes with the type (gaze output frequency, display
 * area or a text), zero otherwise. The two libraries number the types
 * differently from 5 on:
 *   type  libkavri_research                 libkavri_research2
 *   0     connection lost                   same
 *   1     connection restored               same
 *   2     calibration mode entered          same
 *   3     calibration mode left             same
 *   4     calibration changed               same
 *   5     track box changed                 display area changed (area)
 *   6     display area changed (area)       gaze output frequency (float)
 *   7     gaze output frequency (float)     eye tracking mode changed (text)
 *   8     eye tracking mode changed         device faults (text)
 *   9     device faults (text)              device warnings (text)
 *   10    device warnings (text)            stream buffer overflow (text
 *                                           "gaze" or "eye_openness": samples
 *                                           were dropped)
 * libkavri_research2 keeps each tracker's samples between its stream pump
 * and its delivery thread in rings of 2048 entries per stream (eye images:
 * 4), each entry in two copies: 738 KiB per tracker for gaze, about 3.4 MB
 * with gaze, eye openness, user position guide, external signal and
 * notifications, 17.3 MB more with eye images (their ring of 15.4 MB and the
 * 1.9 MB copy the tracker's stream pump makes of each image), and while
 * images come, as much as the largest one twice (up to 3.8 MB: the image as
 * it is read and its region's copy, which the C library may keep): up to
 * 24.5 MB with every stream. A stream whose ring or copy cannot be allocated
 * gets a stream error (error 4, "Internal Error", the stream's own source,
 * KAVRI_ORV_STATUS_VE_ALLOCATION_FAILED) at most once a second while its
 * samples are dropped, and the allocation is tried again a second later as
 * samples come; each such error counts the samples dropped since the one
 * before, and when the stream is back, or its subscription ends while the
 * memory is still missing, a last one counts the rest, if any were dropped
 * since. A ring
 * holds 1.7 s of gaze at 1200 Hz: that much of what arrives during a stall
 * of the whole process is kept. During the stall the samples wait in the
 * service's send buffer; what the service keeps is up to it, and a service
 * that gives up on a stalled client ends the connection, reported as lost
 * (type 0).
 * Type 10 means a callback stayed slower than the rate until the ring was
 * full: the oldest samples were dropped. It comes at most once a second for
 * each of the two streams, across all trackers.
 * KAVRI_ORV_NOTIFICATION_GAZE_OUTPUT_FREQUENCY_CHANGED names the frequency
 * type of the library the application builds for. Type 11 is never
 * delivered. Types 0 and 1 are the library's own; types 2 and 3 the library
 * raises for each successful calibration-mode call, and a tracker that
 * reports its calibration state itself (legacy trackers do) sends the same
 * type as well, so that there each call is notified twice
 * (kavri_orv_calibration.h). */
typedef struct KavriOrvNotification {
  int64_t system_time_stamp;
  int32_t notification_type;
  union {
    float gaze_output_frequency;
    KavriResearchDisplayArea display_area;
    char text[512];
  } value;
} KavriOrvNotification;

/* Research stream records, handed to callbacks by pointer and valid during
 * the call only. A value behind a validity other than 1 is the quiet NaN.
 * Applications of libkavri_research2 define KAVRI_RESEARCH2: its gaze record
 * has no gaze origin in track-box coordinates (its cores build with
 * KAVRI_LEAN=1). */
#if defined(KAVRI_RESEARCH2) || (defined(KAVRI_LEAN) && KAVRI_LEAN)
#define KAVRI_ORV_GAZE_ORIGIN_IN_TRACK_BOX 0
#else
#define KAVRI_ORV_GAZE_ORIGIN_IN_TRACK_BOX 1
#endif

/* A point in normalized display coordinates, or a pupil position. */
typedef struct KavriResearchPoint2D {
  float x, y;
} KavriResearchPoint2D;

/* One eye of a gaze sample. Validities are 1 valid, 0 invalid. */
typedef struct KavriOrvGazeEye {
  KavriResearchPoint2D gaze_point_on_display_area;
  KavriResearchPoint3D gaze_point_in_user_coordinates;
  int32_t gaze_point_validity;
  float pupil_diameter;
  int32_t pupil_validity;
  KavriResearchPoint3D gaze_origin_in_user_coordinates;
#if KAVRI_ORV_GAZE_ORIGIN_IN_TRACK_BOX
  KavriResearchPoint3D gaze_origin_in_track_box_coordinates;
#endif
  int32_t gaze_origin_validity;
} KavriOrvGazeEye;

/* A gaze sample: device time stamp and the same moment on the host clock
 * (µs), then both eyes. */
typedef struct KavriOrvGazeData {
  int64_t device_time_stamp;
  int64_t system_time_stamp;
  KavriOrvGazeEye left;
  KavriOrvGazeEye right;
} KavriOrvGazeData;

/* Each eye's position in normalized track box coordinates, for a
 * positioning guide; no time stamps. */
typedef struct KavriOrvUserPositionGuide {
  KavriResearchPoint3D left_position;
  int32_t left_validity;
  KavriResearchPoint3D right_position;
  int32_t right_validity;
} KavriOrvUserPositionGuide;

/* libkavri_research only. */
typedef struct KavriOrvHMDGazeEye {
  KavriResearchPoint3D gaze_direction;
  int32_t gaze_direction_validity;
  KavriResearchPoint3D gaze_origin;
  int32_t gaze_origin_validity;
  float pupil_diameter;
  int32_t pupil_diameter_validity;
  KavriResearchPoint2D pupil_position;
  int32_t pupil_position_validity;
} KavriOrvHMDGazeEye;

/* A head-mounted gaze sample (libkavri_research only). */
typedef struct KavriOrvHMDGazeData {
  int64_t device_time_stamp;
  int64_t system_time_stamp;
  KavriOrvHMDGazeEye left;
  KavriOrvHMDGazeEye right;
} KavriOrvHMDGazeData;

/* Each eye's openness with its validity (1 valid). */
typedef struct KavriOrvEyeOpennessData {
  int64_t device_time_stamp;
  int64_t system_time_stamp;
  int32_t left_validity;
  float left_openness;
  int32_t right_validity;
  float right_openness;
} KavriOrvEyeOpennessData;

/* change_type: 0 value changed, 1 first sample after the subscription, 2
 * first sample after the connection was restored. */
typedef struct KavriOrvExternalSignalData {
  int64_t device_time_stamp;
  int64_t system_time_stamp;
  uint32_t value;
  int32_t change_type;
} KavriOrvExternalSignalData;

/* Stream callbacks run on the tracker's stream pump thread
 * (libkavri_research2: on its delivery thread), one sample at a time, with
 * no library lock held: a slow callback delays the tracker's next samples.
 * Notifications the library raises itself (connection lost and restored,
 * the calibration mode changes of its own calibration calls, the frequency
 * change of its setter) arrive on its internal execution thread instead, so
 * a notification callback may run on both threads at once. So may any
 * callback subscribed on several trackers: each tracker has a thread of its
 * own. Guard what such a callback shares. A callback may
 * unsubscribe itself; that call returns at once, and once an unsubscribe has
 * returned on another thread the callback is not called again.
 *
 * Calls from callbacks (these and every other callback of the library):
 * - Subscribing and unsubscribing a stream (stream errors aside) returns
 *   at once from any callback, on any tracker: the work is queued on the
 *   tracker's task thread. So do the calls that read what the library
 *   holds: a tracker's texts (kavri_orv_get_property, the
 *   kavri_research_get_* texts), its capabilities, the clock, the versions,
 *   and kavri_orv_report_stream_error.
 * - A call that waits for a tracker's task thread (every call that reaches
 *   the device: settings, display area, calibration, diagnostics, firmware;
 *   and subscribing and unsubscribing stream errors), made from a stream
 *   callback of that same tracker, gives 217
 *   (KAVRI_ORV_STATUS_VE_CALLBACK_IN_PROGRESS) at once without reaching the
 *   device: the task thread may be joining the callback's thread or waiting
 *   for it. On another tracker, or from a callback on the execution thread
 *   or the time-synchronisation delivery thread, it waits its turn as it
 *   would on any thread. The firmware calls make their own checks first
 *   (kavri_orv_firmware.h): 401 for a tracker that cannot be upgraded this
 *   way and 11 when the firmware-upgrade library is not found come before
 *   217, which they give only once that library is loaded.
 * - kavri_orv_get_eyetracker on the address of a tracker that is not
 *   connected, made from a stream callback of that same tracker, gives 217
 *   at once: its connection attempt may come only after the task thread has
 *   joined the callback's thread.
 * - kavri_orv_terminate gives 217 from any callback and changes nothing.
 *   Made on another thread, it takes the trackers out of the library before
 *   it stops their threads: from then on a callback still running gets 10
 *   from every call on a tracker, its own included.
 * - A call that waits for something else holds the callback's thread, and
 *   with it the delivery of everything that thread delivers:
 *   kavri_orv_find_all_eyetrackers during the first 2000 ms after
 *   initialisation sleeps out the rest of them, and
 *   kavri_orv_get_eyetracker on an address that is not connected (of
 *   another tracker, or from any other callback) waits for its connection
 *   attempt. */
typedef void (*KavriOrvGazeDataCallback)(KavriOrvGazeData* data, void* user_data);
typedef void (*KavriOrvUserPositionGuideCallback)(KavriOrvUserPositionGuide* data, void* user_data);
typedef void (*KavriOrvHMDGazeDataCallback)(KavriOrvHMDGazeData* data, void* user_data);
typedef void (*KavriOrvEyeOpennessDataCallback)(KavriOrvEyeOpennessData* data, void* user_data);
typedef void (*KavriOrvExternalSignalDataCallback)(KavriOrvExternalSignalData* data, void* user_data);
typedef void (*KavriOrvNotificationCallback)(KavriOrvNotification* notification, void* user_data);

/* One clock measurement: host time before the round trip, the device's time
 * and host time after it, in microseconds. */
typedef struct KavriOrvTimeSynchronizationData {
  int64_t system_request_time_stamp;
  int64_t device_time_stamp;
  int64_t system_response_time_stamp;
} KavriOrvTimeSynchronizationData;

/* Runs on one delivery thread of the library's, shared by every tracker:
 * the measurements of all trackers, one at a time, in the order they were
 * made. A slow callback delays the later ones, never the measurements. */
typedef void (*KavriOrvTimeSynchronizationDataCallback)(KavriOrvTimeSynchronizationData* data, void* user_data);

/* Sets a process-wide clock synchronisation option from a text: 0 (also when
 * the text does not parse, leaving the option unchanged), 10 for an unknown
 * name, a null argument or a refused value. It may be called at any time,
 * initialised or not; a value holds for every tracker from its next use
 * until it is set again (kavri_orv_terminate and kavri_orv_initialize keep
 * it).
 *
 * How the clock is synchronised: a tracker's clock synchronisation starts
 * on its task thread when its stream pump starts (a subscription made while
 * it has none, or its reconnection) and is looked at every 100 ms there,
 * where at most one measurement is made when one is due: the initial
 * measurements too, the first at once, after the subscription that started
 * the pump has been made. A measurement is a few round trips to the device
 * 40 ms apart, of which the shortest is kept and handed to the
 * time-synchronisation data subscribers (every measurement made after a
 * subscription, the initial ones included, whether or not the line rests
 * on them); each system_time_stamp comes from a straight line fitted
 * through the last measurements made, blended from the previous line after
 * each new one (see below).
 *
 * Which measurements the line rests on: a measurement's midpoint can be
 * off by half its round trip when it is made, and it vouches for the
 * offset by less as it ages, since the line may have drifted since: its
 * bound now is half its round trip plus its age times the rate the line
 * may be off by (the slope's error plus 1 ppm, and that rate's own move of
 * up to 2 ppm an hour; before any slope is known, 150 ppm; more while the
 * newest measurements show the slope off). Each time the
 * line is fitted its offset rests on the measurements held whose bound now
 * is not far above the best (more than three times it and more than 150 us
 * beyond it), each weighed by the inverse square of that bound. So a busy
 * moment or spell moves no line that holds better measurements, an old
 * fast measurement gives way to fresh ones once it no longer bounds the
 * offset better, and the first measurement made once round trips are short
 * again sets the stamps right. The slope is fitted over those measurements,
 * or over those whose bound would be not far above the best were the slope
 * exact, of round trips alike the best one's or the newest one's,
 * whichever knows it best; its error is what their scatter shows, as a
 * regression's (three times their jitter about the line, at least what
 * reads spread evenly over their least half round trip give, over the root
 * of their device times' summed square spread, plus the tilt a changing
 * delay may give), never more than the worst case their round trips allow:
 * the least half round trip seen plus how far their half round trips
 * differ (or how far the fit leaves them from the line, if more) over the
 * spread of their device times, the only measure for two alone; for fewer
 * than four, which lie near a line by chance, how far the slowest and the
 * fastest lie above the least half round trip seen takes the place of how
 * far they differ, since each may be late on either way. The line takes a
 * fitted slope only when its error is at most four fifths of the error of
 * the slope it has, which grows by 2 ppm an hour, so a few measurements
 * seconds apart, or a run whose round trips grow, never
 * replace a slope fitted over minutes of short round trips; the first
 * slope needs 100 ms of spread and an error within 1000 ppm, or a fit that
 * shows slope 1 off by more than its error and 150 ppm. A slope is taken too
 * when the newest four measurements or more, fitted alone, show the one in use
 * off by more than three times their scatter about their own line, the tilt
 * their round trips' differences allow and its error (the device clock's rate
 * has changed); older ones then count for no line. Until then, how far they
 * show it off beyond one standard error of their fit and that tilt is added
 * to the rate the bounds age at. A measurement the line does
 * not rest on is made again at the next turn of 100 ms in its place, for up to
 * a second, so the line gets the first one after a busy moment at once: each
 * measurement due in a busy spell costs at most 10 more and one slot of the
 * ring; a failed round trip ends it, and a second of them that found none
 * the line rests on is not followed by another
 * until the line has rested on two measurements due in a row. Before any
 * slope is known, a measurement far faster than every one held (after a
 * busy start) leaves the line resting on it alone and starts the schedule
 * again from it: the initial interval for at most 10 measurements (fewer
 * with a smaller ring), then the growth (18 measurements over about 22 s at
 * the defaults). Every new line is blended into from the stamp given at the
 * switch, a blend under way included: the stamps follow the new line less
 * what is left of the step, which shrinks evenly over half the interval
 * (at least 50 ms, at most 30 s) or over twice the step where longer, so
 * they run at half the rate of time at least and never move back, however
 * close the fits come or however large the step.
 *
 * Until the line rests on two measurements, a sample's system_time_stamp is
 * the device engine's (its device time plus the device engine's own clock
 * offset, which it takes from its first exchange however slow), except
 * that a step of that offset (it steps, also back, when it finds a shorter
 * round trip) is blended in over 50 ms, or over twice the step where that
 * is longer, from the newest stamp given, of
 * whichever stream, as a new line is; the first line is blended into from
 * that offset, and from then on the stamps never fall back to it until the
 * connection is lost. Gaze flows from the start, and
 * a measurement holds the task thread for its own round trips only, so a
 * call that needs the tracker's device, or its tear-down, waits at most for
 * the one measurement under way. Intervals are measured from the start of one
 * measurement to the start of the next, and are served in the 100 ms steps
 * of the task: an interval below 100 ms measures every 100 ms.
 *
 * Options (integers read as decimal numbers as "%d" reads them, the
 * multiplier as "%lf"; text after the number is ignored; a value outside
 * its range, also one too large for an int, gives 10 and leaves the option
 * unchanged):
 *   "num_initial_synchronizations"  default 2, any int: the first
 *       measurements of a start; a failure of one of them before two
 *       measurements exist ends the synchronisation until the next start
 *       (reported once); a later failure is reported like any other and the
 *       measurements go on. 0 or less: none, and the first measurement is
 *       due an interval after the start. Costs no waiting: they are made
 *       one per turn like the later ones.
 *   "initial_time_synchronization_interval"  default 100 (ms, 0 to 1000):
 *       the interval between measurements at the start, kept until
 *       "num_packages" measurements are stored. The stamps before the
 *       second measurement follow the device clock, which may drift by
 *       150 ppm: beyond a second they could be more than a few hundred
 *       microseconds off.
 *   "final_time_synchronization_interval"  default 10000 (ms, 0 to 60000):
 *       the longest interval, kept from then on; the line follows the
 *       device clock's drift only as often as it is measured.
 *   "interval_increase_multiplier"  default 2.0, any value: once
 *       "num_packages" measurements are stored, the interval is multiplied
 *       by it at each measurement, growing by 1 ms at least (an interval of
 *       0 grows too), up to the final interval; 1.0 or less (or not a
 *       number): the final interval at once. It grows no further than
 *       the line carries, and never shrinks but at a start again (above):
 *       the rate the line may be off by (see above; 150 ppm before any
 *       slope is known) times the interval stays within the least half
 *       round trip seen (150 us at least), so a slope known coarsely, as
 *       after a noisy start, or none yet, is measured again before the
 *       stamps part from it, and before an answer late by milliseconds is
 *       no longer far above the fast ones. A ring of 2 or 3 on a path whose
 *       round trips vary widely may so stay below the final interval.
 *   "num_calls_per_sync"  default 3, at most 10: round trips per
 *       measurement, which holds the task thread (num_calls_per_sync - 1)
 *       x 40 ms plus the round trips: 360 ms at most; 1 or less: one.
 *   "num_packages"  default 10 (2 to 1000): the measurements held for the
 *       line's fit, 24 bytes each per tracker; a tracker keeps the count
 *       its synchronisation started with. With the initial interval until
 *       the ring is full, a large ring measures often for longer.
 *   "disable_time_sync"  default 0: non-zero makes every system_time_stamp
 *       the device engine's; the measurements and the time-synchronisation
 *       data go on.
 * With the defaults a synchronisation that starts measures at once and
 * 100 ms later, then every 100 ms for about a second, then at intervals of
 * 200, 400, ... 1600 ms, about 3 and 6 s on a quiet path, and from then on
 * every 10 s, each measurement holding the task thread for about 80 ms. */
KAVRI_EXPORT int time_synchronization_set_global_option(const char* name, const char* value) KAVRI_NOEXCEPT;

/* The application's logger: system time stamp (microseconds), source (0 device
 * engine, 1 research layer, 2 firmware-upgrade library), level (0 error to
 * 4 trace) and a text valid during the call only. It runs on the library's
 * internal execution thread, one line at a time, in order. */
typedef void (*KavriOrvLogger)(int64_t system_time_stamp, int source, int level, const char* text);

/* 1 between a completed initialisation and termination. */
__attribute__((visibility("default"))) extern int kavri_orv_initialized;

/* The host clock in microseconds: CLOCK_MONOTONIC, the time base of every
 * system_time_stamp and time stamp of the host that the library hands out.
 * An application puts its own events on it with clock_gettime(CLOCK_MONOTONIC,
 * &t) and t.tv_sec * 1000000 + t.tv_nsec / 1000. 16 when not initialised,
 * 10 for NULL. */
KAVRI_EXPORT int kavri_orv_get_system_time_stamp(int64_t* time_stamp_us) KAVRI_NOEXCEPT;

/* kavri_orv_internal_initialize and kavri_orv_internal_terminate start and
 * stop the library's internal execution thread (log lines, stream errors,
 * the library's own notifications); kavri_orv_initialize and
 * kavri_orv_terminate call them, an application does not. Terminating
 * delivers everything queued before it returns. */
KAVRI_EXPORT void kavri_orv_internal_initialize(void) KAVRI_NOEXCEPT;
KAVRI_EXPORT void kavri_orv_internal_terminate(void) KAVRI_NOEXCEPT;

/* Library lifecycle: kavri_orv_initialize and kavri_orv_terminate. The
 * library initialises itself when loaded; initialise gives 17 when already
 * initialised, terminate 16 when not, and 217
 * (KAVRI_ORV_STATUS_VE_CALLBACK_IN_PROGRESS), changing nothing, from inside a
 * callback of the library. Terminating destroys every tracker: it takes
 * them out of the library first, so that a callback still running then gets
 * 10 from calls on any tracker. After termination no thread of the library
 * runs, and it can be initialised again. */
KAVRI_EXPORT int kavri_orv_initialize(void) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_orv_terminate(void) KAVRI_NOEXCEPT;

/* kavri_orv_logging_subscribe sets the logger, at most one: 11 when one is
 * already set, 10 for NULL. kavri_orv_logging_unsubscribe (always 0) removes
 * it. */
KAVRI_EXPORT int kavri_orv_logging_subscribe(KavriOrvLogger logger) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_orv_logging_unsubscribe(void) KAVRI_NOEXCEPT;

/* The library's version. */
typedef struct KavriOrvSdkVersion {
  int major;
  int minor;
  int revision;
  int build;
} KavriOrvSdkVersion;

/* The device engine's API version: four 32-bit ints as the SDK version. */
typedef KavriOrvSdkVersion KavriOrvApiVersion;

/* kavri_orv_get_sdk_version: the library's version (no initialised test);
 * kavri_orv_get_ve_api_version: the device engine's interface version. */
KAVRI_EXPORT int kavri_orv_get_sdk_version(KavriOrvSdkVersion* version) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_orv_get_ve_api_version(KavriOrvApiVersion* version) KAVRI_NOEXCEPT;

/* The connected trackers; during the first 2000 ms after initialisation it
 * first waits for them to connect. `count` (not NULL) is the number
 * connected; at most `capacity` pointers are copied into `trackers`, which
 * may be NULL to count only. */
KAVRI_EXPORT int kavri_orv_find_all_eyetrackers(KavriOrvEyeTracker** trackers, size_t capacity,
                                                size_t* count) KAVRI_NOEXCEPT;
/* The tracker at the address (found before, or added now) once its
 * connection attempt has ended: its status, with *tracker NULL unless it is
 * 0; 1 for an address that is empty. A tracker that failed before tries
 * again. An address the library does not serve: libkavri_research takes
 * every address that is not a runtime service's for a legacy tracker, so
 * one that is no address at all gives 204 as an unreachable tracker does;
 * libkavri_research2 refuses every scheme but the runtime services' (see
 * kavri_device_create), "kavri-vlp://" and "qev-tcp://" among them, with
 * 200 (KAVRI_ORV_STATUS_VE_INTERNAL). An address longer than 255 bytes once
 * its trailing '/' are removed gives 10, with nothing added or tried: a
 * tracker keeps its address whole, and no browser adds such an address.
 * From a stream callback of the tracker at the address, it gives 217 rather
 * than wait for an attempt (see the stream callbacks above). */
KAVRI_EXPORT int kavri_orv_get_eyetracker(const char* address, KavriOrvEyeTracker** tracker) KAVRI_NOEXCEPT;

/* Tracker texts for kavri_orv_get_property, into KAVRI_ORV_PROPERTY_SIZE
 * bytes. */
#define KAVRI_ORV_PROPERTY_SIZE 256
enum {
  KAVRI_ORV_PROPERTY_ADDRESS = 0,
  KAVRI_ORV_PROPERTY_DEVICE_NAME = 1,
  KAVRI_ORV_PROPERTY_SERIAL_NUMBER = 2,
  KAVRI_ORV_PROPERTY_MODEL = 3,
  KAVRI_ORV_PROPERTY_FIRMWARE_VERSION = 4,
  KAVRI_ORV_PROPERTY_RUNTIME_VERSION = 5
};
/* Copies one of the tracker's texts (KAVRI_ORV_PROPERTY_*) as last read
 * from the device into buffer; another index gives 10. */
KAVRI_EXPORT int kavri_orv_get_property(KavriOrvEyeTracker* tracker, int index, char* buffer) KAVRI_NOEXCEPT;
/* The tracker's capability bits as last read; see
 * kavri_research_get_capabilities for their meaning. */
KAVRI_EXPORT int kavri_orv_get_capabilities(KavriOrvEyeTracker* tracker, int* capabilities) KAVRI_NOEXCEPT;
/* Hands the message (copied) to the tracker's stream-error subscribers as
 * source 0, error 5. */
KAVRI_EXPORT int kavri_orv_report_stream_error(KavriOrvEyeTracker* tracker, const char* message) KAVRI_NOEXCEPT;

/* Streams. The _full forms file the subscription under key->key (when key is
 * not NULL) and call key->release with the user data when it ends. */
typedef struct KavriOrvCallbackKey {
  void (*key)(void);
  void (*release)(void* user_data);
} KavriOrvCallbackKey;

/* Every stream has a kavri_orv_subscribe_to_<stream> and a
 * kavri_orv_unsubscribe_from_<stream> call (null callback: 10): the first
 * subscription of a tracker starts the stream on the device, the last
 * unsubscribe ends it. Each callback is subscribed once per tracker and
 * stream: subscribing it again gives 0 and changes nothing (the first user
 * data stays), and unsubscribing one that is not subscribed gives 0 as well
 * (stream errors count each subscription, below). A subscription outlives a
 * lost connection and is made again when the tracker comes back. The user
 * data stays the caller's. Failures on the device side are reported to the
 * stream-error subscribers; so is a stream pump that cannot start for want
 * of memory or threads (source 1, KAVRI_ORV_STATUS_VE_ALLOCATION_FAILED, the
 * system's reason in the message), which is tried again at the next
 * connection check.
 * Both calls return at once (stream errors aside): they queue their work on
 * the tracker's task thread, which makes the device calls once the tracker
 * is connected. A subscription made while the tracker has none (of any
 * stream) also starts the tracker's stream pump and its clock
 * synchronisation there, whose measurements are made one at a time after
 * the subscription (time_synchronization_set_global_option): the tracker's
 * next call that needs its device (a setting, a calibration step) waits at
 * most for the one under way (about 80 ms with the default options).
 * kavri_orv_subscribe_to_gaze_data, kavri_orv_subscribe_to_gaze_data_full,
 * kavri_orv_unsubscribe_from_gaze_data: gaze samples (KavriOrvGazeData). */
KAVRI_EXPORT int kavri_orv_subscribe_to_gaze_data(KavriOrvEyeTracker* tracker, KavriOrvGazeDataCallback callback,
                                                  void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_orv_subscribe_to_gaze_data_full(KavriOrvEyeTracker* tracker,
                                                       KavriOrvGazeDataCallback callback, void* user_data,
                                                       const KavriOrvCallbackKey* key) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_orv_unsubscribe_from_gaze_data(KavriOrvEyeTracker* tracker,
                                                      KavriOrvGazeDataCallback callback) KAVRI_NOEXCEPT;
/* kavri_orv_subscribe_to_user_position_guide,
 * kavri_orv_subscribe_to_user_position_guide_full,
 * kavri_orv_unsubscribe_from_user_position_guide: eye positions for a
 * positioning guide (from the gaze samples where the tracker has no stream
 * of its own). */
KAVRI_EXPORT int kavri_orv_subscribe_to_user_position_guide(KavriOrvEyeTracker* tracker,
                                                            KavriOrvUserPositionGuideCallback callback,
                                                            void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_orv_subscribe_to_user_position_guide_full(KavriOrvEyeTracker* tracker,
                                                                 KavriOrvUserPositionGuideCallback callback,
                                                                 void* user_data,
                                                                 const KavriOrvCallbackKey* key) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_orv_unsubscribe_from_user_position_guide(KavriOrvEyeTracker* tracker,
                                                                KavriOrvUserPositionGuideCallback callback)
    KAVRI_NOEXCEPT;
#if KAVRI_ORV_GAZE_ORIGIN_IN_TRACK_BOX /* libkavri_research only */
/* kavri_orv_subscribe_to_hmd_gaze_data, kavri_orv_subscribe_to_hmd_gaze_data_full,
 * kavri_orv_unsubscribe_from_hmd_gaze_data: head-mounted gaze samples. */
KAVRI_EXPORT int kavri_orv_subscribe_to_hmd_gaze_data(KavriOrvEyeTracker* tracker,
                                                      KavriOrvHMDGazeDataCallback callback,
                                                      void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_orv_subscribe_to_hmd_gaze_data_full(KavriOrvEyeTracker* tracker,
                                                           KavriOrvHMDGazeDataCallback callback, void* user_data,
                                                           const KavriOrvCallbackKey* key) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_orv_unsubscribe_from_hmd_gaze_data(KavriOrvEyeTracker* tracker,
                                                          KavriOrvHMDGazeDataCallback callback) KAVRI_NOEXCEPT;
#endif
/* kavri_orv_subscribe_to_external_signal_data,
 * kavri_orv_unsubscribe_from_external_signal_data: the sync port's value at
 * each change (KavriOrvExternalSignalData). */
KAVRI_EXPORT int kavri_orv_subscribe_to_external_signal_data(KavriOrvEyeTracker* tracker,
                                                             KavriOrvExternalSignalDataCallback callback,
                                                             void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_orv_unsubscribe_from_external_signal_data(KavriOrvEyeTracker* tracker,
                                                                 KavriOrvExternalSignalDataCallback callback)
    KAVRI_NOEXCEPT;
/* kavri_orv_subscribe_to_time_synchronization_data,
 * kavri_orv_unsubscribe_from_time_synchronization_data: each clock
 * measurement the library makes with the tracker once the subscription is
 * made, the first ones of a synchronisation that it starts included. */
KAVRI_EXPORT int kavri_orv_subscribe_to_time_synchronization_data(KavriOrvEyeTracker* tracker,
                                                                  KavriOrvTimeSynchronizationDataCallback callback,
                                                                  void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_orv_unsubscribe_from_time_synchronization_data(
    KavriOrvEyeTracker* tracker, KavriOrvTimeSynchronizationDataCallback callback) KAVRI_NOEXCEPT;
/* kavri_orv_subscribe_to_eye_image, kavri_orv_unsubscribe_from_eye_image
 * and kavri_orv_subscribe_to_eye_image_as_gif,
 * kavri_orv_unsubscribe_from_eye_image_as_gif: eye images, raw or as GIF
 * files (one region per call). */
KAVRI_EXPORT int kavri_orv_subscribe_to_eye_image(KavriOrvEyeTracker* tracker, KavriOrvEyeImageCallback callback,
    void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_orv_unsubscribe_from_eye_image(KavriOrvEyeTracker* tracker, KavriOrvEyeImageCallback callback) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_orv_subscribe_to_eye_image_as_gif(KavriOrvEyeTracker* tracker, KavriOrvEyeImageGifCallback callback,
    void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_orv_unsubscribe_from_eye_image_as_gif(KavriOrvEyeTracker* tracker, KavriOrvEyeImageGifCallback callback) KAVRI_NOEXCEPT;
/* kavri_orv_subscribe_to_eye_openness, kavri_orv_unsubscribe_from_eye_openness. */
KAVRI_EXPORT int kavri_orv_subscribe_to_eye_openness(KavriOrvEyeTracker* tracker,
                                                     KavriOrvEyeOpennessDataCallback callback,
                                                     void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_orv_unsubscribe_from_eye_openness(KavriOrvEyeTracker* tracker,
                                                         KavriOrvEyeOpennessDataCallback callback) KAVRI_NOEXCEPT;
/* kavri_orv_subscribe_to_notifications, kavri_orv_unsubscribe_from_notifications
 * (KavriOrvNotification). A runtime service's tracker ("kavri-prp://" and the
 * other PRP addresses) answers the subscription that starts its
 * notifications (its first notification callback, again after the last one
 * was unsubscribed) with the current value of each state it notifies,
 * though nothing changed: the gaze output frequency (and the eye tracking
 * mode, faults and warnings where the tracker notifies them) arrives as a
 * notification on the tracker's pump or delivery thread shortly after the
 * subscription. The display area and the calibration notifications come
 * only with a change. */
KAVRI_EXPORT int kavri_orv_subscribe_to_notifications(KavriOrvEyeTracker* tracker,
                                                      KavriOrvNotificationCallback callback,
                                                      void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_orv_unsubscribe_from_notifications(KavriOrvEyeTracker* tracker,
                                                          KavriOrvNotificationCallback callback) KAVRI_NOEXCEPT;
/* kavri_orv_subscribe_to_stream_errors, kavri_orv_unsubscribe_from_stream_errors
 * (KavriOrvStreamErrorData): both wait for the tracker's task thread. A
 * subscriber gets the errors of every tracker with the same address; the same
 * callback may be added more than once, and each unsubscribe removes one. */
KAVRI_EXPORT int kavri_orv_subscribe_to_stream_errors(KavriOrvEyeTracker* tracker,
                                                      KavriOrvStreamErrorCallback callback,
                                                      void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_orv_unsubscribe_from_stream_errors(KavriOrvEyeTracker* tracker,
                                                          KavriOrvStreamErrorCallback callback) KAVRI_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
