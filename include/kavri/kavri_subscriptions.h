/* Subscribing to a device's public streams and notifications, the digital
 * sync port, illumination modes, face types, the wearable records and the
 * lens configuration of a head-mounted device.
 *
 * Every callback runs on the thread that calls kavri_device_process_callbacks
 * and receives a record lent for the duration of the call. A subscription
 * made while the runtime cannot be reached succeeds and comes back with the
 * next reconnection. After an unsubscribe returns, its callback is not called
 * again. Each operation returns KAVRI_ERROR_CALLBACK_IN_PROGRESS when called
 * from inside a callback of the same API context. */
#ifndef KAVRI_KAVRI_SUBSCRIPTIONS_H
#define KAVRI_KAVRI_SUBSCRIPTIONS_H

#include <stdint.h>

#include "kavri/kavri_device.h"
#include "kavri/kavri_streams.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Public streams */
KAVRI_EXPORT kavri_error_t kavri_gaze_point_subscribe(kavri_device_t* device, kavri_gaze_point_callback_t callback,
                                                      void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_gaze_point_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_gaze_origin_subscribe(kavri_device_t* device, kavri_gaze_origin_callback_t callback,
                                                       void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_gaze_origin_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT;
/* The eye positions in the track box. */
KAVRI_EXPORT kavri_error_t kavri_eye_position_normalized_subscribe(kavri_device_t* device,
                                                                   kavri_eye_position_normalized_callback_t callback,
                                                                   void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_eye_position_normalized_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT;
/* Presence status (0 away, 1 present, 2 unknown) and host time stamp in µs. */
KAVRI_EXPORT kavri_error_t kavri_user_presence_subscribe(kavri_device_t* device,
                                                         kavri_user_presence_callback_t callback, void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_user_presence_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_head_pose_subscribe(kavri_device_t* device, kavri_head_pose_callback_t callback,
                                                     void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_head_pose_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_gaze_data_subscribe(kavri_device_t* device, kavri_gaze_data_callback_t callback,
                                                     void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_gaze_data_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_user_position_guide_subscribe(kavri_device_t* device,
                                                               kavri_user_position_guide_callback_t callback,
                                                               void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_user_position_guide_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_primary_camera_image_subscribe(kavri_device_t* device,
                                                                kavri_camera_image_callback_t callback,
                                                                void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_primary_camera_image_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_secondary_camera_image_subscribe(kavri_device_t* device,
                                                                  kavri_camera_image_callback_t callback,
                                                                  void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_secondary_camera_image_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_responsive_gaze_point_subscribe(kavri_device_t* device,
                                                                 kavri_gaze_point_callback_t callback, void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_responsive_gaze_point_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT;
/* libkavri_research2 only: gaze points handed over by an in-process runtime;
 * a platform runtime service does not carry them (KAVRI_ERROR_NOT_SUPPORTED). */
KAVRI_EXPORT kavri_error_t kavri_gaze_subscribe(kavri_device_t* device, kavri_gaze_point_callback_t callback,
                                                void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_gaze_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT;

/* ---- Notifications: one callback per device for every notifiable state
 * the device lists. A device of the platform runtime delivers the current
 * value of each as a first notification on the next processing pass. */
KAVRI_EXPORT kavri_error_t kavri_notifications_subscribe(kavri_device_t* device,
                                                         kavri_notifications_callback_t callback, void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_notifications_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT;

/* ---- Digital sync port: signal value, device and host time stamps in µs. */
KAVRI_EXPORT kavri_error_t kavri_digital_syncport_subscribe(kavri_device_t* device,
                                                            kavri_digital_syncport_callback_t callback,
                                                            void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_digital_syncport_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT;

/* ---- Illumination modes and face types: names of at most 63 characters. The
 * receiver is called once per name before the enumeration returns. */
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

/* ---- Head-mounted devices (libkavri_research only). */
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

KAVRI_EXPORT kavri_error_t kavri_get_lens_configuration(kavri_device_t* device,
                                                        kavri_lens_configuration_t* lens_configuration) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_set_lens_configuration(kavri_device_t* device,
                                                        const kavri_lens_configuration_t* lens_configuration) KAVRI_NOEXCEPT;
/* 1 when the device accepts a new lens configuration, else 0. */
KAVRI_EXPORT kavri_error_t kavri_lens_configuration_writable(kavri_device_t* device, uint32_t* writable) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_get_lens_configuration_extended(kavri_device_t* device,
                                                                 kavri_lens_configuration_extended_t* configuration) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t
kavri_set_lens_configuration_extended(kavri_device_t* device, const kavri_lens_configuration_extended_t* configuration) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_lens_configuration_extended_writable(kavri_device_t* device, uint32_t* writable) KAVRI_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
