// The device engine's stream subscriptions on the legacy platform module:
// sync port, raw gaze, foveated gaze point, images, clean IR images and
// notifications. They answer kavri_error_t codes; the pump delivers to them.
#pragma once

#include "clients/velmo/src/core/legacy_vlp/platmod_legacy_vlp.h"
#include "include/kavri/kavri_internal.h"

// Pairs one subscribe with one unsubscribe per stream, all against a platmod_t module the caller
// supplies. A subscribe takes a function pointer and an opaque user_data, which is the callback's
// last argument; the matching unsubscribe takes only the module, so it cannot name which callback
// to remove. The sync port callback receives its value and two microsecond timestamps as plain
// arguments, while the other callback types declared here receive a pointer to a const record.
typedef void (*platmod_vlp_syncport_callback_t)(uint32_t value, int64_t device_timestamp_us,
                                                int64_t host_timestamp_us, void* user_data);
typedef void (*platmod_vlp_gaze_raw_callback_t)(const kavri_gaze_raw_t* record, void* user_data);
typedef void (*platmod_vlp_foveated_callback_t)(const kavri_foveated_rendering_gaze_point_t* record,
                                                void* user_data);
typedef void (*platmod_vlp_image_callback_t)(const kavri_image_t* record, void* user_data);
typedef void (*platmod_vlp_clean_ir_callback_t)(const kavri_clean_ir_image_t* record, void* user_data);

kavri_error_t platmod_vlp_digital_syncport_subscribe(platmod_t* module, platmod_vlp_syncport_callback_t callback,
                                                     void* user_data);
kavri_error_t platmod_vlp_digital_syncport_unsubscribe(platmod_t* module);
// The record type is part of the callback's signature, so passing another stream's callback does
// not compile without a cast.
kavri_error_t platmod_vlp_gaze_raw_subscribe(platmod_t* module, platmod_vlp_gaze_raw_callback_t callback,
                                             void* user_data);
kavri_error_t platmod_vlp_gaze_raw_unsubscribe(platmod_t* module);
kavri_error_t platmod_vlp_foveated_rendering_gaze_point_subscribe(platmod_t* module,
                                                                  platmod_vlp_foveated_callback_t callback,
                                                                  void* user_data);
kavri_error_t platmod_vlp_foveated_rendering_gaze_point_unsubscribe(platmod_t* module);
kavri_error_t platmod_vlp_image_subscribe(platmod_t* module, platmod_vlp_image_callback_t callback, void* user_data);
kavri_error_t platmod_vlp_image_unsubscribe(platmod_t* module);
kavri_error_t platmod_vlp_clean_ir_subscribe(platmod_t* module, platmod_vlp_clean_ir_callback_t callback,
                                             void* user_data);
kavri_error_t platmod_vlp_clean_ir_unsubscribe(platmod_t* module);
// Its callback type is not declared here but comes from the included headers, so a change to that
// signature has to be made there.
kavri_error_t platmod_vlp_notifications_subscribe(platmod_t* module, kavri_notifications_callback_t callback,
                                                  void* user_data);
kavri_error_t platmod_vlp_notifications_unsubscribe(platmod_t* module);
