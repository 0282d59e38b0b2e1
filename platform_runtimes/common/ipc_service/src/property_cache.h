// The last value the platform module reported for each PRP property, so that
// a client that starts notifications of a property is answered at once.
#pragma once

#include <cstdint>

#include "protocols/platform_runtime_protocol/src/prp_message.h"
#include "sif/sif_posix.h"

namespace pris {

// The properties that hold a value, with their member of the PRP property
// union. Property 25 (remote camera listener) holds none, and neither does 26,
// whose PRP record carries no value.
#define PRIS_CACHED_PROPERTIES(X)                                     \
  X(PRP_PROPERTY_ENUM_DISPLAY_AREA, display_area)                     \
  X(PRP_PROPERTY_ENUM_POWER_SAVE_ACTIVE, power_save_active)           \
  X(PRP_PROPERTY_ENUM_REMOTE_WAKE_ACTIVE, remote_wake_active)         \
  X(PRP_PROPERTY_ENUM_DEVICE_PAUSED, device_paused)                   \
  X(PRP_PROPERTY_ENUM_EXCLUSIVE_MODE, exclusive_mode)                 \
  X(PRP_PROPERTY_ENUM_CALIBRATION_ID, calibration_id)                 \
  X(PRP_PROPERTY_ENUM_CALIBRATION_ACTIVE, calibration_active)         \
  X(PRP_PROPERTY_ENUM_DEVICE_NAME, device_name)                       \
  X(PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, advanced_gaze_output_frequency) \
  X(PRP_PROPERTY_ENUM_LENS_CONFIGURATION, lens_configuration)         \
  X(PRP_PROPERTY_ENUM_USER_PRESENCE, user_presence)                   \
  X(PRP_PROPERTY_ENUM_HARDWARE_CONFIGURATION, hardware_configuration) \
  X(PRP_PROPERTY_ENUM_FACE_ID_STATE, face_id_state)                   \
  X(PRP_PROPERTY_ENUM_FACE_ID_PARAMETERS, face_id_parameters)         \
  X(PRP_PROPERTY_ENUM_TRACK_BOX_COMBINED_GAZE, track_box_combined_gaze) \
  X(PRP_PROPERTY_ENUM_ENABLED_EYE, enabled_eye)                       \
  X(PRP_PROPERTY_ENUM_FIELD_OF_USE, field_of_use)                     \
  X(PRP_PROPERTY_ENUM_DISPLAY_ID, display_id)                         \
  X(PRP_PROPERTY_ENUM_CALIBRATION_STIMULUS_POINTS, calibration_stimulus_points) \
  X(PRP_PROPERTY_ENUM_PRESENCE, presence)                             \
  X(PRP_PROPERTY_ENUM_FAULTS, faults)                                 \
  X(PRP_PROPERTY_ENUM_WARNINGS, warnings)                             \
  X(PRP_PROPERTY_ENUM_LENS_CONFIGURATION_EXTENDED, lens_configuration_extended) \
  X(PRP_PROPERTY_ENUM_AMBIENT_LIGHT_LEVEL, ambient_light_level)       \
  X(PRP_PROPERTY_ENUM_REMOTE_CAMERA_DEVICE_PATH, remote_camera_device_path)

// One stored value per property, each in the form of its PRP payload.
struct prp_property_cache_storage_t {
#define PRIS_CACHE_MEMBER(id, member) decltype(prp_property_union_t::member) member;
  PRIS_CACHED_PROPERTIES(PRIS_CACHE_MEMBER)
#undef PRIS_CACHE_MEMBER

  // Copy one value out of or into a property union; other ids do nothing.
  void get(prp_property_enum_t property, prp_property_union_t* value) const;
  void set(prp_property_enum_t property, const prp_property_union_t* value);
};

// Properties 1 to 27 have a flag each.
constexpr uint32_t kPropertyCacheFlags = 27;

struct property_cache_t {
  sif_mutex* mutex;
  prp_property_cache_storage_t values;
  uint8_t initialized[kPropertyCacheFlags];
};

bool property_cache_create(sif_ctx* context, property_cache_t* cache);
void property_cache_destroy(property_cache_t* cache);
// Stores the value and marks it; true for the first value since the property
// was last removed (and for ids outside 1 to 27, which store nothing).
bool property_cache_update(property_cache_t* cache, const prp_property_notification_t* notification);
// Copies the stored value of the response's property into it; false when none.
bool property_cache_get(property_cache_t* cache, prp_command_property_notifications_start_response_t* response);
void property_cache_remove(property_cache_t* cache, prp_property_enum_t property);
void property_cache_remove_all(property_cache_t* cache);
// Without the lock; property 0 and ids above 27 read false and are not written.
bool property_cache_get_initialized(const property_cache_t* cache, prp_property_enum_t property);
void property_cache_set_initialized(property_cache_t* cache, prp_property_enum_t property, bool flag);

}  // namespace pris
