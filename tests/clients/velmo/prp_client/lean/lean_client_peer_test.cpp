// The lean PRP client front against the lean PRP service peer, a process of
// its own on real sockets: the connect request, every request function
// against the frames the peer logs, the refusals that send nothing, the
// peer's faults and the departures that keep requests in step.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flavor/flavor.h"
#include "tests/clients/velmo/prp_client/lean/lean_client_harness.h"
#include "tests/peers/prp_service_peer.h"

namespace {

using kavri_test::lean_line;
using kavri_test::LeanClient;
using kavri_test::PrpChannel;
using kavri_test::PrpFault;
using kavri_test::PrpFaultAction;
using kavri_test::PrpPeerEvent;
using kavri_test::PrpServicePeer;

class LeanPeerClient : public kavri_test::LeanPeerFixture {
 protected:
  // Counts the device connect too, so it is 1 right after connect().
  size_t command_requests() { return peer.requests().size(); }
};

TEST_F(LeanPeerClient, DeviceConnectCarriesTheConfiguredVersionAndThisProcess) {
  connect();
  EXPECT_EQ(client.connected, 1);
  // The peer is another process and logs in its own time, so its requests are read only after this
  // wait.
  ASSERT_TRUE(peer.wait_for_requests(1));
  const PrpPeerEvent request = peer.requests().back();
  // The connect takes the first transaction id; EveryRequestFunctionSendsItsFrame counts on from
  // it.
  EXPECT_EQ(request.transaction_id, 1u);
  EXPECT_EQ(request.request_kind, PRP_COMMAND_ENUM_DEVICE_CONNECT);
  const auto connect = kavri_test::device_connect_of(request);
  ASSERT_TRUE(connect.has_value());
  // These numbers are literals, while the harness fills the version from kavri::flavor::version: a
  // change there needs one here as well.
  EXPECT_EQ(connect->client_version.major, 5u);
  EXPECT_EQ(connect->client_version.minor, 7u);
  EXPECT_EQ(connect->client_version.build, 4u);
  EXPECT_EQ(connect->process_id, static_cast<uint32_t>(getpid()));
  EXPECT_FALSE(connect->process_name.empty());
  EXPECT_LE(connect->process_name.size(), 127u);
  // The byte count includes a terminator of 4 bytes: a name of 10 characters gives 44.
  EXPECT_EQ(connect->process_name_bytes, (connect->process_name.size() + 1) * 4);
  EXPECT_EQ(connect->field_of_use, 1u);
  // Paired with the subscription connection the peer handed that id to.
  bool paired = false;
  for (const PrpPeerEvent& event : peer.events())
    paired = paired || (event.kind == kavri_test::PrpPeerEventKind::connected &&
                        event.channel == PrpChannel::subscription && event.client_id == connect->subscription_client_id);
  EXPECT_TRUE(paired);
}

// The program name goes out in 4-byte characters, cut at 127: a helper
// process started under a longer name (of two-byte UTF-8 characters after an
// ASCII head) connects, and the peer logs its request.
TEST_F(LeanPeerClient, DeviceConnectCutsALongProgramNameAt127Characters) {
  // The same name is built twice, as UTF-8 to start the helper and as UTF-32 to compare with. At
  // 150 characters the UTF-8 form has 10 + 140 * 2 = 290 bytes, so a cut counted in bytes would
  // give a different result.
  std::string name = "long-name-";
  std::u32string characters = U"long-name-";
  while (characters.size() < 150) {
    name += "\u00e9";
    characters += U'\u00e9';
  }
  const std::string url = peer.url();
  // The long name goes in as argv[0], apart from the path of the program that is started. Both
  // strings must outlive the spawn call, since argv only points into them.
  char* argv[] = {name.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  // posix_spawn returns the error number itself, with 0 for success, and does not report through
  // -1 and errno.
  ASSERT_EQ(posix_spawn(&pid, KAVRI_LEAN_CONNECT_HELPER_PATH, nullptr, nullptr, argv, environ), 0);
  int status = 0;
  // Reaps the helper and makes sure it has finished before its exit status and its request are
  // looked at.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the helper did not connect: " << status;
  ASSERT_TRUE(peer.wait_for_requests(1));
  const auto connect = kavri_test::device_connect_of(peer.requests().back());
  ASSERT_TRUE(connect.has_value());
  EXPECT_EQ(connect->process_id, static_cast<uint32_t>(pid));
  // The cut keeps the 10 ASCII characters and 117 of the 140 that follow; with the terminator that
  // is 128 characters, or 512 bytes.
  EXPECT_EQ(connect->process_name, characters.substr(0, 127));
  EXPECT_EQ(connect->process_name_bytes, 128u * 4);
}

TEST_F(LeanPeerClient, ReachesAServiceUnderTheAlternativeName) {
  // SetUp() has already started the peer, so it is stopped to change the name it listens under.
  // The client keeps the URL it was given when the fixture was built.
  peer.stop();
  peer.listen_under_alternative_name(true);
  ASSERT_TRUE(peer.start()) << peer.error();
  connect();
  EXPECT_EQ(prp_client_stream_start(facade(), PRP_STREAM_ENUM_GAZE_POINT), PRP_ERROR_ENUM_NO_ERROR);
}

// One request function each, against the operation, kind and first word of
// the frame the peer logged.
struct RequestRow {
  const char* name;
  // A plain function pointer, so the lambdas in the table must not capture anything.
  prp_error_enum_t (*call)(prp_client_t* facade);
  int32_t operation;
  int32_t kind;
  int64_t first_word;  // -1: not checked
};

// The two receivers do nothing but must be passed: get and enumerate refuse a null receiver before
// anything is sent, as RefusalsSendNothing shows.
void ignore_property(const prp_property_union_t*, void*) {}
void ignore_element(const prp_enumerable_property_union_t*, void*, int) {}

// For operation 9 the kind is a command, for 3, 5 and 7 it is the property. The ids 11 to 14
// differ from row to row, so a frame left over from another row cannot match.
const RequestRow kRequests[] = {
    {"custom_stream_start", [](prp_client_t* f) { return prp_client_custom_stream_start(f, 11); }, 9, 7, 11},
    {"custom_stream_stop", [](prp_client_t* f) { return prp_client_custom_stream_stop(f, 12); }, 9, 8, 12},
    {"algo_debug_start", [](prp_client_t* f) { return prp_client_algo_debug_stream_start(f, 13); }, 9, 33, 13},
    {"algo_debug_stop", [](prp_client_t* f) { return prp_client_algo_debug_stream_stop(f, 14); }, 9, 34, 14},
    {"stream_start", [](prp_client_t* f) { return prp_client_stream_start(f, PRP_STREAM_ENUM_GAZE_POINT); }, 9, 3, 3},
    {"stream_stop", [](prp_client_t* f) { return prp_client_stream_stop(f, PRP_STREAM_ENUM_GAZE_POINT); }, 9, 4, 3},
    {"compound_start",
     [](prp_client_t* f) { return prp_client_compound_stream_start(f, PRP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ); },
     9, 23, PRP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ},
    {"notification_start",
     [](prp_client_t* f) {
       return prp_client_property_notification_start(f, PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY,
                                                     ignore_property, nullptr);
     },
     9, 5, PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY},
    {"property_get",
     [](prp_client_t* f) {
       return prp_client_property_get(f, PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, ignore_property, nullptr);
     },
     5, PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, -1},
    {"property_set",
     [](prp_client_t* f) {
       prp_property_union_t value{};
       value.advanced_gaze_output_frequency = 120;
       return prp_client_property_set(f, PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, &value);
     },
     3, PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, -1},
    {"property_enumerate",
     [](prp_client_t* f) {
       return prp_client_property_enumerate(f, PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, ignore_element,
                                            nullptr);
     },
     7, PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, -1},
    {"command", [](prp_client_t* f) { return prp_client_command(f, PRP_COMMAND_ENUM_CALIBRATION_START, nullptr, nullptr, nullptr); },
     9, PRP_COMMAND_ENUM_CALIBRATION_START, -1},
};

TEST_F(LeanPeerClient, EveryRequestFunctionSendsItsFrame) {
  connect();
  // Holds 1 here, for the device connect. The twelve rows then carry the transaction ids 2 to 13.
  size_t sent = command_requests();
  for (const RequestRow& row : kRequests) {
    SCOPED_TRACE(row.name);
    // The result is not looked at, because this test is about the frame and not about how the peer
    // answers it.
    row.call(facade());
    ASSERT_TRUE(peer.wait_for_requests(++sent));
    const PrpPeerEvent request = peer.requests().back();
    prp_message_t message;
    ASSERT_TRUE(request.decode(&message));
    EXPECT_EQ(request.operation, row.operation);
    EXPECT_EQ(request.request_kind, row.kind);
    EXPECT_EQ(request.transaction_id, sent);  // one counter, the connect request first
    if (row.first_word >= 0) {
      // The member is used for its place at the start of the union, whatever command the row
      // sends.
      EXPECT_EQ(message.payload.command_request.custom_stream_start, row.first_word);
    }
  }
}

TEST_F(LeanPeerClient, RefusalsSendNothing) {
  connect();
  const size_t before = command_requests();
  EXPECT_EQ(prp_client_property_enumerate(facade(), prp_property_enum_t(27), ignore_element, nullptr),
            PRP_ERROR_ENUM_NOT_SUPPORTED);
  EXPECT_EQ(prp_client_property_enumerate(facade(), prp_property_enum_t(31), ignore_element, nullptr),
            PRP_ERROR_ENUM_NOT_SUPPORTED);
  // Property 28 can be enumerated, so it is the missing receiver that is refused here, and with
  // another result than the properties above.
  EXPECT_EQ(prp_client_property_enumerate(facade(), prp_property_enum_t(28), nullptr, nullptr),
            PRP_ERROR_ENUM_INTERNAL);
  EXPECT_EQ(prp_client_property_get(facade(), PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, nullptr, nullptr),
            PRP_ERROR_ENUM_INVALID_PARAMETER);
  EXPECT_EQ(prp_client_property_set(facade(), PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, nullptr),
            PRP_ERROR_ENUM_INVALID_PARAMETER);
  // A valid command, but not one of those that start or stop a stream by id.
  EXPECT_EQ(prp_client_stream_with_id_start_or_stop(facade(), PRP_COMMAND_ENUM_STREAM_START, 1),
            PRP_ERROR_ENUM_INTERNAL);
  EXPECT_EQ(prp_client_command(facade(), PRP_COMMAND_ENUM_PROCESS_FRAME, nullptr, nullptr, nullptr),
            PRP_ERROR_ENUM_NOT_SUPPORTED);
  EXPECT_EQ(prp_client_process_frame(facade(), nullptr), PRP_ERROR_ENUM_NOT_SUPPORTED);
  EXPECT_EQ(prp_client_stream_start(facade(), prp_stream_enum_t(38)), PRP_ERROR_ENUM_NOT_SUPPORTED);
  EXPECT_EQ(prp_client_stream_stop(facade(), prp_stream_enum_t(38)), PRP_ERROR_ENUM_NOT_SUPPORTED);
  // A refusal is told by its result alone, whereas the failed requests in LeanFaults also leave a
  // line.
  EXPECT_TRUE(client.lines().empty()) << ::testing::PrintToString(client.lines());
  // Property 28 is enumerable: it goes out.
  prp_client_property_enumerate(facade(), prp_property_enum_t(28), ignore_element, nullptr);
  ASSERT_TRUE(peer.wait_for_requests(before + 1));
  const std::vector<PrpPeerEvent> requests = peer.requests();
  // The exact count is the proof that nothing was sent: a frame from one of the refused calls
  // would have been logged ahead of this one and raised it.
  ASSERT_EQ(requests.size(), before + 1);
  EXPECT_EQ(requests.back().request_kind, 28);
}

TEST(LeanFacade, StorageAndDestroyedFacades) {
  // One byte less than the facade and its IPC part need together. The vector behind it is larger,
  // but create() is told the exact size.
  LeanClient short_storage("kavri-prp://nobody", PRP_CLIENT_FACADE_SIZE + PRP_CLIENT_IPC_SIZE - 1);
  EXPECT_EQ(short_storage.create(), PRP_ERROR_ENUM_INVALID_PARAMETER);
  // Too small even for the facade itself, before its IPC part is counted.
  LeanClient below_facade("kavri-prp://nobody", PRP_CLIENT_FACADE_SIZE - 1);
  EXPECT_EQ(below_facade.create(), PRP_ERROR_ENUM_INVALID_PARAMETER);
  // Nobody listens: the client is set up and its connect fails; nothing is left.
  LeanClient unreachable("kavri-prp://kavri-nobody-listens-" + std::to_string(getpid()));
  EXPECT_EQ(unreachable.create(), PRP_ERROR_ENUM_CONNECTION_FAILED);
  // Checked while the client still exists, so the failed create() has given back its memory
  // without help from the destructor.
  EXPECT_EQ(unreachable.allocator.live(), 0u);

  EXPECT_EQ(prp_client_stream_start(nullptr, PRP_STREAM_ENUM_GAZE_POINT), PRP_ERROR_ENUM_INVALID_PARAMETER);
  EXPECT_EQ(prp_client_process_subscriptions(nullptr), PRP_ERROR_ENUM_INVALID_PARAMETER);
  EXPECT_EQ(prp_client_acquire_wait_object(nullptr), nullptr);
  EXPECT_EQ(prp_client_destroy(nullptr), PRP_ERROR_ENUM_INVALID_PARAMETER);
  EXPECT_EQ(prp_client_enumerate_devices(logging_setup{}, nullptr, nullptr), PRP_ERROR_ENUM_CONNECTION_FAILED);
}

TEST_F(LeanPeerClient, ADestroyedFacadeGivesEightAndASecondDestroyIsHarmless) {
  connect();
  // The pointer leads into the client's own storage, which stays allocated until the test ends, so
  // the calls below still read valid memory. The harness keeps the pointer too and destroys it
  // once more in its destructor.
  prp_client_t* destroyed = facade();
  ASSERT_EQ(prp_client_destroy(destroyed), PRP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(prp_client_destroy(destroyed), PRP_ERROR_ENUM_INVALID_PARAMETER);
  EXPECT_EQ(prp_client_stream_start(destroyed, PRP_STREAM_ENUM_GAZE_POINT), PRP_ERROR_ENUM_INVALID_PARAMETER);
  EXPECT_EQ(prp_client_acquire_wait_object(destroyed), nullptr);
  prp_client_timesync_data_t sample{};
  EXPECT_EQ(prp_client_timesync(destroyed, &sample), PRP_ERROR_ENUM_INVALID_PARAMETER);
}

// The departures that keep requests in step, and the Part's own results:
// the request's result and the client's last line.
struct FaultRow {
  const char* name;
  PrpFaultAction action;
  // What it means depends on the action: for result it is the code the service answers with, for
  // close the number of bytes written before the connection is closed.
  int64_t value;
  prp_error_enum_t result;
  // When false, the test ends after the result and the line, with no further request on that
  // connection.
  bool connection_survives;
};

class LeanFaults : public LeanPeerClient, public ::testing::WithParamInterface<FaultRow> {};

TEST_P(LeanFaults, GiveTheirResultAndLine) {
  const FaultRow& row = GetParam();
  // A silent service ends the wait at the client's deadline: a short one here.
  // The library's own 30 s, which both clients take from one function, is
  // waited out once per CI run by the full client's silence test.
  const bool silent = row.action == PrpFaultAction::silence;
  // Must come before connect(), because create() is what hands the configuration over.
  if (silent) client.config.response_timeout_ms = 300;
  connect();
  // Added after the connect and tied to the stream start, so neither the device connect nor the
  // property request at the end meets it.
  PrpFault fault;
  fault.operation = PRP_OPERATION_ENUM_COMMAND_REQUEST;
  fault.kind = PRP_COMMAND_ENUM_STREAM_START;
  fault.action = row.action;
  fault.value = row.value;
  ASSERT_TRUE(peer.add_fault(fault));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(prp_client_stream_start(facade(), PRP_STREAM_ENUM_GAZE_POINT), row.result);
  // Bounded from below only: an earlier return would mean that the deadline was not waited for,
  // while a slow machine may take longer.
  if (silent) {
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  }
  // connect() cleared the log, so these lines belong to the request with the fault.
  const std::vector<std::string> lines = client.lines();
  if (row.result == PRP_ERROR_ENUM_NO_ERROR) {
    EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
  } else {
    ASSERT_FALSE(lines.empty());
    // Only the last line is fixed; others may come before it.
    EXPECT_EQ(lines.back(), lean_line(row.result));
  }
  if (!row.connection_survives) return;
  // The connection stays in step: the next request gets its own answer.
  float hz = 0;
  const auto on_value = [](const prp_property_union_t* v, void* user) {
    *static_cast<float*>(user) = v->advanced_gaze_output_frequency;
  };
  EXPECT_EQ(prp_client_property_get(facade(), PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, on_value, &hz),
            PRP_ERROR_ENUM_NO_ERROR);
  EXPECT_GT(hz, 0.f);
}

// The result alone does not tell whether the connection survives: WrongOperation and WrongKind
// give INTERNAL and survive, NewerWrongId and Garbage give INTERNAL and do not. Likewise
// CONNECTION_FAILED after Silence leaves the connection usable, and after CloseMidAnswer it does
// not. The first field becomes part of the test's name, so it must be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(
    Faults, LeanFaults,
    ::testing::Values(FaultRow{"Result", PrpFaultAction::result, 7, PRP_ERROR_ENUM_OPERATION_FAILED, true},
                      // An older answer is consumed; the real one behind it counts.
                      FaultRow{"LateThenReal", PrpFaultAction::late_then_real, 1, PRP_ERROR_ENUM_NO_ERROR, true},
                      FaultRow{"NewerWrongId", PrpFaultAction::wrong_id, 1, PRP_ERROR_ENUM_INTERNAL, false},
                      FaultRow{"WrongOperation", PrpFaultAction::wrong_operation, 6, PRP_ERROR_ENUM_INTERNAL, true},
                      FaultRow{"WrongKind", PrpFaultAction::wrong_kind, 4, PRP_ERROR_ENUM_INTERNAL, true},
                      // The service refused the request: its first word is the result.
                      FaultRow{"Refusal", PrpFaultAction::refuse, 6, PRP_ERROR_ENUM_UNKNOWN_OPERATION, true},
                      // No answer at all: the request gives up at its deadline.
                      FaultRow{"Silence", PrpFaultAction::silence, 0, PRP_ERROR_ENUM_CONNECTION_FAILED, true},
                      FaultRow{"CloseMidAnswer", PrpFaultAction::close, 10, PRP_ERROR_ENUM_CONNECTION_FAILED, false},
                      FaultRow{"Garbage", PrpFaultAction::garbage, 0, PRP_ERROR_ENUM_INTERNAL, false}),
    [](const ::testing::TestParamInfo<FaultRow>& info) { return std::string(info.param.name); });

// The service's own code reaches only the log; the caller of create() gets CONNECTION_FAILED for
// it.
TEST_F(LeanPeerClient, ConnectAnsweredWithEightClosesBothConnections) {
  PrpFault fault;
  fault.operation = PRP_OPERATION_ENUM_COMMAND_REQUEST;
  fault.kind = PRP_COMMAND_ENUM_DEVICE_CONNECT;
  fault.action = PrpFaultAction::result;
  fault.value = PRP_ERROR_ENUM_INVALID_PARAMETER;
  // The fault has to be in place before create(), which sends the device connect itself.
  ASSERT_TRUE(peer.add_fault(fault));
  EXPECT_EQ(client.create(), PRP_ERROR_ENUM_CONNECTION_FAILED);
  EXPECT_EQ(client.lines(), std::vector<std::string>{lean_line(PRP_ERROR_ENUM_INVALID_PARAMETER)});
  // The peer notices the closing in its own time, so the events are awaited. Two disconnections
  // are expected, one each for the command and the subscription connection.
  EXPECT_TRUE(peer.wait_for([](const std::vector<PrpPeerEvent>& events) {
    int closed = 0;
    for (const PrpPeerEvent& event : events) closed += event.kind == kavri_test::PrpPeerEventKind::disconnected;
    return closed == 2;
  }));
}

// Handed-out URLs only as the local schemes within their 128-byte slots (no
// in-process scheme in the lean library), and a missing client id: each fails
// the connect, sends no device connect and leaves no connection open.
TEST_F(LeanPeerClient, HandedOutConnectionsMustBeLocalAndFitTheirSlots) {
  // The scheme takes 15 characters and 15 + 113 = 128, so the text alone fills the slot and leaves
  // no room for its terminator.
  const std::string long_url = "prp-internal://" + std::string(113, 'a');  // 128 characters
  const struct {
    const char* name;
    kavri_test::PrpHandshakeScript script;
    // With 1, only the command connection was opened, so both URLs are checked before the
    // subscription connection is made, even when the time-sync URL is the bad one. The missing id
    // is found after that, hence 2.
    int connections;  // opened by the client before it gave up
  } cases[] = {
      {"in-process subscription", {std::string("prp-embedded://x"), std::nullopt, std::nullopt}, 1},
      {"time sync over another scheme", {std::nullopt, std::string("kavri-vlp://x"), std::nullopt}, 1},
      {"subscription URL of 128 characters", {long_url, std::nullopt, std::nullopt}, 1},
      {"no client id", {std::nullopt, std::nullopt, -1}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(peer.set_handshake(c.script));
    // Drops the events of the case before, since the connections are counted from zero for each
    // case.
    peer.clear_events();
    // Each case has a client of its own; the fixture's client is never connected in this test.
    LeanClient refused(peer.url());
    EXPECT_EQ(refused.create(), PRP_ERROR_ENUM_CONNECTION_FAILED);
    EXPECT_TRUE(peer.requests().empty()) << "no device connect was sent";
    // The refused client is still in scope, so it is the failed create() that closes the
    // connections and not the destructor. Equal counts mean that none stays open.
    EXPECT_TRUE(peer.wait_for([&](const std::vector<PrpPeerEvent>& events) {
      int connected = 0, disconnected = 0;
      for (const PrpPeerEvent& event : events) {
        connected += event.kind == kavri_test::PrpPeerEventKind::connected;
        disconnected += event.kind == kavri_test::PrpPeerEventKind::disconnected;
      }
      return connected == c.connections && disconnected == c.connections;
    }));
    // Puts working URLs back, so that the next case departs from a good handshake in one point
    // only.
    ASSERT_TRUE(peer.set_handshake({peer.subscription_url(), peer.timesync_url(), std::nullopt}));
  }
}

TEST_F(LeanPeerClient, ALargeRequestDoublesTheBufferOnceAndLaterOnesAllocateNothing) {
  connect();
  // More than 16,384 bytes but well under 32,768, so a single doubling makes room for the request.
  std::vector<uint8_t> data(20000, 0x5a);
  prp_command_request_union_t request{};
  // The request only points at the vector, which must stay alive and unchanged through both sends.
  request.custom.data = {data.data(), data.size()};
  // Only the growth from here on is counted, so allocations made during the connect do not matter.
  const size_t before = client.allocator.allocations();
  prp_client_command(facade(), PRP_COMMAND_ENUM_CUSTOM, &request, nullptr, nullptr);
  // 16,384, then 32,768.
  EXPECT_EQ(client.allocator.allocations() - before, 2u);
  // Of the two buffers just the larger is left; the first was released when it was replaced.
  EXPECT_EQ(client.allocator.live(), 1u);
  const size_t grown = client.allocator.allocations();
  prp_client_command(facade(), PRP_COMMAND_ENUM_CUSTOM, &request, nullptr, nullptr);
  prp_client_stream_start(facade(), PRP_STREAM_ENUM_GAZE_POINT);
  // The grown buffer is kept between requests, so neither a second large one nor a small one
  // allocates.
  EXPECT_EQ(client.allocator.allocations(), grown);
}

}  // namespace
