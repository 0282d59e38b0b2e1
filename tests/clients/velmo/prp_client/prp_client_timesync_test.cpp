// The time-sync channel against the PRP service peer (its own process, real
// sockets): the connection opened on first use, the request on the wire, the
// late answer drained before the next exchange, and which failures close the
// connection and which keep it.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/clients/velmo/prp_client/prp_client_test_support.h"
#include "tests/peers/prp_service_peer.h"
#include "tests/support/golden.h"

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

// Command request 22 TIMESTAMP_GET with transaction id 1 at the latest version.
const char* const kFirstRequest = R"(
  4B 50 52 50  # magic "KPRP"
  28 00 00 00  # body length 40
  63 50 52 50  # check word 40 ^ 0x5052504B
  0C 00 00 00  # header fixed section, size 12
  01 00 00 00  # transaction id 1
  09 00 00 00  # operation 9, command request
  04 00 00 00  # header variable section, empty
  08 00 00 00  # kind fixed section, size 8
  16 00 00 00  # command 22 TIMESTAMP_GET
  04 00 00 00  # kind variable section, empty
  04 00 00 00  # request fixed section, size 4 (no fields)
  04 00 00 00  # request variable section, empty
  00 00 00 00  # terminator
)";

class Timesync : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(peer.start()) << peer.error(); }
  void connect() {
    ASSERT_EQ(harness.create(), PRP_ERROR_ENUM_NO_ERROR) << ::testing::PrintToString(messages(harness.log));
    harness.log.clear();
  }
  prp_client_t* client() { return harness.client(); }
  prp_error_enum_t exchange() { return prp_client_timesync(client(), &sample); }
  // Works on a given list so that a predicate of wait_for() can count the events it is handed; the
  // overload below counts the peer's current ones.
  static size_t timesync_connections(const std::vector<PrpPeerEvent>& events) {
    return static_cast<size_t>(std::count_if(events.begin(), events.end(), [](const PrpPeerEvent& e) {
      return e.kind == PrpPeerEventKind::connected && e.channel == PrpChannel::timesync;
    }));
  }
  size_t timesync_connections() { return timesync_connections(peer.events()); }
  // Ids in the order the peer received the requests, which shows whether the client counts on or
  // starts again.
  std::vector<uint32_t> timesync_ids() {
    std::vector<uint32_t> ids;
    for (const PrpPeerEvent& request : peer.requests(PrpChannel::timesync)) ids.push_back(request.transaction_id);
    return ids;
  }
  std::string last_line() {
    const std::vector<std::string> lines = messages(harness.log);
    // An empty log gives an empty string, so a comparison fails plainly instead of calling back()
    // on nothing.
    return lines.empty() ? "" : lines.back();
  }

  PrpServicePeer peer;
  ClientHarness harness{peer.url()};
  prp_client_timesync_data_t sample{};
};

TEST_F(Timesync, TheFirstExchangeOpensTheConnectionAndReadsTheDeviceClock) {
  ASSERT_TRUE(peer.set_device_clock(5000000, 0, 0));
  connect();
  // Creation leaves the channel closed; both the client's pointer and the peer's events show it.
  EXPECT_EQ(client()->timesync_connection, nullptr);
  EXPECT_EQ(timesync_connections(), 0u);

  ASSERT_EQ(exchange(), PRP_ERROR_ENUM_NO_ERROR) << ::testing::PrintToString(messages(harness.log));
  EXPECT_NE(client()->timesync_connection, nullptr);
  EXPECT_LE(sample.host_time_before_us, sample.host_time_after_us);
  // The device's time must lie between the device clock at the two host times around the exchange.
  // These bounds hold however long the exchange takes, so no tolerance is needed.
  EXPECT_GE(sample.device_time_us, peer.device_time(sample.host_time_before_us));
  EXPECT_LE(sample.device_time_us, peer.device_time(sample.host_time_after_us));
  // The peer runs in its own process and its record of the request may come later than its answer,
  // so the test waits before indexing the list.
  ASSERT_TRUE(peer.wait_for_requests(1, PrpChannel::timesync));
  // The whole frame is compared, transaction id 1 included: ids on this channel start at 1
  // although the device connect has already used the command channel.
  EXPECT_EQ(peer.requests(PrpChannel::timesync)[0].bytes, kavri_test::parse_golden(kFirstRequest));

  // The connection stays for the next exchange, which counts on.
  ASSERT_EQ(exchange(), PRP_ERROR_ENUM_NO_ERROR);
  ASSERT_TRUE(peer.wait_for_requests(2, PrpChannel::timesync));
  EXPECT_EQ(timesync_ids(), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(timesync_connections(), 1u);
  EXPECT_TRUE(peer.requests(PrpChannel::command).size() == 1) << "only the device connect";
}

TEST_F(Timesync, WithoutATimesyncUrlEveryExchangeFails) {
  PrpHandshakeScript script;
  script.timesync_url = "";
  // Must come before connect(), as the handshake takes place while the client is created.
  ASSERT_TRUE(peer.set_handshake(script));
  connect();
  EXPECT_EQ(exchange(), PRP_ERROR_ENUM_OPERATION_FAILED);
  EXPECT_EQ(client()->timesync_connection, nullptr);
  EXPECT_EQ(last_line(), line_of(PRP_ERROR_ENUM_OPERATION_FAILED));
  const std::vector<std::string> lines = messages(harness.log);
  // The reason is logged before the overall result: the connection failure is found among the
  // lines, while the failed operation is the last.
  EXPECT_NE(std::find(lines.begin(), lines.end(), line_of(PRP_ERROR_ENUM_CONNECTION_FAILED)), lines.end());
}

TEST_F(Timesync, ALateAnswerIsDrainedAndNeverTakenForTheNextExchange) {
  connect();
  PrpFault hold;
  hold.channel = PrpChannel::timesync;
  hold.action = PrpFaultAction::hold;
  // The peer receives the request but keeps its answer back, so the first exchange runs into its
  // time limit.
  ASSERT_TRUE(peer.add_fault(hold));
  EXPECT_EQ(exchange(), PRP_ERROR_ENUM_OPERATION_FAILED);
  EXPECT_NE(client()->timesync_connection, nullptr) << "a wait that timed out keeps the connection";

  ASSERT_TRUE(peer.release_held());
  transport_wait_object_t* object = transport_client_get_wait_object(client()->timesync_connection);
  // The next exchange can only drain what has arrived. Without this wait it might start before the
  // late answer is there, and the test would no longer cover draining.
  ASSERT_EQ(transport_wait(&object, 1, 10000000, nullptr), TRANSPORT_ERROR_NO_ERROR) << "the late answer is there";

  harness.log.clear();
  ASSERT_EQ(exchange(), PRP_ERROR_ENUM_NO_ERROR) << ::testing::PrintToString(messages(harness.log));
  ASSERT_TRUE(peer.wait_for_requests(2, PrpChannel::timesync));
  // The exchange that timed out has used up id 1. The next one sends 2, so the late answer doesn't
  // match it even by number.
  EXPECT_EQ(timesync_ids(), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(timesync_connections(), 1u);
}

// Only the plain timeout leaves the connection open. The other failures close it, even where the
// real answer follows the earlier one, so the next exchange starts on a fresh stream.
TEST_F(Timesync, EachFailureKeepsOrClosesTheConnectionAsItShould) {
  connect();
  // What value means depends on the action: a result code for result, and a distance between
  // transaction ids for wrong_id, where -1 gives the id before the expected one.
  const struct {
    const char* name;
    PrpFaultAction action;
    int64_t value;
    bool keeps_connection;
  } cases[] = {
      {"no answer within the wait", PrpFaultAction::silence, 0, true},
      {"a non-zero result", PrpFaultAction::result, PRP_ERROR_ENUM_NOT_SUPPORTED, false},
      {"an earlier transaction id", PrpFaultAction::wrong_id, -1, false},
      {"an earlier answer before the real one", PrpFaultAction::late_then_real, 1, false},
      {"the peer closes", PrpFaultAction::close, 0, false},
      {"undecodable bytes", PrpFaultAction::garbage, 0, false},
  };
  // Opens the connection beforehand, so each fault meets an established one and the count starts
  // at 1.
  ASSERT_EQ(exchange(), PRP_ERROR_ENUM_NO_ERROR);
  size_t connections = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PrpFault fault;
    fault.channel = PrpChannel::timesync;
    fault.action = c.action;
    fault.value = c.value;
    // A fault is used up by one request, which lets the exchange after it succeed without removing
    // anything.
    ASSERT_TRUE(peer.add_fault(fault));
    harness.log.clear();
    EXPECT_EQ(exchange(), PRP_ERROR_ENUM_OPERATION_FAILED);
    EXPECT_EQ(last_line(), line_of(PRP_ERROR_ENUM_OPERATION_FAILED));
    // A closed connection is seen as a null pointer in the client, and that null makes the next
    // exchange open a new one.
    EXPECT_EQ(client()->timesync_connection != nullptr, c.keeps_connection);
    // The next exchange goes through, on a new connection after a close.
    ASSERT_EQ(exchange(), PRP_ERROR_ENUM_NO_ERROR) << ::testing::PrintToString(messages(harness.log));
    // The first case leaves the count at 1 and each of the five others adds one, ending at 6.
    if (!c.keeps_connection) ++connections;
    // The peer may report a connection late, so the test first waits for enough of them; the exact
    // comparison afterwards catches a reconnection too many.
    EXPECT_TRUE(peer.wait_for(
        [&](const std::vector<PrpPeerEvent>& events) { return timesync_connections(events) >= connections; }));
    EXPECT_EQ(timesync_connections(), connections);
  }
}

}  // namespace
