// The custom and algorithm-debug stream tables against the peer: entries
// and their PRP starts and stops, refusals before any request, failures,
// an unreachable runtime, and calls from callbacks.
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "kavri/kavri_internal.h"
#include "tests/clients/velmo/internal/internal_fixture.h"
#include "tests/clients/velmo/streams/stream_commands.h"

namespace {

using kavri_test::command_result_fault;
using kavri_test::InternalOnPeer;
using kavri_test::PrpPeerEvent;

// Stream ids as each callback saw them, in order.
struct Arrivals {
  std::vector<uint64_t> ids;
  // The subscriber's pointer must be an Arrivals, because the cast does not check it.
  static void callback(const kavri_custom_stream_data_t* data, void* self) {
    static_cast<Arrivals*>(self)->ids.push_back(data->stream_id);
  }
};
// Serves both tables, since the custom and algorithm-debug subscriptions accept the same callback
// type.
const kavri_custom_stream_callback_t kRecord = &Arrivals::callback;

// Adds to the fixture what these tests compare: the requests the peer saw, the packages that
// arrived, and the ids held in the device's own tables.
class KeyedStreams : public InternalOnPeer {
 protected:
  // (command, id) of every keyed start and stop the device sent since the events were cleared.
  std::vector<std::pair<uint32_t, uint32_t>> keyed_requests() {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    // Nothing is filtered by kind, so another command sent in between would appear here and break
    // an exact comparison. The id is read through custom_stream_start for the algorithm-debug
    // commands too.
    for (const auto& message : command_requests())
      out.emplace_back(message->kind, message->payload.command_request.custom_stream_start);
    return out;
  }
  // Sends the packages and pumps until `last` holds `expected` arrivals.
  void deliver(std::vector<std::vector<uint8_t>> frames, Arrivals& last, size_t expected) {
    // Pass as `last` the subscriber whose package is sent last. Packages are handled in order, so
    // once it has its arrivals the earlier ones were delivered or dropped, and a test can then
    // assert that something did not arrive.
    send(std::move(frames));
    // A failed ASSERT leaves just this helper; the calling test carries on with its next line.
    ASSERT_TRUE(pump_until([&] { return last.ids.size() >= expected; })) << log_text();
  }
  // Reads the first `count` entries in table order, which removals can change.
  static std::vector<uint32_t> ids_of(const kavri_keyed_stream_table_t& table) {
    std::vector<uint32_t> ids;
    for (int32_t i = 0; i < table.count; ++i) ids.push_back(table.entries[i].stream_id);
    return ids;
  }
};

// Held as uint32_t to match the pairs that keyed_requests() returns.
constexpr uint32_t kStart = PRP_COMMAND_ENUM_CUSTOM_STREAM_START;
constexpr uint32_t kStop = PRP_COMMAND_ENUM_CUSTOM_STREAM_STOP;

TEST_F(KeyedStreams, AnUnsubscribedIdIsDroppedAndTheOthersArrive) {
  create_internal();
  Arrivals five, nine;
  ASSERT_EQ(kavri_custom_stream_subscribe(device, kRecord, 5, &five), KAVRI_ERROR_NO_ERROR) << log_text();
  ASSERT_EQ(kavri_custom_stream_subscribe(device, kRecord, 9, &nine), KAVRI_ERROR_NO_ERROR) << log_text();
  ASSERT_EQ(kavri_custom_stream_unsubscribe(device, 5), KAVRI_ERROR_NO_ERROR) << log_text();
  // The entry of id 5 is gone as soon as the unsubscribe returns, before any package is sent.
  EXPECT_EQ(ids_of(device->callbacks.custom_streams), std::vector<uint32_t>{9});
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {{kStart, 5}, {kStart, 9}, {kStop, 5}};
  EXPECT_EQ(keyed_requests(), expected);

  // In order on one connection: when the last id 9 arrives, the 5 before it was handled.
  deliver({keyed_package(PRP_STREAM_ENUM_CUSTOM, 9), keyed_package(PRP_STREAM_ENUM_CUSTOM, 5),
           keyed_package(PRP_STREAM_ENUM_CUSTOM, 9)},
          nine, 2);
  EXPECT_EQ(nine.ids, (std::vector<uint64_t>{9, 9}));
  EXPECT_TRUE(five.ids.empty());
}

// Fills the table with ids 0 to 255, so zero is an ordinary id and not a mark for an empty entry.
TEST_F(KeyedStreams, ATableHolds256IdsAndRefusesTheNextBeforeAnyRequest) {
  create_internal();
  Arrivals arrivals;
  for (uint32_t id = 0; id < 256; ++id)
    ASSERT_EQ(kavri_custom_stream_subscribe(device, kRecord, id, &arrivals), KAVRI_ERROR_NO_ERROR) << id;
  peer.clear_events();
  // An id that is not in the full table is refused for lack of room.
  EXPECT_EQ(kavri_custom_stream_subscribe(device, kRecord, 1000, &arrivals), KAVRI_ERROR_TOO_MANY_SUBSCRIBERS);
  // The table is still full here, yet a known id is reported as a duplicate: that check comes
  // before the one for room.
  EXPECT_EQ(kavri_custom_stream_subscribe(device, kRecord, 17, &arrivals), KAVRI_ERROR_ALREADY_SUBSCRIBED);
  EXPECT_TRUE(keyed_requests().empty());
  // Id 0 sits in entry 0, so removing it leaves a gap at the front, which shows how the table
  // closes up.
  ASSERT_EQ(kavri_custom_stream_unsubscribe(device, 0), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(device->callbacks.custom_streams.entries[0].stream_id, 255u) << "the last entry fills the gap";
  // The same id that was refused above now fits, which brings the count back to 256.
  EXPECT_EQ(kavri_custom_stream_subscribe(device, kRecord, 1000, &arrivals), KAVRI_ERROR_NO_ERROR) << log_text();
  EXPECT_EQ(device->callbacks.custom_streams.count, 256);
}

// Uses id 7 in both tables, so a mix-up between them would show as a wrong arrival count or a
// wrong request.
TEST_F(KeyedStreams, TheTwoTablesAreIndependent) {
  create_internal();
  Arrivals custom, algodbg;
  ASSERT_EQ(kavri_custom_stream_subscribe(device, kRecord, 7, &custom), KAVRI_ERROR_NO_ERROR);
  ASSERT_EQ(kavri_algodbg_stream_subscribe(device, kRecord, 7, &algodbg), KAVRI_ERROR_NO_ERROR) << log_text();
  // The algorithm-debug package goes last, so its arrival means the custom one was already
  // handled.
  deliver({keyed_package(PRP_STREAM_ENUM_CUSTOM, 7), keyed_package(PRP_STREAM_ENUM_ALGO_DEBUG, 7)}, algodbg, 1);
  EXPECT_EQ(custom.ids.size(), 1u);
  ASSERT_EQ(kavri_custom_stream_unsubscribe(device, 7), KAVRI_ERROR_NO_ERROR);
  // The second round brings algodbg to two arrivals while custom stays at one, as its entry was
  // removed in between.
  deliver({keyed_package(PRP_STREAM_ENUM_CUSTOM, 7), keyed_package(PRP_STREAM_ENUM_ALGO_DEBUG, 7)}, algodbg, 2);
  EXPECT_EQ(custom.ids.size(), 1u);
  EXPECT_EQ(ids_of(device->callbacks.algo_debug_streams), std::vector<uint32_t>{7});
  // There is no algorithm-debug stop in the list: unsubscribing the custom id must leave its
  // namesake running.
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {kStart, 7}, {PRP_COMMAND_ENUM_ALGO_DEBUG_STREAM_START, 7}, {kStop, 7}};
  EXPECT_EQ(keyed_requests(), expected);
}

// Checks parameters and table state: a null device, a null callback, and id 12, which was not
// subscribed in either table.
TEST_F(KeyedStreams, RefusalsComeBeforeAnyRequest) {
  create_internal();
  EXPECT_EQ(kavri_custom_stream_subscribe(nullptr, kRecord, 1, nullptr), KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(kavri_algodbg_stream_unsubscribe(nullptr, 1), KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(capture.lines().empty()) << log_text();
  const struct {
    const char* name;
    kavri_error_t (*call)(kavri_device_t*);
    kavri_error_t error;
  } cases[] = {
      {"kavri_custom_stream_subscribe",
       [](kavri_device_t* d) { return kavri_custom_stream_subscribe(d, nullptr, 1, nullptr); },
       KAVRI_ERROR_INVALID_PARAMETER},
      {"kavri_custom_stream_unsubscribe", [](kavri_device_t* d) { return kavri_custom_stream_unsubscribe(d, 12); },
       KAVRI_ERROR_NOT_SUBSCRIBED},
      {"kavri_algodbg_stream_unsubscribe", [](kavri_device_t* d) { return kavri_algodbg_stream_unsubscribe(d, 12); },
       KAVRI_ERROR_NOT_SUBSCRIBED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a clean log, because two_lines_naming counts failure lines since the last
    // clear.
    capture.clear();
    EXPECT_EQ(c.call(device), c.error);
    EXPECT_TRUE(two_lines_naming(c.name, c.error)) << log_text();
  }
  EXPECT_TRUE(peer.requests().empty());
}

// Connects with the default response, without the two streams that internal_device() adds.
TEST_F(KeyedStreams, ADeviceWithoutTheStreamRefusesBothOperations) {
  ASSERT_TRUE(peer.set_connect_response(kavri_test::PrpServicePeer::default_connect_response()));
  create();
  peer.clear_events();
  EXPECT_EQ(kavri_custom_stream_subscribe(device, kRecord, 1, nullptr), KAVRI_ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(two_lines_naming("kavri_custom_stream_subscribe", KAVRI_ERROR_NOT_SUPPORTED)) << log_text();
  capture.clear();
  // Id 1 was not subscribed either, but the answer is NOT_SUPPORTED: the stream check comes before
  // the table lookup.
  EXPECT_EQ(kavri_algodbg_stream_unsubscribe(device, 1), KAVRI_ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(two_lines_naming("kavri_algodbg_stream_unsubscribe", KAVRI_ERROR_NOT_SUPPORTED)) << log_text();
  EXPECT_TRUE(peer.requests().empty());
}

TEST_F(KeyedStreams, AFailedStartLeavesTheTableAndAFailedStopTheEntryRemoved) {
  create_internal();
  Arrivals arrivals, marker;
  // Id 4 is subscribed before any fault is set. It shows that the failures leave other entries
  // alone, and later marks how far delivery got.
  ASSERT_EQ(kavri_custom_stream_subscribe(device, kRecord, 4, &marker), KAVRI_ERROR_NO_ERROR);
  capture.clear();
  ASSERT_TRUE(peer.add_fault(command_result_fault(PRP_COMMAND_ENUM_CUSTOM_STREAM_START,
                                                  PRP_ERROR_ENUM_OPERATION_FAILED)));
  EXPECT_EQ(kavri_custom_stream_subscribe(device, kRecord, 3, &arrivals), KAVRI_ERROR_OPERATION_FAILED);
  EXPECT_TRUE(two_lines_naming("kavri_custom_stream_subscribe", KAVRI_ERROR_OPERATION_FAILED)) << log_text();
  // The failed start left no entry for id 3 behind.
  EXPECT_EQ(ids_of(device->callbacks.custom_streams), std::vector<uint32_t>{4});

  // (The peer counts the refused start as made, so the stop goes with another id.)
  ASSERT_EQ(kavri_custom_stream_subscribe(device, kRecord, 6, &arrivals), KAVRI_ERROR_NO_ERROR) << log_text();
  ASSERT_TRUE(peer.add_fault(command_result_fault(PRP_COMMAND_ENUM_CUSTOM_STREAM_STOP,
                                                  PRP_ERROR_ENUM_OPERATION_FAILED)));
  capture.clear();
  // The caller gets the error, yet the entry is removed all the same, so a failed unsubscribe must
  // not be read as "still subscribed".
  EXPECT_EQ(kavri_custom_stream_unsubscribe(device, 6), KAVRI_ERROR_OPERATION_FAILED);
  EXPECT_TRUE(two_lines_naming("kavri_custom_stream_unsubscribe", KAVRI_ERROR_OPERATION_FAILED)) << log_text();
  EXPECT_EQ(device->callbacks.custom_streams.count, 1);
  // The package for id 6 goes first and finds no entry. The marker's arrival then proves it was
  // handled without reaching `arrivals`.
  deliver({keyed_package(PRP_STREAM_ENUM_CUSTOM, 6), keyed_package(PRP_STREAM_ENUM_CUSTOM, 4)}, marker, 1);
  EXPECT_TRUE(arrivals.ids.empty());
}

TEST_F(KeyedStreams, AnIdSubscribedWhileTheRuntimeIsDownStartsAtTheReconnection) {
  create_internal();
  peer.stop();
  Arrivals arrivals;
  // With the runtime down the subscription still succeeds: the entry is kept and its start is left
  // for the reconnection.
  EXPECT_EQ(kavri_custom_stream_subscribe(device, kRecord, 7, &arrivals), KAVRI_ERROR_NO_ERROR) << log_text();
  EXPECT_FALSE(logged(KAVRI_LOG_LEVEL_ERROR, {"kavri_custom_stream_subscribe"})) << log_text();
  // The duplicate error shows that the first call really stored the entry.
  EXPECT_EQ(kavri_custom_stream_subscribe(device, kRecord, 7, &arrivals), KAVRI_ERROR_ALREADY_SUBSCRIBED);
  ASSERT_TRUE(peer.start()) << peer.error();
  ASSERT_EQ(kavri_device_reconnect(device), KAVRI_ERROR_NO_ERROR) << log_text();
  bool started = false;
  // Looks for one matching start among the logged commands, so other requests made while
  // reconnecting do not matter.
  for (const auto& message : command_requests())
    started |= message->kind == kStart && message->payload.command_request.custom_stream_start == 7;
  EXPECT_TRUE(started);
  deliver({keyed_package(PRP_STREAM_ENUM_CUSTOM, 7)}, arrivals, 1);
  EXPECT_EQ(arrivals.ids, std::vector<uint64_t>{7});
}

// Calls all four keyed functions from inside a callback and keeps their results for checking
// outside it.
TEST_F(KeyedStreams, CallsFromAKeyedCallbackAreRefusedAtOnce) {
  create_internal();
  struct Inner {
    kavri_device_t* device;
    std::vector<kavri_error_t> results;
  } inner{device, {}};
  auto callback = [](const kavri_custom_stream_data_t*, void* self) {
    auto* in = static_cast<Inner*>(self);
    // Records the first call alone, so a further package could not overwrite the results.
    if (!in->results.empty()) return;
    // Id 7 is subscribed as a custom stream but not as an algorithm-debug one, and id 8 is in
    // neither table. The same error for all four shows that the callback check comes before any
    // table lookup.
    in->results = {kavri_custom_stream_subscribe(in->device, kRecord, 8, nullptr),
                   kavri_custom_stream_unsubscribe(in->device, 7),
                   kavri_algodbg_stream_subscribe(in->device, kRecord, 8, nullptr),
                   kavri_algodbg_stream_unsubscribe(in->device, 7)};
  };
  ASSERT_EQ(kavri_custom_stream_subscribe(device, callback, 7, &inner), KAVRI_ERROR_NO_ERROR);
  send({keyed_package(PRP_STREAM_ENUM_CUSTOM, 7)});
  ASSERT_TRUE(pump_until([&] { return !inner.results.empty(); })) << log_text();
  EXPECT_EQ(inner.results, std::vector<kavri_error_t>(4, KAVRI_ERROR_CALLBACK_IN_PROGRESS));
  // Just id 7 is left: the refused calls neither added id 8 nor removed the running subscription.
  EXPECT_EQ(device->callbacks.custom_streams.count, 1);
}

}  // namespace
