// The research stream modules: each turns one device-engine stream into
// research records for the application's callbacks of a tracker. Entry
// points give 10 for a null tracker; the device-level work runs on the
// tracker's task thread, the delivery on its stream pump.
#pragma once

#include "kavri/kavri_config.h"
#include "kavri/kavri_internal.h"
#include "kavri/kavri_orv.h"
#include "kavri/kavri_orv_eye_image.h"
#include "kavri/kavri_streams.h"
#include "kavri/kavri_subscriptions.h"
#include "research/stream_module_support.h"

void gaze_data_stream_initialize();
void gaze_data_stream_terminate();
// With a key whose release is set, a null user data gives 10.
int gaze_data_stream_subscribe(KavriOrvEyeTracker* tracker, KavriOrvGazeDataCallback callback, void* user_data,
                               const stream_callback_key_t* key);
// `callback` is the key function when a key was given.
int gaze_data_stream_unsubscribe(KavriOrvEyeTracker* tracker, KavriOrvGazeDataCallback callback);

void user_position_guide_stream_initialize();
void user_position_guide_stream_terminate();
int user_position_guide_stream_subscribe(KavriOrvEyeTracker* tracker, KavriOrvUserPositionGuideCallback callback,
                                         void* user_data, const stream_callback_key_t* key);
int user_position_guide_stream_unsubscribe(KavriOrvEyeTracker* tracker, KavriOrvUserPositionGuideCallback callback);

void hmd_gaze_data_stream_initialize();
void hmd_gaze_data_stream_terminate();
int hmd_gaze_data_stream_subscribe(KavriOrvEyeTracker* tracker, KavriOrvHMDGazeDataCallback callback, void* user_data,
                                   const stream_callback_key_t* key);
int hmd_gaze_data_stream_unsubscribe(KavriOrvEyeTracker* tracker, KavriOrvHMDGazeDataCallback callback);

void eye_openness_stream_initialize();
void eye_openness_stream_terminate();
int eye_openness_stream_subscribe(KavriOrvEyeTracker* tracker, KavriOrvEyeOpennessDataCallback callback,
                                  void* user_data);
int eye_openness_stream_unsubscribe(KavriOrvEyeTracker* tracker, KavriOrvEyeOpennessDataCallback callback);

void external_signal_stream_initialize();
void external_signal_stream_terminate();
int external_signal_stream_subscribe(KavriOrvEyeTracker* tracker, KavriOrvExternalSignalDataCallback callback,
                                     void* user_data);
int external_signal_stream_unsubscribe(KavriOrvEyeTracker* tracker, KavriOrvExternalSignalDataCallback callback);

void eye_image_stream_initialize();
void eye_image_stream_terminate();
int eye_image_stream_subscribe(KavriOrvEyeTracker* tracker, KavriOrvEyeImageCallback callback, void* user_data);
int eye_image_stream_subscribe_as_gif(KavriOrvEyeTracker* tracker, KavriOrvEyeImageGifCallback callback,
                                      void* user_data);
int eye_image_stream_unsubscribe(KavriOrvEyeTracker* tracker, KavriOrvEyeImageCallback callback);
int eye_image_stream_unsubscribe_as_gif(KavriOrvEyeTracker* tracker, KavriOrvEyeImageGifCallback callback);

void notification_stream_initialize();
void notification_stream_terminate();
int notification_stream_subscribe(KavriOrvEyeTracker* tracker, KavriOrvNotificationCallback callback,
                                  void* user_data);
int notification_stream_unsubscribe(KavriOrvEyeTracker* tracker, KavriOrvNotificationCallback callback);

// The gaze module's parts that the user position guide derived from gaze
// data shares: its registry, device callback, unsubscribe (the item key) and
// release.
stream_registry_t& gaze_data_registry();
void gaze_data_device_callback(const kavri_gaze_data_t* gaze, void* user_data);
int gaze_data_unsubscribe_device(KavriOrvEyeTracker* tracker, kavri_device_t** device, int64_t callback_id);
void gaze_data_release(int64_t callback_id);

// The external signal module's registry and device callback, for the device
// engine's sync port records (user data: the callback id).
stream_registry_t& external_signal_stream_registry();
void external_signal_device_callback(uint32_t value, int64_t device_time_stamp, int64_t system_time_stamp,
                                     void* user_data);

// Meta data for a subscription: delivery goes through the callback (with a
// key the entry is filed under the key function) and the key's release, if
// any, gets the user data.
stream_meta_data_t* stream_module_meta_data(stream_function_t callback, void* user_data,
                                            const stream_callback_key_t* key, uint32_t kind);
