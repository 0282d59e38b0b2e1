// transport_client_create against raw peers written from the handshake byte
// tables: the bytes each scheme's handshake sends, what it makes of the
// replies, and the URL and storage checks.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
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
using kavri_test::Storage;

// Plays the service's side of each handshake with scripted raw sockets and checks what
// transport_client_create sends, reports and hands out. A test starts a RawPeer on its own thread,
// the fixture's create() runs the handshake on the test thread, and Items collects what the
// handshake function is given. Many scripts end by waiting for the client to close, so the client
// must be destroyed before the RawPeer leaves its scope, or its join would be held up. Buffers the
// script fills are declared outside that scope and read after the join. Other tests cover refused
// URLs, arguments and storage, and modes without a handshake.
constexpr unsigned long kDeadlineUs = 10'000'000;

// Takes its length from the vector, so zero bytes are kept.
std::string bytes_of(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The client runs in this process, so getpid() here is the id it must send, as four little-endian
// bytes.
std::string pid_bytes() {
  const uint32_t pid = static_cast<uint32_t>(getpid());
  return kavri_test::words({pid});
}

struct Items {
  // Copies of the items as given. For the strings use `texts`, which holds copies made during the
  // call.
  std::vector<transport_handshake_data_t> items;
  // Parallel to `items`, with an empty string in an integer's place so that the indexes match.
  std::vector<std::string> texts;
  // Tells a handshake function that was not called from one called with no items.
  int calls = 0;
  // The item's kind decides which member of `value` may be read, so the text is touched only when
  // the item is not an integer.
  static void take(const transport_handshake_data_t* items, int count, void* user) {
    auto* self = static_cast<Items*>(user);
    ++self->calls;
    for (int i = 0; i < count; ++i) {
      self->items.push_back(items[i]);
      self->texts.push_back(items[i].kind == TRANSPORT_HANDSHAKE_INTEGER ? "" : items[i].value.text);
    }
  }
};

// A raw peer on its own thread: accepts one connection on `listener` and
// runs `script` on it.
class RawPeer {
 public:
  // The thread starts inside the initialiser list and uses listener_, so listener_ must stay
  // declared before thread_. The script is copied into the thread; variables it captures by
  // reference must outlive this object. If nothing connects, the script does not run.
  template <typename Script>
  RawPeer(Fd listener, Script script)
      : listener_(std::move(listener)), thread_([this, script] {
          Fd peer = kavri_test::raw_accept(listener_.get());
          if (peer.valid()) script(peer);
        }) {}
  // Blocks until the script has returned, after which the test may read what it wrote.
  ~RawPeer() { thread_.join(); }

 private:
  Fd listener_;
  std::thread thread_;
};

class TransportClientTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (client) {
      EXPECT_EQ(transport_client_destroy(client), TRANSPORT_ERROR_NO_ERROR);
    }
  }
  // Passes no pump, because the peer answers from its own thread. The time-out is in microseconds.
  transport_error_t create(const std::string& url, transport_mode_t mode, unsigned long timeout_us = kDeadlineUs) {
    return kavri_test::create_client(&client, url, mode, timeout_us, Items::take, &items, nullptr, storage.get(),
                                     storage.size(), log.setup("transport"));
  }

  Storage storage{TRANSPORT_CLIENT_STORAGE_SIZE};
  transport_client_t* client = nullptr;
  Items items;
  kavri_test::LogRecorder log;
};

struct PrpScheme {
  const char* scheme;
  const char* name_prefix;
};

class PrpHandshakeTest : public TransportClientTest, public ::testing::WithParamInterface<PrpScheme> {};

// {1, mode 20001, empty text}; the word 1; the process id; the reply
// {integer, text 1, text 2} handed on as three items.
TEST_P(PrpHandshakeTest, SendsTheTableBytesAndHandsOnTheReply) {
  const std::string id = kavri_test::unique_name("prp-");
  std::vector<std::string> received;
  {
    // The listener is created as an argument, before create() runs, so the connect cannot come too
    // early.
    RawPeer peer(kavri_test::raw_unix_listen(GetParam().name_prefix + id, 4), [&](Fd& fd) {
      received.push_back(bytes_of(raw_read(fd.get(), 9)));
      raw_send_all(fd.get(), "\x01\x00\x00\x00", 4);
      received.push_back(bytes_of(raw_read(fd.get(), 4)));
      raw_send_all(fd.get(), "\x05\x00\x00\x00sub://a\0ts://b\0", 19);
      kavri_test::raw_wait_end_of_stream(fd.get());  // a peer that closed would fail the read
    });
    ASSERT_EQ(create(GetParam().scheme + id, TRANSPORT_MODE_PRP_COMMAND), TRANSPORT_ERROR_NO_ERROR);
    // Destroyed inside the block: the peer waits for the end of the stream, and leaving the block
    // joins its thread.
    EXPECT_EQ(transport_client_destroy(client), TRANSPORT_ERROR_NO_ERROR);
  }
  // The handle is the start of the caller's storage. Only the address is compared, as the client
  // is already destroyed.
  EXPECT_EQ(client, storage.get());
  client = nullptr;
  ASSERT_EQ(received.size(), 2u);
  // The bytes 21 4e are 0x4e21, which is 20001, in little-endian order. The last of the nine bytes
  // is the empty text's terminator.
  EXPECT_EQ(received[0], std::string("\x01\x00\x00\x00\x21\x4e\x00\x00\x00", 9));
  EXPECT_EQ(received[1], pid_bytes());
  ASSERT_EQ(items.calls, 1);
  ASSERT_EQ(items.items.size(), 3u);
  EXPECT_EQ(items.items[0].kind, TRANSPORT_HANDSHAKE_INTEGER);
  EXPECT_EQ(items.items[0].value.integer, 5);
  EXPECT_EQ(items.items[1].kind, TRANSPORT_HANDSHAKE_TEXT_1);
  EXPECT_EQ(items.texts[1], "sub://a");
  EXPECT_EQ(items.items[2].kind, TRANSPORT_HANDSHAKE_TEXT_2);
  EXPECT_EQ(items.texts[2], "ts://b");
  EXPECT_EQ(log.size(), 0u);
}

// The lean library knows no in-process scheme.
std::vector<PrpScheme> prp_schemes() {
  std::vector<PrpScheme> schemes{{"kavri-prp://", "KAVRIPRP-"}, {"prp-internal://", ""}};
  if (!kavri::flavor::lean) schemes.push_back({"prp-embedded://", ""});
  return schemes;
}

INSTANTIATE_TEST_SUITE_P(Schemes, PrpHandshakeTest,
                         ::testing::ValuesIn(prp_schemes()));

// One message of eight bytes, mode then process id. The mode's bytes 12 27 are 0x2712, which is
// 10002. The four-byte reply 7 comes out as a single integer item.
TEST_F(TransportClientTest, VespSendsModeAndProcessIdAndHandsOnTheIndex) {
  const std::string name = kavri_test::unique_name("vesp-");
  std::string received;
  {
    RawPeer peer(kavri_test::raw_unix_listen(name, 4), [&](Fd& fd) {
      received = bytes_of(raw_read(fd.get(), 8));
      raw_send_all(fd.get(), "\x07\x00\x00\x00", 4);
      kavri_test::raw_wait_end_of_stream(fd.get());
    });
    ASSERT_EQ(create("kavri-vesp://" + name, TRANSPORT_MODE_VESP_SUBSCRIPTION), TRANSPORT_ERROR_NO_ERROR);
    EXPECT_EQ(transport_client_destroy(client), TRANSPORT_ERROR_NO_ERROR);
    client = nullptr;
  }
  EXPECT_EQ(received, std::string("\x12\x27\x00\x00", 4) + pid_bytes());
  ASSERT_EQ(items.items.size(), 1u);
  EXPECT_EQ(items.items[0].kind, TRANSPORT_HANDSHAKE_INTEGER);
  EXPECT_EQ(items.items[0].value.integer, 7);
}

// 20001 is 0x4e21, so the one byte sent is 0x21. No reply is expected, and the handshake function
// is not called.
TEST_F(TransportClientTest, VlpSendsTheLowByteOfTheModeOnly) {
  const std::string name = kavri_test::unique_name("vlp-");
  std::string received;
  {
    RawPeer peer(kavri_test::raw_unix_listen("KAVRI-" + name, 4), [&](Fd& fd) {
      received = bytes_of(raw_read(fd.get(), 1));
      // The end of the stream directly after the first byte proves that nothing else was sent.
      ASSERT_TRUE(kavri_test::raw_wait_end_of_stream(fd.get()));
    });
    ASSERT_EQ(create("kavri-vlp://" + name, TRANSPORT_MODE_PRP_COMMAND), TRANSPORT_ERROR_NO_ERROR);
    EXPECT_EQ(items.calls, 0);
    EXPECT_EQ(transport_client_destroy(client), TRANSPORT_ERROR_NO_ERROR);
    client = nullptr;
  }
  EXPECT_EQ(received, std::string("\x21", 1));
}

// How the raw PRP peer misbehaves, and from which step on.
struct PrpFault {
  const char* name;
  // Not used when `silent_after_first` is set.
  std::string accept_word;  // what the peer answers the first message with
  std::string reply;        // what it answers the process id with
  bool silent_after_first;  // answers nothing after the first message
};

class PrpHandshakeFaultTest : public TransportClientTest, public ::testing::WithParamInterface<PrpFault> {};

// Every failing step gives 4, hands the half-made client out all the same,
// and calls no handshake function.
TEST_P(PrpHandshakeFaultTest, FailsWithFourAndHandsTheClientOut) {
  const PrpFault fault = GetParam();
  const std::string name = kavri_test::unique_name("prp-fault-");
  {
    RawPeer peer(kavri_test::raw_unix_listen(name, 4), [&](Fd& fd) {
      // Takes the whole first message: two 4-byte words and the empty text's terminator.
      raw_read(fd.get(), 9);
      if (fault.silent_after_first) {
        kavri_test::raw_wait_end_of_stream(fd.get());
        return;
      }
      raw_send_all(fd.get(), fault.accept_word.data(), fault.accept_word.size());
      // Without a complete process id the client has given up at the accept word, and there is
      // nothing to reply to.
      if (raw_read(fd.get(), 4).size() != 4) return;
      raw_send_all(fd.get(), fault.reply.data(), fault.reply.size());
      kavri_test::raw_wait_end_of_stream(fd.get());
    });
    // The silent peer is given a short time-out: it can only run out.
    EXPECT_EQ(create("prp-internal://" + name, TRANSPORT_MODE_PRP_SUBSCRIPTION, fault.silent_after_first ? 50000 : kDeadlineUs),
              TRANSPORT_ERROR_CONNECTION_FAILED);
    // The failed creation still sets the pointer, so the caller has a client to destroy.
    EXPECT_EQ(client, storage.get());
    EXPECT_EQ(transport_client_destroy(client), TRANSPORT_ERROR_NO_ERROR);  // lets the peer see the end
    client = nullptr;
  }
  EXPECT_EQ(items.calls, 0);
}

// Each row breaks one step. "ReplyWithOneText" is 8 bytes, the integer and "sub" with its
// terminator. "ReplyWithUnterminatedSecondText" adds "ts" for 10 bytes but no final zero, so the
// second text never ends.
INSTANTIATE_TEST_SUITE_P(
    Faults, PrpHandshakeFaultTest,
    ::testing::Values(PrpFault{"AcceptWordTwo", std::string("\x02\x00\x00\x00", 4), "", false},
                      PrpFault{"ShortAcceptWord", std::string("\x01\x00", 2), "", false},
                      PrpFault{"ReplyWithOneText", std::string("\x01\x00\x00\x00", 4),
                               std::string("\x05\x00\x00\x00sub\0", 8), false},
                      PrpFault{"ReplyWithUnterminatedSecondText", std::string("\x01\x00\x00\x00", 4),
                               std::string("\x05\x00\x00\x00sub\0ts", 10), false},
                      PrpFault{"ReplyShorterThanAWord", std::string("\x01\x00\x00\x00", 4), std::string("\x05\x00", 2),
                               false},
                      PrpFault{"SilentPeer", "", "", true}),
    [](const ::testing::TestParamInfo<PrpFault>& info) { return std::string(info.param.name); });

// Checks made before any socket exists: *out stays untouched.
struct RefusedUrl {
  const char* name;
  std::string url;
  // A plain int, cast at the call, so that a row can give a number such as 2 directly.
  int mode;
  transport_error_t expected;
};

class RefusedUrlTest : public TransportClientTest, public ::testing::WithParamInterface<RefusedUrl> {};

// The length limit applies to the complete socket name, prefix included, and is 255 bytes:
// "KAVRI-" (6) plus 249, or "KAVRIPRP-" (9) plus 246. One more byte gives INTERNAL. With 246 bytes
// the lean library's "KAVRIPRPX-" (10) makes 256, hence that row's different result.
TEST_P(RefusedUrlTest, GivesThePartsResultWithoutAClient) {
  const RefusedUrl& row = GetParam();
  // A marker that is neither null nor a real client, so that even storing null would be noticed.
  // It is compared, not dereferenced.
  transport_client_t* untouched = reinterpret_cast<transport_client_t*>(0x1);
  client = untouched;
  EXPECT_EQ(create(row.url, static_cast<transport_mode_t>(row.mode)), row.expected);
  EXPECT_EQ(client, untouched);
  // Keeps TearDown from destroying the marker.
  client = nullptr;
}

// At the limit a name passes the checks; a unix address cannot hold it, so
// the connect fails (4) instead.
INSTANTIATE_TEST_SUITE_P(
    Urls, RefusedUrlTest,
    ::testing::Values(RefusedUrl{"UnknownScheme", "http://x", 20001, TRANSPORT_ERROR_INVALID_PARAMETER},
                      RefusedUrl{"ModeTwoPrp", "kavri-prp://x", 2, TRANSPORT_ERROR_INVALID_PARAMETER},
                      RefusedUrl{"ModeTwoVlp", "kavri-vlp://x", 2, TRANSPORT_ERROR_INVALID_PARAMETER},
                      RefusedUrl{"ModeTwoVesp", "kavri-vesp://x", 2, TRANSPORT_ERROR_INVALID_PARAMETER},
                      RefusedUrl{"ModeTwoIp", "qev-tcp://127.0.0.1", 2, TRANSPORT_ERROR_INVALID_PARAMETER},
                      RefusedUrl{"ModeTwoInternal", "prp-internal://x", 2, TRANSPORT_ERROR_INVALID_PARAMETER},
                      RefusedUrl{"VlpOverLimit", "kavri-vlp://" + std::string(250, 'v'), 1, TRANSPORT_ERROR_INTERNAL},
                      RefusedUrl{"VlpAtLimit", "kavri-vlp://" + std::string(249, 'v'), 1,
                                 TRANSPORT_ERROR_CONNECTION_FAILED},
                      RefusedUrl{"PrpOverLimit", "kavri-prp://" + std::string(247, 'p'), 20001,
                                 TRANSPORT_ERROR_INTERNAL},
                      // The lean library's second name, "KAVRIPRPX-", is one byte over.
                      RefusedUrl{"PrpAtLimit", "kavri-prp://" + std::string(246, 'p'), 20001,
                                 kavri::flavor::lean ? TRANSPORT_ERROR_INTERNAL : TRANSPORT_ERROR_CONNECTION_FAILED},
                      RefusedUrl{"InternalOverLimit", "prp-internal://" + std::string(256, 'i'), 20001,
                                 TRANSPORT_ERROR_INTERNAL},
                      // An in-process scheme the lean library does not know.
                      RefusedUrl{"EmbeddedOverLimit", "prp-embedded://" + std::string(256, 'e'), 20001,
                                 kavri::flavor::lean ? TRANSPORT_ERROR_INVALID_PARAMETER : TRANSPORT_ERROR_INTERNAL},
                      RefusedUrl{"EmbeddedAtLimit", "prp-embedded://" + std::string(255, 'e'), 20001,
                                 kavri::flavor::lean ? TRANSPORT_ERROR_INVALID_PARAMETER
                                                     : TRANSPORT_ERROR_CONNECTION_FAILED},
                      RefusedUrl{"Zel", "kavri-zel-prp://x", 20001, TRANSPORT_ERROR_INTERNAL},
                      RefusedUrl{"Binders", "kavri-binders-prp://x", 20001, TRANSPORT_ERROR_INTERNAL},
                      RefusedUrl{"NoListener", "prp-internal://kavri-nobody-listens-here", 20001,
                                 TRANSPORT_ERROR_CONNECTION_FAILED},
                      RefusedUrl{"IpModeWithoutPort", "qev-tcp://127.0.0.1", 20003, TRANSPORT_ERROR_INTERNAL}),
    [](const ::testing::TestParamInfo<RefusedUrl>& info) { return std::string(info.param.name); });

TEST_F(TransportClientTest, RefusesMissingArgumentsAndShortStorage) {
  // Every creation below logs through this same route, which is what makes the count at the end
  // meaningful.
  const logging_setup route = log.setup("transport");
  using kavri_test::create_client;
  // With no place to put the client, the call has to fail before it writes through the pointer.
  EXPECT_EQ(create_client(nullptr, "prp-internal://x", TRANSPORT_MODE_PRP_COMMAND, 0, nullptr, nullptr, nullptr,
                          storage.get(), storage.size(), route),
            TRANSPORT_ERROR_INVALID_PARAMETER);
#if KAVRI_LEAN
  // Called directly because create_client takes the URL as a std::string, which cannot be null.
  // The two libraries' parameter lists differ, hence the two branches.
  EXPECT_EQ(transport_client_create(&client, nullptr, TRANSPORT_MODE_PRP_COMMAND, nullptr, 0, nullptr, nullptr,
                                    storage.get(), storage.size(), route),
            TRANSPORT_ERROR_INVALID_PARAMETER);
#else
  EXPECT_EQ(transport_client_create(&client, nullptr, TRANSPORT_MODE_PRP_COMMAND, 0, nullptr, nullptr, nullptr,
                                    nullptr, storage.get(), storage.size(), route),
            TRANSPORT_ERROR_INVALID_PARAMETER);
#endif
  EXPECT_EQ(create_client(&client, "prp-internal://x", TRANSPORT_MODE_PRP_COMMAND, 0, nullptr, nullptr, nullptr,
                          nullptr, storage.size(), route),
            TRANSPORT_ERROR_INVALID_PARAMETER);
  // One byte under the required size is enough to be refused.
  EXPECT_EQ(create_client(&client, "prp-internal://x", TRANSPORT_MODE_PRP_COMMAND, 0, nullptr, nullptr, nullptr,
                          storage.get(), TRANSPORT_CLIENT_STORAGE_SIZE - 1, route),
            TRANSPORT_ERROR_BUFFER_TOO_SMALL);
  // Still null: none of the refused creations wrote to it.
  EXPECT_EQ(client, nullptr);
  EXPECT_EQ(transport_client_destroy(nullptr), TRANSPORT_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(transport_client_send(nullptr, "x", 1, 0), TRANSPORT_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(transport_client_receive(nullptr, nullptr, nullptr), TRANSPORT_ERROR_INVALID_PARAMETER);

  // The full library's transport writes no line; the lean one logs each
  // failure it finds in the function where it arose.
  if constexpr (kavri::flavor::lean) {
    const auto entries = log.entries();
    // Four lines for the four refused creations. The three calls on a null client add none, so
    // entry 3 belongs to the short storage.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[3].level, LOGGING_LEVEL_ERROR);
    EXPECT_EQ(entries[3].message, "TRANSPORT_ERROR_BUFFER_TOO_SMALL (00000005)");
    EXPECT_EQ(entries[3].tags, std::vector<std::string>{"transport"});
    EXPECT_EQ(entries[3].meta("Function"), "transport_client_create");
  } else {
    EXPECT_EQ(log.size(), 0u);
  }
}

// Legacy trackers over IPv4: the mode picks port and socket type, and no
// handshake byte is sent. Each run listens on its own loopback address.
struct IpMode {
  // The mode given to create(); the URL names no port, so the mode alone has to lead to `port`.
  transport_mode_t mode;
  uint16_t port;
  // The socket type the test opens at its end, which has to match the one the client picks.
  int type;
};

class IpModeTest : public TransportClientTest, public ::testing::WithParamInterface<IpMode> {};

Fd bind_loopback(int type, uint16_t port, std::string* host) {
  for (int attempt = 0; attempt < 32; ++attempt) {
    const uint32_t salt = static_cast<uint32_t>(getpid()) * 2654435761u + static_cast<uint32_t>(attempt) * 40503u;
    *host = "127." + std::to_string(20 + salt % 200) + "." + std::to_string((salt >> 8) % 250 + 1) + "." +
            std::to_string((salt >> 16) % 250 + 1);
    Fd fd(socket(AF_INET, type, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, host->c_str(), &address.sin_addr);
    // Covers an address already taken and also a failed socket(), whose invalid descriptor makes
    // bind fail. Either way the next attempt uses another address.
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) continue;
    // Only stream sockets listen; a datagram socket is ready once it is bound.
    if (type == SOCK_STREAM && listen(fd.get(), 4) != 0) continue;
    return fd;
  }
  // All 32 attempts failed. The caller sees this through valid().
  return Fd();
}

TEST_P(IpModeTest, ConnectsToTheModesPortWithoutHandshake) {
  std::string host;
  Fd endpoint = bind_loopback(GetParam().type, GetParam().port, &host);
  ASSERT_TRUE(endpoint.valid());
  ASSERT_EQ(create("qev-tcp://" + host, GetParam().mode), TRANSPORT_ERROR_NO_ERROR);
  EXPECT_EQ(items.calls, 0);
  // For a stream this happens before the peer accepts: the connection is complete in the backlog,
  // and the bytes wait there.
  ASSERT_EQ(transport_client_send(client, "hi", 2, 1000000), TRANSPORT_ERROR_NO_ERROR);
  // A stream's data arrives on the accepted socket, a datagram on the bound socket itself, so in
  // that case the endpoint becomes the peer.
  Fd peer = GetParam().type == SOCK_STREAM ? kavri_test::raw_accept(endpoint.get()) : std::move(endpoint);
  ASSERT_TRUE(peer.valid());
  // The first bytes the peer sees are the application's: nothing came before.
  EXPECT_EQ(bytes_of(raw_read(peer.get(), 2)), "hi");
}

// The one datagram row is TIMESYNC; the other modes connect by stream, each to a port of its own.
INSTANTIATE_TEST_SUITE_P(Modes, IpModeTest,
                         ::testing::Values(IpMode{TRANSPORT_MODE_LEGACY_MAIN, 4455, SOCK_STREAM},
                                           IpMode{TRANSPORT_MODE_LEGACY_TIMESYNC, 4457, SOCK_DGRAM},
                                           IpMode{TRANSPORT_MODE_LEGACY_THIRD, 4459, SOCK_STREAM},
                                           IpMode{TRANSPORT_MODE_PRP_COMMAND, 4453, SOCK_STREAM},
                                           IpMode{TRANSPORT_MODE_PRP_SUBSCRIPTION, 4454, SOCK_STREAM}));

// After the handshake the client carries the application's bytes both ways.
TEST_F(TransportClientTest, SendsAndReceivesAfterTheHandshake) {
  const std::string name = kavri_test::unique_name("vesp-data-");
  // Declared before the peer, so it still exists when the peer's destructor joins the thread that
  // writes to it.
  std::string sent;
  RawPeer peer(kavri_test::raw_unix_listen(name, 4), [&](Fd& fd) {
    raw_read(fd.get(), 8);
    raw_send_all(fd.get(), "\x00\x00\x00\x00", 4);
    // Stored before "world" is sent, so once the client has received the answer, `sent` is filled.
    sent = bytes_of(raw_read(fd.get(), 5));
    // The script ends here without waiting for the client to close, so the join does not depend on
    // TearDown, which destroys the client later.
    raw_send_all(fd.get(), "world", 5);
  });
  ASSERT_EQ(create("kavri-vesp://" + name, TRANSPORT_MODE_VESP_COMMAND), TRANSPORT_ERROR_NO_ERROR);
  ASSERT_EQ(transport_client_send(client, "hello", 5, 1000000), TRANSPORT_ERROR_NO_ERROR);
  transport_wait_object_t* objects[] = {transport_client_get_wait_object(client)};
  int ready = -1;
  // `ready` starts as -1, so the 0 checked below must have been set by the wait: the index of the
  // only object.
  ASSERT_EQ(transport_wait(objects, 1, kDeadlineUs, &ready), TRANSPORT_ERROR_NO_ERROR);
  EXPECT_EQ(ready, 0);
  std::string received;
  // Passing false ends the read after the first chunk, which gives OPERATION_ABORTED. Reading on
  // could meet the end of the stream, because the peer closes after "world".
  EXPECT_EQ(kavri_test::receive_into(client, &received, false), TRANSPORT_ERROR_OPERATION_ABORTED);
  EXPECT_EQ(received, "world");
  EXPECT_EQ(sent, "hello");
}

}  // namespace
