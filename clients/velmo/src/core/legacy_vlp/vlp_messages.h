// The legacy tracker protocol's messages: header words, the stream table, the
// decoded package record and its values, the response definitions, and one
// builder per request of the catalogue. Every builder writes one whole request
// into the caller's send buffer and gives its length (24 + payload length),
// or 0 when it does not fit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wpk/libwpk.h"

constexpr uint32_t VLP_PACKAGE_TYPE_REQUEST = 'Q';

enum vlp_package_kind_t : uint32_t {
  VLP_PACKAGE_KIND_UNKNOWN = 0,
  VLP_PACKAGE_KIND_Q = 1,
  VLP_PACKAGE_KIND_R = 2,  // response
  VLP_PACKAGE_KIND_S = 3,  // stream data
  VLP_PACKAGE_KIND_L = 4,
  VLP_PACKAGE_KIND_C = 5,
  VLP_PACKAGE_KIND_N = 6,  // notification
};

// The kind of a package type letter; 0 for any other.
uint32_t vlp_package_kind_from_type(uint32_t package_type);

// Streams: index 1 to 11 in requests, the message id on the wire.
uint32_t vlp_stream_message_id(uint32_t stream_index);  // 0 outside 1 to 11
uint32_t vlp_stream_index(uint32_t message_id);         // 0 for an id not in the table

enum vlp_value_type_t : uint32_t {
  VLP_VALUE_TYPE_NONE = 0,
  VLP_VALUE_TYPE_U32 = 1,
  VLP_VALUE_TYPE_S32 = 2,
  VLP_VALUE_TYPE_U64 = 3,
  VLP_VALUE_TYPE_S64 = 4,
  VLP_VALUE_TYPE_FLOAT = 5,
  VLP_VALUE_TYPE_FLOAT_ARRAY = 6,
  VLP_VALUE_TYPE_STRING = 7,
  VLP_VALUE_TYPE_STRING_ARRAY = 8,
  VLP_VALUE_TYPE_POINT2D = 9,
  VLP_VALUE_TYPE_POINT3D = 10,
  VLP_VALUE_TYPE_UNDECODABLE = 11,  // named by one definition, never decoded
  VLP_VALUE_TYPE_BLOB = 13,
  VLP_VALUE_TYPE_STREAM_TYPE_LIST = 14,
  VLP_VALUE_TYPE_STREAM_COLUMN_LIST = 15,
  VLP_VALUE_TYPE_ROW = 16,
  VLP_VALUE_TYPE_CONFIG_KEY = 18,
  VLP_VALUE_TYPE_EXTENSION_LIST = 20,
  VLP_VALUE_TYPE_KEY_VALUE_PAIRS = 21,
  VLP_VALUE_TYPE_KEY_VALUE_LIST = 22,
  VLP_VALUE_TYPE_U32_PAIR = 23,
  VLP_VALUE_TYPE_U32_PAIR_LIST = 24,
  VLP_VALUE_TYPE_LED_CONFIG_LIST = 25,
  VLP_VALUE_TYPE_REGION_GROUP_LIST = 26,
};

struct vlp_point2d_t {
  float x, y;
};

struct vlp_point3d_t {
  float x, y, z;
};

constexpr size_t VLP_LIST_TEXT_SIZE = 64;        // 63 characters and a NUL
constexpr size_t VLP_KEY_VALUE_TEXT_SIZE = 120;  // 119 characters and a NUL
constexpr size_t VLP_CONFIG_KEY_SIZE = 512;      // 511 characters and a NUL

// Element records of the list values, copies of one node each.
struct vlp_stream_type_t {
  uint32_t stream_index;  // the node's stream message id, through the stream table
  uint32_t value;
  char first_text[VLP_LIST_TEXT_SIZE];
  char second_text[VLP_LIST_TEXT_SIZE];
};

struct vlp_stream_column_t {
  uint32_t id;
  uint32_t first_value;
  uint32_t second_value;
  char first_text[VLP_LIST_TEXT_SIZE];
  char second_text[VLP_LIST_TEXT_SIZE];
};

struct vlp_extension_t {
  uint32_t first;
  uint32_t second;
  char text[VLP_LIST_TEXT_SIZE];
  uint32_t third;
};

struct vlp_key_value_t {
  uint32_t key;
  char value[VLP_KEY_VALUE_TEXT_SIZE];
};

struct vlp_u32_pair_t {
  uint32_t first;
  uint32_t second;
};

struct vlp_led_config_t {
  uint32_t values[3];
  float level;
};

struct vlp_region_group_t {
  uint32_t first;
  float second;
  float third;
  uint32_t rest[6];
};

struct vlp_column_t;

// The size of one element record of a list type; 0 for the other types.
size_t vlp_list_element_size(uint32_t value_type);

// One decoded value. Compact: what does not fit in the union (array
// elements, list records, a configuration key's 512 bytes, texts and blobs)
// lies behind the value records in the parser's values area or in the payload.
struct vlp_value_t {
  uint32_t type;  // vlp_value_type_t
  union {
    uint32_t u32;
    int32_t s32;
    uint64_t u64;
    int64_t s64;
    float f;
    vlp_point2d_t point2d;
    vlp_point3d_t point3d;
    vlp_u32_pair_t u32_pair;
    const char* string;
    // The configuration key's value: its text (511 characters at most and a
    // NUL), or the u32, s32 or double at the start of the 512 bytes.
    const uint8_t* config_key;
    struct {
      uint64_t size;
      const uint8_t* data;
    } blob;
    struct {
      uint32_t count;
      const float* values;
    } float_array;
    struct {
      uint32_t count;
      const char* const* values;
    } string_array;
    struct {
      uint32_t count;
      const vlp_column_t* columns;
    } row;
    // The list types: `count` records of the type's element kind at `elements`.
    struct {
      uint32_t count;
      const void* elements;
    } list;
  } value;
};

struct vlp_column_t {
  uint32_t id;
  vlp_value_t value;
};

struct vlp_package_t {
  uint32_t transaction_id;
  uint32_t kind;          // vlp_package_kind_t
  uint32_t stream;        // stream index of an S package, else 0
  int32_t notification;   // notification code of an N package, else 0
  int32_t value_count;
  const vlp_value_t* values;
};

constexpr uint32_t VLP_MAX_RESPONSE_VALUES = 8;

struct vlp_response_definition_t {
  uint32_t value_count;
  uint32_t value_ids[VLP_MAX_RESPONSE_VALUES];
  uint32_t value_types[VLP_MAX_RESPONSE_VALUES];  // vlp_value_type_t
};

// Fills `out` for a message id of the catalogue or the notification table;
// any other id gets 0 values (the arrays are left as they were).
void vlp_response_definition(uint32_t message_id, vlp_response_definition_t* out);

// The request builders: transaction id, the request's arguments, the send
// buffer and its size; those whose answer carries values take an optional
// definition last, filled when the request was built.
using vlp_def_t = vlp_response_definition_t;
uint32_t vlp_upgrade_channel_protocol(int32_t tid, const uint32_t* versions, uint32_t count, void* buffer, int32_t size, vlp_def_t* def = nullptr);
uint32_t vlp_calibration_start(int32_t tid, void* buffer, int32_t size);
uint32_t vlp_calibration_start_enabled_eye(int32_t tid, uint32_t eye, void* buffer, int32_t size);
uint32_t vlp_calibration_stop(int32_t tid, void* buffer, int32_t size);
uint32_t vlp_calibration_add_point(int32_t tid, float x, float y, uint32_t eye, void* buffer, int32_t size);
uint32_t vlp_calibration_add_point_3d(int32_t tid, float x, float y, float z, uint32_t eye, void* buffer, int32_t size);
uint32_t vlp_calibration_add_point_per_eye(int32_t tid, float x, float y, uint32_t eye, void* buffer, int32_t size);
uint32_t vlp_calibration_clear(int32_t tid, void* buffer, int32_t size);
uint32_t vlp_calibration_calculate_and_set(int32_t tid, void* buffer, int32_t size);
uint32_t vlp_calibration_calculate_and_set_per_eye(int32_t tid, void* buffer, int32_t size);
uint32_t vlp_calibration_remove_point(int32_t tid, float x, float y, uint32_t eye, void* buffer, int32_t size);
uint32_t vlp_calibration_remove_point_3d(int32_t tid, float x, float y, float z, uint32_t eye, void* buffer, int32_t size);
uint32_t vlp_calibration_get_data(int32_t tid, void* buffer, int32_t size, vlp_def_t* def = nullptr);
uint32_t vlp_calibration_set_data(int32_t tid, const void* data, uint32_t length, void* buffer, int32_t size);
uint32_t vlp_xds_enumerate_stream_types(int32_t tid, void* buffer, int32_t size, vlp_def_t* def = nullptr);
uint32_t vlp_xds_enumerate_stream_type_columns(int32_t tid, uint32_t stream_index, void* buffer, int32_t size, vlp_def_t* def = nullptr);
uint32_t vlp_xds_subscribe(int32_t tid, uint32_t stream_index, const uint32_t* columns, uint32_t count, void* buffer, int32_t size);
uint32_t vlp_xds_unsubscribe(int32_t tid, uint32_t stream_index, void* buffer, int32_t size);
uint32_t vlp_config_get_key(int32_t tid, const char* key, void* buffer, int32_t size, vlp_def_t* def = nullptr);
uint32_t vlp_config_get_properties(int32_t tid, void* buffer, int32_t size, vlp_def_t* def = nullptr);
uint32_t vlp_get_capabilities(int32_t tid, void* buffer, int32_t size, vlp_def_t* def = nullptr);
uint32_t vlp_info_get_head_movement_box(int32_t tid, void* buffer, int32_t size, vlp_def_t* def = nullptr);
uint32_t vlp_info_get_unit_information(int32_t tid, void* buffer, int32_t size, vlp_def_t* def = nullptr);
uint32_t vlp_xconfig_get(int32_t tid, void* buffer, int32_t size, vlp_def_t* def = nullptr);
uint32_t vlp_xconfig_set(int32_t tid, const vlp_point3d_t* top_left, const vlp_point3d_t* top_right, const vlp_point3d_t* bottom_left, void* buffer, int32_t size);
uint32_t vlp_info_xconfig_get_writable(int32_t tid, void* buffer, int32_t size, vlp_def_t* def = nullptr);
uint32_t vlp_lens_configuration_set(int32_t tid, const vlp_point3d_t* first, const vlp_point3d_t* second, void* buffer, int32_t size);
uint32_t vlp_lens_configuration_get(int32_t tid, void* buffer, int32_t size, vlp_def_t* def = nullptr);
uint32_t vlp_info_lens_configuration_get_writable(int32_t tid, void* buffer, int32_t size, vlp_def_t* def = nullptr);
uint32_t vlp_info_get_status(int32_t tid, void* buffer, int32_t size, vlp_def_t* def = nullptr);
uint32_t vlp_diagnostics_dump_images(int32_t tid, uint32_t first, uint32_t second, void* buffer, int32_t size);
uint32_t vlp_diagnostics_get_diag(int32_t tid, uint32_t value, void* buffer, int32_t size, vlp_def_t* def = nullptr);
uint32_t vlp_framerate_get(int32_t tid, void* buffer, int32_t size, vlp_def_t* def = nullptr);
uint32_t vlp_framerate_set(int32_t tid, float output_frequency, void* buffer, int32_t size);
uint32_t vlp_framerate_enumerate(int32_t tid, void* buffer, int32_t size, vlp_def_t* def = nullptr);
uint32_t vlp_frequencies_get(int32_t tid, void* buffer, int32_t size, vlp_def_t* def = nullptr);
uint32_t vlp_frequencies_set(int32_t tid, uint32_t output_frequency, uint32_t paired_frequency, void* buffer, int32_t size);
uint32_t vlp_frequencies_enumerate(int32_t tid, void* buffer, int32_t size, vlp_def_t* def = nullptr);
uint32_t vlp_name_get(int32_t tid, void* buffer, int32_t size, vlp_def_t* def = nullptr);
uint32_t vlp_name_set(int32_t tid, const char* name, void* buffer, int32_t size);
uint32_t vlp_extension_enable(int32_t tid, uint32_t extension, void* buffer, int32_t size);
uint32_t vlp_extension_enumerate_available(int32_t tid, void* buffer, int32_t size, vlp_def_t* def = nullptr);
uint32_t vlp_extension_enumerate_enabled(int32_t tid, void* buffer, int32_t size, vlp_def_t* def = nullptr);
uint32_t vlp_lowblinkmode_get(int32_t tid, void* buffer, int32_t size, vlp_def_t* def = nullptr);
uint32_t vlp_lowblinkmode_set(int32_t tid, uint32_t mode, void* buffer, int32_t size);
uint32_t vlp_diode_config_get(int32_t tid, void* buffer, int32_t size, vlp_def_t* def = nullptr);
uint32_t vlp_diode_config_set(int32_t tid, const char* mode, void* buffer, int32_t size);
uint32_t vlp_diode_config_enumerate(int32_t tid, void* buffer, int32_t size, vlp_def_t* def = nullptr);
uint32_t vlp_geometry_mounting_get(int32_t tid, void* buffer, int32_t size, vlp_def_t* def = nullptr);
uint32_t vlp_power_save_activate(int32_t tid, void* buffer, int32_t size);
uint32_t vlp_power_save_deactivate(int32_t tid, void* buffer, int32_t size);
uint32_t vlp_remote_wake_activate(int32_t tid, void* buffer, int32_t size);
uint32_t vlp_remote_wake_deactivate(int32_t tid, void* buffer, int32_t size);
uint32_t vlp_set_tracker_pause_state(int32_t tid, uint32_t paused, void* buffer, int32_t size);
uint32_t vlp_combined_gaze_eye_selection_set(int32_t tid, uint32_t eye, void* buffer, int32_t size);
uint32_t vlp_combined_gaze_eye_selection_get(int32_t tid, void* buffer, int32_t size, vlp_def_t* def = nullptr);
uint32_t vlp_face_type_get(int32_t tid, void* buffer, int32_t size, vlp_def_t* def = nullptr);
uint32_t vlp_face_type_set(int32_t tid, const char* face_type, void* buffer, int32_t size);
uint32_t vlp_face_type_enumerate(int32_t tid, void* buffer, int32_t size, vlp_def_t* def = nullptr);
uint32_t vlp_force_frame_sequence(int32_t tid, int32_t first, int32_t second, void* buffer, int32_t size);
uint32_t vlp_set_algo_box_mode(int32_t tid, int32_t mode, void* buffer, int32_t size);
uint32_t vlp_custom_command(int32_t tid, const void* data, uint32_t length, void* buffer, int32_t size, vlp_def_t* def = nullptr);
