/* Configuring and calibrating a device: the enabled eye, the calibration
 * steps, retrieving, applying and parsing calibration data, the display area
 * (read, written or computed from the mounting geometry), the device name,
 * the gaze output frequency, the display id and the calibration stimulus
 * points.
 *
 * Arguments of one kind keep one order everywhere: the device or API context
 * first, x before y before z, requested eyes before the output of collected
 * eyes, width before height before offset, and outputs and receivers (with
 * their user data) last. */
#ifndef KAVRI_KAVRI_CONFIG_H
#define KAVRI_KAVRI_CONFIG_H

#include <stddef.h>
#include <stdint.h>

#include "kavri/kavri_device.h"
#include "kavri/kavri_streams.h"

#ifdef __cplusplus
extern "C" {
#endif

/* As the device's connect response reports it: a signed integer, then eight
 * floats. kavri_calculate_display_area_basic reads the angle and both offsets. */
typedef struct kavri_geometry_mounting_t {
  int32_t kind;
  float value_2;
  float angle_deg;        /* rotation about the x axis */
  float offset_before[3]; /* x, y, z in mm, taken off before the rotation */
  float offset_after[3];  /* x, y, z in mm, added after it */
} kavri_geometry_mounting_t;

typedef enum kavri_calibration_eye_validity_t {
  KAVRI_CALIBRATION_EYE_VALIDITY_INVALID_AND_NOT_USED = 0,
  KAVRI_CALIBRATION_EYE_VALIDITY_VALID_BUT_NOT_USED = 1,
  KAVRI_CALIBRATION_EYE_VALIDITY_VALID_AND_USED = 2,
} kavri_calibration_eye_validity_t;

/* One point of a parsed calibration. */
typedef struct kavri_calibration_point_data_t {
  float point_xy[2];
  int32_t left_validity; /* kavri_calibration_eye_validity_t */
  float left_xy[2];
  int32_t right_validity;
  float right_xy[2];
} kavri_calibration_point_data_t;

#define KAVRI_CALIBRATION_STIMULUS_POINT_CAPACITY 32

typedef struct kavri_calibration_stimulus_point_t {
  float value_1;
  float value_2;
  float value_3;
  int32_t value_4;
  float value_5;
  float value_6;
  int32_t value_7;
  float value_8;
  float value_9;
} kavri_calibration_stimulus_point_t;

/* The first `count` points are the device's; the rest is left as it was. */
typedef struct kavri_calibration_stimulus_points_t {
  int32_t count;
  kavri_calibration_stimulus_point_t points[KAVRI_CALIBRATION_STIMULUS_POINT_CAPACITY];
} kavri_calibration_stimulus_points_t;

typedef void (*kavri_calibration_point_receiver_t)(const kavri_calibration_point_data_t* point, void* user_data);
typedef void (*kavri_output_frequency_receiver_t)(float frequency, void* user_data);
typedef void (*kavri_output_frequency_callback_t)(float frequency, void* user_data);
typedef void (*kavri_display_id_callback_t)(const char* display_id, void* user_data);

/* ---- Enabled eye ---- */

KAVRI_EXPORT kavri_error_t kavri_set_enabled_eye(kavri_device_t* device, kavri_enabled_eye_t enabled_eye) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_get_enabled_eye(kavri_device_t* device, kavri_enabled_eye_t* enabled_eye) KAVRI_NOEXCEPT;

/* ---- Calibration ----
 * Every step between start and stop needs a started calibration
 * (KAVRI_ERROR_CALIBRATION_NOT_STARTED); another client's calibration gives
 * KAVRI_ERROR_CALIBRATION_BUSY. */

/* The eye selection is accepted and not used. */
KAVRI_EXPORT kavri_error_t kavri_calibration_start(kavri_device_t* device, kavri_enabled_eye_t enabled_eye) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_calibration_stop(kavri_device_t* device) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_calibration_collect_data_2d(kavri_device_t* device, float x, float y) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_calibration_collect_data_3d(kavri_device_t* device, float x, float y, float z) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_calibration_discard_data_2d(kavri_device_t* device, float x, float y) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_calibration_discard_data_3d(kavri_device_t* device, float x, float y, float z) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_calibration_collect_data_per_eye_2d(kavri_device_t* device, float x, float y,
                                                                     kavri_enabled_eye_t requested_eyes,
                                                                     kavri_enabled_eye_t* collected_eyes) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_calibration_discard_data_per_eye_2d(kavri_device_t* device, float x, float y,
                                                                     kavri_enabled_eye_t eyes) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_calibration_clear(kavri_device_t* device) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_calibration_compute_and_apply(kavri_device_t* device) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_calibration_compute_and_apply_per_eye(kavri_device_t* device,
                                                                       kavri_enabled_eye_t* calibrated_eyes) KAVRI_NOEXCEPT;
/* The bytes are sent unchanged. */
KAVRI_EXPORT kavri_error_t kavri_calibration_apply(kavri_device_t* device, const void* data, size_t size) KAVRI_NOEXCEPT;
/* The receiver gets the device's calibration data during the call, with the
 * device's API mutex held: a device call from it gives
 * KAVRI_ERROR_CALLBACK_IN_PROGRESS. */
KAVRI_EXPORT kavri_error_t kavri_calibration_retrieve(kavri_device_t* device, kavri_data_receiver_t receiver,
                                                      void* user_data) KAVRI_NOEXCEPT;
/* Reports each point of retrieved calibration data, in order, during the
 * call. A blob whose point table does not lie inside `size` gives
 * KAVRI_ERROR_OPERATION_FAILED and reports nothing. Touches no device. */
KAVRI_EXPORT kavri_error_t kavri_calibration_parse(kavri_api_t* api, const void* data, size_t size,
                                                   kavri_calibration_point_receiver_t receiver, void* user_data) KAVRI_NOEXCEPT;

/* ---- Display area and mounting ---- */

KAVRI_EXPORT kavri_error_t kavri_get_display_area(kavri_device_t* device, kavri_display_area_t* display_area) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_set_display_area(kavri_device_t* device, const kavri_display_area_t* display_area) KAVRI_NOEXCEPT;
/* The display area of a width × height display (mm) mounted as the geometry
 * says, its x shifted by -offset. Touches no device. */
KAVRI_EXPORT kavri_error_t kavri_calculate_display_area_basic(kavri_api_t* api,
                                                              const kavri_geometry_mounting_t* geometry,
                                                              kavri_display_area_t* display_area, float width,
                                                              float height, float offset) KAVRI_NOEXCEPT;
/* From the device's connect response; nothing is sent. */
KAVRI_EXPORT kavri_error_t kavri_get_geometry_mounting(kavri_device_t* device, kavri_geometry_mounting_t* geometry) KAVRI_NOEXCEPT;

/* ---- Name, frequency, display id, stimulus points ---- */

/* At most 63 characters and a terminator. */
KAVRI_EXPORT kavri_error_t kavri_get_device_name(kavri_device_t* device, char name[64]) KAVRI_NOEXCEPT;
/* At most the first 255 characters are sent. */
KAVRI_EXPORT kavri_error_t kavri_set_device_name(kavri_device_t* device, const char* name) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_get_output_frequency(kavri_device_t* device, float* frequency) KAVRI_NOEXCEPT;
/* Refused below 0. */
KAVRI_EXPORT kavri_error_t kavri_set_output_frequency(kavri_device_t* device, float frequency) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_output_frequency_subscribe(kavri_device_t* device,
                                                            kavri_output_frequency_callback_t callback,
                                                            void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_output_frequency_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT;
/* The frequencies the device offers, in its order, during the call, with the
 * device's API mutex held: a device call from the receiver gives
 * KAVRI_ERROR_CALLBACK_IN_PROGRESS. */
KAVRI_EXPORT kavri_error_t kavri_enumerate_output_frequencies(kavri_device_t* device,
                                                              kavri_output_frequency_receiver_t receiver,
                                                              void* user_data) KAVRI_NOEXCEPT;
/* At most 255 characters and a terminator. */
KAVRI_EXPORT kavri_error_t kavri_get_display_id(kavri_device_t* device, char display_id[256]) KAVRI_NOEXCEPT;
/* At most the first 255 characters are sent. */
KAVRI_EXPORT kavri_error_t kavri_set_display_id(kavri_device_t* device, const char* display_id) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_display_id_subscribe(kavri_device_t* device, kavri_display_id_callback_t callback,
                                                      void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_display_id_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_calibration_stimulus_points_get(kavri_device_t* device,
                                                                 kavri_calibration_stimulus_points_t* points) KAVRI_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
