/* Configuring and calibrating a device: the enabled eye, the calibration
 * steps, retrieving, applying and parsing calibration data, the display area
 * (read, written or computed from the mounting geometry), the device name,
 * the gaze output frequency, the display id and the calibration stimulus
 * points.
 *
 * Arguments of one kind keep one order everywhere: the device or API context
 * first, x before y before z, requested eyes before the output of collected
 * eyes, width before height before offset, and outputs and receivers (with
 * their user data) last.
 *
 * As everywhere in the device engine: a null device gives
 * KAVRI_ERROR_INVALID_PARAMETER (8) without a log line, a null output or
 * argument pointer 8, a call from inside a callback of the API context
 * KAVRI_ERROR_CALLBACK_IN_PROGRESS (16), a device without the property or
 * command KAVRI_ERROR_NOT_SUPPORTED (3); the operations that ask the device
 * block until it answers. Receivers run on the calling thread before the
 * call returns; what they get is valid during their call only. */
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

/* How the device engine rates one eye of a calibration point: 0, 1, 2.
 * The research interface numbers the same three one lower
 * (KAVRI_ORV_CALIBRATION_EYE_VALIDITY_*: -1, 0, 1, and 2 for unknown):
 *   device engine                                 research interface
 *   0 KAVRI_CALIBRATION_EYE_VALIDITY_INVALID_AND_NOT_USED  -1
 *   1 KAVRI_CALIBRATION_EYE_VALIDITY_VALID_BUT_NOT_USED     0
 *   2 KAVRI_CALIBRATION_EYE_VALIDITY_VALID_AND_USED         1 */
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

/* One calibration stimulus point as the device describes it; the values are
 * the device's, passed on unchanged. */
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

/* Receivers run during the call that was given them (kavri_calibration_parse,
 * kavri_enumerate_output_frequencies). */
typedef void (*kavri_calibration_point_receiver_t)(const kavri_calibration_point_data_t* point, void* user_data);
typedef void (*kavri_output_frequency_receiver_t)(float frequency, void* user_data);
/* Subscribed callbacks run on the thread that calls
 * kavri_device_process_callbacks; the text is valid during the call only. */
typedef void (*kavri_output_frequency_callback_t)(float frequency, void* user_data);
typedef void (*kavri_display_id_callback_t)(const char* display_id, void* user_data);

/* ---- Enabled eye ----
 * kavri_set_enabled_eye chooses the eyes the device tracks, and
 * kavri_get_enabled_eye reads them; a value outside 0 to 2 gives 8. */
KAVRI_EXPORT kavri_error_t kavri_set_enabled_eye(kavri_device_t* device, kavri_enabled_eye_t enabled_eye) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_get_enabled_eye(kavri_device_t* device, kavri_enabled_eye_t* enabled_eye) KAVRI_NOEXCEPT;

/* ---- Calibration ----
 * Every step between start and stop needs a started calibration
 * (KAVRI_ERROR_CALIBRATION_NOT_STARTED); another client's calibration gives
 * KAVRI_ERROR_CALIBRATION_BUSY. */

/* kavri_calibration_start puts the device into calibration;
 * kavri_calibration_stop ends it. The eye
 * selection is accepted and not used. */
KAVRI_EXPORT kavri_error_t kavri_calibration_start(kavri_device_t* device, kavri_enabled_eye_t enabled_eye) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_calibration_stop(kavri_device_t* device) KAVRI_NOEXCEPT;
/* Collect the user's gaze at a point shown now, or discard what was
 * collected at that point: kavri_calibration_collect_data_2d and
 * kavri_calibration_discard_data_2d take normalized display coordinates,
 * kavri_calibration_collect_data_3d and
 * kavri_calibration_discard_data_3d a point in space (mm). */
KAVRI_EXPORT kavri_error_t kavri_calibration_collect_data_2d(kavri_device_t* device, float x, float y) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_calibration_collect_data_3d(kavri_device_t* device, float x, float y, float z) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_calibration_discard_data_2d(kavri_device_t* device, float x, float y) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_calibration_discard_data_3d(kavri_device_t* device, float x, float y, float z) KAVRI_NOEXCEPT;
/* Per eye: kavri_calibration_collect_data_per_eye_2d collects for the
 * requested eyes and writes the eyes the device collected for into
 * *collected_eyes (not null); kavri_calibration_discard_data_per_eye_2d
 * discards for the given eyes. An eye value outside 0 to 2 gives 8. */
KAVRI_EXPORT kavri_error_t kavri_calibration_collect_data_per_eye_2d(kavri_device_t* device, float x, float y,
                                                                     kavri_enabled_eye_t requested_eyes,
                                                                     kavri_enabled_eye_t* collected_eyes) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_calibration_discard_data_per_eye_2d(kavri_device_t* device, float x, float y,
                                                                     kavri_enabled_eye_t eyes) KAVRI_NOEXCEPT;
/* kavri_calibration_clear drops every collected point;
 * kavri_calibration_compute_and_apply computes the calibration from them and
 * makes the device use it;
 * kavri_calibration_compute_and_apply_per_eye does the same and writes the
 * eyes it calibrated into *calibrated_eyes (not null). */
KAVRI_EXPORT kavri_error_t kavri_calibration_clear(kavri_device_t* device) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_calibration_compute_and_apply(kavri_device_t* device) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_calibration_compute_and_apply_per_eye(kavri_device_t* device,
                                                                       kavri_enabled_eye_t* calibrated_eyes) KAVRI_NOEXCEPT;
/* Makes the device use calibration data kavri_calibration_retrieve gave; the
 * bytes (not null, size not 0) are sent unchanged and stay the caller's. */
KAVRI_EXPORT kavri_error_t kavri_calibration_apply(kavri_device_t* device, const void* data, size_t size) KAVRI_NOEXCEPT;
/* The receiver gets the device's calibration data during the call, with the
 * device's API mutex held: a device call from it gives
 * KAVRI_ERROR_CALLBACK_IN_PROGRESS. */
KAVRI_EXPORT kavri_error_t kavri_calibration_retrieve(kavri_device_t* device, kavri_data_receiver_t receiver,
                                                      void* user_data) KAVRI_NOEXCEPT;
/* Reports each point of retrieved calibration data, in order, during the
 * call, on the calling thread; the point is valid during the receiver's call
 * only. Null data or receiver, or fewer bytes than the header, give 8. A blob whose point table does not lie inside `size` gives
 * KAVRI_ERROR_OPERATION_FAILED and reports nothing. Touches no device. */
KAVRI_EXPORT kavri_error_t kavri_calibration_parse(kavri_api_t* api, const void* data, size_t size,
                                                   kavri_calibration_point_receiver_t receiver, void* user_data) KAVRI_NOEXCEPT;

/* ---- Display area and mounting ---- */

/* kavri_get_display_area reads and kavri_set_display_area writes the
 * display's corners relative to the tracker (mm). */
KAVRI_EXPORT kavri_error_t kavri_get_display_area(kavri_device_t* device, kavri_display_area_t* display_area) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_set_display_area(kavri_device_t* device, const kavri_display_area_t* display_area) KAVRI_NOEXCEPT;
/* The display area of a width × height display (mm) mounted as the geometry
 * says, its x shifted by -offset, into *display_area. Null geometry or
 * output gives 8. Touches no device. */
KAVRI_EXPORT kavri_error_t kavri_calculate_display_area_basic(kavri_api_t* api,
                                                              const kavri_geometry_mounting_t* geometry,
                                                              kavri_display_area_t* display_area, float width,
                                                              float height, float offset) KAVRI_NOEXCEPT;
/* From the device's connect response; nothing is sent. */
KAVRI_EXPORT kavri_error_t kavri_get_geometry_mounting(kavri_device_t* device, kavri_geometry_mounting_t* geometry) KAVRI_NOEXCEPT;

/* ---- Name, frequency, display id, stimulus points ---- */

/* The device's name: at most 63 characters and a terminator. */
KAVRI_EXPORT kavri_error_t kavri_get_device_name(kavri_device_t* device, char name[64]) KAVRI_NOEXCEPT;
/* Renames the device; at most the first 255 characters are sent. */
KAVRI_EXPORT kavri_error_t kavri_set_device_name(kavri_device_t* device, const char* name) KAVRI_NOEXCEPT;
/* The gaze output frequency in Hz. */
KAVRI_EXPORT kavri_error_t kavri_get_output_frequency(kavri_device_t* device, float* frequency) KAVRI_NOEXCEPT;
/* Sets the gaze output frequency (Hz), one the device offers; refused below 0. */
KAVRI_EXPORT kavri_error_t kavri_set_output_frequency(kavri_device_t* device, float frequency) KAVRI_NOEXCEPT;
/* kavri_output_frequency_subscribe: the callback gets each new gaze output
 * frequency (one callback per device: a second subscription gives 11);
 * kavri_output_frequency_unsubscribe ends it (12 when none). A null callback
 * gives 8. */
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
/* The identifier of the display the device is mounted on: at most 255
 * characters and a terminator. */
KAVRI_EXPORT kavri_error_t kavri_get_display_id(kavri_device_t* device, char display_id[256]) KAVRI_NOEXCEPT;
/* Sets the display identifier; at most the first 255 characters are sent. */
KAVRI_EXPORT kavri_error_t kavri_set_display_id(kavri_device_t* device, const char* display_id) KAVRI_NOEXCEPT;
/* kavri_display_id_subscribe: the callback gets each new display identifier
 * (11 when already subscribed); kavri_display_id_unsubscribe ends it (12
 * when none). A null callback gives 8. */
KAVRI_EXPORT kavri_error_t kavri_display_id_subscribe(kavri_device_t* device, kavri_display_id_callback_t callback,
                                                      void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_error_t kavri_display_id_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT;
/* The device's calibration stimulus points into *points (see
 * kavri_calibration_stimulus_points_t). */
KAVRI_EXPORT kavri_error_t kavri_calibration_stimulus_points_get(kavri_device_t* device,
                                                                 kavri_calibration_stimulus_points_t* points) KAVRI_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
