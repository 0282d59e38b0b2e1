/* The device-engine interface beyond the public streams and settings: internal
 * capabilities and streams, and the device's fault and warning texts. */
#ifndef KAVRI_KAVRI_INTERNAL_H
#define KAVRI_KAVRI_INTERNAL_H

#include "kavri/kavri_device.h"

#ifdef __cplusplus
extern "C" {
#endif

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
} kavri_internal_capability_t;

typedef enum kavri_internal_stream_t {
  KAVRI_INTERNAL_STREAM_EYEBALL_CENTER = 0,
  KAVRI_INTERNAL_STREAM_RAW_GAZE = 1,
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
  KAVRI_INTERNAL_STREAM_LEGACY_ONLY = 12,
  KAVRI_INTERNAL_STREAM_WEARABLE_DIAGNOSTICS_IMAGE = 13,
  KAVRI_INTERNAL_STREAM_WEARABLE_IMAGE = 14,
  KAVRI_INTERNAL_STREAM_DEVICE_LOG = 15,
  KAVRI_INTERNAL_STREAM_ABSOLUTE_EYE_OPENNESS = 16,
  KAVRI_INTERNAL_STREAM_ALGORITHM_DEBUG = 17,
} kavri_internal_stream_t;

KAVRI_EXPORT kavri_error_t kavri_internal_capability_supported(kavri_device_t* device,
                                                               kavri_internal_capability_t capability,
                                                               kavri_supported_t* supported);
KAVRI_EXPORT kavri_error_t kavri_internal_stream_supported(kavri_device_t* device, kavri_internal_stream_t stream,
                                                           kavri_supported_t* supported);
/* The device's current faults or warnings: at most 511 characters and a zero. */
KAVRI_EXPORT kavri_error_t kavri_get_faults(kavri_device_t* device, char faults[512]);
KAVRI_EXPORT kavri_error_t kavri_get_warnings(kavri_device_t* device, char warnings[512]);

#ifdef __cplusplus
}
#endif

#endif
