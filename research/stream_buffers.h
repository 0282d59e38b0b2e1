// The six stream buffers of an eye tracker (lean library) and their C
// wrappers. A handle is the address of a cell of its own that holds the
// buffer's address; a null handle or cell makes every operation do nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kavri/kavri_streams.h"

// One external signal: value and the two time stamps the device engine gave.
struct external_signal_t {
  uint32_t value;
  int64_t device_time_stamp;
  int64_t system_time_stamp;
};

// One eye image: the device engine's record followed by its pixel data. While
// stored, the record's data pointer is null; whoever takes the item out points
// it at `pixels`.
inline constexpr size_t eye_image_pixel_capacity = 1920000;
struct eye_image_t {
  kavri_diagnostics_image_t image;
  uint8_t pixels[eye_image_pixel_capacity];
};
static_assert(sizeof(kavri_diagnostics_image_t) == 160);
static_assert(sizeof(eye_image_t) == 1920160);

// Entries of each ring (a ring holds one item less). The five sample
// streams hold what arrives in 1.7 s at 1200 Hz: when the whole process
// stalls, the samples wait in the socket and then come as one burst, which
// the ring takes whole. Only a callback that stays slower than the rate
// makes it drop its oldest. Every entry exists twice: a tracker's gaze ring
// is 738 KiB, all five about 3.4 MB; eye images keep 4 entries (15.4 MB).
inline constexpr uint16_t stream_ring_entries = 2048;
inline constexpr uint16_t eye_image_ring_entries = 4;

using stream_buffer_handle_t = void**;

stream_buffer_handle_t gaze_buffer_create();
void gaze_buffer_reset(stream_buffer_handle_t handle);
int gaze_buffer_put(stream_buffer_handle_t handle, const kavri_gaze_data_t* item, void* user_data);
int gaze_buffer_get(stream_buffer_handle_t handle, kavri_gaze_data_t** item, void** user_data);
void gaze_buffer_destroy(stream_buffer_handle_t handle);

stream_buffer_handle_t eye_openness_buffer_create();
void eye_openness_buffer_reset(stream_buffer_handle_t handle);
int eye_openness_buffer_put(stream_buffer_handle_t handle, const kavri_absolute_eye_openness_t* item, void* user_data);
int eye_openness_buffer_get(stream_buffer_handle_t handle, kavri_absolute_eye_openness_t** item, void** user_data);
void eye_openness_buffer_destroy(stream_buffer_handle_t handle);

stream_buffer_handle_t user_position_guide_buffer_create();
void user_position_guide_buffer_reset(stream_buffer_handle_t handle);
void user_position_guide_buffer_put(stream_buffer_handle_t handle, const kavri_user_position_guide_t* item,
                                    void* user_data);
int user_position_guide_buffer_get(stream_buffer_handle_t handle, kavri_user_position_guide_t** item,
                                   void** user_data);
void user_position_guide_buffer_destroy(stream_buffer_handle_t handle);

stream_buffer_handle_t notification_buffer_create();
void notification_buffer_reset(stream_buffer_handle_t handle);
void notification_buffer_put(stream_buffer_handle_t handle, const kavri_notification_t* item, void* user_data);
int notification_buffer_get(stream_buffer_handle_t handle, kavri_notification_t** item, void** user_data);
void notification_buffer_destroy(stream_buffer_handle_t handle);

stream_buffer_handle_t external_signal_buffer_create();
void external_signal_buffer_reset(stream_buffer_handle_t handle);
void external_signal_buffer_put(stream_buffer_handle_t handle, const external_signal_t* item, void* user_data);
int external_signal_buffer_get(stream_buffer_handle_t handle, external_signal_t** item, void** user_data);
void external_signal_buffer_destroy(stream_buffer_handle_t handle);

stream_buffer_handle_t eye_image_buffer_create();
void eye_image_buffer_reset(stream_buffer_handle_t handle);
void eye_image_buffer_put(stream_buffer_handle_t handle, const eye_image_t* item, void* user_data);
int eye_image_buffer_get(stream_buffer_handle_t handle, eye_image_t** item, void** user_data);
void eye_image_buffer_destroy(stream_buffer_handle_t handle);
