// Servers against raw clients written from the handshake byte tables: the
// replies and events of the vesp and PRP handshakes, the clients that are
// dropped without an event, the reply limits, and who may connect.
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flavor/flavor.h"

#include "protocols/transport/src/transport.h"
#include "tests/peers/raw_socket_peer.h"
#include "tests/support/log_recorder.h"
#include "tests/support/unique_names.h"
#include "tests/transport/interface_test_support.h"

namespace {

using kavri_test::Fd;
using kavri_test::raw_read;
using kavri_test::raw_send_all;
using kavri_test::ServerEvents;
using kavri_test::Storage;

// The iterator range keeps zero bytes, so binary replies can be compared whole with a string
// literal of stated length.
std::string bytes_of(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The PRP first message {1, 20001, empty text}.
const std::string kPrpFirst("\x01\x00\x00\x00\x21\x4e\x00\x00\x00", 9);

// Owns one server together with all it uses: its memory, the events it reports and the log it
// writes to. Tests call start first, then connect clients and pump the server by hand, since
// nothing here runs it in the background.
class TransportServerTest : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, so the server is gone before its storage, and also
  // after an ASSERT has cut a test short. Tests that create no server in the member leave it null
  // and skip this.
  void TearDown() override {
    if (server) {
      EXPECT_EQ(transport_server_destroy(server), TRANSPORT_ERROR_NO_ERROR);
    }
  }

  // The scheme is passed with its "://", and a unique name is added so that servers of parallel
  // runs do not meet. The default of two clients matches the size of the storage member; more
  // clients would need more storage.
  void start(const std::string& scheme, int clients = 2) {
    name = kavri_test::unique_name("server-");
    ASSERT_EQ(kavri_test::create_server(&server, scheme + name, TRANSPORT_MODE_PRP_COMMAND, clients, storage.get(),
                                        storage.size(), log.setup("transport")),
              TRANSPORT_ERROR_NO_ERROR);
    // The server is built inside the caller's memory, so the handle is the storage address itself.
    ASSERT_EQ(server, storage.get());
  }

  // Connects to the bare name, which fits the schemes that listen under it unchanged. A kavri-prp
  // server listens under a prefixed name and can't be reached this way.
  Fd connect_raw() {
    Fd fd = kavri_test::raw_unix_connect(name);
    EXPECT_TRUE(fd.valid());
    return fd;
  }

  // The server closes the raw client: its end of stream comes with no byte.
  void expect_dropped(Fd& fd) {
    // End of stream also counts as readable. The wait is zero because the server runs on this same
    // thread: a blocking wait here would keep it from ever closing the connection.
    ASSERT_TRUE(kavri_test::pump_until(server, events, [&] { return kavri_test::raw_wait_readable(fd.get(), 0); }));
    char byte;
    // Zero means an orderly close. A stray reply byte would give 1 and a socket error -1, so both
    // fail the check.
    EXPECT_EQ(recv(fd.get(), &byte, 1, 0), 0);
  }

  Storage storage{TRANSPORT_SERVER_STORAGE_SIZE(2)};
  transport_server_t* server = nullptr;
  std::string name;
  ServerEvents events;
  kavri_test::LogRecorder log;
};

// Walks one client through its whole life, connect, data, close, while a second one shows that
// slots are numbered in order. The argument of count is the event kind as a number: 0 is data, 1 a
// connected client, 2 a disconnected one.
TEST_F(TransportServerTest, VespRepliesTheSlotIndexAndReportsTheClient) {
  start("kavri-vesp://");
  Fd first = connect_raw();
  Fd second = connect_raw();
  ASSERT_TRUE(raw_send_all(first.get(), "\x11\x27\x00\x00\x67\x12\x00\x00", 8));  // {10001, 4711}
  // Waiting for the first client's event before the second one sends fixes the order of the events
  // checked below.
  ASSERT_TRUE(kavri_test::pump_until(server, events, [&] { return events.count(1) == 1; }));
  ASSERT_TRUE(raw_send_all(second.get(), "\x12\x27\x00\x00\x68\x12\x00\x00", 8));  // {10002, 4712}
  ASSERT_TRUE(kavri_test::pump_until(server, events, [&] { return events.count(1) == 2; }));
  EXPECT_EQ(bytes_of(raw_read(first.get(), 4)), std::string("\x00\x00\x00\x00", 4));
  // The reply is the slot index as four little-endian bytes, so the second client reads 01 00 00
  // 00 for index 1.
  EXPECT_EQ(bytes_of(raw_read(second.get(), 4)), std::string("\x01\x00\x00\x00", 4));
  ASSERT_EQ(events.events.size(), 2u);
  EXPECT_EQ(events.events[0].client, 0);
  EXPECT_EQ(events.events[0].process_id, 4711);
  EXPECT_EQ(events.events[0].mode, 10001);
  EXPECT_EQ(events.events[1].client, 1);
  EXPECT_EQ(events.events[1].mode, 10002);

  // Connected: bytes are data events; a peer that closes is reported once.
  ASSERT_TRUE(raw_send_all(first.get(), "abc", 3));
  ASSERT_TRUE(kavri_test::pump_until(server, events, [&] { return events.count(0) == 1; }));
  EXPECT_EQ(events.events.back().data, "abc");
  EXPECT_EQ(events.events.back().client, 0);
  // Closes the descriptor, which the server sees as end of stream.
  first.reset();
  ASSERT_TRUE(kavri_test::pump_until(server, events, [&] { return events.count(2) == 1; }));
  EXPECT_EQ(events.events.back().client, 0);
  // The index stays valid for this call after the peer's close has been reported.
  EXPECT_EQ(transport_server_disconnect_client(server, 0), TRANSPORT_ERROR_NO_ERROR);
  // The lean library notes the disconnection; the full one logs nothing.
  if constexpr (kavri::flavor::lean) {
    const auto entries = log.entries();
    // The recorder has been listening since start, so one entry in all also shows that connecting
    // and receiving data log nothing.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, LOGGING_LEVEL_INFO);
    EXPECT_EQ(entries[0].message, "client (0) disconnected");
  } else {
    EXPECT_EQ(log.size(), 0u);
  }
}

// The handshake takes two rounds: the first message is answered with the number 1, then the
// process id makes the server ask its callback for items 0, 1 and 2 and send them as one reply.
// The client counts as connected only after that.
TEST_F(TransportServerTest, PrpRepliesFromTheItemsAndReportsTheClient) {
  start("prp-internal://");
  // These are the answers ServerEvents gives to the item requests: the integer for item 0, the
  // texts for items 1 and 2.
  events.integer = 9;
  events.text_1 = "prp-internal://sub";
  events.text_2 = "prp-internal://ts";
  Fd fd = connect_raw();
  ASSERT_TRUE(raw_send_all(fd.get(), kPrpFirst.data(), kPrpFirst.size()));
  ASSERT_TRUE(kavri_test::pump_until(server, events, [&] { return kavri_test::raw_wait_readable(fd.get(), 0); }));
  EXPECT_EQ(bytes_of(raw_read(fd.get(), 4)), std::string("\x01\x00\x00\x00", 4));
  // Accepting the first message alone is not reported, and the items are not asked for yet.
  EXPECT_TRUE(events.events.empty());

  ASSERT_TRUE(raw_send_all(fd.get(), "\x39\x30\x00\x00", 4));  // process id 12345
  ASSERT_TRUE(kavri_test::pump_until(server, events, [&] { return events.count(1) == 1; }));
  // The integer has no terminator but each text ends in a zero byte: 4 + 18 + 1 + 17 + 1 = 41
  // bytes. The explicit lengths are needed because a plain literal would stop at its first zero.
  const std::string reply = std::string("\x09\x00\x00\x00", 4) + "prp-internal://sub" + std::string(1, '\0') +
                            "prp-internal://ts" + std::string(1, '\0');
  EXPECT_EQ(bytes_of(raw_read(fd.get(), reply.size())), reply);
  // Three item requests in ascending order, then the connected event; the order is part of what is
  // checked.
  ASSERT_EQ(events.events.size(), 4u);
  for (int item = 0; item < 3; ++item) {
    EXPECT_EQ(events.events[item].kind, TRANSPORT_SERVER_EVENT_HANDSHAKE_ITEM_REQUEST);
    EXPECT_EQ(events.events[item].item, item);
  }
  EXPECT_EQ(events.events[3].kind, TRANSPORT_SERVER_EVENT_CLIENT_CONNECTED);
  EXPECT_EQ(events.events[3].process_id, 12345);
  EXPECT_EQ(events.events[3].mode, 20001);
}

// Bytes that break the protocol close the connection and make no event.
struct BadMessage {
  // Becomes the suffix of the test name, so it must be unique in the suite and hold only letters
  // and digits.
  const char* name;
  const char* scheme;
  std::string first;
  std::string second;  // sent once the first was accepted, if not empty
};

class BadMessageTest : public TransportServerTest, public ::testing::WithParamInterface<BadMessage> {};

TEST_P(BadMessageTest, DropsTheClientWithoutEvent) {
  start(GetParam().scheme);
  Fd fd = connect_raw();
  ASSERT_TRUE(raw_send_all(fd.get(), GetParam().first.data(), GetParam().first.size()));
  if (!GetParam().second.empty()) {
    ASSERT_TRUE(kavri_test::pump_until(server, events, [&] { return kavri_test::raw_wait_readable(fd.get(), 0); }));
    // The four accepting bytes must be taken off the stream, or expect_dropped would read one of
    // them instead of the end of stream.
    ASSERT_EQ(raw_read(fd.get(), 4).size(), 4u);
    ASSERT_TRUE(raw_send_all(fd.get(), GetParam().second.data(), GetParam().second.size()));
  }
  expect_dropped(fd);
  // Handshake item requests are left out of this sum; it covers connected, disconnected and data
  // events.
  EXPECT_EQ(events.count(1) + events.count(2) + events.count(0), 0u);

  // The slot is free again: a well-behaved client still gets in.
  Fd next = connect_raw();
  // For vesp this is {10001, 1}. Either way the server answers with four bytes, the slot index or
  // the accepting 1, so one check serves both schemes.
  const std::string hello = std::string(GetParam().scheme) == "kavri-vesp://"
                                ? std::string("\x11\x27\x00\x00\x01\x00\x00\x00", 8)
                                : kPrpFirst;
  ASSERT_TRUE(raw_send_all(next.get(), hello.data(), hello.size()));
  ASSERT_TRUE(kavri_test::pump_until(server, events, [&] { return kavri_test::raw_wait_readable(next.get(), 0); }));
  EXPECT_EQ(raw_read(next.get(), 4).size(), 4u);
}

// The unknown mode is 0x2713 = 10003, one past the modes 10001 and 10002 accepted above. The
// eight-byte PRP message lacks only the zero that ends its empty text. In the unterminated one the
// literal is split before "ab", since a and b are hex digits and would otherwise be read as part
// of the \x00 escape. Short messages are dropped as they arrive; the server doesn't wait for the
// rest.
INSTANTIATE_TEST_SUITE_P(
    Messages, BadMessageTest,
    ::testing::Values(
        BadMessage{"VespUnknownMode", "kavri-vesp://", std::string("\x13\x27\x00\x00\x67\x12\x00\x00", 8), ""},
        BadMessage{"VespShort", "kavri-vesp://", std::string("\x11\x27\x00\x00", 4), ""},
        BadMessage{"PrpEightBytes", "prp-internal://", std::string("\x01\x00\x00\x00\x21\x4e\x00\x00", 8), ""},
        BadMessage{"PrpTextNotTerminated", "prp-internal://", std::string("\x01\x00\x00\x00\x21\x4e\x00\x00" "ab", 10), ""},
        BadMessage{"PrpFirstWordZero", "prp-internal://", std::string("\x00\x00\x00\x00\x21\x4e\x00\x00\x00", 9), ""},
        BadMessage{"PrpShortProcessId", "prp-internal://", kPrpFirst, std::string("\x39\x30\x00", 3)}),
    [](const ::testing::TestParamInfo<BadMessage>& info) { return std::string(info.param.name); });

// The reply {integer, text 1, text 2}: text 1 + 5 and the whole reply must
// stay within 256 bytes; a refused item drops the client too.
struct ReplyCase {
  const char* name;
  // Lengths without the terminating zeros.
  size_t length_1, length_2;
  int refuse;  // item the callback refuses, or -1
  bool connects;
};

class ReplyLimitTest : public TransportServerTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyLimitTest, ConnectsOnlyWithinTheLimits) {
  start("prp-internal://");
  events.text_1.assign(GetParam().length_1, 'a');
  events.text_2.assign(GetParam().length_2, 'b');
  if (GetParam().refuse >= 0) events.refuse.push_back(GetParam().refuse);
  Fd fd = connect_raw();
  ASSERT_TRUE(raw_send_all(fd.get(), kPrpFirst.data(), kPrpFirst.size()));
  ASSERT_TRUE(kavri_test::pump_until(server, events, [&] { return kavri_test::raw_wait_readable(fd.get(), 0); }));
  ASSERT_EQ(raw_read(fd.get(), 4).size(), 4u);
  ASSERT_TRUE(raw_send_all(fd.get(), "\x01\x00\x00\x00", 4));
  if (GetParam().connects) {
    ASSERT_TRUE(kavri_test::pump_until(server, events, [&] { return events.count(1) == 1; }));
    // The 6 is four bytes of integer plus one terminator for each of the two texts.
    EXPECT_EQ(raw_read(fd.get(), GetParam().length_1 + GetParam().length_2 + 6).size(),
              GetParam().length_1 + GetParam().length_2 + 6);
  } else {
    // Since no byte may come before the end of stream, a reply that is too long must not be sent
    // in part.
    expect_dropped(fd);
    EXPECT_EQ(events.count(1), 0u);
  }
}

// With the 6 fixed bytes, 250 + 0 and 100 + 150 give exactly 256 and connect, while 251 + 0 and
// 100 + 151 give 257 and are dropped. Items 0 and 2 are refused in turn, so both the integer and a
// text are covered.
INSTANTIATE_TEST_SUITE_P(Replies, ReplyLimitTest,
                         ::testing::Values(ReplyCase{"WholeReplyAt256", 250, 0, -1, true},
                                           ReplyCase{"FirstTextOverLimit", 251, 0, -1, false},
                                           ReplyCase{"BothTextsAt256", 100, 150, -1, true},
                                           ReplyCase{"BothTextsOver256", 100, 151, -1, false},
                                           ReplyCase{"RefusedItemZero", 1, 1, 0, false},
                                           ReplyCase{"RefusedItemTwo", 1, 1, 2, false}),
                         [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

// Our own client against our own server on one thread: the client's waits
// pump the server through the progress function, as the embedded service is
// pumped.
struct ClientOfServer {
  // The client lives in this memory, so the destructor must destroy it before the members go.
  Storage storage{TRANSPORT_CLIENT_STORAGE_SIZE};
  transport_client_t* client = nullptr;
  std::vector<transport_handshake_data_t> items;
  // Runs parallel to items, with an empty string for an integer, so the same index fits both. The
  // texts are copied during the callback, and checks needn't follow pointers kept in items.
  std::vector<std::string> texts;

  // The server must be pumped from inside create_client: the call waits for handshake replies that
  // only this thread can produce. The pump is a local that points at the caller's server and
  // events.
  transport_error_t connect(const std::string& url, transport_server_t* server, ServerEvents& events) {
    kavri_test::ServerPump pump{server, &events};
    return kavri_test::create_client(&client, url, TRANSPORT_MODE_PRP_SUBSCRIPTION, 10'000'000, take, this, &pump,
                                     storage.get(), storage.size(), logging_setup{});
  }
  // Static so that it can be passed as a plain callback; the object comes back through the user
  // pointer.
  static void take(const transport_handshake_data_t* items, int count, void* user) {
    auto* self = static_cast<ClientOfServer*>(user);
    for (int i = 0; i < count; ++i) {
      self->items.push_back(items[i]);
      // The text is read only for items that are not integers, as the kind decides which part of
      // value is set.
      self->texts.push_back(items[i].kind == TRANSPORT_HANDSHAKE_INTEGER ? "" : items[i].value.text);
    }
  }
  ~ClientOfServer() {
    // Tests the handle and not the result of connect, because a failed handshake also hands out a
    // client that has to be destroyed.
    if (client) transport_client_destroy(client);
  }
};

TEST_F(TransportServerTest, OurClientCompletesWithOurServer) {
  start("prp-internal://");
  events.integer = 42;
  events.text_1 = "prp-internal://s";
  events.text_2 = "prp-internal://t";
  ClientOfServer ours;
  ASSERT_EQ(ours.connect("prp-internal://" + name, server, events), TRANSPORT_ERROR_NO_ERROR);
  // The server's event is waited for, as the client's success alone doesn't show that the server
  // has reported it.
  ASSERT_TRUE(kavri_test::pump_until(server, events, [&] { return events.count(1) == 1; }));
  // Both ends live in this process, so the id the client sends is our own.
  EXPECT_EQ(events.events.back().process_id, getpid());
  // This is the subscription mode the client asked for, not the command mode the server was
  // created with.
  EXPECT_EQ(events.events.back().mode, 20002);
  ASSERT_EQ(ours.items.size(), 3u);
  EXPECT_EQ(ours.items[0].value.integer, 42);
  EXPECT_EQ(ours.texts[1], "prp-internal://s");
  EXPECT_EQ(ours.texts[2], "prp-internal://t");
}

TEST_F(TransportServerTest, RefusedItemFailsOurClientsHandshakeAndHandsItOut) {
  start("prp-internal://");
  events.refuse.push_back(2);
  ClientOfServer ours;
  // Unlike server creation, which leaves its out pointer null on failure, this failure still sets
  // the client.
  EXPECT_EQ(ours.connect("prp-internal://" + name, server, events), TRANSPORT_ERROR_CONNECTION_FAILED);
  EXPECT_EQ(ours.client, ours.storage.get());
  // Items 0 and 1 were not refused, yet none is delivered: the client's callback gets nothing from
  // a broken handshake.
  EXPECT_TRUE(ours.items.empty());
  EXPECT_EQ(events.count(1), 0u);
}

// A child process connects with raw calls and reports what came back: 0 the
// server closed without a byte, 1 the handshake completed, 2 anything else.
int child_handshake(const std::string& name) {
  Fd fd = kavri_test::raw_unix_connect(name);
  if (!fd.valid()) return 2;
  // The server may have closed already; what the read finds tells.
  raw_send_all(fd.get(), kPrpFirst.data(), kPrpFirst.size());
  // An empty result is how a refusal shows up, since the server closes without sending.
  const auto accepted = raw_read(fd.get(), 4);
  if (accepted.empty()) return 0;
  // The process id sent is 1, not the child's own; the handshake completes all the same.
  if (accepted.size() != 4 || !raw_send_all(fd.get(), "\x01\x00\x00\x00", 4)) return 2;
  // With both texts empty the reply is four bytes of integer and two terminators.
  return raw_read(fd.get(), 6).size() == 6 ? 1 : 2;
}

class OwnProcessTest : public TransportServerTest {
 protected:
  // Runs child_handshake in another process while this one pumps the server.
  int foreign_handshake() {
    // The child gets a copy of the whole fixture. It leaves by _exit so that neither TearDown nor
    // the test runner's own shutdown runs a second time there.
    const pid_t child = fork();
    if (child == 0) _exit(child_handshake(name));
    int status = -1;
    // WNOHANG is essential: the child waits for replies that this process has to send, so a
    // blocking waitpid would leave both waiting for each other.
    kavri_test::pump_until(server, events, [&] { return waitpid(child, &status, WNOHANG) == child; });
    // The starting value -1 does not read as a normal exit, so a child that was never reaped gives
    // -1, as does one killed by a signal. That can't be mistaken for the codes 0 to 2.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(OwnProcessTest, EmbeddedServerRefusesOtherProcessesAndServesItsOwn) {
  if constexpr (kavri::flavor::lean) {
    // The lean library serves no in-process scheme.
    transport_server_t* out = nullptr;
    EXPECT_EQ(kavri_test::create_server(&out, "prp-embedded://x", TRANSPORT_MODE_PRP_COMMAND, 2, storage.get(),
                                        storage.size(), logging_setup{}),
              TRANSPORT_ERROR_INVALID_PARAMETER);
    // The member server is still null, so TearDown has nothing to destroy.
    return;
  }
  start("prp-embedded://");
  EXPECT_EQ(foreign_handshake(), 0);
  EXPECT_TRUE(events.events.empty());
  const auto entries = log.entries();
  // The refused client makes no event; this one error entry is the only trace of it.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, LOGGING_LEVEL_ERROR);
  EXPECT_EQ(entries[0].tags, std::vector<std::string>{"transport"});

  ClientOfServer ours;
  // The same server still takes a client from its own process after turning the other one away.
  EXPECT_EQ(ours.connect("prp-embedded://" + name, server, events), TRANSPORT_ERROR_NO_ERROR);
}

TEST_F(OwnProcessTest, OnlyAMarkedInternalServerRefusesOtherProcesses) {
  start("prp-internal://");
  // The control case: without the mark, another process completes the handshake.
  EXPECT_EQ(foreign_handshake(), 1);
  EXPECT_EQ(transport_server_accept_own_process_only(server), TRANSPORT_ERROR_NO_ERROR);
  // The mark takes effect on a server that is already listening, for connections made after it.
  EXPECT_EQ(foreign_handshake(), 0);
  EXPECT_EQ(transport_server_accept_own_process_only(nullptr), TRANSPORT_ERROR_INVALID_PARAMETER);
}

struct CreateCase {
  const char* name;
  std::string url;
  int clients;
  // The size told to the server, not the size allocated. The test always allocates for two
  // clients, so a case can claim less without touching memory it doesn't own.
  unsigned long storage_size;
  transport_error_t expected;
};

class ServerCreateTest : public TransportServerTest, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(ServerCreateTest, RefusesWithoutSettingOut) {
  Storage big(TRANSPORT_SERVER_STORAGE_SIZE(2));
  // Starts null and must stay so, which tells a caller that there is nothing to destroy.
  transport_server_t* out = nullptr;
  EXPECT_EQ(kavri_test::create_server(&out, GetParam().url, TRANSPORT_MODE_PRP_COMMAND, GetParam().clients, big.get(),
                                      GetParam().storage_size, logging_setup{}),
            GetParam().expected);
  EXPECT_EQ(out, nullptr);
}

// 1025 clients with storage for two gives an invalid parameter and not a small buffer, so the
// count is judged before the storage. The 247 letters make 256 with the nine of "KAVRIPRP-". That
// name and the zel and binders schemes fail as internal errors, while the other schemes that are
// not served count as invalid parameters.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerCreateTest,
    ::testing::Values(
        CreateCase{"NoClients", "prp-internal://x", 0, TRANSPORT_SERVER_STORAGE_SIZE(2), TRANSPORT_ERROR_INVALID_PARAMETER},
        CreateCase{"TooManyClients", "prp-internal://x", 1025, TRANSPORT_SERVER_STORAGE_SIZE(2),
                   TRANSPORT_ERROR_INVALID_PARAMETER},
        CreateCase{"StorageOneByteShort", "prp-internal://x", 2, TRANSPORT_SERVER_STORAGE_SIZE(2) - 1,
                   TRANSPORT_ERROR_BUFFER_TOO_SMALL},
        CreateCase{"VlpNotServed", "kavri-vlp://x", 2, TRANSPORT_SERVER_STORAGE_SIZE(2), TRANSPORT_ERROR_INVALID_PARAMETER},
        CreateCase{"IpNotServed", "qev-tcp://x", 2, TRANSPORT_SERVER_STORAGE_SIZE(2), TRANSPORT_ERROR_INVALID_PARAMETER},
        CreateCase{"UnknownScheme", "x://y", 2, TRANSPORT_SERVER_STORAGE_SIZE(2), TRANSPORT_ERROR_INVALID_PARAMETER},
        CreateCase{"NoName", "kavri-vesp://", 2, TRANSPORT_SERVER_STORAGE_SIZE(2), TRANSPORT_ERROR_INVALID_PARAMETER},
        CreateCase{"PrpNameOverLimit", "kavri-prp://" + std::string(247, 'p'), 2, TRANSPORT_SERVER_STORAGE_SIZE(2),
                   TRANSPORT_ERROR_INTERNAL},
        CreateCase{"Zel", "kavri-zel-prp://x", 2, TRANSPORT_SERVER_STORAGE_SIZE(2), TRANSPORT_ERROR_INTERNAL},
        CreateCase{"Binders", "kavri-binders-prp://x", 2, TRANSPORT_SERVER_STORAGE_SIZE(2), TRANSPORT_ERROR_INTERNAL}),
    [](const ::testing::TestParamInfo<CreateCase>& info) { return std::string(info.param.name); });

TEST_F(TransportServerTest, PrpServerListensUnderThePrefixedName) {
  const std::string id = kavri_test::unique_name("id-");
  // Created into the member, so the server is alive while the sockets are listed and TearDown
  // destroys it.
  ASSERT_EQ(kavri_test::create_server(&server, "kavri-prp://" + id, TRANSPORT_MODE_PRP_COMMAND, 2, storage.get(),
                                      storage.size(), logging_setup{}),
            TRANSPORT_ERROR_NO_ERROR);
  const auto paths = kavri_test::proc_net_unix_paths();
  // Linux lists abstract socket names with "@" in place of their leading zero byte.
  EXPECT_NE(std::find(paths.begin(), paths.end(), "@KAVRIPRP-" + id), paths.end());
}

TEST_F(TransportServerTest, RefusesBadCallsOnAServer) {
  start("prp-internal://");
  EXPECT_EQ(transport_server_disconnect_client(server, -1), TRANSPORT_ERROR_INVALID_PARAMETER);
  // With two slots the valid indexes are 0 and 1, so 2 is the first one past the end.
  EXPECT_EQ(transport_server_disconnect_client(server, 2), TRANSPORT_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(transport_server_disconnect_client(nullptr, 0), TRANSPORT_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(transport_server_process(server, nullptr, nullptr), TRANSPORT_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(transport_server_process(nullptr, ServerEvents::callback, &events), TRANSPORT_ERROR_INVALID_PARAMETER);
  int fd = -1;
  // The server handle is valid here, so the internal error is the answer to the request itself;
  // the same holds for the release below.
  EXPECT_EQ(transport_server_get_fd(server, "x", &fd), TRANSPORT_ERROR_INTERNAL);
  EXPECT_EQ(transport_server_release_fd(server, 3), TRANSPORT_ERROR_INTERNAL);
  EXPECT_EQ(transport_server_destroy(nullptr), TRANSPORT_ERROR_INVALID_PARAMETER);
  // This call returns a pointer and has no error code, so null is its only sign of a bad argument.
  EXPECT_EQ(transport_server_get_wait_object(nullptr), nullptr);
}

}  // namespace
