// The callbacks a service device hands the platform module when it subscribes
// to a stream, a compound stream or a property: each turns the module's record
// into one pooled PRP message (stream package, property notification or
// compound stream package) and queues it for the subscription sender.
// Property notifications pass the device's property cache first.
#pragma once

#include "platform_runtimes/common/platform_module/platform_module.h"
#include "protocols/platform_runtime_protocol/src/prp_message.h"

namespace pris {

struct device_t;

// The service's own: a change of the largest field of use over all clients.
void field_of_use_callback(device_t* device, prp_field_of_use_t use);

// Module callbacks; the user data is the device_t*.
#define PRIS_RECORD_CALLBACK(name, record) void name(const record* value, void* device)
PRIS_RECORD_CALLBACK(display_area_changed_callback, platmod_display_area_t);
PRIS_RECORD_CALLBACK(track_box_combined_gaze_callback, platmod_track_box_t);
PRIS_RECORD_CALLBACK(display_id_callback, platmod_display_id_t);
PRIS_RECORD_CALLBACK(presence_callback, platmod_presence_t);
PRIS_RECORD_CALLBACK(faults_callback, platmod_faults_t);
PRIS_RECORD_CALLBACK(warnings_callback, platmod_warnings_t);
PRIS_RECORD_CALLBACK(ambient_light_level_callback, platmod_ambient_light_level_t);
PRIS_RECORD_CALLBACK(face_id_parameters_callback, platmod_face_id_parameters_t);
PRIS_RECORD_CALLBACK(user_presence_callback, platmod_stream_user_presence_t);
PRIS_RECORD_CALLBACK(custom_callback, platmod_stream_custom_t);
PRIS_RECORD_CALLBACK(algo_debug_callback, platmod_stream_algo_debug_t);
PRIS_RECORD_CALLBACK(head_pose_callback, platmod_stream_head_pose_t);
PRIS_RECORD_CALLBACK(gaze_point_callback, platmod_stream_gaze_point_t);
PRIS_RECORD_CALLBACK(responsive_gaze_point_callback, platmod_stream_gaze_point_t);
PRIS_RECORD_CALLBACK(gaze_origin_callback, platmod_stream_eye_points_t);
PRIS_RECORD_CALLBACK(eye_position_normalized_callback, platmod_stream_eye_points_t);
PRIS_RECORD_CALLBACK(wearable_entrance_pupil_position_callback, platmod_stream_eye_points_t);
PRIS_RECORD_CALLBACK(user_position_guide_callback, platmod_stream_eye_points_t);
PRIS_RECORD_CALLBACK(advanced_gaze_callback, platmod_stream_advanced_gaze_t);
PRIS_RECORD_CALLBACK(image_collection_callback, platmod_stream_image_collection_t);
PRIS_RECORD_CALLBACK(low_frequency_head_position_callback, platmod_stream_head_position_t);
PRIS_RECORD_CALLBACK(low_frequency_head_rotation_callback, platmod_stream_head_position_t);
PRIS_RECORD_CALLBACK(multiple_faces_callback, platmod_stream_multiple_faces_t);
PRIS_RECORD_CALLBACK(wearable_limited_image_callback, platmod_stream_wearable_limited_image_t);
PRIS_RECORD_CALLBACK(wearable_foveated_callback, platmod_stream_wearable_foveated_gaze_t);
PRIS_RECORD_CALLBACK(diagnostics_image_callback, platmod_stream_diagnostics_image_t);
PRIS_RECORD_CALLBACK(secondary_camera_image_callback, platmod_stream_camera_image_t);
PRIS_RECORD_CALLBACK(primary_camera_image_callback, platmod_stream_camera_image_t);
PRIS_RECORD_CALLBACK(proximity_data_collection_callback, platmod_stream_proximity_data_collection_t);
PRIS_RECORD_CALLBACK(wearable_diagnostics_image_callback, platmod_stream_wearable_image_t);
PRIS_RECORD_CALLBACK(wearable_image_callback, platmod_stream_wearable_image_t);
PRIS_RECORD_CALLBACK(device_log_callback, platmod_stream_device_log_group_t);
PRIS_RECORD_CALLBACK(absolute_eye_openness_callback, platmod_stream_absolute_eye_openness_t);
PRIS_RECORD_CALLBACK(wearable_callback, platmod_compound_stream_wearable_t);
PRIS_RECORD_CALLBACK(wearable_consumer_callback, platmod_compound_stream_wearable_consumer_t);
PRIS_RECORD_CALLBACK(wearable_advanced_callback, platmod_compound_stream_wearable_advanced_t);
#undef PRIS_RECORD_CALLBACK

void power_save_active_callback(platmod_bool_t value, void* device);
void device_paused_changed_callback(platmod_bool_t value, void* device);
void exclusive_mode_callback(platmod_bool_t value, void* device);
void calibration_active_callback(platmod_bool_t value, void* device);
void calibration_id_callback(uint32_t value, void* device);
// The module reports whole hertz.
void advanced_gaze_output_frequency_callback(uint32_t value, void* device);
void enabled_eye_callback(platmod_enabled_eye_t value, void* device);
void face_id_state_callback(platmod_face_id_status_t status, const platmod_face_id_parameters_t* parameters,
                            void* device);
void remote_camera_listener_callback(void* device);

}  // namespace pris
