// Devices over a runtime in the test's own process: the checks of creation
// over a host's processor, a device that works on it (properties,
// notifications, the lean gaze stream, frame processing), and the exported
// creation, which has no runtime to hand in.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/velmo/src/core/processor_device.h"
#include "kavri/kavri_config.h"
#include "kavri/kavri_subscriptions.h"
#include "tests/clients/velmo/api_log_capture.h"
#include "tests/peers/inproc_runtime_peer.h"

namespace {

using kavri_test::InprocRuntime;
using kavri_test::Lender;

// Builds a device over a runtime object that lives in the test's own process and checks what the
// device returns, logs and frees. SetUp prepares the runtime's connect answer, a test may alter
// the runtime further, and only then does create() connect, so settings the connection depends on
// must be made before it. Data sent through the runtime reaches the test's receivers while
// pump_until processes callbacks. TearDown destroys the device a test left in the shared pointer,
// then compares live allocations and clients with the starting state.
class ProcessorDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(capture.api, nullptr);
    // Taken once the API exists, so the API's own blocks are part of the baseline and don't count
    // as a leak of the device.
    baseline = capture.allocator.live();
    auto& response = runtime.connect_response();
    // The post-increment appends behind whatever the answer already lists, so the entries the peer
    // put there stay supported.
    response.property_gets[response.property_get_count++] = PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY;
    response.property_notifications[response.property_notification_count++] =
        PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY;
    prp_property_union_t frequency{};
    frequency.advanced_gaze_output_frequency = 120.0f;
    runtime.set_property(PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, frequency);
  }
  void TearDown() override {
    // Still null where creation was refused or never tried. The two checks below run in that case
    // too, which is how the refusal tests prove that a failed creation gives everything back.
    if (device) {
      EXPECT_EQ(kavri_device_destroy(device), KAVRI_ERROR_NO_ERROR);
    }
    EXPECT_EQ(capture.allocator.live(), baseline) << "every block of the device is released";
    EXPECT_EQ(runtime.live_clients(), 0);
  }
  // Writes the handle straight into the fixture, so TearDown destroys the device even when the
  // test stops early at a failed ASSERT.
  kavri_error_t create(const char* url = "") {
    return internal_device_create_with_processor(capture.api, &runtime, url, KAVRI_FIELD_OF_USE_ANALYTICAL, &device);
  }
  // Searches every line captured so far, so a text logged by an earlier call in the same test
  // matches as well.
  bool logged(const std::string& part) const {
    for (const auto& line : capture.lines())
      if (line.text.find(part) != std::string::npos) return true;
    return false;
  }
  // Processes the device's callbacks until `done`, waiting on its data.
  bool pump_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The steady clock keeps the 10 s limit independent of changes to the wall clock. The results
    // of the wait and of the processing are ignored: a round that brings nothing simply leads to
    // the next one.
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      kavri_wait_for_callbacks(1, &device);
      kavri_device_process_callbacks(device);
    }
    // Asked again rather than returning false, so a condition met in the very last round still
    // counts after the deadline.
    return done();
  }

  kavri_test::ApiLogCapture capture;
  InprocRuntime runtime;
  kavri_device_t* device = nullptr;
  size_t baseline = 0;
};

TEST_F(ProcessorDevice, TheExportedCreationHasNoRuntimeAndFailsToConnect) {
  EXPECT_EQ(kavri_device_create(capture.api, "kavri-inproc-prp://stand-in", KAVRI_FIELD_OF_USE_ANALYTICAL, &device),
            KAVRI_ERROR_CONNECTION_FAILED);
  EXPECT_EQ(device, nullptr);
  // The fixture's runtime is running but was never handed over, so no client may have been made on
  // it.
  EXPECT_EQ(runtime.created_clients(), 0);
}

// One refused creation: arrange spoils the runtime before the call, url is the argument passed,
// and name serves both as the test's suffix and as the failure message.
struct refusal_case {
  const char* name;
  std::function<void(InprocRuntime&)> arrange;
  std::string url;
  kavri_error_t expected;
};

class ProcessorDeviceRefusals : public ProcessorDevice, public ::testing::WithParamInterface<refusal_case> {};

TEST_P(ProcessorDeviceRefusals, RefusedInOrderAndLoggedWithNothingLeft) {
  const refusal_case& c = GetParam();
  c.arrange(runtime);
  EXPECT_EQ(create(c.url.c_str()), c.expected);
  EXPECT_EQ(device, nullptr);
  // The log must hold the error's name within quotes, so a line that merely contains the name
  // without them doesn't pass.
  EXPECT_TRUE(logged(std::string("\"") + string_from_kavri_error(c.expected) + "\"")) << c.name;
  EXPECT_TRUE(logged("internal_device_create_with_processor"));
}

const refusal_case kRefusals[] = {
    {"NotValid", [](InprocRuntime& r) { r.set_valid(false); }, "", KAVRI_ERROR_INVALID_PARAMETER},
    // The version is looked at before readiness: a runtime of version 5 that
    // is not ready either is refused as incompatible.
    {"Version5", [](InprocRuntime& r) { r.set_interface_version(5), r.set_ready(false); }, "",
     KAVRI_ERROR_INCOMPATIBLE_API_VERSION},
    {"NotReady", [](InprocRuntime& r) { r.set_ready(false); }, "", KAVRI_ERROR_CONNECTION_FAILED},
    {"NoUrlAnywhere", [](InprocRuntime& r) { r.set_url(""); }, "", KAVRI_ERROR_INVALID_PARAMETER},
    {"UrlOf256", [](InprocRuntime&) {}, "kavri-inproc-prp://" + std::string(256 - 19, 'x'),
     KAVRI_ERROR_INVALID_PARAMETER},
    {"NotAPrpUrl", [](InprocRuntime&) {}, "qev-tcp://device", KAVRI_ERROR_INTERNAL},
    // The receiver takes the answer, then the whole block goes, once.
    {"ConnectAnswered8", [](InprocRuntime& r) { r.set_connect_result(PRP_ERROR_ENUM_INVALID_PARAMETER); }, "",
     KAVRI_ERROR_CONNECTION_FAILED},
    {"ClientRefused", [](InprocRuntime& r) { r.set_create_result(1); }, "", KAVRI_ERROR_CONNECTION_FAILED},
};

// GoogleTest needs unique names of letters, digits and underscores here, so a new row's name must
// keep to that. The first row runs with the suffix "/NotValid".
INSTANTIATE_TEST_SUITE_P(Cases, ProcessorDeviceRefusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProcessorDevice, ANullProcessorApiOrOutGives8) {
  EXPECT_EQ(internal_device_create_with_processor(capture.api, nullptr, "", KAVRI_FIELD_OF_USE_ANALYTICAL, &device),
            KAVRI_ERROR_INVALID_PARAMETER);
  // Checked before the next calls because the search covers the whole log; later on, a line from
  // the call without an output pointer could satisfy it.
  EXPECT_TRUE(logged("KAVRI_ERROR_INVALID_PARAMETER"));
  EXPECT_EQ(internal_device_create_with_processor(nullptr, &runtime, "", KAVRI_FIELD_OF_USE_ANALYTICAL, &device),
            KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(internal_device_create_with_processor(capture.api, &runtime, "", KAVRI_FIELD_OF_USE_ANALYTICAL, nullptr),
            KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(runtime.created_clients(), 0);
}

TEST_F(ProcessorDevice, RuntimeCompatibility) {
  EXPECT_EQ(verify_runtime_compatibility(&runtime), KAVRI_ERROR_NO_ERROR);
  runtime.set_interface_version(7);
  EXPECT_EQ(verify_runtime_compatibility(&runtime), KAVRI_ERROR_INCOMPATIBLE_API_VERSION);
  // The version is still 7 here, so getting the invalid parameter code shows that validity is
  // looked at before the version.
  runtime.set_valid(false);
  EXPECT_EQ(verify_runtime_compatibility(&runtime), KAVRI_ERROR_INVALID_PARAMETER);
}

TEST_F(ProcessorDevice, AnEmptyUrlTakesTheRuntimesAndTheDeviceWorks) {
  runtime.set_url("kavri-inproc-prp://from-runtime");
  runtime.set_timesync(PRP_ERROR_ENUM_NO_ERROR, 1000000000);
  ASSERT_EQ(create(), KAVRI_ERROR_NO_ERROR);
  EXPECT_STREQ(device->url, "kavri-inproc-prp://from-runtime");
  // A lower bound only, since the number of clock rounds may be more than one.
  EXPECT_GE(runtime.requests(PRP_OPERATION_ENUM_COMMAND_REQUEST, PRP_COMMAND_ENUM_TIMESTAMP_GET), 1);

  float frequency = 0;
  EXPECT_EQ(kavri_get_output_frequency(device, &frequency), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(frequency, 120.0f);

  // A notification: the initial value, then the runtime's change.
  std::vector<float> notified;
  ASSERT_EQ(kavri_output_frequency_subscribe(
                device, [](float f, void* user) { static_cast<std::vector<float>*>(user)->push_back(f); }, &notified),
            KAVRI_ERROR_NO_ERROR);
  // The initial value must be in before the change is sent. If both arrived in one round the size
  // would jump from 0 to 2, and the test for exactly 1 would never hold.
  ASSERT_TRUE(pump_until([&] { return notified.size() == 1; }));
  runtime.send_package(PRP_OPERATION_ENUM_PROPERTY_NOTIFICATION, PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY,
                       [](prp_message_t& m, Lender&) { m.payload.property.advanced_gaze_output_frequency = 250.0f; });
  ASSERT_TRUE(pump_until([&] { return notified.size() == 2; }));
  EXPECT_EQ(notified, (std::vector<float>{120.0f, 250.0f}));

  // The lean gaze stream: device time plus the offset the clock rounds found.
  std::vector<kavri_gaze_point_t> gaze;
  ASSERT_EQ(kavri_gaze_subscribe(
                device, [](const kavri_gaze_point_t* g, void* user) {
                  static_cast<std::vector<kavri_gaze_point_t>*>(user)->push_back(*g);
                },
                &gaze),
            KAVRI_ERROR_NO_ERROR);
  const int64_t device_time = 5000000000;
  const auto fill = [device_time](prp_message_t& m, Lender&) { m.payload.stream.gaze = {device_time, 1, 0.25f, 0.75f}; };
  runtime.send_package(PRP_OPERATION_ENUM_STREAM_PACKAGE, PRP_STREAM_ENUM_GAZE, fill);
  ASSERT_TRUE(pump_until([&] { return gaze.size() == 1; }));
  // The runtime's clock was set 1000000000 ahead, so 5000000000 should come out near 4000000000.
  // The tolerance of 200000 is there because the offset is measured, not handed over exactly.
  EXPECT_NEAR(static_cast<double>(gaze[0].system_time_stamp), static_cast<double>(device_time - 1000000000), 200000.0);
  EXPECT_EQ(gaze[0].position_xy[1], 0.75f);
  // Ends the stream while the vector its receiver writes to still exists.
  EXPECT_EQ(kavri_gaze_unsubscribe(device), KAVRI_ERROR_NO_ERROR);
}

TEST_F(ProcessorDevice, FrameProcessingGivesTheRuntimesResultTranslated) {
  ASSERT_EQ(create(), KAVRI_ERROR_NO_ERROR);
  prp_command_request_union_t request{};
  EXPECT_EQ(kavri_command_process_frame(device, &request), KAVRI_ERROR_NO_ERROR);
  // Changed after creation, so the second call shows that the result is taken from the runtime for
  // each frame.
  runtime.set_frame_result(PRP_ERROR_ENUM_OPERATION_FAILED);
  EXPECT_EQ(kavri_command_process_frame(device, &request), KAVRI_ERROR_OPERATION_FAILED);
  EXPECT_TRUE(logged("kavri_command_process_frame"));
  // Both calls reached the runtime, the failed one included. The call with a null device comes
  // after this count.
  EXPECT_EQ(runtime.requests(PRP_OPERATION_ENUM_COMMAND_REQUEST, PRP_COMMAND_ENUM_PROCESS_FRAME), 2);
  EXPECT_EQ(kavri_command_process_frame(nullptr, &request), KAVRI_ERROR_INVALID_PARAMETER);
}

TEST_F(ProcessorDevice, FrameProcessingIsRefusedWhereCommand40IsNotListed) {
  auto& response = runtime.connect_response();
  // Empties the command list in the connect answer, which has to happen before create(). Creation
  // itself still succeeds without any listed command.
  response.command_count = 0;
  ASSERT_EQ(create(), KAVRI_ERROR_NO_ERROR);
  prp_command_request_union_t request{};
  EXPECT_EQ(kavri_command_process_frame(device, &request), KAVRI_ERROR_NOT_SUPPORTED);
  // Zero requests show that the device refuses by itself and never asks the runtime.
  EXPECT_EQ(runtime.requests(PRP_OPERATION_ENUM_COMMAND_REQUEST, PRP_COMMAND_ENUM_PROCESS_FRAME), 0);
}

}  // namespace
