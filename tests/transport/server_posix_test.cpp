// ServerPosix against raw POSIX clients over abstract unix sockets.
#include <fcntl.h>
#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "protocols/transport/src/server_posix.h"
#include "tests/peers/raw_socket_peer.h"
#include "tests/support/unique_names.h"
#include "tests/transport/transport_test_support.h"

namespace {

using KavriTransport::kServerSlotSize;
using KavriTransport::ServerPosix;
using kavri_test::Fd;
using kavri_test::kPeerDeadlineMs;
using kavri_test::raw_send_all;
using kavri_test::raw_unix_connect;

// What one or more Process calls reported.
struct Events {
  // The answer on_accept gives. With false the server closes the new connection.
  bool accept = true;
  // Slots in the order they were offered, including those then refused.
  std::vector<int> accepted;
  // Each slot's bytes joined across chunks and Process calls. Reading with [] adds an empty entry
  // for a slot without data, which matters to a test comparing the whole map.
  std::map<int, std::string> data;
  // Sizes from all clients together, in order of arrival.
  std::vector<size_t> chunk_sizes;
  std::vector<std::pair<int, transport_error_t>> errors;

  // Records before it answers, so a refused connection still shows in `accepted`.
  static bool on_accept(int client, void* user) {
    auto* self = static_cast<Events*>(user);
    self->accepted.push_back(client);
    return self->accept;
  }
  static bool on_data(int client, const void* data, size_t length, void* user) {
    auto* self = static_cast<Events*>(user);
    self->data[client].append(static_cast<const char*>(data), length);
    self->chunk_sizes.push_back(length);
    return true;
  }
  static void on_error(int client, transport_error_t error, void* user) {
    static_cast<Events*>(user)->errors.emplace_back(client, error);
  }
};

// Slot storage as a caller would hand it: raw bytes, suitably aligned.
struct SlotStorage {
  // Rounds up to whole 8-byte words, which also gives the alignment. size() can therefore exceed
  // slots * kServerSlotSize by up to 7 bytes.
  explicit SlotStorage(int slots) : words((slots * kServerSlotSize + 7) / 8) {}
  void* data() { return words.data(); }
  size_t size() const { return words.size() * 8; }
  std::vector<uint64_t> words;
};

class ServerPosixTest : public kavri_test::TransportTest {
 protected:
  // The constructor reports through `error`, which starts as INTERNAL so that a constructor that
  // left it unset would fail the check. The storage is made first because the server is given a
  // pointer into it.
  void listen(int slots) {
    name = kavri_test::unique_name("kavri-server-");
    storage.emplace(slots);
    transport_error_t error = TRANSPORT_ERROR_INTERNAL;
    server.emplace(name.c_str(), TRANSPORT_VISIBILITY_INTERNAL, slots, storage->data(), storage->size(), route(),
                   kavri_server_posix::kListenBacklog, &error);
    ASSERT_EQ(error, TRANSPORT_ERROR_NO_ERROR);
  }
  // Some tests have already called Cleanup themselves, so this also requires a second call to
  // succeed.
  void TearDown() override {
    if (server) {
      EXPECT_EQ(server->Cleanup(), TRANSPORT_ERROR_NO_ERROR);
    }
    TransportTest::TearDown();
  }

  // The connect completes in the listener's backlog, before any Process call accepts it. The check
  // is an EXPECT because a fatal ASSERT cannot be used in a function that returns a value.
  Fd connect_client() {
    Fd fd = raw_unix_connect(name);
    EXPECT_TRUE(fd.valid());
    return fd;
  }
  // One pass of the server. Results add up in `events` over the whole test, so later checks see
  // earlier passes too.
  transport_error_t process() { return server->Process(Events::on_accept, Events::on_data, Events::on_error, &events); }

  std::string name;
  // Declared before `server`, so that the server is destroyed first and its slots outlive it.
  std::optional<SlotStorage> storage;
  std::optional<ServerPosix> server;
  Events events;
};

TEST_F(ServerPosixTest, ListensUnderExactlyTheGivenName) {
  listen(1);
  // The '@' in /proc/net/unix stands for the zero byte that starts an abstract name.
  const auto paths = kavri_test::proc_net_unix_paths();
  // A trailing zero byte in the address would show as a trailing '@'.
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "@" + name), 1);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "@" + name + "@"), 0);

  // An abstract name disappears when its last socket is closed, so its absence shows that Cleanup
  // released the listener.
  ASSERT_EQ(server->Cleanup(), TRANSPORT_ERROR_NO_ERROR);
  const auto after = kavri_test::proc_net_unix_paths();
  EXPECT_EQ(std::count(after.begin(), after.end(), "@" + name), 0);
}

TEST_F(ServerPosixTest, AcceptsReadsAndSends) {
  listen(2);
  // Wait(0) polls: with no connection pending it times out at once.
  EXPECT_EQ(server->Wait(0), TRANSPORT_ERROR_TIMED_OUT);
  Fd client = connect_client();
  ASSERT_EQ(server->Wait(kPeerDeadlineMs), TRANSPORT_ERROR_NO_ERROR);  // the pending connection
  ASSERT_EQ(process(), TRANSPORT_ERROR_NO_ERROR);
  EXPECT_EQ(events.accepted, std::vector<int>{0});
  // Once accepted, the connection no longer counts as pending, and an idle client does not wake
  // the server.
  EXPECT_EQ(server->Wait(0), TRANSPORT_ERROR_TIMED_OUT);

  ASSERT_TRUE(raw_send_all(client.get(), "abc", 3));
  ASSERT_EQ(server->Wait(kPeerDeadlineMs), TRANSPORT_ERROR_NO_ERROR);  // the slot's data
  ASSERT_EQ(process(), TRANSPORT_ERROR_NO_ERROR);
  EXPECT_EQ(events.data[0], "abc");

  ASSERT_EQ(server->Send(0, "xyz", 3, 1000), TRANSPORT_ERROR_NO_ERROR);
  const auto reply = kavri_test::raw_read(client.get(), 3);
  EXPECT_EQ(std::string(reply.begin(), reply.end()), "xyz");
  EXPECT_TRUE(events.errors.empty());
}

// The signal arrives while Wait is blocked. The expected result is the ordinary time-out, not an
// error from the interrupted call.
TEST_F(ServerPosixTest, WaitResumesAfterASignal) {
  listen(2);
  const int result = kavri_test::with_signal_during(
      [](void* s) { return int(static_cast<ServerPosix*>(s)->Wait(1000)); }, &*server);
  EXPECT_EQ(result, TRANSPORT_ERROR_TIMED_OUT);
}

// Programs the application starts must not inherit the listener or a client.
TEST_F(ServerPosixTest, DescriptorsAreClosedOnExec) {
  listen(2);
  Fd client = connect_client();
  ASSERT_EQ(server->Wait(kPeerDeadlineMs), TRANSPORT_ERROR_NO_ERROR);
  ASSERT_EQ(process(), TRANSPORT_ERROR_NO_ERROR);
  pollfd entries[2];
  int count = 0;
  ASSERT_EQ(server->GetWaitObjects(2, entries, &count), TRANSPORT_ERROR_NO_ERROR);
  // Must hold before the loop, which reads both entries: the listener and the one client.
  ASSERT_EQ(count, 2);
  for (const pollfd& entry : entries) EXPECT_TRUE(fcntl(entry.fd, F_GETFD) & FD_CLOEXEC);
}

TEST_F(ServerPosixTest, ProcessDrainsEveryClientInChunksOf4096Bytes) {
  listen(3);
  // A unix send returns once the bytes are queued at the server's socket, so
  // one Process call finds all of them.
  std::vector<Fd> clients;
  std::string sent[3];
  // Each client has its own letter and length (10000, 10001, 10002), so bytes lost or credited to
  // the wrong slot change a comparison.
  for (int i = 0; i < 3; ++i) {
    clients.push_back(connect_client());
    sent[i] = std::string(10000 + i, static_cast<char>('a' + i));
    ASSERT_TRUE(raw_send_all(clients.back().get(), sent[i].data(), sent[i].size()));
  }
  // A single call both accepts the three connections and reads everything already queued on them.
  // At 4096 bytes a chunk, client 0 needs at least three reads.
  ASSERT_EQ(process(), TRANSPORT_ERROR_NO_ERROR);
  EXPECT_EQ(events.accepted, (std::vector<int>{0, 1, 2}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(events.data[i], sent[i]) << i;
  EXPECT_LE(*std::max_element(events.chunk_sizes.begin(), events.chunk_sizes.end()), 4096u);
}

// The connections wait in order, so the third is the one that finds both slots taken. The surplus
// client is closed, the event is reported, and slot 1 keeps working.
TEST_F(ServerPosixTest, ThirdClientOfATwoSlotServerIsClosedAtOnce) {
  listen(2);
  Fd first = connect_client();
  Fd second = connect_client();
  Fd third = connect_client();
  ASSERT_EQ(process(), TRANSPORT_ERROR_NO_ERROR);
  EXPECT_EQ(events.accepted, (std::vector<int>{0, 1}));
  EXPECT_TRUE(kavri_test::raw_wait_end_of_stream(third.get()));
  EXPECT_EQ(reported(), std::vector{kavri_transport_socket::socket_event::all_slots_occupied});
  EXPECT_EQ(server->Send(1, "ok", 2, 1000), TRANSPORT_ERROR_NO_ERROR);
  const auto got = kavri_test::raw_read(second.get(), 2);
  EXPECT_EQ(std::string(got.begin(), got.end()), "ok");
}

// There is just one slot, so the second connection can be accepted only if the refusal gave slot 0
// back.
TEST_F(ServerPosixTest, RefusedConnectionIsClosedAndLeavesItsSlotFree) {
  listen(1);
  events.accept = false;
  Fd refused = connect_client();
  ASSERT_EQ(process(), TRANSPORT_ERROR_NO_ERROR);
  EXPECT_TRUE(kavri_test::raw_wait_end_of_stream(refused.get()));

  events.accept = true;
  Fd kept = connect_client();
  ASSERT_EQ(process(), TRANSPORT_ERROR_NO_ERROR);
  EXPECT_EQ(events.accepted, (std::vector<int>{0, 0}));
  EXPECT_EQ(server->Send(0, "k", 1, 1000), TRANSPORT_ERROR_NO_ERROR);
  EXPECT_EQ(kavri_test::raw_read(kept.get(), 1).size(), 1u);
}

TEST_F(ServerPosixTest, ClosedPeerIsReportedOnceAndItsSlotFreedOnDisconnect) {
  listen(1);
  Fd client = connect_client();
  ASSERT_EQ(process(), TRANSPORT_ERROR_NO_ERROR);
  // Closes the client's end; the next Process call meets the end of the stream and reports it.
  client.reset();
  ASSERT_EQ(process(), TRANSPORT_ERROR_NO_ERROR);
  EXPECT_EQ(events.errors, (std::vector<std::pair<int, transport_error_t>>{{0, TRANSPORT_ERROR_CONNECTION_FAILED}}));
  ASSERT_EQ(reported(), std::vector{kavri_transport_socket::socket_event::client_disconnected});
  EXPECT_EQ(reports[0].code, 0);  // the slot

  // Closed but still in use: not read again, and a new client finds no slot.
  Fd waiting = connect_client();
  ASSERT_EQ(process(), TRANSPORT_ERROR_NO_ERROR);
  EXPECT_EQ(events.errors.size(), 1u);
  EXPECT_EQ(events.accepted, std::vector<int>{0});
  EXPECT_TRUE(kavri_test::raw_wait_end_of_stream(waiting.get()));

  // Reporting the error did not free the slot. This call does, and the next connection gets slot 0
  // again.
  ASSERT_EQ(server->DisconnectClient(0), TRANSPORT_ERROR_NO_ERROR);
  Fd next = connect_client();
  ASSERT_EQ(process(), TRANSPORT_ERROR_NO_ERROR);
  EXPECT_EQ(events.accepted, (std::vector<int>{0, 0}));
}

// No Process call runs between the close and the Send, so the server still counts the client as
// connected. An unhandled SIGPIPE would end the test program, so reaching the result shows that
// none was raised.
TEST_F(ServerPosixTest, SendToAClosedPeerFailsAndRaisesNoSignal) {
  listen(1);
  Fd client = connect_client();
  ASSERT_EQ(process(), TRANSPORT_ERROR_NO_ERROR);
  client.reset();
  EXPECT_EQ(server->Send(0, "x", 1, 1000), TRANSPORT_ERROR_CONNECTION_FAILED);
}

// The storage is set up slot by slot as connections come: whatever it held
// before does not matter, and the slots never needed stay untouched.
TEST_F(ServerPosixTest, SetsUpOnlyTheSlotsItsConnectionsNeed) {
  name = kavri_test::unique_name("kavri-server-");
  storage.emplace(4);
  // A recognisable pattern in place of zeros, so the check below can tell untouched slots from
  // ones that were set up. It has to be written before the server exists, which is why listen() is
  // not used here.
  std::fill(storage->words.begin(), storage->words.end(), 0xa5a5a5a5a5a5a5a5u);
  transport_error_t error = TRANSPORT_ERROR_INTERNAL;
  server.emplace(name.c_str(), TRANSPORT_VISIBILITY_INTERNAL, 4, storage->data(), storage->size(), route(),
                 kavri_server_posix::kListenBacklog, &error);
  ASSERT_EQ(error, TRANSPORT_ERROR_NO_ERROR);
  EXPECT_EQ(server->Wait(0), TRANSPORT_ERROR_TIMED_OUT);
  Fd first = connect_client();
  Fd second = connect_client();
  // Both clients are already connected, so the one Process call after this wait accepts them both.
  ASSERT_EQ(server->Wait(kPeerDeadlineMs), TRANSPORT_ERROR_NO_ERROR);
  ASSERT_EQ(process(), TRANSPORT_ERROR_NO_ERROR);
  EXPECT_EQ(events.accepted, (std::vector<int>{0, 1}));
  ASSERT_TRUE(raw_send_all(second.get(), "b", 1));
  ASSERT_EQ(server->Wait(kPeerDeadlineMs), TRANSPORT_ERROR_NO_ERROR);
  ASSERT_EQ(process(), TRANSPORT_ERROR_NO_ERROR);
  // Compares the whole map: slot 1 got "b", and slot 0 has no entry because it received nothing.
  EXPECT_EQ(events.data, (std::map<int, std::string>{{1, "b"}}));
  EXPECT_EQ(server->Send(3, "x", 1, 0), TRANSPORT_ERROR_CONNECTION_FAILED);  // never used: free
  EXPECT_EQ(server->DisconnectClient(3), TRANSPORT_ERROR_NO_ERROR);
  const auto* bytes = static_cast<const uint8_t*>(storage->data());
  // Covers slots 2 and 3. Slot 3 was named in the Send and the disconnect above, and even those
  // calls must not have written to it.
  EXPECT_TRUE(std::all_of(bytes + 2 * kServerSlotSize, bytes + 4 * kServerSlotSize,
                          [](uint8_t byte) { return byte == 0xa5; }));
  // A freed slot is taken again before a new one is set up.
  ASSERT_EQ(server->DisconnectClient(0), TRANSPORT_ERROR_NO_ERROR);
  Fd third = connect_client();
  ASSERT_EQ(server->Wait(kPeerDeadlineMs), TRANSPORT_ERROR_NO_ERROR);
  ASSERT_EQ(process(), TRANSPORT_ERROR_NO_ERROR);
  EXPECT_EQ(events.accepted, (std::vector<int>{0, 1, 0}));
}

TEST_F(ServerPosixTest, RefusesArgumentsOutsideItsSlots) {
  listen(2);
  // Just below the range, the first number past it, and one far beyond.
  for (int client : {-1, 2, 1024}) {
    SCOPED_TRACE(client);
    EXPECT_EQ(server->DisconnectClient(client), TRANSPORT_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(server->Send(client, "x", 1, 0), TRANSPORT_ERROR_INVALID_PARAMETER);
  }
  // A slot number in range but without a client is a different case: sending fails as a lost
  // connection, and disconnecting has nothing to do and succeeds.
  EXPECT_EQ(server->Send(1, "x", 1, 0), TRANSPORT_ERROR_CONNECTION_FAILED);  // a free slot
  EXPECT_EQ(server->DisconnectClient(1), TRANSPORT_ERROR_NO_ERROR);
  EXPECT_EQ(server->Process(nullptr, Events::on_data, Events::on_error, &events), TRANSPORT_ERROR_INVALID_PARAMETER);
  int fd = 7;
  // This server gives out no descriptors by name, and both calls answer INTERNAL.
  EXPECT_EQ(server->GetFd(name.c_str(), &fd), TRANSPORT_ERROR_INTERNAL);
  EXPECT_EQ(server->ReleaseFd(fd), TRANSPORT_ERROR_INTERNAL);
}

TEST_F(ServerPosixTest, RefusedCreations) {
  const std::string taken = kavri_test::unique_name("kavri-taken-");
  Fd holder = kavri_test::raw_unix_listen(taken, 1);
  ASSERT_TRUE(holder.valid());
  const std::string fresh = kavri_test::unique_name("kavri-fresh-");
  SlotStorage slots(3);
  struct Case {
    const char* what;
    const char* name;
    int slots;
    void* storage;
    size_t size;
    transport_error_t result;
  };
  // The storage has room for three slots. The 1025 row therefore also has too little storage, yet
  // expects INVALID_PARAMETER: the slot count is judged before the size.
  const Case cases[] = {
      {"no slots", fresh.c_str(), 0, slots.data(), slots.size(), TRANSPORT_ERROR_INVALID_PARAMETER},
      {"1025 slots", fresh.c_str(), 1025, slots.data(), slots.size(), TRANSPORT_ERROR_INVALID_PARAMETER},
      {"storage one byte short", fresh.c_str(), 3, slots.data(), 3 * kServerSlotSize - 1,
       TRANSPORT_ERROR_BUFFER_TOO_SMALL},
      {"null storage", fresh.c_str(), 1, nullptr, slots.size(), TRANSPORT_ERROR_INVALID_PARAMETER},
      {"null name", nullptr, 1, slots.data(), slots.size(), TRANSPORT_ERROR_INVALID_PARAMETER},
      {"name in use", taken.c_str(), 1, slots.data(), slots.size(), TRANSPORT_ERROR_INTERNAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts as success, the opposite of listen(), so a constructor that refused without saying so
    // would be noticed.
    transport_error_t error = TRANSPORT_ERROR_NO_ERROR;
    ServerPosix refused(c.name, TRANSPORT_VISIBILITY_PUBLIC, c.slots, c.storage, c.size, route(),
                        kavri_server_posix::kListenBacklog, &error);
    EXPECT_EQ(error, c.result);
    // -1 means that no listening descriptor was left behind by the refused creation.
    EXPECT_EQ(kavri_test::wait_descriptor(refused), -1);
  }
}

TEST_F(ServerPosixTest, WaitObjectsAreTheListenerThenEveryClientInUse) {
  listen(3);
  Fd a = connect_client();
  Fd b = connect_client();
  ASSERT_EQ(process(), TRANSPORT_ERROR_NO_ERROR);
  // Leaves a gap at slot 0, so the list must skip free slots and still reach slot 1.
  ASSERT_EQ(server->DisconnectClient(0), TRANSPORT_ERROR_NO_ERROR);

  pollfd entries[4];
  int count = 0;
  ASSERT_EQ(server->GetWaitObjects(4, entries, &count), TRANSPORT_ERROR_NO_ERROR);
  EXPECT_EQ(count, 2);  // the listener and slot 1
  EXPECT_NE(entries[0].fd, entries[1].fd);
  count = 0;
  // Two entries are needed and there is room for one.
  EXPECT_EQ(server->GetWaitObjects(1, entries, &count), TRANSPORT_ERROR_BUFFER_TOO_SMALL);

  // Cleanup closes the clients too.
  ASSERT_EQ(server->Cleanup(), TRANSPORT_ERROR_NO_ERROR);
  EXPECT_TRUE(kavri_test::raw_wait_end_of_stream(b.get()));
  count = 0;
  // After Cleanup there is no listener, and both calls refuse instead of returning an empty list
  // or waiting.
  EXPECT_EQ(server->GetWaitObjects(4, entries, &count), TRANSPORT_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(server->Wait(0), TRANSPORT_ERROR_INVALID_PARAMETER);
}

}  // namespace
