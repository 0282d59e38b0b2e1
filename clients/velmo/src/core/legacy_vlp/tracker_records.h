// The records the tracker client's decoders fill from stream packages and
// notifications, the stream ids of its enumerations, and its stream, stream
// type and time-sync operations. A record is lent to its receiver for one
// call; pixel and blob data point into the parser's payload.
#pragma once

#include <cstdint>

#include "clients/velmo/src/core/legacy_vlp/tracker.h"

// The tracker's numbering of stream types (not the vlp stream index).
typedef uint32_t tracker_stream_id_t;
// An id in the tracker's own numbering, to be compared with tracker_stream_id_t values and not
// with a vlp stream index.
constexpr tracker_stream_id_t TRACKER_STREAM_UNLISTED = 13;

// One validity stands for the whole eye here, unlike tracker_wearable_eye_t, which has separate
// ones for origin and direction.
struct tracker_gaze_eye_t {
  vlp_point3d_t gaze_origin;
  vlp_point3d_t eye_position_normalized;
  vlp_point3d_t gaze_point_3d;
  vlp_point2d_t gaze_point_2d;
  float pupil_diameter;
  int32_t validity;
};

// Keeps a value of 0 apart from no value at all: read value only when present is set.
struct tracker_flagged_value_t {
  int32_t present;
  int32_t value;
};

struct tracker_gaze_data_t {
  int64_t timestamp_us;
  tracker_gaze_eye_t left;
  tracker_gaze_eye_t right;
  vlp_point2d_t combined_gaze_point;
  int32_t combined_gaze_point_validity;
  int32_t sync_port_present;
  int32_t sync_port;
  // Takes up two pairs of four bytes each, 16 bytes in all; removing it would move every later
  // member for code built against this layout.
  tracker_flagged_value_t reserved_a[2];
  int32_t column17_present;
  int32_t column17;
  tracker_flagged_value_t reserved_b[2];
  int32_t column20_present;
  int32_t column20;
  // Column 22 stands before column 21, so filling these members by a running column number would
  // swap the two.
  int32_t column22_present;
  int32_t column22;
  int32_t column21_present;
  int32_t column21;
  int32_t left_eyeball_center_present;
  vlp_point3d_t left_eyeball_center;
  int32_t right_eyeball_center_present;
  vlp_point3d_t right_eyeball_center;
  float left_eye_openness;
  int32_t left_eye_openness_validity;
  float right_eye_openness;
  int32_t right_eye_openness_validity;
};

// Only the origin and the direction carry a validity; the pupil diameter, openness and pupil
// position have none in this record.
struct tracker_wearable_eye_t {
  vlp_point3d_t gaze_origin;
  uint32_t gaze_origin_validity;
  vlp_point3d_t gaze_direction;
  uint32_t gaze_direction_validity;
  float pupil_diameter;
  float eye_openness;
  vlp_point2d_t pupil_position;
};

struct tracker_wearable_data_t {
  int64_t timestamp_us;
  uint32_t column15;
  uint32_t column14;
  tracker_wearable_eye_t left;
  tracker_wearable_eye_t right;
  // Presence and validity are two separate questions: whether the record has a combined origin at
  // all, and whether the tracker vouches for it. Check both before using the point.
  uint32_t combined_gaze_origin_present;
  uint32_t combined_gaze_origin_validity;
  vlp_point3d_t combined_gaze_origin;
  uint32_t combined_gaze_direction_present;
  uint32_t combined_gaze_direction_validity;
  vlp_point3d_t combined_gaze_direction;
};

constexpr int32_t TRACKER_MAX_REGION_GROUPS = 10;
constexpr int32_t TRACKER_MAX_LEDS = 64;

// Region groups and LEDs are stored in the record, while for the image data it has only a byte
// count and no pointer. Entries at or past a count are not part of the result. In the column
// arrays the index is the column less the first one: column 5 is column2_to_7[3] and column 13 is
// column9_to_13[4].
struct tracker_image_collection_t {
  int64_t timestamp_us;
  uint32_t column2_to_7[6];
  int32_t region_group_count;  // of region_groups, never above the room there is
  vlp_region_group_t region_groups[TRACKER_MAX_REGION_GROUPS];
  uint32_t column9_to_13[5];
  int32_t led_count;  // of leds, never above the room there is
  vlp_led_config_t leds[TRACKER_MAX_LEDS];
  uint64_t data_size;
};

// Bound reads of the pixels by data_size. Multiplying width by height is done in 32 bits, so 65536
// by 65536 would wrap to 0.
struct tracker_image_t {
  int64_t timestamp_us;
  uint32_t bits_per_pixel;
  uint32_t width;
  uint32_t height;
  uint64_t data_size;
};

struct tracker_clean_ir_t {
  int64_t timestamp_us;
  uint32_t bits_per_pixel;
  uint32_t width;
  uint32_t height;
  uint64_t data_size;
  uint8_t column6_flag;
};

// Starts like tracker_image_t, but two columns come before data_size, so a pointer to one record
// must not be read as the other.
struct tracker_diagnostics_image_t {
  int64_t timestamp_us;
  uint32_t bits_per_pixel;
  uint32_t width;
  uint32_t height;
  uint32_t column5;
  uint32_t column6;
  uint64_t data_size;
};

struct tracker_presence_data_t {
  int64_t timestamp_us;
  int32_t status;
};

// The members run against the column order and differ in width: column 3 is the 32-bit value and
// column 2 the 64-bit one.
struct tracker_digital_syncport_data_t {
  int64_t timestamp_us;
  uint32_t first_value;   // column 3
  uint64_t second_value;  // column 2
};

// Unlike the image records this one carries the data pointer itself, so copying the record does
// not keep the bytes; copy data_size bytes before the receiver returns.
struct tracker_custom_data_t {
  uint32_t stream_number;  // always 0
  uint64_t data_size;
  const void* data;
};

// The numbers are written out and 2 is not among them, so a table indexed by type needs 17 places
// and has to allow for the gap.
enum tracker_notification_type_t : uint32_t {
  TRACKER_NOTIFICATION_CALIBRATION_STARTED = 0,
  TRACKER_NOTIFICATION_CALIBRATION_STOPPED = 1,
  TRACKER_NOTIFICATION_EXCLUSIVE_MODE_ENTERED = 3,
  TRACKER_NOTIFICATION_EXCLUSIVE_MODE_LEFT = 4,
  TRACKER_NOTIFICATION_TRACK_BOX_CHANGED = 5,
  TRACKER_NOTIFICATION_DISPLAY_AREA_CHANGED = 6,
  TRACKER_NOTIFICATION_OUTPUT_FREQUENCY_CHANGED = 7,
  TRACKER_NOTIFICATION_POWER_SAVE_ACTIVATED = 8,
  TRACKER_NOTIFICATION_POWER_SAVE_DEACTIVATED = 9,
  TRACKER_NOTIFICATION_DEVICE_RESUMED = 10,
  TRACKER_NOTIFICATION_DEVICE_PAUSED = 11,
  TRACKER_NOTIFICATION_ENABLED_EYE_CHANGED = 12,
  TRACKER_NOTIFICATION_CALIBRATION_ID_CHANGED = 13,
  TRACKER_NOTIFICATION_FAULTS_CHANGED = 14,
  TRACKER_NOTIFICATION_WARNINGS_CHANGED = 15,
  TRACKER_NOTIFICATION_FACE_TYPE_CHANGED = 16,
};

// Tells which member of the union in tracker_notification_t to read, so that a receiver need not
// derive it from the notification type.
enum tracker_notification_value_type_t : uint32_t {
  TRACKER_NOTIFICATION_VALUE_NONE = 0,
  TRACKER_NOTIFICATION_VALUE_FLOAT = 1,
  TRACKER_NOTIFICATION_VALUE_STATE = 2,
  TRACKER_NOTIFICATION_VALUE_DISPLAY_AREA = 3,
  TRACKER_NOTIFICATION_VALUE_UNSIGNED = 4,
  TRACKER_NOTIFICATION_VALUE_ENABLED_EYE = 5,
  TRACKER_NOTIFICATION_VALUE_TEXT = 6,
};

// The text is the largest member of the notification's union and so sets its size: with the two
// four-byte fields ahead of it, a notification takes 520 bytes whatever it carries.
constexpr size_t TRACKER_NOTIFICATION_TEXT_SIZE = 512;

// Built from vlp_point3d_t, so it cannot be assigned to a tracker_display_area_t; the corners have
// to be copied coordinate by coordinate.
struct tracker_notification_display_area_t {
  vlp_point3d_t top_left;
  vlp_point3d_t top_right;
  vlp_point3d_t bottom_left;
};

struct tracker_notification_t {
  uint32_t type;        // tracker_notification_type_t
  uint32_t value_type;  // tracker_notification_value_type_t
  union {
    int32_t state;
    float frequency;
    tracker_notification_display_area_t display_area;
    uint32_t unsigned_value;
    int32_t enabled_eye;
    char text[TRACKER_NOTIFICATION_TEXT_SIZE];
  } value;
};

// Holds its texts in arrays and has no pointers, so a receiver can keep an entry by plain
// assignment.
struct tracker_stream_type_t {
  tracker_stream_id_t id;
  uint32_t value;
  char name[VLP_LIST_TEXT_SIZE];
  char second_text[VLP_LIST_TEXT_SIZE];
};

struct tracker_stream_type_column_t {
  uint32_t id;
  uint32_t first_value;
  uint32_t second_value;
  char first_text[VLP_LIST_TEXT_SIZE];
  char second_text[VLP_LIST_TEXT_SIZE];
};

typedef void (*tracker_stream_type_receiver_t)(const tracker_stream_type_t* type, void* user_data);
typedef void (*tracker_stream_type_column_receiver_t)(const tracker_stream_type_column_t* column, void* user_data);

// Subscriptions: each asks the tracker for every column of its stream.
tracker_error_t tracker_gaze_start(tracker_t* tracker);
// Gaze packages that arrive ahead of the answer are still decoded while this request waits, so the
// receiver's data has to stay valid until the call returns.
tracker_error_t tracker_gaze_stop(tracker_t* tracker);
tracker_error_t tracker_image_start(tracker_t* tracker);
tracker_error_t tracker_image_stop(tracker_t* tracker);
tracker_error_t tracker_clean_ir_start(tracker_t* tracker);
tracker_error_t tracker_clean_ir_stop(tracker_t* tracker);
tracker_error_t tracker_presence_start(tracker_t* tracker);
tracker_error_t tracker_presence_stop(tracker_t* tracker);
tracker_error_t tracker_wearable_start(tracker_t* tracker);
tracker_error_t tracker_wearable_stop(tracker_t* tracker);
tracker_error_t tracker_custom_stream_start(tracker_t* tracker);
tracker_error_t tracker_custom_stream_stop(tracker_t* tracker);
tracker_error_t tracker_diagnostics_image_start(tracker_t* tracker);
tracker_error_t tracker_diagnostics_image_stop(tracker_t* tracker);
tracker_error_t tracker_digital_syncport_data_start(tracker_t* tracker);
tracker_error_t tracker_digital_syncport_data_stop(tracker_t* tracker);
tracker_error_t tracker_image_collection_start(tracker_t* tracker);
tracker_error_t tracker_image_collection_stop(tracker_t* tracker);

tracker_error_t tracker_enumerate_stream_types(tracker_t* tracker, tracker_stream_type_receiver_t receiver,
                                               void* user_data);
tracker_error_t tracker_enumerate_stream_type_columns(tracker_t* tracker, tracker_stream_id_t stream,
                                                      tracker_stream_type_column_receiver_t receiver, void* user_data);

// One time-sync exchange on the time-sync channel; takes no lock.
struct tracker_timesync_t {
  // The device read its clock somewhere between the two host times, so their midpoint is the usual
  // estimate. With 1000 and 1400 on the host and 5200 on the device, the offset is 5200 - 1200 =
  // 4000, off by at most half the round trip, 200.
  int64_t request_host_time_us;
  int64_t response_host_time_us;
  int64_t device_time_us;
};
tracker_error_t tracker_timesync(tracker_t* tracker, tracker_timesync_t* result);

namespace kavri_tracker {

tracker_stream_id_t stream_id_from_index(uint32_t stream_index);
uint32_t stream_index_from_id(tracker_stream_id_t id);

// The decoders the dispatcher calls, with the tracker owned; each gives 0
// when the package was delivered or ignored.
tracker_error_t decode_stream(tracker_t* tracker, const vlp_package_t& package);
// A failure returned by a decoder does not end the request being waited for: parse_all_added_data
// logs or counts it and goes on to the next package.
tracker_error_t process_gaze(tracker_t* tracker, const vlp_package_t& package);
tracker_error_t process_wearable(tracker_t* tracker, const vlp_package_t& package);
tracker_error_t process_image_collection(tracker_t* tracker, const vlp_package_t& package);
tracker_error_t process_notification(tracker_t* tracker, const vlp_package_t& package);

tracker_error_t ensure_timesync_connected(tracker_t* tracker);

// Lends a record to its receiver: 0 when it took it; OPERATION_FAILED when
// there is none or it refused.
template <class Receiver, class... Args>
tracker_error_t deliver(const tracker_t* tracker, Receiver receiver, Args... args) {
  if (!receiver) return TRACKER_ERROR_OPERATION_FAILED;
  // Only exactly 1 counts as taken; 0, 2 or -1 all become TRACKER_ERROR_OPERATION_FAILED. The
  // arguments are passed by value, so a large record should come in as a pointer.
  return receiver(tracker->config.user_data, args...) == 1 ? TRACKER_ERROR_NO_ERROR : TRACKER_ERROR_OPERATION_FAILED;
}

}  // namespace kavri_tracker
