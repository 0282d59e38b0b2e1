// The client in embedded mode against the stand-in for the embedded service:
// requests and answers cross as message records on the client's own thread,
// and every message handed to the client comes back exactly once.
#include <unistd.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "flavor/flavor.h"
#include "tests/clients/velmo/prp_client/embedded_service_stand_in.h"
#include "tests/clients/velmo/prp_client/prp_client_test_support.h"

namespace {

using kavri_test::ClientHarness;
using kavri_test::EmbeddedServiceStandIn;
using kavri_test::line_of;
using kavri_test::messages;

class EmbeddedClient : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.ok());
    harness.config.wait_hook = EmbeddedServiceStandIn::pump;
    harness.config.wait_hook_user_data = &service;
    ASSERT_EQ(harness.create(), PRP_ERROR_ENUM_NO_ERROR) << ::testing::PrintToString(messages(harness.log));
    harness.log.clear();
  }
  void TearDown() override {
    harness.destroy();
    EXPECT_EQ(service.requests_with_release, 0u) << "requests only lend their message";
    EXPECT_EQ(service.unknown_releases(), 0u);
    EXPECT_EQ(service.outstanding(), 0u) << "a handed-over message was never released";
    EXPECT_EQ(service.released(), service.handed_over());
  }
  prp_client_t* client() { return harness.client(); }

  EmbeddedServiceStandIn service;
  ClientHarness harness{service.url()};
};

// Builds an answer that matches the request in operation and kind. The transaction id is a
// separate argument so that a test can pass an older or newer one; the payload stays as
// prp_init_message left it.
prp_message_t answer_to(const prp_message_t& request, uint32_t transaction_id, prp_error_enum_t result) {
  prp_message_t answer;
  prp_init_message(&answer);
  answer.transaction_id = transaction_id;
  // Relies on each response operation being numbered directly after its request.
  answer.operation = prp_operation_enum_t{request.operation + 1};
  answer.result = result;
  answer.response_kind = request.kind;
  return answer;
}

TEST_F(EmbeddedClient, DeviceConnectCrossesAsALentRecordAndPairsTheConnections) {
  // An ASSERT, because the next line indexes the first request.
  ASSERT_EQ(service.requests.size(), 1u);
  const prp_message_t& request = service.requests[0];
  EXPECT_EQ(request.transaction_id, 1u);
  EXPECT_EQ(request.operation, PRP_OPERATION_ENUM_COMMAND_REQUEST);
  EXPECT_EQ(request.kind, PRP_COMMAND_ENUM_DEVICE_CONNECT);
  const prp_command_device_connect_request_t& connect = request.payload.command_request.device_connect;
  // The request travels on the command connection but names the subscription connection's id,
  // which lets the service tell that the two belong to one client.
  EXPECT_EQ(connect.subscription_client_id, service.subscription_client_id);
  EXPECT_EQ(connect.client_version.major, 4u);
  EXPECT_EQ(connect.client_version.minor, 24u);
  EXPECT_EQ(connect.client_version.revision, 0u);
  EXPECT_EQ(connect.client_version.build, 33u);
  EXPECT_EQ(connect.process_id, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(connect.path.length, 0u);
  // The length is in bytes, four for each character and one more unit for the end: a name of ten
  // characters gives (10 + 1) * 4 = 44.
  EXPECT_EQ(connect.process_name.length, (kavri_test::own_program_name().size() + 1) * 4);
  EXPECT_EQ(connect.field_of_use, PRP_FIELD_OF_USE_STORE_OR_TRANSFER_TRUE);
  EXPECT_EQ(harness.connected.calls, 1);
  EXPECT_STREQ(harness.connected.response.runtime_build_version, "stand-in 1.0");
}

TEST_F(EmbeddedClient, EveryRequestOperationIsAnsweredThroughRecords) {
  service.property_value.advanced_gaze_output_frequency = 120.0f;
  float got = 0;
  // Captures nothing, so it converts to the plain function pointer the client takes; the result
  // travels through the user pointer instead.
  const auto on_value = [](const prp_property_union_t* value, void* user) {
    *static_cast<float*>(user) = value->advanced_gaze_output_frequency;
  };
  EXPECT_EQ(prp_client_property_get(client(), PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, on_value, &got), 0u);
  EXPECT_EQ(got, 120.0f);

  prp_property_union_t value{};
  value.advanced_gaze_output_frequency = 60.0f;
  EXPECT_EQ(prp_client_property_set(client(), PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, &value), 0u);
  EXPECT_EQ(service.property_value.advanced_gaze_output_frequency, 60.0f);

  service.elements.resize(3);
  std::vector<int> indexes;
  const auto on_element = [](const prp_enumerable_property_union_t*, void* user, int index) {
    static_cast<std::vector<int>*>(user)->push_back(index);
  };
  EXPECT_EQ(prp_client_property_enumerate(client(), PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, on_element,
                                          &indexes),
            0u);
  // Three elements must give three calls with indexes counted from 0, in order.
  EXPECT_EQ(indexes, (std::vector<int>{0, 1, 2}));

  int commands = 0;
  const auto on_command = [](const prp_command_response_union_t*, void* user) { ++*static_cast<int*>(user); };
  EXPECT_EQ(prp_client_command(client(), PRP_COMMAND_ENUM_CALIBRATION_START, nullptr, on_command, &commands), 0u);
  EXPECT_EQ(commands, 1);
  EXPECT_EQ(prp_client_stream_start(client(), PRP_STREAM_ENUM_GAZE_POINT), 0u);
  EXPECT_EQ(prp_client_algo_debug_stream_stop(client(), 7), 0u);

  // Seven counts the device connect from SetUp plus get, set, enumerate, command, stream start and
  // debug stream stop. The stream start is therefore at index 5 and the stop at index 6, and the
  // id at index i is i + 1.
  ASSERT_EQ(service.requests.size(), 7u);
  for (uint32_t i = 0; i < service.requests.size(); ++i) EXPECT_EQ(service.requests[i].transaction_id, i + 1);
  EXPECT_EQ(service.requests[5].kind, PRP_COMMAND_ENUM_STREAM_START);
  EXPECT_EQ(service.requests[5].payload.command_request.stream_start, PRP_STREAM_ENUM_GAZE_POINT);
  EXPECT_EQ(service.requests[6].payload.command_request.algo_debug_stream_stop, 7u);
  EXPECT_TRUE(messages(harness.log).empty());
}

// What the service answers to one property get, and what the client makes of it.
struct AnswerCase {
  const char* name;
  // A plain function pointer, so the table's lambdas cannot capture anything and must derive every
  // answer from the request alone.
  std::vector<prp_message_t> (*answers)(const prp_message_t& request);
  prp_error_enum_t result;
  int receiver_calls;
  // The errors whose log lines are expected, in order; line_of turns each into its text. Empty
  // means that nothing may be logged.
  std::vector<prp_error_enum_t> lines;
};

// Takes the answer by value and returns the changed copy. The 90 must agree with what the receiver
// in the test below expects.
prp_message_t with_value(prp_message_t answer) {
  answer.payload.property.advanced_gaze_output_frequency = 90.0f;
  return answer;
}

// The rows fix how the client judges an answer: an older id is skipped, while a newer id, a wrong
// operation or a wrong kind ends the request with an internal error. A refusal or an error result
// also ends it, and in none of these failures does the receiver run.
const AnswerCase kAnswerCases[] = {
    {"late answer, then the real one",
     [](const prp_message_t& r) {
       // For request 5 the first answer carries id 4 and no value. The receiver is expected once,
       // with 90, so that call has to come from the second answer.
       return std::vector<prp_message_t>{answer_to(r, r.transaction_id - 1, PRP_ERROR_ENUM_NO_ERROR),
                                         with_value(answer_to(r, r.transaction_id, PRP_ERROR_ENUM_NO_ERROR))};
     },
     PRP_ERROR_ENUM_NO_ERROR, 1, {}},
    {"answer followed by a stray record",
     [](const prp_message_t& r) {
       // The stray's id is also ahead of the following request: after request 5 it carries 10,
       // while the next request is 6. If it were still read then, it would fail that request as a
       // newer id does.
       return std::vector<prp_message_t>{with_value(answer_to(r, r.transaction_id, PRP_ERROR_ENUM_NO_ERROR)),
                                         answer_to(r, r.transaction_id + 5, PRP_ERROR_ENUM_NO_ERROR)};
     },
     PRP_ERROR_ENUM_NO_ERROR, 1, {}},
    {"newer transaction id",
     [](const prp_message_t& r) {
       return std::vector<prp_message_t>{answer_to(r, r.transaction_id + 1, PRP_ERROR_ENUM_NO_ERROR)};
     },
     PRP_ERROR_ENUM_INTERNAL, 0, {PRP_ERROR_ENUM_INTERNAL, PRP_ERROR_ENUM_INTERNAL, PRP_ERROR_ENUM_INTERNAL}},
    {"another operation",
     [](const prp_message_t& r) {
       prp_message_t answer = answer_to(r, r.transaction_id, PRP_ERROR_ENUM_NO_ERROR);
       // Id and kind still match, so the operation alone has to cause the rejection.
       answer.operation = PRP_OPERATION_ENUM_PROPERTY_SET_RESPONSE;
       return std::vector<prp_message_t>{answer};
     },
     PRP_ERROR_ENUM_INTERNAL, 0, {PRP_ERROR_ENUM_INTERNAL, PRP_ERROR_ENUM_INTERNAL, PRP_ERROR_ENUM_INTERNAL}},
    {"another property",
     [](const prp_message_t& r) {
       prp_message_t answer = answer_to(r, r.transaction_id, PRP_ERROR_ENUM_NO_ERROR);
       // Here only the kind differs; a value for another property must not reach the receiver.
       answer.response_kind = PRP_PROPERTY_ENUM_DEVICE_NAME;
       return std::vector<prp_message_t>{answer};
     },
     PRP_ERROR_ENUM_INTERNAL, 0, {PRP_ERROR_ENUM_INTERNAL, PRP_ERROR_ENUM_INTERNAL, PRP_ERROR_ENUM_INTERNAL}},
    {"refusal with a result",
     [](const prp_message_t& r) {
       prp_message_t answer = answer_to(r, r.transaction_id, PRP_ERROR_ENUM_NO_ERROR);
       answer.operation = PRP_OPERATION_ENUM_INVALID_OPERATION;
       // In a refusal the error is taken from kind, not from result: result says no error here,
       // yet the caller gets the unknown-operation error.
       answer.kind = PRP_ERROR_ENUM_UNKNOWN_OPERATION;
       return std::vector<prp_message_t>{answer};
     },
     PRP_ERROR_ENUM_UNKNOWN_OPERATION, 0, {PRP_ERROR_ENUM_UNKNOWN_OPERATION}},
    {"refusal that claims success",
     [](const prp_message_t& r) {
       prp_message_t answer = answer_to(r, r.transaction_id, PRP_ERROR_ENUM_NO_ERROR);
       // With kind left as initialised the refusal names no error. The client reports an internal
       // error, so that the caller cannot mistake the refusal for success.
       answer.operation = PRP_OPERATION_ENUM_INVALID_OPERATION;
       return std::vector<prp_message_t>{answer};
     },
     PRP_ERROR_ENUM_INTERNAL, 0, {PRP_ERROR_ENUM_INTERNAL}},
    {"service result",
     [](const prp_message_t& r) {
       // Matches in every respect, so the service's error is passed on unchanged, without a call
       // to the receiver.
       return std::vector<prp_message_t>{answer_to(r, r.transaction_id, PRP_ERROR_ENUM_NOT_AVAILABLE)};
     },
     PRP_ERROR_ENUM_NOT_AVAILABLE, 0, {PRP_ERROR_ENUM_NOT_AVAILABLE}},
};

TEST_F(EmbeddedClient, AnswersAreMatchedByIdOperationAndKindAndAllReleased) {
  for (const AnswerCase& c : kAnswerCases) {
    SCOPED_TRACE(c.name);
    service.responder = c.answers;
    // Each case compares the whole log, so lines from the case before must go first.
    harness.log.clear();
    int calls = 0;
    const auto on_value = [](const prp_property_union_t* value, void* user) {
      EXPECT_EQ(value->advanced_gaze_output_frequency, 90.0f);
      ++*static_cast<int*>(user);
    };
    EXPECT_EQ(prp_client_property_get(client(), PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, on_value, &calls),
              c.result);
    EXPECT_EQ(calls, c.receiver_calls);
    std::vector<std::string> expected;
    for (prp_error_enum_t line : c.lines) expected.push_back(line_of(line));
    EXPECT_EQ(messages(harness.log), expected);

    // The connection stays in step: the next request gets its own answer.
    service.responder = [this](const prp_message_t& r) { return service.default_answers(r); };
    EXPECT_EQ(prp_client_stream_start(client(), PRP_STREAM_ENUM_GAZE_POINT), 0u);
    // Checked for each case, so that a leaked message is traced to the answer that caused it and
    // not only noticed in TearDown.
    EXPECT_EQ(service.released(), service.handed_over());
  }
}

// Records still unread on a connection when it closes hand messages over
// too: they come back before the connection goes.
TEST_F(EmbeddedClient, MessagesStillUnreadComeBackWhenTheClientReconnectsOrIsDestroyed) {
  // The reconnect pass has to come first, since the destroy pass leaves no client for another
  // round.
  for (const bool reconnect : {true, false}) {
    SCOPED_TRACE(reconnect ? "reconnect" : "destroy");
    // An answer for a request not sent yet stays behind the awaited one.
    service.responder = [this](const prp_message_t& request) {
      std::vector<prp_message_t> answers = service.default_answers(request);
      answers.push_back(answer_to(request, request.transaction_id + 7, PRP_ERROR_ENUM_NO_ERROR));
      return answers;
    };
    EXPECT_EQ(prp_client_stream_start(client(), PRP_STREAM_ENUM_GAZE_POINT), 0u);
    prp_message_t package;
    prp_init_message(&package);
    package.operation = PRP_OPERATION_ENUM_STREAM_PACKAGE;
    package.kind = PRP_STREAM_ENUM_GAZE_POINT;
    // These packages are never processed, so the subscription connection holds unread messages as
    // well as the command connection.
    ASSERT_TRUE(service.send_subscription({package, package}));
    // Makes sure something is still owed; otherwise the equality at the end would prove nothing.
    EXPECT_LT(service.released(), service.handed_over());
    // Restored before the reconnection, because its device connect is answered by the responder
    // too and would otherwise gain a surplus answer of its own.
    service.responder = [this](const prp_message_t& r) { return service.default_answers(r); };
    if (reconnect)
      ASSERT_EQ(prp_client_reconnect(client(), nullptr, nullptr), PRP_ERROR_ENUM_NO_ERROR);
    else
      harness.destroy();
    EXPECT_EQ(service.released(), service.handed_over());
  }
}

TEST_F(EmbeddedClient, ARecordSplitAcrossReadsIsGatheredBeforeItIsRead) {
  service.split_answers = true;
  int calls = 0;
  const auto on_value = [](const prp_property_union_t*, void* user) { ++*static_cast<int*>(user); };
  EXPECT_EQ(prp_client_property_get(client(), PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, on_value, &calls), 0u);
  EXPECT_EQ(calls, 1);
  // Proves that an answer really was split; without that, the successful request would say nothing
  // about gathering.
  EXPECT_GE(service.split_sent(), 1u);
}

TEST_F(EmbeddedClient, ALostServiceFailsRequestsUntilAReconnection) {
  service.drop_command_clients();
  EXPECT_EQ(prp_client_stream_start(client(), PRP_STREAM_ENUM_GAZE_POINT), PRP_ERROR_ENUM_CONNECTION_FAILED);
  // The single failed request is expected to log the same error twice.
  EXPECT_EQ(messages(harness.log), (std::vector<std::string>{line_of(PRP_ERROR_ENUM_CONNECTION_FAILED),
                                                              line_of(PRP_ERROR_ENUM_CONNECTION_FAILED)}));
  EXPECT_EQ(prp_client_reconnect(client(), nullptr, nullptr), 0u);
  EXPECT_EQ(prp_client_stream_start(client(), PRP_STREAM_ENUM_GAZE_POINT), 0u);
  // A successful reconnection goes on counting: 2 was the failed request.
  ASSERT_EQ(service.requests.size(), 3u);
  EXPECT_EQ(service.requests[1].kind, PRP_COMMAND_ENUM_DEVICE_CONNECT);
  EXPECT_EQ(service.requests[1].transaction_id, 3u);
  EXPECT_EQ(service.requests[2].transaction_id, 4u);
}

TEST_F(EmbeddedClient, RequestsRefusedBeforeSendingNeitherSendNorWait) {
  const auto on_element = [](const prp_enumerable_property_union_t*, void*, int) {};
  const struct {
    const char* name;
    // The unary plus turns the lambda into its function pointer type, which gives every row the
    // same signature although just one of them uses the receiver.
    prp_error_enum_t (*call)(prp_client_t*, decltype(+on_element));
    prp_error_enum_t result;
    bool logged;
  } cases[] = {
      {"stream with id, command 3",
       [](prp_client_t* c, decltype(+on_element)) {
         // The function for streams with an id refuses the command of the plain stream start.
         return prp_client_stream_with_id_start_or_stop(c, PRP_COMMAND_ENUM_STREAM_START, 1);
       },
       PRP_ERROR_ENUM_INTERNAL, false},
      {"enumerate property 8",
       [](prp_client_t* c, decltype(+on_element) receiver) {
         // Passes a valid receiver, so the refusal can only come from the property itself.
         return prp_client_property_enumerate(c, PRP_PROPERTY_ENUM_DEVICE_NAME, receiver, nullptr);
       },
       PRP_ERROR_ENUM_NOT_SUPPORTED, false},
      {"enumerate without receiver",
       [](prp_client_t* c, decltype(+on_element)) {
         return prp_client_property_enumerate(c, PRP_PROPERTY_ENUM_REMOTE_CAMERA, nullptr, nullptr);
       },
       PRP_ERROR_ENUM_INVALID_PARAMETER, true},
      {"get without receiver",
       [](prp_client_t* c, decltype(+on_element)) {
         return prp_client_property_get(c, PRP_PROPERTY_ENUM_DEVICE_NAME, nullptr, nullptr);
       },
       PRP_ERROR_ENUM_INVALID_PARAMETER, true},
      {"set without value",
       [](prp_client_t* c, decltype(+on_element)) {
         return prp_client_property_set(c, PRP_PROPERTY_ENUM_DEVICE_NAME, nullptr);
       },
       PRP_ERROR_ENUM_INVALID_PARAMETER, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    harness.log.clear();
    EXPECT_EQ(c.call(client(), on_element), c.result);
    // Missing arguments are expected to log one line each, the other two refusals none.
    EXPECT_EQ(messages(harness.log).size(), c.logged ? 1u : 0u);
  }
  EXPECT_EQ(service.requests.size(), 1u) << "only the device connect was sent";
  // The counter was not touched either.
  EXPECT_EQ(prp_client_stream_start(client(), PRP_STREAM_ENUM_GAZE_POINT), 0u);
  // The device connect took id 1 and the five refusals took none. That differs from a request that
  // fails on a lost connection, which does use up its id.
  EXPECT_EQ(service.requests.back().transaction_id, 2u);
}

}  // namespace
