/* Subscribing to a device's public streams and notifications, the digital
 * sync port, illumination modes, face types, the wearable records and the
 * lens configuration of a head-mounted device.
 *
 * Every callback runs on the thread that calls kavri_device_process_callbacks
 * and receives a record lent for the duration of the call. A subscription
 * made while the runtime cannot be reached succeeds and comes back with the
 * next reconnection. After an unsubscribe returns, its callback is not called
 * again. Each operation returns KAVRI_ERROR_CALLBACK_IN_PROGRESS when called
 * from inside a callback of the same API context.
 *
 * Each stream has one callback per device: a subscribe gives
 * KAVRI_ERROR_ALREADY_SUBSCRIBED (11) while one is set, an unsubscribe
 * KAVRI_ERROR_NOT_SUBSCRIBED (12) when none is. A null device gives
 * KAVRI_ERROR_INVALID_PARAMETER (8) without a log line, a null callback 8, a
 * device without the stream KAVRI_ERROR_NOT_SUPPORTED (3). The user data is
 * handed back unchanged and stays the caller's. */
#ifndef KAVRI_KAVRI_SUBSCRIPTIONS_H
#define KAVRI_KAVRI_SUBSCRIPTIONS_H

#include <stdint.h>

#include "kavri/kavri_device.h"
#include "kavri/kavri_streams.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Public streams ----
 * kavri_gaze_point_subscribe / kavri_gaze_point_unsubscribe: the gaze point
 * on the display (kavri_gaze_point_t). */
KAVRI_EXPORT kavri_error_t kavri_gaze_point_subscribe(kavri_device_t* device, kavri_gaze_point_callback_t callback,
                                                      void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_gaze_point_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT;
/* kavri_gaze_origin_subscribe / kavri_gaze_origin_unsubscribe: each eye's
 * gaze origin in user coordinates (kavri_gaze_origin_t). */
KAVRI_EXPORT kavri_error_t kavri_gaze_origin_subscribe(kavri_device_t* device, kavri_gaze_origin_callback_t callback,
                                                       void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_gaze_origin_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT;
/* kavri_eye_position_normalized_subscribe /
 * kavri_eye_position_normalized_unsubscribe: the eye positions in the track
 * box. */
KAVRI_EXPORT kavri_error_t kavri_eye_position_normalized_subscribe(kavri_device_t* device,
                                                                   kavri_eye_position_normalized_callback_t callback,
                                                                   void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_eye_position_normalized_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT;
/* kavri_user_presence_subscribe / kavri_user_presence_unsubscribe: presence
 * status (0 away, 1 present, 2 unknown) and host time stamp in µs, at each
 * change. */
KAVRI_EXPORT kavri_error_t kavri_user_presence_subscribe(kavri_device_t* device,
                                                         kavri_user_presence_callback_t callback, void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_user_presence_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT;
/* kavri_head_pose_subscribe / kavri_head_pose_unsubscribe: head position
 * and rotation (kavri_head_pose_t). */
KAVRI_EXPORT kavri_error_t kavri_head_pose_subscribe(kavri_device_t* device, kavri_head_pose_callback_t callback,
                                                     void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_head_pose_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT;
/* kavri_gaze_data_subscribe / kavri_gaze_data_unsubscribe: the full gaze
 * sample of both eyes (kavri_gaze_data_t). */
KAVRI_EXPORT kavri_error_t kavri_gaze_data_subscribe(kavri_device_t* device, kavri_gaze_data_callback_t callback,
                                                     void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_gaze_data_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT;
/* kavri_user_position_guide_subscribe / kavri_user_position_guide_unsubscribe:
 * normalized eye positions for a positioning guide. */
KAVRI_EXPORT kavri_error_t kavri_user_position_guide_subscribe(kavri_device_t* device,
                                                               kavri_user_position_guide_callback_t callback,
                                                               void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_user_position_guide_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT;
/* kavri_primary_camera_image_subscribe / kavri_primary_camera_image_unsubscribe
 * and kavri_secondary_camera_image_subscribe /
 * kavri_secondary_camera_image_unsubscribe: the two cameras' images
 * (kavri_camera_image_t; the pixels are valid during the call only). */
KAVRI_EXPORT kavri_error_t kavri_primary_camera_image_subscribe(kavri_device_t* device,
                                                                kavri_camera_image_callback_t callback,
                                                                void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_primary_camera_image_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_secondary_camera_image_subscribe(kavri_device_t* device,
                                                                  kavri_camera_image_callback_t callback,
                                                                  void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_secondary_camera_image_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT;
/* kavri_responsive_gaze_point_subscribe /
 * kavri_responsive_gaze_point_unsubscribe: the gaze point with less delay
 * (kavri_gaze_point_t). */
KAVRI_EXPORT kavri_error_t kavri_responsive_gaze_point_subscribe(kavri_device_t* device,
                                                                 kavri_gaze_point_callback_t callback, void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_responsive_gaze_point_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT;
/* libkavri_research2 only: kavri_gaze_subscribe / kavri_gaze_unsubscribe,
 * gaze points handed over by an in-process runtime;
 * a platform runtime service does not carry them (KAVRI_ERROR_NOT_SUPPORTED). */
KAVRI_EXPORT kavri_error_t kavri_gaze_subscribe(kavri_device_t* device, kavri_gaze_point_callback_t callback,
                                                void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_gaze_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT;

/* ---- Notifications: kavri_notifications_subscribe sets one callback per
 * device for every notifiable state the device lists (the types of
 * kavri_notification_type_t); kavri_notifications_unsubscribe ends it. A
 * device of the platform runtime delivers the current value of each as a
 * first notification on the next processing pass. */
KAVRI_EXPORT kavri_error_t kavri_notifications_subscribe(kavri_device_t* device,
                                                         kavri_notifications_callback_t callback, void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_notifications_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT;

/* ---- Digital sync port: kavri_digital_syncport_subscribe /
 * kavri_digital_syncport_unsubscribe, the signal value with device and host
 * time stamps in µs at each change. */
KAVRI_EXPORT kavri_error_t kavri_digital_syncport_subscribe(kavri_device_t* device,
                                                            kavri_digital_syncport_callback_t callback,
                                                            void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_digital_syncport_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT;

/* ---- Illumination modes and face types: names of at most 63 characters.
 * kavri_enumerate_illumination_modes and kavri_enumerate_face_types call the
 * receiver (not null) once per name the device offers, on the calling thread,
 * before they return; the name is valid during that call only.
 * kavri_set_illumination_mode and kavri_set_face_type choose one by name
 * (not null); kavri_get_illumination_mode and kavri_get_face_type write the
 * current one, terminated, into 64 bytes. In libkavri_research only a legacy
 * tracker has them (any other device gives 3); in libkavri_research2 a
 * runtime service's device. A device has one of the two families: see
 * KAVRI_CAPABILITY_FACE_TYPE. */
KAVRI_EXPORT kavri_error_t kavri_enumerate_illumination_modes(kavri_device_t* device,
                                                              void (*receiver)(const char* name, void* user_data),
                                                              void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_set_illumination_mode(kavri_device_t* device, const char* name) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_get_illumination_mode(kavri_device_t* device, char name[64]) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_enumerate_face_types(kavri_device_t* device,
                                                      void (*receiver)(const char* name, void* user_data),
                                                      void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_set_face_type(kavri_device_t* device, const char* name) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_get_face_type(kavri_device_t* device, char name[64]) KAVRI_NOEXCEPT;

/* ---- Head-mounted devices (libkavri_research only) ----
 * kavri_wearable_foveated_gaze_subscribe /
 * kavri_wearable_foveated_gaze_unsubscribe: the gaze for foveated rendering;
 * kavri_wearable_consumer_data_subscribe /
 * kavri_wearable_consumer_data_unsubscribe and
 * kavri_wearable_advanced_data_subscribe /
 * kavri_wearable_advanced_data_unsubscribe: the wearable gaze records of both
 * eyes. */
KAVRI_EXPORT kavri_error_t kavri_wearable_foveated_gaze_subscribe(kavri_device_t* device,
                                                                  kavri_wearable_foveated_gaze_callback_t callback,
                                                                  void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_wearable_foveated_gaze_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_wearable_consumer_data_subscribe(kavri_device_t* device,
                                                                  kavri_wearable_consumer_data_callback_t callback,
                                                                  void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_wearable_consumer_data_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_wearable_advanced_data_subscribe(kavri_device_t* device,
                                                                  kavri_wearable_advanced_data_callback_t callback,
                                                                  void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_wearable_advanced_data_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT;

/* Lens positions in mm, left lens then right lens. */
typedef struct kavri_lens_configuration_t {
  float left_x, left_y, left_z;
  float right_x, right_y, right_z;
} kavri_lens_configuration_t;

/* Twelve values the device defines; passed on unchanged. */
typedef struct kavri_lens_configuration_extended_t {
  uint32_t values[12];
} kavri_lens_configuration_extended_t;

/* Lens configuration of a head-mounted device (libkavri_research only):
 * kavri_get_lens_configuration and kavri_set_lens_configuration read and
 * write the lens positions; a null record gives 8, a device without it 3. */
KAVRI_EXPORT kavri_error_t kavri_get_lens_configuration(kavri_device_t* device,
                                                        kavri_lens_configuration_t* lens_configuration) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_set_lens_configuration(kavri_device_t* device,
                                                        const kavri_lens_configuration_t* lens_configuration) KAVRI_NOEXCEPT;
/* 1 when the device accepts a new lens configuration, else 0. */
KAVRI_EXPORT kavri_error_t kavri_lens_configuration_writable(kavri_device_t* device, uint32_t* writable) KAVRI_NOEXCEPT;
/* kavri_get_lens_configuration_extended and
 * kavri_set_lens_configuration_extended read and write the extended record,
 * as the positions above; kavri_lens_configuration_extended_writable tells
 * (1 or 0) whether the device accepts a new one. */
KAVRI_EXPORT kavri_error_t kavri_get_lens_configuration_extended(kavri_device_t* device,
                                                                 kavri_lens_configuration_extended_t* configuration) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t
kavri_set_lens_configuration_extended(kavri_device_t* device, const kavri_lens_configuration_extended_t* configuration) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_lens_configuration_extended_writable(kavri_device_t* device, uint32_t* writable) KAVRI_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
