// The server set of a service device against real transport clients over
// real sockets: client records, handles and map entries, pairing, cleanup,
// shutdown, outgoing buffers, and the in-process guard of the embedded servers.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "platform_runtimes/common/ipc_service/src/server.h"
#include "protocols/platform_runtime_protocol/src/prp_serialize.h"
#include "tests/ipc_service/pris_log_recorder.h"
#include "tests/peers/raw_socket_peer.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/log_recorder.h"
#include "tests/support/unique_names.h"

namespace {

using namespace pris;
using kavri_test::CountingAllocator;
using kavri_test::PrisLogRecorder;
using kavri_test::quoted;

// This limit applies to each `pump_until` call on its own, not to a whole test.
constexpr auto kDeadline = std::chrono::seconds(10);
constexpr unsigned long kConnectTimeoutUs = 5000000;

// A transport client of ours in its own storage.
struct Client {
  // Words of 64 bits give the storage 8-byte alignment, and the extra one makes up for the
  // division rounding down: 100 bytes would need 13 words, while 100 / 8 is 12.
  std::vector<uint64_t> storage = std::vector<uint64_t>(TRANSPORT_CLIENT_STORAGE_SIZE / 8 + 1);
  transport_client_t* client = nullptr;
  int id = -1;  // the client id the server's handshake handed out
  ~Client() { close(); }
  // The pointer is cleared after the destroy, so a test may close a client early and the
  // destructor then does nothing. The destructor calls this before `storage` goes away, which the
  // transport client lives in.
  void close() {
    if (client) transport_client_destroy(client);
    client = nullptr;
  }
  // Item 0 is the client id that `on_event` fills in on the server's side. It is the key by which
  // tests later find the client's handle.
  static void handshake(const transport_handshake_data_t* items, int count, void* user) {
    if (count > 0) static_cast<Client*>(user)->id = items[0].value.integer;
  }
};

// The fixture plays the part of the service's loop around a real server set. Clients and servers
// share one thread, so nothing moves on the server's side unless a test pumps, and that is why
// waits go through `pump_until` or the `progress` callback.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A name of its own per test keeps the sockets apart. The suffixes of the two internal URLs
    // are repeated in the foreign process test, so they must change together.
    name = kavri_test::unique_name("kavri-svc-");
    command_url = "prp-embedded://" + name;
    subscription_url = "prp-internal://" + name + "-sub";
    timesync_url = "prp-internal://" + name + "-ts";
    log = recorder.log();
    ASSERT_TRUE(make_server(command_url));
    // This is what an idle set holds after creation. Tests compare against it to see whether
    // client records have been freed; it counts blocks, since growing a buffer leaves it
    // unchanged.
    baseline = counting.live();
  }
  void TearDown() override {
    // The clients close while the set still exists. No pump follows, so `server_destroy` has to
    // free the records that are still connected or queued, and the check for zero live blocks
    // covers that.
    clients.clear();
    server_destroy(server);
    EXPECT_EQ(counting.live(), 0u);
  }
  bool make_server(const std::string& command) {
    return server_create(&server, command.c_str(), subscription_url.c_str(), timesync_url.c_str(), &log,
                         transport_log.setup("transport"), allocator(), nullptr);
  }
  pris_custom_alloc_t allocator() { return {&counting, CountingAllocator::allocate, CountingAllocator::release}; }

  // What the service's event handlers do with transport events: records for
  // connections, the handshake's items, and nothing for data.
  struct Handler {
    // The handlers are initialised before `SetUp` creates the set, so they keep the test and read
    // its `server` at each event instead of storing a pointer that is still null.
    ServerTest* test;
    client_type_t type;
  };
  static transport_callback_result_t on_event(const transport_server_event_t* event, transport_handshake_data_t* data,
                                              void* user) {
    const Handler& handler = *static_cast<Handler*>(user);
    server_t* server = handler.test->server;
    switch (event->kind) {
      case TRANSPORT_SERVER_EVENT_CLIENT_CONNECTED:
        // A client that gets no record is queued for disconnection and not closed here, as the
        // transport is still inside its callback for that client.
        if (!server_on_client_connected(server, handler.type, event->connected.client, event->connected.process_id))
          server_queue_disconnect_transport_client(server, handler.type, event->connected.client);
        return 1;
      case TRANSPORT_SERVER_EVENT_CLIENT_DISCONNECTED:
        server_on_client_disconnected(server, handler.type, event->disconnected.client);
        return 1;
      case TRANSPORT_SERVER_EVENT_HANDSHAKE_ITEM_REQUEST:
        // Each kind of server hands out the client id as item 0. Only the command server adds the
        // two internal URLs as items 1 and 2, which is how a command client learns where the other
        // servers are.
        if (event->item_request.item == 0) data->value.integer = event->item_request.client;
        if (handler.type == CLIENT_TYPE_COMMAND && event->item_request.item == 1)
          data->value.text = server->subscription_url;
        if (handler.type == CLIENT_TYPE_COMMAND && event->item_request.item == 2) data->value.text = server->timesync_url;
        return 1;
      default:
        return 1;
    }
  }

  // One pass of the service over the set: every server, then the cleanup.
  void pump() {
    // `server_transport` gives null for a set that is not listening, so pumping before a listen or
    // after a shutdown only runs the cleanup.
    for (Handler& handler : handlers)
      if (transport_server_t* transport = server_transport(server, handler.type))
        transport_server_process(transport, on_event, &handler);
    // The cleanup comes after all three servers, so a record queued by an event of this pass is
    // freed in the same pass, when no callback is using it any more.
    server_cleanup_pending_clients(server);
  }
  // `transport_client_create` calls this while it waits for the handshake. The server runs on the
  // same thread, so without it nobody would answer and the connection would time out.
  static void progress(void* user) { static_cast<ServerTest*>(user)->pump(); }

  // Waits on the set's servers and pumps until `done` holds or the deadline passes.
  bool pump_until(const std::function<bool()>& done) {
    // The condition is tested before the clock, so one that already holds returns true without
    // pumping at all. A false return means the deadline passed with the condition still unmet.
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::vector<transport_wait_object_t*> objects;
      for (Handler& handler : handlers)
        if (transport_server_t* transport = server_transport(server, handler.type))
          objects.push_back(transport_server_get_wait_object(transport));
      // The wait is bounded because some conditions, such as the exit of a child process, do not
      // signal a socket; the loop has to come round to test them again.
      if (!objects.empty()) transport_wait(objects.data(), static_cast<int>(objects.size()), 50000, nullptr);
      pump();
    }
    return true;
  }

  Client& connect(client_type_t type) {
    // Modes and URLs are both indexed by the client type, so their order has to follow the
    // enumeration: command, subscription, time-sync.
    static const transport_mode_t kModes[] = {TRANSPORT_MODE_PRP_COMMAND, TRANSPORT_MODE_PRP_SUBSCRIPTION,
                                              TRANSPORT_MODE_PRP_TIMESYNC};
    const std::string urls[] = {command_url, subscription_url, timesync_url};
    // Each client is allocated separately, so its address stays the same when the vector grows.
    // The returned reference depends on that, and so does the pointer given to the handshake
    // callback.
    clients.push_back(std::make_unique<Client>());
    Client& client = *clients.back();
    // The storage size is passed in bytes, hence the 8 per word. A failure here is only an EXPECT,
    // so the function goes on and the wait below then fails as well.
    EXPECT_EQ(transport_client_create(&client.client, urls[type].c_str(), kModes[type], kConnectTimeoutUs,
                                      Client::handshake, &client, progress, this, client.storage.data(),
                                      client.storage.size() * 8, logging_setup{}),
              TRANSPORT_ERROR_NO_ERROR);
    // The connected event may come with the next pass.
    EXPECT_TRUE(pump_until([&] { return handle_of(type, client.id) != PRIS_INVALID_HANDLE; }));
    return client;
  }

  // The lookup goes through the map from client id to handle. An id without an entry gives the
  // invalid handle, which callers use as the sign that a client is gone.
  pris_handle_t handle_of(client_type_t type, int id) {
    pris_handle_t handle = PRIS_INVALID_HANDLE;
    return server_find_client_handle_by_id(server, type, id, &handle) ? handle : PRIS_INVALID_HANDLE;
  }

  // Each successful acquire is matched by a release, since an acquired record cannot be unlinked
  // until then. Leaving one out would block a later destruction of the same handle.
  bool valid(client_type_t type, pris_handle_t handle) {
    switch (type) {
      case CLIENT_TYPE_COMMAND:
        if (!handles_acquire(&server->command_handles, handle)) return false;
        handles_release(&server->command_handles, handle);
        return true;
      case CLIENT_TYPE_SUBSCRIPTION:
        if (!handles_acquire(&server->subscription_handles, handle)) return false;
        handles_release(&server->subscription_handles, handle);
        return true;
      default:
        if (!handles_acquire(&server->timesync_handles, handle)) return false;
        handles_release(&server->timesync_handles, handle);
        return true;
    }
  }

  // Pairs a command client with a subscription client, as the device-connect command does.
  void pair(pris_handle_t command, pris_handle_t subscription) {
    // The link is written on both sides, because a destruction can start from either one. The
    // command record is released before the subscription record is acquired, so the two are not
    // held at the same time.
    command_client_t* c = handles_acquire(&server->command_handles, command);
    ASSERT_NE(c, nullptr);
    c->paired_subscription = subscription;
    handles_release(&server->command_handles, command);
    subscription_client_t* s = handles_acquire(&server->subscription_handles, subscription);
    ASSERT_NE(s, nullptr);
    s->paired_command = command;
    handles_release(&server->subscription_handles, subscription);
  }

  // True once the client's connection reports its end, the service pumping meanwhile.
  bool sees_end(Client& client) {
    transport_wait_object_t* objects[] = {transport_client_get_wait_object(client.client)};
    bool ended = false;
    const bool done = pump_until([&] {
      // This waits on the client's own end, while `pump_until` lets the service run between
      // attempts. Both are needed: the server closes the connection in its cleanup, and only then
      // can the receive report the end.
      transport_wait(objects, 1, 50000, nullptr);
      // Data that arrives before the end is accepted and dropped, so leftover frames do not hide
      // the closed connection.
      ended = transport_client_receive(client.client, [](const void*, unsigned long, void*) { return true; },
                                       nullptr) == TRANSPORT_ERROR_CONNECTION_FAILED;
      return ended;
    });
    return done && ended;
  }

  CountingAllocator counting;
  PrisLogRecorder recorder;
  kavri_test::LogRecorder transport_log;
  pris_log_t log{};
  std::string name, command_url, subscription_url, timesync_url;
  server_t* server = nullptr;
  size_t baseline = 0;
  Handler handlers[kClientTypes] = {{this, CLIENT_TYPE_COMMAND}, {this, CLIENT_TYPE_SUBSCRIPTION},
                                    {this, CLIENT_TYPE_TIMESYNC}};
  std::vector<std::unique_ptr<Client>> clients;
};

TEST_F(ServerTest, ConnectionsAndDisconnectionsMakeAndDropRecordsHandlesAndMapEntries) {
  ASSERT_TRUE(server_listen(server));
  Client& command = connect(CLIENT_TYPE_COMMAND);
  Client& subscription = connect(CLIENT_TYPE_SUBSCRIPTION);
  Client& timesync = connect(CLIENT_TYPE_TIMESYNC);
  // The array is in the order of the client types, which lets the loop further down index it by
  // type.
  const pris_handle_t handles[] = {handle_of(CLIENT_TYPE_COMMAND, command.id),
                                   handle_of(CLIENT_TYPE_SUBSCRIPTION, subscription.id),
                                   handle_of(CLIENT_TYPE_TIMESYNC, timesync.id)};
  command_client_t* record = handles_acquire(&server->command_handles, handles[0]);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->client_id, command.id);
  EXPECT_EQ(record->process_id, static_cast<int>(getpid()));
  EXPECT_EQ(record->paired_subscription, PRIS_INVALID_HANDLE);
  // The record has to be released before the clients close, as its destruction could not complete
  // while the test still holds it.
  handles_release(&server->command_handles, handles[0]);
  EXPECT_GT(counting.live(), baseline);
  EXPECT_EQ(recorder.count(quoted("Command client " + std::to_string(command.id) + " context successfully created")), 1u);
  EXPECT_EQ(recorder.level_of("Timesync client " + std::to_string(timesync.id) + " context"), PRIS_LOG_LEVEL_DEBUG);

  for (Client* client : {&command, &subscription, &timesync}) client->close();
  // The servers learn of the closed clients only by pumping. The live count returns to the
  // baseline once all three disconnections have been handled and the cleanup has freed the
  // records.
  ASSERT_TRUE(pump_until([&] { return counting.live() == baseline; }));
  for (client_type_t type : {CLIENT_TYPE_COMMAND, CLIENT_TYPE_SUBSCRIPTION, CLIENT_TYPE_TIMESYNC}) {
    // A client can be reached by handle and by id, and both ways must be shut: a map entry left
    // behind would lead to a dead handle.
    EXPECT_FALSE(valid(type, handles[type]));
    EXPECT_EQ(handle_of(type, type == CLIENT_TYPE_COMMAND ? command.id : type == CLIENT_TYPE_SUBSCRIPTION ? subscription.id : timesync.id),
              PRIS_INVALID_HANDLE);
  }
  // The wording depends on the kind: an unpaired command client is reported as lacking its
  // subscription client, while a time-sync client has no partner to mention.
  EXPECT_EQ(recorder.count("Command client " + std::to_string(command.id) +
                           " without matching subscription client now queued for destruction"),
            1u);
  EXPECT_EQ(recorder.count("Timesync client " + std::to_string(timesync.id) + " now queued for destruction"), 1u);
}

struct PairedCase {
  const char* name;
  client_type_t destroyed;
  const char* line;  // with the destroyed client's id first
};

class PairedTest : public ServerTest, public ::testing::WithParamInterface<PairedCase> {};

// The same steps run once from each side. The link set by `pair` must take the partner along in
// both directions, or a lone half would keep its handle and connection.
TEST_P(PairedTest, DestroyingOneSideDestroysBothAndCleanupClosesBothConnections) {
  ASSERT_TRUE(server_listen(server));
  Client& command = connect(CLIENT_TYPE_COMMAND);
  Client& subscription = connect(CLIENT_TYPE_SUBSCRIPTION);
  const pris_handle_t command_handle = handle_of(CLIENT_TYPE_COMMAND, command.id);
  const pris_handle_t subscription_handle = handle_of(CLIENT_TYPE_SUBSCRIPTION, subscription.id);
  pair(command_handle, subscription_handle);

  const bool from_command = GetParam().destroyed == CLIENT_TYPE_COMMAND;
  const pris_handle_t destroyed = from_command ? command_handle : subscription_handle;
  // The result is the subscription handle whichever side was destroyed: the partner's when
  // starting from the command client, its own when starting from the subscription client.
  EXPECT_EQ(server_destroy_handle(server, destroyed, GetParam().destroyed), subscription_handle);
  EXPECT_FALSE(valid(CLIENT_TYPE_COMMAND, command_handle));
  EXPECT_FALSE(valid(CLIENT_TYPE_SUBSCRIPTION, subscription_handle));
  EXPECT_EQ(handle_of(CLIENT_TYPE_COMMAND, command.id), PRIS_INVALID_HANDLE);
  EXPECT_EQ(handle_of(CLIENT_TYPE_SUBSCRIPTION, subscription.id), PRIS_INVALID_HANDLE);
  char line[160];
  // The ids go in with the destroyed client first, matching the order of the two `%d` in either
  // case's line.
  std::snprintf(line, sizeof line, GetParam().line, from_command ? command.id : subscription.id,
                from_command ? subscription.id : command.id);
  EXPECT_EQ(recorder.count(quoted(line)), 1u);
  EXPECT_EQ(recorder.level_of(line), PRIS_LOG_LEVEL_INFO);

  // Nothing is closed or freed before the cleanup; then both ends see it.
  EXPECT_GT(counting.live(), baseline);
  // Waiting for the first end already pumps, and that pass closes both connections, so the check
  // that nothing has been freed yet has to stand before it.
  EXPECT_TRUE(sees_end(command));
  EXPECT_TRUE(sees_end(subscription));
  EXPECT_EQ(counting.live(), baseline);

  // Again: a stale command handle gives nothing, a stale subscription handle itself.
  EXPECT_EQ(server_destroy_handle(server, destroyed, GetParam().destroyed),
            from_command ? PRIS_INVALID_HANDLE : subscription_handle);
}

INSTANTIATE_TEST_SUITE_P(
    Sides, PairedTest,
    ::testing::Values(PairedCase{"FromCommand", CLIENT_TYPE_COMMAND,
                                 "Command client %d with matching subscription client %d both now queued for destruction"},
                      PairedCase{"FromSubscription", CLIENT_TYPE_SUBSCRIPTION,
                                 "Subscription client %d with matching command client %d both now queued for "
                                 "destruction"}),
    [](const ::testing::TestParamInfo<PairedCase>& info) { return std::string(info.param.name); });

TEST_F(ServerTest, UnpairedAndUnknownClientsDisconnect) {
  // No server is listening here. The event functions are called directly with made-up ids, which
  // is enough to test the records and the map without sockets.
  ASSERT_TRUE(server_on_client_connected(server, CLIENT_TYPE_SUBSCRIPTION, 5, 1));
  const pris_handle_t subscription = handle_of(CLIENT_TYPE_SUBSCRIPTION, 5);
  // An unpaired subscription client still yields its own handle. Unknown ids yield the invalid
  // one, and so does id 5 the second time, because the first disconnection removed its entry.
  EXPECT_EQ(server_on_client_disconnected(server, CLIENT_TYPE_SUBSCRIPTION, 5), subscription);
  EXPECT_EQ(recorder.count("Subscription client 5 without matching command client now queued for destruction"), 1u);
  EXPECT_EQ(server_on_client_disconnected(server, CLIENT_TYPE_COMMAND, 77), PRIS_INVALID_HANDLE);
  EXPECT_EQ(server_on_client_disconnected(server, CLIENT_TYPE_SUBSCRIPTION, 5), PRIS_INVALID_HANDLE);
  EXPECT_EQ(recorder.count(quoted("Unknown client 77 disconnected")), 1u);
  EXPECT_EQ(recorder.level_of("Unknown client 77"), PRIS_LOG_LEVEL_DEBUG);
  EXPECT_EQ(server_on_client_disconnected(server, CLIENT_TYPE_COMMAND, -1), PRIS_INVALID_HANDLE);
  EXPECT_FALSE(server_on_client_connected(server, CLIENT_TYPE_COMMAND, -1, 1));
  // Both calls with -1 have been made by now, yet the line appears once: it comes from only one of
  // them.
  EXPECT_EQ(recorder.count(quoted("Invalid client_id parameter ( -1 )")), 1u);
  EXPECT_FALSE(server_on_client_connected(server, static_cast<client_type_t>(3), 4, 1));
  EXPECT_EQ(recorder.count(quoted("Client 4 connected using an unknown server (0x3), closing connection")), 1u);
  // The disconnected record is still allocated at this point and waits in the queue. Only after
  // this call can the live count match the baseline.
  server_cleanup_pending_clients(server);
  EXPECT_EQ(counting.live(), baseline);
}

TEST_F(ServerTest, AStaleHandleFailsAfterItsSlotIsReused) {
  ASSERT_TRUE(server_on_client_connected(server, CLIENT_TYPE_COMMAND, 3, 1));
  const pris_handle_t first = handle_of(CLIENT_TYPE_COMMAND, 3);
  // Disconnecting frees the slot at once, though the record waits for the cleanup. The slot freed
  // last is taken first, so client 4 lands where client 3 was.
  server_on_client_disconnected(server, CLIENT_TYPE_COMMAND, 3);
  ASSERT_TRUE(server_on_client_connected(server, CLIENT_TYPE_COMMAND, 4, 1));
  const pris_handle_t second = handle_of(CLIENT_TYPE_COMMAND, 4);
  // The upper 32 bits of a handle hold the slot and the lower ones its generation. In a new set
  // the first handle is 0 and the second 1: same slot, one generation on.
  EXPECT_EQ(second >> 32, first >> 32);
  EXPECT_EQ(second, first + 1);
  EXPECT_FALSE(valid(CLIENT_TYPE_COMMAND, first));
  EXPECT_TRUE(valid(CLIENT_TYPE_COMMAND, second));
  // The old record went to the cleanup, never while a handle could reach it.
  server_cleanup_pending_clients(server);
  EXPECT_TRUE(valid(CLIENT_TYPE_COMMAND, second));
}

TEST_F(ServerTest, WithEveryCommandSlotInUseAFurtherClientIsRefused) {
  for (int id = 0; id < kServerClients; ++id) ASSERT_TRUE(server_on_client_connected(server, CLIENT_TYPE_COMMAND, id, 1));
  const size_t live = counting.live();
  // Clearing the log lets the test demand exactly two lines from the refused connection, the cause
  // first and its consequence second.
  recorder.clear();
  EXPECT_FALSE(server_on_client_connected(server, CLIENT_TYPE_COMMAND, 1024, 1));
  const auto lines = recorder.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].text.find(quoted("Failed to create handle to command client with id 1024")), std::string::npos);
  EXPECT_NE(lines[1].text.find(quoted("Failed to create context for command client 1024, closing connection")),
            std::string::npos);
  EXPECT_EQ(lines[1].level, PRIS_LOG_LEVEL_ERROR);
  // The refused client must not leave a record behind, so the number of live blocks is the same as
  // before the attempt.
  EXPECT_EQ(counting.live(), live);
  // Other kinds have slots of their own.
  EXPECT_TRUE(server_on_client_connected(server, CLIENT_TYPE_TIMESYNC, 0, 1));
  // TearDown queues all of them at once for the cleanup.
}

TEST_F(ServerTest, OutgoingBufferDoublesUntilTheFrameFitsAndKeepsItsSize) {
  // The command buffer starts at 4,096 bytes. A frame around 20,000 bytes of data does not fit in
  // 8,192 or 16,384 either, so it takes three doublings to reach 32,768.
  std::vector<uint8_t> data(20000, 0x5a);
  prp_message_t message;
  prp_init_message(&message);
  message.transaction_id = 9;
  message.operation = PRP_OPERATION_ENUM_COMMAND_REQUEST;
  message.kind = PRP_COMMAND_ENUM_CUSTOM;
  message.payload.command_request.custom = {3, {data.data(), data.size()}};
  kavri_test::LogRecorder codec_log;
  const size_t allocations = counting.allocations();
  size_t size = 0;
  ASSERT_TRUE(server_serialize(server, CLIENT_TYPE_COMMAND, &message, codec_log.setup("prp"), &size));
  EXPECT_EQ(server->command.outgoing.size, 32768u);
  EXPECT_EQ(counting.allocations() - allocations, 3u);  // 8,192, 16,384, 32,768
  // Three buffers were allocated and the live count has not moved, so each outgrown buffer was
  // given back.
  EXPECT_EQ(counting.live(), baseline);
  std::vector<uint8_t> expected(65536);
  size_t expected_size = 0;
  // The reference frame is written into a buffer that is large enough from the start. Comparing
  // with it shows that the failed attempts left no trace in the final bytes.
  ASSERT_EQ(prp_serialize(&message, expected.size(), expected.data(), &expected_size, codec_log.setup("prp")),
            PRP_ERROR_NO_ERROR);
  ASSERT_EQ(size, expected_size);
  EXPECT_EQ(std::memcmp(server_outgoing_buffer(server, CLIENT_TYPE_COMMAND), expected.data(), size), 0);

  // A second message of the same length finds the grown buffer and needs no allocation, so the
  // total stays at 3.
  message.transaction_id = 10;
  ASSERT_TRUE(server_serialize(server, CLIENT_TYPE_COMMAND, &message, codec_log.setup("prp"), &size));
  EXPECT_EQ(counting.allocations() - allocations, 3u);
  // The other kinds keep their own buffers.
  EXPECT_EQ(server->subscription.outgoing.size, 4096u);
  EXPECT_EQ(server->timesync.outgoing.size, 128u);
}

TEST_F(ServerTest, AnOutgoingBufferThatCannotGrowFailsTheSerialisation) {
  // With 5,000 bytes of data the frame exceeds the initial 4,096, and one doubling to 8,192 would
  // do. That single allocation is the one made to fail.
  std::vector<uint8_t> data(5000, 1);
  prp_message_t message;
  prp_init_message(&message);
  message.operation = PRP_OPERATION_ENUM_COMMAND_RESPONSE;
  message.response_kind = PRP_COMMAND_ENUM_CALIBRATION_RETRIEVE;
  message.payload.command_response.calibration_retrieve.data = {data.data(), data.size()};
  kavri_test::LogRecorder codec_log;
  counting.fail_after(0);
  size_t size = 0;
  EXPECT_FALSE(server_serialize(server, CLIENT_TYPE_SUBSCRIPTION, &message, codec_log.setup("prp"), &size));
  EXPECT_EQ(recorder.count(quoted("Failed to resize outgoing_buffer ( New size : 8192 )")), 1u);
  // The recorded size must stay at the old value, since the old buffer is still the one in use. A
  // larger value would let a later frame run past its end.
  EXPECT_EQ(server->subscription.outgoing.size, 4096u);
  EXPECT_FALSE(server_serialize(server, CLIENT_TYPE_SUBSCRIPTION, nullptr, codec_log.setup("prp"), &size));
  EXPECT_EQ(recorder.count(quoted("Invalid parameter")), 1u);
  counting.fail_after(-1);
}

TEST_F(ServerTest, ShutdownClosesEveryClientAndTheSetListensAgain) {
  ASSERT_TRUE(server_listen(server));
  // Listening while already listening succeeds without doing anything. The count near the end of
  // the test confirms it: three calls, but only two lines.
  EXPECT_TRUE(server_listen(server));
  Client& command = connect(CLIENT_TYPE_COMMAND);
  Client& subscription = connect(CLIENT_TYPE_SUBSCRIPTION);
  pair(handle_of(CLIENT_TYPE_COMMAND, command.id), handle_of(CLIENT_TYPE_SUBSCRIPTION, subscription.id));
  connect(CLIENT_TYPE_TIMESYNC);
  server_shutdown(server);
  // There is no pump between the shutdown and this check, so the shutdown itself has to free the
  // records, paired ones included.
  EXPECT_EQ(counting.live(), baseline);
  EXPECT_EQ(recorder.count(quoted("Server shut down")), 1u);
  for (client_type_t type : {CLIENT_TYPE_COMMAND, CLIENT_TYPE_SUBSCRIPTION, CLIENT_TYPE_TIMESYNC})
    EXPECT_EQ(server_transport(server, type), nullptr);
  for (auto& client : clients) {
    transport_wait_object_t* objects[] = {transport_client_get_wait_object(client->client)};
    // The servers are gone, so the clients are checked without pumping. The closed connection must
    // make the wait object ready before the receive can report it.
    ASSERT_EQ(transport_wait(objects, 1, 10000000, nullptr), TRANSPORT_ERROR_NO_ERROR);
    EXPECT_EQ(transport_client_receive(client->client, [](const void*, unsigned long, void*) { return true; }, nullptr),
              TRANSPORT_ERROR_CONNECTION_FAILED);
  }
  server_shutdown(server);  // not listening: nothing
  EXPECT_EQ(recorder.count(quoted("Server shut down")), 1u);

  ASSERT_TRUE(server_listen(server));
  EXPECT_EQ(recorder.count(quoted("Server listening for incoming connections")), 2u);
  Client& again = connect(CLIENT_TYPE_COMMAND);
  EXPECT_TRUE(valid(CLIENT_TYPE_COMMAND, handle_of(CLIENT_TYPE_COMMAND, again.id)));
}

TEST_F(ServerTest, AListenThatFailsUndoesItsServersAndTheNextOneSucceeds) {
  {
    // A raw socket occupies the command server's name, which makes the listen fail. The inner
    // scope gives the name up again before the second attempt.
    kavri_test::Fd taken = kavri_test::raw_unix_listen(name, 1);
    ASSERT_TRUE(taken.valid());
    EXPECT_FALSE(server_listen(server));
    EXPECT_EQ(recorder.count("Failed to accept incoming command connections (reason: TRANSPORT_ERROR_"), 1u);
    // A failed listen must not leave a single server running: a set that was half open would stand
    // in the way of the next attempt.
    for (client_type_t type : {CLIENT_TYPE_COMMAND, CLIENT_TYPE_SUBSCRIPTION, CLIENT_TYPE_TIMESYNC})
      EXPECT_EQ(server_transport(server, type), nullptr);
  }
  ASSERT_TRUE(server_listen(server));
  connect(CLIENT_TYPE_SUBSCRIPTION);
}

TEST_F(ServerTest, FieldOfUseIsTheLargestOverTheCommandClients) {
  EXPECT_EQ(server_get_field_of_use(server), 0);
  for (int id : {1, 2, 3}) ASSERT_TRUE(server_on_client_connected(server, CLIENT_TYPE_COMMAND, id, 1));
  // The clients get 1, 2 and 0, so the largest is 2. Once client 2 disconnects, the rest give 1,
  // which shows that the value is worked out from the clients still present.
  for (auto [id, use] : {std::pair{1, 1}, {2, 2}, {3, 0}}) {
    const pris_handle_t handle = handle_of(CLIENT_TYPE_COMMAND, id);
    command_client_t* client = handles_acquire(&server->command_handles, handle);
    ASSERT_NE(client, nullptr);
    client->field_of_use = use;
    handles_release(&server->command_handles, handle);
  }
  EXPECT_EQ(server_get_field_of_use(server), 2);
  server_on_client_disconnected(server, CLIENT_TYPE_COMMAND, 2);
  EXPECT_EQ(server_get_field_of_use(server), 1);
}

TEST_F(ServerTest, DescriptorsAreNotHandedOutHere) {
  ASSERT_TRUE(server_listen(server));
  int fd = -1;
  EXPECT_FALSE(server_get_fd(server, "x_command_request", &fd));
  EXPECT_EQ(recorder.count(quoted("server_get_fd did not found fd for name x_command_request")), 1u);
  EXPECT_FALSE(server_release_fd(server, 5));
  EXPECT_EQ(recorder.count(quoted("server_release_fd did not found 5")), 1u);
}

TEST_F(ServerTest, LinesCarryTheCommandUrlAsTagThreadFileLineAndFunction) {
  ASSERT_TRUE(server_listen(server));
  const auto lines = recorder.lines();
  // Creating the set in `SetUp` wrote nothing to this log, so the line from listening is the only
  // one.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, PRIS_LOG_LEVEL_INFO);
  const std::regex shape("\\[" + command_url +
                         "\\] \\[ThreadID=[0-9a-f]+\\] server\\([0-9]+\\): \"Server listening for incoming "
                         "connections\" in function \"server_listen\"");
  // `regex_match` compares the whole text, so anything extra before the tag or after the function
  // name fails the test.
  EXPECT_TRUE(std::regex_match(lines[0].text, shape)) << lines[0].text;
}

// ---- The in-process guard ----

// A child connects with raw calls: 0 the server closed without a byte, 1 the
// handshake completed, 2 anything else.
int child_handshake(const std::string& socket_name) {
  kavri_test::Fd fd = kavri_test::raw_unix_connect(socket_name);
  if (!fd.valid()) return 2;
  // The length is given explicitly because the bytes contain zeros; built from the literal alone,
  // the string would end at the first one.
  static const std::string kFirst("\x01\x00\x00\x00\x21\x4e\x00\x00\x00", 9);
  kavri_test::raw_send_all(fd.get(), kFirst.data(), kFirst.size());
  const auto accepted = kavri_test::raw_read(fd.get(), 4);
  // An empty read means the server hung up without answering, which is the refusal. Any other
  // departure from the exchange gives 2, so a broken handshake cannot pass for either expected
  // outcome.
  if (accepted.empty()) return 0;
  if (accepted.size() != 4 || !kavri_test::raw_send_all(fd.get(), "\x01\x00\x00\x00", 4)) return 2;
  return kavri_test::raw_read(fd.get(), 6).size() >= 6 ? 1 : 2;
}

struct ForeignCase {
  const char* name;
  client_type_t type;
  // The expected exit status of the child, in the numbering of `child_handshake`.
  int outcome;
};

class ForeignProcessTest : public ServerTest, public ::testing::WithParamInterface<ForeignCase> {};

TEST_P(ForeignProcessTest, OnlyTheServersThatCarryRecordsRefuseAnotherProcess) {
  // The set listens before the fork, so the child finds the socket already there and needs no
  // retries.
  ASSERT_TRUE(server_listen(server));
  const std::string names[] = {name, name + "-sub", name + "-ts"};
  const pid_t child = fork();
  // `_exit` ends the child without running destructors or the rest of the test, which would
  // otherwise act on its copies of the parent's sockets and results.
  if (child == 0) _exit(child_handshake(names[GetParam().type]));
  int status = -1;
  // The parent must not block in `waitpid`: the child waits for answers that only the parent's
  // pumping can give. `WNOHANG` lets both go on until the child has ended.
  ASSERT_TRUE(pump_until([&] { return waitpid(child, &status, WNOHANG) == child; }));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), GetParam().outcome);
  const auto entries = transport_log.entries();
  const bool refused = GetParam().outcome == 0;
  // The log entry comes from the transport, not from the server set, so it is looked for in
  // `transport_log`. An accepted client leaves no entry there.
  ASSERT_EQ(entries.size(), refused ? 1u : 0u);
  if (refused) {
    EXPECT_NE(entries[0].message.find("accepts connections from its own process only"), std::string::npos);
    EXPECT_EQ(entries[0].level, LOGGING_LEVEL_ERROR);
  } else {
    // The time-sync client was served; its record goes when it leaves.
    ASSERT_TRUE(pump_until([&] { return counting.live() == baseline; }));
  }
  // The set goes on serving this process.
  connect(GetParam().type);
}

INSTANTIATE_TEST_SUITE_P(Servers, ForeignProcessTest,
                         ::testing::Values(ForeignCase{"Command", CLIENT_TYPE_COMMAND, 0},
                                           ForeignCase{"Subscription", CLIENT_TYPE_SUBSCRIPTION, 0},
                                           ForeignCase{"Timesync", CLIENT_TYPE_TIMESYNC, 1}),
                         [](const ::testing::TestParamInfo<ForeignCase>& info) { return std::string(info.param.name); });

// ---- Creation ----

TEST_F(ServerTest, CreationRefusesBadArgumentsWithItsLines) {
  server_t* out = nullptr;
  // The scheme's 15 characters and 241 more make 256, the first length that is refused.
  const std::string long_url = "prp-internal://" + std::string(241, 'u');  // 256 characters
  struct Case {
    std::string command, subscription, timesync;
    const char* line;
  } const cases[] = {
      {long_url, subscription_url, timesync_url, "Failed to create server, too long command URL (%s)"},
      {command_url, long_url, timesync_url, "Failed to create server, too long subscription URL (%s)"},
      {command_url, subscription_url, long_url, "Failed to create server, too long timesync URL (%s)"},
  };
  for (const Case& c : cases) {
    recorder.clear();
    EXPECT_FALSE(server_create(&out, c.command.c_str(), c.subscription.c_str(), c.timesync.c_str(), &log,
                               logging_setup{}, allocator(), nullptr));
    char line[400];
    std::snprintf(line, sizeof line, c.line, long_url.c_str());
    // These failures are tagged GENERAL and not with the command URL that marks the lines of a
    // working set.
    EXPECT_EQ(recorder.count("[GENERAL] "), 1u);
    EXPECT_EQ(recorder.count(quoted(line)), 1u) << c.line;
    EXPECT_EQ(out, nullptr);
  }
  recorder.clear();
  EXPECT_FALSE(server_create(&out, "a", "b", "c", nullptr, logging_setup{}, allocator(), nullptr));
  // An empty search text is found in each line, so a count of 0 means that nothing at all was
  // logged. Without a log there is nowhere to write the reason for the refusal.
  EXPECT_EQ(recorder.count(""), 0u);
  pris_custom_alloc_t no_malloc = allocator();
  no_malloc.malloc_func = nullptr;
  EXPECT_FALSE(server_create(&out, "a", "b", "c", &log, logging_setup{}, no_malloc, nullptr));
  EXPECT_EQ(recorder.count(quoted("Invalid paramter (custom_alloc.malloc_func)")), 1u);
  pris_custom_alloc_t no_free = allocator();
  no_free.free_func = nullptr;
  EXPECT_FALSE(server_create(&out, "a", "b", "c", &log, logging_setup{}, no_free, nullptr));
  EXPECT_EQ(recorder.count(quoted("Invalid paramter (custom_alloc.free_func)")), 1u);
  EXPECT_FALSE(server_create(nullptr, "a", "b", "c", &log, logging_setup{}, allocator(), nullptr));
  EXPECT_EQ(recorder.count(quoted("Invalid parameter (server)")), 1u);
  // The fixture's own set is alive during this test, so the comparison is with the baseline and
  // not with zero.
  EXPECT_EQ(counting.live(), baseline);
}

TEST_F(ServerTest, AnAllocationThatFailsLeavesNothingBehind) {
  const std::string lines[] = {"Failed to allocate server_t (size : ", "Failed to allocate outgoing_buffer (size : 4096)",
                               "Failed to allocate outgoing_buffer (size : 4096)",
                               "Failed to allocate outgoing_buffer (size : 128)"};
  // Each round fails one allocation later: the set, then the command, subscription and time-sync
  // buffers. In the last round three blocks exist already and all of them have to be freed.
  for (int succeeding = 0; succeeding < 4; ++succeeding) {
    recorder.clear();
    counting.fail_after(succeeding);
    server_t* out = nullptr;
    EXPECT_FALSE(server_create(&out, command_url.c_str(), subscription_url.c_str(), timesync_url.c_str(), &log,
                               logging_setup{}, allocator(), nullptr));
    counting.fail_after(-1);
    // The output pointer must stay null, so a caller cannot pick up a set that has just been torn
    // down.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(recorder.count(lines[succeeding]), 1u) << succeeding;
    EXPECT_EQ(counting.live(), baseline) << succeeding;
  }
}

}  // namespace
