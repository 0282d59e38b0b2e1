// Device-engine samples into research records: the conversions of the stream
// modules, pure and the same on every delivering thread. Compiled per library
// (the gaze record and the notification numbers differ).
#pragma once

#include <cstdint>

#include "kavri/kavri_orv.h"
#include "kavri/kavri_streams.h"

// The quiet NaN with the bits 0x7FC00000.
float research_nan();

// Time stamps are the caller's: device time copied, system time converted.
void convert_gaze_data(const kavri_gaze_data_t& in, int64_t system_time_stamp, KavriOrvGazeData* out);
// The guide the full library derives from a gaze sample.
void convert_gaze_to_user_position_guide(const kavri_gaze_data_t& in, KavriOrvUserPositionGuide* out);
void convert_user_position_guide(const kavri_user_position_guide_t& in, KavriOrvUserPositionGuide* out);
void convert_hmd_gaze_data(const kavri_wearable_advanced_data_t& in, int64_t system_time_stamp,
                           KavriOrvHMDGazeData* out);
void convert_eye_openness(const kavri_absolute_eye_openness_t& in, int64_t system_time_stamp,
                          KavriOrvEyeOpennessData* out);
// Zero-filled record of the library's numbering; type 11 for what is never
// delivered (unknown types logged).
void convert_ve_notification(const kavri_notification_t& in, KavriOrvNotification* out);

// Meta kinds and stream-error sources of the modules in this library.
struct stream_module_numbers_t {
  uint32_t gaze_kind;
  uint32_t user_position_guide_kind;
  uint32_t eye_openness_kind;
  int gaze_source;
  int external_signal_source;
  int notification_source;
  int user_position_guide_source;
  int eye_openness_source;
  int hmd_gaze_source;  // -1: no such stream
};
const stream_module_numbers_t& stream_module_numbers();

// Width, height and bottom right from three corners. Exported under this name
// (see kavri_time.h).
KAVRI_EXPORT void display_area_convert_coordinates_to_display_area(const float top_left[3], const float bottom_left[3],
                                                                   const float top_right[3],
                                                                   KavriResearchDisplayArea* out);
