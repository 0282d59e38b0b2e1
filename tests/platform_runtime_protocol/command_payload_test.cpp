// Command request and response payloads: every record against a frame
// written by hand, the version rules, the caps on what a peer announces, and
// what the encoder refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/platform_runtime_protocol/payload_frames.h"
#include "tests/support/golden.h"
#include "tests/support/log_recorder.h"

namespace {

using namespace kavri_test;

// Records are compared as raw bytes over their full size, so a built record starts from the
// library's initial state before a builder fills it. A field the builder leaves alone, an unused
// array slot or the tail behind a short text then has a defined value to be compared with.
prp_message_t zeroed_message() {
  prp_message_t message;
  prp_init_message(&message);
  return message;
}

// Fills the header and hands back the payload union, so the caller picks the member that fits the
// command; nothing checks that choice. The transaction id is derived from the command, so cases
// get different ids: command 3 travels as 0x203. The reference points into m and must not outlive
// it.
prp_command_request_union_t& request(prp_message_t& m, prp_command_enum_t command) {
  m.transaction_id = 0x200 + command;
  m.operation = PRP_OPERATION_ENUM_COMMAND_REQUEST;
  m.kind = command;
  return m.payload.command_request;
}

// Counterpart of request() with ids from 0x300 up, so command 3 gets 0x303. The command goes into
// response_kind, not kind, and blocks_of() switches on that field. The result defaults to 0; cases
// that carry an error code pass it in.
prp_command_response_union_t& response(prp_message_t& m, prp_command_enum_t command, uint32_t result = 0) {
  m.transaction_id = 0x300 + command;
  m.operation = PRP_OPERATION_ENUM_COMMAND_RESPONSE;
  m.result = result;
  m.response_kind = command;
  return m.payload.command_response;
}

// Stores the pointer without copying, so the bytes must outlive the message. That is why the blobs
// used by the builders are namespace constants or static. The length counts bytes, not characters:
// kProcessName has four 32-bit characters and gives 16.
prp_command_data_block_t block(const void* data, uint64_t length) { return prp_command_data_block_t{data, length}; }

// "app" as 32-bit characters with the zero character.
const uint32_t kProcessName[] = {'a', 'p', 'p', 0};
// The blobs are spelled as character lists, so no terminating zero is added and sizeof gives the
// exact payload length, 5 here. That is no multiple of four, which makes this blob useful for the
// padding test.
const uint8_t kHello[] = {'h', 'e', 'l', 'l', 'o'};
const uint8_t kRun[] = {'/', 'r', 'u', 'n'};
const uint8_t kCalibration[] = {1, 2, 3, 4, 5, 6, 7, 8};
const uint8_t kAbc[] = {'a', 'b', 'c'};
const uint8_t kRetrieved[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02};
const uint8_t kImage0[] = {1, 2, 3, 4};
const uint8_t kImage1[] = {0xAA, 0xBB};
const uint8_t kLog[] = {'b', 'o', 'o', 't', '\n'};

// With latest false, the path and the field of use keep their initial values, as in the shorter
// frame of version 0. The version tests combine this flag with a different decoding version, so it
// describes the record's content and not the version in use.
void build_connect_request(prp_message_t& m, bool latest) {
  auto& connect = request(m, PRP_COMMAND_ENUM_DEVICE_CONNECT).device_connect;
  connect.subscription_client_id = 7;
  connect.client_version = {4, 24, 0, 33};
  connect.process_id = 4242;
  connect.process_name = block(kProcessName, sizeof kProcessName);
  if (latest) {
    connect.path = block(kRun, sizeof kRun);
    connect.field_of_use = PRP_FIELD_OF_USE_STORE_OR_TRANSFER_TRUE;
  }
}

// Each count has to match the number of entries filled beside it. The two list kinds that are not
// touched here stay at count zero and so cover the empty list. The latest flag adds nothing but
// the short device texts.
void build_connect_response(prp_message_t& m, bool latest) {
  auto& c = response(m, PRP_COMMAND_ENUM_DEVICE_CONNECT).device_connect;
  std::strcpy(c.runtime_build_version, "1.2.3");
  c.property_get_count = 2;
  c.property_gets[0] = PRP_PROPERTY_ENUM_DISPLAY_AREA;
  c.property_gets[1] = PRP_PROPERTY_ENUM_DEVICE_NAME;
  c.property_set_count = 1;
  c.property_sets[0] = PRP_PROPERTY_ENUM_DEVICE_NAME;
  c.property_enumeration_count = 1;
  c.property_enumerations[0] = PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY;
  c.stream_count = 2;
  c.streams[0] = PRP_STREAM_ENUM_GAZE_POINT;
  c.streams[1] = PRP_STREAM_ENUM_ADVANCED_GAZE;
  c.command_count = 3;
  c.commands[0] = PRP_COMMAND_ENUM_DEVICE_CONNECT;
  c.commands[1] = PRP_COMMAND_ENUM_STREAM_START;
  c.commands[2] = PRP_COMMAND_ENUM_TIMESTAMP_GET;
  c.compound_stream_count = 1;
  // A nested list: this entry has its own stream count, separate from the outer count of compound
  // streams, and both must be set for the two streams to travel.
  c.compound_streams[0].compound_stream = PRP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ;
  c.compound_streams[0].stream_count = 2;
  c.compound_streams[0].streams[0] = PRP_STREAM_ENUM_USER_POSITION_GUIDE_XY;
  c.compound_streams[0].streams[1] = PRP_STREAM_ENUM_USER_POSITION_GUIDE_Z;
  std::strcpy(c.device_info.serial_number, "SN1");
  std::strcpy(c.device_info.model, "M");
  std::strcpy(c.device_info.generation, "G2");
  std::strcpy(c.device_info.firmware_version, "fw");
  if (latest) {
    // Slot 2 is left empty between filled slots, so a decoder that packed the texts together would
    // put "defg" in the wrong place. The lengths 1, 2 and 4 also differ, which exercises the step
    // from one text to the next.
    std::strcpy(c.device_info.short_texts[0], "a");
    std::strcpy(c.device_info.short_texts[1], "bc");
    std::strcpy(c.device_info.short_texts[3], "defg");
  }
  std::strcpy(c.device_info_internal.texts[0], "i1");
  c.geometry_mounting.value_1 = -1;
  // A local array is enough here, unlike for a block, because memcpy puts the values into the
  // record itself. The numbers are exactly representable as floats, so comparing their bytes
  // involves no rounding.
  const float geometry[8] = {0.5f, 2.0f, 3.0f, -1.5f, 0.0f, 100.0f, 60.0f, 120.0f};
  std::memcpy(c.geometry_mounting.values, geometry, sizeof geometry);
  c.reserved_value_count = 1;
  c.reserved_values[0] = 0xAA;
  c.reserved_value = 7;
}

// Describes what decoding yields, not what the frame holds: the second name is longer in the frame
// than in this record. The table therefore marks the case as decode only.
void build_diagnostic_images(prp_message_t& m) {
  auto& images = response(m, PRP_COMMAND_ENUM_DIAGNOSTIC_IMAGES_RETRIEVE).diagnostic_images_retrieve;
  images.count = 2;
  images.images[0].data = block(kImage0, sizeof kImage0);
  std::strcpy(images.images[0].name, "eye_left");
  images.images[1].data = block(kImage1, sizeof kImage1);
  std::strcpy(images.images[1].name, "cam_overv");  // "cam_overview" keeps 9 characters
}

// One row of the table shared by the encoding and the decoding test. The builder is a plain
// function pointer, so a lambda used for it cannot capture anything and must take its data from
// constants or statics. The defaults let a row name just its file and builder when it uses the
// latest version and encodes back.
struct GoldenCase {
  const char* file;
  void (*build)(prp_message_t&);
  int32_t version = kLatest;
  bool encodes = true;  // false: the record does not give back the frame
};

// Members of a union share one address, so writing the first four bytes sets the value whatever
// the member is called. This serves commands whose records have different names and value types,
// such as a stream or a plain number.
void value_request(prp_message_t& m, prp_command_enum_t command, uint32_t value) {
  // Every one-value request record is a single 32-bit word.
  std::memcpy(&request(m, command), &value, sizeof value);
}

// The same write into the response union. The result stays 0, so a response with both a value and
// an error code needs a builder of its own.
void value_response(prp_message_t& m, prp_command_enum_t command, uint32_t value) {
  std::memcpy(&response(m, command), &value, sizeof value);
}

// The macro pastes command and value into a lambda without captures, which is what allows its
// conversion to the function pointer in GoldenCase. Records with several fields are written out as
// full rows instead. Here only the header is set and the returned union is ignored.
#define EMPTY_REQUEST(file, command) {file, [](prp_message_t& m) { request(m, command); }}
#define VALUE_REQUEST(file, command, value) {file, [](prp_message_t& m) { value_request(m, command, value); }}
// Takes a result code, because a response without a payload can still report an error; the value
// variant below leaves the result at 0.
#define EMPTY_RESPONSE(file, command, result) {file, [](prp_message_t& m) { response(m, command, result); }}
#define VALUE_RESPONSE(file, command, value) {file, [](prp_message_t& m) { value_response(m, command, value); }}

// Each builder holds the values written in the comments of its file.
const GoldenCase kGoldenCases[] = {
    EMPTY_REQUEST("request_00_invalid", PRP_COMMAND_ENUM_INVALID),
    {"request_01_device_connect_v0", [](prp_message_t& m) { build_connect_request(m, false); }, 0},
    {"request_01_device_connect_latest", [](prp_message_t& m) { build_connect_request(m, true); }},
    {"request_02_custom",
     [](prp_message_t& m) {
       // The row after this one uses the same command id without a blob. Together they check that
       // a block of five bytes and an absent block are told apart in both directions.
       auto& custom = request(m, PRP_COMMAND_ENUM_CUSTOM).custom;
       custom.command_id = 0x1234;
       custom.data = block(kHello, sizeof kHello);
     }},
    {"request_02_custom_absent_data",
     [](prp_message_t& m) { request(m, PRP_COMMAND_ENUM_CUSTOM).custom.command_id = 0x1234; }},
    VALUE_REQUEST("request_03_stream_start", PRP_COMMAND_ENUM_STREAM_START, PRP_STREAM_ENUM_GAZE_POINT),
    VALUE_REQUEST("request_04_stream_stop", PRP_COMMAND_ENUM_STREAM_STOP, PRP_STREAM_ENUM_ADVANCED_GAZE),
    VALUE_REQUEST("request_05_property_notifications_start", PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_START,
                  PRP_PROPERTY_ENUM_DEVICE_NAME),
    VALUE_REQUEST("request_06_property_notifications_stop", PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_STOP,
                  PRP_PROPERTY_ENUM_FAULTS),
    VALUE_REQUEST("request_07_custom_stream_start", PRP_COMMAND_ENUM_CUSTOM_STREAM_START, 0x4242),
    VALUE_REQUEST("request_08_custom_stream_stop", PRP_COMMAND_ENUM_CUSTOM_STREAM_STOP, 7),
    EMPTY_REQUEST("request_09_calibration_start", PRP_COMMAND_ENUM_CALIBRATION_START),
    EMPTY_REQUEST("request_10_calibration_stop", PRP_COMMAND_ENUM_CALIBRATION_STOP),
    {"request_11_calibration_collect_data_2d",
     [](prp_message_t& m) {
       // The braces assign the members in declaration order. Both values have exact float
       // representations and differ in sign and size, so swapped coordinates would show in the
       // bytes.
       request(m, PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_2D).calibration_collect_data_2d = {0.5f, -0.25f};
     }},
    {"request_12_calibration_collect_data_3d",
     [](prp_message_t& m) {
       request(m, PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_3D).calibration_collect_data_3d = {1.0f, 2.0f, 3.0f};
     }},
    {"request_13_calibration_discard_data_2d",
     [](prp_message_t& m) {
       request(m, PRP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_2D).calibration_discard_data_2d = {1.0f, 2.0f};
     }},
    {"request_14_calibration_discard_data_3d",
     [](prp_message_t& m) {
       request(m, PRP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_3D).calibration_discard_data_3d = {-1.5f, 0.5f, 600.0f};
     }},
    EMPTY_REQUEST("request_15_calibration_clear", PRP_COMMAND_ENUM_CALIBRATION_CLEAR),
    EMPTY_REQUEST("request_16_calibration_compute_and_apply", PRP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY),
    EMPTY_REQUEST("request_17_calibration_retrieve", PRP_COMMAND_ENUM_CALIBRATION_RETRIEVE),
    {"request_18_calibration_apply",
     [](prp_message_t& m) {
       request(m, PRP_COMMAND_ENUM_CALIBRATION_APPLY).calibration_apply.data = block(kCalibration, sizeof kCalibration);
     }},
    EMPTY_REQUEST("request_21_diagnostic_images_retrieve", PRP_COMMAND_ENUM_DIAGNOSTIC_IMAGES_RETRIEVE),
    EMPTY_REQUEST("request_22_timestamp_get", PRP_COMMAND_ENUM_TIMESTAMP_GET),
    VALUE_REQUEST("request_23_compound_stream_start", PRP_COMMAND_ENUM_COMPOUND_STREAM_START,
                  PRP_COMPOUND_STREAM_ENUM_WEARABLE),
    VALUE_REQUEST("request_24_compound_stream_stop", PRP_COMMAND_ENUM_COMPOUND_STREAM_STOP,
                  PRP_COMPOUND_STREAM_ENUM_WEARABLE_ADVANCED),
    EMPTY_REQUEST("request_25_logs_retrieve", PRP_COMMAND_ENUM_LOGS_RETRIEVE),
    VALUE_REQUEST("request_26_face_id_enroll_clear", PRP_COMMAND_ENUM_FACE_ID_ENROLL_CLEAR, 5),
    VALUE_REQUEST("request_27_face_id_enroll", PRP_COMMAND_ENUM_FACE_ID_ENROLL, 0x01020304),
    {"request_28_calibration_collect_data_per_eye_2d",
     [](prp_message_t& m) {
       request(m, PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_PER_EYE_2D).calibration_collect_data_per_eye_2d = {
           1, 0.5f, -0.25f};
     }},
    {"request_29_calibration_discard_data_per_eye_2d",
     [](prp_message_t& m) {
       request(m, PRP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_PER_EYE_2D).calibration_discard_data_per_eye_2d = {
           2, 100.0f, 60.0f};
     }},
    EMPTY_REQUEST("request_30_calibration_compute_and_apply_per_eye",
                  PRP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY_PER_EYE),
    {"request_31_force_frame_sequence",
     [](prp_message_t& m) {
       // The two halves of the second value differ, so words or bytes written in the wrong order
       // cannot match the frame.
       request(m, PRP_COMMAND_ENUM_FORCE_FRAME_SEQUENCE).force_frame_sequence = {3, 0xFFFF0000};
     }},
    VALUE_REQUEST("request_32_set_algo_box_mode", PRP_COMMAND_ENUM_SET_ALGO_BOX_MODE, 2),
    VALUE_REQUEST("request_33_algo_debug_stream_start", PRP_COMMAND_ENUM_ALGO_DEBUG_STREAM_START, 9),
    VALUE_REQUEST("request_34_algo_debug_stream_stop", PRP_COMMAND_ENUM_ALGO_DEBUG_STREAM_STOP, 0xFFFFFFFF),

    EMPTY_RESPONSE("response_00_invalid", PRP_COMMAND_ENUM_INVALID, PRP_ERROR_ENUM_UNKNOWN_OPERATION),
    {"response_01_device_connect_v0", [](prp_message_t& m) { build_connect_response(m, false); }, 0},
    {"response_01_device_connect_latest", [](prp_message_t& m) { build_connect_response(m, true); }},
    {"response_02_custom",
     [](prp_message_t& m) {
       auto& custom = response(m, PRP_COMMAND_ENUM_CUSTOM).custom;
       custom.value = 9;
       custom.data = block(kAbc, sizeof kAbc);
     }},
    VALUE_RESPONSE("response_03_stream_start", PRP_COMMAND_ENUM_STREAM_START, 1),
    VALUE_RESPONSE("response_04_stream_stop", PRP_COMMAND_ENUM_STREAM_STOP, 0),
    {"response_05_property_notifications_start",
     [](prp_message_t& m) {
       // The property selects which member of the value union is encoded, so it must agree with
       // the member filled below. Encoding goes by the property alone.
       auto& start = response(m, PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_START).property_notifications_start;
       start.property = PRP_PROPERTY_ENUM_DEVICE_NAME;
       std::strcpy(start.value.device_name.text, "Lab tracker");
     }},
    {"response_05_property_notifications_start_listener",
     [](prp_message_t& m) {
       // Only the property is named and no value is filled in, yet the record has to encode. This
       // differs from the property used at the end of the last test, which has no value record and
       // is refused.
       response(m, PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_START).property_notifications_start.property =
           PRP_PROPERTY_ENUM_REMOTE_CAMERA_LISTENER;
     }},
    VALUE_RESPONSE("response_06_property_notifications_stop", PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_STOP, 2),
    VALUE_RESPONSE("response_07_custom_stream_start", PRP_COMMAND_ENUM_CUSTOM_STREAM_START, 42),
    VALUE_RESPONSE("response_08_custom_stream_stop", PRP_COMMAND_ENUM_CUSTOM_STREAM_STOP, 0xFFFFFFFF),
    EMPTY_RESPONSE("response_09_calibration_start", PRP_COMMAND_ENUM_CALIBRATION_START, 0),
    EMPTY_RESPONSE("response_10_calibration_stop", PRP_COMMAND_ENUM_CALIBRATION_STOP, 0),
    EMPTY_RESPONSE("response_11_calibration_collect_data_2d", PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_2D,
                   PRP_ERROR_ENUM_CALIBRATION_INPROGRESS),
    EMPTY_RESPONSE("response_12_calibration_collect_data_3d", PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_3D, 0),
    EMPTY_RESPONSE("response_13_calibration_discard_data_2d", PRP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_2D, 0),
    EMPTY_RESPONSE("response_14_calibration_discard_data_3d", PRP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_3D, 0),
    EMPTY_RESPONSE("response_15_calibration_clear", PRP_COMMAND_ENUM_CALIBRATION_CLEAR, 0),
    EMPTY_RESPONSE("response_16_calibration_compute_and_apply", PRP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY,
                   PRP_ERROR_ENUM_OPERATION_FAILED),
    {"response_17_calibration_retrieve",
     [](prp_message_t& m) {
       response(m, PRP_COMMAND_ENUM_CALIBRATION_RETRIEVE).calibration_retrieve.data =
           block(kRetrieved, sizeof kRetrieved);
     }},
    EMPTY_RESPONSE("response_18_calibration_apply", PRP_COMMAND_ENUM_CALIBRATION_APPLY, 0),
    // The record keeps 9 characters of the second name, so it encodes shorter.
    {"response_21_diagnostic_images_retrieve", build_diagnostic_images, kLatest, false},
    {"response_22_timestamp_get",
     [](prp_message_t& m) {
       // The value needs more than 32 bits: its upper word is 0x123 and its lower word 0x45678ABC.
       // A timestamp cut to one word, or with its words swapped, would fail the comparison.
       response(m, PRP_COMMAND_ENUM_TIMESTAMP_GET).timestamp_get.timestamp = 0x0000012345678ABC;
     }},
    VALUE_RESPONSE("response_23_compound_stream_start", PRP_COMMAND_ENUM_COMPOUND_STREAM_START, 3),
    VALUE_RESPONSE("response_24_compound_stream_stop", PRP_COMMAND_ENUM_COMPOUND_STREAM_STOP, 4),
    {"response_25_logs_retrieve",
     [](prp_message_t& m) {
       auto& logs = response(m, PRP_COMMAND_ENUM_LOGS_RETRIEVE).logs_retrieve;
       logs.count = 1;
       std::strcpy(logs.logs[0].name, "system.log");
       logs.logs[0].data = block(kLog, sizeof kLog);
     }},
    EMPTY_RESPONSE("response_26_face_id_enroll_clear", PRP_COMMAND_ENUM_FACE_ID_ENROLL_CLEAR, 0),
    VALUE_RESPONSE("response_27_face_id_enroll", PRP_COMMAND_ENUM_FACE_ID_ENROLL, 5),
    VALUE_RESPONSE("response_28_calibration_collect_data_per_eye_2d",
                   PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_PER_EYE_2D, 1),
    EMPTY_RESPONSE("response_29_calibration_discard_data_per_eye_2d",
                   PRP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_PER_EYE_2D, 0),
    VALUE_RESPONSE("response_30_calibration_compute_and_apply_per_eye",
                   PRP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY_PER_EYE, 2),
    EMPTY_RESPONSE("response_31_force_frame_sequence", PRP_COMMAND_ENUM_FORCE_FRAME_SEQUENCE, 0),
    EMPTY_RESPONSE("response_32_set_algo_box_mode", PRP_COMMAND_ENUM_SET_ALGO_BOX_MODE,
                   PRP_ERROR_ENUM_NOT_SUPPORTED),
    VALUE_RESPONSE("response_33_algo_debug_stream_start", PRP_COMMAND_ENUM_ALGO_DEBUG_STREAM_START, 0x12345678),
    VALUE_RESPONSE("response_34_algo_debug_stream_stop", PRP_COMMAND_ENUM_ALGO_DEBUG_STREAM_STOP, 9),
#if KAVRI_LEAN
    {"lean/request_36_value_pair_36",
     [](prp_message_t& m) { request(m, PRP_COMMAND_ENUM_VALUE_PAIR_36).value_pair_36 = {0x11, 0x22}; }},
    VALUE_REQUEST("lean/request_37_diagnostics_data_get", PRP_COMMAND_ENUM_DIAGNOSTICS_DATA_GET, 3),
    {"lean/request_38_text_value_38",
     [](prp_message_t& m) {
       // The text sits between two numbers, so a wrong text length on the wire would also displace
       // value_2.
       auto& r = request(m, PRP_COMMAND_ENUM_TEXT_VALUE_38).text_value_38;
       r.value_1 = 5;
       std::strcpy(r.text, "gain");
       r.value_2 = 0xABCD;
     }},
    {"lean/request_39_configuration_key_get",
     [](prp_message_t& m) {
       std::strcpy(request(m, PRP_COMMAND_ENUM_CONFIGURATION_KEY_GET).configuration_key_get.text, "eye.mode");
     }},
    EMPTY_RESPONSE("lean/response_36_value_pair_36", PRP_COMMAND_ENUM_VALUE_PAIR_36, 0),
    {"lean/response_37_diagnostics_data_get",
     [](prp_message_t& m) {
       // Static because the builder returns before the message is encoded or compared, while
       // block() keeps only the address. An automatic array would leave the record with a dangling
       // pointer.
       static const uint8_t data[] = {0x10, 0x20, 0x30, 0x40};
       response(m, PRP_COMMAND_ENUM_DIAGNOSTICS_DATA_GET).diagnostics_data_get = block(data, sizeof data);
     }},
    EMPTY_RESPONSE("lean/response_38_text_value_38", PRP_COMMAND_ENUM_TEXT_VALUE_38, 0),
    {"lean/response_39_configuration_key_get",
     [](prp_message_t& m) {
       std::strcpy(response(m, PRP_COMMAND_ENUM_CONFIGURATION_KEY_GET).configuration_key_get.text, "on");
     }},
#endif
};

// The name may contain a directory: "lean/request_37_diagnostics_data_get" becomes
// "prp/command/lean/request_37_diagnostics_data_get.frame".
std::string path_of(const char* file) { return std::string("prp/command/") + file + ".frame"; }

// The byte blocks of a command message, whose pointers differ between a built
// and a decoded record.
std::vector<prp_command_data_block_t*> blocks_of(prp_message_t& m) {
  // The pointers lead into m and are valid only as long as it is. Two messages with the same
  // operation and command give lists of equal length and order, so the caller can pair them by
  // index.
  std::vector<prp_command_data_block_t*> blocks;
  // The operation tells which payload union is in use and therefore which command field to switch
  // on. Any other operation yields an empty list.
  if (m.operation == PRP_OPERATION_ENUM_COMMAND_REQUEST) {
    auto& r = m.payload.command_request;
    switch (m.kind) {
      case PRP_COMMAND_ENUM_DEVICE_CONNECT:
        // Walks the whole array and not just the announced count, so a block left behind in an
        // unused slot is noticed too.
        for (auto& b : r.device_connect.reserved_blocks) blocks.push_back(&b);
        blocks.insert(blocks.end(),
                      {&r.device_connect.reserved_data, &r.device_connect.path, &r.device_connect.process_name});
        break;
      case PRP_COMMAND_ENUM_CUSTOM: blocks.push_back(&r.custom.data); break;
      case PRP_COMMAND_ENUM_CALIBRATION_APPLY: blocks.push_back(&r.calibration_apply.data); break;
      // For commands whose records hold no blocks. A new record with a block needs a case here;
      // otherwise its pointers stay different and the byte comparison in expect_same_message()
      // fails although the contents agree.
      default: break;
    }
  } else if (m.operation == PRP_OPERATION_ENUM_COMMAND_RESPONSE) {
    auto& r = m.payload.command_response;
    switch (m.response_kind) {
      case PRP_COMMAND_ENUM_CUSTOM: blocks.push_back(&r.custom.data); break;
      case PRP_COMMAND_ENUM_CALIBRATION_RETRIEVE: blocks.push_back(&r.calibration_retrieve.data); break;
      case PRP_COMMAND_ENUM_DIAGNOSTIC_IMAGES_RETRIEVE:
        // Again the full array: with two images announced, the remaining slots are listed as well
        // and must match the expected record's empty ones.
        for (auto& image : r.diagnostic_images_retrieve.images) blocks.push_back(&image.data);
        break;
      case PRP_COMMAND_ENUM_LOGS_RETRIEVE:
        for (auto& log : r.logs_retrieve.logs) blocks.push_back(&log.data);
        break;
#if KAVRI_LEAN
      // This record is itself a block, so there is no data member to go through.
      case PRP_COMMAND_ENUM_DIAGNOSTICS_DATA_GET: blocks.push_back(&r.diagnostics_data_get); break;
#endif
      default: break;
    }
  }
  return blocks;
}

// Checks the decoded blocks' bytes against the expected ones (an absent
// block must come back absent), then compares the whole records.
void expect_same_message(const Decoded& decoded, prp_message_t& expected) {
  // A failed decode leaves nothing worth comparing, so the check ends here. The assertion returns
  // from this helper only; the loop in the calling test goes on with its next case.
  ASSERT_EQ(decoded.result, PRP_ERROR_NO_ERROR);
  prp_message_t& actual = *decoded.message;
  const auto expected_blocks = blocks_of(expected);
  const auto actual_blocks = blocks_of(actual);
  // The sizes differ if the frame was decoded as another operation or command. Stopping here keeps
  // the indexing below within both lists.
  ASSERT_EQ(expected_blocks.size(), actual_blocks.size());
  for (size_t i = 0; i < expected_blocks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(actual_blocks[i]->length, expected_blocks[i]->length);
    // Must come before the comparison of the records. A decoded block does not point at the
    // builder's array even when the bytes agree, so the pointer has to be brought in line first or
    // the raw comparison would fail on the address.
    adopt_block(actual_blocks[i]->data, expected_blocks[i]->data, expected_blocks[i]->length);
  }
  // Compares the complete structure, including counts, unused slots and the bytes behind text
  // terminators. Anything a decoder leaves in fields the frame does not carry shows up here.
  expect_same_bytes(&actual, &expected, sizeof expected);
}

// Gives each test its own log recorder and a logging setup bound to it, so the tests can require
// both that a refusal is logged once and that success logs nothing.
class CommandPayload : public ::testing::Test {
 protected:
  // Checks a refusal by its result and by the single log entry it leaves. The function argument is
  // the name expected in that entry, which shows at which level the encoder gave up and not merely
  // that it failed.
  void expect_refused_encoding(const prp_message_t& message, const char* function) {
    // Tests call this helper repeatedly with the same recorder. Without clearing, the second call
    // would find two entries and fail the size check.
    log_.clear();
    EXPECT_EQ(encode(kLatest, message, 16384, setup_).result, PRP_ERROR_INTERNAL);
    // Asserted, not just expected, because the next lines read entry 0, which does not exist in an
    // empty log.
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_.entries()[0].message, "PRP_ERROR_INTERNAL (00000001)");
    EXPECT_EQ(log_.entries()[0].meta("Function"), function);
  }

  kavri_test::LogRecorder log_;
  // Initialized from log_, so it has to stay declared after it: members are constructed in
  // declaration order.
  logging_setup setup_ = log_.setup();
};

// Compares the encoder with bytes written independently of it, which a round trip cannot do: an
// error made alike in encoder and decoder would cancel out there. A case that fails to encode ends
// the test, while differing bytes are reported and the loop continues.
TEST_F(CommandPayload, EveryRecordEncodesToItsGoldenFrame) {
  for (const GoldenCase& c : kGoldenCases) {
    if (!c.encodes) continue;
    SCOPED_TRACE(c.file);
    prp_message_t message = zeroed_message();
    c.build(message);
    const Encoded encoded = encode(c.version, message, 16384, setup_);
    ASSERT_EQ(encoded.result, PRP_ERROR_NO_ERROR);
    EXPECT_EQ(encoded.bytes, golden(path_of(c.file)));
  }
  // The recorder is shared by the whole loop, so this one check covers the cases together.
  EXPECT_EQ(log_.size(), 0u);
}

// Runs the complete table, including the case that cannot be encoded back. The frame must be
// consumed to its last byte, so a decoder that ignores a trailing part fails even if the record
// looks right.
TEST_F(CommandPayload, EveryGoldenFrameDecodesToItsRecord) {
  for (const GoldenCase& c : kGoldenCases) {
    SCOPED_TRACE(c.file);
    prp_message_t expected = zeroed_message();
    c.build(expected);
    const std::vector<uint8_t> frame = golden(path_of(c.file));
    const Decoded decoded = decode(c.version, frame, setup_);
    EXPECT_EQ(decoded.consumed, frame.size());
    expect_same_message(decoded, expected);
  }
}

// Crosses the two conditions: a long frame read at version 0, and a short frame read at the latest
// version. In neither case may the extra fields be filled in; the matching pairs are already
// covered by the table of golden cases.
TEST_F(CommandPayload, DeviceConnectVersionWordsNeedBothTheVersionAndTheSection) {
  struct Case {
    const char* file;
    int32_t version;
    void (*build)(prp_message_t&);
  };
  const Case cases[] = {
      // Field of use and the short device-info texts come only from a long
      // enough section read at version 1 or later.
      {"request_01_device_connect_latest", 0,
       [](prp_message_t& m) {
         // Built as the latest record because the path is still expected at version 0. Only the
         // field of use depends on the version, so it alone is set back on the next line.
         build_connect_request(m, true);
         m.payload.command_request.device_connect.field_of_use = PRP_FIELD_OF_USE_NOT_SELECTED;
       }},
      {"request_01_device_connect_v0", kLatest, [](prp_message_t& m) { build_connect_request(m, false); }},
      {"response_01_device_connect_latest", 0, [](prp_message_t& m) { build_connect_response(m, false); }},
      {"response_01_device_connect_v0", kLatest, [](prp_message_t& m) { build_connect_response(m, false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " at version " + std::to_string(c.version));
    prp_message_t expected = zeroed_message();
    c.build(expected);
    expect_same_message(decode(c.version, golden(path_of(c.file)), setup_), expected);
  }
}

// A list longer than its array is no error: decoding succeeds and keeps the leading entries. The
// rest of the message must still be read correctly, which the whole-record comparison checks.
TEST_F(CommandPayload, ListsAboveTheirCapacityAreCut) {
  prp_message_t expected = zeroed_message();
  build_connect_response(expected, true);
  auto& connect = expected.payload.command_response.device_connect;
  // Replaces the two streams of the builder by a full array and leaves the other fields as built.
  // The frame announces 40 streams, which is above the capacity of either library.
  connect.stream_count = PRP_CONNECT_STREAM_CAPACITY;  // 36, or 39 in the lean library
  // Each entry equals its index, so the comparison also shows that the first entries were kept, in
  // their order.
  for (uint32_t i = 0; i < PRP_CONNECT_STREAM_CAPACITY; ++i) connect.streams[i] = prp_stream_enum_t{i};
  expect_same_message(decode(kLatest, golden(path_of("cut_response_01_device_connect_40_streams")), setup_),
                      expected);

  // Resets the same storage for the next record, so the references taken earlier no longer
  // describe a connect response and must not be used from here on.
  expected = zeroed_message();
  auto& images = response(expected, PRP_COMMAND_ENUM_DIAGNOSTIC_IMAGES_RETRIEVE).diagnostic_images_retrieve;
  images.count = 32;
  // Fills the array to its end, matching the count of 32 set above. The data blocks stay unset, so
  // these images must be decoded without data.
  for (auto& image : images.images) std::strcpy(image.name, "img");
  expect_same_message(decode(kLatest, golden(path_of("cut_response_21_diagnostic_images_33")), setup_), expected);

  expected = zeroed_message();
  auto& logs = response(expected, PRP_COMMAND_ENUM_LOGS_RETRIEVE).logs_retrieve;
  logs.count = 16;
  for (auto& log : logs.logs) std::strcpy(log.name, "log");
  expect_same_message(decode(kLatest, golden(path_of("cut_response_25_logs_17")), setup_), expected);
}

TEST_F(CommandPayload, RefusesKindsWithoutRecordsAndDataOutsideItsSection) {
  for (const char* file :
       {"refused_request_35", "refused_response_02_custom_data_outside", "refused_response_22_timestamp_short"}) {
    SCOPED_TRACE(file);
    // Each refusal is judged by one entry of its own, so the entry of the previous file has to go
    // first.
    log_.clear();
    const Decoded decoded = decode(kLatest, golden(path_of(file)), setup_);
    EXPECT_EQ(decoded.result, PRP_ERROR_INVALID_DATA);
    // A refused frame reports nothing consumed, even though part of it was readable; a caller
    // cannot mistake it for progress in the stream.
    EXPECT_EQ(decoded.consumed, 0u);
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_.entries()[0].message, "PRP_ERROR_INVALID_DATA (00000004)");
  }
}

// The upper limit from the valid side: counts equal to the capacities must be accepted, while the
// last test shows one more being refused. No golden frame is involved, so this proves only that
// encoder and decoder agree with each other.
TEST_F(CommandPayload, FullCapacityListsRoundTrip) {
  prp_message_t message = zeroed_message();
  auto& c = response(message, PRP_COMMAND_ENUM_DEVICE_CONNECT).device_connect;
  c.firmware_upgrade_in_progress = true;
  for (uint32_t i = 0; i < PRP_CONNECT_PROPERTY_CAPACITY; ++i) {
    // The same index goes into four separate lists. Using the index as the value makes a lost or
    // shifted entry visible.
    c.property_gets[i] = c.property_sets[i] = c.property_notifications[i] = c.property_enumerations[i] =
        prp_property_enum_t{i};
  }
  c.property_get_count = c.property_set_count = c.property_notification_count = c.property_enumeration_count =
      PRP_CONNECT_PROPERTY_CAPACITY;
  for (uint32_t i = 0; i < PRP_CONNECT_STREAM_CAPACITY; ++i) c.streams[i] = prp_stream_enum_t{i};
  c.stream_count = PRP_CONNECT_STREAM_CAPACITY;
  for (uint32_t i = 0; i < PRP_CONNECT_COMMAND_CAPACITY; ++i) c.commands[i] = prp_command_enum_t{i};
  c.command_count = PRP_CONNECT_COMMAND_CAPACITY;
  c.compound_stream_count = PRP_CONNECT_COMPOUND_STREAM_CAPACITY;
  for (uint32_t k = 0; k < PRP_CONNECT_COMPOUND_STREAM_CAPACITY; ++k) {
    c.compound_streams[k].compound_stream = prp_compound_stream_enum_t{k};
    // Each compound stream is one entry shorter than the one before and starts one value higher.
    // With a capacity of 36, entry 0 holds 0 to 35 and entry 1 holds 1 to 35. The different
    // lengths reveal a decoder that assumes a fixed step. The subtraction is unsigned, so k must
    // not exceed the stream capacity.
    c.compound_streams[k].stream_count = PRP_CONNECT_STREAM_CAPACITY - k;
    for (uint32_t i = 0; i < PRP_CONNECT_STREAM_CAPACITY - k; ++i)
      c.compound_streams[k].streams[i] = prp_stream_enum_t{i + k};
  }
  for (uint32_t i = 0; i < PRP_CONNECT_RESERVED_VALUE_CAPACITY; ++i) c.reserved_values[i] = i * 3;
  c.reserved_value_count = PRP_CONNECT_RESERVED_VALUE_CAPACITY;
  // Starts from all bits set and counts down, so the high bits are exercised as well, unlike with
  // the small multiples of three above.
  for (uint32_t i = 0; i < PRP_CONNECT_RESERVED_SHORT_CAPACITY; ++i) c.reserved_short_values[i] = ~i;
  c.reserved_short_value_count = PRP_CONNECT_RESERVED_SHORT_CAPACITY;
  // Filling all but the last byte leaves the zero from initialization as terminator and gives the
  // longest text the field can hold.
  std::memset(c.device_info.fifth_text, 'f', sizeof c.device_info.fifth_text - 1);
  std::memset(c.device_info.short_texts[2], 's', sizeof c.device_info.short_texts[2] - 1);
  std::memset(c.device_info_internal.texts[1], 'i', sizeof c.device_info_internal.texts[1] - 1);

  Encoded encoded = encode(kLatest, message, 16384, setup_);
  ASSERT_EQ(encoded.result, PRP_ERROR_NO_ERROR);
  expect_same_message(decode(kLatest, encoded.bytes, setup_), message);

  // The reserved parts of a request travel too, in the order the service reads them.
  message = zeroed_message();
  build_connect_request(message, true);
  auto& r = message.payload.command_request.device_connect;
  // Slot 1 is skipped although the count is 3, so an absent block between two present ones must
  // keep its place and come back absent.
  r.reserved_block_count = 3;
  r.reserved_blocks[0] = block(kAbc, sizeof kAbc);
  r.reserved_blocks[2] = block(kHello, sizeof kHello);
  // Passes a length below the array's size: just the first two bytes, "/r", belong to the block.
  r.reserved_data = block(kRun, 2);
  encoded = encode(kLatest, message, 16384, setup_);
  ASSERT_EQ(encoded.result, PRP_ERROR_NO_ERROR);
  expect_same_message(decode(kLatest, encoded.bytes, setup_), message);
}

TEST_F(CommandPayload, LongNamesAreCutToWhatTheRecordKeeps) {
  prp_message_t message = zeroed_message();
  auto& logs = response(message, PRP_COMMAND_ENUM_LOGS_RETRIEVE).logs_retrieve;
  logs.count = 1;
  // The whole field is filled, so the encoder has to stop at the field's end by itself instead of
  // searching for a zero.
  std::memset(logs.logs[0].name, 'L', sizeof logs.logs[0].name);  // no terminator in the field
  Decoded decoded = decode(kLatest, encode(kLatest, message, 16384, setup_).bytes, setup_);
  ASSERT_EQ(decoded.result, PRP_ERROR_NO_ERROR);
  // The decoded name must be terminated for this conversion to end, and 255 characters are what
  // remains.
  EXPECT_EQ(std::string(decoded.message->payload.command_response.logs_retrieve.logs[0].name), std::string(255, 'L'));

  message = zeroed_message();
  auto& images = response(message, PRP_COMMAND_ENUM_DIAGNOSTIC_IMAGES_RETRIEVE).diagnostic_images_retrieve;
  images.count = 1;
  std::strcpy(images.images[0].name, "abcdefghijk");  // 11 characters
  decoded = decode(kLatest, encode(kLatest, message, 16384, setup_).bytes, setup_);
  ASSERT_EQ(decoded.result, PRP_ERROR_NO_ERROR);
  EXPECT_STREQ(decoded.message->payload.command_response.diagnostic_images_retrieve.images[0].name, "abcdefghi");
}

// Pins the exact room the encoder asks for: four bytes more than the finished frame takes. With
// three spare bytes it refuses, with four it succeeds, and the reported size is still that of the
// frame alone.
TEST_F(CommandPayload, BlobsNeedRoomWithTheirPadding) {
  prp_message_t message = zeroed_message();
  auto& custom = request(message, PRP_COMMAND_ENUM_CUSTOM).custom;
  custom.data = block(kHello, sizeof kHello);
  const size_t frame_size = golden(path_of("request_02_custom")).size();
  // Sized for the larger of the two capacities passed below, so the capacity argument is the only
  // thing that differs between the calls.
  std::vector<uint8_t> buffer(frame_size + 4);
  size_t size = 0;
  EXPECT_EQ(prp_serialize(&message, frame_size + 3, buffer.data(), &size, setup_), PRP_ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(prp_serialize(&message, frame_size + 4, buffer.data(), &size, setup_), PRP_ERROR_NO_ERROR);
  EXPECT_EQ(size, frame_size);
  // Also covers the call that failed: a buffer that is too small is reported by its result alone,
  // whereas an unencodable message is logged as well.
  EXPECT_EQ(log_.size(), 0u);
}

TEST_F(CommandPayload, EncoderRefusesCommandsWithoutRecordsAndCountsAboveTheArrays) {
#if KAVRI_LEAN
  // This build has records for commands 36 to 39, so the first values beyond them are tested; the
  // other build tests 36 and 39 themselves as commands without records.
  const uint32_t no_record[] = {19, 20, 35, 40, 41, 0x7fffffff};
#else
  const uint32_t no_record[] = {19, 20, 35, 36, 39, 0x7fffffff};
#endif
  for (const uint32_t command : no_record) {
    SCOPED_TRACE(command);
    prp_message_t message = zeroed_message();
    // Only the command matters here, since the refusal comes from finding no record for it. The
    // response with the same number is tested right after, because requests and responses are
    // encoded by separate functions.
    request(message, prp_command_enum_t{command});
    expect_refused_encoding(message, "serialize_command_request");
    message = zeroed_message();
    response(message, prp_command_enum_t{command});
    expect_refused_encoding(message, "serialize_command_response");
  }

  prp_message_t message = zeroed_message();
  // One above the array's size. The count comes from the caller's record, and following it would
  // read past the last block, so the encoder has to refuse before copying.
  request(message, PRP_COMMAND_ENUM_DEVICE_CONNECT).device_connect.reserved_block_count =
      PRP_CONNECT_RESERVED_BLOCK_CAPACITY + 1;
  expect_refused_encoding(message, "serialize_command_request");

  message = zeroed_message();
  response(message, PRP_COMMAND_ENUM_DEVICE_CONNECT).device_connect.command_count = PRP_CONNECT_COMMAND_CAPACITY + 1;
  expect_refused_encoding(message, "serialize_command_response");

  message = zeroed_message();
  auto& compound = response(message, PRP_COMMAND_ENUM_DEVICE_CONNECT).device_connect;
  // The outer count must be 1 for the entry's own stream count to be looked at; with 0 the
  // oversized inner list would go unnoticed.
  compound.compound_stream_count = 1;
  compound.compound_streams[0].stream_count = PRP_CONNECT_STREAM_CAPACITY + 1;
  expect_refused_encoding(message, "serialize_command_response");

  message = zeroed_message();
  response(message, PRP_COMMAND_ENUM_DIAGNOSTIC_IMAGES_RETRIEVE).diagnostic_images_retrieve.count =
      PRP_DIAGNOSTIC_IMAGE_CAPACITY + 1;
  expect_refused_encoding(message, "serialize_command_response");

  message = zeroed_message();
  response(message, PRP_COMMAND_ENUM_LOGS_RETRIEVE).logs_retrieve.count = PRP_LOG_FILE_CAPACITY + 1;
  expect_refused_encoding(message, "serialize_command_response");

  // A notifications-start response for a property without a value record.
  message = zeroed_message();
  // The refusal is logged by the nested property encoder, not by the command encoder that called
  // it. As the helper demands exactly one entry, the outer function must pass the error on without
  // logging again.
  response(message, PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_START).property_notifications_start.property =
      PRP_PROPERTY_ENUM_REMOTE_CAMERA;
  expect_refused_encoding(message, "serialize_property");
}

}  // namespace
