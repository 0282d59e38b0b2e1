/* The configuration and internal headers as a C program sees them, with the
 * sizes of the records that live in caller storage. */
#include <stddef.h>

#include "kavri/kavri_config.h"
#include "kavri/kavri_internal.h"

_Static_assert(sizeof(kavri_calibration_point_data_t) == 32, "eight 32-bit values");
_Static_assert(sizeof(kavri_geometry_mounting_t) == 36, "a signed integer and eight floats");
_Static_assert(sizeof(kavri_calibration_stimulus_points_t) == 4 + 32 * 36, "a count and 32 points of nine values");
_Static_assert(offsetof(kavri_remote_camera_t, device_path) == 72 && offsetof(kavri_remote_camera_t, flag) == 332,
               "a 64-bit value, 64 and 260 text bytes, then the flag");
_Static_assert(sizeof(kavri_face_id_state_t) == 8, "status and parameters");
_Static_assert(offsetof(kavri_hardware_configuration_t, selector) == 3952, "cameras, points, then the selector");
