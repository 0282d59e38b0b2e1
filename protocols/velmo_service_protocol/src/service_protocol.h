// vesp, the protocol spoken with the local device-engine service: the codec
// context in caller storage and one builder per message. Each builder writes
// one FlatBuffers buffer (root table `message`), frames it behind a 12-byte
// header and hands the frame to the caller's receiver; all memory goes through
// the context's allocator record. Full library only; C++ callers only.
//
// A context serves one thread at a time: calls on one context must not overlap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "logging/logging_route.h"

enum vesp_error_t : int {
  VESP_ERROR_NO_ERROR = 0,
  VESP_ERROR_NEED_MORE_DATA = 1,
  VESP_ERROR_INVALID_PARAMETER = 2,
  // A bad frame; from a builder: the message could not be built (memory).
  VESP_ERROR_INVALID_DATA = 3,
};

// The value's name; other values "Undefined vesp error (0x%x).", formatted
// into a 64-byte static buffer.
const char* string_from_vesp_error(vesp_error_t error);

// Frame header: magic, payload length N, N XOR magic (little-endian words).
constexpr uint32_t vesp_frame_magic = 0x70736576;  // "vesp" in memory order
constexpr size_t vesp_frame_header_size = 12;
// Caller storage of a context.
constexpr size_t vesp_context_storage_size = 496;

// The caller's allocator: both functions are required.
struct vesp_alloc_t {
  void* user_data;
  void* (*allocate)(void* user_data, size_t size);  // null on failure
  void (*release)(void* user_data, void* block);
};

struct vesp_context_t;

// Receives one finished frame; the bytes belong to the context and are valid
// during the call only.
using vesp_data_receiver_t = void (*)(const void* frame, size_t size, void* user_data);

// Builds a context in `storage` (at least vesp_context_storage_size bytes)
// and points *out_context into it. Without an allocator record the C heap is
// used; a given record must outlive the context. 2 for a null log function
// (silently), for a null output, null or small storage, a record without
// both functions, or when the first buffers cannot be allocated (then
// nothing stays allocated).
vesp_error_t vesp_context_create(vesp_context_t** out_context, void* storage, size_t storage_size,
                                 const vesp_alloc_t* allocator, logging_setup log);
// Frees everything the context holds; 2 for null.
vesp_error_t vesp_context_destroy(vesp_context_t* context);

// Wire enumerations, carried in u32 fields.
using vesp_op_error_t = uint32_t;          // 0 no error to 7; above 7 travels as 1
using vesp_stream_t = uint32_t;            // stream-status ids 1 to 14; others travel as 0
using vesp_config_tool_t = uint32_t;       // 0 to 7; above 7 travels as 3
using vesp_device_readiness_t = uint32_t;  // 0 to 7; above 7 travels as 7
using vesp_user_presence_status_t = int;   // 1 and 2; anything else travels as 0
// Property kinds of the property messages.
enum vesp_property_kind_t : uint32_t {
  VESP_PROPERTY_KIND_DISPLAY_INFO = 1,
  VESP_PROPERTY_KIND_DISPLAY_AREA = 2,
};

// The service's feature flags (response_initialize), 0 or 1 each; the
// comment gives the wire flag (field id) each member travels in.
struct vesp_feature_flags_t {
  uint32_t head_pose;              // 1
  uint32_t display_info;           // 2
  uint32_t flag_15;                // 15
  uint32_t flag_4;                 // 4
  uint32_t flag_5;                 // 5
  uint32_t stream_status;          // 3
  uint32_t flag_6;                 // 6
  uint32_t profiles;               // 7
  uint32_t device_list;            // 8
  uint32_t device_list_changes;    // 9
  uint32_t fw_upgrade_permission;  // 10
  uint32_t flag_11;                // 11
  uint32_t flag_12;                // 12
  uint32_t statistics;             // 13
  uint32_t flag_14;                // 14
};

// One device of response_list_devices; texts are NUL-terminated.
struct vesp_device_info_t {
  char text_1[256];
  char text_2[128];
  char text_3[64];
  char text_4[64];
  char text_5[128];
  char text_6[120];
  uint32_t kind;  // 1 to 3; others travel as 0
  struct display_t {
    char name[64];
    uint32_t first_value;
    uint32_t second_value;
    uint32_t flag;  // travels only when 1
    uint32_t rectangle[4];
  } display;
  vesp_device_readiness_t readiness;
};

struct vesp_profile_t {
  char name[64];  // NUL-terminated
  uint32_t first_value;   // 1 or 2; others travel as 0
  uint32_t second_value;  // likewise
};

// A property value: which member holds it is given by a separate kind.
union vesp_property_value_t {
  struct display_info_t {
    char name[256];  // NUL-terminated
    uint32_t first_value;
    uint32_t second_value;
  } display_info;
  float display_area[3][3];  // three corners of x, y, z
};

// Bool members travel as 1 when non-zero and are left out otherwise.
struct vesp_wearable_eye_t {
  bool first_valid;
  float first_vector[3];
  bool second_valid;
  float second_vector[3];
  bool third_valid;
  float third_value;
  bool fourth_valid;
  float fourth_value;
  bool fifth_valid;
  float fifth_point[2];
};

struct vesp_wearable_sample_t {
  uint64_t first_timestamp;
  uint64_t second_timestamp;
  uint32_t first_value;
  uint32_t second_value;
  vesp_wearable_eye_t eyes[2];
  bool first_valid;
  float first_vector[3];
  bool second_valid;
  float second_vector[3];
};

struct vesp_advanced_gaze_eye_t {
  bool first_valid;
  float first_vector[3];
  float second_vector[3];
  bool third_valid;
  float third_vector[3];
  float fourth_point[2];
  bool fifth_valid;
  float fifth_vector[3];
  bool sixth_valid;
  float sixth_value;
};

struct vesp_advanced_gaze_sample_t {
  uint64_t first_timestamp;
  uint64_t second_timestamp;
  vesp_advanced_gaze_eye_t eyes[2];
};

// Wire values of the caller's enumerations.
uint32_t flatbuf_device_readiness_from_vesp_device_readiness(vesp_device_readiness_t readiness);
uint32_t flatbuf_config_tool_from_vesp_config_tool(vesp_config_tool_t tool);
uint32_t flatbuffer_user_presence_status_from_vesp_user_presence_status(vesp_user_presence_status_t status);

// The builders. Each returns 0 once the frame was handed to the receiver;
// 2 for a null context (not logged) or a refused argument (logged, nothing
// built); 3 when memory ran out (logged, nothing delivered). Message id 0 is
// left out of the message. Pointers not named as checked must be valid.
#define VESP_BUILDER(name, ...) \
  vesp_error_t name(vesp_context_t* context, uint32_t message_id, ##__VA_ARGS__, vesp_data_receiver_t receiver, void* user_data)
#define VESP_EMPTY_BUILDER(name) \
  vesp_error_t name(vesp_context_t* context, uint32_t message_id, vesp_data_receiver_t receiver, void* user_data)

// Operations without fields.
VESP_EMPTY_BUILDER(vesp_request_headpose_start);
VESP_EMPTY_BUILDER(vesp_request_headpose_stop);
VESP_EMPTY_BUILDER(vesp_request_get_display_info);
VESP_EMPTY_BUILDER(vesp_request_gaze_point_start);
VESP_EMPTY_BUILDER(vesp_request_gaze_point_stop);
VESP_EMPTY_BUILDER(vesp_request_list_devices);
VESP_EMPTY_BUILDER(vesp_request_list_profiles);
VESP_EMPTY_BUILDER(vesp_request_get_current_profile);
VESP_EMPTY_BUILDER(vesp_response_notify_stream_status);
VESP_EMPTY_BUILDER(vesp_request_wearable_start);
VESP_EMPTY_BUILDER(vesp_request_wearable_stop);
VESP_EMPTY_BUILDER(vesp_request_device_list_changes_start);
VESP_EMPTY_BUILDER(vesp_request_device_list_changes_stop);
VESP_EMPTY_BUILDER(vesp_request_user_presence_start);
VESP_EMPTY_BUILDER(vesp_request_user_presence_stop);
VESP_EMPTY_BUILDER(vesp_request_head_pose_v2_start);
VESP_EMPTY_BUILDER(vesp_request_head_pose_v2_stop);

// Operations whose only field is the operation error.
VESP_BUILDER(vesp_signal_invalid_operation, vesp_op_error_t error);
VESP_BUILDER(vesp_response_headpose_start, vesp_op_error_t error);
VESP_BUILDER(vesp_response_headpose_stop, vesp_op_error_t error);
VESP_BUILDER(vesp_response_gaze_point_start, vesp_op_error_t error);
VESP_BUILDER(vesp_response_gaze_point_stop, vesp_op_error_t error);
VESP_BUILDER(vesp_response_launch_config_tool, vesp_op_error_t error);
VESP_BUILDER(vesp_response_set_current_profile, vesp_op_error_t error);
VESP_BUILDER(vesp_response_wearable_start, vesp_op_error_t error);
VESP_BUILDER(vesp_response_wearable_stop, vesp_op_error_t error);
VESP_BUILDER(vesp_response_device_list_changes_start, vesp_op_error_t error);
VESP_BUILDER(vesp_response_device_list_changes_stop, vesp_op_error_t error);
VESP_BUILDER(vesp_response_set_fw_upgrade_allowed, vesp_op_error_t error);
VESP_BUILDER(vesp_response_user_presence_start, vesp_op_error_t error);
VESP_BUILDER(vesp_response_user_presence_stop, vesp_op_error_t error);
VESP_BUILDER(vesp_response_head_pose_v2_start, vesp_op_error_t error);
VESP_BUILDER(vesp_response_head_pose_v2_stop, vesp_op_error_t error);
VESP_BUILDER(vesp_response_send_statistics, vesp_op_error_t error);

// The rest; "checked" names the pointers refused when null, in the order
// they are checked (the receiver is checked where it stands).
// Checked: client name, receiver.
VESP_BUILDER(vesp_request_initialize, const char* client_name, uint32_t subscription_id);
// Checked: flags, receiver.
VESP_BUILDER(vesp_response_initialize, vesp_op_error_t error, const vesp_feature_flags_t* flags);
// Validities of 1 are left out (their default). Checked: position, rotation, receiver.
VESP_BUILDER(vesp_subscription_headpose, uint64_t timestamp, const float* position, const float* rotation,
             uint32_t position_validity, const uint32_t* rotation_validity);
VESP_BUILDER(vesp_subscription_head_pose_v2, uint64_t timestamp, const float* position, const float* rotation,
             uint32_t position_validity, const uint32_t* rotation_validity);
// Checked: display name, receiver.
VESP_BUILDER(vesp_response_get_display_info, vesp_op_error_t error, const char* display_name, uint32_t first_value,
             uint32_t second_value);
VESP_BUILDER(vesp_subscription_gaze_point, uint32_t validity, uint64_t timestamp, float x, float y);
VESP_BUILDER(vesp_legacy_subscription_wearable, uint64_t timestamp, uint32_t first_validity, const float* first_vector,
             uint32_t second_validity, const float* second_vector);
VESP_BUILDER(vesp_response_list_devices, vesp_op_error_t error, const vesp_device_info_t* devices, int count);
VESP_BUILDER(vesp_request_launch_config_tool, vesp_config_tool_t tool);
VESP_BUILDER(vesp_response_list_profiles, vesp_op_error_t error, const vesp_profile_t* profiles, int count);
VESP_BUILDER(vesp_response_get_current_profile, vesp_op_error_t error, const vesp_profile_t* profile);
VESP_BUILDER(vesp_request_set_current_profile, const vesp_profile_t* profile);
// Both vectors always travel, empty ones too.
VESP_BUILDER(vesp_request_notify_stream_status, const vesp_stream_t* started, int started_count,
             const vesp_stream_t* stopped, int stopped_count);
// The device id comes before the message id here.
vesp_error_t vesp_subscription_device_list_change(vesp_context_t* context, uint64_t device_id, uint32_t message_id,
                                                  const char* device_text, uint32_t change_kind,
                                                  vesp_device_readiness_t readiness, vesp_data_receiver_t receiver,
                                                  void* user_data);
// True travels only for 1.
VESP_BUILDER(vesp_request_set_fw_upgrade_allowed, int allowed);
VESP_BUILDER(vesp_subscription_user_presence, uint64_t timestamp, vesp_user_presence_status_t presence);
// Checked: receiver, key, value.
VESP_BUILDER(vesp_request_send_statistics, const char* key, const char* value);
// Streams 1 to 8 travel 0-based; any other as 0xFFFFFFFF.
VESP_BUILDER(vesp_request_command_stream_start, uint32_t stream);
VESP_BUILDER(vesp_request_command_stream_stop, uint32_t stream);
VESP_BUILDER(vesp_response_command_stream_start, vesp_op_error_t error, uint32_t stream);
VESP_BUILDER(vesp_response_command_stream_stop, vesp_op_error_t error, uint32_t stream);
VESP_BUILDER(vesp_subscription_wearable, const vesp_wearable_sample_t* sample);
VESP_BUILDER(vesp_subscription_advanced_gaze, const vesp_advanced_gaze_sample_t* sample);
// Property kinds 1 and 2 travel as property ids 0 and 1, any other as
// 0xFFFFFFFF; where a value goes with the kind, another kind is refused.
VESP_BUILDER(vesp_request_property_get, vesp_property_kind_t kind);
VESP_BUILDER(vesp_response_property_get, vesp_op_error_t error, vesp_property_kind_t kind,
             const vesp_property_value_t* value);
VESP_BUILDER(vesp_response_property_get_display_area, vesp_op_error_t error, const float* display_area);
VESP_BUILDER(vesp_request_property_set, vesp_property_kind_t kind, const vesp_property_value_t* value);
VESP_BUILDER(vesp_response_property_set, vesp_op_error_t error, vesp_property_kind_t kind);

#undef VESP_BUILDER
#undef VESP_EMPTY_BUILDER
