/* Devices of the device-engine interface: creation from a URL, the device's
 * information, state and capabilities, its clock offset and reconnection.
 *
 * Every operation that asks the runtime something (creation, reconnection,
 * subscriptions, property reads and writes, commands) blocks its caller
 * until the answer comes, for up to 30 s. Delivery (kavri_streams.h) goes on
 * meanwhile only on another thread: an application that streams should pump
 * kavri_wait_for_callbacks and kavri_device_process_callbacks on a thread of
 * its own.
 *
 * Common to every operation taking a device: a null device gives
 * KAVRI_ERROR_INVALID_PARAMETER (8) without a log line, a null output 8;
 * called from inside a callback of the device's API context they give
 * KAVRI_ERROR_CALLBACK_IN_PROGRESS (16). Every failure is also logged through
 * the API context's log. Outputs belong to the caller.
 *
 * Threads: an API context and its devices may be used from several threads
 * at once. Devices may be created on one context from several threads; the
 * requests of one device take turns, each holding the device until its
 * answer, while one other thread pumps the device's delivery. Pump each
 * device from one thread: its callbacks run there, one at a time.
 * kavri_device_destroy and kavri_api_destroy must not run beside any other
 * use of the device or context they end. */
#ifndef KAVRI_KAVRI_DEVICE_H
#define KAVRI_KAVRI_DEVICE_H

#include <stddef.h>
#include <stdint.h>

#include "kavri/kavri.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A device: made by kavri_device_create, freed by kavri_device_destroy. */
typedef struct kavri_device_t kavri_device_t;

/* One data block, valid only during the call. */
typedef void (*kavri_data_receiver_t)(const void* data, size_t size, void* user_data);

/* Sent to the runtime with the device-connect request. */
typedef enum kavri_field_of_use_t {
  KAVRI_FIELD_OF_USE_INTERACTIVE = 1,
  KAVRI_FIELD_OF_USE_ANALYTICAL = 2,
} kavri_field_of_use_t;

/* The answer of the support queries. */
typedef enum kavri_supported_t {
  KAVRI_NOT_SUPPORTED = 0,
  KAVRI_SUPPORTED = 1,
} kavri_supported_t;

/* The device's identity from its connect response; every text is
 * terminated within its field. */
typedef struct kavri_device_info_t {
  char serial_number[256];
  char model[256];
  char generation[256];
  char firmware_version[256];
  char short_texts[4][128];
  char further_text[256];
  char runtime_build_version[256];
} kavri_device_info_t;

/* The states a device reports: 0 to 3 and 7 are booleans
 * (kavri_get_state_bool), 6 the calibration's identifier
 * (kavri_get_state_uint32), 4 and 5 the fault and warning texts
 * (kavri_get_state_string). */
typedef enum kavri_state_t {
  KAVRI_STATE_POWER_SAVE_ACTIVE = 0,
  KAVRI_STATE_REMOTE_WAKE_ACTIVE = 1,
  KAVRI_STATE_DEVICE_PAUSED = 2,
  KAVRI_STATE_EXCLUSIVE_MODE = 3,
  KAVRI_STATE_FAULT = 4,
  KAVRI_STATE_WARNING = 5,
  KAVRI_STATE_CALIBRATION_ID = 6,
  KAVRI_STATE_CALIBRATION_ACTIVE = 7,
} kavri_state_t;

/* Features a device may have (kavri_capability_supported). 3 is not used. */
typedef enum kavri_capability_t {
  KAVRI_CAPABILITY_DISPLAY_AREA_WRITABLE = 0,
  KAVRI_CAPABILITY_CALIBRATION_2D = 1,
  KAVRI_CAPABILITY_CALIBRATION_3D = 2,
  KAVRI_CAPABILITY_CALIBRATION_PER_EYE = 4,
  KAVRI_CAPABILITY_COMBINED_GAZE = 5,
  KAVRI_CAPABILITY_FACE_TYPE = 6,
  KAVRI_CAPABILITY_USER_POSITION_GUIDE_XY = 7,
  KAVRI_CAPABILITY_USER_POSITION_GUIDE_Z = 8,
  KAVRI_CAPABILITY_LIMITED_IMAGE = 9,
  KAVRI_CAPABILITY_PUPIL_DIAMETER = 10,
  KAVRI_CAPABILITY_PUPIL_POSITION = 11,
  KAVRI_CAPABILITY_EYE_OPENNESS = 12,
  KAVRI_CAPABILITY_3D_GAZE_PER_EYE = 13,
  KAVRI_CAPABILITY_WEARABLE_USER_POSITION_GUIDE = 14,
  KAVRI_CAPABILITY_TRACKING_IMPROVEMENTS = 15,
  KAVRI_CAPABILITY_CONVERGENCE_DISTANCE = 16,
  KAVRI_CAPABILITY_IMPROVE_USER_POSITION = 17,
  KAVRI_CAPABILITY_INCREASE_EYE_RELIEF = 18,
} kavri_capability_t;

/* The public streams (kavri_stream_supported); the subscriptions of
 * kavri_subscriptions.h serve them. */
typedef enum kavri_stream_t {
  KAVRI_STREAM_GAZE_POINT = 0,
  KAVRI_STREAM_GAZE_ORIGIN = 1,
  KAVRI_STREAM_EYE_POSITION_NORMALIZED = 2,
  KAVRI_STREAM_USER_PRESENCE = 3,
  KAVRI_STREAM_HEAD_POSE = 4,
  KAVRI_STREAM_GAZE_DATA = 5,
  KAVRI_STREAM_DIGITAL_SYNC_PORT = 6,
  KAVRI_STREAM_DIAGNOSTICS_IMAGE = 7,
  KAVRI_STREAM_USER_POSITION_GUIDE = 8,
  KAVRI_STREAM_WEARABLE_CONSUMER = 9,
  KAVRI_STREAM_WEARABLE_ADVANCED = 10,
  KAVRI_STREAM_WEARABLE_FOVEATED_GAZE = 11,
  KAVRI_STREAM_RESPONSIVE_GAZE_POINT = 12,
  KAVRI_STREAM_GAZE = 13, /* libkavri_research2 only */
} kavri_stream_t;

/* Eight corner points of (x, y, z). */
typedef struct kavri_track_box_t {
  float points[8][3];
} kavri_track_box_t;

/* One clock exchange: host time before the request, host time after the
 * response and the device's time, in microseconds. */
typedef struct kavri_timesync_data_t {
  int64_t system_request_time_stamp;
  int64_t system_response_time_stamp;
  int64_t device_time_stamp;
} kavri_timesync_data_t;

/* Creates a device for the URL and connects it; *device is the caller's
 * until kavri_device_destroy, and stays unset on failure. The URL (copied;
 * non-empty, at most 255 characters) chooses the path by its scheme:
 *   "kavri-prp://<id>": a platform runtime service on this machine, at the
 *     local socket "KAVRIPRP-<id>" (libkavri_research2 also tries
 *     "KAVRIPRPX-<id>").
 *   "kprp-tcp://", "kavri-zel-prp://", "kavri-binders-prp://" (and
 *     "kavri-inproc-prp://" in libkavri_research2): taken as runtime service
 *     URLs, but nothing serves them here: KAVRI_ERROR_CONNECTION_FAILED.
 *   libkavri_research: any other URL names a legacy tracker, served in
 *     process: "kavri-vlp://<name>" at the local socket "KAVRI-<name>",
 *     "qev-tcp://<address>" over TCP.
 *   libkavri_research2: any other URL gives KAVRI_ERROR_INTERNAL (1).
 * A null api, url or device, an empty or too long URL, or a field of use
 * other than 1 and 2 gives 8; a runtime that cannot be reached 5; 20 while
 * the device's firmware is upgraded. 16 from inside a callback of the API
 * context. */
KAVRI_EXPORT kavri_error_t kavri_device_create(kavri_api_t* api, const char* url, kavri_field_of_use_t field_of_use,
                                               kavri_device_t** device) KAVRI_NOEXCEPT;
/* Disconnects and frees the device (and, for a legacy tracker, its
 * in-process runtime); its subscriptions end with it. Stop every other use
 * of the device first, its processing loop included: the handle is invalid
 * from this call on. 16 from inside a callback. */
KAVRI_EXPORT kavri_error_t kavri_device_destroy(kavri_device_t* device) KAVRI_NOEXCEPT;

/* Copies the device's identity from its connect response; nothing is sent.
 * 1 when the response held an unterminated text. */
KAVRI_EXPORT kavri_error_t kavri_get_device_info(kavri_device_t* device, kavri_device_info_t* device_info) KAVRI_NOEXCEPT;
/* The track box of a legacy tracker (libkavri_research only); any other
 * device gives KAVRI_ERROR_NOT_SUPPORTED. */
KAVRI_EXPORT kavri_error_t kavri_get_track_box(kavri_device_t* device, kavri_track_box_t* track_box) KAVRI_NOEXCEPT;
/* kavri_get_state_bool reads a boolean state (0 to 3, 7) as 0 or 1, and
 * kavri_get_state_uint32 the calibration identifier (state 6), each asked of
 * the device; another state gives 8, a device that lacks the state 3. */
KAVRI_EXPORT kavri_error_t kavri_get_state_bool(kavri_device_t* device, kavri_state_t state, uint32_t* value) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_get_state_uint32(kavri_device_t* device, kavri_state_t state, uint32_t* value) KAVRI_NOEXCEPT;
/* The faults (state 4) or warnings (state 5) text, at most 511 characters
 * and a terminating zero, written into all 512 bytes of value (zeros when
 * the read failed); another state gives 8. */
KAVRI_EXPORT kavri_error_t kavri_get_state_string(kavri_device_t* device, kavri_state_t state, char value[512]) KAVRI_NOEXCEPT;
/* kavri_capability_supported and kavri_stream_supported answer whether the
 * device has the feature or stream, from its connect response. A negative
 * number gives 8; a number the library does not know answers not supported
 * and returns 0. */
KAVRI_EXPORT kavri_error_t kavri_capability_supported(kavri_device_t* device, kavri_capability_t capability,
                                                      kavri_supported_t* supported) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_stream_supported(kavri_device_t* device, kavri_stream_t stream,
                                                  kavri_supported_t* supported) KAVRI_NOEXCEPT;

/* Microseconds of the host's monotonic clock, the time base of every time
 * stamp the device engine hands out. A null api or output gives 8. */
KAVRI_EXPORT kavri_error_t kavri_system_clock(kavri_api_t* api, int64_t* time_stamp_us) KAVRI_NOEXCEPT;
/* One clock exchange with the device, written into *time_sync_data; its
 * result also refines the device's clock offset: the offset of the shortest
 * recent round trip (each counting once more for every 30 ms of its age).
 * One above 6 ms is not used once the device has an offset; the first
 * exchange after a (re)connection is used however slow, so that no host
 * time stamp is ever the device time itself. 3 for a device that cannot
 * tell its time. */
KAVRI_EXPORT kavri_error_t kavri_timesync(kavri_device_t* device, kavri_timesync_data_t* time_sync_data) KAVRI_NOEXCEPT;
/* The same exchange, only to refine the device's clock offset. */
KAVRI_EXPORT kavri_error_t kavri_update_timesync(kavri_device_t* device) KAVRI_NOEXCEPT;
/* Connects again (a legacy tracker first, then its runtime) and restarts
 * every subscription the device holds, also those made while it was
 * unreachable. 5 when the connection cannot be made, 20 during a firmware
 * upgrade. */
KAVRI_EXPORT kavri_error_t kavri_device_reconnect(kavri_device_t* device) KAVRI_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
