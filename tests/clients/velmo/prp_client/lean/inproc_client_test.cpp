// The in-process client through the facade, against a runtime stand-in in
// the same process: connection, every request kind, clock round trips,
// answers that come late, twice or never, the drop notice, and the package
// queue. The stand-in overwrites and frees every buffer it lends as soon as
// a callback returns, so a copy that still pointed into it would show.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/clients/velmo/prp_client/lean/lean_client_harness.h"
#include "tests/peers/inproc_runtime_peer.h"

namespace {

using kavri_test::InprocRuntime;
using kavri_test::LeanClient;
using kavri_test::lean_line;
using kavri_test::Lender;

const std::string kUrl = "kavri-inproc-prp://stand-in";

// on_stream fills this under the mutex; the tests read it after prp_client_process_subscriptions
// has returned.
struct Received {
  std::mutex mutex;
  std::vector<std::pair<uint32_t, int64_t>> packages;  // kind, time stamp
  std::vector<uint8_t> custom_bytes;
};

void on_stream(prp_stream_enum_t stream, const prp_stream_union_t* payload, void* user) {
  auto* received = static_cast<Received*>(user);
  std::lock_guard lock(received->mutex);
  // Streams other than gaze and gaze point are recorded with time stamp 0.
  int64_t stamp = 0;
  if (stream == PRP_STREAM_ENUM_GAZE) stamp = payload->gaze.timestamp;
  if (stream == PRP_STREAM_ENUM_GAZE_POINT) stamp = payload->gaze_point.timestamp;
  if (stream == PRP_STREAM_ENUM_CUSTOM) {
    const auto* bytes = static_cast<const uint8_t*>(payload->custom.data);
    // The bytes are copied during the callback, so a test compares contents and does not depend on
    // how long the payload lives.
    received->custom_bytes.assign(bytes, bytes + payload->custom.data_length);
  }
  received->packages.emplace_back(stream, stamp);
}

class InprocClient : public ::testing::Test {
 protected:
  // The configuration is set before create() is called, and a test can still change it before
  // connect(). The 300 ms deadline keeps the tests with withheld answers short.
  InprocClient() {
    client.runtime = &runtime;
    client.config.response_timeout_ms = 300;
    client.config.stream_receiver = on_stream;
    client.config.stream_user_data = &received;
  }
  void connect() {
    ASSERT_EQ(client.create(), PRP_ERROR_ENUM_NO_ERROR) << ::testing::PrintToString(client.lines());
    // Starts the log empty, so that later checks on lines() see just what the test itself caused.
    client.log.clear();
  }
  prp_client_t* facade() { return client.facade(); }
  // The stamp serves as the package's identity: on_stream records it, which makes order, loss and
  // repetition visible.
  void send_gaze(int64_t stamp) {
    runtime.send_package(PRP_OPERATION_ENUM_STREAM_PACKAGE, PRP_STREAM_ENUM_GAZE,
                         [stamp](prp_message_t& m, Lender&) { m.payload.stream.gaze = {stamp, 1, 0.25f, 0.75f}; });
  }
  uint32_t calibration_id() {
    // Stays 0 when the receiver is not called, so the tests use ids other than 0 to tell an answer
    // from none.
    uint32_t value = 0;
    const prp_error_enum_t result = prp_client_property_get(
        facade(), PRP_PROPERTY_ENUM_CALIBRATION_ID,
        [](const prp_property_union_t* v, void* user) { *static_cast<uint32_t*>(user) = v->calibration_id; }, &value);
    EXPECT_EQ(result, PRP_ERROR_ENUM_NO_ERROR);
    return value;
  }
  // Changes the value on the runtime's side without a client request, so a following read proves
  // that the client asked the runtime.
  void set_calibration_id(uint32_t id) {
    prp_property_union_t value{};
    value.calibration_id = id;
    runtime.set_property(PRP_PROPERTY_ENUM_CALIBRATION_ID, value);
  }

  // Declared before the client and therefore destroyed after it: the client holds pointers to
  // runtime and received and may still use them while it shuts down.
  InprocRuntime runtime;
  Received received;
  LeanClient client{kUrl, PRP_CLIENT_FACADE_SIZE + PRP_CLIENT_INPROC_SIZE};
};

// ---- Connection

struct connect_case {
  // Becomes part of the test's name, so it has to be unique and made of letters, digits or
  // underscores.
  const char* name;
  std::function<void(InprocRuntime&, LeanClient&)> arrange;
  // What create() returns, which may differ from the cause in the log: Answered8 returns
  // PRP_ERROR_ENUM_CONNECTION_FAILED while its line carries PRP_ERROR_ENUM_INVALID_PARAMETER.
  prp_error_enum_t facade_result;
  int receiver_calls;
  std::vector<std::string> lines;
};

class InprocConnect : public InprocClient, public ::testing::WithParamInterface<connect_case> {};

TEST_P(InprocConnect, ResultReceiverAndRuntimeClient) {
  const connect_case& c = GetParam();
  // Has to run before create(), since the arranged failures act on the connection attempt itself.
  c.arrange(runtime, client);
  EXPECT_EQ(client.create(), c.facade_result);
  EXPECT_EQ(client.connected, c.receiver_calls);
  EXPECT_EQ(client.lines(), c.lines);
  // A failed connection leaves no runtime client behind.
  EXPECT_EQ(runtime.live_clients(), c.facade_result == PRP_ERROR_ENUM_NO_ERROR ? 1 : 0);
  if (c.facade_result == PRP_ERROR_ENUM_NO_ERROR) {
    EXPECT_TRUE(runtime.every_request_handed_over());
  } else if (!c.lines.empty()) {
    // rfind with position 0 matches only at the start, so this checks that the last line was
    // logged from a source file whose name begins with PrpClientInproc.
    EXPECT_EQ(client.log.entries().back().meta("FileName").rfind("PrpClientInproc", 0), 0u);
    EXPECT_EQ(client.log.entries().back().tag, "lean-test");
  }
}

// In each failing row the facade returns PRP_ERROR_ENUM_CONNECTION_FAILED, and the single logged
// line keeps the more exact cause. The receiver is called as soon as an answer exists, even a
// refusal, and not when the request got none. NoAnswer takes the full 300 ms of the configured
// deadline.
const connect_case kConnectCases[] = {
    {"Answered0", [](InprocRuntime&, LeanClient&) {}, PRP_ERROR_ENUM_NO_ERROR, 1, {}},
    // The receiver sees the answer whatever its result.
    {"Answered8", [](InprocRuntime& r, LeanClient&) { r.set_connect_result(8); }, PRP_ERROR_ENUM_CONNECTION_FAILED, 1,
     {lean_line(PRP_ERROR_ENUM_INVALID_PARAMETER)}},
    {"ClientRefused", [](InprocRuntime& r, LeanClient&) { r.set_create_result(1); }, PRP_ERROR_ENUM_CONNECTION_FAILED,
     0, {lean_line(PRP_ERROR_ENUM_CONNECTION_FAILED)}},
    {"RequestRefused", [](InprocRuntime& r, LeanClient&) { r.set_send_result(1); }, PRP_ERROR_ENUM_CONNECTION_FAILED,
     0, {lean_line(PRP_ERROR_ENUM_CONNECTION_FAILED)}},
    {"NoAnswer", [](InprocRuntime& r, LeanClient&) { r.withhold_answers(1); }, PRP_ERROR_ENUM_CONNECTION_FAILED, 0,
     {lean_line(PRP_ERROR_ENUM_CONNECTION_FAILED)}},
    {"NoRuntime", [](InprocRuntime&, LeanClient& c) { c.runtime = nullptr; }, PRP_ERROR_ENUM_CONNECTION_FAILED, 0,
     {lean_line(PRP_ERROR_ENUM_INTERNAL)}},
    {"RuntimeNotValid", [](InprocRuntime& r, LeanClient&) { r.set_valid(false); }, PRP_ERROR_ENUM_CONNECTION_FAILED,
     0, {lean_line(PRP_ERROR_ENUM_INTERNAL)}},
};

INSTANTIATE_TEST_SUITE_P(Cases, InprocConnect, ::testing::ValuesIn(kConnectCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Requests, answered from the runtime's thread and inside the call

class InprocRequests : public InprocClient, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    // Set before connecting, so that the connect request is already answered in the way under
    // test.
    runtime.set_answer_inline(GetParam());
    connect();
  }
};

// Runs with answers given inside the send call and from the runtime's thread, so the client must
// cope with an answer that is there before it begins to wait. Each step reads back a value that
// only the right answer can supply.
TEST_P(InprocRequests, EveryRequestKindReachesItsReceivers) {
  set_calibration_id(41);
  EXPECT_EQ(calibration_id(), 41u);

  prp_property_union_t value{};
  value.calibration_id = 42;
  EXPECT_EQ(prp_client_property_set(facade(), PRP_PROPERTY_ENUM_CALIBRATION_ID, &value), PRP_ERROR_ENUM_NO_ERROR);
  // Reading the value again shows that the runtime took over the 42, not merely that the set
  // request was acknowledged.
  EXPECT_EQ(calibration_id(), 42u);

  prp_enumerable_property_union_t a{}, b{};
  a.advanced_gaze_output_frequency = 60.0f;
  b.advanced_gaze_output_frequency = 120.0f;
  runtime.set_enumeration(PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, {a, b});
  std::vector<float> frequencies;
  EXPECT_EQ(prp_client_property_enumerate(
                facade(), PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY,
                [](const prp_enumerable_property_union_t* e, void* user, int) {
                  static_cast<std::vector<float>*>(user)->push_back(e->advanced_gaze_output_frequency);
                },
                &frequencies),
            PRP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(frequencies, (std::vector<float>{60.0f, 120.0f}));

  // Notifications start hands back the property's value; a command its response.
  uint32_t initial = 0;
  EXPECT_EQ(prp_client_property_notification_start(
                facade(), PRP_PROPERTY_ENUM_CALIBRATION_ID,
                [](const prp_property_union_t* v, void* user) { *static_cast<uint32_t*>(user) = v->calibration_id; },
                &initial),
            PRP_ERROR_ENUM_NO_ERROR);
  // The receiver gets the current value, 42 from the set request above, as part of starting the
  // notifications; no change has to happen first.
  EXPECT_EQ(initial, 42u);
  const std::vector<uint8_t> data{1, 2, 3, 4, 5};
  runtime.set_filler(PRP_OPERATION_ENUM_COMMAND_REQUEST, [&data](const prp_message_t& request, prp_message_t& answer,
                                                                 Lender& lender) {
    if (request.kind == PRP_COMMAND_ENUM_DIAGNOSTICS_DATA_GET)
      answer.payload.command_response.diagnostics_data_get = {lender.lend(data.data(), data.size()), data.size()};
  });
  std::vector<uint8_t> got;
  prp_command_request_union_t request{};
  request.diagnostics_data_get = 3;
  EXPECT_EQ(prp_client_command(
                facade(), PRP_COMMAND_ENUM_DIAGNOSTICS_DATA_GET, &request,
                [](const prp_command_response_union_t* r, void* user) {
                  // The receiver copies the bytes, because the pointer in the response is not the
                  // caller's to keep.
                  const auto* bytes = static_cast<const uint8_t*>(r->diagnostics_data_get.data);
                  static_cast<std::vector<uint8_t>*>(user)->assign(bytes, bytes + r->diagnostics_data_get.length);
                },
                &got),
            PRP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(got, data);
  EXPECT_EQ(prp_client_stream_start(facade(), PRP_STREAM_ENUM_GAZE), PRP_ERROR_ENUM_NO_ERROR);
  // A stream start has no operation of its own: it travels as a command request, and exactly one
  // must have been sent.
  EXPECT_EQ(runtime.requests(PRP_OPERATION_ENUM_COMMAND_REQUEST, PRP_COMMAND_ENUM_STREAM_START), 1);
  EXPECT_TRUE(runtime.every_request_handed_over());
  EXPECT_TRUE(client.lines().empty()) << ::testing::PrintToString(client.lines());
}

TEST_P(InprocRequests, ClockRoundTripsGiveTheDeviceTimeOrTheDevicesOwnResult) {
  runtime.set_timesync(PRP_ERROR_ENUM_NO_ERROR, 5000000);
  prp_client_timesync_data_t data{};
  ASSERT_EQ(prp_client_timesync(facade(), &data), PRP_ERROR_ENUM_NO_ERROR);
  EXPECT_LE(data.host_time_before_us, data.host_time_after_us);
  EXPECT_GE(data.device_time_us, data.host_time_before_us + 5000000);
  EXPECT_LE(data.device_time_us, data.host_time_after_us + 5000000);

  // A result reported by the device is returned unchanged and not logged, unlike a failure of the
  // connection.
  runtime.set_timesync(PRP_ERROR_ENUM_OPERATION_FAILED, 0);
  EXPECT_EQ(prp_client_timesync(facade(), &data), PRP_ERROR_ENUM_OPERATION_FAILED);
  EXPECT_TRUE(client.lines().empty());
  EXPECT_TRUE(runtime.every_request_handed_over());
}

INSTANTIATE_TEST_SUITE_P(AnsweredFrom, InprocRequests, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Inline" : "RuntimeThread"); });

// ---- Answers out of step

// The client's own 10 s is waited out only where CI asks for it
// (KAVRI_TEST_REAL_DEADLINES=1); elsewhere the configured deadline is short.
TEST_F(InprocClient, AnUnansweredCommandGives3OnceAndItsLateAnswerIsDropped) {
  const bool real = std::getenv("KAVRI_TEST_REAL_DEADLINES") != nullptr;
  // With 0 the client falls back to its own deadline, which the lower bound below takes as 10,000
  // ms. It has to be set before connect() to take effect.
  client.config.response_timeout_ms = real ? 0 : 300;
  connect();
  set_calibration_id(7);
  // The runtime receives the request but keeps the answer back until release_held(), so the client
  // runs into its deadline.
  runtime.hold_next_answer();
  uint32_t value = 0;
  // A steady clock, so that a change of the system time cannot disturb the measured wait.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(prp_client_property_get(
                facade(), PRP_PROPERTY_ENUM_CALIBRATION_ID,
                [](const prp_property_union_t* v, void* user) { *static_cast<uint32_t*>(user) = v->calibration_id; },
                &value),
            PRP_ERROR_ENUM_CONNECTION_FAILED);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(real ? 10000 : 300));
  // Far below the 30 s of a service process's client.
  if (real) {
    EXPECT_LT(waited, std::chrono::seconds(25));
  }
  EXPECT_EQ(client.lines(), std::vector<std::string>{lean_line(PRP_ERROR_ENUM_CONNECTION_FAILED)});
  // The receiver must not have run for a request that timed out.
  EXPECT_EQ(value, 0u);
  // The late answer reaches the client while the next request waits or
  // before: either way the next request gets its own.
  set_calibration_id(8);
  runtime.release_held();
  EXPECT_EQ(calibration_id(), 8u);
  // After the flush the second read covers the other order, in which the late answer has arrived
  // before the request is made.
  runtime.flush();
  EXPECT_EQ(calibration_id(), 8u);
  // Still just the line of the timeout: dropping the late answer is not logged.
  EXPECT_EQ(client.lines().size(), 1u);
}

TEST_F(InprocClient, ARepeatedAnswerIsDropped) {
  connect();
  set_calibration_id(5);
  runtime.repeat_next_answer();
  EXPECT_EQ(calibration_id(), 5u);
  // The new value separates the two answers: if the repeated one were matched to the second
  // request, that read would give 5 instead of 6.
  set_calibration_id(6);
  EXPECT_EQ(calibration_id(), 6u);
  EXPECT_TRUE(client.lines().empty());
}

TEST_F(InprocClient, AnAnswerOfAnotherOperationGives1AndARefusalItsFirstWord) {
  connect();
  runtime.set_filler(PRP_OPERATION_ENUM_PROPERTY_GET_REQUEST,
                     [](const prp_message_t&, prp_message_t& answer, Lender&) {
                       // Only the operation is altered. A property get accepts its own response
                       // operation, so this answer is turned down and logged as an internal error.
                       answer.operation = PRP_OPERATION_ENUM_COMMAND_RESPONSE;
                     });
  uint32_t value = 0;
  const auto receiver = [](const prp_property_union_t* v, void* user) {
    *static_cast<uint32_t*>(user) = v->calibration_id;
  };
  EXPECT_EQ(prp_client_property_get(facade(), PRP_PROPERTY_ENUM_CALIBRATION_ID, receiver, &value),
            PRP_ERROR_ENUM_INTERNAL);
  EXPECT_EQ(client.lines(), std::vector<std::string>{lean_line(PRP_ERROR_ENUM_INTERNAL)});
  runtime.set_filler(PRP_OPERATION_ENUM_PROPERTY_GET_REQUEST,
                     [](const prp_message_t&, prp_message_t& answer, Lender&) {
                       // An invalid operation marks a refusal, so here the result inside the
                       // message is returned to the caller in place of the internal error used for
                       // a mismatch.
                       answer.operation = PRP_OPERATION_ENUM_INVALID_OPERATION;
                       answer.result = PRP_ERROR_ENUM_NOT_AVAILABLE;
                     });
  EXPECT_EQ(prp_client_property_get(facade(), PRP_PROPERTY_ENUM_CALIBRATION_ID, receiver, &value),
            PRP_ERROR_ENUM_NOT_AVAILABLE);
}

TEST_F(InprocClient, AfterTheDropNoticeEveryOperationGives3WithoutTheRuntime) {
  connect();
  runtime.send_drop_notice();
  runtime.flush();
  // Taken after the flush, when the connection is already dropped. The comparison below then
  // proves that none of the four calls reached the runtime.
  const int before = runtime.requests_total();
  prp_client_timesync_data_t data{};
  EXPECT_EQ(prp_client_stream_start(facade(), PRP_STREAM_ENUM_GAZE), PRP_ERROR_ENUM_CONNECTION_FAILED);
  EXPECT_EQ(prp_client_timesync(facade(), &data), PRP_ERROR_ENUM_CONNECTION_FAILED);
  EXPECT_EQ(prp_client_process_frame(facade(), nullptr), PRP_ERROR_ENUM_CONNECTION_FAILED);
  EXPECT_EQ(prp_client_process_subscriptions(facade()), PRP_ERROR_ENUM_CONNECTION_FAILED);
  EXPECT_EQ(runtime.requests_total(), before);
  // Failing on a dropped connection is quiet: the caller learns it from the result alone.
  EXPECT_TRUE(client.lines().empty());
  // A reconnection serves the device again.
  EXPECT_EQ(prp_client_reconnect(facade(), nullptr, nullptr), PRP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(prp_client_stream_start(facade(), PRP_STREAM_ENUM_GAZE), PRP_ERROR_ENUM_NO_ERROR);
}

TEST_F(InprocClient, AfterTheDropNoticeAWaitHasNothingToWaitOn) {
  connect();
  // Queued ahead of the notice, so a package is still waiting when the connection drops. The pump
  // reports the lost connection all the same.
  send_gaze(1);
  runtime.send_drop_notice();
  runtime.flush();
  EXPECT_EQ(prp_client_process_subscriptions(facade()), PRP_ERROR_ENUM_CONNECTION_FAILED);
  // The package left the signal raised: a wait on it would end at once every
  // time, and with nothing raised it would never tell the pump to look.
  EXPECT_EQ(prp_client_acquire_wait_object(facade()), nullptr);
  EXPECT_EQ(prp_client_reconnect(facade(), nullptr, nullptr), PRP_ERROR_ENUM_NO_ERROR);
  // The reconnection makes the wait object available again; what is acquired here is released
  // below.
  ASSERT_NE(prp_client_acquire_wait_object(facade()), nullptr);
  prp_client_release_wait_object(facade());
}

TEST_F(InprocClient, FrameProcessingGivesTheRuntimesOwnResult) {
  connect();
  runtime.set_frame_result(PRP_ERROR_ENUM_OPERATION_FAILED);
  EXPECT_EQ(prp_client_process_frame(facade(), nullptr), PRP_ERROR_ENUM_OPERATION_FAILED);
  // One request for one call: the failed result is passed on and does not lead to a second
  // attempt.
  EXPECT_EQ(runtime.requests(PRP_OPERATION_ENUM_COMMAND_REQUEST, PRP_COMMAND_ENUM_PROCESS_FRAME), 1);
  EXPECT_TRUE(runtime.every_request_handed_over());
}

// ---- Packages

TEST_F(InprocClient, PackagesArriveInOrderAndA65thIsDropped) {
  connect();
  // The queue holds 64 packages. When it is full the newest is lost and those already queued stay,
  // so stamps 1 to 64 are expected and 65 is missing.
  for (int i = 1; i <= 65; ++i) send_gaze(i);
  // All sends have to be through before the pump runs; otherwise it could find fewer packages than
  // were sent and the comparison would depend on timing.
  runtime.flush();
  EXPECT_EQ(prp_client_process_subscriptions(facade()), PRP_ERROR_ENUM_NO_ERROR);
  std::vector<std::pair<uint32_t, int64_t>> expected;
  for (int i = 1; i <= 64; ++i) expected.emplace_back(PRP_STREAM_ENUM_GAZE, i);
  EXPECT_EQ(received.packages, expected);
  // The dropped package leaves no log line.
  EXPECT_TRUE(client.lines().empty());
  // The queue has room again, and an empty pump leaves nothing to wait for.
  send_gaze(66);
  runtime.flush();
  EXPECT_EQ(prp_client_process_subscriptions(facade()), PRP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(received.packages.back(), std::make_pair(uint32_t{PRP_STREAM_ENUM_GAZE}, int64_t{66}));
  transport_wait_object_t* object = prp_client_acquire_wait_object(facade());
  ASSERT_NE(object, nullptr);
  // A timeout of 0 only polls. TRANSPORT_ERROR_TIMED_OUT means the signal is down, so a waiting
  // caller would sleep until the next package.
  EXPECT_EQ(transport_wait(&object, 1, 0, nullptr), TRANSPORT_ERROR_TIMED_OUT);
  prp_client_release_wait_object(facade());
}

TEST_F(InprocClient, APackagesBuffersAreTheClientsOwnAfterTheCallback) {
  connect();
  const std::vector<uint8_t> bytes{9, 8, 7, 6, 5, 4, 3};
  // Lends the bytes for the length of the callback, so the client has to copy both the message and
  // the buffer it points to.
  const auto fill = [&bytes](prp_message_t& m, Lender& l) {
    m.payload.stream.custom = {3, l.lend(bytes.data(), bytes.size()), bytes.size()};
  };
  runtime.send_package(PRP_OPERATION_ENUM_STREAM_PACKAGE, PRP_STREAM_ENUM_CUSTOM, fill);
  runtime.flush();
  // The stand-in has overwritten and freed its buffer by now.
  transport_wait_object_t* object = prp_client_acquire_wait_object(facade());
  ASSERT_NE(object, nullptr);
  // The queued package has raised the signal, so the wait succeeds before anything has been
  // pumped.
  EXPECT_EQ(transport_wait(&object, 1, 1000000, nullptr), TRANSPORT_ERROR_NO_ERROR);
  prp_client_release_wait_object(facade());
  EXPECT_EQ(prp_client_process_subscriptions(facade()), PRP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(received.custom_bytes, bytes);
}

TEST_F(InprocClient, APackageWithoutReceiverGives1AfterTheRestIsDelivered) {
  connect();
  // The fixture sets a receiver for plain streams and none for compound ones. Sending the compound
  // package first shows that the pump carries on to the gaze package and returns the error at the
  // end.
  runtime.send_package(PRP_OPERATION_ENUM_COMPOUND_STREAM_PACKAGE, PRP_COMPOUND_STREAM_ENUM_WEARABLE, nullptr);
  send_gaze(1);
  runtime.flush();
  EXPECT_EQ(prp_client_process_subscriptions(facade()), PRP_ERROR_ENUM_INTERNAL);
  EXPECT_EQ(received.packages.size(), 1u);
}

TEST_F(InprocClient, AReconnectionEmptiesTheQueue) {
  connect();
  // Left in the queue on purpose: no pump runs between these sends and the reconnection.
  for (int i = 1; i <= 3; ++i) send_gaze(i);
  runtime.flush();
  EXPECT_EQ(prp_client_reconnect(facade(), nullptr, nullptr), PRP_ERROR_ENUM_NO_ERROR);
  // The reconnection makes a second runtime client and gives up the first, hence two created and
  // one alive.
  EXPECT_EQ(runtime.created_clients(), 2);
  EXPECT_EQ(runtime.live_clients(), 1);
  // Pumping an empty queue is a success, so the empty list below is what shows that the old
  // packages are gone.
  EXPECT_EQ(prp_client_process_subscriptions(facade()), PRP_ERROR_ENUM_NO_ERROR);
  EXPECT_TRUE(received.packages.empty());
}

}  // namespace
