// The tracker client's device operations: each reads or changes one setting
// of the legacy eye tracker, or runs one of its commands, as one request of
// the request engine. Every operation takes the tracker first, gives a
// tracker_error_t, and holds the tracker for the whole request; receivers run
// on the calling thread during the call and must not call the tracker.
#pragma once

#include <cstddef>
#include <cstdint>

#include "clients/velmo/src/core/legacy_vlp/tracker.h"

// 1 and 2 one eye each, 3 both; sent and received as 1, 2 or 3 (any other
// value as 3).
typedef uint32_t tracker_enabled_eye_t;

// A separate type from vlp_point3d_t with the same three floats. point_of fills it by position in
// x, y, z order, so reordering the members would swap axes without a compile error.
struct tracker_point3d_t {
  float x, y, z;
};

struct tracker_device_info_t {
  char serial_number[128];
  char model[64];
  char generation[64];
  char firmware_version[128];
};

// Three corners fix a flat rectangle, and the fourth follows as top_right + bottom_left -
// top_left: with (10, 5), (0, 0) and (0, 5) that gives (10, 0).
struct tracker_display_area_t {
  tracker_point3d_t top_left;
  tracker_point3d_t top_right;
  tracker_point3d_t bottom_left;
};

struct tracker_lens_configuration_t {
  tracker_point3d_t first;
  tracker_point3d_t second;
};

struct tracker_track_box_t {
  tracker_point3d_t points[8];
};

// Each member is built from four-byte values, so no padding arises: 4 + 4 + 4 + 12 + 12 = 36
// bytes, the size asserted below.
struct tracker_geometry_mounting_t {
  uint32_t first;
  float second;
  float third;
  tracker_point3d_t fourth;
  tracker_point3d_t fifth;
};

struct tracker_extension_t {
  uint32_t first;
  uint32_t second;
  char name[64];
  uint32_t third;
};

// One member per property key, each followed by its valid flag (1 when the
// key was in the answer).
struct tracker_device_properties_t {
  char device_class[120];  // key 0
  int32_t device_class_valid;
  // A 0 here means something only while flag_1_valid is 1; with the valid flag at 0 the key was
  // absent from the answer and the value says nothing.
  int32_t flag_1;  // key 1
  int32_t flag_1_valid;
  char text_3[120];
  int32_t text_3_valid;
  char text_4[120];
  int32_t text_4_valid;
  int32_t gaze_hid_enabled;  // key 5
  int32_t gaze_hid_enabled_valid;
  int32_t flag_7;
  int32_t flag_7_valid;
  // An odd size that holds 64 characters and a NUL. The int32_t after it needs four-byte
  // alignment, so three bytes of padding follow; the 145-byte texts below are padded in the same
  // way.
  char text_8[65];
  int32_t text_8_valid;
  char text_9[65];
  int32_t text_9_valid;
  char text_10[145];
  int32_t text_10_valid;
  char text_11[145];
  int32_t text_11_valid;
};

// Members do not stand in key order (1, 0, 3, 2, 8, 7, 5, 6) and key 4 has no member, so values
// have to be matched by key and not by position. As in the properties, a valid flag separates an
// absent key from a value of 0.
struct tracker_device_status_t {
  int32_t power_save_active;  // key 1
  int32_t power_save_active_valid;
  int32_t remote_wake_active;  // key 0
  int32_t remote_wake_active_valid;
  int32_t device_paused;  // key 3
  int32_t device_paused_valid;
  int32_t exclusive_mode;  // key 2
  int32_t exclusive_mode_valid;
  int32_t calibration_active;  // key 8
  int32_t calibration_active_valid;
  uint32_t calibration_id;  // key 7
  int32_t calibration_id_valid;
  char faults[512];  // key 5
  int32_t faults_valid;
  char warnings[512];  // key 6
  int32_t warnings_valid;
};

// Flag n is 1 when the tracker lists capability n (0 to 5) as "true".
struct tracker_capabilities_t {
  // The capability number is the index, so capability 5 is flags[5], the last one. A seventh
  // capability needs a larger array and changes the 24 bytes asserted below.
  uint32_t flags[6];
};

// Stops the build when a member added to or resized in one of these seven records changes its
// size. For example, the device information is 128 + 64 + 64 + 128 = 384 bytes and the extension 4
// + 4 + 64 + 4 = 76.
static_assert(sizeof(tracker_device_info_t) == 384 && sizeof(tracker_display_area_t) == 36 &&
                  sizeof(tracker_lens_configuration_t) == 24 && sizeof(tracker_track_box_t) == 96 &&
                  sizeof(tracker_geometry_mounting_t) == 36 && sizeof(tracker_extension_t) == 76 &&
                  sizeof(tracker_capabilities_t) == 24,
              "the records keep the sizes callers give storage for");

constexpr size_t TRACKER_CONFIGURATION_KEY_SIZE = 512;
// Part of the parameter type in the getters that take char (*)[TRACKER_NAME_SIZE]: the caller
// passes the address of a 64-byte array, and an array of another length does not compile.
constexpr size_t TRACKER_NAME_SIZE = 64;

// The length is passed because a blob may contain zero bytes. The receivers here take user_data
// last, while those called through deliver in tracker_records.h take it first.
typedef void (*tracker_blob_receiver_t)(const void* data, size_t length, void* user_data);
// Returns nothing, so a receiver cannot end an enumeration early; one that has found its pair has
// to ignore the calls that follow.
typedef void (*tracker_frequency_pair_receiver_t)(uint32_t output, uint32_t paired, void* user_data);
typedef void (*tracker_output_frequency_receiver_t)(float frequency, void* user_data);
typedef void (*tracker_text_receiver_t)(const char* text, void* user_data);
typedef void (*tracker_extension_receiver_t)(const tracker_extension_t* extension, void* user_data);

// Device information and settings (tracker_get_protocol_version: tracker.h).
tracker_error_t tracker_get_device_info(tracker_t* tracker, tracker_device_info_t* info);
// While a request waits for its answer, process_until_response also dispatches stream packages and
// notifications that arrive first, so the receivers of the tracker's configuration can run inside
// this call.
tracker_error_t tracker_get_display_area(tracker_t* tracker, tracker_display_area_t* area);
// A timeout leaves open whether the tracker took the change. Its late answer is dropped because
// the id no longer matches: if request 41 times out and 42 is waiting, an answer carrying 41 is
// skipped. Reading the area back settles it.
tracker_error_t tracker_set_display_area(tracker_t* tracker, const tracker_display_area_t* area);
tracker_error_t tracker_display_area_writable(tracker_t* tracker, uint32_t* writable);
tracker_error_t tracker_get_lens_configuration(tracker_t* tracker, tracker_lens_configuration_t* lens);
tracker_error_t tracker_set_lens_configuration(tracker_t* tracker, const tracker_lens_configuration_t* lens);
tracker_error_t tracker_lens_configuration_writable(tracker_t* tracker, uint32_t* writable);
tracker_error_t tracker_get_track_box(tracker_t* tracker, tracker_track_box_t* box);
tracker_error_t tracker_get_device_name(tracker_t* tracker, char (*name)[TRACKER_NAME_SIZE]);
tracker_error_t tracker_set_device_name(tracker_t* tracker, const char* name);
tracker_error_t tracker_get_geometry_mounting(tracker_t* tracker, tracker_geometry_mounting_t* mounting);
tracker_error_t tracker_get_properties(tracker_t* tracker, tracker_device_properties_t* properties);
tracker_error_t tracker_get_status(tracker_t* tracker, tracker_device_status_t* status);
tracker_error_t tracker_get_capabilities(tracker_t* tracker, tracker_capabilities_t* capabilities);
// The output comes before the key, and no size is passed for it, so the compiler cannot check the
// storage behind value.
tracker_error_t tracker_get_configuration_key(tracker_t* tracker, uint8_t* value, const char* key);

// Calibration.
tracker_error_t tracker_calibration_start(tracker_t* tracker);
// An eye of 0 or 7 is not rejected but goes out as 3, both eyes.
tracker_error_t tracker_calibration_start_ex(tracker_t* tracker, tracker_enabled_eye_t eye);
tracker_error_t tracker_calibration_add_point(tracker_t* tracker, float x, float y);
tracker_error_t tracker_calibration_add_point_3d(tracker_t* tracker, float x, float y, float z);
tracker_error_t tracker_calibration_add_point_per_eye(tracker_t* tracker, float x, float y, tracker_enabled_eye_t eye,
                                                      tracker_enabled_eye_t* collected);
// Adding a point gives back no handle, so the caller has to keep the coordinates it added in order
// to name the point here.
tracker_error_t tracker_calibration_remove_point(tracker_t* tracker, float x, float y);
tracker_error_t tracker_calibration_remove_point_3d(tracker_t* tracker, float x, float y, float z);
tracker_error_t tracker_calibration_remove_point_per_eye(tracker_t* tracker, float x, float y,
                                                         tracker_enabled_eye_t eye);
tracker_error_t tracker_calibration_clear(tracker_t* tracker);
tracker_error_t tracker_calibration_compute_and_apply(tracker_t* tracker);
tracker_error_t tracker_calibration_compute_and_apply_per_eye(tracker_t* tracker, tracker_enabled_eye_t* computed);
tracker_error_t tracker_calibration_stop(tracker_t* tracker);
// The blob has to fit the send buffer along with the rest of the request. A builder that runs out
// of room gives length 0, which send_and_retrieve_response reports as TRACKER_ERROR_INTERNAL
// before anything is sent. ensure_send_buffer_size makes room and must run before held_request,
// which reads the buffer and its size.
tracker_error_t tracker_calibration_apply(tracker_t* tracker, const void* data, size_t length);
// Handing the blob to a receiver spares the caller from knowing its size beforehand; a caller that
// wants to keep the data copies it during the call.
tracker_error_t tracker_calibration_retrieve(tracker_t* tracker, tracker_blob_receiver_t receiver, void* user_data);

// Frequencies.
tracker_error_t tracker_enumerate_frequencies(tracker_t* tracker, tracker_frequency_pair_receiver_t receiver,
                                              void* user_data);
tracker_error_t tracker_get_frequencies(tracker_t* tracker, uint32_t* output, uint32_t* paired);
tracker_error_t tracker_set_frequencies(tracker_t* tracker, uint32_t output, uint32_t paired);
tracker_error_t tracker_enumerate_output_frequencies(tracker_t* tracker, tracker_output_frequency_receiver_t receiver,
                                                     void* user_data);
tracker_error_t tracker_set_output_frequency(tracker_t* tracker, float frequency);
tracker_error_t tracker_get_output_frequency(tracker_t* tracker, float* frequency);

// Modes, types and extensions.
tracker_error_t tracker_get_lowblinkmode(tracker_t* tracker, uint32_t* mode);
tracker_error_t tracker_set_lowblinkmode(tracker_t* tracker, uint32_t mode);
tracker_error_t tracker_get_illumination_mode(tracker_t* tracker, char (*mode)[TRACKER_NAME_SIZE]);
tracker_error_t tracker_set_illumination_mode(tracker_t* tracker, const char* mode);
tracker_error_t tracker_enumerate_illumination_modes(tracker_t* tracker, tracker_text_receiver_t receiver,
                                                     void* user_data);
tracker_error_t tracker_get_face_type(tracker_t* tracker, char (*face_type)[TRACKER_NAME_SIZE]);
tracker_error_t tracker_set_face_type(tracker_t* tracker, const char* face_type);
tracker_error_t tracker_enumerate_face_types(tracker_t* tracker, tracker_text_receiver_t receiver, void* user_data);
tracker_error_t tracker_enumerate_extensions(tracker_t* tracker, tracker_extension_receiver_t receiver,
                                             void* user_data);
tracker_error_t tracker_enumerate_enabled_extensions(tracker_t* tracker, tracker_extension_receiver_t receiver,
                                                     void* user_data);
// An extension cannot be enabled from inside an enumeration's receiver, since the tracker is still
// held there. Note what is needed and call this once the enumeration has returned.
tracker_error_t tracker_enable_extension(tracker_t* tracker, uint32_t extension);
tracker_error_t tracker_get_enabled_eye(tracker_t* tracker, tracker_enabled_eye_t* eye);
tracker_error_t tracker_set_enabled_eye(tracker_t* tracker, tracker_enabled_eye_t eye);

// Commands.
tracker_error_t tracker_send_custom_command(tracker_t* tracker, void* data, size_t length,
                                            tracker_blob_receiver_t receiver, void* user_data);
// The long diagnostics deadline applies only while config.response_timeout_ms is 0. Any other
// setting replaces a non-zero timeout, so 2000 ms shortens the wait from 45,000,000 to 2,000,000
// microseconds.
tracker_error_t tracker_diagnostics_dump_images(tracker_t* tracker, int first, int second);
tracker_error_t tracker_diagnostics_get_data(tracker_t* tracker, int selector, tracker_blob_receiver_t receiver,
                                             void* user_data);
tracker_error_t tracker_pause_device(tracker_t* tracker);
tracker_error_t tracker_resume_device(tracker_t* tracker);
tracker_error_t tracker_power_save_activate(tracker_t* tracker);
tracker_error_t tracker_power_save_deactivate(tracker_t* tracker);
tracker_error_t tracker_remote_wake_activate(tracker_t* tracker);
tracker_error_t tracker_remote_wake_deactivate(tracker_t* tracker);
tracker_error_t tracker_force_frame_sequence(tracker_t* tracker, int first, int second);
tracker_error_t tracker_set_algo_box_mode(tracker_t* tracker, int mode);

namespace kavri_tracker {
// The diagnostics requests' bound: the longest deadline of the request
// engine, so a silent tracker that stays connected cannot hold the caller.
constexpr int64_t kDiagnosticsTimeoutUs = 45000000;
}  // namespace kavri_tracker
