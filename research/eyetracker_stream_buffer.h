// The eye tracker's stream buffers (lean library): six handles on the
// tracker object, made under its field mutex, that the device callbacks put
// samples into on the stream pump thread and the buffered delivery takes
// them out of, each under its buffer's own mutex only; and the
// data-available condition between the two threads.
// Every operation does nothing (or gives 0) for a null tracker.
#pragma once

#include <cstdint>

#include "kavri/kavri_streams.h"
#include "research/stream_buffers.h"

struct KavriOrvEyeTracker;

// Indices of the tracker's handles.
enum {
  EYETRACKER_BUFFER_GAZE = 0,
  EYETRACKER_BUFFER_EYE_OPENNESS = 1,
  EYETRACKER_BUFFER_USER_POSITION_GUIDE = 2,
  EYETRACKER_BUFFER_NOTIFICATION = 3,
  EYETRACKER_BUFFER_EXTERNAL_SIGNAL = 4,
  EYETRACKER_BUFFER_EYE_IMAGE = 5,
  EYETRACKER_BUFFER_COUNT = 6,
};

// Research notification type of a dropped gaze or eye openness sample.
inline constexpr int32_t eyetracker_notification_stream_buffer_overflow = 10;

void eyetracker_reset_stream_buffer_handles_without_lock(KavriOrvEyeTracker* tracker);
void eyetracker_reset_stream_buffer_handles(KavriOrvEyeTracker* tracker);

// With the tracker object: the data-available condition (0 when it cannot be
// created) and, once the tracker's threads have stopped, the release of the
// buffers and their cells.
int eyetracker_stream_buffers_create(KavriOrvEyeTracker* tracker);
void eyetracker_stream_buffers_release(KavriOrvEyeTracker* tracker);

// Ensure creates the stream's buffer when there is none (an existing one
// keeps its contents). Put does nothing while there is no buffer, unless
// making it failed: memory that a stream cannot get (its buffer, or the copy
// an eye image is made into) is logged and reported to its subscribers as a
// stream error (Internal Error, the stream's own source) and tried again by
// the next put a second later, at most once a second. A put in between costs
// a count, nothing else; the failures and the recovery tell the samples
// dropped since the last report, and so does the end of the subscription
// they were counted for while the memory is still missing.
void eyetracker_ensure_gaze_buffer_handle(KavriOrvEyeTracker* tracker);
void eyetracker_ensure_eye_openness_buffer_handle(KavriOrvEyeTracker* tracker);
void eyetracker_ensure_user_position_guide_buffer_handle(KavriOrvEyeTracker* tracker);
void eyetracker_ensure_notification_buffer_handle(KavriOrvEyeTracker* tracker);
void eyetracker_ensure_external_signal_buffer_handle(KavriOrvEyeTracker* tracker);
void eyetracker_ensure_eye_image_buffer_handle(KavriOrvEyeTracker* tracker);

// A stream's registry record of the tracker (callback id) is gone: the
// samples counted for it since the last report of memory it could not get
// are logged and told as a stream error, and the failure is forgotten, so
// that a later subscription neither tells them again nor waits out the last
// attempt's second.
void eyetracker_stream_buffer_subscription_ended(KavriOrvEyeTracker* tracker, int64_t callback_id);

// Gaze and eye openness report a dropped sample as a buffer overflow
// notification, at most once a second per stream kind in the process.
void eyetracker_gaze_buffer_put(KavriOrvEyeTracker* tracker, const kavri_gaze_data_t* item, void* user_data);
void eyetracker_eye_openness_buffer_put(KavriOrvEyeTracker* tracker, const kavri_absolute_eye_openness_t* item,
                                        void* user_data);
void eyetracker_user_position_guide_buffer_put(KavriOrvEyeTracker* tracker, const kavri_user_position_guide_t* item,
                                               void* user_data);
void eyetracker_notification_buffer_put(KavriOrvEyeTracker* tracker, const kavri_notification_t* item,
                                        void* user_data);
void eyetracker_external_signal_buffer_put(KavriOrvEyeTracker* tracker, const external_signal_t* item,
                                           void* user_data);
void eyetracker_eye_image_buffer_put(KavriOrvEyeTracker* tracker, const eye_image_t* item, void* user_data);
// Builds the buffered copy of a device eye image and puts it; an image whose
// pixel data exceed the copy's room is dropped with one warning line.
void eyetracker_eye_image_buffer_put_device_image(KavriOrvEyeTracker* tracker, const kavri_diagnostics_image_t* image,
                                                  void* user_data);

// 1 with the oldest item (valid until the next get of the same stream), 0
// when empty or unbuffered.
int eyetracker_gaze_buffer_get(KavriOrvEyeTracker* tracker, kavri_gaze_data_t** item, void** user_data);
int eyetracker_eye_openness_buffer_get(KavriOrvEyeTracker* tracker, kavri_absolute_eye_openness_t** item,
                                       void** user_data);
int eyetracker_user_position_guide_buffer_get(KavriOrvEyeTracker* tracker, kavri_user_position_guide_t** item,
                                              void** user_data);
int eyetracker_notification_buffer_get(KavriOrvEyeTracker* tracker, kavri_notification_t** item, void** user_data);
int eyetracker_external_signal_buffer_get(KavriOrvEyeTracker* tracker, external_signal_t** item, void** user_data);
int eyetracker_eye_image_buffer_get(KavriOrvEyeTracker* tracker, eye_image_t** item, void** user_data);

// Empties all six buffers.
void eyetracker_reset_stream_buffer(KavriOrvEyeTracker* tracker);
// The sticky data-available signal, and a wait of up to 100 ms for it
// (1 when signalled, 0 on time-out).
void eyetracker_stream_buffer_data_available(KavriOrvEyeTracker* tracker);
int eyetracker_stream_buffer_data_wait(KavriOrvEyeTracker* tracker);

// The overflow rate limiter on one stream kind's last report time: 1 (and
// the time stored) when no report was made yet or the last one lies more
// than 1000 ms back. Check and store are one atomic step, so trackers whose
// pumps race on one kind never both report.
int eyetracker_validate_delta_time(int64_t* last_ms);
int eyetracker_validate_delta_time_at(int64_t* last_ms, int64_t now_ms);
// The clock of the overflow reports and of the memory attempts (null: the
// monotonic clock); for tests.
void eyetracker_stream_buffer_set_clock(int64_t (*clock)());
