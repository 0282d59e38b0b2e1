/* The device-engine interface beyond the public streams and settings: internal
 * capabilities and streams, the device's fault and warning texts, internal
 * device information, device commands, and the internal, custom and
 * algorithm-debug streams, and the device properties (power save, remote
 * wake, pausing, hardware configuration, face identification, track box,
 * field of use, presence, ambient light level, remote cameras).
 *
 * Every operation here gives 8 for a null device without a log line. The
 * commands, the internal device information and the stream operations log
 * any other failure twice: where it arose and once more in their own name.
 * As in the public headers, a null output or receiver gives 8, a call from
 * inside a callback of the API context KAVRI_ERROR_CALLBACK_IN_PROGRESS
 * (16), a device without the feature KAVRI_ERROR_NOT_SUPPORTED (3);
 * receivers run on the calling thread before the call returns, and what they
 * get is valid during their call only. Subscribed callbacks run on the thread
 * that calls kavri_device_process_callbacks; each stream has one callback per
 * device (11 when already subscribed, 12 on unsubscribing none). */
#ifndef KAVRI_KAVRI_INTERNAL_H
#define KAVRI_KAVRI_INTERNAL_H

#include <stdbool.h>

#include "kavri/kavri_device.h"
#include "kavri/kavri_streams.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Features beyond the public capabilities (kavri_internal_capability_supported). */
typedef enum kavri_internal_capability_t {
  KAVRI_INTERNAL_CAPABILITY_EYEBALL_CENTER = 0,
  KAVRI_INTERNAL_CAPABILITY_DIAGNOSTIC_IMAGES = 1,
  KAVRI_INTERNAL_CAPABILITY_REMOTE_WAKE_WRITABLE = 2,
  KAVRI_INTERNAL_CAPABILITY_POWER_SAVE_WRITABLE = 3,
  KAVRI_INTERNAL_CAPABILITY_FACE_IDENTIFICATION = 4,
  KAVRI_INTERNAL_CAPABILITY_DEVICE_LOGS = 5,
  KAVRI_INTERNAL_CAPABILITY_PRESENCE_NOTIFICATION = 6,
  KAVRI_INTERNAL_CAPABILITY_FAULTS_NOTIFICATION = 7,
  KAVRI_INTERNAL_CAPABILITY_WARNINGS_NOTIFICATION = 8,
  KAVRI_INTERNAL_CAPABILITY_AMBIENT_LIGHT_NOTIFICATION = 9,
  KAVRI_INTERNAL_CAPABILITY_REMOTE_CAMERA_LISTENER_NOTIFICATION = 10,
  KAVRI_INTERNAL_CAPABILITY_REMOTE_CAMERAS = 11,
  KAVRI_INTERNAL_CAPABILITY_FACIAL_LANDMARK_GROUPS = 12, /* libkavri_research2 only */
} kavri_internal_capability_t;

/* Streams beyond the public ones (kavri_internal_stream_supported). */
typedef enum kavri_internal_stream_t {
  KAVRI_INTERNAL_STREAM_LEGACY_TRACKER_IMAGE = 0, /* subscribed through the legacy image operations */
  KAVRI_INTERNAL_STREAM_LEGACY_CLEAN_IR_IMAGE = 1,
  KAVRI_INTERNAL_STREAM_CUSTOM = 2,
  KAVRI_INTERNAL_STREAM_LOW_FREQUENCY_HEAD_ROTATION = 3,
  KAVRI_INTERNAL_STREAM_LOW_FREQUENCY_HEAD_POSITION = 4,
  KAVRI_INTERNAL_STREAM_MULTIPLE_FACES = 5,
  KAVRI_INTERNAL_STREAM_IMAGE_COLLECTION = 6,
  KAVRI_INTERNAL_STREAM_WEARABLE_LIMITED_IMAGE = 7,
  KAVRI_INTERNAL_STREAM_SECONDARY_CAMERA_IMAGE = 8,
  KAVRI_INTERNAL_STREAM_PROXIMITY_DATA_COLLECTION = 9,
  KAVRI_INTERNAL_STREAM_WEARABLE_ENTRANCE_PUPIL_POSITION = 10,
  KAVRI_INTERNAL_STREAM_PRIMARY_CAMERA_IMAGE = 11,
  KAVRI_INTERNAL_STREAM_NONE = 12, /* never supported */
  KAVRI_INTERNAL_STREAM_WEARABLE_DIAGNOSTICS_IMAGE = 13,
  KAVRI_INTERNAL_STREAM_WEARABLE_IMAGE = 14,
  KAVRI_INTERNAL_STREAM_DEVICE_LOG = 15,
  KAVRI_INTERNAL_STREAM_ABSOLUTE_EYE_OPENNESS = 16,
  KAVRI_INTERNAL_STREAM_ALGORITHM_DEBUG = 17,
  KAVRI_INTERNAL_STREAM_FACIAL_LANDMARKS_3D = 18, /* libkavri_research2 only */
} kavri_internal_stream_t;

/* kavri_internal_capability_supported and kavri_internal_stream_supported
 * answer as kavri_capability_supported does. A device of a runtime service
 * asked for KAVRI_INTERNAL_CAPABILITY_EYEBALL_CENTER gives 3, and so does
 * every device in libkavri_research2. */
KAVRI_EXPORT kavri_error_t kavri_internal_capability_supported(kavri_device_t* device,
                                                               kavri_internal_capability_t capability,
                                                               kavri_supported_t* supported) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_internal_stream_supported(kavri_device_t* device, kavri_internal_stream_t stream,
                                                           kavri_supported_t* supported) KAVRI_NOEXCEPT;
/* kavri_get_faults and kavri_get_warnings: the device's current faults or
 * warnings text, at most 511 characters and a zero. */
KAVRI_EXPORT kavri_error_t kavri_get_faults(kavri_device_t* device, char faults[512]) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_get_warnings(kavri_device_t* device, char warnings[512]) KAVRI_NOEXCEPT;

/* ---- Internal device information and device commands ---- */

/* The two internal texts of the device's connect response. */
typedef struct kavri_device_info_internal_t {
  char texts[2][128];
} kavri_device_info_internal_t;

/* One diagnostic image the device keeps; the data is valid during the
 * receiver's call only. */
typedef struct kavri_diagnostic_image_t {
  size_t size;
  const void* data;
  char type[10]; /* at most 9 characters */
} kavri_diagnostic_image_t;
#define KAVRI_MAX_DIAGNOSTIC_IMAGES 32
/* Called once per retrieval, also with a count of 0. */
typedef void (*kavri_diagnostic_images_receiver_t)(int count, const kavri_diagnostic_image_t* images,
                                                   void* user_data);

/* One log file of the device; name and data are valid during the receiver's
 * call only. */
typedef struct kavri_log_file_t {
  const char* name; /* at most 255 characters */
  const void* data;
  size_t size;
} kavri_log_file_t;
#define KAVRI_MAX_LOG_FILES 16
/* Called once per log file. */
typedef void (*kavri_logs_receiver_t)(const kavri_log_file_t* file, void* user_data);

/* A value the device interprets; passed through unchanged. */
typedef struct kavri_face_id_parameters_t {
  uint32_t value;
} kavri_face_id_parameters_t;
/* 0 to 3 for the device's answers 1 to 4; 4 for any other answer. */
typedef uint32_t kavri_face_id_enroll_result_t;

/* Answered from the connect response; nothing is sent. */
KAVRI_EXPORT kavri_error_t kavri_get_device_info_internal(kavri_device_t* device, kavri_device_info_internal_t* out) KAVRI_NOEXCEPT;
/* The receivers run on the calling thread before the call returns, and only
 * when the device accepted the command; device-engine calls made from them
 * give KAVRI_ERROR_CALLBACK_IN_PROGRESS. */
KAVRI_EXPORT kavri_error_t kavri_send_custom_command(kavri_device_t* device, int32_t command, const void* data,
                                                     size_t size, kavri_data_receiver_t receiver, void* user_data) KAVRI_NOEXCEPT;
/* kavri_force_frame_sequence and kavri_set_algo_box_mode send device
 * commands whose values the device interprets, unchanged. */
KAVRI_EXPORT kavri_error_t kavri_force_frame_sequence(kavri_device_t* device, int32_t first, int32_t second) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_set_algo_box_mode(kavri_device_t* device, int32_t mode) KAVRI_NOEXCEPT;
/* The device's diagnostic images (at most KAVRI_MAX_DIAGNOSTIC_IMAGES), all
 * in one receiver call; see kavri_send_custom_command for when it runs. */
KAVRI_EXPORT kavri_error_t kavri_diagnostic_images_retrieve(kavri_device_t* device,
                                                            kavri_diagnostic_images_receiver_t receiver,
                                                            void* user_data) KAVRI_NOEXCEPT;
/* The device's log files (at most KAVRI_MAX_LOG_FILES), one receiver call
 * each. */
KAVRI_EXPORT kavri_error_t kavri_logs_retrieve(kavri_device_t* device, kavri_logs_receiver_t receiver,
                                               void* user_data) KAVRI_NOEXCEPT;
/* kavri_face_id_enroll enrolls the user's face with the parameters and
 * writes the device's answer into *result; kavri_face_id_enroll_clear drops
 * the enrollment. Null parameters or result give 8. */
KAVRI_EXPORT kavri_error_t kavri_face_id_enroll(kavri_device_t* device, const kavri_face_id_parameters_t* parameters,
                                                kavri_face_id_enroll_result_t* result) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_face_id_enroll_clear(kavri_device_t* device,
                                                      const kavri_face_id_parameters_t* parameters) KAVRI_NOEXCEPT;
/* Not supported by this library: always KAVRI_ERROR_NOT_SUPPORTED. */
KAVRI_EXPORT kavri_error_t kavri_set_fw_upgrade_allowed(kavri_api_t* api, bool allowed) KAVRI_NOEXCEPT;

/* ---- Internal streams ---- */

/* Declares kavri_<name>_subscribe(device, callback, user data) and
 * kavri_<name>_unsubscribe(device). */
#define KAVRI_INTERNAL_STREAM_PAIR(name, callback_type)                                                    \
  KAVRI_EXPORT kavri_error_t kavri_##name##_subscribe(kavri_device_t* device, callback_type callback, \
                                                      void* user_data) KAVRI_NOEXCEPT;                   \
  KAVRI_EXPORT kavri_error_t kavri_##name##_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT;

/* Each line below declares a subscribe and an unsubscribe operation for one
 * internal stream, with the record of kavri_streams.h its callback gets:
 *   kavri_low_frequency_head_rotation_subscribe,
 *   kavri_low_frequency_head_rotation_unsubscribe and
 *   kavri_low_frequency_head_position_subscribe,
 *   kavri_low_frequency_head_position_unsubscribe: kavri_low_frequency_head_pose_t;
 *   kavri_multiple_faces_subscribe, kavri_multiple_faces_unsubscribe:
 *     kavri_multiple_faces_t;
 *   kavri_image_collection_subscribe, kavri_image_collection_unsubscribe:
 *     kavri_image_collection_t;
 *   kavri_wearable_limited_image_subscribe,
 *   kavri_wearable_limited_image_unsubscribe: kavri_wearable_limited_image_t;
 *   kavri_proximity_data_collection_subscribe,
 *   kavri_proximity_data_collection_unsubscribe:
 *     kavri_proximity_data_collection_t;
 *   kavri_wearable_entrance_pupil_position_subscribe,
 *   kavri_wearable_entrance_pupil_position_unsubscribe:
 *     kavri_wearable_entrance_pupil_position_t;
 *   kavri_wearable_diagnostics_image_subscribe,
 *   kavri_wearable_diagnostics_image_unsubscribe and
 *   kavri_wearable_image_subscribe, kavri_wearable_image_unsubscribe:
 *     kavri_wearable_image_t;
 *   kavri_device_log_subscribe, kavri_device_log_unsubscribe:
 *     kavri_device_log_t;
 *   kavri_absolute_eye_openness_subscribe,
 *   kavri_absolute_eye_openness_unsubscribe: kavri_absolute_eye_openness_t;
 *   kavri_diagnostics_image_subscribe, kavri_diagnostics_image_unsubscribe:
 *     kavri_diagnostics_image_t.
 * A null callback gives 8, a device without the stream 3. Pointers inside a
 * record are valid during the callback only. */
KAVRI_INTERNAL_STREAM_PAIR(low_frequency_head_rotation, kavri_low_frequency_head_pose_callback_t)
KAVRI_INTERNAL_STREAM_PAIR(low_frequency_head_position, kavri_low_frequency_head_pose_callback_t)
KAVRI_INTERNAL_STREAM_PAIR(multiple_faces, kavri_multiple_faces_callback_t)
KAVRI_INTERNAL_STREAM_PAIR(image_collection, kavri_image_collection_callback_t)
KAVRI_INTERNAL_STREAM_PAIR(wearable_limited_image, kavri_wearable_limited_image_callback_t)
KAVRI_INTERNAL_STREAM_PAIR(proximity_data_collection, kavri_proximity_data_collection_callback_t)
KAVRI_INTERNAL_STREAM_PAIR(wearable_entrance_pupil_position, kavri_wearable_entrance_pupil_position_callback_t)
KAVRI_INTERNAL_STREAM_PAIR(wearable_diagnostics_image, kavri_wearable_image_callback_t)
KAVRI_INTERNAL_STREAM_PAIR(wearable_image, kavri_wearable_image_callback_t)
KAVRI_INTERNAL_STREAM_PAIR(device_log, kavri_device_log_callback_t)
KAVRI_INTERNAL_STREAM_PAIR(absolute_eye_openness, kavri_absolute_eye_openness_callback_t)
KAVRI_INTERNAL_STREAM_PAIR(diagnostics_image, kavri_diagnostics_image_callback_t)
/* (Also declares the legacy tracker's stream pairs below.) */

/* Keyed streams: kavri_custom_stream_subscribe /
 * kavri_custom_stream_unsubscribe and kavri_algodbg_stream_subscribe /
 * kavri_algodbg_stream_unsubscribe, up to 256 stream ids per device for each
 * of the two, each with its own callback (kavri_custom_stream_data_t; the
 * data is valid during the call only); the same id twice gives 11, an id not
 * subscribed 12. A subscription made while the device is unreachable
 * is kept and started by the next kavri_device_reconnect. After an
 * unsubscribe returns, its callback is not called again. */
KAVRI_EXPORT kavri_error_t kavri_custom_stream_subscribe(kavri_device_t* device,
                                                         kavri_custom_stream_callback_t callback, uint32_t stream_id,
                                                         void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_custom_stream_unsubscribe(kavri_device_t* device, uint32_t stream_id) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_algodbg_stream_subscribe(kavri_device_t* device,
                                                          kavri_custom_stream_callback_t callback, uint32_t stream_id,
                                                          void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_algodbg_stream_unsubscribe(kavri_device_t* device, uint32_t stream_id) KAVRI_NOEXCEPT;

/* ---- Device properties: power save, remote wake, pausing, hardware
 * configuration, face identification, combined-gaze track box, field of use,
 * presence, faults, warnings, ambient light level and remote cameras ---- */

#define KAVRI_HARDWARE_CAMERA_CAPACITY 4
#define KAVRI_HARDWARE_CAMERA_VALUE_CAPACITY 64
#define KAVRI_HARDWARE_POINT_CAPACITY 40

/* The device defines what the values mean. */
/* One camera of the hardware configuration. */
typedef struct kavri_hardware_camera_t {
  int32_t value_1;
  float value_2;
  float value_3;
  double parameters[18];
  int32_t value_4;
  int32_t value_5;
  int32_t value_6;
  int32_t value_count; /* valid leading entries of values, at most 64 */
  double values[KAVRI_HARDWARE_CAMERA_VALUE_CAPACITY];
  double tail[7];
} kavri_hardware_camera_t;

/* One point of the hardware configuration. */
typedef struct kavri_hardware_point_t {
  double x;
  double y;
  double z;
} kavri_hardware_point_t;

/* Only the first camera_count cameras, their first value_count values and
 * the first point_count points are written; the rest keeps what it held. */
typedef struct kavri_hardware_configuration_t {
  int32_t camera_count; /* at most 4 */
  kavri_hardware_camera_t cameras[KAVRI_HARDWARE_CAMERA_CAPACITY];
  int32_t point_count; /* at most 40 */
  kavri_hardware_point_t points[KAVRI_HARDWARE_POINT_CAPACITY];
  int32_t selector; /* 0, 1 or 2 */
} kavri_hardware_configuration_t;

/* Face identification state: status 0 to 4 as the device reports it, and
 * the parameters in use. */
typedef struct kavri_face_id_state_t {
  int32_t status; /* 0 to 4 */
  kavri_face_id_parameters_t parameters;
} kavri_face_id_state_t;

/* Presence and ambient light level: host time (µs) and the state 0, 1 or 2. */
typedef struct kavri_timed_state_t {
  int64_t system_time_stamp;
  uint32_t state;
} kavri_timed_state_t;

/* One remote camera the device knows. */
typedef struct kavri_remote_camera_t {
  uint64_t id;
  char name[64];         /* at most 63 characters and a zero */
  char device_path[260]; /* at most 259 characters and a zero */
  uint8_t flag;
} kavri_remote_camera_t;

/* The receiver of kavri_remote_cameras_enumerate runs during that call; the
 * callbacks below run on the thread that calls
 * kavri_device_process_callbacks. Their records and texts are valid during
 * the call only. */
typedef void (*kavri_remote_camera_receiver_t)(const kavri_remote_camera_t* camera, void* user_data);
typedef void (*kavri_text_receiver_t)(const char* text, void* user_data);
typedef void (*kavri_face_id_state_callback_t)(const kavri_face_id_state_t* state, void* user_data);
typedef void (*kavri_face_id_parameters_callback_t)(const kavri_face_id_parameters_t* parameters, void* user_data);
typedef void (*kavri_field_of_use_callback_t)(kavri_field_of_use_t field_of_use, void* user_data);
typedef void (*kavri_timed_state_callback_t)(const kavri_timed_state_t* state, void* user_data);
typedef void (*kavri_remote_camera_listener_callback_t)(void* user_data);

/* Switch the device's power saving, remote wake and pausing on and off:
 * kavri_power_save_activate, kavri_power_save_deactivate,
 * kavri_remote_wake_activate, kavri_remote_wake_deactivate,
 * kavri_pause_device, kavri_resume_device; and kavri_set_face_id_parameters
 * (not null). */
KAVRI_EXPORT kavri_error_t kavri_power_save_activate(kavri_device_t* device) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_power_save_deactivate(kavri_device_t* device) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_remote_wake_activate(kavri_device_t* device) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_remote_wake_deactivate(kavri_device_t* device) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_pause_device(kavri_device_t* device) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_resume_device(kavri_device_t* device) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_set_face_id_parameters(kavri_device_t* device,
                                                        const kavri_face_id_parameters_t* parameters) KAVRI_NOEXCEPT;
/* Chooses the remote camera by its device path (not null); at most the
 * first 259 characters are sent. */
KAVRI_EXPORT kavri_error_t kavri_remote_camera_set(kavri_device_t* device, const char* path) KAVRI_NOEXCEPT;

/* Reads of device properties into the caller's record:
 * kavri_hardware_configuration_get (see kavri_hardware_configuration_t),
 * kavri_get_face_id_state, kavri_get_face_id_parameters. */
KAVRI_EXPORT kavri_error_t kavri_hardware_configuration_get(kavri_device_t* device,
                                                            kavri_hardware_configuration_t* configuration) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_get_face_id_state(kavri_device_t* device, kavri_face_id_state_t* state) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_get_face_id_parameters(kavri_device_t* device, kavri_face_id_parameters_t* parameters) KAVRI_NOEXCEPT;
/* A device without this track box answers a fixed default box. */
KAVRI_EXPORT kavri_error_t kavri_get_combined_gaze_hid_track_box(kavri_device_t* device, kavri_track_box_t* box) KAVRI_NOEXCEPT;
/* A device value other than 0, 1 and 2 leaves the output as it was. */
KAVRI_EXPORT kavri_error_t kavri_get_field_of_use(kavri_device_t* device, kavri_field_of_use_t* field_of_use) KAVRI_NOEXCEPT;

/* Property changes, one callback per property and device (null callback:
 * 8): kavri_face_id_state_subscribe / kavri_face_id_state_unsubscribe,
 * kavri_face_id_parameters_subscribe / kavri_face_id_parameters_unsubscribe,
 * kavri_field_of_use_subscribe / kavri_field_of_use_unsubscribe,
 * kavri_presence_subscribe / kavri_presence_unsubscribe (the device's
 * presence state 0, 1 or 2), kavri_faults_subscribe / kavri_faults_unsubscribe,
 * kavri_warnings_subscribe / kavri_warnings_unsubscribe (the new text),
 * kavri_ambient_light_level_subscribe / kavri_ambient_light_level_unsubscribe
 * (state 0, 1 or 2 as the device reports it), and
 * kavri_remote_camera_listener_subscribe /
 * kavri_remote_camera_listener_unsubscribe (called when the remote cameras
 * change). */
KAVRI_EXPORT kavri_error_t kavri_face_id_state_subscribe(kavri_device_t* device,
                                                         kavri_face_id_state_callback_t callback, void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_face_id_state_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_face_id_parameters_subscribe(kavri_device_t* device,
                                                              kavri_face_id_parameters_callback_t callback,
                                                              void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_face_id_parameters_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_field_of_use_subscribe(kavri_device_t* device, kavri_field_of_use_callback_t callback,
                                                        void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_field_of_use_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_presence_subscribe(kavri_device_t* device, kavri_timed_state_callback_t callback,
                                                    void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_presence_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_faults_subscribe(kavri_device_t* device, kavri_text_receiver_t callback,
                                                  void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_faults_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_warnings_subscribe(kavri_device_t* device, kavri_text_receiver_t callback,
                                                    void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_warnings_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_ambient_light_level_subscribe(kavri_device_t* device,
                                                               kavri_timed_state_callback_t callback, void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_ambient_light_level_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_remote_camera_listener_subscribe(kavri_device_t* device,
                                                                  kavri_remote_camera_listener_callback_t callback,
                                                                  void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_remote_camera_listener_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT;

/* The device's remote cameras, in its order, during the call, with the
 * device's API mutex held: a device call from the receiver gives
 * KAVRI_ERROR_CALLBACK_IN_PROGRESS. */
KAVRI_EXPORT kavri_error_t kavri_remote_cameras_enumerate(kavri_device_t* device,
                                                          kavri_remote_camera_receiver_t callback, void* user_data) KAVRI_NOEXCEPT;

/* ---- libkavri_research2 only: facial landmarks ---- */

#define KAVRI_FACIAL_LANDMARKS_3D_COUNT 200
#define KAVRI_FACIAL_LANDMARK_GROUP_ENTRIES 40
#define KAVRI_FACIAL_LANDMARK_GROUP_FLAGS 200
#define KAVRI_FACIAL_LANDMARK_KIND_ABSENT 0x7FFFFFFFu

typedef struct kavri_facial_landmark_t {
  uint32_t validity; /* 1 valid */
  float position_xyz[3];
} kavri_facial_landmark_t;

/* The groups of three floats and the flag are the device's, passed on unchanged. */
typedef struct kavri_facial_landmarks_3d_t {
  int64_t device_time_stamp;
  int64_t system_time_stamp; /* device time stamp + the device clock offset */
  float first_group[3];
  float second_group[3];
  kavri_facial_landmark_t landmarks[KAVRI_FACIAL_LANDMARKS_3D_COUNT];
  uint32_t flag;
} kavri_facial_landmarks_3d_t;
typedef void (*kavri_facial_landmarks_3d_callback_t)(const kavri_facial_landmarks_3d_t* landmarks, void* user_data);

/* An absent entry reads {0, KAVRI_FACIAL_LANDMARK_KIND_ABSENT, 0, 0}. */
typedef struct kavri_facial_landmark_group_entry_t {
  uint32_t present;
  uint32_t kind;
  uint32_t value_1;
  uint32_t value_2;
} kavri_facial_landmark_group_entry_t;

typedef struct kavri_facial_landmark_group_t {
  uint32_t group_id;
  kavri_facial_landmark_group_entry_t entries[KAVRI_FACIAL_LANDMARK_GROUP_ENTRIES];
  uint32_t flags[KAVRI_FACIAL_LANDMARK_GROUP_FLAGS];
} kavri_facial_landmark_group_t;
typedef void (*kavri_facial_landmark_group_receiver_t)(const kavri_facial_landmark_group_t* group, void* user_data);

/* kavri_facial_landmarks_3d_subscribe / kavri_facial_landmarks_3d_unsubscribe:
 * the 3D facial landmarks stream (libkavri_research2 only); the record is
 * valid during the callback only. */
KAVRI_EXPORT kavri_error_t kavri_facial_landmarks_3d_subscribe(kavri_device_t* device,
                                                               kavri_facial_landmarks_3d_callback_t callback,
                                                               void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_facial_landmarks_3d_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT;

/* Each group during the call, with the device's API mutex held: a device
 * call from the receiver gives KAVRI_ERROR_CALLBACK_IN_PROGRESS. */
KAVRI_EXPORT kavri_error_t kavri_facial_landmarks_groups_enumerate(kavri_device_t* device,
                                                                   kavri_facial_landmark_group_receiver_t receiver,
                                                                   void* user_data) KAVRI_NOEXCEPT;


/* ---- Diagnostics and configuration keys: a legacy tracker's in
 * libkavri_research, a platform runtime service's in libkavri_research2 ---- */

/* The meaning of the two values and of the data selector is the device's. */
KAVRI_EXPORT kavri_error_t kavri_diagnostics_dump_images(kavri_device_t* device, int32_t first,
                                                         int32_t second) KAVRI_NOEXCEPT;
/* The receiver gets the device's data block during the call. */
KAVRI_EXPORT kavri_error_t kavri_diagnostics_get_data(kavri_device_t* device, int32_t selector,
                                                      kavri_data_receiver_t receiver, void* user_data) KAVRI_NOEXCEPT;
/* libkavri_research2: at most 511 characters of the key are sent and at most
 * 511 of the value written into `value`, terminated. libkavri_research: the
 * legacy tracker's 512 bytes, as it sends them. */
KAVRI_EXPORT kavri_error_t kavri_get_configuration_key(kavri_device_t* device, unsigned char value[512],
                                                       const char* key) KAVRI_NOEXCEPT;

/* ---- Legacy tracker records (libkavri_research only) ----
 * The records the legacy tracker support hands to the device engine's
 * stream callbacks; the operations that pass them to applications follow. */

/* One eye of a legacy gaze sample. */
typedef struct kavri_gaze_raw_eye_t {
  float gaze_origin[3];
  float eye_position_normalized[3];
  float gaze_point_3d[3];
  float gaze_point_2d[2];
  float pupil_diameter;
  int32_t validity; /* the tracker's code, unchanged */
} kavri_gaze_raw_eye_t;

/* A value the tracker may leave out. */
typedef struct kavri_gaze_raw_flagged_t {
  uint32_t present; /* 1 when the tracker sent the value */
  int32_t value;
} kavri_gaze_raw_flagged_t;

#define KAVRI_GAZE_RAW_FLAGGED_COUNT 9

/* One gaze sample as the tracker sent it; the time stamp is device time. */
typedef struct kavri_gaze_raw_t {
  int64_t timestamp_us;
  kavri_gaze_raw_eye_t left;
  kavri_gaze_raw_eye_t right;
  float combined_gaze_point[2];
  int32_t combined_gaze_point_validity;
  /* sync port, two reserved, column 17, two reserved, columns 20, 22, 21 */
  kavri_gaze_raw_flagged_t flagged[KAVRI_GAZE_RAW_FLAGGED_COUNT];
  uint32_t left_eyeball_center_present;
  float left_eyeball_center[3];
  uint32_t right_eyeball_center_present;
  float right_eyeball_center[3];
  uint32_t reserved[5];
} kavri_gaze_raw_t;

/* Host time; the point moves only by more than 0.02 in display coordinates. */
typedef struct kavri_foveated_rendering_gaze_point_t {
  int64_t timestamp_us;
  uint32_t validity; /* 1 valid */
  float x;
  float y;
} kavri_foveated_rendering_gaze_point_t;

/* Host time; the pixels are valid during the callback only. */
typedef struct kavri_image_t {
  int64_t timestamp_us;
  uint32_t bits_per_pixel;
  int32_t padding_bits_per_pixel;
  uint32_t width;
  uint32_t height;
  const void* data;
} kavri_image_t;

/* A clean infrared image; as kavri_image_t, with the tracker's flag. */
typedef struct kavri_clean_ir_image_t {
  int64_t timestamp_us;
  uint32_t bits_per_pixel;
  int32_t padding_bits_per_pixel;
  uint32_t width;
  uint32_t height;
  const void* data;
  uint8_t flag;
} kavri_clean_ir_image_t;

/* What a legacy tracker lists about itself (libkavri_research only). */

/* The device engine's numbering of a legacy tracker's streams. */
typedef enum kavri_stream_id_t {
  KAVRI_STREAM_ID_NONE = 0,
  KAVRI_STREAM_ID_GAZE = 1,
  KAVRI_STREAM_ID_IMAGE = 2,
  KAVRI_STREAM_ID_CLEAN_IR_IMAGE = 3,
  KAVRI_STREAM_ID_PRESENCE = 4,
  KAVRI_STREAM_ID_WEARABLE = 5,
  KAVRI_STREAM_ID_TRACKER_STREAM_6 = 6,
  KAVRI_STREAM_ID_CUSTOM = 7,
  KAVRI_STREAM_ID_DIAGNOSTICS_IMAGE = 8,
  KAVRI_STREAM_ID_DIGITAL_SYNCPORT = 9,
  KAVRI_STREAM_ID_HEAD_POSE = 10,
  KAVRI_STREAM_ID_IMAGE_COLLECTION = 11,
  KAVRI_STREAM_ID_CUSTOM_ALIAS = 12,
  KAVRI_STREAM_ID_UNUSED = 13,
  KAVRI_STREAM_ID_TRACKER_STREAM_12 = 14,
  KAVRI_STREAM_ID_TRACKER_STREAM_13 = 15,
} kavri_stream_id_t;

/* The words and texts are the tracker's, unchanged. */
typedef struct kavri_stream_type_t {
  uint32_t stream_id; /* kavri_stream_id_t */
  uint32_t value;
  char name[64];
  char second_text[64];
} kavri_stream_type_t;

/* One column of a legacy stream type; the words and texts are the
 * tracker's, unchanged. */
typedef struct kavri_stream_type_column_t {
  uint32_t column_id;
  uint32_t first_value;
  uint32_t second_value;
  char name[64];
  char second_text[64];
} kavri_stream_type_column_t;

/* One extension of a legacy tracker; the words are the tracker's. */
typedef struct kavri_extension_t {
  uint32_t first;
  uint32_t second;
  char name[64];
  uint32_t third;
} kavri_extension_t;

/* The two values are the local service's. */
typedef struct kavri_display_info_t {
  char name[64];
  int32_t first_value;
  int32_t second_value;
} kavri_display_info_t;

typedef struct kavri_gaze_hid_t {
  uint32_t value; /* 1 when the tracker reports gaze HID enabled */
} kavri_gaze_hid_t;

typedef void (*kavri_stream_type_receiver_t)(const kavri_stream_type_t* type, void* user_data);
typedef void (*kavri_stream_type_column_receiver_t)(const kavri_stream_type_column_t* column, void* user_data);
typedef void (*kavri_extension_receiver_t)(const kavri_extension_t* extension, void* user_data);
typedef void (*kavri_image_callback_t)(const kavri_image_t* image, void* user_data);
typedef void (*kavri_clean_ir_image_callback_t)(const kavri_clean_ir_image_t* image, void* user_data);
typedef void (*kavri_gaze_raw_callback_t)(const kavri_gaze_raw_t* gaze, void* user_data);
typedef void (*kavri_foveated_rendering_gaze_point_callback_t)(const kavri_foveated_rendering_gaze_point_t* point,
                                                               void* user_data);

/* ---- Legacy tracker operations (libkavri_research only) ----
 * Each runs on a legacy device's platform module; any other device gives
 * KAVRI_ERROR_NOT_SUPPORTED. Listings and the diagnostics data call their
 * receiver during the call, with the device's API mutex held: a device call
 * from the receiver gives KAVRI_ERROR_CALLBACK_IN_PROGRESS. Subscribed
 * callbacks run when the device's callbacks are processed. */

/* Listings of the legacy tracker: kavri_enumerate_stream_types (its
 * streams), kavri_enumerate_stream_type_columns (the columns of one stream),
 * kavri_enumerate_extensions and kavri_enumerate_enabled_extensions (its
 * extensions, all or only the enabled ones), one receiver call per entry. */
KAVRI_EXPORT kavri_error_t kavri_enumerate_stream_types(kavri_device_t* device, kavri_stream_type_receiver_t callback,
                                                        void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_enumerate_stream_type_columns(kavri_device_t* device, kavri_stream_id_t stream,
                                                               kavri_stream_type_column_receiver_t callback,
                                                               void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_enumerate_extensions(kavri_device_t* device, kavri_extension_receiver_t callback,
                                                      void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_enumerate_enabled_extensions(kavri_device_t* device,
                                                              kavri_extension_receiver_t callback,
                                                              void* user_data) KAVRI_NOEXCEPT;
/* Enables the tracker's extension of that number. */
KAVRI_EXPORT kavri_error_t kavri_enable_extension(kavri_device_t* device, int extension) KAVRI_NOEXCEPT;
/* The legacy tracker's streams, each a subscribe and an unsubscribe
 * operation: kavri_image_subscribe, kavri_image_unsubscribe (kavri_image_t);
 * kavri_clean_ir_subscribe, kavri_clean_ir_unsubscribe
 * (kavri_clean_ir_image_t); kavri_gaze_raw_subscribe,
 * kavri_gaze_raw_unsubscribe (kavri_gaze_raw_t);
 * kavri_foveated_rendering_gaze_point_subscribe,
 * kavri_foveated_rendering_gaze_point_unsubscribe
 * (kavri_foveated_rendering_gaze_point_t). */
KAVRI_INTERNAL_STREAM_PAIR(image, kavri_image_callback_t)
KAVRI_INTERNAL_STREAM_PAIR(clean_ir, kavri_clean_ir_image_callback_t)
KAVRI_INTERNAL_STREAM_PAIR(gaze_raw, kavri_gaze_raw_callback_t)
KAVRI_INTERNAL_STREAM_PAIR(foveated_rendering_gaze_point, kavri_foveated_rendering_gaze_point_callback_t)
#undef KAVRI_INTERNAL_STREAM_PAIR
/* From the local device-engine service; KAVRI_ERROR_NOT_AVAILABLE while it is out of reach. */
KAVRI_EXPORT kavri_error_t kavri_get_display_info(kavri_device_t* device, kavri_display_info_t* info) KAVRI_NOEXCEPT;
/* Whether the tracker has gaze HID enabled (kavri_gaze_hid_t). */
KAVRI_EXPORT kavri_error_t kavri_get_gaze_hid_enabled(kavri_device_t* device, kavri_gaze_hid_t* value) KAVRI_NOEXCEPT;
/* Key and value of at most 255 characters each, to the local device-engine service. */
KAVRI_EXPORT kavri_error_t kavri_send_statistics(kavri_device_t* device, const char* key,
                                                 const char* value) KAVRI_NOEXCEPT;
/* Never supported: always KAVRI_ERROR_NOT_SUPPORTED for a valid call. */
KAVRI_EXPORT kavri_error_t kavri_set_display_info(kavri_device_t* device,
                                                  const kavri_display_info_t* info) KAVRI_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
