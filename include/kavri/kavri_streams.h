/* Stream records, notifications and callback delivery of the device-engine
 * interface.
 *
 * The device engine starts no thread: data reaches the application only when
 * one of its threads calls kavri_wait_for_callbacks and then
 * kavri_device_process_callbacks, which calls the subscribed callbacks on that
 * thread. Requests (subscribe, property get and set, commands) can block
 * their caller for up to 30 s while the runtime answers, and the runtime
 * drops a subscriber that reads nothing for long: an application that streams
 * should run that pair in a loop on a thread of its own. A record is lent to
 * its callback for the duration of the call;
 * callbacks copy what they keep. Time stamps are signed microseconds on the
 * host clock of kavri_system_clock; fields named device_time_stamp keep the
 * device's own clock. Every validity flag is 0 or 1, and the values behind a
 * flag of 0 carry no meaning. */
#ifndef KAVRI_KAVRI_STREAMS_H
#define KAVRI_KAVRI_STREAMS_H

#include <stdint.h>

#include "kavri/kavri_device.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Records of the public streams ---- */

/* Gaze point and responsive gaze point, normalized display coordinates. */
typedef struct kavri_gaze_point_t {
  int64_t system_time_stamp;
  uint32_t validity;
  float position_xy[2];
  uint32_t reserved; /* always 0 */
} kavri_gaze_point_t;

/* Gaze origin, and the eye position normalized (same layout). */
typedef struct kavri_gaze_origin_t {
  int64_t system_time_stamp;
  uint32_t left_validity;
  float left_xyz[3];
  uint32_t right_validity;
  float right_xyz[3];
} kavri_gaze_origin_t;
typedef kavri_gaze_origin_t kavri_eye_position_normalized_t;

typedef struct kavri_head_pose_t {
  int64_t system_time_stamp;
  uint32_t position_validity;
  float position_xyz[3];
  uint32_t rotation_validity_xyz[3];
  float rotation_xyz[3];
} kavri_head_pose_t;

typedef struct kavri_gaze_data_eye_t {
  uint32_t gaze_origin_validity;
  float gaze_origin_xyz[3]; /* user coordinates */
  uint32_t position_in_track_box_validity;
  float position_in_track_box_xyz[3]; /* normalized */
  uint32_t gaze_point_validity;
  float gaze_point_xyz[3];            /* user coordinates */
  float gaze_point_on_display_xy[2]; /* normalized display coordinates */
  uint32_t eyeball_center_validity;
  float eyeball_center_xyz[3];
  uint32_t pupil_validity;
  float pupil_diameter;
} kavri_gaze_data_eye_t;

typedef struct kavri_gaze_data_t {
  int64_t device_time_stamp;
  int64_t system_time_stamp;
  kavri_gaze_data_eye_t left;
  kavri_gaze_data_eye_t right;
} kavri_gaze_data_t;

/* Compound stream: normalized eye positions for a positioning guide. */
typedef struct kavri_user_position_guide_t {
  int64_t system_time_stamp;
  uint32_t left_validity;
  float left_xyz[3];
  uint32_t right_validity;
  float right_xyz[3];
} kavri_user_position_guide_t;

/* Low-frequency head position or rotation. */
typedef struct kavri_low_frequency_head_pose_t {
  int64_t system_time_stamp;
  uint32_t validity;
  float xyz[3];
} kavri_low_frequency_head_pose_t;

typedef struct kavri_wearable_limited_image_t {
  int64_t system_time_stamp;
  uint32_t value_a;
  uint32_t reserved; /* always 0 */
  uint32_t first_image_values[2];
  uint64_t first_image_size;
  const void* first_image;
  uint32_t second_image_values[2];
  uint64_t second_image_size;
  const void* second_image;
} kavri_wearable_limited_image_t;

typedef enum kavri_wearable_tracking_state_t {
  KAVRI_WEARABLE_TRACKING_STATE_UNKNOWN = 0,
  KAVRI_WEARABLE_TRACKING_STATE_1 = 1,
  KAVRI_WEARABLE_TRACKING_STATE_2 = 2,
} kavri_wearable_tracking_state_t;

typedef struct kavri_wearable_foveated_gaze_t {
  int64_t system_time_stamp;
  uint32_t tracking_state; /* kavri_wearable_tracking_state_t */
  float values[3];
} kavri_wearable_foveated_gaze_t;

#define KAVRI_MAX_DIAGNOSTICS_IMAGES 4

typedef struct kavri_diagnostics_image_entry_t {
  uint32_t values[7];
} kavri_diagnostics_image_entry_t;

typedef enum kavri_diagnostics_image_type_t {
  KAVRI_DIAGNOSTICS_IMAGE_TYPE_UNKNOWN = 0,
  KAVRI_DIAGNOSTICS_IMAGE_TYPE_1 = 1, /* package type 2 */
  KAVRI_DIAGNOSTICS_IMAGE_TYPE_2 = 2, /* package type 3 */
} kavri_diagnostics_image_type_t;

typedef struct kavri_diagnostics_image_t {
  int64_t device_time_stamp;
  int64_t system_time_stamp;
  uint32_t value_a;
  uint32_t value_b;
  uint32_t image_count; /* at most 4; unused entries are zero */
  kavri_diagnostics_image_entry_t images[KAVRI_MAX_DIAGNOSTICS_IMAGES];
  uint32_t image_type; /* kavri_diagnostics_image_type_t */
  uint64_t data_size;
  const void* data;
} kavri_diagnostics_image_t;

/* Primary and secondary camera images. */
typedef struct kavri_camera_image_t {
  int64_t system_time_stamp;
  uint32_t values[4];
  uint64_t data_size;
  const void* data;
} kavri_camera_image_t;

typedef struct kavri_proximity_data_collection_t {
  int64_t device_time_stamp;
  int64_t system_time_stamp;
  uint32_t values[3];
  uint32_t reserved; /* always 0 */
} kavri_proximity_data_collection_t;

typedef struct kavri_wearable_entrance_pupil_position_t {
  int64_t device_time_stamp;
  int64_t system_time_stamp;
  uint32_t left_validity;
  float left_xyz[3];
  uint32_t right_validity;
  float right_xyz[3];
} kavri_wearable_entrance_pupil_position_t;

#define KAVRI_MAX_WEARABLE_IMAGES 4

typedef struct kavri_wearable_image_entry_t {
  uint32_t values[5];
} kavri_wearable_image_entry_t;

/* Wearable image and wearable diagnostics image. */
typedef struct kavri_wearable_image_t {
  int64_t device_time_stamp;
  int64_t system_time_stamp;
  uint32_t value_a;
  uint32_t value_b;
  uint32_t image_count; /* at most 4; unused entries are zero */
  kavri_wearable_image_entry_t images[KAVRI_MAX_WEARABLE_IMAGES];
  uint64_t data_size;
  const void* data;
} kavri_wearable_image_t;

typedef struct kavri_absolute_eye_openness_t {
  int64_t device_time_stamp;
  int64_t system_time_stamp;
  uint32_t left_validity;
  float left_openness;
  uint32_t right_validity;
  float right_openness;
} kavri_absolute_eye_openness_t;

#define KAVRI_MAX_IMAGE_COLLECTION_REGIONS 10
#define KAVRI_MAX_IMAGE_COLLECTION_POINTS 64

typedef struct kavri_image_collection_t {
  int64_t device_time_stamp;
  int64_t system_time_stamp;
  uint32_t image_values[6];
  uint32_t region_count;
  uint32_t regions[KAVRI_MAX_IMAGE_COLLECTION_REGIONS][9];
  uint32_t extra_values[5];
  uint32_t point_count;
  uint32_t points[KAVRI_MAX_IMAGE_COLLECTION_POINTS][4];
  uint64_t data_size;
  const void* data;
} kavri_image_collection_t;

#define KAVRI_MAX_FACES 64

typedef enum kavri_face_state_t {
  KAVRI_FACE_STATE_0 = 0,
  KAVRI_FACE_STATE_1 = 1,
  KAVRI_FACE_STATE_2 = 2,
} kavri_face_state_t;

typedef struct kavri_face_t {
  uint32_t values[5];
  uint32_t state; /* kavri_face_state_t */
} kavri_face_t;

typedef struct kavri_multiple_faces_t {
  int64_t device_time_stamp;
  int64_t system_time_stamp;
  uint32_t validity;
  uint32_t face_count; /* at most 64; the other entries are zero */
  kavri_face_t faces[KAVRI_MAX_FACES];
} kavri_multiple_faces_t;

typedef struct kavri_device_log_entry_t {
  int64_t system_time_stamp;
  const char* text; /* zero-terminated, or null */
} kavri_device_log_entry_t;

typedef struct kavri_device_log_t {
  uint32_t entry_count;
  const kavri_device_log_entry_t* entries;
} kavri_device_log_t;

/* Custom and algorithm-debug streams: one data block with its stream id. */
typedef struct kavri_custom_stream_data_t {
  uint64_t stream_id;
  const void* data;
  uint64_t data_size;
} kavri_custom_stream_data_t;

/* Combined gaze of both eyes in the wearable records. */
typedef struct kavri_wearable_combined_gaze_t {
  uint32_t gaze_origin_validity;
  float gaze_origin_xyz[3];
  uint32_t gaze_direction_validity;
  float gaze_direction_xyz[3];
} kavri_wearable_combined_gaze_t;

typedef struct kavri_wearable_consumer_eye_t {
  uint32_t pupil_position_validity;
  float pupil_position_xy[2];
  uint32_t extra_validity;
  float extra_values[2];
  uint32_t eye_openness_validity;
  uint32_t blink;
} kavri_wearable_consumer_eye_t;

typedef struct kavri_wearable_consumer_data_t {
  int64_t system_time_stamp;
  kavri_wearable_consumer_eye_t left;
  kavri_wearable_consumer_eye_t right;
  kavri_wearable_combined_gaze_t combined;
  uint32_t extra_validity;
  uint32_t extra_value;
  uint32_t flag_1;
  uint32_t flag_2;
} kavri_wearable_consumer_data_t;

typedef struct kavri_wearable_advanced_eye_t {
  uint32_t gaze_origin_validity;
  float gaze_origin_xyz[3];
  uint32_t gaze_direction_validity;
  float gaze_direction_xyz[3];
  uint32_t pupil_diameter_validity;
  float pupil_diameter;
  uint32_t pupil_position_validity;
  float pupil_position_xy[2];
  uint32_t extra_validity;
  float extra_values[2];
  uint32_t eye_openness_validity;
  uint32_t blink;
} kavri_wearable_advanced_eye_t;

typedef struct kavri_wearable_advanced_data_t {
  int64_t device_time_stamp;
  int64_t system_time_stamp;
  kavri_wearable_advanced_eye_t left;
  kavri_wearable_advanced_eye_t right;
  kavri_wearable_combined_gaze_t combined;
  uint32_t extra_validity;
  uint32_t extra_value;
  uint32_t second_validity;
  uint32_t second_value;
  uint32_t flag_1;
  uint32_t flag_2;
} kavri_wearable_advanced_data_t;

/* ---- Callbacks: each receives the record and the subscriber's user data ----
 * They run on the thread that calls kavri_device_process_callbacks, one at a
 * time per device, and the record is valid during the call only. From inside
 * one, operations of the same API context that would wait (subscribe,
 * unsubscribe, property reads and writes, commands, waits) give
 * KAVRI_ERROR_CALLBACK_IN_PROGRESS; copy what is needed and act after the
 * processing call returns. */

typedef void (*kavri_gaze_point_callback_t)(const kavri_gaze_point_t* gaze_point, void* user_data);
typedef void (*kavri_gaze_origin_callback_t)(const kavri_gaze_origin_t* gaze_origin, void* user_data);
typedef void (*kavri_eye_position_normalized_callback_t)(const kavri_eye_position_normalized_t* eye_position,
                                                         void* user_data);
typedef void (*kavri_head_pose_callback_t)(const kavri_head_pose_t* head_pose, void* user_data);
typedef void (*kavri_gaze_data_callback_t)(const kavri_gaze_data_t* gaze_data, void* user_data);
typedef void (*kavri_user_position_guide_callback_t)(const kavri_user_position_guide_t* guide, void* user_data);
typedef void (*kavri_low_frequency_head_pose_callback_t)(const kavri_low_frequency_head_pose_t* head, void* user_data);
typedef void (*kavri_wearable_limited_image_callback_t)(const kavri_wearable_limited_image_t* image,
                                                        void* user_data);
typedef void (*kavri_wearable_foveated_gaze_callback_t)(const kavri_wearable_foveated_gaze_t* gaze, void* user_data);
typedef void (*kavri_diagnostics_image_callback_t)(const kavri_diagnostics_image_t* image, void* user_data);
typedef void (*kavri_camera_image_callback_t)(const kavri_camera_image_t* image, void* user_data);
typedef void (*kavri_proximity_data_collection_callback_t)(const kavri_proximity_data_collection_t* data,
                                                           void* user_data);
typedef void (*kavri_wearable_entrance_pupil_position_callback_t)(
    const kavri_wearable_entrance_pupil_position_t* position, void* user_data);
typedef void (*kavri_wearable_image_callback_t)(const kavri_wearable_image_t* image, void* user_data);
typedef void (*kavri_absolute_eye_openness_callback_t)(const kavri_absolute_eye_openness_t* openness,
                                                       void* user_data);
typedef void (*kavri_image_collection_callback_t)(const kavri_image_collection_t* collection, void* user_data);
typedef void (*kavri_multiple_faces_callback_t)(const kavri_multiple_faces_t* faces, void* user_data);
typedef void (*kavri_device_log_callback_t)(const kavri_device_log_t* log, void* user_data);
typedef void (*kavri_custom_stream_callback_t)(const kavri_custom_stream_data_t* data, void* user_data);
typedef void (*kavri_wearable_consumer_data_callback_t)(const kavri_wearable_consumer_data_t* data, void* user_data);
typedef void (*kavri_wearable_advanced_data_callback_t)(const kavri_wearable_advanced_data_t* data, void* user_data);
typedef void (*kavri_digital_syncport_callback_t)(uint32_t signal_value, int64_t device_time_stamp,
                                                  int64_t system_time_stamp, void* user_data);
/* User presence: status 0, 1 or 2 and the host time stamp of the change. */
typedef void (*kavri_user_presence_callback_t)(uint32_t presence_status, int64_t system_time_stamp, void* user_data);

/* ---- Notifications ---- */

/* What changed, with the value that comes with it (value type in brackets):
 *   0 calibration state: started 1, stopped 0 (state)
 *   1 exclusive mode on or off (state)
 *   2 track box changed (none; legacy trackers only)
 *   3 display area (display area)
 *   4 gaze output frequency (float, Hz)
 *   5 power save on or off (state)
 *   6 device paused or resumed (state)
 *   7 never sent
 *   8 calibration identifier (uint)
 *   9 enabled eye (enabled eye)
 *   10 faults text, 11 warnings text (string)
 *   12 face type (string; legacy trackers, and in libkavri_research2 devices
 *      of a runtime service)
 * The research interface numbers its notifications differently; see
 * KavriOrvNotification. */
typedef enum kavri_notification_type_t {
  KAVRI_NOTIFICATION_TYPE_CALIBRATION_STATE_CHANGED = 0,
  KAVRI_NOTIFICATION_TYPE_EXCLUSIVE_MODE_STATE_CHANGED = 1,
  KAVRI_NOTIFICATION_TYPE_TRACK_BOX_CHANGED = 2,
  KAVRI_NOTIFICATION_TYPE_DISPLAY_AREA_CHANGED = 3,
  KAVRI_NOTIFICATION_TYPE_FRAMERATE_CHANGED = 4,
  KAVRI_NOTIFICATION_TYPE_POWER_SAVE_STATE_CHANGED = 5,
  KAVRI_NOTIFICATION_TYPE_DEVICE_PAUSED_STATE_CHANGED = 6,
  KAVRI_NOTIFICATION_TYPE_CALIBRATION_ID_CHANGED = 8,
  KAVRI_NOTIFICATION_TYPE_ENABLED_EYE_CHANGED = 9,
  KAVRI_NOTIFICATION_TYPE_FAULTS_CHANGED = 10,
  KAVRI_NOTIFICATION_TYPE_WARNINGS_CHANGED = 11,
  KAVRI_NOTIFICATION_TYPE_FACE_TYPE_CHANGED = 12,
} kavri_notification_type_t;

/* Which member of kavri_notification_t's value is set. */
typedef enum kavri_notification_value_type_t {
  KAVRI_NOTIFICATION_VALUE_TYPE_NONE = 0,
  KAVRI_NOTIFICATION_VALUE_TYPE_FLOAT = 1,
  KAVRI_NOTIFICATION_VALUE_TYPE_STATE = 2,
  KAVRI_NOTIFICATION_VALUE_TYPE_DISPLAY_AREA = 3,
  KAVRI_NOTIFICATION_VALUE_TYPE_UINT = 4,
  KAVRI_NOTIFICATION_VALUE_TYPE_ENABLED_EYE = 5,
  KAVRI_NOTIFICATION_VALUE_TYPE_STRING = 6,
} kavri_notification_value_type_t;

#ifndef KAVRI_DISPLAY_AREA_DEFINED
#define KAVRI_DISPLAY_AREA_DEFINED
/* Top-left, top-right and bottom-left corners of the display, x, y, z each,
 * in millimetres. */
typedef struct kavri_display_area_t {
  float top_left[3];
  float top_right[3];
  float bottom_left[3];
} kavri_display_area_t;

/* The eyes a device tracks or a calibration step concerns. */
typedef enum kavri_enabled_eye_t {
  KAVRI_ENABLED_EYE_LEFT = 0,
  KAVRI_ENABLED_EYE_RIGHT = 1,
  KAVRI_ENABLED_EYE_BOTH = 2,
} kavri_enabled_eye_t;
#endif

/* One notification, lent to the callback for the duration of its call. */
typedef struct kavri_notification_t {
  uint32_t type;       /* kavri_notification_type_t */
  uint32_t value_type; /* kavri_notification_value_type_t */
  union {
    float float_value;
    uint32_t state; /* 0 or 1 */
    kavri_display_area_t display_area;
    uint32_t uint_value;
    uint32_t enabled_eye; /* kavri_enabled_eye_t */
    char string[512];     /* at most 511 characters and a terminating zero */
  } value;
} kavri_notification_t;

/* Runs on the thread that calls kavri_device_process_callbacks. */
typedef void (*kavri_notifications_callback_t)(const kavri_notification_t* notification, void* user_data);

/* ---- Delivery ---- */

/* Blocks for up to 100 ms until one of the devices has something to deliver.
 * 0: something may be waiting (call kavri_device_process_callbacks on each
 * device); KAVRI_ERROR_TIMED_OUT: nothing arrived. All devices must belong to
 * one API context (else 14). 1 to 256 devices, none null (else 8). Refused with
 * KAVRI_ERROR_CALLBACK_IN_PROGRESS from inside a callback. */
KAVRI_EXPORT kavri_error_t kavri_wait_for_callbacks(int device_count, kavri_device_t* const* devices) KAVRI_NOEXCEPT;
/* Delivers what is pending to the subscribed callbacks on this thread: first
 * the queued initial values of started notifications, then the packages that
 * had arrived on the subscription connection when the call began. It returns
 * after about 200 ms of delivery even when more is waiting; the next call
 * (whose wait returns at once) goes on where this one stopped, in order and
 * without loss. So a callback slower than the data rate slows delivery but
 * never keeps the application's loop here; to stop a flood, unsubscribe the
 * stream from another thread (it waits for a running callback to return, and
 * the callback is not called again). */
KAVRI_EXPORT kavri_error_t kavri_device_process_callbacks(kavri_device_t* device) KAVRI_NOEXCEPT;
/* Drops everything pending without calling a callback; every subscription
 * stays. */
KAVRI_EXPORT kavri_error_t kavri_device_clear_callback_buffers(kavri_device_t* device) KAVRI_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
