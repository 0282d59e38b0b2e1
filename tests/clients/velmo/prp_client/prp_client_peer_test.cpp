// The client in frame mode against the PRP service peer, a separate process
// that speaks the transport handshakes and PRP frames over real sockets:
// what goes on the wire, every request operation answered and refused, the
// injected faults, the handshake checks and reconnection.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flavor/flavor.h"
#include "tests/clients/velmo/prp_client/prp_client_test_support.h"
#include "tests/peers/prp_service_peer.h"

namespace {

using kavri_test::ClientHarness;
using kavri_test::line_of;
using kavri_test::messages;
using kavri_test::PrpChannel;
using kavri_test::PrpFault;
using kavri_test::PrpFaultAction;
using kavri_test::PrpHandshakeScript;
using kavri_test::PrpPeerEvent;
using kavri_test::PrpPeerEventKind;
using kavri_test::PrpServicePeer;

// Runs the real client against a service peer in its own process and checks both ends: what the
// peer logged as received, and what the client returned, passed to callbacks and logged. The peer
// starts before each test, and the test then opens the client itself, so it can first script
// faults, handshakes or responses that act during set-up. A fault is used up by one request unless
// its count says otherwise. Tests clear the client log before the step they examine, because log
// checks compare the whole list of lines in order.
std::vector<std::string> lines(std::initializer_list<prp_error_enum_t> results) {
  std::vector<std::string> out;
  for (prp_error_enum_t result : results) out.push_back(line_of(result));
  return out;
}

// Holds one peer and one client harness per test. The harness takes the peer's URL when the
// fixture is constructed, before SetUp starts the peer, so the URL has to be known without a
// running process. Members are destroyed in reverse order, so the harness goes before the peer it
// talks to.
class PeerClient : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(peer.start()) << peer.error(); }
  // Opens the client and then empties the log, so later checks see only the lines of the operation
  // under test. Tests that expect set-up to fail call harness.create() directly instead.
  void connect() {
    ASSERT_EQ(harness.create(), PRP_ERROR_ENUM_NO_ERROR) << ::testing::PrintToString(messages(harness.log));
    harness.log.clear();
  }
  prp_client_t* client() { return harness.client(); }
  // The last request the peer logged on the command connection.
  PrpPeerEvent last_request(size_t count) {
    // The peer logs in another process, so a request may not be recorded yet when the client call
    // returns; the wait closes that gap. With no request at all, a blank event comes back, which
    // makes the caller's comparisons fail instead of reading the back of an empty vector.
    EXPECT_TRUE(peer.wait_for_requests(count));
    const std::vector<PrpPeerEvent> requests = peer.requests();
    return requests.empty() ? PrpPeerEvent{} : requests.back();
  }
  // The value is written only from the callback, so a failed get leaves the caller's variable as
  // it was. Tests set it to 0 first and can then tell "no value delivered" from the peer's 60.
  prp_error_enum_t get_frequency(float* value) {
    const auto on_value = [](const prp_property_union_t* v, void* user) {
      *static_cast<float*>(user) = v->advanced_gaze_output_frequency;
    };
    return prp_client_property_get(client(), PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, on_value, value);
  }

  PrpServicePeer peer;
  ClientHarness harness{peer.url()};
};

TEST_F(PeerClient, DeviceConnectNamesThisLibraryAndProcess) {
  connect();
  // The device connect is the first request of a session, hence a count of 1 here and transaction
  // id 1 below.
  const PrpPeerEvent request = last_request(1);
  EXPECT_EQ(request.transaction_id, 1u);
  EXPECT_EQ(request.operation, PRP_OPERATION_ENUM_COMMAND_REQUEST);
  EXPECT_EQ(request.request_kind, PRP_COMMAND_ENUM_DEVICE_CONNECT);
  const auto connect = kavri_test::device_connect_of(request);
  ASSERT_TRUE(connect.has_value());
  EXPECT_EQ(connect->client_version.major, 4u);
  EXPECT_EQ(connect->client_version.minor, 24u);
  EXPECT_EQ(connect->client_version.revision, 0u);
  EXPECT_EQ(connect->client_version.build, 33u);
  EXPECT_EQ(connect->process_id, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(connect->process_name, kavri_test::own_program_name());
  // The byte count on the wire covers four bytes per character and includes the terminator: a name
  // of 10 characters takes (10 + 1) * 4 = 44 bytes.
  EXPECT_EQ(connect->process_name_bytes, (connect->process_name.size() + 1) * 4);
  EXPECT_EQ(connect->field_of_use, PRP_FIELD_OF_USE_STORE_OR_TRANSFER_TRUE);
  // Paired with the subscription connection the peer handed that id to.
  bool paired = false;
  // All the conditions must hold for one and the same event: a client id on another channel or
  // from another process does not count as a pairing.
  for (const PrpPeerEvent& event : peer.events())
    paired |= event.kind == PrpPeerEventKind::connected && event.channel == PrpChannel::subscription &&
              event.client_id == connect->subscription_client_id && event.process_id == getpid();
  EXPECT_TRUE(paired);
  EXPECT_EQ(harness.connected.calls, 1);
  EXPECT_STREQ(harness.connected.response.device_info.serial_number, "PEER0001");
}

TEST_F(PeerClient, RequestsGoOutAsTheFramesOfTheWireTables) {
  connect();
  ASSERT_EQ(prp_client_stream_start(client(), PRP_STREAM_ENUM_GAZE_POINT), 0u);
  // Each section length includes its own four-byte word, so an empty section is 4 and the header's
  // 12 is the length, the transaction id and the operation. The body length leaves out the first
  // three words: eleven words follow them, 11 * 4 = 44. The check word changes with the length:
  // 0x2C ^ 0x4B gives the low byte 0x67.
  const std::vector<uint8_t> stream_start = {
      0x4B, 0x50, 0x52, 0x50,  // magic "KPRP"
      0x2C, 0x00, 0x00, 0x00,  // body length 44
      0x67, 0x50, 0x52, 0x50,  // check word 44 ^ 0x5052504B
      0x0C, 0x00, 0x00, 0x00,  // header fixed section, 12
      0x02, 0x00, 0x00, 0x00,  // transaction id 2: the first after the device connect
      0x09, 0x00, 0x00, 0x00,  // operation 9
      0x04, 0x00, 0x00, 0x00,  // header variable section, empty
      0x08, 0x00, 0x00, 0x00,  // kind fixed section, 8
      0x03, 0x00, 0x00, 0x00,  // command 3 STREAM_START
      0x04, 0x00, 0x00, 0x00,  // kind variable section, empty
      0x08, 0x00, 0x00, 0x00,  // request fixed section, 8
      0x03, 0x00, 0x00, 0x00,  // w1 stream 3
      0x04, 0x00, 0x00, 0x00,  // request variable section, empty
      0x00, 0x00, 0x00, 0x00,  // terminator
  };
  // Request 1 was the device connect, so the stream start is the second one the peer logs.
  EXPECT_EQ(last_request(2).bytes, stream_start);

  float value = 0;
  ASSERT_EQ(get_frequency(&value), 0u);
  // A property get carries no parameters, so the request sections are missing altogether rather
  // than sent empty. That leaves eight words after the first three, 8 * 4 = 32.
  const std::vector<uint8_t> property_get = {
      0x4B, 0x50, 0x52, 0x50,  // magic "KPRP"
      0x20, 0x00, 0x00, 0x00,  // body length 32
      0x6B, 0x50, 0x52, 0x50,  // check word 32 ^ 0x5052504B
      0x0C, 0x00, 0x00, 0x00,  // header fixed section, 12
      0x03, 0x00, 0x00, 0x00,  // transaction id 3
      0x05, 0x00, 0x00, 0x00,  // operation 5
      0x04, 0x00, 0x00, 0x00,  // header variable section, empty
      0x08, 0x00, 0x00, 0x00,  // kind fixed section, 8
      0x09, 0x00, 0x00, 0x00,  // property 9
      0x04, 0x00, 0x00, 0x00,  // kind variable section, empty
      0x00, 0x00, 0x00, 0x00,  // terminator
  };
  EXPECT_EQ(last_request(3).bytes, property_get);
}

// One request operation; `calls` counts what reached its receiver.
struct Operation {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture; whatever they need comes
  // in through the client and the counter.
  prp_error_enum_t (*call)(prp_client_t* client, int* calls);
  // Callbacks expected by the time a successful call returns: 0 where the operation hands nothing
  // back, 1 for a single value or response, 3 for the enumerated frequencies. A refused call must
  // give 0 whatever stands here.
  int answered_calls;
};

void count_value(const prp_property_union_t*, void* user) { ++*static_cast<int*>(user); }
void count_command(const prp_command_response_union_t*, void* user) { ++*static_cast<int*>(user); }
void count_element(const prp_enumerable_property_union_t* element, void* user, int index) {
  // Comparing by index checks the order of the elements as well as their values, which a count
  // alone would miss.
  const float expected[] = {30, 60, 120};
  EXPECT_EQ(element->advanced_gaze_output_frequency, expected[index]);
  ++*static_cast<int*>(user);
}

// The order matters, as the entries run one after another on a single session: each stop follows
// its own start. Notifications on the device name are stopped before the set changes that same
// property, and the new name is read back after the whole table has run.
const Operation kOperations[] = {
    {"stream start", [](prp_client_t* c, int*) { return prp_client_stream_start(c, PRP_STREAM_ENUM_GAZE_POINT); }, 0},
    {"stream stop", [](prp_client_t* c, int*) { return prp_client_stream_stop(c, PRP_STREAM_ENUM_GAZE_POINT); }, 0},
    {"compound stream start",
     [](prp_client_t* c, int*) {
       return prp_client_compound_stream_start(c, PRP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ);
     },
     0},
    {"compound stream stop",
     [](prp_client_t* c, int*) {
       return prp_client_compound_stream_stop(c, PRP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ);
     },
     0},
    {"custom stream start", [](prp_client_t* c, int*) { return prp_client_custom_stream_start(c, 5); }, 0},
    {"custom stream stop", [](prp_client_t* c, int*) { return prp_client_custom_stream_stop(c, 5); }, 0},
    {"algorithm debug stream start", [](prp_client_t* c, int*) { return prp_client_algo_debug_stream_start(c, 6); }, 0},
    {"algorithm debug stream stop", [](prp_client_t* c, int*) { return prp_client_algo_debug_stream_stop(c, 6); }, 0},
    {"notification start",
     [](prp_client_t* c, int* calls) {
       // One callback is expected from the start itself, before any change to the property.
       return prp_client_property_notification_start(c, PRP_PROPERTY_ENUM_DEVICE_NAME, count_value, calls);
     },
     1},
    {"notification stop",
     [](prp_client_t* c, int*) { return prp_client_property_notification_stop(c, PRP_PROPERTY_ENUM_DEVICE_NAME); }, 0},
    {"property get",
     [](prp_client_t* c, int* calls) {
       return prp_client_property_get(c, PRP_PROPERTY_ENUM_DEVICE_NAME, count_value, calls);
     },
     1},
    {"property set",
     [](prp_client_t* c, int*) {
       // Zeroed first, so the bytes after the copied name are defined.
       prp_property_union_t value{};
       std::strcpy(value.device_name.text, "renamed");
       return prp_client_property_set(c, PRP_PROPERTY_ENUM_DEVICE_NAME, &value);
     },
     0},
    {"property enumerate",
     [](prp_client_t* c, int* calls) {
       return prp_client_property_enumerate(c, PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, count_element, calls);
     },
     3},
    {"command",
     [](prp_client_t* c, int* calls) {
       return prp_client_command(c, PRP_COMMAND_ENUM_CALIBRATION_START, nullptr, count_command, calls);
     },
     1},
};

// Runs the table twice on one connection, first with the peer answering normally and then with it
// refusing everything. The second pass also shows that a refusal does not spoil the connection,
// since each later operation still gets the service's own result.
TEST_F(PeerClient, EveryRequestOperationIsAnsweredAndRefused) {
  connect();
  for (const Operation& operation : kOperations) {
    SCOPED_TRACE(operation.name);
    int calls = 0;
    EXPECT_EQ(operation.call(client(), &calls), PRP_ERROR_ENUM_NO_ERROR);
    EXPECT_EQ(calls, operation.answered_calls);
  }
  EXPECT_TRUE(messages(harness.log).empty());
  // The set reached the device.
  char name[PRP_PROPERTY_NAME_CAPACITY] = {};
  const auto on_name = [](const prp_property_union_t* value, void* user) {
    // Copies the full capacity rather than up to the terminator, so the destination must be an
    // array of PRP_PROPERTY_NAME_CAPACITY bytes.
    std::memcpy(user, value->device_name.text, PRP_PROPERTY_NAME_CAPACITY);
  };
  ASSERT_EQ(prp_client_property_get(client(), PRP_PROPERTY_ENUM_DEVICE_NAME, on_name, name), 0u);
  EXPECT_STREQ(name, "renamed");

  PrpFault refuse;
  // -1 keeps the fault in force for the whole loop. Neither operation nor kind is set, so it
  // applies to every request in the table.
  refuse.times = -1;
  refuse.action = PrpFaultAction::result;
  refuse.value = PRP_ERROR_ENUM_NOT_SUPPORTED;
  ASSERT_TRUE(peer.add_fault(refuse));
  for (const Operation& operation : kOperations) {
    SCOPED_TRACE(operation.name);
    harness.log.clear();
    int calls = 0;
    EXPECT_EQ(operation.call(client(), &calls), PRP_ERROR_ENUM_NOT_SUPPORTED);
    EXPECT_EQ(calls, 0);
    // Exactly one line per refusal: the log was cleared at the top of this turn, so a second line
    // from another layer would show up here.
    EXPECT_EQ(messages(harness.log), lines({PRP_ERROR_ENUM_NOT_SUPPORTED}));
  }
}

TEST_F(PeerClient, EveryServiceResultIsReturnedUnchangedAndLoggedOnce) {
  connect();
  // Each turn adds a fault that its own get uses up, so the codes cannot run into each other.
  // Codes are compared as numbers, which shows that none is mapped to a more general error on the
  // way.
  for (uint32_t code = 1; code <= 20; ++code) {
    SCOPED_TRACE(code);
    PrpFault fault;
    fault.action = PrpFaultAction::result;
    fault.value = code;
    ASSERT_TRUE(peer.add_fault(fault));
    harness.log.clear();
    float value = 0;
    EXPECT_EQ(get_frequency(&value), code);
    EXPECT_EQ(value, 0.0f) << "a refused get passes no value on";
    EXPECT_EQ(messages(harness.log), lines({prp_error_enum_t{code}}));
  }
}

// An injected fault on one property get, what the client returns and logs,
// and whether the connection stays usable for the next request.
struct FaultCase {
  const char* name;
  PrpFaultAction action;
  // The meaning depends on the action: an operation for wrong_operation, a property for
  // wrong_kind, a result code for refuse.
  int64_t value;
  int delay_ms;
  prp_error_enum_t result;
  // Whole log lines in the order they are written. They are strings and not result codes because
  // the garbage case also logs an error that line_of() does not produce.
  std::vector<std::string> lines;
  bool next_request_works;
};

TEST_F(PeerClient, InjectedFaultsGiveTheirResultsAndLines) {
  const std::string internal = line_of(PRP_ERROR_ENUM_INTERNAL);
  const std::string failed = line_of(PRP_ERROR_ENUM_CONNECTION_FAILED);
  // Late answers are passed over without a log line, and the real one is still returned. A
  // readable frame with the wrong id, operation or property fails only its own request. Garbage
  // and a cut-off response cost the connection, so the following request fails too.
  const FaultCase cases[] = {
      {"late answer, then the real one", PrpFaultAction::late_then_real, 1, 0, PRP_ERROR_ENUM_NO_ERROR, {}, true},
      {"late answer, the real one later", PrpFaultAction::late_then_real, 1, 300, PRP_ERROR_ENUM_NO_ERROR, {}, true},
      {"slow answer", PrpFaultAction::none, 0, 300, PRP_ERROR_ENUM_NO_ERROR, {}, true},
      {"newer transaction id", PrpFaultAction::wrong_id, 1, 0, PRP_ERROR_ENUM_INTERNAL,
       {internal, internal, internal}, true},
      {"another operation", PrpFaultAction::wrong_operation, PRP_OPERATION_ENUM_PROPERTY_SET_RESPONSE, 0,
       PRP_ERROR_ENUM_INTERNAL, {internal, internal, internal}, true},
      {"another property", PrpFaultAction::wrong_kind, PRP_PROPERTY_ENUM_DEVICE_NAME, 0, PRP_ERROR_ENUM_INTERNAL,
       {internal, internal, internal}, true},
      {"refusal", PrpFaultAction::refuse, PRP_ERROR_ENUM_OPERATION_FAILED, 0, PRP_ERROR_ENUM_OPERATION_FAILED,
       {line_of(PRP_ERROR_ENUM_OPERATION_FAILED)}, true},
      {"garbage", PrpFaultAction::garbage, 0, 0, PRP_ERROR_ENUM_INTERNAL,
       {"PRP_ERROR_INVALID_DATA (00000004)", internal, internal, internal}, false},
      {"close in mid-response", PrpFaultAction::close, 20, 0, PRP_ERROR_ENUM_CONNECTION_FAILED, {failed, failed},
       false},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new client for each case, because some cases leave the connection unusable.
    connect();
    PrpFault fault;
    // Limited to property gets, so neither the stream start nor the device connect of the
    // reconnection can set it off.
    fault.operation = PRP_OPERATION_ENUM_PROPERTY_GET_REQUEST;
    fault.action = c.action;
    fault.value = c.value;
    fault.delay_ms = c.delay_ms;
    ASSERT_TRUE(peer.add_fault(fault));
    float value = 0;
    EXPECT_EQ(get_frequency(&value), c.result);
    EXPECT_EQ(value, c.result == PRP_ERROR_ENUM_NO_ERROR ? 60.0f : 0.0f);
    EXPECT_EQ(messages(harness.log), c.lines);
    // Undecodable bytes stay, and a closed connection stays closed, until a reconnection.
    harness.log.clear();
    const prp_error_enum_t next = prp_client_stream_start(client(), PRP_STREAM_ENUM_GAZE_POINT);
    if (c.next_request_works)
      EXPECT_EQ(next, PRP_ERROR_ENUM_NO_ERROR);
    else
      EXPECT_NE(next, PRP_ERROR_ENUM_NO_ERROR);
    // Reconnecting has to work from both states, the connection that is still usable and the one
    // that is broken.
    EXPECT_EQ(prp_client_reconnect(client(), nullptr, nullptr), PRP_ERROR_ENUM_NO_ERROR);
    // Where the stream start above succeeded, its subscription belonged to the old session, so
    // stopping it now is refused. Where it failed, there was no subscription to begin with.
    EXPECT_EQ(prp_client_stream_stop(client(), PRP_STREAM_ENUM_GAZE_POINT), PRP_ERROR_ENUM_NOT_SUBSCRIBED)
        << "a new session";
    harness.destroy();
    harness.log.clear();
    ASSERT_TRUE(peer.clear_faults());
  }
}

// A silent service ends the wait at the client's deadline. The library's own
// 30 s is waited out only where CI asks for it (KAVRI_TEST_REAL_DEADLINES=1,
// once per run); elsewhere the configured deadline is a short one.
TEST_F(PeerClient, SilenceEndsTheWaitAtTheDeadline) {
  // Only the presence of the variable counts: setting it to 0 also selects the long wait.
  const bool real = std::getenv("KAVRI_TEST_REAL_DEADLINES") != nullptr;
  connect();
  PrpFault fault;
  fault.action = PrpFaultAction::silence;
  ASSERT_TRUE(peer.add_fault(fault));
  int hook_calls = 0;
  // The configuration is changed on the live client after connecting, so the set-up itself does
  // not run under the short deadline or add to the hook count.
  harness.client()->config.wait_hook = [](void* user) { ++*static_cast<int*>(user); };
  harness.client()->config.wait_hook_user_data = &hook_calls;
  // 0 keeps the default deadline.
  harness.client()->config.response_timeout_ms = real ? 0 : 300;
  const auto deadline = std::chrono::milliseconds(real ? 30000 : 300);
  const auto start = std::chrono::steady_clock::now();
  float value = 0;
  EXPECT_EQ(get_frequency(&value), PRP_ERROR_ENUM_CONNECTION_FAILED);
  // Only a lower bound is checked, since a loaded machine may wake up later than the deadline but
  // the client must not give up earlier.
  EXPECT_GE(std::chrono::steady_clock::now() - start, deadline);
  // The hook runs before each wait of at most 50 ms; how many fit in the
  // deadline depends on the machine's load, so only that it kept running is checked.
  EXPECT_GE(hook_calls, 2);
  EXPECT_EQ(messages(harness.log),
            lines({PRP_ERROR_ENUM_CONNECTION_FAILED, PRP_ERROR_ENUM_CONNECTION_FAILED}));
  // The fault was used up by the first get. A timed-out request leaves the connection open, and
  // the next one is answered without a reconnection.
  EXPECT_EQ(get_frequency(&value), PRP_ERROR_ENUM_NO_ERROR);
}

// The fault is in place before the client is created, so it hits the very first request.
TEST_F(PeerClient, ADeviceConnectRefusedByTheServiceLeavesNothingOpen) {
  PrpFault fault;
  fault.operation = PRP_OPERATION_ENUM_COMMAND_REQUEST;
  fault.kind = PRP_COMMAND_ENUM_DEVICE_CONNECT;
  fault.action = PrpFaultAction::result;
  fault.value = PRP_ERROR_ENUM_CONNECTION_FAILED_DRIVER;
  ASSERT_TRUE(peer.add_fault(fault));
  EXPECT_EQ(harness.create(), PRP_ERROR_ENUM_CONNECTION_FAILED);
  EXPECT_EQ(harness.connected.calls, 0);
  // The caller gets only the general failure; the service's own reason is found in the log,
  // written first.
  EXPECT_EQ(messages(harness.log),
            lines({PRP_ERROR_ENUM_CONNECTION_FAILED_DRIVER, PRP_ERROR_ENUM_CONNECTION_FAILED}));
  // Both connections are closed again.
  EXPECT_TRUE(peer.wait_for([](const std::vector<PrpPeerEvent>& events) {
    // Each comparison adds 0 or 1. The closings are seen by another process, hence the wait
    // instead of a direct check.
    int disconnected = 0;
    for (const PrpPeerEvent& event : events) disconnected += event.kind == PrpPeerEventKind::disconnected;
    return disconnected == 2;
  }));
}

TEST_F(PeerClient, HandedOutConnectionsMustBeLocalAndFitTheirSlots) {
  // The scheme part is 15 characters and 15 + 113 = 128, so a terminated copy needs 129 bytes.
  const std::string long_url = "prp-internal://" + std::string(113, 'a');  // 128 characters
  const struct {
    const char* name;
    // Holds the subscription URL, the time-sync URL and the client id, in that order; each case
    // sets only the one it is about.
    PrpHandshakeScript script;
    prp_error_enum_t result;
  } cases[] = {
      {"subscription over TCP", {std::string("qev-tcp://127.0.0.1"), std::nullopt, std::nullopt},
       PRP_ERROR_ENUM_CONNECTION_FAILED},
      {"time sync over another scheme", {std::nullopt, std::string("kavri-vlp://x"), std::nullopt},
       PRP_ERROR_ENUM_CONNECTION_FAILED},
      {"subscription URL of 128 characters", {long_url, std::nullopt, std::nullopt},
       PRP_ERROR_ENUM_CONNECTION_FAILED},
      {"time-sync URL of 128 characters", {std::nullopt, long_url, std::nullopt}, PRP_ERROR_ENUM_CONNECTION_FAILED},
      {"no client id", {std::nullopt, std::nullopt, -1}, PRP_ERROR_ENUM_CONNECTION_FAILED},
      {"no time-sync URL", {std::nullopt, std::string(""), std::nullopt}, PRP_ERROR_ENUM_NO_ERROR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(peer.set_handshake(c.script));
    // The peer stays up through all the cases, so its log has to be emptied for the "no device
    // connect" check to speak of this case alone.
    peer.clear_events();
    EXPECT_EQ(harness.create(), c.result);
    if (c.result != PRP_ERROR_ENUM_NO_ERROR) {
      EXPECT_EQ(harness.client(), nullptr);
      EXPECT_TRUE(peer.requests().empty()) << "no device connect was sent";
    }
    harness.destroy();
    // Puts the peer's own URLs back, so a case does not inherit the bad one from the case before.
    ASSERT_TRUE(peer.set_handshake(PrpHandshakeScript{peer.subscription_url(), peer.timesync_url(), std::nullopt}));
  }
}

TEST_F(PeerClient, ReconnectsAfterTheServiceRestarts) {
  connect();
  peer.stop();
  float value = 0;
  // Only the failure is checked here, not which error reports the vanished service.
  EXPECT_NE(get_frequency(&value), PRP_ERROR_ENUM_NO_ERROR);
  // The failed reconnection leaves the client object alive but without a connection, which is why
  // the next get ends in INTERNAL and not CONNECTION_FAILED.
  EXPECT_EQ(prp_client_reconnect(client(), nullptr, nullptr), PRP_ERROR_ENUM_CONNECTION_FAILED);
  EXPECT_EQ(get_frequency(&value), PRP_ERROR_ENUM_INTERNAL) << "no connection to send on";

  ASSERT_TRUE(peer.restart()) << peer.error();
  kavri_test::Connected again;
  // The same client is used again with a new receiver, which shows that the callback passed to
  // this call is the one that runs.
  EXPECT_EQ(prp_client_reconnect(client(), kavri_test::Connected::callback, &again), PRP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(again.calls, 1);
  EXPECT_EQ(get_frequency(&value), PRP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(value, 60.0f);
  // The failed set-up started the counter again; the get that failed for want
  // of a connection took 1, so the new device connect is 2.
  ASSERT_TRUE(peer.wait_for_requests(2));
  // The peer's log spans both of its runs; instance 1 is the run after the restart.
  std::vector<PrpPeerEvent> requests;
  for (const PrpPeerEvent& event : peer.requests())
    if (event.instance == 1) requests.push_back(event);
  // Just the device connect and the get: the request that failed for want of a connection used up
  // an id but never reached the peer.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].request_kind, PRP_COMMAND_ENUM_DEVICE_CONNECT);
  EXPECT_EQ(requests[0].transaction_id, 2u);
  EXPECT_EQ(requests[1].transaction_id, 3u);
}

TEST_F(PeerClient, ALargeRequestGrowsTheBufferOnceAndSmallOnesAllocateNothing) {
  prp_command_device_connect_response_t response = PrpServicePeer::default_connect_response();
  // The custom command is added to the commands the device reports. This must happen before
  // connect(), as the client receives the list in the answer to its device connect.
  response.commands[response.command_count++] = PRP_COMMAND_ENUM_CUSTOM;
  ASSERT_TRUE(peer.set_connect_response(response));
  ASSERT_TRUE(peer.set_command_response(PRP_COMMAND_ENUM_CUSTOM, PRP_ERROR_ENUM_NO_ERROR, {}));
  connect();
  const std::vector<uint8_t> block(10000, 0x5A);
  prp_command_request_union_t custom{};
  custom.custom.command_id = 1;
  // Refers to the block by pointer and size, so the block has to live as long as the request is
  // used.
  custom.custom.data = {block.data(), block.size()};

  // A failed growth keeps the old buffer.
  harness.allocator.fail_after(0);
  // The growth is refused before anything is sent, so this attempt does not count among the peer's
  // requests.
  EXPECT_EQ(prp_client_command(client(), PRP_COMMAND_ENUM_CUSTOM, &custom, nullptr, nullptr),
            PRP_ERROR_ENUM_INTERNAL);
  EXPECT_EQ(messages(harness.log), lines({PRP_ERROR_ENUM_INTERNAL, PRP_ERROR_ENUM_INTERNAL}));
  harness.allocator.fail_after(-1);
  // A small request still fits the old buffer, which shows that the failed growth neither freed
  // nor replaced it.
  EXPECT_EQ(prp_client_stream_start(client(), PRP_STREAM_ENUM_GAZE_POINT), 0u);

  // Taken after the failed attempt, so that only the successful growth is counted.
  const size_t before = harness.allocator.allocations();
  EXPECT_EQ(prp_client_command(client(), PRP_COMMAND_ENUM_CUSTOM, &custom, nullptr, nullptr), 0u);
  EXPECT_EQ(harness.allocator.allocations(), before + 1) << "one doubling to 16384 bytes";
  EXPECT_EQ(client()->request_buffer_size, 16384u);
  // Alternates small and large requests, 2 * 50 = 100 in all, to catch a buffer that shrinks or is
  // allocated anew per request. Each turn ends with the large one, which the size check on the
  // last request depends on.
  for (int i = 0; i < 50; ++i) {
    float value = 0;
    ASSERT_EQ(get_frequency(&value), 0u);
    ASSERT_EQ(prp_client_command(client(), PRP_COMMAND_ENUM_CUSTOM, &custom, nullptr, nullptr), 0u);
  }
  EXPECT_EQ(harness.allocator.allocations(), before + 1) << "the grown buffer stays in use";
  // The growth that failed sent nothing: 1 + 1 + 1 + 100 requests arrived.
  EXPECT_GT(last_request(103).bytes.size(), 10000u);
  // The client has to be gone before the count of live allocations can be expected to reach zero.
  harness.destroy();
  EXPECT_EQ(harness.allocator.live(), 0u);
}

}  // namespace
