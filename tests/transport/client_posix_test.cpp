// ClientPosix against raw POSIX peers over abstract unix, TCP and UDP sockets.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "protocols/transport/src/client_posix.h"
#include "tests/peers/raw_socket_peer.h"
#include "tests/support/unique_names.h"
#include "tests/transport/transport_test_support.h"

namespace {

using KavriTransport::ClientPosix;
using kavri_test::Fd;
using kavri_test::kPeerDeadlineMs;
using kavri_test::raw_read;
using kavri_test::raw_send_all;
using kavri_test::wait_descriptor;

// Everything one Read delivered, chunk by chunk.
struct Chunks {
  // Length of each chunk in order of arrival, so tests can check how a read was split.
  std::vector<size_t> sizes;
  std::vector<uint8_t> bytes;
  // What take answers; false refuses the chunk just delivered.
  bool keep_reading = true;

  // The callback for Read, with user pointing at a Chunks. It stores the chunk before it answers,
  // so a refused chunk still shows in sizes and bytes.
  static bool take(const void* data, size_t length, void* user) {
    auto* self = static_cast<Chunks*>(user);
    self->sizes.push_back(length);
    const auto* first = static_cast<const uint8_t*>(data);
    self->bytes.insert(self->bytes.end(), first, first + length);
    return self->keep_reading;
  }
  std::string text() const { return std::string(bytes.begin(), bytes.end()); }
};

// A progress callback that counts its calls in the int behind user.
void count_call(void* user) { ++*static_cast<int*>(user); }

// Gives 3, 10, 17 and so on, modulo 256. As 7 is odd, a value comes back only after 256 bytes, so
// bytes shifted by less than that fail a comparison.
std::vector<uint8_t> pattern(size_t length) {
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return bytes;
}

enum class Stream { Unix, Tcp };

// A ClientPosix connected to a raw peer over the endpoint kind of the parameter.
class ConnectedClientTest : public kavri_test::TransportTest, public ::testing::WithParamInterface<Stream> {
 protected:
  // The order matters: the listener must exist before the client's constructor starts to connect,
  // and the peer is accepted once the client reports its connection as made.
  void SetUp() override {
    TransportTest::SetUp();
    // Starts as an error, so a constructor that never writes its result fails the check below.
    transport_error_t error = TRANSPORT_ERROR_INTERNAL;
    if (GetParam() == Stream::Unix) {
      const std::string name = kavri_test::unique_name("kavri-client-");
      listener = kavri_test::raw_unix_listen(name, 4);
      ASSERT_TRUE(listener.valid());
      client.emplace(name.c_str(), TRANSPORT_VISIBILITY_PUBLIC, route(), &error);
    } else {
      // Filled in by raw_tcp_listen; the client then gets it as text, because its constructor
      // takes a service name.
      uint16_t port = 0;
      listener = kavri_test::raw_tcp_listen(4, &port);
      ASSERT_TRUE(listener.valid());
      client.emplace("127.0.0.1", std::to_string(port).c_str(), PROTOCOL_STREAM, route(), &error);
    }
    ASSERT_EQ(error, TRANSPORT_ERROR_NO_ERROR);
    ASSERT_EQ(client->WaitForConnection(kPeerDeadlineMs, nullptr, nullptr), TRANSPORT_ERROR_NO_ERROR);
    peer = kavri_test::raw_accept(listener.get());
    ASSERT_TRUE(peer.valid());
  }
  void TearDown() override {
    // Empty when SetUp stopped early. A test may have called Cleanup itself, so a second call has
    // to succeed too.
    if (client) {
      EXPECT_EQ(client->Cleanup(), TRANSPORT_ERROR_NO_ERROR);
    }
    TransportTest::TearDown();
  }

  // Waits until the peer's bytes are all queued at the client, so that one
  // Read sees them together whatever the scheduling.
  void peer_sends(const std::vector<uint8_t>& bytes) {
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(raw_send_all(peer.get(), bytes.data(), bytes.size()));
    ASSERT_TRUE(kavri_test::raw_wait_queued(wait_descriptor(*client), bytes.size()));
  }

  Fd listener;
  Fd peer;
  // Optional because it can be built only in SetUp, once the listener's name or port is known.
  std::optional<ClientPosix> client;
};

// Runs each TEST_P of this fixture twice, once per endpoint kind, with test names that end in Unix
// or Tcp.
INSTANTIATE_TEST_SUITE_P(Streams, ConnectedClientTest, ::testing::Values(Stream::Unix, Stream::Tcp),
                         [](const auto& info) { return info.param == Stream::Unix ? "Unix" : "Tcp"; });

TEST_P(ConnectedClientTest, SendsWaitsAndReads) {
  ASSERT_EQ(client->Send("hello", 5, 1000), TRANSPORT_ERROR_NO_ERROR);
  const auto got = raw_read(peer.get(), 5);
  EXPECT_EQ(std::string(got.begin(), got.end()), "hello");
  // A length of 0 succeeds even though the pointer holds text.
  EXPECT_EQ(client->Send("ignored", 0, 1000), TRANSPORT_ERROR_NO_ERROR);

  ASSERT_TRUE(raw_send_all(peer.get(), "world", 5));
  // Read does not wait for bytes, as the empty read below shows, so the wait has to come first.
  ASSERT_EQ(client->WaitForData(kPeerDeadlineMs, nullptr, nullptr), TRANSPORT_ERROR_NO_ERROR);
  Chunks chunks;
  EXPECT_EQ(client->Read(Chunks::take, &chunks), TRANSPORT_ERROR_NO_ERROR);
  EXPECT_EQ(chunks.text(), "world");

  // Nothing pending: the read ends at once without a chunk.
  Chunks none;
  EXPECT_EQ(client->Read(Chunks::take, &none), TRANSPORT_ERROR_NO_ERROR);
  EXPECT_TRUE(none.sizes.empty());
}

TEST_P(ConnectedClientTest, ReadsInChunksOf4096Bytes) {
  const auto sent = pattern(5000);
  // Read must find all 5000 bytes queued: 4096 fill the first chunk and 904 remain for the second.
  // With a plain send it could run when only part had arrived and split them differently.
  peer_sends(sent);
  Chunks chunks;
  EXPECT_EQ(client->Read(Chunks::take, &chunks), TRANSPORT_ERROR_NO_ERROR);
  EXPECT_EQ(chunks.sizes, (std::vector<size_t>{4096, 904}));
  EXPECT_EQ(chunks.bytes, sent);
}

TEST_P(ConnectedClientTest, CallbackThatRefusesAChunkAbortsTheRead) {
  peer_sends(pattern(10));
  Chunks chunks;
  chunks.keep_reading = false;
  EXPECT_EQ(client->Read(Chunks::take, &chunks), TRANSPORT_ERROR_OPERATION_ABORTED);
  // The refused chunk was delivered once, whole, and no other followed it.
  EXPECT_EQ(chunks.sizes, (std::vector<size_t>{10}));
}

// The expected size is that of the buffer, 4 bytes. Four pending bytes fit, eight arrive as one
// chunk of the wrong size and abort the read, and with nothing pending the read ends with an
// internal error because the buffer was never filled.
TEST_P(ConnectedClientTest, ReadExactlyTakesOnlyChunksOfTheExpectedSize) {
  struct Case {
    size_t sent;
    transport_error_t result;
  };
  // Each case starts with nothing pending.
  for (const Case& c : {Case{4, TRANSPORT_ERROR_NO_ERROR}, Case{8, TRANSPORT_ERROR_OPERATION_ABORTED},
                        Case{0, TRANSPORT_ERROR_INTERNAL}}) {
    SCOPED_TRACE(c.sent);
    const auto sent = pattern(c.sent);
    // The eight refused bytes must have left the socket by the next case, or its read would find
    // them instead of nothing.
    if (c.sent) peer_sends(sent);
    // Filler that differs from the first pattern bytes 3, 10, 17 and 24, so a buffer left
    // untouched cannot pass the comparison.
    uint8_t buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(client->Read(buffer, sizeof(buffer)), c.result);
    if (c.result == TRANSPORT_ERROR_NO_ERROR) {
      EXPECT_EQ(std::memcmp(buffer, sent.data(), 4), 0);
    }
  }
}

TEST_P(ConnectedClientTest, PeerThatClosesEndsTheReadWithConnectionFailed) {
  // Sent before the close, so the bytes are still delivered: one read hands over "last" and then
  // meets the end of the stream, which decides its result.
  ASSERT_TRUE(raw_send_all(peer.get(), "last", 4));
  peer.reset();
  ASSERT_EQ(client->WaitForData(kPeerDeadlineMs, nullptr, nullptr), TRANSPORT_ERROR_NO_ERROR);
  Chunks chunks;
  EXPECT_EQ(client->Read(Chunks::take, &chunks), TRANSPORT_ERROR_CONNECTION_FAILED);
  EXPECT_EQ(chunks.text(), "last");
}

TEST_P(ConnectedClientTest, SendToAClosedPeerFailsAndRaisesNoSignal) {
  // An unhandled SIGPIPE would end the whole test program, so getting through the sends also shows
  // that none was raised.
  peer.reset();
  // A unix peer's close shows at once; over TCP the peer's reset arrives
  // after a first send and is reported once (1) before the broken pipe (4).
  transport_error_t result = TRANSPORT_ERROR_NO_ERROR;
  // Bounds the TCP retries; if the broken pipe never shows, the check after the loop fails instead
  // of the test hanging.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerDeadlineMs);
  while (result != TRANSPORT_ERROR_CONNECTION_FAILED && std::chrono::steady_clock::now() < deadline) {
    result = client->Send("x", 1, 1000);
    // While the reset is on its way a send may succeed or report it; any other result ends the
    // test at once.
    ASSERT_TRUE(result == TRANSPORT_ERROR_NO_ERROR || result == TRANSPORT_ERROR_INTERNAL ||
                result == TRANSPORT_ERROR_CONNECTION_FAILED)
        << result;
    // A unix socket gets one try only, so its very first send has to fail.
    if (GetParam() == Stream::Unix) break;
  }
  EXPECT_EQ(result, TRANSPORT_ERROR_CONNECTION_FAILED);
}

TEST_P(ConnectedClientTest, WaitForDataCallsProgressEvery5MsSliceUntilTimeOut) {
  // The slices are counted down, not measured, so the count does not depend
  // on how fast the machine is: 12 ms are the slices at 0, 5 and 10 ms.
  int calls = 0;
  EXPECT_EQ(client->WaitForData(12, count_call, &calls), TRANSPORT_ERROR_TIMED_OUT);
  EXPECT_EQ(calls, 3);
  // No time and no progress function are both allowed, and the wait still ends as a time-out.
  EXPECT_EQ(client->WaitForData(0, nullptr, nullptr), TRANSPORT_ERROR_TIMED_OUT);
  // Each timed-out wait is reported with its result.
  ASSERT_EQ(reported(), std::vector(2, kavri_transport_socket::socket_event::failure));
  // Index 1 is the second wait; the assertion above has made sure that there are two reports.
  EXPECT_EQ(reports[1].code, TRANSPORT_ERROR_TIMED_OUT);
}

// A signal handled during a wait is not a failure: the wait resumes and ends
// by its own time-out.
TEST_P(ConnectedClientTest, WaitResumesAfterASignal) {
  // The lambda captures nothing and gets the client through the void pointer, so it can be passed
  // as a plain function.
  const int result = kavri_test::with_signal_during(
      [](void* c) { return int(static_cast<ClientPosix*>(c)->WaitForData(1000, nullptr, nullptr)); }, &*client);
  EXPECT_EQ(result, TRANSPORT_ERROR_TIMED_OUT);
}

// Programs the application starts must not inherit our connections.
TEST_P(ConnectedClientTest, SocketIsClosedOnExec) {
  EXPECT_TRUE(fcntl(wait_descriptor(*client), F_GETFD) & FD_CLOEXEC);
}

TEST_P(ConnectedClientTest, WaitObjectIsTheSocketUntilCleanup) {
  pollfd entries[2] = {{-1, 0, 0}, {-1, 0, 0}};
  int count = 1;  // appended behind what the caller already holds
  // The pointer says where the new entry goes, and count is merely raised by one: 1 becomes 2,
  // entry 0 is filled and entry 1 keeps its -1.
  ASSERT_EQ(client->GetWaitObjects(2, entries, &count), TRANSPORT_ERROR_NO_ERROR);
  EXPECT_EQ(count, 2);
  EXPECT_GE(entries[0].fd, 0);
  EXPECT_EQ(entries[0].events, POLLIN);
  EXPECT_EQ(entries[1].fd, -1);
  // Without room for an entry the call says so; a null array or a null count is an invalid
  // parameter.
  EXPECT_EQ(client->GetWaitObjects(0, entries, &count), TRANSPORT_ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(client->GetWaitObjects(1, nullptr, &count), TRANSPORT_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(client->GetWaitObjects(1, entries, nullptr), TRANSPORT_ERROR_INVALID_PARAMETER);

  ASSERT_EQ(client->Cleanup(), TRANSPORT_ERROR_NO_ERROR);
  // The peer sees the end of the stream, so Cleanup really closed the connection and did not just
  // forget the descriptor.
  EXPECT_TRUE(kavri_test::raw_wait_end_of_stream(peer.get()));
  EXPECT_EQ(client->GetWaitObjects(1, entries, &count), TRANSPORT_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(client->Send("x", 1, 0), TRANSPORT_ERROR_CONNECTION_FAILED);
  // Repeating Cleanup is harmless, which TearDown relies on when it calls it once more.
  EXPECT_EQ(client->Cleanup(), TRANSPORT_ERROR_NO_ERROR);
}

using ClientPosixTest = kavri_test::TransportTest;

// Each refusal leaves no socket, and the step that failed is reported with
// the system's error (the backend logs nothing itself).
TEST_F(ClientPosixTest, RefusedCreationsLeaveNoSocket) {
  using kavri_transport_socket::socket_event;
  const std::string no_listener = kavri_test::unique_name("kavri-nobody-");
  // One byte too long: sun_path has 108 bytes on Linux, and an abstract name needs the first for
  // its leading null, which leaves 107.
  const std::string too_long(108, 'n');
  transport_error_t error = TRANSPORT_ERROR_NO_ERROR;
  // The client is built as an argument of the call, so error and the reports are already filled in
  // when this body runs. A code of -1 means that the system's error is not compared.
  auto check = [&](const char* what, ClientPosix&& made, transport_error_t expected,
                   std::vector<socket_event> expected_reports, int code = -1) {
    SCOPED_TRACE(what);
    EXPECT_EQ(error, expected);
    EXPECT_EQ(kavri_test::wait_descriptor(made), -1);
    EXPECT_EQ(reported(), expected_reports);
    if (code != -1 && !reports.empty()) {
      EXPECT_EQ(reports.back().code, code);
    }
    // Each case must see its own reports only.
    reports.clear();
  };
  check("unix name without listener", ClientPosix(no_listener.c_str(), TRANSPORT_VISIBILITY_PUBLIC, route(), &error),
        TRANSPORT_ERROR_CONNECTION_FAILED, {socket_event::connect}, ECONNREFUSED);
  check("unix name of 108 bytes", ClientPosix(too_long.c_str(), TRANSPORT_VISIBILITY_INTERNAL, route(), &error),
        TRANSPORT_ERROR_CONNECTION_FAILED, {socket_event::connect}, EINVAL);
  // Unlike the refused connects above, a null name is refused without a report.
  check("null unix name", ClientPosix(nullptr, TRANSPORT_VISIBILITY_PUBLIC, route(), &error),
        TRANSPORT_ERROR_INVALID_PARAMETER, {});
  check("null host", ClientPosix(nullptr, "4455", PROTOCOL_STREAM, route(), &error),
        TRANSPORT_ERROR_INVALID_PARAMETER, {});
  check("unknown socket type", ClientPosix("127.0.0.1", "4455", static_cast<protocol_t>(3), route(), &error),
        TRANSPORT_ERROR_INVALID_PARAMETER, {});
  // The name lookup fails before any connect, so the reported step is resolve_host. Its code is
  // not compared.
  check("unknown service", ClientPosix("127.0.0.1", "no-such-kavri-service", PROTOCOL_STREAM, route(), &error),
        TRANSPORT_ERROR_INTERNAL, {socket_event::resolve_host});
}

TEST_F(ClientPosixTest, UnixConnectToAFullBacklogFailsAtOnce) {
  const std::string name = kavri_test::unique_name("kavri-full-");
  // Even a backlog of 0 lets a connection queue on Linux, so the queue has to be filled before the
  // client tries.
  Fd listener = kavri_test::raw_unix_listen(name, 0);
  ASSERT_TRUE(listener.valid());
  std::vector<Fd> fillers;
  int error = 0;
  while (error == 0 && fillers.size() < 64) fillers.push_back(kavri_test::raw_unix_connect_nonblocking(name, &error));
  // A nonblocking unix connect answers EAGAIN when the queue is full; another error, or 64
  // connections without one, means the scene was not set.
  ASSERT_EQ(error, EAGAIN) << "the backlog never filled";

  transport_error_t result = TRANSPORT_ERROR_NO_ERROR;
  ClientPosix client(name.c_str(), TRANSPORT_VISIBILITY_PUBLIC, route(), &result);
  EXPECT_EQ(result, TRANSPORT_ERROR_CONNECTION_FAILED);
}

// True when the listener's accept queue holds more than its backlog allows.
bool accept_queue_full(int listener) {
  tcp_info info{};
  socklen_t length = sizeof(info);
  // For a listening socket Linux reports the length of the accept queue in tcpi_unacked and the
  // backlog in tcpi_sacked. With a backlog of 0, one waiting connection gives 1 > 0, which counts
  // as full. A failed getsockopt reads as not full.
  return getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_unacked > info.tcpi_sacked;
}

TEST_F(ClientPosixTest, PendingTcpConnectCallsProgressUntilItTimesOut) {
  // A listener that never accepts and whose queue is full drops new
  // handshakes, so a connect to it stays pending.
  uint16_t port = 0;
  Fd listener = kavri_test::raw_tcp_listen(0, &port);
  ASSERT_TRUE(listener.valid());
  const std::string service = std::to_string(port);
  std::vector<std::optional<ClientPosix>> fillers;
  // Limited to 8 clients, so a queue that never reads as full fails the assertion below instead of
  // looping forever.
  while (!accept_queue_full(listener.get()) && fillers.size() < 8) {
    transport_error_t error = TRANSPORT_ERROR_INTERNAL;
    fillers.emplace_back(std::in_place, "127.0.0.1", service.c_str(), PROTOCOL_STREAM, route(), &error);
    ASSERT_EQ(error, TRANSPORT_ERROR_NO_ERROR);
    // Connected, or left pending because the queue was already full.
    fillers.back()->WaitForConnection(2000, nullptr, nullptr);
  }
  // With room in the queue the next connect would complete, and there would be no time-out to
  // test.
  ASSERT_TRUE(accept_queue_full(listener.get()));

  transport_error_t error = TRANSPORT_ERROR_INTERNAL;
  ClientPosix client("127.0.0.1", service.c_str(), PROTOCOL_STREAM, route(), &error);
  ASSERT_EQ(error, TRANSPORT_ERROR_NO_ERROR);  // the connect is under way
  int calls = 0;
  EXPECT_EQ(client.WaitForConnection(60, count_call, &calls), TRANSPORT_ERROR_TIMED_OUT);
  // A lower bound only, unlike the exact count that the WaitForData test asks for.
  EXPECT_GE(calls, 3);
  EXPECT_EQ(client.WaitForConnection(0, nullptr, nullptr), TRANSPORT_ERROR_TIMED_OUT);

  client.Cleanup();
  for (auto& filler : fillers) filler->Cleanup();
}

TEST_F(ClientPosixTest, UdpClientSendsAndReadsDatagrams) {
  uint16_t port = 0;
  Fd peer = kavri_test::raw_udp_bind(&port);
  ASSERT_TRUE(peer.valid());
  transport_error_t error = TRANSPORT_ERROR_INTERNAL;
  ClientPosix client("127.0.0.1", std::to_string(port).c_str(), PROTOCOL_DATAGRAM, route(), &error);
  ASSERT_EQ(error, TRANSPORT_ERROR_NO_ERROR);
  // UDP has no handshake, so this succeeds although the peer has sent nothing.
  ASSERT_EQ(client.WaitForConnection(kPeerDeadlineMs, nullptr, nullptr), TRANSPORT_ERROR_NO_ERROR);
  ASSERT_EQ(client.Send("ping", 4, 1000), TRANSPORT_ERROR_NO_ERROR);

  ASSERT_TRUE(kavri_test::raw_wait_readable(peer.get()));
  // Larger than the four bytes expected, so a longer datagram shows in the length instead of being
  // cut to fit.
  char datagram[16];
  sockaddr_in from{};
  socklen_t from_length = sizeof(from);
  const ssize_t got =
      recvfrom(peer.get(), datagram, sizeof(datagram), 0, reinterpret_cast<sockaddr*>(&from), &from_length);
  ASSERT_EQ(got, 4);
  EXPECT_EQ(std::string(datagram, 4), "ping");
  // The client's address is known only from the datagram it sent, so the client has to speak
  // first.
  ASSERT_EQ(sendto(peer.get(), "pong!", 5, 0, reinterpret_cast<sockaddr*>(&from), from_length), 5);

  ASSERT_EQ(client.WaitForData(kPeerDeadlineMs, nullptr, nullptr), TRANSPORT_ERROR_NO_ERROR);
  Chunks chunks;
  EXPECT_EQ(client.Read(Chunks::take, &chunks), TRANSPORT_ERROR_NO_ERROR);
  EXPECT_EQ(chunks.text(), "pong!");
  client.Cleanup();
}

}  // namespace
