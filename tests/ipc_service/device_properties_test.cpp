// Property adapters against the scripted platform module: the module call
// each get or set causes, the PRP value it returns and the result.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform_runtimes/common/ipc_service/src/device_properties.h"
#include "tests/peers/scripted_platform_module/scripted_module.h"

namespace {

using namespace pris;
using kavri_test::ModuleCall;
using kavri_test::ScriptedModule;

// Handed to the adapters in the tests below. The table test compares it with the handle in the
// recorded call, so an adapter that dropped it or put another in its place would fail there.
constexpr uint64_t kHandle = 5;

// Copies the object representation of value into a string. The length is passed explicitly because
// the data may hold zero bytes: uint32_t{2} gives four bytes, and stopping at the first zero would
// lose part of them. Arrays are taken by reference, so T keeps its extent and float[9] gives 36
// bytes, not the size of a pointer. T should be plain data, since a pointer member would be copied
// as an address.
template <typename T>
std::string bytes(const T& value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// Selects whether the test body goes through prp_property_get or prp_property_set.
enum class Op { get, set };

// One row of the table. The test runs arrange on the prepared value, makes the call that op
// selects, compares result and module_call, and finally runs check. Rows for a get usually script
// an output and check the value; rows for a set fill the value and check what the module received.
struct PropertyCase {
  // Becomes the last part of the generated test name, so it must be unique in the table and made
  // of characters that googletest accepts there, which rules out spaces and hyphens.
  const char* name;
  prp_property_enum_t property;
  Op op;
  std::function<void(ScriptedModule&, prp_property_union_t&)> arrange;  // script and input value
  // Exact name of the one module call that the row expects, compared with the first entry of the
  // script's log.
  const char* module_call;
  // Expected PRP code after translation. It can differ from what the module returned: the remote
  // wake row scripts an error and still expects PRP_ERROR_ENUM_NO_ERROR.
  prp_error_enum_t result;
  // Gets the value as the adapter left it and the recorded call. It may be empty, as the test body
  // checks before using it.
  std::function<void(const prp_property_union_t&, const ModuleCall&)> check;
};

class PropertyTableTest : public ::testing::TestWithParam<PropertyCase> {};

// Runs one row from fill to check. Because exactly one call is allowed, an adapter that retried,
// or read a property before setting it, would fail here; prp_property_set_display_id, which does
// read first, has a test of its own below.
TEST_P(PropertyTableTest, CallsTheModuleOnceAndConvertsItsAnswer) {
  const PropertyCase& row = GetParam();
  ScriptedModule script;
  auto value = std::make_unique<prp_property_union_t>();
  // Gives each byte a known nonzero pattern, so a field the adapter leaves alone can be told from
  // one set to zero. A 32-bit field that was not written reads 0x11111111, the number two of the
  // rows expect.
  std::memset(value.get(), 0x11, sizeof *value);
  // Must follow the fill, which would otherwise wipe out the input that the set rows store in the
  // value.
  row.arrange(script, *value);
  const prp_error_enum_t result =
      row.op == Op::get ? prp_property_get(script.module(), kHandle, row.property, value.get())
                        : prp_property_set(script.module(), kHandle, row.property, value.get());
  EXPECT_EQ(result, row.result);
  const auto calls = script.calls();
  // An ASSERT because the next lines index calls[0]; with an empty log they would read outside the
  // vector.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, row.module_call);
  EXPECT_EQ(calls[0].handle, kHandle);
  if (row.check) row.check(*value, calls[0]);
}

// Scripts the data for the named module function, replacing whatever was scripted under that name
// before. Taking a std::string lets the rows supply text without a terminator as well as binary
// data with zero bytes.
void output(ScriptedModule& s, const char* name, const std::string& data) { s.outputs[name] = data; }

INSTANTIATE_TEST_SUITE_P(
    Properties, PropertyTableTest,
    ::testing::Values(
        PropertyCase{"DisplayAreaGet", PRP_PROPERTY_ENUM_DISPLAY_AREA, Op::get,
                     [](auto& s, auto&) {
                       // Nine floats make three corners of x, y and z. Corner 2 starts at index 6,
                       // so its z is index 8, the 9.5.
                       const float area[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9.5f};
                       output(s, "platmod_property_display_area_get", bytes(area));
                     },
                     "platmod_property_display_area_get", PRP_ERROR_ENUM_NO_ERROR,
                     [](auto& v, auto&) {
                       // Checking the first and last of the nine floats covers both ends of the
                       // copy: a short copy or a shifted start would leave at least one of them
                       // wrong.
                       EXPECT_EQ(v.display_area.corners[0].x, 1.0f);
                       EXPECT_EQ(v.display_area.corners[2].z, 9.5f);
                     }},
        PropertyCase{"PowerSaveTrueOnlyForOne", PRP_PROPERTY_ENUM_POWER_SAVE_ACTIVE, Op::get,
                     [](auto& s, auto&) { output(s, "platmod_property_power_save_active_get", bytes(uint32_t{2})); },
                     "platmod_property_power_save_active_get", PRP_ERROR_ENUM_NO_ERROR,
                     [](auto& v, auto&) { EXPECT_FALSE(v.power_save_active); }},
        PropertyCase{"DevicePausedGet", PRP_PROPERTY_ENUM_DEVICE_PAUSED, Op::get,
                     [](auto& s, auto&) { output(s, "platmod_property_device_paused_get", bytes(uint32_t{1})); },
                     "platmod_property_device_paused_get", PRP_ERROR_ENUM_NO_ERROR,
                     [](auto& v, auto&) { EXPECT_TRUE(v.device_paused); }},
        PropertyCase{"AFailedGetLeavesTheValueAndTranslatesTheError", PRP_PROPERTY_ENUM_CALIBRATION_ID, Op::get,
                     [](auto& s, auto&) {
                       // The script supplies an error and an output of 77 together. The row
                       // expects neither 77 nor zero but the fill pattern 0x11111111, so a failed
                       // get must leave the caller's value as it was, while the module's code is
                       // turned into its PRP counterpart.
                       s.results["platmod_property_calibration_id_get"] = PLATMOD_ERROR_CONNECTION_FAILED;
                       output(s, "platmod_property_calibration_id_get", bytes(uint32_t{77}));
                     },
                     "platmod_property_calibration_id_get", PRP_ERROR_ENUM_CONNECTION_FAILED_DRIVER,
                     [](auto& v, auto&) { EXPECT_EQ(v.calibration_id, 0x11111111u); }},
        PropertyCase{"CalibrationIdGet", PRP_PROPERTY_ENUM_CALIBRATION_ID, Op::get,
                     [](auto& s, auto&) { output(s, "platmod_property_calibration_id_get", bytes(uint32_t{77})); },
                     "platmod_property_calibration_id_get", PRP_ERROR_ENUM_NO_ERROR,
                     [](auto& v, auto&) { EXPECT_EQ(v.calibration_id, 77u); }},
        PropertyCase{"DeviceNameGet", PRP_PROPERTY_ENUM_DEVICE_NAME, Op::get,
                     [](auto& s, auto&) { output(s, "platmod_property_device_name_get", std::string(63, 'n')); },
                     "platmod_property_device_name_get", PRP_ERROR_ENUM_NO_ERROR,
                     [](auto& v, auto&) { EXPECT_EQ(std::string(v.device_name.text), std::string(63, 'n')); }},
        PropertyCase{"DeviceNameSetIsCutTo63", PRP_PROPERTY_ENUM_DEVICE_NAME, Op::set,
                     [](auto&, auto& v) {
                       // The input of 100 characters is longer than the 63 that may reach the
                       // module. The expected bytes are exactly 63 times x, so the recorded text
                       // shows where the cut falls.
                       std::memset(v.device_name.text, 'x', 100);
                       // Ends the input text. Without it the 0x11 fill would follow the x
                       // characters and the text would have no defined end at 100.
                       v.device_name.text[100] = '\0';
                     },
                     "platmod_property_device_name_set", PRP_ERROR_ENUM_NO_ERROR,
                     [](auto&, auto& call) { EXPECT_EQ(call.bytes, std::string(63, 'x')); }},
        PropertyCase{"FrequencyGet", PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, Op::get,
                     [](auto& s, auto&) {
                       // The float travels as raw bytes with no arithmetic on the way, which is
                       // why the check can compare 59.94f for exact equality.
                       output(s, "platmod_property_advanced_gaze_output_frequency_get", bytes(59.94f));
                     },
                     "platmod_property_advanced_gaze_output_frequency_get", PRP_ERROR_ENUM_NO_ERROR,
                     [](auto& v, auto&) { EXPECT_EQ(v.advanced_gaze_output_frequency, 59.94f); }},
        PropertyCase{"FrequencySet", PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, Op::set,
                     [](auto&, auto& v) { v.advanced_gaze_output_frequency = 120.0f; },
                     "platmod_property_advanced_gaze_output_frequency_set", PRP_ERROR_ENUM_NO_ERROR,
                     [](auto&, auto& call) { EXPECT_EQ(call.values, std::vector<double>{120.0}); }},
        PropertyCase{"PowerSaveSet", PRP_PROPERTY_ENUM_POWER_SAVE_ACTIVE, Op::set,
                     [](auto&, auto& v) { v.power_save_active = true; }, "platmod_property_power_save_active_set",
                     PRP_ERROR_ENUM_NO_ERROR,
                     [](auto&, auto& call) { EXPECT_EQ(call.values, std::vector<double>{1.0}); }},
        PropertyCase{"RemoteWakeSetAlreadySubscribedCountsAsSuccess", PRP_PROPERTY_ENUM_REMOTE_WAKE_ACTIVE, Op::set,
                     [](auto& s, auto& v) {
                       // The input must be false for the check to mean something: the module
                       // should receive 0.0, whereas the power save row sends true and expects
                       // 1.0. Together they cover both values of a flag.
                       v.remote_wake_active = false;
                       // This code is the exception to error translation: being subscribed already
                       // is reported to the caller as PRP_ERROR_ENUM_NO_ERROR. The calibration id
                       // row shows an ordinary error being passed on.
                       s.results["platmod_property_remote_wake_active_set"] = PLATMOD_ERROR_ALREADY_SUBSCRIBED;
                     },
                     "platmod_property_remote_wake_active_set", PRP_ERROR_ENUM_NO_ERROR,
                     [](auto&, auto& call) { EXPECT_EQ(call.values, std::vector<double>{0.0}); }},
        PropertyCase{"TrackBoxGet", PRP_PROPERTY_ENUM_TRACK_BOX_COMBINED_GAZE, Op::get,
                     [](auto& s, auto&) {
                       float box[24];
                       // Gives each float its own index as value, so a wrong position shows up as
                       // a wrong number. Eight points of three floats put points[7].z at 7 * 3 + 2
                       // = 23, the last element.
                       for (int i = 0; i < 24; ++i) box[i] = static_cast<float>(i);
                       output(s, "platmod_property_track_box_get", bytes(box));
                     },
                     "platmod_property_track_box_get", PRP_ERROR_ENUM_NO_ERROR,
                     [](auto& v, auto&) { EXPECT_EQ(v.track_box_combined_gaze.points[7].z, 23.0f); }},
        PropertyCase{"EnabledEyeGetBoth", PRP_PROPERTY_ENUM_ENABLED_EYE, Op::get,
                     [](auto& s, auto&) { output(s, "platmod_property_enabled_eye_get", bytes(uint32_t{2})); },
                     "platmod_property_enabled_eye_get", PRP_ERROR_ENUM_NO_ERROR,
                     [](auto& v, auto&) { EXPECT_EQ(v.enabled_eye, 0u); }},
        PropertyCase{"EnabledEyeGetLeft", PRP_PROPERTY_ENUM_ENABLED_EYE, Op::get,
                     [](auto& s, auto&) { output(s, "platmod_property_enabled_eye_get", bytes(uint32_t{0})); },
                     "platmod_property_enabled_eye_get", PRP_ERROR_ENUM_NO_ERROR,
                     [](auto& v, auto&) { EXPECT_EQ(v.enabled_eye, 1u); }},
        PropertyCase{"EnabledEyeGetUnknownLeavesTheValue", PRP_PROPERTY_ENUM_ENABLED_EYE, Op::get,
                     [](auto& s, auto&) { output(s, "platmod_property_enabled_eye_get", bytes(uint32_t{7})); },
                     "platmod_property_enabled_eye_get", PRP_ERROR_ENUM_NO_ERROR,
                     [](auto& v, auto&) { EXPECT_EQ(v.enabled_eye, 0x11111111u); }},
        PropertyCase{"EnabledEyeSetRight", PRP_PROPERTY_ENUM_ENABLED_EYE, Op::set,
                     [](auto&, auto& v) { v.enabled_eye = 2; }, "platmod_property_enabled_eye_set",
                     PRP_ERROR_ENUM_NO_ERROR,
                     [](auto&, auto& call) { EXPECT_EQ(call.values, std::vector<double>{1.0}); }},
        PropertyCase{"EnabledEyeSetOtherIsBoth", PRP_PROPERTY_ENUM_ENABLED_EYE, Op::set,
                     [](auto&, auto& v) { v.enabled_eye = 0; }, "platmod_property_enabled_eye_set",
                     PRP_ERROR_ENUM_NO_ERROR,
                     [](auto&, auto& call) { EXPECT_EQ(call.values, std::vector<double>{2.0}); }},
        PropertyCase{"DisplayIdGetIsCutTo255", PRP_PROPERTY_ENUM_DISPLAY_ID, Op::get,
                     [](auto& s, auto&) { output(s, "platmod_property_display_id_get", std::string(256, 'd')); },
                     "platmod_property_display_id_get", PRP_ERROR_ENUM_NO_ERROR,
                     [](auto& v, auto&) { EXPECT_EQ(std::string(v.display_id.text), std::string(255, 'd')); }},
        PropertyCase{"FaultsGetIsCutTo511", PRP_PROPERTY_ENUM_FAULTS, Op::get,
                     [](auto& s, auto&) { output(s, "platmod_property_faults_get", std::string(512, 'f')); },
                     "platmod_property_faults_get", PRP_ERROR_ENUM_NO_ERROR,
                     [](auto& v, auto&) { EXPECT_EQ(std::string(v.faults.text), std::string(511, 'f')); }},
        PropertyCase{"WarningsGet", PRP_PROPERTY_ENUM_WARNINGS, Op::get,
                     [](auto& s, auto&) { output(s, "platmod_property_warnings_get", std::string("low light") + '\0'); },
                     "platmod_property_warnings_get", PRP_ERROR_ENUM_NO_ERROR,
                     [](auto& v, auto&) { EXPECT_STREQ(v.warnings.text, "low light"); }},
        PropertyCase{"StimulusPointsAreCutToTheRecord", PRP_PROPERTY_ENUM_CALIBRATION_STIMULUS_POINTS, Op::get,
                     [](auto& s, auto&) {
                       // make_unique value-initializes the record, so the fields not set below
                       // start at zero before the bytes are handed to the script.
                       auto points = std::make_unique<platmod_calibration_stimulus_points_t>();
                       // More than the 32 points the PRP record holds. The count has to be cut
                       // along with the copy, because a reader trusting 40 would run past the
                       // array.
                       points->count = 40;
                       // Index 31 is the last point that fits. Finding 3.5 there afterwards proves
                       // that the cut drops only what lies beyond the record, not the final valid
                       // entry.
                       points->points[31].value_9 = 3.5f;
                       output(s, "platmod_property_calibration_stimulus_points_get", bytes(*points));
                     },
                     "platmod_property_calibration_stimulus_points_get", PRP_ERROR_ENUM_NO_ERROR,
                     [](auto& v, auto&) {
                       EXPECT_EQ(v.calibration_stimulus_points.count, 32);
                       EXPECT_EQ(v.calibration_stimulus_points.points[31].value_9, 3.5f);
                     }},
        PropertyCase{"HardwareConfigurationCountsCutAndKindMapped", PRP_PROPERTY_ENUM_HARDWARE_CONFIGURATION, Op::get,
                     [](auto& s, auto&) {
                       auto hardware = std::make_unique<platmod_hardware_configuration_t>();
                       // Four cameras fit the PRP record, so a count of 9 must come back as 4. The
                       // three counts in this row are each too large, and each has to be cut to
                       // its own limit.
                       hardware->camera_count = 9;
                       // The limit applies inside a camera as well: 100 becomes 64. Camera 3 is
                       // used because it is the last one kept, so the check also shows that the
                       // camera loop reaches its end.
                       hardware->cameras[3].value_count = 100;
                       // Last of the 64 values, which must survive the cut of value_count.
                       hardware->cameras[3].values[63] = 6.25;
                       // Sits in the same camera as the oversized value list, so it also shows
                       // that the copy of the values did not spill over into tail.
                       hardware->cameras[3].tail[6] = 1.5;
                       // Cut from 50 to 40; points[39], set next, is the last that stays.
                       hardware->point_count = 50;
                       hardware->points[39].z = -1.0;
                       // The kind is translated, not copied: 1 in the module's record must appear
                       // as selector 2 in the PRP record.
                       hardware->kind = 1;
                       output(s, "platmod_property_hardware_configuration_get", bytes(*hardware));
                     },
                     "platmod_property_hardware_configuration_get", PRP_ERROR_ENUM_NO_ERROR,
                     [](auto& v, auto&) {
                       const auto& h = v.hardware_configuration;
                       EXPECT_EQ(h.camera_count, 4);
                       EXPECT_EQ(h.cameras[3].value_count, 64);
                       EXPECT_EQ(h.cameras[3].values[63], 6.25);
                       EXPECT_EQ(h.cameras[3].tail[6], 1.5);
                       EXPECT_EQ(h.point_count, 40);
                       EXPECT_EQ(h.points[39].z, -1.0);
                       EXPECT_EQ(h.selector, 2);
                     }},
        PropertyCase{"RemoteCameraDevicePathIsCutTo259", PRP_PROPERTY_ENUM_REMOTE_CAMERA_DEVICE_PATH, Op::set,
                     [](auto&, auto& v) { std::memset(v.remote_camera_device_path.text, 'p', 260); },
                     "platmod_property_remote_camera_set", PRP_ERROR_ENUM_NO_ERROR,
                     [](auto&, auto& call) { EXPECT_EQ(call.bytes, std::string(259, 'p')); }},
        PropertyCase{"FaceIdParametersSet", PRP_PROPERTY_ENUM_FACE_ID_PARAMETERS, Op::set,
                     [](auto&, auto& v) { v.face_id_parameters = 0x2a; }, "platmod_property_face_id_parameters_set",
                     PRP_ERROR_ENUM_NO_ERROR, [](auto&, auto& call) { EXPECT_EQ(call.bytes, bytes(uint32_t{0x2a})); }},
        PropertyCase{"LensConfigurationSetWhole", PRP_PROPERTY_ENUM_LENS_CONFIGURATION, Op::set,
                     [](auto&, auto& v) { v.lens_configuration.lenses[1].z = 4.0f; },
                     "platmod_property_lens_configuration_set", PRP_ERROR_ENUM_NO_ERROR,
                     [](auto& v, auto& call) { EXPECT_EQ(call.bytes, bytes(v.lens_configuration)); }}),
    [](const ::testing::TestParamInfo<PropertyCase>& info) { return std::string(info.param.name); });

// The state is put together from two module calls, status first and parameters second. The test
// goes through a known status, an unknown one and a failing one with the same script, so the steps
// depend on what earlier ones left there.
TEST(PropertyAdapters, FaceIdStateTakesStatusThenParametersAndTheFirstFailure) {
  ScriptedModule script;
  script.outputs["platmod_property_face_id_status_get"] = bytes(uint32_t{4});
  script.outputs["platmod_property_face_id_parameters_get"] = bytes(uint32_t{0x33});
  prp_property_face_id_state_t state{};
  EXPECT_EQ(prp_property_get_face_id_state(script.module(), kHandle, &state), PRP_ERROR_ENUM_NO_ERROR);
  // The status is mapped from the module's numbering, 4 becoming 5, while the parameters word
  // passes through unchanged as 0x33.
  EXPECT_EQ(state.status, 5);
  EXPECT_EQ(state.parameters, 0x33u);
  // Only the status output is replaced; the parameters are still scripted from above. A status of
  // 9 has no counterpart and gives 0, yet the call as a whole succeeds.
  script.outputs["platmod_property_face_id_status_get"] = bytes(uint32_t{9});
  EXPECT_EQ(prp_property_get_face_id_state(script.module(), kHandle, &state), PRP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(state.status, 0);

  // Empties the log of the two successful rounds, so that the count at the end covers only the
  // failing call.
  script.clear_calls();
  script.results["platmod_property_face_id_status_get"] = PLATMOD_ERROR_NOT_AVAILABLE;
  EXPECT_EQ(prp_property_get_face_id_state(script.module(), kHandle, &state), PRP_ERROR_ENUM_NOT_AVAILABLE);
  // One call means that the failed status ended the work and the parameters were not requested.
  EXPECT_EQ(script.calls().size(), 1u);
}

// prp_property_set_display_id reads the current id before it writes. The first half makes that
// read fail and expects no write; the second lets it succeed and expects read, then write.
TEST(PropertyAdapters, ADisplayIdIsSetOnlyWhenTheCurrentOneCanBeRead) {
  ScriptedModule script;
  prp_property_display_id_t id{};
  std::strcpy(id.text, "display 2");
  // The read's error is also what the caller gets, translated to its PRP code.
  script.results["platmod_property_display_id_get"] = PLATMOD_ERROR_NOT_SUPPORTED;
  EXPECT_EQ(prp_property_set_display_id(script.module(), kHandle, &id), PRP_ERROR_ENUM_NOT_SUPPORTED);
  EXPECT_EQ(script.count("platmod_property_display_id_set"), 0u);
  // Removes the scripted error but leaves the call log alone, which is why the count below
  // includes the failed attempt.
  script.results.clear();
  EXPECT_EQ(prp_property_set_display_id(script.module(), kHandle, &id), PRP_ERROR_ENUM_NO_ERROR);
  const auto calls = script.calls();
  // One get from the failed attempt, then a get and a set from the successful one. An ASSERT
  // guards the indexing that follows.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].name, "platmod_property_display_id_get");
  EXPECT_EQ(calls[2].name, "platmod_property_display_id_set");
  // Going through c_str() stops at the first zero, so the comparison holds whether or not the
  // recorded bytes carry a terminator or padding after the text.
  EXPECT_EQ(std::string(calls[2].bytes.c_str()), "display 2");
}

// Support depends on the direction as well as the property. Unsupported requests must be turned
// down before the module is reached, so the log is checked once, after all four requests.
TEST(PropertyAdapters, PropertiesWithoutAnAdapterAreNotSupportedAndCallNothing) {
  ScriptedModule script;
  prp_property_union_t value{};
  EXPECT_EQ(prp_property_get(script.module(), kHandle, PRP_PROPERTY_ENUM_USER_PRESENCE, &value),
            PRP_ERROR_ENUM_NOT_SUPPORTED);
  // The table above sets this same property successfully; only the get has no adapter.
  EXPECT_EQ(prp_property_get(script.module(), kHandle, PRP_PROPERTY_ENUM_REMOTE_CAMERA_DEVICE_PATH, &value),
            PRP_ERROR_ENUM_NOT_SUPPORTED);
  EXPECT_EQ(prp_property_set(script.module(), kHandle, PRP_PROPERTY_ENUM_EXCLUSIVE_MODE, &value),
            PRP_ERROR_ENUM_NOT_SUPPORTED);
  // A value cast from outside the named properties must end in the same error as a known property
  // without an adapter.
  EXPECT_EQ(prp_property_set(script.module(), kHandle, static_cast<prp_property_enum_t>(99), &value),
            PRP_ERROR_ENUM_NOT_SUPPORTED);
  EXPECT_TRUE(script.calls().empty());
}

}  // namespace
