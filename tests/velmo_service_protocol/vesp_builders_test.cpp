// Every builder's message, read back with the slot reader (from the binary
// format, not from our schema's code): the op_type tag, which field ids are
// present in the operation table and what they hold, with the wire
// conversions; and the arguments each builder refuses.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/velmo_service_protocol/cpp_heap.h"
#include "tests/velmo_service_protocol/vesp_fixture.h"

namespace {

using kavri_test::FbTable;
using kavri_test::FrameSink;
using kavri_test::payload_of;

using Build = std::function<vesp_error_t(vesp_context_t*, vesp_data_receiver_t, void*)>;
using Check = std::function<void(const FbTable& operation)>;

// Four different bytes, so a message id written in the wrong byte order would not compare equal.
// It must not be 0, because a zero id is left out of the message and the main test expects id 0 of
// the message table to be present.
constexpr uint32_t kId = 0x01020304;

// One table-driven case. The same row serves the success test, which runs build with a real
// receiver and then check, and the refusal test, which runs build with a null receiver or context.
// All arguments except those two must therefore be valid. The builder string must also equal the
// function name that the builder logs.
struct Row {
  const char* builder;
  uint8_t tag;
  // Fields that hold their default are not written, so this list also pins down which ones must be
  // absent. The order does not matter, as the test sorts a copy.
  std::vector<int> present;  // ids set in the operation table
  Build build;
  Check check;
};

// For operations with an empty table: comparing the present ids with an empty list has already
// checked everything.
void no_check(const FbTable&) {}

// Fields without a value of their own: empty tables and the operation error.
using EmptyBuilder = vesp_error_t (*)(vesp_context_t*, uint32_t, vesp_data_receiver_t, void*);
using ErrorBuilder = vesp_error_t (*)(vesp_context_t*, uint32_t, vesp_op_error_t, vesp_data_receiver_t, void*);
// Builders that share a signature need only a name, a tag and a function pointer; all_rows() wraps
// each into a full Row.
struct EmptyRow { const char* builder; uint8_t tag; EmptyBuilder build; };
struct ErrorRow { const char* builder; uint8_t tag; ErrorBuilder build; };
// The string and the function come from the same token, so the name expected in the log cannot
// drift from the builder that is called.
#define EMPTY(name, tag) EmptyRow{"vesp_" #name, tag, vesp_##name}
#define ERROR_ONLY(name, tag) ErrorRow{"vesp_" #name, tag, vesp_##name}
const EmptyRow kEmpty[] = {
    EMPTY(request_headpose_start, 4), EMPTY(request_headpose_stop, 6), EMPTY(request_get_display_info, 9),
    EMPTY(request_gaze_point_start, 11), EMPTY(request_gaze_point_stop, 13), EMPTY(request_list_devices, 16),
    EMPTY(request_list_profiles, 20), EMPTY(request_get_current_profile, 22),
    EMPTY(response_notify_stream_status, 27), EMPTY(request_wearable_start, 28), EMPTY(request_wearable_stop, 30),
    EMPTY(request_device_list_changes_start, 33), EMPTY(request_device_list_changes_stop, 35),
    EMPTY(request_user_presence_start, 40), EMPTY(request_user_presence_stop, 42),
    EMPTY(request_head_pose_v2_start, 45), EMPTY(request_head_pose_v2_stop, 47)};
// These builders take an operation error between the message id and the receiver, and that error
// is the only field of their table.
const ErrorRow kErrorOnly[] = {
    ERROR_ONLY(signal_invalid_operation, 1), ERROR_ONLY(response_headpose_start, 5),
    ERROR_ONLY(response_headpose_stop, 7), ERROR_ONLY(response_gaze_point_start, 12),
    ERROR_ONLY(response_gaze_point_stop, 14), ERROR_ONLY(response_launch_config_tool, 19),
    ERROR_ONLY(response_set_current_profile, 25), ERROR_ONLY(response_wearable_start, 29),
    ERROR_ONLY(response_wearable_stop, 31), ERROR_ONLY(response_device_list_changes_start, 34),
    ERROR_ONLY(response_device_list_changes_stop, 36), ERROR_ONLY(response_set_fw_upgrade_allowed, 39),
    ERROR_ONLY(response_user_presence_start, 41), ERROR_ONLY(response_user_presence_stop, 43),
    ERROR_ONLY(response_head_pose_v2_start, 46), ERROR_ONLY(response_head_pose_v2_stop, 48),
    ERROR_ONLY(response_send_statistics, 51)};

// Compares exactly, without a tolerance: the values used in the rows, such as 2.5 and 0.75, have
// exact binary forms. A zero here does not tell a written 0 from a missing field; only a check of
// present() does.
void expect_float3(const FbTable& table, float x, float y, float z) {
  EXPECT_EQ(table.f32(0), x);
  EXPECT_EQ(table.f32(1), y);
  EXPECT_EQ(table.f32(2), z);
}

// A 64-bit timestamp travels as two 32-bit words, the high one in id 0. For example
// 0x0000000500000006 is read back as 5 and 6.
void expect_timestamp(const FbTable& table, uint32_t high, uint32_t low) {
  EXPECT_EQ(table.u32(0), high);
  EXPECT_EQ(table.u32(1), low);
}

// A record that mixes plain values with ones the builder has to convert, cut or leave out. The
// value initialisation matters: the texts not set here stay empty, and the check on the device
// list expects them as empty strings.
vesp_device_info_t device() {
  vesp_device_info_t d{};
  std::strcpy(d.text_1, "serial");
  std::memset(d.text_2, 'm', sizeof d.text_2);  // no terminator: cut at the array
  std::strcpy(d.text_6, "six");
  d.kind = 4;  // not a kind: travels as 0
  std::strcpy(d.display.name, "screen");
  d.display.first_value = 1920;
  d.display.second_value = 1080;
  d.display.flag = 2;  // only 1 travels
  // Elements 1 and 2 stay 0, so the bounds table should hold only ids 0 and 3.
  d.display.rectangle[0] = 1;
  d.display.rectangle[3] = 4;
  // Above the highest readiness, so it travels as 7.
  d.readiness = 9;
  return d;
}

// The zero in the middle shows that coordinates are left out one by one: ids 2 and 4 are written,
// id 3 is not.
const float kPosition[3] = {1.5f, 0, -2};
const float kRotation[3] = {0, 0.25f, 0};
// Validity has a default of 1, not 0. So the 1 is left out, while 0 and 7 are written, as ids 10
// and 11.
const uint32_t kRotationValidity[3] = {1, 0, 7};

// The sample data are static so that the captureless lambdas can name them and so that they
// outlive this call: the rows are returned and run later. A plain local would not compile in those
// lambdas, and capturing it by reference would leave it dangling.
std::vector<Row> rows() {
  // Each wire flag number is also its field id in the response, which is why that row expects ids
  // 1, 3, 13 and 15 after the number in id 0.
  static const vesp_feature_flags_t flags = [] {
    vesp_feature_flags_t f{};
    f.head_pose = 1;       // wire flag 1
    f.flag_15 = 1;         // 15
    f.stream_status = 5;   // 3: any non-zero is true
    f.statistics = 1;      // 13
    return f;
  }();
  // The second record is all zeros, to show what is written even when there is nothing to say.
  static const vesp_device_info_t devices[2] = {device(), vesp_device_info_t{}};
  static const vesp_profile_t profiles[2] = {{"calm", 1, 3}, {"fast", 2, 2}};
  // 14 is carried as it is and 15 is not, so the pair sits on both sides of the limit: the wire
  // gets 1, 0, 14.
  static const vesp_stream_t started[3] = {1, 15, 14};
  // The two eyes are filled differently, so that swapped eyes or a value put in the neighbouring
  // field would show up in the present ids.
  static const vesp_wearable_sample_t wearable = [] {
    vesp_wearable_sample_t s{};
    s.first_timestamp = 0x0000000500000006ull;
    s.second_timestamp = 7;
    s.first_value = 3;
    s.eyes[0].first_valid = true;
    s.eyes[0].first_vector[1] = 2.5f;
    s.eyes[0].third_value = 0.5f;
    s.eyes[0].fifth_point[0] = 9;
    s.eyes[1].fourth_valid = 2;  // non-zero bool: travels as 1
    s.second_valid = true;
    s.second_vector[2] = -1;
    return s;
  }();
  // The timestamps lie on both sides of the 32-bit boundary: 0x100000000 splits into 1 and 0, and
  // 0xFFFFFFFF into 0 and 0xFFFFFFFF.
  static const vesp_advanced_gaze_sample_t gaze = [] {
    vesp_advanced_gaze_sample_t s{};
    s.first_timestamp = 0x100000000ull;
    s.second_timestamp = 0xFFFFFFFFull;
    s.eyes[1].third_valid = true;
    s.eyes[1].fourth_point[1] = 0.75f;
    s.eyes[1].sixth_value = 4;
    s.eyes[0].second_vector[0] = 8;
    return s;
  }();
  // The first value stays 0, so id 1 must be missing between the name in id 0 and the second value
  // in id 2.
  static const vesp_property_value_t info = [] {
    vesp_property_value_t v{};
    std::strcpy(v.display_info.name, "panel");
    v.display_info.second_value = 60;
    return v;
  }();
  // Nine different numbers, sent as three tables of three floats, so a swapped point or axis is
  // noticed.
  static const float area[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};

  return {
      {"vesp_request_initialize", 2, {0, 1},
       [](auto c, auto r, auto u) { return vesp_request_initialize(c, kId, "client", 42, r, u); },
       [](const FbTable& t) {
         EXPECT_EQ(t.string(0), "client");
         EXPECT_EQ(t.u32(1), 42u);
       }},
      {"vesp_response_initialize", 3, {0, 1, 3, 13, 15},
       [](auto c, auto r, auto u) { return vesp_response_initialize(c, kId, 3, &flags, r, u); },
       [](const FbTable& t) {
         EXPECT_EQ(t.u32(0), 3u);
         for (int id : {1, 3, 13, 15}) EXPECT_EQ(t.u8(id), 1) << id;
       }},
      {"vesp_subscription_headpose", 8, {0, 1, 2, 4, 6, 10, 11},
       [](auto c, auto r, auto u) {
         // The timestamp halves differ, 0xA and 0xB, so swapped words would fail. The position
         // validity passed here is 1, the default, so id 8 is absent as well as id 9.
         return vesp_subscription_headpose(c, kId, 0x0000000A0000000Bull, kPosition, kRotation, 1, kRotationValidity,
                                           r, u);
       },
       [](const FbTable& t) {
         EXPECT_EQ(t.u32(0), 0xAu);
         EXPECT_EQ(t.u32(1), 0xBu);
         EXPECT_EQ(t.f32(2), 1.5f);
         EXPECT_EQ(t.f32(4), -2.0f);
         EXPECT_EQ(t.f32(6), 0.25f);
         EXPECT_EQ(t.u32(10), 0u);  // validity 0 is present
         EXPECT_EQ(t.u32(11), 7u);
       }},
      {"vesp_subscription_head_pose_v2", 49, {1, 8},
       [](auto c, auto r, auto u) {
         // Zero coordinates, a zero high word and validities of 1 all drop out. What remains is
         // the low timestamp word in id 1 and the position validity in id 8, written because its 0
         // differs from the default of 1.
         const float zero[3] = {0, 0, 0};
         const uint32_t valid[3] = {1, 1, 1};
         return vesp_subscription_head_pose_v2(c, kId, 5, zero, zero, 0, valid, r, u);
       },
       [](const FbTable& t) {
         EXPECT_EQ(t.u32(1), 5u);
         EXPECT_EQ(t.u32(8, 1), 0u);
       }},
      {"vesp_response_get_display_info", 10, {0, 1, 3},
       [](auto c, auto r, auto u) { return vesp_response_get_display_info(c, kId, 8, "main", 0, 60, r, u); },
       [](const FbTable& t) {
         // Operation errors up to 7 keep their value and larger ones become 1, so 8 is the first
         // one changed.
         EXPECT_EQ(t.u32(0), 1u);  // above 7
         EXPECT_EQ(t.string(1), "main");
         EXPECT_EQ(t.u32(3), 60u);
       }},
      {"vesp_subscription_gaze_point", 15, {0, 2, 3},
       [](auto c, auto r, auto u) { return vesp_subscription_gaze_point(c, kId, 1, 12, 0.5f, 0, r, u); },
       [](const FbTable& t) {
         EXPECT_EQ(t.u32(0), 1u);
         EXPECT_EQ(t.u32(2), 12u);
         EXPECT_EQ(t.f32(3), 0.5f);
       }},
      {"vesp_legacy_subscription_wearable", 32, {0, 3, 6, 9},
       [](auto c, auto r, auto u) {
         // Each vector has one non-zero coordinate at opposite ends, which fixes the ids: 3 for
         // the start of the first vector and 9 for the end of the second. The first vector still
         // travels although its validity is left out.
         const float first[3] = {3, 0, 0}, second[3] = {0, 0, -3};
         // First validity 2 is not 1: left out; second validity 1 travels.
         return vesp_legacy_subscription_wearable(c, kId, 0x100000000ull, 2, first, 1, second, r, u);
       },
       [](const FbTable& t) {
         EXPECT_EQ(t.u32(0), 1u);
         EXPECT_EQ(t.f32(3), 3.0f);
         EXPECT_EQ(t.u32(6), 1u);
         EXPECT_EQ(t.f32(9), -3.0f);
       }},
      {"vesp_response_list_devices", 17, {1},
       [](auto c, auto r, auto u) { return vesp_response_list_devices(c, kId, 0, devices, 2, r, u); },
       [](const FbTable& t) {
         const auto list = t.table_vector(1);
         // A failed ASSERT leaves only this lambda, which is enough to keep list[0] from being
         // read out of range; the test then goes on with the next row.
         ASSERT_EQ(list.size(), 2u);
         const FbTable& d = list[0];
         // Id 6, the kind, is missing because 4 was turned into 0, the default. The six texts, ids
         // 0 to 5, are there even when empty.
         EXPECT_EQ(d.present(), (std::vector<int>{0, 1, 2, 3, 4, 5, 7, 8}));
         EXPECT_EQ(d.string(0), "serial");
         // The whole array and nothing after it: without a terminator the array size has to end
         // the string.
         EXPECT_EQ(d.string(1), std::string(128, 'm'));
         EXPECT_EQ(d.string(2), "");
         EXPECT_EQ(d.string(5), "six");
         EXPECT_EQ(d.u32(8), 7u);  // readiness 9
         const FbTable display = d.table(7);
         EXPECT_EQ(display.present(), (std::vector<int>{0, 1, 2, 4}));  // flag 2 left out
         EXPECT_EQ(display.string(0), "screen");
         EXPECT_EQ(display.u32(1), 1920u);
         EXPECT_EQ(display.u32(2), 1080u);
         const FbTable bounds = display.table(4);
         EXPECT_EQ(bounds.present(), (std::vector<int>{0, 3}));
         EXPECT_EQ(bounds.u32(3), 4u);
         // An empty record still gives its strings and its display.
         EXPECT_EQ(list[1].present(), (std::vector<int>{0, 1, 2, 3, 4, 5, 7}));
       }},
      {"vesp_request_launch_config_tool", 18, {0},
       [](auto c, auto r, auto u) { return vesp_request_launch_config_tool(c, kId, 12, r, u); },
       [](const FbTable& t) { EXPECT_EQ(t.u32(0), 3u); }},
      {"vesp_response_list_profiles", 21, {0, 1},
       [](auto c, auto r, auto u) { return vesp_response_list_profiles(c, kId, 2, profiles, 2, r, u); },
       [](const FbTable& t) {
         EXPECT_EQ(t.u32(0), 2u);
         const auto list = t.table_vector(1);
         ASSERT_EQ(list.size(), 2u);
         EXPECT_EQ(list[0].present(), (std::vector<int>{0, 1}));  // second value 3 travels as 0
         EXPECT_EQ(list[0].string(0), "calm");
         EXPECT_EQ(list[1].u32(1), 2u);
         EXPECT_EQ(list[1].u32(2), 2u);
       }},
      {"vesp_response_get_current_profile", 23, {1},
       [](auto c, auto r, auto u) { return vesp_response_get_current_profile(c, kId, 0, &profiles[1], r, u); },
       [](const FbTable& t) { EXPECT_EQ(t.table(1).string(0), "fast"); }},
      {"vesp_request_set_current_profile", 24, {0},
       [](auto c, auto r, auto u) { return vesp_request_set_current_profile(c, kId, &profiles[0], r, u); },
       [](const FbTable& t) { EXPECT_EQ(t.table(0).u32(1), 1u); }},
      {"vesp_request_notify_stream_status", 26, {0, 1},
       [](auto c, auto r, auto u) { return vesp_request_notify_stream_status(c, kId, started, 3, nullptr, 0, r, u); },
       [](const FbTable& t) {
         // The unknown stream keeps its place as 0 instead of being dropped, so the vector stays
         // as long as the caller's array.
         EXPECT_EQ(t.u32_vector(0), (std::vector<uint32_t>{1, 0, 14}));
         EXPECT_TRUE(t.u32_vector(1).empty());
       }},
      {"vesp_subscription_device_list_change", 37, {0, 1, 2, 3, 4},
       [](auto c, auto r, auto u) {
         // The timestamp comes before the message id here, the other way round from the other
         // builders. The test's check of the message id against kId covers this order too.
         return vesp_subscription_device_list_change(c, 0x1234567800000001ull, kId, "dev", 5, 9, r, u);
       },
       [](const FbTable& t) {
         EXPECT_EQ(t.u32(0), 0x12345678u);
         EXPECT_EQ(t.u32(1), 1u);
         EXPECT_EQ(t.string(2), "dev");
         EXPECT_EQ(t.u32(3), 1u);  // change kind 5
         EXPECT_EQ(t.u32(4), 7u);  // readiness 9
       }},
      {"vesp_request_set_fw_upgrade_allowed", 38, {0},
       [](auto c, auto r, auto u) { return vesp_request_set_fw_upgrade_allowed(c, kId, 1, r, u); },
       [](const FbTable& t) { EXPECT_EQ(t.u8(0), 1); }},
      {"vesp_subscription_user_presence", 44, {1, 2},
       [](auto c, auto r, auto u) { return vesp_subscription_user_presence(c, kId, 3, 2, r, u); },
       [](const FbTable& t) {
         EXPECT_EQ(t.u32(1), 3u);
         EXPECT_EQ(t.u32(2), 2u);
       }},
      {"vesp_request_send_statistics", 50, {0, 1},
       [](auto c, auto r, auto u) { return vesp_request_send_statistics(c, kId, "velmo.usages.client.x", "1", r, u); },
       [](const FbTable& t) {
         EXPECT_EQ(t.string(0), "velmo.usages.client.x");
         EXPECT_EQ(t.string(1), "1");
       }},
      {"vesp_request_command_stream_start", 62, {1, 0},
       [](auto c, auto r, auto u) { return vesp_request_command_stream_start(c, kId, 9, r, u); },
       [](const FbTable& t) {
         // This byte says which kind of table id 1 holds, so it is checked before the nested table
         // is read.
         EXPECT_EQ(t.u8(0), 3);  // CommandStreamStartRequest
         // Stream 9 has no wire value and travels as all ones, not as 0, because 0 stands for
         // stream 1 in these messages.
         EXPECT_EQ(t.table(1).u32(0), 0xFFFFFFFFu);
       }},
      {"vesp_request_command_stream_stop", 62, {0, 1},
       [](auto c, auto r, auto u) { return vesp_request_command_stream_stop(c, kId, 1, r, u); },
       [](const FbTable& t) {
         EXPECT_EQ(t.u8(0), 4);
         // The nested table itself must still be present, as the row's ids show; only its single
         // field is at the default. Command streams are numbered one lower on the wire, while the
         // stream status message sends 1 as 1.
         EXPECT_TRUE(t.table(1).present().empty());  // stream 1 travels as 0
       }},
      {"vesp_response_command_stream_start", 63, {0, 1, 2},
       [](auto c, auto r, auto u) { return vesp_response_command_stream_start(c, kId, 4, 8, r, u); },
       [](const FbTable& t) {
         // The response carries the operation error in id 0, which moves the type byte and the
         // nested table to ids 1 and 2. Stream 8 travels as 7.
         EXPECT_EQ(t.u32(0), 4u);
         EXPECT_EQ(t.u8(1), 3);
         EXPECT_EQ(t.table(2).u32(0), 7u);
       }},
      {"vesp_response_command_stream_stop", 63, {1, 2},
       [](auto c, auto r, auto u) { return vesp_response_command_stream_stop(c, kId, 0, 2, r, u); },
       [](const FbTable& t) {
         // Error 0 is left out, but the other two fields keep their ids.
         EXPECT_EQ(t.u8(1), 4);
         EXPECT_EQ(t.table(2).u32(0), 1u);
       }},
      {"vesp_subscription_wearable", 54, {0, 1},
       [](auto c, auto r, auto u) { return vesp_subscription_wearable(c, kId, &wearable, r, u); },
       [](const FbTable& t) {
         EXPECT_EQ(t.u8(0), 6);  // StreamWearable
         const FbTable s = t.table(1);
         // The nested tables, ids 0, 1, 4, 5, 7 and 9, are written whatever they hold. Of the
         // plain fields only 2 and 8 differ from their default, so 3 and 6 are missing.
         EXPECT_EQ(s.present(), (std::vector<int>{0, 1, 2, 4, 5, 7, 8, 9}));
         expect_timestamp(s.table(0), 5, 6);
         // The timestamp is 7, so its high word is 0 and is left out.
         EXPECT_EQ(s.table(1).present(), (std::vector<int>{1}));
         EXPECT_EQ(s.u32(2), 3u);
         const FbTable first = s.table(4);
         EXPECT_EQ(first.present(), (std::vector<int>{0, 1, 3, 5, 9}));
         expect_float3(first.table(1), 0, 2.5f, 0);
         EXPECT_TRUE(first.table(3).present().empty());  // nested tables always there
         EXPECT_EQ(first.f32(5), 0.5f);
         EXPECT_EQ(first.table(9).f32(0), 9.0f);
         // The second eye has only one value set, id 6; ids 1, 3 and 9 are its nested tables.
         EXPECT_EQ(s.table(5).present(), (std::vector<int>{1, 3, 6, 9}));
         EXPECT_EQ(s.table(5).u8(6), 1);
         EXPECT_TRUE(s.table(7).present().empty());
         EXPECT_EQ(s.u8(8), 1);
         expect_float3(s.table(9), 0, 0, -1);
       }},
      {"vesp_subscription_advanced_gaze", 54, {0, 1},
       [](auto c, auto r, auto u) { return vesp_subscription_advanced_gaze(c, kId, &gaze, r, u); },
       [](const FbTable& t) {
         EXPECT_EQ(t.u8(0), 8);  // StreamAdvancedGaze
         const FbTable s = t.table(1);
         EXPECT_EQ(s.present(), (std::vector<int>{0, 1, 2, 3}));
         expect_timestamp(s.table(0), 1, 0);
         expect_timestamp(s.table(1), 0, 0xFFFFFFFF);
         const FbTable first = s.table(2);
         // Nothing but the nested tables: the first eye has a vector set but no flag or plain
         // value. The second eye below adds ids 3 and 9 to the same five.
         EXPECT_EQ(first.present(), (std::vector<int>{1, 2, 4, 5, 7}));
         expect_float3(first.table(2), 8, 0, 0);
         const FbTable second = s.table(3);
         EXPECT_EQ(second.present(), (std::vector<int>{1, 2, 3, 4, 5, 7, 9}));
         EXPECT_EQ(second.table(5).f32(1), 0.75f);
         EXPECT_EQ(second.f32(9), 4.0f);
       }},
      {"vesp_request_property_get", 58, {0},
       [](auto c, auto r, auto u) { return vesp_request_property_get(c, kId, VESP_PROPERTY_KIND_DISPLAY_AREA, r, u); },
       [](const FbTable& t) { EXPECT_EQ(t.u32(0), 1u); }},
      {"vesp_response_property_get", 59, {0, 1, 2},
       [](auto c, auto r, auto u) {
         return vesp_response_property_get(c, kId, 6, VESP_PROPERTY_KIND_DISPLAY_INFO, &info, r, u);
       },
       [](const FbTable& t) {
         EXPECT_EQ(t.u32(0), 6u);
         EXPECT_EQ(t.u8(1), 1);  // PropertyDisplayInfo
         const FbTable v = t.table(2);
         EXPECT_EQ(v.present(), (std::vector<int>{0, 2}));
         EXPECT_EQ(v.string(0), "panel");
         EXPECT_EQ(v.u32(2), 60u);
       }},
      {"vesp_response_property_get_display_area", 59, {1, 2},
       [](auto c, auto r, auto u) { return vesp_response_property_get_display_area(c, kId, 0, area, r, u); },
       [](const FbTable& t) {
         // The first and last triples are checked here and the middle one in the property_set row,
         // so together the two rows cover all nine floats.
         EXPECT_EQ(t.u8(1), 2);  // PropertyDisplayArea
         const FbTable v = t.table(2);
         expect_float3(v.table(0), 1, 2, 3);
         expect_float3(v.table(2), 7, 8, 9);
       }},
      {"vesp_request_property_set", 56, {0, 1},
       [](auto c, auto r, auto u) {
         // A local value is enough, because the frame is built and delivered before the builder
         // returns.
         vesp_property_value_t value{};
         std::memcpy(value.display_area, area, sizeof area);
         return vesp_request_property_set(c, kId, VESP_PROPERTY_KIND_DISPLAY_AREA, &value, r, u);
       },
       [](const FbTable& t) {
         EXPECT_EQ(t.u8(0), 2);
         expect_float3(t.table(1).table(1), 4, 5, 6);
       }},
      {"vesp_response_property_set", 57, {0, 1},
       [](auto c, auto r, auto u) { return vesp_response_property_set(c, kId, 1, static_cast<vesp_property_kind_t>(3), r, u); },
       [](const FbTable& t) {
         EXPECT_EQ(t.u32(0), 1u);
         // This response passes an unknown kind on as all ones, whereas vesp_request_property_set
         // and vesp_response_property_get refuse the same kind 3.
         EXPECT_EQ(t.u32(1), 0xFFFFFFFFu);  // not a property kind
       }},
  };
}

// Joins the detailed rows with the two short tables, so the tests that loop over it treat every
// builder in them alike. A builder added to one of the three lists gets both the content test and
// the null argument test.
std::vector<Row> all_rows() {
  std::vector<Row> all = rows();
  for (const EmptyRow& e : kEmpty)
    all.push_back({e.builder, e.tag, {}, [e](auto c, auto r, auto u) { return e.build(c, kId, r, u); }, no_check});
  // The error must not be 0 here: a zero error is left out and the table would be empty instead of
  // holding id 0.
  for (const ErrorRow& e : kErrorOnly)
    all.push_back({e.builder, e.tag, {0}, [e](auto c, auto r, auto u) { return e.build(c, kId, 9, r, u); },
                   [](const FbTable& t) { EXPECT_EQ(t.u32(0), 1u); }});  // 9 travels as 1
  return all;
}

using VespBuilders = kavri_test::VespContext;

TEST_F(VespBuilders, EveryBuilderWritesItsTagFieldsAndValues) {
  for (const Row& row : all_rows()) {
    SCOPED_TRACE(row.builder);
    // The sink is shared by all rows, and the check below expects exactly one frame from this
    // builder.
    sink_.frames.clear();
    ASSERT_EQ(row.build(context_, &FrameSink::receive, &sink_), VESP_ERROR_NO_ERROR);
    ASSERT_EQ(sink_.frames.size(), 1u);
    const std::vector<uint8_t> payload = payload_of(sink_.frames[0]);
    const FbTable message = FbTable::root(payload);
    // The message table holds the id, the operation type and the operation. The operation is
    // present even when it has no fields.
    EXPECT_EQ(message.present(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(message.u32(0), kId);
    EXPECT_EQ(message.u8(1), row.tag);
    const FbTable operation = message.table(2);
    std::vector<int> present = row.present;
    // Rows may list their ids in any order, such as {1, 0}, while the comparison is with an
    // ascending list.
    std::sort(present.begin(), present.end());
    EXPECT_EQ(operation.present(), present);
    row.check(operation);
  }
  // Checked once after all the rows: a successful build logs nothing, even when it had to convert
  // a value.
  EXPECT_EQ(log_.size(), 0u);
}

// Zero is the default of both fields, so it is read back as a missing field. The third message
// shows that 7, the largest operation error, is not changed.
TEST_F(VespBuilders, LeavesOutMessageIdZeroAndOperationErrorZero) {
  ASSERT_EQ(vesp_request_headpose_start(context_, 0, &FrameSink::receive, &sink_), VESP_ERROR_NO_ERROR);
  ASSERT_EQ(vesp_response_headpose_start(context_, 0, 0, &FrameSink::receive, &sink_), VESP_ERROR_NO_ERROR);
  ASSERT_EQ(vesp_response_headpose_start(context_, 1, 7, &FrameSink::receive, &sink_), VESP_ERROR_NO_ERROR);
  ASSERT_EQ(sink_.frames.size(), 3u);
  const auto start = payload_of(sink_.frames[0]);
  EXPECT_EQ(FbTable::root(start).present(), (std::vector<int>{1, 2}));
  const auto no_error = payload_of(sink_.frames[1]);
  EXPECT_TRUE(FbTable::root(no_error).table(2).present().empty());
  const auto error_7 = payload_of(sink_.frames[2]);
  EXPECT_EQ(FbTable::root(error_7).table(2).u32(0), 7u);
}

// Vectors do not follow the rule that defaults are left out: a null array of length 0 still gives
// an empty vector, so both ids are present.
TEST_F(VespBuilders, SendsBothStreamVectorsEvenEmpty) {
  ASSERT_EQ(vesp_request_notify_stream_status(context_, 1, nullptr, 0, nullptr, 0, &FrameSink::receive, &sink_),
            VESP_ERROR_NO_ERROR);
  const auto payload = payload_of(sink_.frames.at(0));
  const FbTable operation = FbTable::root(payload).table(2);
  EXPECT_EQ(operation.present(), (std::vector<int>{0, 1}));
  EXPECT_TRUE(operation.u32_vector(0).empty());
  EXPECT_TRUE(operation.u32_vector(1).empty());
}

// Lists of tables take their memory from the caller's record like the rest
// of the message: nothing from the C++ heap, and the record sees it all back.
TEST_F(VespBuilders, BuildListsWithMemoryFromTheRecordOnly) {
  const vesp_device_info_t devices[3] = {device(), device(), vesp_device_info_t{}};
  const vesp_profile_t profiles[2] = {{"calm", 1, 2}, {"fast", 2, 1}};
  int frames = 0;
  // Only counts, since collecting the frames in the sink would itself use the C++ heap and spoil
  // the comparison. It captures nothing, so it converts to the plain function pointer the builders
  // take.
  const auto count = [](const void*, size_t, void* user) { ++*static_cast<int*>(user); };
  // Taken after the inputs are set up, so that only the two builder calls lie between the
  // readings.
  const size_t before = kavri_test::cpp_heap_allocations_of_this_thread();
  EXPECT_EQ(vesp_response_list_devices(context_, 1, 0, devices, 3, count, &frames), VESP_ERROR_NO_ERROR);
  EXPECT_EQ(vesp_response_list_profiles(context_, 2, 0, profiles, 2, count, &frames), VESP_ERROR_NO_ERROR);
  EXPECT_EQ(kavri_test::cpp_heap_allocations_of_this_thread(), before);
  EXPECT_EQ(frames, 2);
  EXPECT_EQ(counter_.live(), 2u + 1u);  // the two buffers and the builder's: nothing else kept
}

TEST(VespConversions, MapCallerValuesToWireValues) {
  // The inputs sit around each limit. Readiness stops at 7, a tool above 7 becomes 3, and a
  // presence above 2 becomes 0: an input of 8 gives 7, 3 and 0.
  const struct { uint32_t in, readiness, tool, presence; } cases[] = {
      {0, 0, 0, 0}, {1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 0}, {7, 7, 7, 0}, {8, 7, 3, 0}, {0xFFFFFFFF, 7, 3, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(flatbuf_device_readiness_from_vesp_device_readiness(c.in), c.readiness) << c.in;
    EXPECT_EQ(flatbuf_config_tool_from_vesp_config_tool(c.in), c.tool) << c.in;
    // The presence conversion takes a signed int, so 0xFFFFFFFF arrives as -1 on common platforms
    // and covers the negative side as well.
    EXPECT_EQ(flatbuffer_user_presence_status_from_vesp_user_presence_status(static_cast<int>(c.in)), c.presence)
        << c.in;
  }
}

// A refused argument: 2, one log line from the builder, nothing delivered.
void expect_refused(const kavri_test::LogRecorder& log, const FrameSink& sink, vesp_error_t result,
                    const std::string& builder) {
  EXPECT_EQ(result, VESP_ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(sink.frames.empty());
  const auto entries = log.entries();
  // Exactly one entry is required, so callers have to clear the log before each refused call. The
  // ASSERT also guards the entries[0] below.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, LOGGING_LEVEL_ERROR);
  EXPECT_EQ(entries[0].message, "VESP_ERROR_INVALID_PARAMETER (00000002)");
  EXPECT_EQ(entries[0].tags, (std::vector<std::string>{"VESP"}));
  EXPECT_EQ(entries[0].meta("Function"), builder);
}

// Runs every builder with otherwise valid arguments, so the null pointer is the only reason to
// refuse.
TEST_F(VespBuilders, RefuseANullReceiverAndANullContext) {
  for (const Row& row : all_rows()) {
    SCOPED_TRACE(row.builder);
    log_.clear();
    // The log and the sink are passed by reference and read inside the helper, after the builder
    // has run, so the order in which the arguments are evaluated does not matter.
    expect_refused(log_, sink_, row.build(context_, nullptr, &sink_), row.builder);
    // The refusal above left one line, which must go before the log is expected to be empty. With
    // a null context only the return value reports the error.
    log_.clear();
    EXPECT_EQ(row.build(nullptr, &FrameSink::receive, &sink_), VESP_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(log_.size(), 0u);
    EXPECT_TRUE(sink_.frames.empty());
  }
}

// Each case has one bad argument and a valid receiver, so the refusal can only come from the check
// of that argument.
TEST_F(VespBuilders, RefuseTheirOtherRequiredArguments) {
  const auto receive = &FrameSink::receive;
  const float v[3] = {};
  const uint32_t valid[3] = {1, 1, 1};
  vesp_property_value_t value{};
  // Not a property kind. The value pointer in those cases is valid, so it is the kind that is
  // refused.
  const auto other_kind = static_cast<vesp_property_kind_t>(3);
  const std::vector<std::pair<const char*, std::function<vesp_error_t()>>> cases = {
      {"vesp_request_initialize", [&] { return vesp_request_initialize(context_, 1, nullptr, 0, receive, &sink_); }},
      {"vesp_response_initialize", [&] { return vesp_response_initialize(context_, 1, 0, nullptr, receive, &sink_); }},
      {"vesp_subscription_headpose",
       [&] { return vesp_subscription_headpose(context_, 1, 0, nullptr, v, 1, valid, receive, &sink_); }},
      {"vesp_subscription_head_pose_v2",
       [&] { return vesp_subscription_head_pose_v2(context_, 1, 0, v, nullptr, 1, valid, receive, &sink_); }},
      {"vesp_response_get_display_info",
       [&] { return vesp_response_get_display_info(context_, 1, 0, nullptr, 0, 0, receive, &sink_); }},
      {"vesp_request_send_statistics",
       [&] { return vesp_request_send_statistics(context_, 1, nullptr, "v", receive, &sink_); }},
      // The value is checked last, after the receiver and the key.
      {"vesp_request_send_statistics",
       [&] { return vesp_request_send_statistics(context_, 1, "k", nullptr, receive, &sink_); }},
      {"vesp_response_property_get",
       [&] { return vesp_response_property_get(context_, 1, 0, other_kind, &value, receive, &sink_); }},
      {"vesp_request_property_set",
       [&] { return vesp_request_property_set(context_, 1, other_kind, &value, receive, &sink_); }},
  };
  // The cases capture the locals above by reference and are called here, while those are still
  // alive.
  for (const auto& [builder, call] : cases) {
    SCOPED_TRACE(builder);
    log_.clear();
    expect_refused(log_, sink_, call(), builder);
  }
}

}  // namespace
