// The buffered delivery of the lean library: one thread per tracker with
// subscriptions that takes the samples the device callbacks stored in the
// tracker's stream buffers, one item per stream and pass, and runs the stream
// modules' delivery bodies on them with no lock held. It starts before the
// tracker's device pump and stops after it.
#pragma once

#include <cstdint>

#include "kavri/kavri_device.h"
#include "kavri/kavri_orv.h"
#include "kavri/kavri_streams.h"
#include "research/stream_buffers.h"

void stream_pump_buffered_initialize();
void stream_pump_buffered_terminate();
// 10 for a null argument; 206 when the thread cannot be made, out of memory
// or threads (errno says why); 1 before the module was initialised. A running
// thread of the tracker is stopped first.
int stream_pump_buffered_start(KavriOrvEyeTracker* tracker, kavri_device_t* device);
// Signals, joins and forgets the tracker's thread; what it left buffered is
// discarded. 0 also when none ran.
int stream_pump_buffered_stop(KavriOrvEyeTracker* tracker);

// The delivery of one sample to the callbacks of its subscription (the
// callback id stored beside it): order check, host time, conversion and the
// application's callbacks. Defined by the stream modules; the full library's
// device callbacks run the same bodies at once on the device pump.
void gaze_data_callback_buffered(const kavri_gaze_data_t* gaze, int64_t callback_id);
void eye_openness_data_callback_buffered(const kavri_absolute_eye_openness_t* openness, int64_t callback_id);
void user_position_guide_callback_buffered(const kavri_user_position_guide_t* guide, int64_t callback_id);
void notification_callback_ve_buffered(const kavri_notification_t* notification, int64_t callback_id);
void external_signal_data_callback_buffered(uint32_t value, int64_t device_time_stamp, int64_t system_time_stamp,
                                            int64_t callback_id);
// The image's data pointer must point at its own pixels.
void eye_image_callback_buffered(const eye_image_t* image, int64_t callback_id);
