// What the device engine asks of a legacy tracker directly, past the
// embedded service: queries, listings, illumination modes, face types,
// diagnostics and statistics. The device engine calls them under the
// device's API mutex; receivers run during the call on the calling thread.
#pragma once

#include "clients/velmo/src/core/legacy_vlp/platmod_legacy_vlp.h"
#include "kavri/kavri_internal.h"

kavri_error_t platmod_vlp_get_track_box(platmod_t* module, kavri_track_box_t* box);
kavri_error_t platmod_vlp_capability_supported_face_type(platmod_t* module, kavri_supported_t* supported);
kavri_error_t platmod_vlp_capability_supported_combined_gaze_vr(platmod_t* module, kavri_supported_t* supported);
kavri_error_t platmod_vlp_internal_capability_supported_eyeball_center(platmod_t* module,
                                                                       kavri_supported_t* supported);
kavri_error_t platmod_vlp_stream_supported_absolute_eye_openness(platmod_t* module, kavri_supported_t* supported);
kavri_error_t platmod_vlp_stream_supported_digital_syncport(platmod_t* module, kavri_supported_t* supported);
bool platmod_vlp_supports_stream(platmod_t* module, kavri_stream_id_t id);
kavri_error_t platmod_vlp_get_gaze_hid_enabled(platmod_t* module, kavri_gaze_hid_t* value);
kavri_error_t platmod_vlp_get_display_info(platmod_t* module, kavri_display_info_t* info);
// `value` takes 512 bytes.
kavri_error_t platmod_vlp_get_configuration_key(platmod_t* module, uint8_t* value, const char* key);

kavri_error_t platmod_vlp_enumerate_stream_types(platmod_t* module, kavri_stream_type_receiver_t receiver,
                                                 void* user_data);
kavri_error_t platmod_vlp_enumerate_stream_type_columns(platmod_t* module, kavri_stream_id_t id,
                                                        kavri_stream_type_column_receiver_t receiver, void* user_data);
kavri_error_t platmod_vlp_enumerate_extensions(platmod_t* module, kavri_extension_receiver_t receiver,
                                               void* user_data);
kavri_error_t platmod_vlp_enumerate_enabled_extensions(platmod_t* module, kavri_extension_receiver_t receiver,
                                                       void* user_data);
kavri_error_t platmod_vlp_enable_extension(platmod_t* module, int32_t extension);
kavri_error_t platmod_vlp_enumerate_illumination_modes(platmod_t* module, kavri_text_receiver_t receiver,
                                                       void* user_data);
kavri_error_t platmod_vlp_set_illumination_mode(platmod_t* module, const char* mode);
// `mode` takes 64 characters.
kavri_error_t platmod_vlp_get_illumination_mode(platmod_t* module, char* mode);
kavri_error_t platmod_vlp_enumerate_face_types(platmod_t* module, kavri_text_receiver_t receiver, void* user_data);
kavri_error_t platmod_vlp_set_face_type(platmod_t* module, const char* face_type);
// `face_type` takes 64 characters.
kavri_error_t platmod_vlp_get_face_type(platmod_t* module, char* face_type);
kavri_error_t platmod_vlp_diagnostics_dump_images(platmod_t* module, int32_t first, int32_t second);
kavri_error_t platmod_vlp_diagnostics_get_data(platmod_t* module, int32_t selector, kavri_data_receiver_t receiver,
                                               void* user_data);
kavri_error_t platmod_vlp_send_statistics(platmod_t* module, const char* key, const char* value);

namespace kavri_platmod {
// The tracker's stream asked about for a device-engine stream id (0: none).
tracker_stream_id_t tracker_stream_from_kavri(uint32_t id);
// The device-engine id a tracker stream is reported as (0: none).
uint32_t kavri_stream_from_tracker(tracker_stream_id_t id);
}  // namespace kavri_platmod
