// What the lean library's transport does differently: the second name of a
// "kavri-prp://" service, the schemes it does not know, three-way receivers
// with their state word, servers of up to 64 clients, and the lines it logs.
// Real sockets between our own client and server.
#if KAVRI_LEAN

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocols/transport/src/transport.h"
#include "tests/peers/raw_socket_peer.h"
#include "tests/support/log_recorder.h"
#include "tests/support/unique_names.h"
#include "tests/transport/interface_test_support.h"

namespace {

using kavri_test::Fd;
using kavri_test::ServerEvents;
using kavri_test::Storage;

// Runs the lean library's client against its own server or against raw sockets, and checks
// results, recorded events and logged lines together. The shared fixture owns the storage, both
// handles and one log recorder per side. A test calls serve() first and connect() second, because
// connect() hands the running server to a pump that answers the handshake; pump_until then drives
// the server from the test's own thread. The receive tests build on this by queuing a known number
// of bytes at the client before they read. Tests whose creation fails reset the client pointer so
// that TearDown skips it.
constexpr unsigned long kDeadlineUs = 10'000'000;

// The whole message must match, but other lines and repeats are ignored. It suits checks where
// further lines may have been logged around the expected one.
bool has_line(const std::vector<kavri_test::LogEntry>& entries, const std::string& message) {
  for (const auto& entry : entries)
    if (entry.message == message) return true;
  return false;
}

class LeanTransportTest : public ::testing::Test {
 protected:
  // Runs before the fixture's members are destroyed, so the storage behind both handles still
  // exists here. A null handle means there is nothing to destroy.
  void TearDown() override {
    if (client) transport_client_destroy(client);
    if (server) transport_server_destroy(server);
  }

  // The storage is allocated here because its size depends on `clients`. A failed ASSERT returns
  // from this helper only, not from the test that called it.
  void serve(const std::string& url, int clients, bool alternative_name) {
    server_storage = std::make_unique<Storage>(TRANSPORT_SERVER_STORAGE_SIZE(clients));
    ASSERT_EQ(transport_server_create(&server, url.c_str(), TRANSPORT_MODE_PRP_COMMAND, clients,
                                      server_storage->get(), server_storage->size(), server_log.setup("transport"),
                                      alternative_name),
              TRANSPORT_ERROR_NO_ERROR);
    // These answers must be in place before connect(), since the handshake asks for them while the
    // creation is still running.
    events.integer = 7;
    events.text_1 = "prp-internal://sub";
    events.text_2 = "prp-internal://ts";
  }

  // Needs serve() first. The lean create_client pumps the server on a second thread and ends that
  // before it returns, so the local `pump` outlives its use and the test thread may process the
  // server afterwards.
  transport_error_t connect(const std::string& url) {
    kavri_test::ServerPump pump{server, &events};
    return kavri_test::create_client(&client, url, TRANSPORT_MODE_PRP_COMMAND, kDeadlineUs, nullptr, nullptr, &pump,
                                     client_storage.get(), client_storage.size(), client_log.setup("transport"));
  }

  std::unique_ptr<Storage> server_storage;
  Storage client_storage{TRANSPORT_CLIENT_STORAGE_SIZE};
  // Null until a creation succeeds; TearDown relies on that for both handles.
  transport_server_t* server = nullptr;
  transport_client_t* client = nullptr;
  ServerEvents events;
  // One recorder per side, so that exact line counts for the client are not disturbed by what the
  // server logs.
  kavri_test::LogRecorder server_log, client_log;
};

// The service listens under "KAVRIPRPX-<id>" only: the first connect is
// refused and logged, the second reaches it and the handshake runs there.
TEST_F(LeanTransportTest, ReachesAServiceUnderItsAlternativeName) {
  const std::string id = kavri_test::unique_name("alt-");
  serve("kavri-prp://" + id, 2, true);
  // /proc/net/unix shows the leading zero byte of an abstract name as '@'. Finding the X name and
  // not the plain one proves that the client's first attempt has nothing to reach.
  const auto paths = kavri_test::proc_net_unix_paths();
  EXPECT_NE(std::find(paths.begin(), paths.end(), "@KAVRIPRPX-" + id), paths.end());
  EXPECT_EQ(std::find(paths.begin(), paths.end(), "@KAVRIPRP-" + id), paths.end());

  ASSERT_EQ(connect("kavri-prp://" + id), TRANSPORT_ERROR_NO_ERROR);
  // The creation's result speaks for the client's side. This waits for the server's event 1, the
  // one that carries the client's process id and mode.
  ASSERT_TRUE(kavri_test::pump_until(server, events, [&] { return events.count(1) == 1; }));
  const auto entries = client_log.entries();
  // Exactly one line: the refused first name is logged even though the creation succeeds, and the
  // second attempt adds nothing.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message, "Error connecting socket: " + std::to_string(ECONNREFUSED));
  EXPECT_EQ(entries[0].level, LOGGING_LEVEL_ERROR);
  EXPECT_EQ(entries[0].tags, std::vector<std::string>{"transport"});
  EXPECT_EQ(entries[0].meta("Function"), "client_connect_unix_socket");
}

// Neither name answers: both refusals are logged, then the creation's result.
TEST_F(LeanTransportTest, FailsAfterBothNamesWereRefused) {
  const std::string id = kavri_test::unique_name("nobody-");
  ASSERT_EQ(transport_client_create(&client, ("kavri-prp://" + id).c_str(), TRANSPORT_MODE_PRP_COMMAND, nullptr,
                                    kDeadlineUs, nullptr, nullptr, client_storage.get(), client_storage.size(),
                                    client_log.setup("transport")),
            TRANSPORT_ERROR_CONNECTION_FAILED);
  // The creation failed, so TearDown must not treat the pointer as a finished client.
  client = nullptr;
  std::vector<std::string> messages;
  for (const auto& entry : client_log.entries()) messages.push_back(entry.message);
  const std::string refused = "Error connecting socket: " + std::to_string(ECONNREFUSED);
  EXPECT_EQ(messages, (std::vector<std::string>{refused, refused, "TRANSPORT_ERROR_CONNECTION_FAILED (00000004)"}));
}

// A service that accepts and never answers: the read wait's time-out is
// logged where it arose, then the handshake's and the creation's failure.
TEST_F(LeanTransportTest, ASilentServiceLogsTheTimedOutWaitThenTheFailedHandshake) {
  const std::string name = kavri_test::unique_name("silent-");
  // Nothing ever accepts on this listener. The kernel still completes the connect into the
  // backlog, so the client gets past connecting and is left waiting for a reply.
  Fd listener = kavri_test::raw_unix_listen(name, 4);
  ASSERT_TRUE(listener.valid());
  // 50000 us is 50 ms: the time-out is the expected outcome here, so it is kept short.
  EXPECT_EQ(transport_client_create(&client, ("prp-internal://" + name).c_str(), TRANSPORT_MODE_PRP_COMMAND, nullptr,
                                    50000, nullptr, nullptr, client_storage.get(), client_storage.size(),
                                    client_log.setup("transport")),
            TRANSPORT_ERROR_CONNECTION_FAILED);
  std::vector<std::string> messages, functions;
  for (const auto& entry : client_log.entries()) {
    messages.push_back(entry.message);
    functions.push_back(entry.meta("Function"));
  }
  // The order runs from the inside out: the wait that ran out, the handshake that needed it, then
  // the creation.
  EXPECT_EQ(messages, (std::vector<std::string>{"TRANSPORT_ERROR_TIMED_OUT (00000002)",
                                                "TRANSPORT_ERROR_CONNECTION_FAILED (00000004)",
                                                "TRANSPORT_ERROR_CONNECTION_FAILED (00000004)"}));
  // The EXPECT above does not end the test, so this guards functions[0] and back() against an
  // empty list.
  ASSERT_FALSE(functions.empty());
  EXPECT_EQ(functions[0], "client_wait_read");
  EXPECT_EQ(functions.back(), "transport_client_create");
}

struct SchemeCase {
  const char* name;
  const char* url;
  transport_error_t expected;
  // Parallel to `functions`: line i must have been logged by function i.
  std::vector<std::string> lines;
  std::vector<std::string> functions;
};

class LeanSchemeTest : public LeanTransportTest, public ::testing::WithParamInterface<SchemeCase> {};

// Both lists are compared whole, so a missing, extra or reordered line fails. For "Zel" that means
// two refusals from create_client, one for each attempt, followed by the creation's own line.
TEST_P(LeanSchemeTest, GivesItsResultAndLines) {
  const SchemeCase& row = GetParam();
  EXPECT_EQ(transport_client_create(&client, row.url, TRANSPORT_MODE_PRP_COMMAND, nullptr, kDeadlineUs, nullptr,
                                    nullptr, client_storage.get(), client_storage.size(),
                                    client_log.setup("transport")),
            row.expected);
  client = nullptr;
  std::vector<std::string> lines, functions;
  for (const auto& entry : client_log.entries()) {
    lines.push_back(entry.message);
    functions.push_back(entry.meta("Function"));
  }
  EXPECT_EQ(lines, row.lines);
  EXPECT_EQ(functions, row.functions);
}

// No transport serves the two named schemes: each attempt refuses once.
INSTANTIATE_TEST_SUITE_P(
    Schemes, LeanSchemeTest,
    ::testing::Values(
        SchemeCase{"Embedded", "prp-embedded://x", TRANSPORT_ERROR_INVALID_PARAMETER,
                   {"TRANSPORT_ERROR_INVALID_PARAMETER (00000003)"}, {"transport_client_create"}},
        SchemeCase{"Zel", "kavri-zel-prp://x", TRANSPORT_ERROR_INTERNAL,
                   {"TRANSPORT_ERROR_INTERNAL (00000001)", "TRANSPORT_ERROR_INTERNAL (00000001)",
                    "TRANSPORT_ERROR_INTERNAL (00000001)"},
                   {"create_client", "create_client", "transport_client_create"}},
        SchemeCase{"Binders", "kavri-binders-prp://x", TRANSPORT_ERROR_INTERNAL,
                   {"TRANSPORT_ERROR_INTERNAL (00000001)", "TRANSPORT_ERROR_INTERNAL (00000001)",
                    "TRANSPORT_ERROR_INTERNAL (00000001)"},
                   {"create_client", "create_client", "transport_client_create"}}),
    [](const ::testing::TestParamInfo<SchemeCase>& info) { return std::string(info.param.name); });

// What a receiver saw: the chunks and the state word at each.
struct Chunks {
  // Given for the first chunk only; later chunks are answered with CONTINUE.
  transport_receive_result_t answer_after_first = TRANSPORT_RECEIVE_CONTINUE;
  std::vector<size_t> sizes;
  // The state word as each call found it, before take() raised it.
  std::vector<int> states;

  // The state is recorded and then incremented, so a word that starts at 0 and is kept across
  // chunks reads 0, 1, 2. The size is stored before the comparison, so size() == 1 means the first
  // chunk this object has seen; each read therefore gets a fresh Chunks.
  static transport_receive_result_t take(const void*, unsigned long length, int* state, void* user) {
    auto* self = static_cast<Chunks*>(user);
    self->states.push_back(*state);
    ++*state;
    self->sizes.push_back(length);
    return self->sizes.size() == 1 ? self->answer_after_first : TRANSPORT_RECEIVE_CONTINUE;
  }
};

class LeanReceiveTest : public LeanTransportTest {
 protected:
  // A connected client with `length` bytes from the server queued at it.
  void connect_and_queue(size_t length) {
    const std::string name = kavri_test::unique_name("recv-");
    serve("prp-internal://" + name, 2, false);
    ASSERT_EQ(connect("prp-internal://" + name), TRANSPORT_ERROR_NO_ERROR);
    ASSERT_TRUE(kavri_test::pump_until(server, events, [&] { return events.count(1) == 1; }));
    const std::string bytes(length, 'x');
    // The last recorded event is taken to be the handshake's event 1, which names the client to
    // send to.
    ASSERT_EQ(transport_server_send(server, bytes.data(), bytes.size(), events.events.back().client, 1000000),
              TRANSPORT_ERROR_NO_ERROR);
    transport_wait_object_t* objects[] = {transport_client_get_wait_object(client)};
    ASSERT_EQ(transport_wait(objects, 1, kDeadlineUs, nullptr), TRANSPORT_ERROR_NO_ERROR);
    unsigned long pending = 0;
    // The wait above returns as soon as something is readable, which may be less than `length`.
    // Polling until everything is queued makes the chunk sizes in the tests predictable.
    for (int i = 0; i < 1000 && pending < length; ++i) transport_client_pending(client, &pending);
    ASSERT_EQ(pending, length);
  }
};

// With 10000 bytes queued, STOP after the first 4096 leaves 5904. The second read takes them as
// 4096 and 1808.
TEST_F(LeanReceiveTest, StopLeavesTheRestUnreadAndReturnsZero) {
  connect_and_queue(10000);
  Chunks chunks;
  chunks.answer_after_first = TRANSPORT_RECEIVE_STOP;
  EXPECT_EQ(transport_client_receive(client, Chunks::take, &chunks), TRANSPORT_ERROR_NO_ERROR);
  EXPECT_EQ(chunks.sizes, std::vector<size_t>{4096});
  unsigned long pending = 0;
  ASSERT_EQ(transport_client_pending(client, &pending), TRANSPORT_ERROR_NO_ERROR);
  EXPECT_EQ(pending, 10000u - 4096u);

  // The next read starts its state word at 0 again and keeps it across chunks.
  Chunks rest;
  EXPECT_EQ(transport_client_receive(client, Chunks::take, &rest), TRANSPORT_ERROR_NO_ERROR);
  EXPECT_EQ(rest.sizes, (std::vector<size_t>{4096, 10000 - 2 * 4096}));
  EXPECT_EQ(rest.states, (std::vector<int>{0, 1}));
  EXPECT_EQ(client_log.size(), 0u);
}

// All 100 bytes fit in one chunk, so the abort comes when nothing is left to read, and the result
// is still OPERATION_ABORTED.
TEST_F(LeanReceiveTest, AbortGivesSixWithoutALine) {
  connect_and_queue(100);
  // Counted after the connection is made, so only lines from the receive itself would show.
  const size_t lines_before = client_log.size();
  Chunks chunks;
  chunks.answer_after_first = TRANSPORT_RECEIVE_ABORT;
  EXPECT_EQ(transport_client_receive(client, Chunks::take, &chunks), TRANSPORT_ERROR_OPERATION_ABORTED);
  EXPECT_EQ(chunks.sizes, std::vector<size_t>{100});
  EXPECT_EQ(client_log.size(), lines_before);
}

// The byte was queued before the disconnect, so it is delivered first. The receiver answers
// CONTINUE, and the read goes on to find the end of the stream.
TEST_F(LeanReceiveTest, EndOfStreamIsLoggedAndGivesFour) {
  connect_and_queue(1);
  transport_server_disconnect_client(server, events.events.back().client);
  Chunks chunks;
  EXPECT_EQ(transport_client_receive(client, Chunks::take, &chunks), TRANSPORT_ERROR_CONNECTION_FAILED);
  EXPECT_EQ(chunks.sizes, std::vector<size_t>{1});
  EXPECT_TRUE(has_line(client_log.entries(), "TRANSPORT_ERROR_CONNECTION_FAILED (00000004)"));
}

// A lean server takes 1 to 64 clients; the 65th connection finds no slot and
// is closed with a line, the others stay open.
TEST_F(LeanTransportTest, ServesSixtyFourClientsAndRefusesTheNext) {
  // A separate handle, so that the refused creation leaves the fixture's `server` alone. The
  // storage is large enough for 65, which leaves the client count as the reason for the refusal.
  transport_server_t* out = nullptr;
  Storage big(TRANSPORT_SERVER_STORAGE_SIZE(65));
  EXPECT_EQ(transport_server_create(&out, "prp-internal://x", TRANSPORT_MODE_PRP_COMMAND, 65, big.get(), big.size(),
                                    server_log.setup("transport"), false),
            TRANSPORT_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(out, nullptr);
  EXPECT_TRUE(has_line(server_log.entries(), "TRANSPORT_ERROR_INVALID_PARAMETER (00000003)"));

  const std::string name = kavri_test::unique_name("many-");
  serve("prp-internal://" + name, 64, false);
  std::vector<Fd> clients;
  for (int i = 0; i < 65; ++i) clients.push_back(kavri_test::raw_unix_connect(name));
  ASSERT_TRUE(kavri_test::pump_until(server, events, [&] {
    // A time-out of 0 only polls. The server sends these clients nothing, so the last socket
    // turning readable means that it was closed.
    return kavri_test::raw_wait_readable(clients.back().get(), 0);
  }));
  char byte;
  // A result of 0 is the end of the stream, which tells a close from arriving data.
  EXPECT_EQ(recv(clients.back().get(), &byte, 1, 0), 0);
  // Not readable means neither data nor a close, so the first 64 connections are still open.
  for (int i = 0; i < 64; ++i) EXPECT_FALSE(kavri_test::raw_wait_readable(clients[i].get(), 0)) << i;
  EXPECT_TRUE(has_line(server_log.entries(), "Error accepting new client, all slots occupied"));
}

}  // namespace

#endif
