// The configuration and calibration wrappers against the peer: what each
// sends (two requests against hand-written frames), its result and output,
// its own argument checks (logged once in its name, or silent, nothing sent),
// the two lines of a failure in the generic operation, the text bounds, the
// eye map, the subscriptions, the mounting geometry and the frequency list.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "kavri/kavri_config.h"
#include "tests/clients/velmo/config/config_fixture.h"
#include "tests/support/golden.h"

namespace {

using kavri_test::ConfigOnPeer;
using kavri_test::parse_golden;
using kavri_test::PrpServicePeer;
using kavri_test::Received;

using Config = ConfigOnPeer;

// Stores the PRP number as it is, with no eye mapping, so a test can also hand the peer numbers
// such as 7 that stand for no eye.
prp_property_union_t enabled_eye_value(uint32_t prp_eye) {
  prp_property_union_t value{};
  value.enabled_eye = prp_eye;
  return value;
}

// Covers both directions of the eye map. The setter's frame is compared byte for byte, with the
// transaction id blanked by last_frame, so a change to the header, the lengths or the closing
// bytes fails here as well as a wrong eye number. The body length counts what follows the first 12
// bytes: 16 + 12 + 12 + 4 = 44.
TEST_F(Config, EnabledEyeGoesOutMappedAndComesBackMapped) {
  ASSERT_EQ(kavri_set_enabled_eye(device, KAVRI_ENABLED_EYE_RIGHT), KAVRI_ERROR_NO_ERROR) << log_text();
  EXPECT_EQ(last_frame(), parse_golden(R"(
      4B 50 52 50  2C 00 00 00  67 50 52 50   # magic, body 44, check word 44 ^ 0x5052504B
      0C 00 00 00  00 00 00 00  03 00 00 00  04 00 00 00   # header: transaction id (blanked), operation 3 set
      08 00 00 00  10 00 00 00  04 00 00 00   # kind: property 16 enabled eye
      08 00 00 00  02 00 00 00  04 00 00 00   # value: PRP 2, the right eye
      00 00 00 00)"));

  // The last row pins the fallback of the getter: a number outside the map, here 7, reads as both
  // eyes and still succeeds. The per-eye collect treats the same number as an internal error, so
  // the two conversions cannot be merged without changing one of them.
  const struct {
    uint32_t prp;
    kavri_enabled_eye_t expected;
  } reads[] = {{1, KAVRI_ENABLED_EYE_LEFT},
               {2, KAVRI_ENABLED_EYE_RIGHT},
               {0, KAVRI_ENABLED_EYE_BOTH},
               {7, KAVRI_ENABLED_EYE_BOTH}};
  for (const auto& read : reads) {
    set_value(PRP_PROPERTY_ENUM_ENABLED_EYE, enabled_eye_value(read.prp));
    // 3 matches none of the expected results, so a getter that reports success without writing its
    // output fails the comparison.
    kavri_enabled_eye_t eye = static_cast<kavri_enabled_eye_t>(3);
    ASSERT_EQ(kavri_get_enabled_eye(device, &eye), KAVRI_ERROR_NO_ERROR);
    EXPECT_EQ(eye, read.expected) << "PRP " << read.prp;
  }
}

// Runs a calibration from start to stop on one device. The stop row comes last in the table, so
// the other steps are sent while the calibration is still open.
TEST_F(Config, CalibrationStepsSendTheirRequests) {
  ASSERT_EQ(kavri_calibration_start(device, KAVRI_ENABLED_EYE_BOTH), KAVRI_ERROR_NO_ERROR) << log_text();
  EXPECT_EQ(last_request()->kind, static_cast<uint32_t>(PRP_COMMAND_ENUM_CALIBRATION_START));

  // Starts at a value that is no valid eye, so the comparison below shows that the output was
  // written from the peer's answer.
  kavri_enabled_eye_t collected = static_cast<kavri_enabled_eye_t>(3);
  ASSERT_EQ(kavri_calibration_collect_data_per_eye_2d(device, 0.5f, -0.25f, KAVRI_ENABLED_EYE_BOTH, &collected),
            KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(collected, KAVRI_ENABLED_EYE_BOTH) << "the peer answers the requested eyes";
  EXPECT_EQ(last_frame(), parse_golden(R"(
      4B 50 52 50  34 00 00 00  7F 50 52 50   # magic, body 52, check word
      0C 00 00 00  00 00 00 00  09 00 00 00  04 00 00 00   # header: transaction id (blanked), operation 9 command
      08 00 00 00  1C 00 00 00  04 00 00 00   # kind: command 28 per-eye collect
      10 00 00 00  00 00 00 00  00 00 00 3F  00 00 80 BE  04 00 00 00   # request: PRP eye 0 (both), x 0.5, y -0.25
      00 00 00 00)"));

  using Check = std::function<void(const prp_command_request_union_t&)>;
  // One row for each remaining step: the call, the command number it must produce, and a check of
  // the request's payload. A null check makes an empty std::function, which the loop tests before
  // calling; clear and stop use it because they pass nothing but the device.
  const struct {
    const char* name;
    std::function<kavri_error_t()> call;
    prp_command_enum_t command;
    Check check;
  } steps[] = {
      {"collect 2d", [&] { return kavri_calibration_collect_data_2d(device, 0.25f, 0.75f); },
       PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_2D,
       [](auto& r) {
         // Values such as 0.25 and 0.75 are exact in binary floating point, so equality is a fair
         // test, and x and y differ so that swapped coordinates are noticed.
         EXPECT_EQ(r.calibration_collect_data_2d.x, 0.25f);
         EXPECT_EQ(r.calibration_collect_data_2d.y, 0.75f);
       }},
      {"collect 3d", [&] { return kavri_calibration_collect_data_3d(device, 1.0f, 2.0f, 600.0f); },
       PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_3D,
       [](auto& r) {
         EXPECT_EQ(r.calibration_collect_data_3d.x, 1.0f);
         EXPECT_EQ(r.calibration_collect_data_3d.y, 2.0f);
         EXPECT_EQ(r.calibration_collect_data_3d.z, 600.0f);
       }},
      {"discard 2d", [&] { return kavri_calibration_discard_data_2d(device, 0.25f, 0.75f); },
       PRP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_2D,
       [](auto& r) { EXPECT_EQ(r.calibration_discard_data_2d.y, 0.75f); }},
      {"discard 3d", [&] { return kavri_calibration_discard_data_3d(device, 1.0f, 2.0f, 600.0f); },
       PRP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_3D,
       [](auto& r) { EXPECT_EQ(r.calibration_discard_data_3d.z, 600.0f); }},
      {"discard per eye",
       [&] { return kavri_calibration_discard_data_per_eye_2d(device, 0.5f, -0.25f, KAVRI_ENABLED_EYE_LEFT); },
       PRP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_PER_EYE_2D,
       [](auto& r) {
         // The public left eye must be converted before it is sent. Together with the frames that
         // carry 2 for right and 0 for both, this covers the whole outgoing map.
         EXPECT_EQ(r.calibration_discard_data_per_eye_2d.eye, 1u) << "left is PRP 1";
         EXPECT_EQ(r.calibration_discard_data_per_eye_2d.x, 0.5f);
       }},
      {"clear", [&] { return kavri_calibration_clear(device); }, PRP_COMMAND_ENUM_CALIBRATION_CLEAR, nullptr},
      {"stop", [&] { return kavri_calibration_stop(device); }, PRP_COMMAND_ENUM_CALIBRATION_STOP, nullptr},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // A failed call ends the test here, because last_request would otherwise decode the request of
    // an earlier step and the checks below would report on the wrong message.
    ASSERT_EQ(step.call(), KAVRI_ERROR_NO_ERROR) << log_text();
    const auto request = last_request();
    EXPECT_EQ(request->operation, PRP_OPERATION_ENUM_COMMAND_REQUEST);
    // Neighbouring rows use different commands, so a step that returned success without sending
    // anything would leave the previous kind in the log and fail here.
    EXPECT_EQ(request->kind, static_cast<uint32_t>(step.command));
    if (step.check) step.check(request->payload.command_request);
  }
  // The log is not cleared between steps, so this one check covers the start, the per-eye collect
  // and the whole table: success writes no lines.
  EXPECT_TRUE(capture.lines().empty()) << log_text();
}

// Scripts the peer's answers to reach the incoming eye map of the two per-eye commands. The
// command itself succeeds with PRP_ERROR_ENUM_NO_ERROR in both cases, so the internal error can
// come only from converting the answered eye.
TEST_F(Config, PerEyeAnswersOutsideTheMapGiveInternalAndLeaveTheOutput) {
  ASSERT_EQ(kavri_calibration_start(device, KAVRI_ENABLED_EYE_BOTH), KAVRI_ERROR_NO_ERROR);
  prp_command_response_union_t answer{};
  answer.calibration_collect_data_per_eye_2d.value = 7;
  ASSERT_TRUE(
      peer.set_command_response(PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_PER_EYE_2D, PRP_ERROR_ENUM_NO_ERROR, answer));
  // Right is neither the requested value nor the fallback of the property getter, which are both
  // KAVRI_ENABLED_EYE_BOTH. If the wrapper wrote either of them before returning its error, the
  // check below would see it.
  kavri_enabled_eye_t collected = KAVRI_ENABLED_EYE_RIGHT;
  EXPECT_EQ(kavri_calibration_collect_data_per_eye_2d(device, 0.5f, 0.5f, KAVRI_ENABLED_EYE_BOTH, &collected),
            KAVRI_ERROR_INTERNAL);
  EXPECT_EQ(collected, KAVRI_ENABLED_EYE_RIGHT);
  EXPECT_TRUE(logged(KAVRI_LOG_LEVEL_ERROR, {"KAVRI_ERROR_INTERNAL", "kavri_calibration_collect_data_per_eye_2d"}));

  answer.calibration_compute_and_apply_per_eye.value = 2;
  ASSERT_TRUE(peer.set_command_response(PRP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY_PER_EYE, PRP_ERROR_ENUM_NO_ERROR,
                                        answer));
  // Starts at both so that the right eye expected below has to come from the answer, 2, and not
  // from an output left alone.
  kavri_enabled_eye_t calibrated = KAVRI_ENABLED_EYE_BOTH;
  EXPECT_EQ(kavri_calibration_compute_and_apply_per_eye(device, &calibrated), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(calibrated, KAVRI_ENABLED_EYE_RIGHT) << "PRP 2 is the right eye";
}

// Each row spoils an argument while the device stays valid, so the refusal comes from the argument
// check and not from the null-device check. The silent column records that kavri_set_enabled_eye
// and the per-eye discard return the error without a log line; giving them one would break this
// test.
TEST_F(Config, OwnChecksRefuseWithEightBeforeAnythingIsSent) {
  kavri_enabled_eye_t eye{};
  // The cast gives a value outside the three eyes the wrappers accept; they have to refuse it
  // before mapping it to a PRP number.
  const auto bad_eye = static_cast<kavri_enabled_eye_t>(3);
  // A valid pointer for the row with size 0. The row before it has a null pointer with size 1, so
  // pointer and size are each shown to be checked alone.
  const unsigned char data[1] = {0};
  const struct {
    const char* function;
    std::function<kavri_error_t()> call;
    bool silent;
  } checks[] = {
      {"kavri_calibration_collect_data_per_eye_2d",
       [&] { return kavri_calibration_collect_data_per_eye_2d(device, 0, 0, KAVRI_ENABLED_EYE_LEFT, nullptr); }, false},
      {"kavri_calibration_collect_data_per_eye_2d",
       [&] { return kavri_calibration_collect_data_per_eye_2d(device, 0, 0, bad_eye, &eye); }, false},
      {"kavri_set_enabled_eye", [&] { return kavri_set_enabled_eye(device, bad_eye); }, true},
      {"kavri_calibration_discard_data_per_eye_2d",
       [&] { return kavri_calibration_discard_data_per_eye_2d(device, 0, 0, bad_eye); }, true},
      {"kavri_calibration_compute_and_apply_per_eye",
       [&] { return kavri_calibration_compute_and_apply_per_eye(device, nullptr); }, false},
      {"kavri_calibration_apply", [&] { return kavri_calibration_apply(device, nullptr, 1); }, false},
      {"kavri_calibration_apply", [&] { return kavri_calibration_apply(device, data, 0); }, false},
      {"kavri_calibration_retrieve", [&] { return kavri_calibration_retrieve(device, nullptr, nullptr); }, false},
      {"kavri_set_display_area", [&] { return kavri_set_display_area(device, nullptr); }, false},
      {"kavri_set_output_frequency", [&] { return kavri_set_output_frequency(device, -1.0f); }, false},
      {"kavri_set_device_name", [&] { return kavri_set_device_name(device, nullptr); }, false},
      {"kavri_set_display_id", [&] { return kavri_set_display_id(device, nullptr); }, false},
      {"kavri_get_geometry_mounting", [&] { return kavri_get_geometry_mounting(device, nullptr); }, false},
      {enumeration_named("kavri_enumerate_output_frequencies"),
       [&] { return kavri_enumerate_output_frequencies(device, nullptr, nullptr); }, false},
  };
  for (const auto& check : checks) {
    SCOPED_TRACE(check.function);
    // Cleared for each row, so the counts below belong to this call alone.
    capture.clear();
    EXPECT_EQ(check.call(), KAVRI_ERROR_INVALID_PARAMETER);
    // The total and the count by name are both needed. One line in total that also names the
    // function shows that the wrapper stopped by itself; had the call gone on into a generic
    // operation that failed and logged, there would be a second line.
    EXPECT_EQ(capture.lines().size(), check.silent ? 0u : 1u) << log_text();
    EXPECT_EQ(lines_naming(check.function), check.silent ? 0u : 1u) << log_text();
    EXPECT_EQ(logged(KAVRI_LOG_LEVEL_ERROR, {"KAVRI_ERROR_INVALID_PARAMETER"}), !check.silent);
  }
  // Checked once after the loop: SetUp cleared the events, so a request from any row would still
  // be counted here.
  EXPECT_EQ(request_count(), 0u);
}

// The other arguments are usable values, so the null device or context is the only reason to
// refuse. Unlike a bad argument on a valid device, which mostly logs one line, this case must log
// nothing.
TEST_F(Config, EveryOperationRefusesANullDeviceSilently) {
  kavri_api_t* api = nullptr;  // the parse and display-area operations take a context instead
  kavri_enabled_eye_t eye{};
  kavri_display_area_t area{};
  kavri_geometry_mounting_t geometry{};
  kavri_calibration_stimulus_points_t points{};
  char text[256] = {};
  float frequency = 0;
  const unsigned char blob[8] = {};
  kavri_device_t* none = nullptr;
  const std::function<kavri_error_t()> calls[] = {
      [&] { return kavri_set_enabled_eye(none, KAVRI_ENABLED_EYE_LEFT); },
      [&] { return kavri_get_enabled_eye(none, &eye); },
      [&] { return kavri_calibration_start(none, KAVRI_ENABLED_EYE_LEFT); },
      [&] { return kavri_calibration_stop(none); },
      [&] { return kavri_calibration_collect_data_2d(none, 0, 0); },
      [&] { return kavri_calibration_collect_data_per_eye_2d(none, 0, 0, KAVRI_ENABLED_EYE_LEFT, &eye); },
      [&] { return kavri_calibration_compute_and_apply_per_eye(none, &eye); },
      [&] { return kavri_calibration_apply(none, blob, sizeof blob); },
      [&] {
        return kavri_calibration_retrieve(
            none, [](const void*, size_t, void*) {}, nullptr);
      },
      [&] { return kavri_get_display_area(none, &area); },
      [&] { return kavri_set_display_area(none, &area); },
      [&] { return kavri_get_geometry_mounting(none, &geometry); },
      [&] { return kavri_get_device_name(none, text); },
      [&] { return kavri_set_output_frequency(none, 60); },
      [&] { return kavri_get_output_frequency(none, &frequency); },
      [&] {
        // The receiver is a real function, since a null one is refused for its own reason and
        // would hide whether the device was checked. A lambda without captures converts to the
        // function pointer the API takes.
        return kavri_enumerate_output_frequencies(
            none, [](float, void*) {}, nullptr);
      },
      [&] { return kavri_set_display_id(none, "id"); },
      [&] { return kavri_calibration_stimulus_points_get(none, &points); },
      [&] {
        return kavri_calibration_parse(
            api, blob, sizeof blob, [](auto*, void*) {}, nullptr);
      },
      [&] { return kavri_calculate_display_area_basic(api, &geometry, &area, 1, 1, 0); },
  };
  // The lines are not cleared between calls, so the single check after the loop holds for the
  // whole list.
  for (const auto& call : calls) EXPECT_EQ(call(), KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(capture.lines().empty()) << log_text();
}

// Shows how errors stack up: the generic read logs its own failure, then the wrapper that called
// it logs another under its own name. The default device does not offer the stimulus points, which
// makes the generic read fail. Reconnecting also clears the log, so the count starts at zero.
TEST_F(Config, AFailureInTheGenericOperationLeavesTwoLines) {
  reconnect_offering(PrpServicePeer::default_connect_response());
  kavri_calibration_stimulus_points_t points{};
  EXPECT_EQ(kavri_calibration_stimulus_points_get(device, &points), KAVRI_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(capture.lines().size(), 2u) << log_text();
  EXPECT_EQ(lines_naming("kavri_property_get"), 1u) << log_text();
  EXPECT_EQ(lines_naming("kavri_calibration_stimulus_points_get"), 1u) << log_text();

  capture.clear();
  // This getter has no null check of its own and passes the pointer on, so a null output gives two
  // lines, where kavri_get_geometry_mounting logs one.
  EXPECT_EQ(kavri_get_device_name(device, nullptr), KAVRI_ERROR_INVALID_PARAMETER) << "the getters rely on the read";
  EXPECT_EQ(capture.lines().size(), 2u) << log_text();
  EXPECT_EQ(lines_naming("kavri_get_device_name"), 1u) << log_text();
}

// The limits differ by direction. Reading a name gives at most 63 characters and a terminator,
// reading a display id at most 255 and a terminator, and setting either one sends at most 255. A
// longer text is cut and the call still succeeds.
TEST_F(Config, TextsAreBoundedByTheirFields) {
  prp_property_union_t value{};
  const std::string long_name(100, 'n');
  std::memcpy(value.device_name.text, long_name.c_str(), long_name.size() + 1);
  set_value(PRP_PROPERTY_ENUM_DEVICE_NAME, value);
  // The 8 bytes past the 64 the getter may fill act as a guard. With a 100-character name, the
  // text takes bytes 0 to 62, the terminator byte 63, and byte 64 must keep its '#'.
  char name[64 + 8];
  std::memset(name, '#', sizeof name);
  ASSERT_EQ(kavri_get_device_name(device, name), KAVRI_ERROR_NO_ERROR) << log_text();
  EXPECT_EQ(std::string(name), std::string(63, 'n'));
  EXPECT_EQ(name[64], '#') << "nothing beyond the 64-byte buffer";

  const std::string long_id(255, 'i');
  // The same union is reused. Copying the terminator along with the text ends the id at 255
  // characters, whatever the name left behind.
  std::memcpy(value.display_id.text, long_id.c_str(), long_id.size() + 1);
  set_value(PRP_PROPERTY_ENUM_DISPLAY_ID, value);
  // Exactly 255 characters and the terminator, so this id has to arrive uncut.
  char id[256];
  ASSERT_EQ(kavri_get_display_id(device, id), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(std::string(id), long_id);

  const std::string too_long(300, 'w');
  ASSERT_EQ(kavri_set_device_name(device, too_long.c_str()), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(last_request()->kind, static_cast<uint32_t>(PRP_PROPERTY_ENUM_DEVICE_NAME));
  EXPECT_EQ(std::string(last_request()->payload.property.device_name.text), std::string(255, 'w'));
  ASSERT_EQ(kavri_set_display_id(device, too_long.c_str()), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(std::string(last_request()->payload.property.display_id.text), std::string(255, 'w'));
}

// Sets and reads back the area and the frequency through the peer, which keeps what it was sent,
// then reads stimulus points, which the peer is given directly.
TEST_F(Config, DisplayAreaFrequencyAndStimulusPointsGoBothWays) {
  // Only the second corner has a positive x and only the third has a z of 20, so the two checks on
  // the sent message would notice corners in the wrong order.
  const kavri_display_area_t area{{-250, 300, 10}, {250, 300, 10}, {-250, 0, 20}};
  ASSERT_EQ(kavri_set_display_area(device, &area), KAVRI_ERROR_NO_ERROR) << log_text();
  const prp_property_display_area_t sent = last_request()->payload.property.display_area;
  EXPECT_EQ(sent.corners[1].x, 250.0f);
  EXPECT_EQ(sent.corners[2].z, 20.0f);
  kavri_display_area_t read{};
  ASSERT_EQ(kavri_get_display_area(device, &read), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(std::memcmp(&read, &area, sizeof area), 0) << "the peer keeps what was set";

  // Zero and NaN are accepted while -1 is refused by the setter's own check. NaN compares false
  // with every number, so rewriting that check as "must be at least zero" would start refusing it.
  for (float frequency : {0.0f, 120.0f, NAN}) {
    ASSERT_EQ(kavri_set_output_frequency(device, frequency), KAVRI_ERROR_NO_ERROR) << frequency;
    // A negative frequency cannot have been set, so -1 still in place would mean the getter wrote
    // nothing.
    float now = -1;
    ASSERT_EQ(kavri_get_output_frequency(device, &now), KAVRI_ERROR_NO_ERROR);
    // NaN is not equal to itself, so that case needs isnan on both sides.
    EXPECT_TRUE(now == frequency || (std::isnan(now) && std::isnan(frequency))) << frequency;
  }

  prp_property_union_t value{};
  value.calibration_stimulus_points.count = 3;
  // The first, fourth and ninth values depend on the index, so a point copied to the wrong place
  // is noticed. For i = 2 they are 0.2, -2 and 2.9; the negative one also shows that the sign
  // survives.
  for (int i = 0; i < 3; ++i)
    value.calibration_stimulus_points.points[i] = {0.1f * i, 0.2f, 0.3f, -i, 0.5f, 0.6f, 7, 0.8f, 0.9f + i};
  set_value(PRP_PROPERTY_ENUM_CALIBRATION_STIMULUS_POINTS, value);
  kavri_calibration_stimulus_points_t points;
  // A known byte pattern across the whole record lets the loop below tell untouched bytes from
  // written ones, zeros included.
  std::memset(&points, 0x5A, sizeof points);
  ASSERT_EQ(kavri_calibration_stimulus_points_get(device, &points), KAVRI_ERROR_NO_ERROR) << log_text();
  EXPECT_EQ(points.count, 3);
  EXPECT_EQ(points.points[2].value_1, 0.1f * 2);
  EXPECT_EQ(points.points[2].value_4, -2);
  EXPECT_EQ(points.points[2].value_9, 0.9f + 2);
  // The record has room for 32 points and the peer gave 3, so the other 29 must still hold the
  // pattern. The getter writes count and that many points and leaves the rest alone, so a caller
  // must not read past count.
  const auto* rest = reinterpret_cast<const unsigned char*>(&points.points[3]);
  for (size_t i = 0; i < sizeof points.points[0] * 29; ++i) ASSERT_EQ(rest[i], 0x5A) << "byte " << i;
}

// Follows two subscriptions through their whole life: a first value on subscribing, a new value on
// notification, refusal of a second subscription, and unsubscribing. The receivers write to the
// local lists through the user pointer, so both subscriptions are ended before the lists go out of
// scope.
TEST_F(Config, FrequencyAndDisplayIdSubscriptionsDeliverNewValues) {
  Received<float> frequencies;
  ASSERT_EQ(
      kavri_output_frequency_subscribe(
          device, [](float f, void* self) { static_cast<Received<float>*>(self)->records.push_back(f); }, &frequencies),
      KAVRI_ERROR_NO_ERROR)
      << log_text();
  std::vector<std::string> ids;
  ASSERT_EQ(kavri_display_id_subscribe(
                device, [](const char* id, void* self) { static_cast<std::vector<std::string>*>(self)->push_back(id); },
                &ids),
            KAVRI_ERROR_NO_ERROR);
  // Both initial values must be in before the notifications are sent; only then is index 1 certain
  // to be the notified value.
  ASSERT_TRUE(pump_until([&] { return frequencies.records.size() == 1 && ids.size() == 1; })) << "initial values";
  prp_property_union_t frequency{}, id{};
  frequency.advanced_gaze_output_frequency = 250.0f;
  std::strcpy(id.display_id.text, "screen-2");
  send({peer.notification(PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, frequency),
        peer.notification(PRP_PROPERTY_ENUM_DISPLAY_ID, id)});
  ASSERT_TRUE(pump_until([&] { return frequencies.records.size() == 2 && ids.size() == 2; })) << log_text();
  EXPECT_EQ(frequencies.records[1], 250.0f);
  EXPECT_EQ(ids[1], "screen-2");

  // Another receiver and user pointer make no difference: the device takes one display id
  // subscription at a time.
  EXPECT_EQ(kavri_display_id_subscribe(
                device, [](const char*, void*) {}, nullptr),
            KAVRI_ERROR_ALREADY_SUBSCRIBED);
  ASSERT_EQ(kavri_output_frequency_unsubscribe(device), KAVRI_ERROR_NO_ERROR);
  ASSERT_EQ(kavri_display_id_unsubscribe(device), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(kavri_output_frequency_unsubscribe(device), KAVRI_ERROR_NOT_SUBSCRIBED);
  // The log is not cleared in this test, so a count of one also shows that the earlier, successful
  // unsubscribe logged nothing under this name.
  EXPECT_EQ(lines_naming("kavri_output_frequency_unsubscribe"), 1u) << log_text();
}

// The geometry comes from what the device reported on connecting, so the test has to reconnect to
// change it, and reading it sends no request.
TEST_F(Config, MountingGeometryIsTheConnectResponses) {
  prp_command_device_connect_response_t response = offering();
  // After the kind come eight floats: the angle is the second, the offset before is the next three
  // and the offset after the last three. So offset_before is {2, 3, 4} and offset_after is {5, 6,
  // 7}, and index 2 of each gives the 4 and 7 checked below.
  response.geometry_mounting = {-3, {1, 20, 2, 3, 4, 5, 6, 7}};
  reconnect_offering(response);
  kavri_geometry_mounting_t geometry{};
  ASSERT_EQ(kavri_get_geometry_mounting(device, &geometry), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(geometry.kind, -3);
  EXPECT_EQ(geometry.angle_deg, 20.0f);
  EXPECT_EQ(geometry.offset_before[2], 4.0f);
  EXPECT_EQ(geometry.offset_after[2], 7.0f);
  EXPECT_EQ(request_count(), 0u);
}

// The user record of the enumeration receiver, which is a plain function pointer and can capture
// nothing. It carries the device so that the receiver can call back into the library, and keeps
// the result of each such call in nested.
struct FrequencyList {
  kavri_device_t* device;
  std::vector<float> frequencies;
  std::vector<kavri_error_t> nested;
};

TEST_F(Config, OutputFrequenciesArriveInTheDevicesOrder) {
  std::vector<prp_enumerable_property_union_t> elements(4);
  // Deliberately in neither rising nor falling order, so a library that sorted the list would
  // fail.
  const float offered[] = {120.0f, 30.0f, 600.0f, 60.0f};
  for (size_t i = 0; i < elements.size(); ++i) elements[i].advanced_gaze_output_frequency = offered[i];
  ASSERT_TRUE(peer.set_enumeration(PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, elements));
  FrequencyList list{device, {}, {}};
  ASSERT_EQ(kavri_enumerate_output_frequencies(
                device,
                [](float frequency, void* user) {
                  auto* l = static_cast<FrequencyList*>(user);
                  l->frequencies.push_back(frequency);
                  float current = 0;
                  // The result is stored and judged after the enumeration ends. With four elements
                  // the receiver runs four times, so four refusals are expected.
                  l->nested.push_back(kavri_get_output_frequency(l->device, &current));
                },
                &list),
            KAVRI_ERROR_NO_ERROR)
      << log_text();
  EXPECT_EQ(list.frequencies, (std::vector<float>{120.0f, 30.0f, 600.0f, 60.0f}));
  EXPECT_EQ(list.nested, std::vector<kavri_error_t>(4, KAVRI_ERROR_CALLBACK_IN_PROGRESS))
      << "a device call from the receiver is refused instead of waiting on the API mutex";
  float current = 0;
  EXPECT_EQ(kavri_get_output_frequency(device, &current), KAVRI_ERROR_NO_ERROR) << "the flag is cleared after";

  prp_command_device_connect_response_t response = offering();
  // The device still offers the frequency for reading, setting and notification; only its list of
  // enumerable properties is empty. Support for enumeration is therefore judged on that list
  // alone, from the connect response, and the refusal is made without a request.
  response.property_enumeration_count = 0;
  reconnect_offering(response);
  EXPECT_EQ(kavri_enumerate_output_frequencies(
                device, [](float, void*) {}, nullptr),
            KAVRI_ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(logged(KAVRI_LOG_LEVEL_ERROR, {"KAVRI_ERROR_NOT_SUPPORTED", enumeration_named("kavri_enumerate_output_frequencies")}));
  EXPECT_EQ(request_count(), 0u);
}

}  // namespace
