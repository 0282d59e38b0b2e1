// The command adapters: each PRP command the dispatcher serves becomes one
// call of the platform module's operation, with the device's module handle;
// data the module hands to a receiver is copied into buffers of the
// service's allocator that the response owns (the pool frees them).
#pragma once

#include "platform_runtimes/common/ipc_service/src/device.h"

namespace pris {

prp_error_enum_t commands_custom(device_t* device, const prp_command_custom_request_t* request,
                                 prp_command_custom_response_t* response);
// On success the requesting client owns the calibration.
prp_error_enum_t commands_calibration_start(device_t* device, pris_handle_t client);
prp_error_enum_t commands_calibration_stop(device_t* device);
prp_error_enum_t commands_calibration_collect_data_2d(device_t* device,
                                                      const prp_command_calibration_collect_data_2d_request_t* request);
prp_error_enum_t commands_calibration_collect_data_3d(device_t* device,
                                                      const prp_command_calibration_collect_data_3d_request_t* request);
prp_error_enum_t commands_calibration_discard_data_2d(device_t* device,
                                                      const prp_command_calibration_discard_data_2d_request_t* request);
prp_error_enum_t commands_calibration_discard_data_3d(device_t* device,
                                                      const prp_command_calibration_discard_data_3d_request_t* request);
prp_error_enum_t commands_calibration_clear(device_t* device);
prp_error_enum_t commands_calibration_compute_and_apply(device_t* device);
prp_error_enum_t commands_calibration_retrieve(device_t* device, prp_command_calibration_retrieve_response_t* response);
prp_error_enum_t commands_calibration_apply(device_t* device, const prp_command_calibration_apply_request_t* request);
prp_error_enum_t commands_diagnostic_images_retrieve(device_t* device,
                                                     prp_command_diagnostic_images_retrieve_response_t* response);
prp_error_enum_t commands_logs_retrieve(device_t* device, prp_command_logs_retrieve_response_t* response);
prp_error_enum_t commands_face_id_enroll_clear(device_t* device,
                                               const prp_command_face_id_enroll_clear_request_t* request);
prp_error_enum_t commands_face_id_enroll(device_t* device, const prp_command_face_id_enroll_request_t* request,
                                         prp_command_face_id_enroll_response_t* response);
prp_error_enum_t commands_calibration_collect_data_per_eye_2d(
    device_t* device, const prp_command_calibration_collect_data_per_eye_2d_request_t* request,
    prp_command_calibration_collect_data_per_eye_2d_response_t* response);
prp_error_enum_t commands_calibration_discard_data_per_eye_2d(
    device_t* device, const prp_command_calibration_discard_data_per_eye_2d_request_t* request);
prp_error_enum_t commands_calibration_compute_and_apply_per_eye(
    device_t* device, prp_command_calibration_compute_and_apply_per_eye_response_t* response);
prp_error_enum_t commands_force_frame_sequence(device_t* device,
                                               const prp_command_force_frame_sequence_request_t* request);
prp_error_enum_t commands_set_algo_box_mode(device_t* device, const prp_command_set_algo_box_mode_request_t* request);
prp_error_enum_t commands_timestamp_get(device_t* device, prp_command_timestamp_get_response_t* response);

// Completes a command client's handshake: pairs it with the subscription
// client the request names and fills the response from the device state.
// False: the subscription client is unknown or gone, or the command client is
// gone (nothing answered). True: the request is answered with *error; the
// handshake completed only when *error is 0 (a subscription client paired
// with another command client, a command client paired with another
// subscription client, or a module without a build version answer 3 and
// change nothing).
bool commands_device_connect(device_t* device, int client_id, pris_handle_t handle,
                             const prp_command_device_connect_request_t* request,
                             prp_command_device_connect_response_t* response, prp_error_enum_t* error);

}  // namespace pris
