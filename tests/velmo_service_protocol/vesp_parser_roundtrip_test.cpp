// Frames from every builder, parsed again, decode to what was built, with
// the wire conversions both ways.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/velmo_service_protocol/vesp_decoded.h"
#include "tests/velmo_service_protocol/vesp_fixture.h"

namespace {

using kavri_test::Decoded;
using kavri_test::DecodedSink;
using kavri_test::FrameSink;

using Build = std::function<vesp_error_t(vesp_context_t*, vesp_data_receiver_t, void*)>;
// One builder to try: build makes the frame with request id 7, type is the message type the parser
// should report, and check looks at the decoded fields. The builder string is only the label shown
// when a case fails.
struct Case {
  const char* builder;
  vesp_message_type_t type;
  Build build;
  std::function<void(const Decoded&)> check;
};

// Builds and parses on the fixture's one context, so each case runs on what the cases before it
// left there.
class VespRoundTrip : public kavri_test::VespContext {
 protected:
  // Builds, then parses the frame; the one decoded message.
  Decoded round_trip(const Build& build) {
    // The at(0) below must be this build's frame; a frame kept from an earlier call would be
    // parsed in its place.
    sink_.frames.clear();
    EXPECT_EQ(build(context_, &FrameSink::receive, &sink_), VESP_ERROR_NO_ERROR);
    DecodedSink decoded;
    const auto& frame = sink_.frames.at(0);
    EXPECT_EQ(vesp_parse_message(context_, frame.data(), frame.size(), &DecodedSink::handle, &decoded),
              VESP_ERROR_NO_ERROR);
    EXPECT_EQ(decoded.messages.size(), 1u);
    // A missing message has already been reported by the line above, and the empty Decoded avoids
    // indexing an empty vector. The pointers inside message ended with the parse, so checks must
    // read strings and lists from the copies beside it, such as d.text, d.devices and d.started.
    return decoded.messages.empty() ? Decoded{} : decoded.messages[0];
  }
};

// Pastes the name twice, once into the label and once into the call, so the two cannot drift
// apart. These builders take no value but the request id, which the test loop compares along with
// the type, hence the empty check.
#define NO_FIELDS(name, decoded_type)                                                                  \
  Case{"vesp_" #name, decoded_type, [](auto c, auto r, auto u) { return vesp_##name(c, 7, r, u); }, \
       [](const Decoded&) {}}
// Sends error 9 and expects 1. The errors 1 to 4 come back unchanged in other cases of the table,
// so what shows here is that 9 is replaced and still arrives as an error, not as 0.
#define ERROR_ONLY(name, decoded_type)                                                                   \
  Case{"vesp_" #name, decoded_type, [](auto c, auto r, auto u) { return vesp_##name(c, 7, 9, r, u); }, \
       [](const Decoded& d) { EXPECT_EQ(d.message.payload.error.error, 1u); }}

// The data is static because the lambdas capture nothing and run after this function has returned;
// a local without static could not be used in them. Several values lie outside what the conversion
// passes through, such as readiness 12, stream 15 and the profile value 3, and the checks expect
// their replacements.
std::vector<Case> cases() {
  static vesp_device_info_t devices[2] = {};
  // The second entry, devices[1], stays all zero and so covers empty texts.
  std::strcpy(devices[0].text_1, "serial");
  std::strcpy(devices[0].text_6, "six");
  devices[0].kind = 2;
  std::strcpy(devices[0].display.name, "screen");
  devices[0].display.flag = 1;
  devices[0].display.rectangle[2] = 30;
  devices[0].readiness = 12;
  static const vesp_profile_t profiles[2] = {{"calm", 1, 3}, {"fast", 2, 0}};
  static const vesp_stream_t started[3] = {1, 15, 14}, stopped[1] = {3};
  static vesp_wearable_sample_t wearable{};
  // High half 5, low half 6: losing or swapping the 32-bit halves would change the number.
  wearable.first_timestamp = 0x0000000500000006ull;
  // Different members are set in eye 1 and eye 0, so exchanged eyes would fail the checks.
  wearable.eyes[1].first_valid = true;
  wearable.eyes[1].first_vector[2] = 2.5f;
  wearable.eyes[0].fifth_valid = true;
  wearable.eyes[0].fifth_point[1] = 0.5f;
  wearable.eyes[0].fourth_value = 9;  // not carried back
  wearable.second_valid = true;
  wearable.second_vector[0] = -1;
  static vesp_advanced_gaze_sample_t gaze{};
  gaze.first_timestamp = 1;
  // This is 2 to the power 32, so the low half is 0 and only the high half carries the value.
  gaze.second_timestamp = 0x100000000ull;
  gaze.eyes[0].sixth_valid = true;
  gaze.eyes[0].sixth_value = 3;
  gaze.eyes[1].fourth_point[0] = 0.25f;
  gaze.eyes[1].fifth_vector[1] = 4;
  static vesp_property_value_t info{};
  std::strcpy(info.display_info.name, "panel");
  info.display_info.first_value = 5;
  // Nine different values, so that a swap of rows and columns or a shifted element shows.
  static const float area[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  static const vesp_feature_flags_t flags = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

  // The head pose builders with and without v2 in the name are expected to give the same message
  // types, so a handler cannot tell from the type which one was used. The wearable builders do
  // differ: the legacy one gives a type of its own, the other a stream package.
  return {
      NO_FIELDS(request_headpose_start, VESP_MESSAGE_REQUEST_HEADPOSE_START),
      NO_FIELDS(request_headpose_stop, VESP_MESSAGE_REQUEST_HEADPOSE_STOP),
      NO_FIELDS(request_get_display_info, VESP_MESSAGE_REQUEST_GET_DISPLAY_INFO),
      NO_FIELDS(request_gaze_point_start, VESP_MESSAGE_REQUEST_GAZE_POINT_START),
      NO_FIELDS(request_gaze_point_stop, VESP_MESSAGE_REQUEST_GAZE_POINT_STOP),
      NO_FIELDS(request_list_devices, VESP_MESSAGE_REQUEST_LIST_DEVICES),
      NO_FIELDS(request_list_profiles, VESP_MESSAGE_REQUEST_LIST_PROFILES),
      NO_FIELDS(request_get_current_profile, VESP_MESSAGE_REQUEST_GET_CURRENT_PROFILE),
      NO_FIELDS(response_notify_stream_status, VESP_MESSAGE_RESPONSE_NOTIFY_STREAM_STATUS),
      NO_FIELDS(request_wearable_start, VESP_MESSAGE_REQUEST_WEARABLE_START),
      NO_FIELDS(request_wearable_stop, VESP_MESSAGE_REQUEST_WEARABLE_STOP),
      NO_FIELDS(request_device_list_changes_start, VESP_MESSAGE_REQUEST_DEVICE_LIST_CHANGES_START),
      NO_FIELDS(request_device_list_changes_stop, VESP_MESSAGE_REQUEST_DEVICE_LIST_CHANGES_STOP),
      NO_FIELDS(request_user_presence_start, VESP_MESSAGE_REQUEST_USER_PRESENCE_START),
      NO_FIELDS(request_user_presence_stop, VESP_MESSAGE_REQUEST_USER_PRESENCE_STOP),
      NO_FIELDS(request_head_pose_v2_start, VESP_MESSAGE_REQUEST_HEADPOSE_START),
      NO_FIELDS(request_head_pose_v2_stop, VESP_MESSAGE_REQUEST_HEADPOSE_STOP),
      ERROR_ONLY(signal_invalid_operation, VESP_MESSAGE_INVALID_OPERATION),
      ERROR_ONLY(response_headpose_start, VESP_MESSAGE_RESPONSE_HEADPOSE_START),
      ERROR_ONLY(response_headpose_stop, VESP_MESSAGE_RESPONSE_HEADPOSE_STOP),
      ERROR_ONLY(response_gaze_point_start, VESP_MESSAGE_RESPONSE_GAZE_POINT_START),
      ERROR_ONLY(response_gaze_point_stop, VESP_MESSAGE_RESPONSE_GAZE_POINT_STOP),
      ERROR_ONLY(response_launch_config_tool, VESP_MESSAGE_RESPONSE_LAUNCH_CONFIG_TOOL),
      ERROR_ONLY(response_set_current_profile, VESP_MESSAGE_RESPONSE_SET_CURRENT_PROFILE),
      ERROR_ONLY(response_wearable_start, VESP_MESSAGE_RESPONSE_WEARABLE_START),
      ERROR_ONLY(response_wearable_stop, VESP_MESSAGE_RESPONSE_WEARABLE_STOP),
      ERROR_ONLY(response_device_list_changes_start, VESP_MESSAGE_RESPONSE_DEVICE_LIST_CHANGES_START),
      ERROR_ONLY(response_device_list_changes_stop, VESP_MESSAGE_RESPONSE_DEVICE_LIST_CHANGES_STOP),
      ERROR_ONLY(response_set_fw_upgrade_allowed, VESP_MESSAGE_RESPONSE_SET_FW_UPGRADE_ALLOWED),
      ERROR_ONLY(response_user_presence_start, VESP_MESSAGE_RESPONSE_USER_PRESENCE_START),
      ERROR_ONLY(response_user_presence_stop, VESP_MESSAGE_RESPONSE_USER_PRESENCE_STOP),
      ERROR_ONLY(response_head_pose_v2_start, VESP_MESSAGE_RESPONSE_HEADPOSE_START),
      ERROR_ONLY(response_head_pose_v2_stop, VESP_MESSAGE_RESPONSE_HEADPOSE_STOP),
      ERROR_ONLY(response_send_statistics, VESP_MESSAGE_RESPONSE_SEND_STATISTICS),
      {"vesp_request_initialize", VESP_MESSAGE_REQUEST_INITIALIZE,
       [](auto c, auto r, auto u) { return vesp_request_initialize(c, 7, "client", 42, r, u); },
       [](const Decoded& d) {
         // Read from the copy, since client_name pointed at memory that lived only during the
         // parse.
         EXPECT_EQ(d.text, "client");
         EXPECT_EQ(d.message.payload.request_initialize.subscription_id, 42u);
       }},
      {"vesp_response_initialize", VESP_MESSAGE_RESPONSE_INITIALIZE,
       [](auto c, auto r, auto u) { return vesp_response_initialize(c, 7, 2, &flags, r, u); },
       [](const Decoded& d) {
         const auto& i = d.message.payload.response_initialize;
         EXPECT_EQ(i.error, 2u);
         // All fifteen sent; wire flags 4, 5, 6 and 14 are not read back.
         const vesp_feature_flags_t expected = {1, 1, 1, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 0};
         // The zeros of expected are at positions 3, 4, 6 and 14 of the struct, counted from 0;
         // wire numbers and struct positions are not the same thing. memcmp takes in the whole
         // struct, so a field added at its end is compared as well, with 0 expected until the list
         // names it.
         EXPECT_EQ(std::memcmp(&i.flags, &expected, sizeof expected), 0);
       }},
      {"vesp_subscription_headpose", VESP_MESSAGE_SUBSCRIPTION_HEADPOSE,
       [](auto c, auto r, auto u) {
         // The timestamp passed below needs 33 bits: cut to 32, 0x123456789 would lose its leading
         // 1 and arrive as 0x23456789.
         const float position[3] = {1, 2, 3}, rotation[3] = {0, -1, 0};
         // The 5 is neither 0 nor 1 and still returns as 5: these per-axis numbers are carried as
         // they are, not turned into flags.
         const uint32_t validity[3] = {0, 1, 5};
         return vesp_subscription_headpose(c, 7, 0x123456789ull, position, rotation, 1, validity, r, u);
       },
       [](const Decoded& d) {
         const auto& h = d.message.payload.headpose;
         EXPECT_EQ(h.timestamp, 0x123456789ull);
         EXPECT_EQ(h.position[2], 3.0f);
         EXPECT_EQ(h.rotation[1], -1.0f);
         EXPECT_EQ(h.position_validity, 1u);
         EXPECT_EQ(h.rotation_validity[0], 0u);
         EXPECT_EQ(h.rotation_validity[1], 1u);
         EXPECT_EQ(h.rotation_validity[2], 5u);
       }},
      {"vesp_subscription_head_pose_v2", VESP_MESSAGE_SUBSCRIPTION_HEADPOSE,
       [](auto c, auto r, auto u) {
         const float position[3] = {0, 0, 7}, rotation[3] = {};
         const uint32_t validity[3] = {1, 1, 1};
         return vesp_subscription_head_pose_v2(c, 7, 5, position, rotation, 0, validity, r, u);
       },
       [](const Decoded& d) {
         // The position was sent with validity 0 and is expected to arrive anyway. The flag does
         // not blank the vector, so a reader has to look at it before using the numbers.
         EXPECT_EQ(d.message.payload.headpose.position[2], 7.0f);
         EXPECT_EQ(d.message.payload.headpose.position_validity, 0u);
         EXPECT_EQ(d.message.payload.headpose.rotation_validity[2], 1u);
       }},
      {"vesp_response_get_display_info", VESP_MESSAGE_RESPONSE_GET_DISPLAY_INFO,
       [](auto c, auto r, auto u) { return vesp_response_get_display_info(c, 7, 3, "main", 1920, 1080, r, u); },
       [](const Decoded& d) {
         EXPECT_EQ(d.message.payload.display_info.error, 3u);
         EXPECT_EQ(d.text, "main");
         EXPECT_EQ(d.message.payload.display_info.second_value, 1080u);
       }},
      {"vesp_subscription_gaze_point", VESP_MESSAGE_SUBSCRIPTION_GAZE_POINT,
       [](auto c, auto r, auto u) { return vesp_subscription_gaze_point(c, 7, 1, 99, 0.5f, 0.25f, r, u); },
       [](const Decoded& d) {
         const auto& g = d.message.payload.gaze_point;
         EXPECT_EQ(g.validity, 1u);
         EXPECT_EQ(g.timestamp, 99u);
         // 0.25 is exact in binary, as are the other fractions in this table, so plain equality
         // works for the floats.
         EXPECT_EQ(g.y, 0.25f);
       }},
      {"vesp_legacy_subscription_wearable", VESP_MESSAGE_SUBSCRIPTION_WEARABLE,
       [](auto c, auto r, auto u) {
         const float first[3] = {1, 0, 0}, second[3] = {0, 2, 0};
         return vesp_legacy_subscription_wearable(c, 7, 3, 1, first, 0, second, r, u);
       },
       [](const Decoded& d) {
         const auto& w = d.message.payload.wearable;
         EXPECT_EQ(w.timestamp, 3u);
         EXPECT_EQ(w.first_validity, 1u);
         EXPECT_EQ(w.first_vector[0], 1.0f);
         // As with the head pose, the vector is delivered although its validity is 0.
         EXPECT_EQ(w.second_validity, 0u);
         EXPECT_EQ(w.second_vector[1], 2.0f);
       }},
      {"vesp_response_list_devices", VESP_MESSAGE_RESPONSE_LIST_DEVICES,
       [](auto c, auto r, auto u) { return vesp_response_list_devices(c, 7, 0, devices, 2, r, u); },
       [](const Decoded& d) {
         // Stops this check before the elements are indexed if the count is wrong. ASSERT returns
         // from the lambda only, so the other cases still run.
         ASSERT_EQ(d.devices.size(), 2u);
         const vesp_device_info_t& first = d.devices[0];
         EXPECT_STREQ(first.text_1, "serial");
         EXPECT_STREQ(first.text_6, "six");
         EXPECT_EQ(first.kind, 2u);
         EXPECT_STREQ(first.display.name, "screen");
         EXPECT_EQ(first.display.flag, 1u);
         EXPECT_EQ(first.display.rectangle[2], 30u);
         // 12 was sent; it is outside the values that pass through, and 7 arrives in its place.
         // The 3 sent with a device list change comes back unchanged.
         EXPECT_EQ(first.readiness, 7u);
         EXPECT_STREQ(d.devices[1].text_1, "");
       }},
      {"vesp_request_launch_config_tool", VESP_MESSAGE_REQUEST_LAUNCH_CONFIG_TOOL,
       [](auto c, auto r, auto u) { return vesp_request_launch_config_tool(c, 7, 5, r, u); },
       [](const Decoded& d) { EXPECT_EQ(d.message.payload.launch_config_tool.tool, 5u); }},
      {"vesp_response_list_profiles", VESP_MESSAGE_RESPONSE_LIST_PROFILES,
       [](auto c, auto r, auto u) { return vesp_response_list_profiles(c, 7, 0, profiles, 2, r, u); },
       [](const Decoded& d) {
         ASSERT_EQ(d.profiles.size(), 2u);
         EXPECT_STREQ(d.profiles[0].name, "calm");
         EXPECT_EQ(d.profiles[0].first_value, 1u);
         EXPECT_EQ(d.profiles[0].second_value, 0u);  // 3 was sent as 0
         EXPECT_EQ(d.profiles[1].first_value, 2u);
       }},
      {"vesp_response_get_current_profile", VESP_MESSAGE_RESPONSE_GET_CURRENT_PROFILE,
       [](auto c, auto r, auto u) { return vesp_response_get_current_profile(c, 7, 1, &profiles[1], r, u); },
       [](const Decoded& d) {
         // The response carries its profile even when the error is not 0.
         EXPECT_EQ(d.message.payload.current_profile.error, 1u);
         EXPECT_STREQ(d.profiles.at(0).name, "fast");
       }},
      {"vesp_request_set_current_profile", VESP_MESSAGE_REQUEST_SET_CURRENT_PROFILE,
       [](auto c, auto r, auto u) { return vesp_request_set_current_profile(c, 7, &profiles[0], r, u); },
       [](const Decoded& d) { EXPECT_EQ(d.profiles.at(0).first_value, 1u); }},
      {"vesp_request_notify_stream_status", VESP_MESSAGE_REQUEST_NOTIFY_STREAM_STATUS,
       [](auto c, auto r, auto u) { return vesp_request_notify_stream_status(c, 7, started, 3, stopped, 1, r, u); },
       [](const Decoded& d) {
         // 15 turns into 0 but keeps its place in the list, so length and order are preserved: {1,
         // 15, 14} arrives as {1, 0, 14}.
         EXPECT_EQ(d.started, (std::vector<uint32_t>{1, 0, 14}));
         EXPECT_EQ(d.stopped, (std::vector<uint32_t>{3}));
       }},
      {"vesp_subscription_device_list_change", VESP_MESSAGE_SUBSCRIPTION_DEVICE_LIST_CHANGE,
       [](auto c, auto r, auto u) { return vesp_subscription_device_list_change(c, 1ull << 40, 7, "dev", 2, 3, r, u); },
       [](const Decoded& d) {
         const auto& c = d.message.payload.device_list_change;
         // This builder takes the device id before the request id, so 1 << 40 comes ahead of the 7
         // that the loop checks. Bit 40 does not fit in 32 bits, and a narrowed id would arrive as
         // 0.
         EXPECT_EQ(c.device_id, 1ull << 40);
         EXPECT_STREQ(c.device_text, "dev");
         EXPECT_EQ(c.change_kind, 2u);
         EXPECT_EQ(c.readiness, 3u);
       }},
      {"vesp_request_set_fw_upgrade_allowed", VESP_MESSAGE_REQUEST_SET_FW_UPGRADE_ALLOWED,
       [](auto c, auto r, auto u) { return vesp_request_set_fw_upgrade_allowed(c, 7, 1, r, u); },
       [](const Decoded& d) { EXPECT_EQ(d.message.payload.fw_upgrade_allowed.allowed, 1u); }},
      {"vesp_subscription_user_presence", VESP_MESSAGE_SUBSCRIPTION_USER_PRESENCE,
       [](auto c, auto r, auto u) { return vesp_subscription_user_presence(c, 7, 8, 1, r, u); },
       [](const Decoded& d) {
         EXPECT_EQ(d.message.payload.user_presence.timestamp, 8u);
         EXPECT_EQ(d.message.payload.user_presence.presence, 1);
       }},
      {"vesp_request_send_statistics", VESP_MESSAGE_REQUEST_SEND_STATISTICS,
       [](auto c, auto r, auto u) {
         const std::string long_value(300, 'v');  // cut to 255 characters
         return vesp_request_send_statistics(c, 7, "headpose.position", long_value.c_str(), r, u);
       },
       [](const Decoded& d) {
         EXPECT_STREQ(d.message.payload.statistics.key, "headpose.position");
         // Comparing as std::string checks the length too: exactly 255 characters before the
         // terminator.
         EXPECT_EQ(std::string(d.message.payload.statistics.value), std::string(255, 'v'));
       }},
      {"vesp_request_command_stream_start", VESP_MESSAGE_COMMAND_REQUEST,
       [](auto c, auto r, auto u) { return vesp_request_command_stream_start(c, 7, 1, r, u); },
       [](const Decoded& d) {
         // Start and stop requests share one message type and differ in command, 1 for start and 2
         // for stop; the responses below use the same two numbers.
         EXPECT_EQ(d.message.payload.command.command, 1u);
         EXPECT_EQ(d.message.payload.command.stream, 1u);
       }},
      {"vesp_request_command_stream_stop", VESP_MESSAGE_COMMAND_REQUEST,
       [](auto c, auto r, auto u) { return vesp_request_command_stream_stop(c, 7, 9, r, u); },
       [](const Decoded& d) {
         EXPECT_EQ(d.message.payload.command.command, 2u);
         EXPECT_EQ(d.message.payload.command.stream, 0u);  // 9 travelled as 0xFFFFFFFF
       }},
      {"vesp_response_command_stream_start", VESP_MESSAGE_COMMAND_RESPONSE,
       [](auto c, auto r, auto u) { return vesp_response_command_stream_start(c, 7, 4, 8, r, u); },
       [](const Decoded& d) {
         EXPECT_EQ(d.message.payload.command.error, 4u);
         EXPECT_EQ(d.message.payload.command.command, 1u);
         // Stream 8 is kept, while the 9 of the stop request above became 0.
         EXPECT_EQ(d.message.payload.command.stream, 8u);
       }},
      {"vesp_response_command_stream_stop", VESP_MESSAGE_COMMAND_RESPONSE,
       [](auto c, auto r, auto u) { return vesp_response_command_stream_stop(c, 7, 0, 3, r, u); },
       [](const Decoded& d) {
         EXPECT_EQ(d.message.payload.command.command, 2u);
         EXPECT_EQ(d.message.payload.command.stream, 3u);
       }},
      {"vesp_subscription_wearable", VESP_MESSAGE_STREAM_PACKAGE,
       [](auto c, auto r, auto u) { return vesp_subscription_wearable(c, 7, &wearable, r, u); },
       [](const Decoded& d) {
         const auto& s = d.message.payload.stream_package;
         // The kind says which member of the package was filled, 6 for wearable and 8 for
         // advanced_gaze below, so it is asserted before the member is read.
         ASSERT_EQ(s.kind, 6u);
         EXPECT_EQ(s.wearable.timestamp, 0x0000000500000006ull);
         EXPECT_TRUE(s.wearable.eyes[1].first_valid);
         EXPECT_EQ(s.wearable.eyes[1].first_vector[2], 2.5f);
         EXPECT_TRUE(s.wearable.eyes[0].fifth_valid);
         EXPECT_EQ(s.wearable.eyes[0].fifth_point[1], 0.5f);
         EXPECT_TRUE(s.wearable.second_valid);
         EXPECT_EQ(s.wearable.second_vector[0], -1.0f);
       }},
      {"vesp_subscription_advanced_gaze", VESP_MESSAGE_STREAM_PACKAGE,
       [](auto c, auto r, auto u) { return vesp_subscription_advanced_gaze(c, 7, &gaze, r, u); },
       [](const Decoded& d) {
         const auto& s = d.message.payload.stream_package;
         ASSERT_EQ(s.kind, 8u);
         EXPECT_EQ(s.advanced_gaze.first_timestamp, 1u);
         EXPECT_EQ(s.advanced_gaze.second_timestamp, 0x100000000ull);
         EXPECT_TRUE(s.advanced_gaze.eyes[0].sixth_valid);
         EXPECT_EQ(s.advanced_gaze.eyes[0].sixth_value, 3.0f);
         EXPECT_EQ(s.advanced_gaze.eyes[1].fourth_point[0], 0.25f);
         EXPECT_EQ(s.advanced_gaze.eyes[1].fifth_vector[1], 4.0f);
       }},
      {"vesp_request_property_get", VESP_MESSAGE_PROPERTY_GET_REQUEST,
       [](auto c, auto r, auto u) { return vesp_request_property_get(c, 7, VESP_PROPERTY_KIND_DISPLAY_INFO, r, u); },
       [](const Decoded& d) { EXPECT_EQ(d.message.payload.property_get.property, 1u); }},
      {"vesp_response_property_get", VESP_MESSAGE_PROPERTY_GET_RESPONSE,
       [](auto c, auto r, auto u) {
         return vesp_response_property_get(c, 7, 2, VESP_PROPERTY_KIND_DISPLAY_INFO, &info, r, u);
       },
       [](const Decoded& d) {
         const auto& g = d.message.payload.property_get_response;
         EXPECT_EQ(g.error, 2u);
         // The kind decides how value is to be read, so it is asserted first: 1 goes with
         // display_info and 2 with display_area. The error 2 sent along does not suppress the
         // property.
         ASSERT_EQ(g.property.kind, 1u);
         EXPECT_STREQ(g.property.value.display_info.name, "panel");
         EXPECT_EQ(g.property.value.display_info.first_value, 5u);
       }},
      {"vesp_response_property_get_display_area", VESP_MESSAGE_PROPERTY_GET_RESPONSE,
       [](auto c, auto r, auto u) { return vesp_response_property_get_display_area(c, 7, 0, area, r, u); },
       [](const Decoded& d) {
         const auto& g = d.message.payload.property_get_response;
         ASSERT_EQ(g.property.kind, 2u);
         // Nine floats passed as a flat array are compared byte by byte with the decoded 3 by 3
         // array, which fixes the order as row by row.
         EXPECT_EQ(std::memcmp(g.property.value.display_area, area, sizeof area), 0);
       }},
      {"vesp_request_property_set", VESP_MESSAGE_PROPERTY_SET_REQUEST,
       [](auto c, auto r, auto u) {
         vesp_property_value_t value{};
         std::memcpy(value.display_area, area, sizeof area);
         return vesp_request_property_set(c, 7, VESP_PROPERTY_KIND_DISPLAY_AREA, &value, r, u);
       },
       [](const Decoded& d) {
         ASSERT_EQ(d.message.payload.property_set.kind, 2u);
         // Row 2, column 2 is element 2 * 3 + 2 = 8 of the flat array, the value 9.
         EXPECT_EQ(d.message.payload.property_set.value.display_area[2][2], 9.0f);
       }},
      {"vesp_response_property_set", VESP_MESSAGE_PROPERTY_SET_RESPONSE,
       [](auto c, auto r, auto u) { return vesp_response_property_set(c, 7, 0, VESP_PROPERTY_KIND_DISPLAY_AREA, r, u); },
       [](const Decoded& d) { EXPECT_EQ(d.message.payload.property_set_response.property, 2u); }},
  };
}

TEST_F(VespRoundTrip, EveryBuildersFrameDecodesToWhatWasBuilt) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.builder);
    const Decoded d = round_trip(c.build);
    // Each builder above was given 7 as its request id, so a lost or swapped id shows here.
    EXPECT_EQ(d.message.id, 7u);
    EXPECT_EQ(d.message.type, c.type);
    c.check(d);
  }
  // Replaced values such as error 9, readiness 12 and stream 15 are converted without a log entry.
  // The log is shared by all the cases, so one entry from any build or parse fails here.
  EXPECT_EQ(log_.size(), 0u);
}

}  // namespace
