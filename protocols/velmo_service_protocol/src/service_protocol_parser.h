// The vesp parser: bytes received from the local device-engine service, in
// chunks of any size, are gathered in the context's input buffer, cut into
// frames, verified against the schema and decoded into one vesp_message_t
// per frame, handed to the caller's handler in arrival order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocols/velmo_service_protocol/src/service_protocol.h"

// The decoded message types: op_type tags 1 to 44 keep their number; the
// rest are mapped (see vesp_message_type_of_tag).
enum vesp_message_type_t : uint32_t {
  VESP_MESSAGE_NO_OPERATION = 0,
  VESP_MESSAGE_INVALID_OPERATION = 1,
  VESP_MESSAGE_REQUEST_INITIALIZE = 2,
  VESP_MESSAGE_RESPONSE_INITIALIZE = 3,
  VESP_MESSAGE_REQUEST_HEADPOSE_START = 4,
  VESP_MESSAGE_RESPONSE_HEADPOSE_START = 5,
  VESP_MESSAGE_REQUEST_HEADPOSE_STOP = 6,
  VESP_MESSAGE_RESPONSE_HEADPOSE_STOP = 7,
  VESP_MESSAGE_SUBSCRIPTION_HEADPOSE = 8,
  VESP_MESSAGE_REQUEST_GET_DISPLAY_INFO = 9,
  VESP_MESSAGE_RESPONSE_GET_DISPLAY_INFO = 10,
  VESP_MESSAGE_REQUEST_GAZE_POINT_START = 11,
  VESP_MESSAGE_RESPONSE_GAZE_POINT_START = 12,
  VESP_MESSAGE_REQUEST_GAZE_POINT_STOP = 13,
  VESP_MESSAGE_RESPONSE_GAZE_POINT_STOP = 14,
  VESP_MESSAGE_SUBSCRIPTION_GAZE_POINT = 15,
  VESP_MESSAGE_REQUEST_LIST_DEVICES = 16,
  VESP_MESSAGE_RESPONSE_LIST_DEVICES = 17,
  VESP_MESSAGE_REQUEST_LAUNCH_CONFIG_TOOL = 18,
  VESP_MESSAGE_RESPONSE_LAUNCH_CONFIG_TOOL = 19,
  VESP_MESSAGE_REQUEST_LIST_PROFILES = 20,
  VESP_MESSAGE_RESPONSE_LIST_PROFILES = 21,
  VESP_MESSAGE_REQUEST_GET_CURRENT_PROFILE = 22,
  VESP_MESSAGE_RESPONSE_GET_CURRENT_PROFILE = 23,
  VESP_MESSAGE_REQUEST_SET_CURRENT_PROFILE = 24,
  VESP_MESSAGE_RESPONSE_SET_CURRENT_PROFILE = 25,
  VESP_MESSAGE_REQUEST_NOTIFY_STREAM_STATUS = 26,
  VESP_MESSAGE_RESPONSE_NOTIFY_STREAM_STATUS = 27,
  VESP_MESSAGE_REQUEST_WEARABLE_START = 28,
  VESP_MESSAGE_RESPONSE_WEARABLE_START = 29,
  VESP_MESSAGE_REQUEST_WEARABLE_STOP = 30,
  VESP_MESSAGE_RESPONSE_WEARABLE_STOP = 31,
  VESP_MESSAGE_SUBSCRIPTION_WEARABLE = 32,
  VESP_MESSAGE_REQUEST_DEVICE_LIST_CHANGES_START = 33,
  VESP_MESSAGE_RESPONSE_DEVICE_LIST_CHANGES_START = 34,
  VESP_MESSAGE_REQUEST_DEVICE_LIST_CHANGES_STOP = 35,
  VESP_MESSAGE_RESPONSE_DEVICE_LIST_CHANGES_STOP = 36,
  VESP_MESSAGE_SUBSCRIPTION_DEVICE_LIST_CHANGE = 37,
  VESP_MESSAGE_REQUEST_SET_FW_UPGRADE_ALLOWED = 38,
  VESP_MESSAGE_RESPONSE_SET_FW_UPGRADE_ALLOWED = 39,
  VESP_MESSAGE_REQUEST_USER_PRESENCE_START = 40,
  VESP_MESSAGE_RESPONSE_USER_PRESENCE_START = 41,
  VESP_MESSAGE_REQUEST_USER_PRESENCE_STOP = 42,
  VESP_MESSAGE_RESPONSE_USER_PRESENCE_STOP = 43,
  VESP_MESSAGE_SUBSCRIPTION_USER_PRESENCE = 44,
  VESP_MESSAGE_REQUEST_SEND_STATISTICS = 45,
  VESP_MESSAGE_RESPONSE_SEND_STATISTICS = 46,
  VESP_MESSAGE_STREAM_PACKAGE = 48,
  VESP_MESSAGE_PROPERTY_SET_REQUEST = 50,
  VESP_MESSAGE_PROPERTY_SET_RESPONSE = 51,
  VESP_MESSAGE_PROPERTY_GET_REQUEST = 52,
  VESP_MESSAGE_PROPERTY_GET_RESPONSE = 53,
  VESP_MESSAGE_COMMAND_REQUEST = 56,
  VESP_MESSAGE_COMMAND_RESPONSE = 57,
};

// The decoded type of an op_type tag: 1 to 44 unchanged, the head_pose_v2
// family (45 to 49) as the headpose family (4 to 8), 50 and 51 as 45 and 46,
// 54 as 48, 56 to 59 as 50 to 53, 62 and 63 as 56 and 57, anything else 0.
vesp_message_type_t vesp_message_type_of_tag(uint32_t tag);

// Most entries a decoded list keeps (devices, profiles, stream ids).
constexpr uint32_t vesp_max_list_entries = 256;

// Payload records. Operation errors read 0 when absent, 0 to 7 as sent and
// anything above 7 as 1. Pointers are valid during the handler call only:
// texts point into the frame, lists into arrays freed after the handler.
struct vesp_op_error_payload_t {
  vesp_op_error_t error;
};
struct vesp_op_request_initialize_t {
  const char* client_name;  // null when absent
  uint32_t subscription_id;
};
struct vesp_op_response_initialize_t {
  vesp_op_error_t error;
  vesp_feature_flags_t flags;  // 0 or 1; those of wire flags 4, 5, 6 and 14 stay 0
};
struct vesp_op_subscription_headpose_t {
  uint64_t timestamp;
  float position[3];
  float rotation[3];
  uint32_t position_validity;     // absent reads 1
  uint32_t rotation_validity[3];  // likewise
};
struct vesp_op_response_get_display_info_t {
  vesp_op_error_t error;
  const char* display_name;  // null when absent
  uint32_t first_value;
  uint32_t second_value;
};
struct vesp_op_subscription_gaze_point_t {
  uint32_t validity;  // 1 only for a wire 1
  uint64_t timestamp;
  float x;
  float y;
};
struct vesp_op_response_list_devices_t {
  vesp_op_error_t error;
  const vesp_device_info_t* devices;
  uint32_t count;
};
struct vesp_op_request_launch_config_tool_t {
  vesp_config_tool_t tool;  // above 7 reads 3
};
struct vesp_op_response_list_profiles_t {
  vesp_op_error_t error;
  const vesp_profile_t* profiles;  // values as received
  uint32_t count;
};
struct vesp_op_response_get_current_profile_t {
  vesp_op_error_t error;
  const vesp_profile_t* profile;  // values 1 and 2 kept, any other 0
};
struct vesp_op_request_set_current_profile_t {
  const vesp_profile_t* profile;  // as above
};
struct vesp_op_request_notify_stream_status_t {
  const vesp_stream_t* started;  // ids 1 to 14 kept, any other 0
  uint32_t started_count;
  const vesp_stream_t* stopped;
  uint32_t stopped_count;
};
struct vesp_op_subscription_wearable_t {
  uint64_t timestamp;
  uint32_t first_validity;  // 1 only for a wire 1
  float first_vector[3];
  uint32_t second_validity;
  float second_vector[3];
};
struct vesp_op_subscription_device_list_change_t {
  uint64_t device_id;
  char device_text[256];
  uint32_t change_kind;                // above 2 reads 2
  vesp_device_readiness_t readiness;  // above 7 reads 7
};
struct vesp_op_request_set_fw_upgrade_allowed_t {
  uint32_t allowed;
};
struct vesp_op_subscription_user_presence_t {
  uint64_t timestamp;
  vesp_user_presence_status_t presence;  // 1 and 2 kept, any other 0
};
struct vesp_op_request_send_statistics_t {
  char key[256];
  char value[256];
};
// A wearable stream package as decoded: the second time stamp, the two
// plain values and each eye's fourth value are not carried.
struct vesp_wearable_package_t {
  uint64_t timestamp;
  struct eye_t {
    bool first_valid;
    float first_vector[3];
    bool second_valid;
    float second_vector[3];
    bool third_valid;
    float third_value;
    bool fifth_valid;
    float fifth_point[2];
  } eyes[2];
  bool first_valid;
  float first_vector[3];
  bool second_valid;
  float second_vector[3];
};
struct vesp_op_stream_package_t {
  uint32_t kind;  // 6 wearable, 8 advanced gaze
  union {
    vesp_wearable_package_t wearable;
    vesp_advanced_gaze_sample_t advanced_gaze;
  };
};
struct vesp_property_t {
  uint32_t kind;  // 1 display information, 2 display area, 0 another
  vesp_property_value_t value;
};
struct vesp_op_property_set_response_t {
  vesp_op_error_t error;
  uint32_t property;  // property id 0 (or absent) reads 1, 1 reads 2, any other 0
};
struct vesp_op_property_get_request_t {
  uint32_t property;  // as above
};
struct vesp_op_property_get_response_t {
  vesp_op_error_t error;
  vesp_property_t property;
};
struct vesp_op_command_t {
  vesp_op_error_t error;  // responses only
  uint32_t command;       // 1 stream start, 2 stream stop, 0 another
  uint32_t stream;        // 1-based again: absent reads 1, out of range 0
};

struct vesp_message_t {
  uint32_t id;  // 0 when absent
  vesp_message_type_t type;
  union {
    vesp_op_error_payload_t error;  // the types whose table holds only the error
    vesp_op_request_initialize_t request_initialize;
    vesp_op_response_initialize_t response_initialize;
    vesp_op_subscription_headpose_t headpose;
    vesp_op_response_get_display_info_t display_info;
    vesp_op_subscription_gaze_point_t gaze_point;
    vesp_op_response_list_devices_t list_devices;
    vesp_op_request_launch_config_tool_t launch_config_tool;
    vesp_op_response_list_profiles_t list_profiles;
    vesp_op_response_get_current_profile_t current_profile;
    vesp_op_request_set_current_profile_t set_current_profile;
    vesp_op_request_notify_stream_status_t stream_status;
    vesp_op_subscription_wearable_t wearable;
    vesp_op_subscription_device_list_change_t device_list_change;
    vesp_op_request_set_fw_upgrade_allowed_t fw_upgrade_allowed;
    vesp_op_subscription_user_presence_t user_presence;
    vesp_op_request_send_statistics_t statistics;
    vesp_op_stream_package_t stream_package;
    vesp_property_t property_set;
    vesp_op_property_set_response_t property_set_response;
    vesp_op_property_get_request_t property_get;
    vesp_op_property_get_response_t property_get_response;
    vesp_op_command_t command;
  } payload;
};

using vesp_message_handler_t = void (*)(const vesp_message_t* message, void* user_data);

// Appends the bytes to the context's input buffer and hands every whole
// frame to the handler. 0 when every buffered byte was consumed; 1 when part
// of a frame stays buffered; 2 for a null context (not logged), null data, a
// size of 0 or a null handler; 3 for a bad frame (wrong magic or check word,
// a length above 16 MiB, a buffer that does not verify) or when memory for
// the buffer or a list runs out: then every buffered byte is dropped.
vesp_error_t vesp_parse_message(vesp_context_t* context, const void* data, size_t size,
                                vesp_message_handler_t handler, void* user_data);
