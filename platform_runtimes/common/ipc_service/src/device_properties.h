// The property adapters: each PRP property get or set becomes one call of the
// platform module's operation for that property, with the device's module
// handle; the module's value is converted on success and its error
// translated by the module-error table.
#pragma once

#include <cstdint>

#include "platform_runtimes/common/platform_module/platform_module.h"
#include "protocols/platform_runtime_protocol/src/prp_message.h"

namespace pris {

#define PRIS_PROPERTY_GET(name, record) \
  prp_error_enum_t prp_property_get_##name(platmod_t* module, uint64_t handle, record* value)
#define PRIS_PROPERTY_SET(name, record) \
  prp_error_enum_t prp_property_set_##name(platmod_t* module, uint64_t handle, const record* value)

PRIS_PROPERTY_GET(display_area, prp_property_display_area_t);
PRIS_PROPERTY_SET(display_area, prp_property_display_area_t);
PRIS_PROPERTY_GET(power_save_active, bool);
PRIS_PROPERTY_SET(power_save_active, bool);
PRIS_PROPERTY_GET(remote_wake_active, bool);
PRIS_PROPERTY_SET(remote_wake_active, bool);
PRIS_PROPERTY_GET(device_paused, bool);
PRIS_PROPERTY_SET(device_paused, bool);
PRIS_PROPERTY_GET(exclusive_mode, bool);
PRIS_PROPERTY_GET(calibration_id, uint32_t);
PRIS_PROPERTY_GET(calibration_active, bool);
PRIS_PROPERTY_GET(device_name, prp_property_device_name_t);
PRIS_PROPERTY_SET(device_name, prp_property_device_name_t);
PRIS_PROPERTY_GET(advanced_gaze_output_frequency, float);
PRIS_PROPERTY_SET(advanced_gaze_output_frequency, float);
PRIS_PROPERTY_GET(lens_configuration, prp_property_lens_configuration_t);
PRIS_PROPERTY_SET(lens_configuration, prp_property_lens_configuration_t);
PRIS_PROPERTY_GET(hardware_configuration, prp_property_hardware_configuration_t);
PRIS_PROPERTY_GET(face_id_state, prp_property_face_id_state_t);
PRIS_PROPERTY_GET(face_id_parameters, uint32_t);
PRIS_PROPERTY_SET(face_id_parameters, uint32_t);
PRIS_PROPERTY_GET(track_box_combined_gaze, prp_property_track_box_t);
PRIS_PROPERTY_GET(enabled_eye, uint32_t);
PRIS_PROPERTY_SET(enabled_eye, uint32_t);
PRIS_PROPERTY_GET(display_id, prp_property_display_id_t);
PRIS_PROPERTY_SET(display_id, prp_property_display_id_t);
PRIS_PROPERTY_GET(calibration_stimulus_points, prp_property_calibration_stimulus_points_t);
PRIS_PROPERTY_GET(faults, prp_property_faults_t);
PRIS_PROPERTY_GET(warnings, prp_property_warnings_t);
PRIS_PROPERTY_GET(lens_configuration_extended, prp_property_lens_configuration_extended_t);
PRIS_PROPERTY_SET(lens_configuration_extended, prp_property_lens_configuration_extended_t);
PRIS_PROPERTY_SET(remote_camera_device_path, prp_property_remote_camera_device_path_t);

#undef PRIS_PROPERTY_GET
#undef PRIS_PROPERTY_SET

// The adapters by property, on the value union of a PRP message; a property
// without an adapter for the operation answers PRP_ERROR_ENUM_NOT_SUPPORTED.
prp_error_enum_t prp_property_get(platmod_t* module, uint64_t handle, prp_property_enum_t property,
                                  prp_property_union_t* value);
prp_error_enum_t prp_property_set(platmod_t* module, uint64_t handle, prp_property_enum_t property,
                                  const prp_property_union_t* value);

}  // namespace pris
