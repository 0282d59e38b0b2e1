// Queries answered from the connect response the peer scripts, and the state
// values read through properties.
#include <cstring>
#include <string>
#include <vector>

#include "clients/velmo/src/core/internal_device.h"
#include "kavri/kavri_internal.h"
#include "tests/clients/velmo/device/device_fixture.h"

namespace {

using kavri_test::DeviceOnPeer;
using kavri_test::PrpServicePeer;

using DeviceQueries = DeviceOnPeer;

// Zero-fills the field, then copies at most size - 1 bytes, so the text is always terminated. For
// a 128-byte field, 127 characters are copied whole, while 128 characters lose the last one. The
// size must be at least 1.
void set_text(char* field, size_t size, const std::string& text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), text.size() < size ? text.size() : size - 1);
}

TEST_F(DeviceQueries, DeviceInformationIsTheConnectResponses) {
  prp_command_device_connect_response_t response = PrpServicePeer::default_connect_response();
  set_text(response.runtime_build_version, sizeof response.runtime_build_version, "runtime 7.1");
  prp_type_device_info_t& info = response.device_info;
  set_text(info.serial_number, sizeof info.serial_number, "SN-42");
  set_text(info.model, sizeof info.model, "Model X");
  set_text(info.generation, sizeof info.generation, "Gen 3");
  set_text(info.firmware_version, sizeof info.firmware_version, "fw 9");
  // This text comes back as further_text in the public record, so the two names refer to the same
  // value on either side of the call.
  set_text(info.fifth_text, sizeof info.fifth_text, std::string(255, 'f'));
  for (int i = 0; i < 4; ++i)
    set_text(info.short_texts[i], sizeof info.short_texts[i], "short " + std::to_string(i));
  // Overwrites what the loop put there with 127 characters, the longest text that still leaves
  // room for the terminator in 128 bytes.
  set_text(info.short_texts[3], sizeof info.short_texts[3], std::string(127, 's'));
  ASSERT_TRUE(peer.set_connect_response(response));
  create();

  kavri_device_info_t out;
  // Filled with a non-zero pattern so that the terminators compared below must have been written
  // by the call.
  std::memset(&out, 0x55, sizeof out);
  ASSERT_EQ(kavri_get_device_info(device, &out), KAVRI_ERROR_NO_ERROR);
  EXPECT_STREQ(out.serial_number, "SN-42");
  EXPECT_STREQ(out.model, "Model X");
  EXPECT_STREQ(out.generation, "Gen 3");
  EXPECT_STREQ(out.firmware_version, "fw 9");
  EXPECT_STREQ(out.short_texts[0], "short 0");
  EXPECT_STREQ(out.short_texts[2], "short 2");
  EXPECT_EQ(std::string(out.short_texts[3]), std::string(127, 's'));
  EXPECT_EQ(std::string(out.further_text), std::string(255, 'f'));
  EXPECT_STREQ(out.runtime_build_version, "runtime 7.1");

  // A text that fills its field without a terminator: 1, and the record stays as it was.
  std::memset(device->connect_response.device_info.short_texts[1], 'x', 128);
  kavri_device_info_t untouched;
  std::memset(&untouched, 0x5A, sizeof untouched);
  EXPECT_EQ(kavri_get_device_info(device, &untouched), KAVRI_ERROR_INTERNAL);
  // The serial number itself is still valid, so finding the pattern here means that a bad text
  // further on keeps even the good fields from reaching the caller.
  EXPECT_EQ(static_cast<unsigned char>(untouched.serial_number[0]), 0x5Au);
  EXPECT_EQ(kavri_get_device_info(device, nullptr), KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(kavri_get_device_info(nullptr, &out), KAVRI_ERROR_INVALID_PARAMETER);
}

// The capability is a plain int so that the table can also hold bare numbers, such as 3 and 25,
// next to the named ones.
struct CapabilityCase {
  int capability;
  kavri_supported_t expected;
};

TEST_F(DeviceQueries, CapabilitiesFollowTheConnectResponse) {
  // All five commands for 2D calibration are listed, but for 3D only the collect is added. Support
  // for a calibration kind needs its full set, so one missing command turns the answer to not
  // supported.
  prp_command_device_connect_response_t response = with_commands(
      {PRP_COMMAND_ENUM_DEVICE_CONNECT, PRP_COMMAND_ENUM_CALIBRATION_START, PRP_COMMAND_ENUM_CALIBRATION_STOP,
       PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_2D, PRP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_2D,
       PRP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY, PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_3D,
       PRP_COMMAND_ENUM_DIAGNOSTIC_IMAGES_RETRIEVE});
  // Compound 1 (wearable) with pupil diameter and combined gaze; compound 2 with XY only.
  response.compound_stream_count = 2;
  // Clears whatever the default response had in this entry, so only the streams set here count.
  response.compound_streams[0] = prp_compound_stream_capability_t{};
  response.compound_streams[0].compound_stream = PRP_COMPOUND_STREAM_ENUM_WEARABLE;
  response.compound_streams[0].streams[0] = PRP_STREAM_ENUM_WEARABLE_PUPIL_DIAMETER;
  response.compound_streams[0].streams[1] = PRP_STREAM_ENUM_WEARABLE_3D_GAZE_COMBINED;
  response.compound_streams[0].stream_count = 2;
  response.compound_streams[1] = prp_compound_stream_capability_t{};
  response.compound_streams[1].compound_stream = PRP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ;
  // Only the XY stream is carried by this XYZ compound. That splits the answers: the XY capability
  // is supported and the Z one is not.
  response.compound_streams[1].streams[0] = PRP_STREAM_ENUM_USER_POSITION_GUIDE_XY;
  response.compound_streams[1].stream_count = 1;
  response.stream_count = 2;
  response.streams[0] = PRP_STREAM_ENUM_GAZE_POINT;
  // The limited image is found in the plain stream list, whereas pupil diameter and combined gaze
  // are found inside the wearable compound stream.
  response.streams[1] = PRP_STREAM_ENUM_WEARABLE_LIMITED_IMAGE;
  ASSERT_TRUE(peer.set_connect_response(response));
  create();

  // An unsupported capability is an ordinary answer and not an error: every row, including the
  // bare numbers, expects NO_ERROR and differs only in the value written. A negative number, tried
  // after the loop, is an invalid parameter.
  const CapabilityCase cases[] = {
      {KAVRI_CAPABILITY_DISPLAY_AREA_WRITABLE, KAVRI_SUPPORTED},  // the default response writes property 1
      {KAVRI_CAPABILITY_CALIBRATION_2D, KAVRI_SUPPORTED},
      {KAVRI_CAPABILITY_CALIBRATION_3D, KAVRI_NOT_SUPPORTED},  // discard 3D is missing
      {KAVRI_CAPABILITY_CALIBRATION_PER_EYE, KAVRI_NOT_SUPPORTED},
      {KAVRI_CAPABILITY_COMBINED_GAZE, KAVRI_SUPPORTED},
      {KAVRI_CAPABILITY_FACE_TYPE, KAVRI_NOT_SUPPORTED},
      {KAVRI_CAPABILITY_USER_POSITION_GUIDE_XY, KAVRI_SUPPORTED},
      {KAVRI_CAPABILITY_USER_POSITION_GUIDE_Z, KAVRI_NOT_SUPPORTED},
      {KAVRI_CAPABILITY_LIMITED_IMAGE, KAVRI_SUPPORTED},
      {KAVRI_CAPABILITY_PUPIL_DIAMETER, KAVRI_SUPPORTED},
      {KAVRI_CAPABILITY_EYE_OPENNESS, KAVRI_NOT_SUPPORTED},
      {3, KAVRI_NOT_SUPPORTED},
      {25, KAVRI_NOT_SUPPORTED},
  };
  for (const CapabilityCase& c : cases) {
    SCOPED_TRACE(c.capability);
    // Starts at 7 instead of an expected answer, so a call that returned without writing would
    // show up as a mismatch.
    kavri_supported_t supported = static_cast<kavri_supported_t>(7);
    EXPECT_EQ(kavri_capability_supported(device, static_cast<kavri_capability_t>(c.capability), &supported),
              KAVRI_ERROR_NO_ERROR);
    EXPECT_EQ(supported, c.expected);
  }
  kavri_supported_t supported;
  EXPECT_EQ(kavri_capability_supported(device, static_cast<kavri_capability_t>(-1), &supported),
            KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(kavri_capability_supported(device, KAVRI_CAPABILITY_COMBINED_GAZE, nullptr),
            KAVRI_ERROR_INVALID_PARAMETER);

  // Internal capabilities: 0 is a legacy module's question.
  EXPECT_EQ(kavri_internal_capability_supported(device, KAVRI_INTERNAL_CAPABILITY_EYEBALL_CENTER, &supported),
            KAVRI_ERROR_NOT_SUPPORTED);
  // The out value is written even though the call returned an error.
  EXPECT_EQ(supported, KAVRI_NOT_SUPPORTED);
  EXPECT_EQ(kavri_internal_capability_supported(device, KAVRI_INTERNAL_CAPABILITY_DIAGNOSTIC_IMAGES, &supported),
            KAVRI_ERROR_NO_ERROR);
  // This follows from the image retrieval command in the list scripted above.
  EXPECT_EQ(supported, KAVRI_SUPPORTED);
  EXPECT_EQ(kavri_internal_capability_supported(device, KAVRI_INTERNAL_CAPABILITY_REMOTE_CAMERAS, &supported),
            KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(supported, KAVRI_SUPPORTED) << "the default response enumerates property 26";
  EXPECT_EQ(kavri_internal_capability_supported(device, KAVRI_INTERNAL_CAPABILITY_DEVICE_LOGS, &supported),
            KAVRI_ERROR_NO_ERROR);
  // Unlike capability 0, a missing one here is reported through the out value with no error.
  EXPECT_EQ(supported, KAVRI_NOT_SUPPORTED);
}

struct StreamCase {
  int stream;
  kavri_supported_t expected;
};

TEST_F(DeviceQueries, StreamSupportFollowsTheConnectResponse) {
  prp_command_device_connect_response_t response = PrpServicePeer::default_connect_response();
  // Only the wearable compound stream: it carries the consumer and advanced streams too.
  response.compound_stream_count = 1;
  // With the count set to 1, the default response's other compound streams are cut off. That is
  // why the user position guide is unsupported here, although the default response offers it.
  response.compound_streams[0] = prp_compound_stream_capability_t{};
  response.compound_streams[0].compound_stream = PRP_COMPOUND_STREAM_ENUM_WEARABLE;
  // User presence is answered from the property notifications, not from the stream list, so it is
  // appended here. The post-increment adds the entry behind the defaults and updates the count in
  // one step.
  response.property_notifications[response.property_notification_count++] = PRP_PROPERTY_ENUM_USER_PRESENCE;
  response.streams[response.stream_count++] = PRP_STREAM_ENUM_ALGO_DEBUG;
  ASSERT_TRUE(peer.set_connect_response(response));
  create();
  // The two consumer and advanced rows depend on the wearable compound stream alone, and that
  // stream does not bring foveated gaze with it. The unnamed number 40 is simply unsupported.
  const StreamCase cases[] = {
      {KAVRI_STREAM_GAZE_POINT, KAVRI_SUPPORTED},          {KAVRI_STREAM_GAZE_ORIGIN, KAVRI_SUPPORTED},
      {KAVRI_STREAM_HEAD_POSE, KAVRI_NOT_SUPPORTED},       {KAVRI_STREAM_USER_PRESENCE, KAVRI_SUPPORTED},
      {KAVRI_STREAM_USER_POSITION_GUIDE, KAVRI_NOT_SUPPORTED}, {KAVRI_STREAM_WEARABLE_CONSUMER, KAVRI_SUPPORTED},
      {KAVRI_STREAM_WEARABLE_ADVANCED, KAVRI_SUPPORTED},   {KAVRI_STREAM_DIGITAL_SYNC_PORT, KAVRI_NOT_SUPPORTED},
      {KAVRI_STREAM_WEARABLE_FOVEATED_GAZE, KAVRI_NOT_SUPPORTED}, {40, KAVRI_NOT_SUPPORTED},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.stream);
    kavri_supported_t supported = static_cast<kavri_supported_t>(7);
    EXPECT_EQ(kavri_stream_supported(device, static_cast<kavri_stream_t>(c.stream), &supported),
              KAVRI_ERROR_NO_ERROR);
    EXPECT_EQ(supported, c.expected);
  }
  kavri_supported_t supported;
  EXPECT_EQ(kavri_stream_supported(device, static_cast<kavri_stream_t>(-1), &supported),
            KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(kavri_internal_stream_supported(device, KAVRI_INTERNAL_STREAM_ALGORITHM_DEBUG, &supported),
            KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(supported, KAVRI_SUPPORTED);
  // NONE is accepted as a question and answered with not supported, whereas the negative stream
  // above is refused outright.
  EXPECT_EQ(kavri_internal_stream_supported(device, KAVRI_INTERNAL_STREAM_NONE, &supported),
            KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(supported, KAVRI_NOT_SUPPORTED);
}

TEST_F(DeviceQueries, StatesReadTheirPropertiesInTheirForm) {
  prp_command_device_connect_response_t response = PrpServicePeer::default_connect_response();
  // Emptying the list first makes exactly the three properties below readable. Power save and
  // faults are therefore unsupported later in the test.
  response.property_get_count = 0;
  for (prp_property_enum_t p : {PRP_PROPERTY_ENUM_DEVICE_PAUSED, PRP_PROPERTY_ENUM_CALIBRATION_ID,
                                PRP_PROPERTY_ENUM_WARNINGS})
    response.property_gets[response.property_get_count++] = p;
  ASSERT_TRUE(peer.set_connect_response(response));
  prp_property_union_t value;
  std::memset(&value, 0, sizeof value);
  value.device_paused = true;
  ASSERT_TRUE(peer.set_property(PRP_PROPERTY_ENUM_DEVICE_PAUSED, value));
  // This reuses the same union, so it overwrites the paused flag. That does no harm, as the flag
  // was already handed to the peer.
  value.calibration_id = 0xCAFE0042u;
  ASSERT_TRUE(peer.set_property(PRP_PROPERTY_ENUM_CALIBRATION_ID, value));
  std::memset(&value, 0, sizeof value);
  // Filling all but the last byte leaves the zero from the line above as the terminator: 511
  // characters plus one make 512.
  std::memset(value.warnings.text, 'w', sizeof value.warnings.text - 1);  // 511 characters
  ASSERT_TRUE(peer.set_property(PRP_PROPERTY_ENUM_WARNINGS, value));
  create();

  uint32_t out = 7;
  EXPECT_EQ(kavri_get_state_bool(device, KAVRI_STATE_DEVICE_PAUSED, &out), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(out, 1u);
  EXPECT_EQ(kavri_get_state_uint32(device, KAVRI_STATE_CALIBRATION_ID, &out), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(out, 0xCAFE0042u);
  const size_t requests = peer.requests().size();
  // The wrong form reads the property and then refuses.
  EXPECT_EQ(kavri_get_state_bool(device, KAVRI_STATE_CALIBRATION_ID, &out), KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(kavri_get_state_uint32(device, KAVRI_STATE_DEVICE_PAUSED, &out), KAVRI_ERROR_INVALID_PARAMETER);
  // Two further requests show that both mismatched calls did reach the peer before being refused,
  // so the form is checked only after the read.
  ASSERT_TRUE(peer.wait_for_requests(requests + 2));
  // Text states and states past the last have no property; an unlisted one is not supported.
  EXPECT_EQ(kavri_get_state_bool(device, KAVRI_STATE_FAULT, &out), KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(kavri_get_state_uint32(device, static_cast<kavri_state_t>(8), &out), KAVRI_ERROR_INVALID_PARAMETER);
  // The state is unsupported as well, but the null pointer is reported: the argument check comes
  // before the support check, which the next call reaches.
  EXPECT_EQ(kavri_get_state_bool(device, KAVRI_STATE_POWER_SAVE_ACTIVE, nullptr), KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(kavri_get_state_bool(device, KAVRI_STATE_POWER_SAVE_ACTIVE, &out), KAVRI_ERROR_NOT_SUPPORTED);

  // The call takes no size, so the caller must provide room for the longest text, here 511
  // characters and the terminator.
  char text[512];
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(kavri_get_state_string(device, KAVRI_STATE_WARNING, text), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(std::string(text), std::string(511, 'w'));
  // Refilled so that the empty string checked below must come from the failing call, not from the
  // earlier one.
  std::memset(text, 'x', sizeof text);
  // No faults property: the read's error, and an empty text.
  EXPECT_EQ(kavri_get_state_string(device, KAVRI_STATE_FAULT, text), KAVRI_ERROR_NOT_SUPPORTED);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(kavri_get_state_string(device, KAVRI_STATE_EXCLUSIVE_MODE, text), KAVRI_ERROR_INVALID_PARAMETER);
  // The failure is logged under the inner read's name, kavri_get_faults, not under the state
  // function that was called.
  EXPECT_TRUE(logged(KAVRI_LOG_LEVEL_ERROR, {"KAVRI_ERROR_NOT_SUPPORTED", "kavri_get_faults"})) << log_text();
}

TEST_F(DeviceQueries, TrackBoxNeedsALegacyDevice) {
  create();
  kavri_track_box_t box;
  // A device made through this peer is refused with NOT_SUPPORTED, but a null box is reported
  // first as an invalid parameter.
  EXPECT_EQ(kavri_get_track_box(device, &box), KAVRI_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(kavri_get_track_box(device, nullptr), KAVRI_ERROR_INVALID_PARAMETER);
}

}  // namespace
