// Command adapters against the scripted platform module: the module call each
// command causes, the PRP result and the response, and the device-connect
// handshake with its pairing rules.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform_runtimes/common/ipc_service/src/device_commands.h"
#include "tests/ipc_service/service_fixture.h"

namespace {

using namespace pris;
using kavri_test::ModuleCall;
using kavri_test::quoted;
using kavri_test::ScriptedModule;

// The device's module handle in these tests.
constexpr uint64_t kDeviceHandle = 0;

// One row of the command table. `arrange` prepares the scripted module and the request, `run`
// calls one adapter, and the remaining fields say what the module must have seen and what must
// come back.
struct CommandCase {
  const char* name;
  prp_command_enum_t command;
  std::function<void(ScriptedModule&, prp_command_request_union_t&)> arrange;
  std::function<prp_error_enum_t(device_t*, const prp_command_request_union_t&, prp_command_response_union_t&)> run;
  const char* module_call;  // null: the module is not called
  // The numbers the scripted module recorded for the call, in order. For a data block this is its
  // length: Apply sends "abc" and expects {3}.
  std::vector<double> values;
  prp_error_enum_t result;
  // Looks at the response payload; null when the row has nothing to check there.
  std::function<void(const prp_command_response_union_t&)> check;
};

class CommandTableTest : public kavri_test::ServiceFixture, public ::testing::WithParamInterface<CommandCase> {};

// Runs one row from arrange to check. The adapter writes straight into the payload of a pooled
// message, so buffers it copies in can be freed by releasing that message.
TEST_P(CommandTableTest, CallsTheModuleAndFillsTheResponse) {
  const CommandCase& row = GetParam();
  device_t* device = create("device-a");
  ASSERT_NE(device, nullptr);
  // The response lives in a pooled message, which owns what the adapter copied in.
  client_message_t entry;
  ASSERT_TRUE(message_pool_acquire_client_message(&device->pool, &entry));
  // Operation and response kind must be set by hand, because the release uses them to find the
  // buffers in the payload. Without them the data copied by a row such as RetrieveCopiesTheData
  // would not be freed.
  entry.message->operation = PRP_OPERATION_ENUM_COMMAND_RESPONSE;
  entry.message->response_kind = row.command;
  prp_command_request_union_t request{};
  // The script is set up only after the device exists, so a scripted error applies to the command
  // and not to the creation of the device.
  row.arrange(script, request);
  EXPECT_EQ(row.run(device, request, entry.message->payload.command_response), row.result);
  const auto calls = script.calls();
  if (row.module_call) {
    // Stops the test if the call is missing, because calls.back() below needs a recorded call.
    ASSERT_EQ(script.count(row.module_call), 1u);
    const ModuleCall& call = calls.back();
    EXPECT_EQ(call.handle, kDeviceHandle);
    EXPECT_EQ(call.values, row.values);
  } else {
    // The adapter has to refuse such a request before it reaches the module, so not a single call
    // may be recorded.
    EXPECT_TRUE(calls.empty());
  }
  // The payload has to be looked at before the release below, which frees its buffers and clears
  // the message.
  if (row.check) row.check(entry.message->payload.command_response);
  message_pool_release_client_message(&device->pool, &entry);
}

std::vector<double> none() { return {}; }

// After the two lambdas each row lists the module function, the numbers it must receive, the PRP
// result and the check. A row that scripts no result for its function gets success from the
// module, as Collect2D shows.
INSTANTIATE_TEST_SUITE_P(
    Commands, CommandTableTest,
    ::testing::Values(
        CommandCase{"Collect2D", PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_2D,
                    [](auto&, auto& r) { r.calibration_collect_data_2d = {0.25f, 0.75f}; },
                    [](device_t* d, auto& r, auto&) {
                      return commands_calibration_collect_data_2d(d, &r.calibration_collect_data_2d);
                    },
                    "platmod_command_calibration_collect_data_2d", {0.25, 0.75}, PRP_ERROR_ENUM_NO_ERROR, nullptr},
        CommandCase{"Discard3DNotStarted", PRP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_3D,
                    [](auto& s, auto& r) {
                      r.calibration_discard_data_3d = {1, 2, 3};
                      // Results are scripted by function name, so the key must be the exact name
                      // the row expects in module_call. The module's error code is then translated
                      // into its PRP counterpart.
                      s.results["platmod_command_calibration_discard_data_3d"] = PLATMOD_ERROR_CALIBRATION_NOT_STARTED;
                    },
                    [](device_t* d, auto& r, auto&) {
                      return commands_calibration_discard_data_3d(d, &r.calibration_discard_data_3d);
                    },
                    "platmod_command_calibration_discard_data_3d", {1, 2, 3}, PRP_ERROR_ENUM_CALIBRATION_NOT_STARTED,
                    nullptr},
        CommandCase{"Clear", PRP_COMMAND_ENUM_CALIBRATION_CLEAR, [](auto&, auto&) {},
                    [](device_t* d, auto&, auto&) { return commands_calibration_clear(d); },
                    "platmod_command_calibration_clear", none(), PRP_ERROR_ENUM_NO_ERROR, nullptr},
        CommandCase{"RetrieveCopiesTheData", PRP_COMMAND_ENUM_CALIBRATION_RETRIEVE,
                    [](auto& s, auto&) { s.receiver_data["platmod_command_calibration_retrieve"] = {"calib"}; },
                    [](device_t* d, auto&, auto& r) { return commands_calibration_retrieve(d, &r.calibration_retrieve); },
                    "platmod_command_calibration_retrieve", none(), PRP_ERROR_ENUM_NO_ERROR,
                    [](auto& r) {
                      ASSERT_EQ(r.calibration_retrieve.data.length, 5u);
                      // The copied block carries a length and no promise of a terminator, so the
                      // bytes are compared with memcmp.
                      EXPECT_EQ(std::memcmp(r.calibration_retrieve.data.data, "calib", 5), 0);
                    }},
        CommandCase{"RetrieveOfNothing", PRP_COMMAND_ENUM_CALIBRATION_RETRIEVE,
                    [](auto& s, auto&) { s.receiver_data["platmod_command_calibration_retrieve"] = {""}; },
                    [](device_t* d, auto&, auto& r) { return commands_calibration_retrieve(d, &r.calibration_retrieve); },
                    "platmod_command_calibration_retrieve", none(), PRP_ERROR_ENUM_NO_ERROR,
                    [](auto& r) {
                      // The block must be null as well as zero long, so the response does not own
                      // a buffer that somebody would have to free.
                      EXPECT_EQ(r.calibration_retrieve.data.data, nullptr);
                      EXPECT_EQ(r.calibration_retrieve.data.length, 0u);
                    }},
        CommandCase{"Apply", PRP_COMMAND_ENUM_CALIBRATION_APPLY,
                    [](auto&, auto& r) { r.calibration_apply.data = {"abc", 3}; },
                    [](device_t* d, auto& r, auto&) { return commands_calibration_apply(d, &r.calibration_apply); },
                    "platmod_command_calibration_apply", {3}, PRP_ERROR_ENUM_NO_ERROR, nullptr},
        CommandCase{"CustomEchoes", PRP_COMMAND_ENUM_CUSTOM,
                    [](auto& s, auto& r) {
                      // The request sends four bytes and the scripted answer has five. A response
                      // length of 5 can therefore only come from the answer and not from the
                      // request.
                      r.custom = {4, {"ping", 4}};
                      s.receiver_data["platmod_command_custom_command"] = {"pong!"};
                    },
                    [](device_t* d, auto& r, auto& p) { return commands_custom(d, &r.custom, &p.custom); },
                    "platmod_command_custom_command", {4, 4}, PRP_ERROR_ENUM_NO_ERROR,
                    [](auto& r) {
                      ASSERT_EQ(r.custom.data.length, 5u);
                      EXPECT_EQ(std::memcmp(r.custom.data.data, "pong!", 5), 0);
                    }},
        CommandCase{"CustomEmptyAnswer", PRP_COMMAND_ENUM_CUSTOM,
                    [](auto& s, auto& r) {
                      // A custom command may carry no data at all: the module still gets the call,
                      // with the command number 4 and a length of 0.
                      r.custom = {4, {nullptr, 0}};
                      s.receiver_data["platmod_command_custom_command"] = {""};
                    },
                    [](device_t* d, auto& r, auto& p) { return commands_custom(d, &r.custom, &p.custom); },
                    "platmod_command_custom_command", {4, 0}, PRP_ERROR_ENUM_NO_ERROR,
                    [](auto& r) { EXPECT_EQ(r.custom.data.length, 0u); }},
        CommandCase{"CustomWithoutReceiverCallFails", PRP_COMMAND_ENUM_CUSTOM,
                    [](auto&, auto& r) { r.custom = {6, {nullptr, 0}}; },
                    [](device_t* d, auto& r, auto& p) { return commands_custom(d, &r.custom, &p.custom); },
                    "platmod_command_custom_command", {6, 0}, PRP_ERROR_ENUM_INTERNAL, nullptr},
        CommandCase{"DiagnosticImagesNamesCutToNine", PRP_COMMAND_ENUM_DIAGNOSTIC_IMAGES_RETRIEVE,
                    [](auto& s, auto&) {
                      s.receiver_data["platmod_command_diagnostic_images_retrieve"] = {"one", "two"};
                      // The first name has twelve characters and the second fits. "twelve-chars"
                      // must arrive as "twelve-ch", its first nine characters, while "short" stays
                      // whole.
                      s.image_names = {"twelve-chars", "short"};
                    },
                    [](device_t* d, auto&, auto& r) {
                      return commands_diagnostic_images_retrieve(d, &r.diagnostic_images_retrieve);
                    },
                    "platmod_command_diagnostic_images_retrieve", none(), PRP_ERROR_ENUM_NO_ERROR,
                    [](auto& r) {
                      const auto& images = r.diagnostic_images_retrieve;
                      ASSERT_EQ(images.count, 2u);
                      EXPECT_STREQ(images.images[0].name, "twelve-ch");
                      EXPECT_STREQ(images.images[1].name, "short");
                      // The string is built with an explicit length because image data is plain
                      // bytes. Checking the second image shows that each image gets its own copy.
                      EXPECT_EQ(std::string(static_cast<const char*>(images.images[1].data.data), 3), "two");
                    }},
        CommandCase{"LogFiles", PRP_COMMAND_ENUM_LOGS_RETRIEVE,
                    [](auto& s, auto&) { s.receiver_data["platmod_command_log_files_retrieve"] = {"log text"}; },
                    [](device_t* d, auto&, auto& r) { return commands_logs_retrieve(d, &r.logs_retrieve); },
                    "platmod_command_log_files_retrieve", none(), PRP_ERROR_ENUM_NO_ERROR,
                    [](auto& r) {
                      ASSERT_EQ(r.logs_retrieve.count, 1u);
                      EXPECT_STREQ(r.logs_retrieve.logs[0].name, "log0.txt");
                      // "log text" is eight characters long; the length does not count a
                      // terminator.
                      EXPECT_EQ(r.logs_retrieve.logs[0].data.length, 8u);
                    }},
        CommandCase{"FaceIdEnrollMapsTheResult", PRP_COMMAND_ENUM_FACE_ID_ENROLL,
                    [](auto& s, auto& r) {
                      r.face_id_enroll.value = 11;
                      // Module and PRP number the enroll results differently: the module's 2 has
                      // to arrive as 3, so the value must not be passed through unchanged.
                      s.enroll_result = 2;
                    },
                    [](device_t* d, auto& r, auto& p) {
                      return commands_face_id_enroll(d, &r.face_id_enroll, &p.face_id_enroll);
                    },
                    "platmod_command_face_id_enroll", {11}, PRP_ERROR_ENUM_NO_ERROR,
                    [](auto& r) { EXPECT_EQ(r.face_id_enroll.value, 3u); }},
        CommandCase{"FaceIdEnrollValueEvenOnFailure", PRP_COMMAND_ENUM_FACE_ID_ENROLL,
                    [](auto& s, auto&) {
                      // The module reports an error and a result together. The response must still
                      // be filled, with 9 arriving as 5, although the command itself returns
                      // NOT_SUPPORTED.
                      s.enroll_result = 9;
                      s.results["platmod_command_face_id_enroll"] = PLATMOD_ERROR_NOT_SUPPORTED;
                    },
                    [](device_t* d, auto& r, auto& p) {
                      return commands_face_id_enroll(d, &r.face_id_enroll, &p.face_id_enroll);
                    },
                    "platmod_command_face_id_enroll", {0}, PRP_ERROR_ENUM_NOT_SUPPORTED,
                    [](auto& r) { EXPECT_EQ(r.face_id_enroll.value, 5u); }},
        CommandCase{"PerEyeCollectMapsBothWays", PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_PER_EYE_2D,
                    [](auto& s, auto& r) {
                      // The eye is translated on its way in and the result on its way out: eye 1
                      // of the request reaches the module as 0, and the module's result 2 comes
                      // back as 0. Passing either through unchanged would fail the row.
                      r.calibration_collect_data_per_eye_2d = {1, 0.5f, 0.5f};
                      s.eye_result = 2;
                    },
                    [](device_t* d, auto& r, auto& p) {
                      return commands_calibration_collect_data_per_eye_2d(d, &r.calibration_collect_data_per_eye_2d,
                                                                          &p.calibration_collect_data_per_eye_2d);
                    },
                    "platmod_command_calibration_collect_data_per_eye_2d", {0, 0.5, 0.5}, PRP_ERROR_ENUM_NO_ERROR,
                    [](auto& r) { EXPECT_EQ(r.calibration_collect_data_per_eye_2d.value, 0u); }},
        CommandCase{"PerEyeCollectOfEye3IsRefused", PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_PER_EYE_2D,
                    [](auto&, auto& r) { r.calibration_collect_data_per_eye_2d = {3, 0, 0}; },
                    [](device_t* d, auto& r, auto& p) {
                      // Eye 3 has no counterpart in the module, so the adapter answers
                      // INVALID_PARAMETER without calling it.
                      return commands_calibration_collect_data_per_eye_2d(d, &r.calibration_collect_data_per_eye_2d,
                                                                          &p.calibration_collect_data_per_eye_2d);
                    },
                    nullptr, none(), PRP_ERROR_ENUM_INVALID_PARAMETER, nullptr},
        CommandCase{"PerEyeDiscardOfEye3IsInternal", PRP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_PER_EYE_2D,
                    [](auto&, auto& r) { r.calibration_discard_data_per_eye_2d = {3, 0, 0}; },
                    [](device_t* d, auto& r, auto&) {
                      // The same bad eye gives INTERNAL here, while the collect command gives
                      // INVALID_PARAMETER. The two rows pin this difference, so sharing the
                      // translation between the adapters must keep both results.
                      return commands_calibration_discard_data_per_eye_2d(d, &r.calibration_discard_data_per_eye_2d);
                    },
                    nullptr, none(), PRP_ERROR_ENUM_INTERNAL, nullptr},
        CommandCase{"PerEyeComputeWithAnUnknownResultFails", PRP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY_PER_EYE,
                    [](auto& s, auto&) { s.eye_result = 5; },
                    [](device_t* d, auto&, auto& p) {
                      // The module call itself succeeds, but its result 5 has no PRP value. The
                      // adapter then fails the command instead of passing on a number the client
                      // could not interpret.
                      return commands_calibration_compute_and_apply_per_eye(d, &p.calibration_compute_and_apply_per_eye);
                    },
                    "platmod_command_calibration_compute_and_apply_per_eye", none(), PRP_ERROR_ENUM_INTERNAL, nullptr},
        CommandCase{"ForceFrameSequence", PRP_COMMAND_ENUM_FORCE_FRAME_SEQUENCE,
                    [](auto&, auto& r) { r.force_frame_sequence = {3, 4}; },
                    [](device_t* d, auto& r, auto&) { return commands_force_frame_sequence(d, &r.force_frame_sequence); },
                    "platmod_command_force_frame_sequence", {3, 4}, PRP_ERROR_ENUM_NO_ERROR, nullptr},
        CommandCase{"SetAlgoBoxModeConnectionLost", PRP_COMMAND_ENUM_SET_ALGO_BOX_MODE,
                    [](auto& s, auto& r) {
                      r.set_algo_box_mode.mode = 7;
                      // A lost connection between module and device becomes
                      // CONNECTION_FAILED_DRIVER. That is a different code from the
                      // CONNECTION_FAILED with which the device-connect handshake refuses a
                      // client.
                      s.results["platmod_command_set_algo_box_mode"] = PLATMOD_ERROR_CONNECTION_FAILED;
                    },
                    [](device_t* d, auto& r, auto&) { return commands_set_algo_box_mode(d, &r.set_algo_box_mode); },
                    "platmod_command_set_algo_box_mode", {7}, PRP_ERROR_ENUM_CONNECTION_FAILED_DRIVER, nullptr},
        CommandCase{"TimestampGet", PRP_COMMAND_ENUM_TIMESTAMP_GET, [](auto& s, auto&) { s.timestamp_us = 123456; },
                    [](device_t* d, auto&, auto& r) { return commands_timestamp_get(d, &r.timestamp_get); },
                    "platmod_command_timestamp_get", none(), PRP_ERROR_ENUM_NO_ERROR,
                    [](auto& r) { EXPECT_EQ(r.timestamp_get.timestamp, 123456); }}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

using CommandTest = kavri_test::ServiceFixture;

// No receiver data is scripted, so the module returns success without ever calling the receiver.
// The adapter must notice that itself, since the module's result alone would look fine.
TEST_F(CommandTest, ACustomCommandAnsweredWithoutItsReceiverIsLogged) {
  device_t* device = create("device-a");
  ASSERT_NE(device, nullptr);
  prp_command_custom_request_t request{6, {nullptr, 0}};
  prp_command_custom_response_t response{};
  EXPECT_EQ(commands_custom(device, &request, &response), PRP_ERROR_ENUM_INTERNAL);
  // The 6 at the end is the command number from the request above.
  EXPECT_EQ(recorder.count(quoted("Plaform module failed to call response receive callback for custom command 6")), 1u);
}

TEST_F(CommandTest, ACopyThatCannotBeMadeLeavesNoBufferAndFails) {
  device_t* device = create("device-a");
  ASSERT_NE(device, nullptr);
  // The module call succeeds and delivers data, so the failure below can only come from the
  // allocation for the copy.
  script.receiver_data["platmod_command_calibration_retrieve"] = {"calibration"};
  prp_command_calibration_retrieve_response_t response{};
  // With 0 the very next allocation fails; -1 switches the failures off again, so that whatever
  // runs after this call gets memory as usual.
  counting.fail_after(0);
  EXPECT_EQ(commands_calibration_retrieve(device, &response), PRP_ERROR_ENUM_INTERNAL);
  counting.fail_after(-1);
  // Pointer and length have to agree after a failure too: a length without a buffer would let a
  // reader run into a null pointer.
  EXPECT_EQ(response.data.data, nullptr);
  EXPECT_EQ(response.data.length, 0u);
}

// Follows the owner through start, a failed stop and a successful stop. The handle 42 is just a
// number here: it is stored and compared, and no client with that handle is connected.
TEST_F(CommandTest, CalibrationOwnershipFollowsStartAndASuccessfulStop) {
  device_t* device = create("device-a");
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(commands_calibration_start(device, 42), PRP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(device->calibration_owner, 42u);
  EXPECT_EQ(device->calibration_active, 1);
  script.results["platmod_command_calibration_stop"] = PLATMOD_ERROR_OPERATION_FAILED;
  EXPECT_EQ(commands_calibration_stop(device), PRP_ERROR_ENUM_OPERATION_FAILED);
  // A stop the module refused leaves the calibration running, so the owner must stay recorded
  // until a later stop succeeds.
  EXPECT_EQ(device->calibration_owner, 42u);
  // Removes the scripted error, so the second stop gets the module's normal success.
  script.results.clear();
  EXPECT_EQ(commands_calibration_stop(device), PRP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(device->calibration_owner, PRIS_INVALID_HANDLE);
  EXPECT_EQ(device->calibration_active, 0);
}

// Prepares one device with subscription client 7 and the command clients 3 and 4. The request
// names subscription 7, so client 3 can pair with it while client 4 plays the rival. Tests change
// the request or the connections before they call connect().
class DeviceConnectTest : public kavri_test::ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    // The device information is put in place before the device is created; the handshake must
    // later return this serial number.
    change->data.device_information_present = 1;
    std::strcpy(change->data.device_information.serial_number, "serial-1");
    device = create("device-a");
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(server_on_client_connected(device->server, CLIENT_TYPE_SUBSCRIPTION, 7, 1));
    ASSERT_TRUE(server_on_client_connected(device->server, CLIENT_TYPE_COMMAND, 3, 1));
    ASSERT_TRUE(server_on_client_connected(device->server, CLIENT_TYPE_COMMAND, 4, 1));
    // Handles are looked up after the clients have connected, because a client is connected by its
    // id and the handle belongs to that one connection.
    command = find(CLIENT_TYPE_COMMAND, 3);
    other = find(CLIENT_TYPE_COMMAND, 4);
    subscription = find(CLIENT_TYPE_SUBSCRIPTION, 7);
    request.subscription_client_id = 7;
    request.process_id = 4321;
    request.client_version = {1, 2, 3, 4};
  }
  // The result of the lookup is not examined, so the handle starts out as the invalid one.
  pris_handle_t find(client_type_t type, int id) {
    pris_handle_t handle = PRIS_INVALID_HANDLE;
    server_find_client_handle_by_id(device->server, type, id, &handle);
    return handle;
  }
  // Runs the handshake with a fresh response and a preset error, so nothing from an earlier call
  // can pass for a new outcome. The return value says whether the client gets an answer; `error`
  // says whether that answer is a success or a refusal.
  bool connect(int id, pris_handle_t handle) {
    response = std::make_unique<prp_command_device_connect_response_t>();
    error = PRP_ERROR_ENUM_INTERNAL;
    return commands_device_connect(device, id, handle, &request, response.get(), &error);
  }
  // Copies the fields the tests compare while the client is held, then gives the handle back, so
  // the caller can use the copy freely. If the client is gone the expectation fails and the copy
  // is all zero.
  command_client_t read_command(pris_handle_t handle) {
    command_client_t* client = handles_acquire(&device->server->command_handles, handle);
    EXPECT_NE(client, nullptr);
    command_client_t copy{};
    if (client) {
      copy.connected = client->connected;
      copy.process_id = client->process_id;
      copy.paired_subscription = client->paired_subscription;
      copy.connection.client_version = client->connection.client_version;
      // Every successful acquire needs this release; it stays inside the `if` because a failed
      // acquire holds nothing.
      handles_release(&device->server->command_handles, handle);
    }
    return copy;
  }
  // Reads the other half of a pairing, the command handle stored with the subscription client. It
  // returns 0 if that client can no longer be acquired.
  pris_handle_t paired_command() {
    subscription_client_t* client = handles_acquire(&device->server->subscription_handles, subscription);
    const pris_handle_t paired = client ? client->paired_command : 0;
    if (client) handles_release(&device->server->subscription_handles, subscription);
    return paired;
  }

  device_t* device = nullptr;
  pris_handle_t command = 0, other = 0, subscription = 0;
  prp_command_device_connect_request_t request{};
  std::unique_ptr<prp_command_device_connect_response_t> response;
  prp_error_enum_t error = PRP_ERROR_ENUM_INTERNAL;
};

TEST_F(DeviceConnectTest, PairsBothClientsAndAnswersWithTheDevice) {
  ASSERT_TRUE(connect(3, command));
  EXPECT_EQ(error, PRP_ERROR_ENUM_NO_ERROR);
  const command_client_t client = read_command(command);
  EXPECT_EQ(client.connected, 1u);
  EXPECT_EQ(client.process_id, 4321);
  EXPECT_EQ(client.connection.client_version.build, 4u);
  // The pairing is kept on both sides, each client holding the other's handle, and both halves
  // have to be set by one handshake.
  EXPECT_EQ(client.paired_subscription, subscription);
  EXPECT_EQ(paired_command(), command);
  EXPECT_STREQ(response->runtime_build_version, "scripted module 1.0");
  EXPECT_STREQ(response->device_info.serial_number, "serial-1");
  EXPECT_EQ(response->command_count, 11u);
  // The message names the clients by their ids 3 and 7 and not by their handles. It is counted
  // before the handshake is repeated.
  EXPECT_EQ(recorder.count(quoted(
                "Command client 3 finished handshake, connection now valid (paired up with subscription client 7)")),
            1u);
  // The same pair again is fine.
  ASSERT_TRUE(connect(3, command));
  EXPECT_EQ(error, PRP_ERROR_ENUM_NO_ERROR);
}

TEST_F(DeviceConnectTest, AnUnknownSubscriptionClientIsNotAnswered) {
  request.subscription_client_id = 99;
  // False means no answer is sent, yet the error is set all the same: connect() preset INTERNAL,
  // so CONNECTION_FAILED was written by the call.
  EXPECT_FALSE(connect(3, command));
  EXPECT_EQ(error, PRP_ERROR_ENUM_CONNECTION_FAILED);
  EXPECT_EQ(recorder.count(quoted("Connection request from client 3 failed, unable to find matching subscription client")),
            1u);
  EXPECT_EQ(read_command(command).connected, 0u);
}

TEST_F(DeviceConnectTest, ASubscriptionClientPairedWithAnotherCommandClientIsRefused) {
  ASSERT_TRUE(connect(3, command));
  // A refusal is still an answer, so the call returns true and only the error shows that the
  // pairing failed.
  ASSERT_TRUE(connect(4, other));
  EXPECT_EQ(error, PRP_ERROR_ENUM_CONNECTION_FAILED);
  // The refused client must be left as it was, neither connected nor half paired, and the first
  // pair must not notice the attempt.
  EXPECT_EQ(read_command(other).connected, 0u);
  EXPECT_EQ(read_command(other).paired_subscription, PRIS_INVALID_HANDLE);
  EXPECT_EQ(paired_command(), command);
  EXPECT_EQ(read_command(command).connected, 1u);
}

TEST_F(DeviceConnectTest, ACommandClientPairedWithAnotherSubscriptionClientIsRefused) {
  ASSERT_TRUE(connect(3, command));
  // Subscription client 8 is new and unpaired, so the only thing in the way is that command client
  // 3 already belongs to client 7.
  ASSERT_TRUE(server_on_client_connected(device->server, CLIENT_TYPE_SUBSCRIPTION, 8, 1));
  request.subscription_client_id = 8;
  ASSERT_TRUE(connect(3, command));
  EXPECT_EQ(error, PRP_ERROR_ENUM_CONNECTION_FAILED);
  EXPECT_EQ(read_command(command).paired_subscription, subscription);
}

TEST_F(DeviceConnectTest, WithoutABuildVersionNothingIsPaired) {
  // Asking the module for its build version is part of the handshake. When that fails the client
  // is refused, and neither side may have been marked as connected or paired.
  script.results["platmod_get_build_version"] = PLATMOD_ERROR_INTERNAL;
  ASSERT_TRUE(connect(3, command));
  EXPECT_EQ(error, PRP_ERROR_ENUM_CONNECTION_FAILED);
  EXPECT_EQ(read_command(command).connected, 0u);
  EXPECT_EQ(paired_command(), PRIS_INVALID_HANDLE);
}

// Takes away first the subscription client and then the command client. In both cases the
// handshake must return false, since an answer needs both to be there.
TEST_F(DeviceConnectTest, AClientThatLeftIsNotAnswered) {
  server_on_client_disconnected(device->server, CLIENT_TYPE_SUBSCRIPTION, 7);
  EXPECT_FALSE(connect(3, command));
  server_on_client_connected(device->server, CLIENT_TYPE_SUBSCRIPTION, 7, 1);
  // The client came back under the same id, but the handle has to be looked up again: the old one
  // stood for the connection that ended.
  subscription = find(CLIENT_TYPE_SUBSCRIPTION, 7);
  server_on_client_disconnected(device->server, CLIENT_TYPE_COMMAND, 3);
  // `command` still holds the handle from before the disconnect, as a request already under way
  // would. The handshake has to detect that this client is gone.
  EXPECT_FALSE(connect(3, command));
  EXPECT_EQ(recorder.count(quoted("Connection request from client 3 failed, client has disconnected")), 1u);
  // The subscription client was present during the second attempt, so this shows that the failed
  // handshake did not leave it tied to a client that had left.
  EXPECT_EQ(paired_command(), PRIS_INVALID_HANDLE);
}

}  // namespace
