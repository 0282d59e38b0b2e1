// The message ring, the message pool with its release table, and the
// property cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform_runtimes/common/ipc_service/src/circular_buffer.h"
#include "platform_runtimes/common/ipc_service/src/message_pool.h"
#include "platform_runtimes/common/ipc_service/src/property_cache.h"
#include "tests/ipc_service/pris_log_recorder.h"
#include "tests/support/counting_allocator.h"

namespace {

using namespace pris;
using kavri_test::CountingAllocator;
using kavri_test::PrisLogRecorder;
using kavri_test::quoted;

// Turns a small number into a distinct address that serves only as a token: the ring tests compare
// these pointers and never dereference them. fake_message(3) is address 48. Pass at least 1, since
// 0 would give a null pointer.
prp_message_t* fake_message(uintptr_t n) { return reinterpret_cast<prp_message_t*>(n * 16); }

// Records, in order, what the ring reports through its callbacks.
struct RingEvents {
  // Both callbacks append to this one list, so a test sees the order between a discard and a
  // remove and not just how many of each there were.
  std::vector<std::string> calls;
  // `user` is the last argument given to circular_buffer_init. The cast holds only while that
  // argument is a RingEvents, as in RingTest::SetUp.
  static void removed(client_message_t* entry, void* user) {
    static_cast<RingEvents*>(user)->calls.push_back("remove " + std::to_string(entry->client));
  }
  static void discarded(const client_message_t* entry, void* user) {
    static_cast<RingEvents*>(user)->calls.push_back("discard " + std::to_string(entry->client));
  }
};

// Gives each test an initialised ring whose callbacks write to `events`. TearDown terminates the
// ring in every case, so a test that terminates it itself has to initialise it again before it
// ends.
class RingTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(circular_buffer_init(ring.get(), RingEvents::removed, RingEvents::discarded, &events)); }
  void TearDown() override { circular_buffer_term(ring.get()); }
  // The message number is client + 1, which ties the two halves of an entry together: client 0
  // carries address 16 and not null, and a reader can tell from the client which message must come
  // with it.
  void write(uint64_t client) {
    const client_message_t entry{client, fake_message(client + 1)};
    circular_buffer_write(ring.get(), &entry);
  }
  std::unique_ptr<circular_buffer_t> ring = std::make_unique<circular_buffer_t>();
  // GoogleTest runs TearDown before it destroys the fixture's members, so this object still exists
  // when circular_buffer_term reports the entries left in the ring.
  RingEvents events;
};

TEST_F(RingTest, TheWriteThatFillsTheRingDropsTheOldestThroughDiscardThenRemove) {
  // Clients 0 to 254 make 255 entries, the most the ring holds without giving one up. No callback
  // may have run by then.
  for (uint64_t i = 0; i < 255; ++i) write(i);
  EXPECT_TRUE(events.calls.empty());
  // The 256th entry costs the oldest one, client 0. Discard comes first and gets a const entry, so
  // it can still look at what the remove callback, which gets a mutable one, may then dispose of.
  write(255);
  EXPECT_EQ(events.calls, (std::vector<std::string>{"discard 0", "remove 0"}));
  // The array is larger than the ring's content on purpose: a result of 255 is then the ring's
  // limit and not the caller's.
  client_message_t out[300];
  ASSERT_EQ(circular_buffer_read_multiple(ring.get(), out, 300), 255);
  // Client 0 is gone, so position i holds client i + 1: out[0] is client 1 and out[254] is client
  // 255, the entry whose write caused the drop.
  for (int i = 0; i < 255; ++i) EXPECT_EQ(out[i].client, static_cast<uint64_t>(i + 1));
}

TEST_F(RingTest, ReadsTakeOldestFirstAndStopWhenEmpty) {
  client_message_t out[10];
  // A read from an empty ring reports false and does not wait for an entry.
  EXPECT_FALSE(circular_buffer_read(ring.get(), out));
  for (uint64_t i = 0; i < 3; ++i) write(i);
  // Ten are asked for and three are there. The result is the number delivered, so only out[0] to
  // out[2] may be looked at afterwards.
  EXPECT_EQ(circular_buffer_read_multiple(ring.get(), out, 10), 3);
  EXPECT_EQ(out[2].client, 2u);
  // write(2) stored message number 2 + 1, hence fake_message(3): the message pointer travels
  // through the ring together with its client.
  EXPECT_EQ(out[2].message, fake_message(3));
  EXPECT_FALSE(circular_buffer_read(ring.get(), out));
  // Null and negative arguments do nothing.
  write(7);
  // One entry, client 7, is waiting during these calls. The read further down must still find it,
  // which shows that a refused read does not consume anything.
  EXPECT_EQ(circular_buffer_read_multiple(ring.get(), out, -1), 0);
  EXPECT_EQ(circular_buffer_read_multiple(ring.get(), nullptr, 1), 0);
  EXPECT_FALSE(circular_buffer_read(nullptr, out));
  circular_buffer_write(ring.get(), nullptr);
  EXPECT_TRUE(circular_buffer_read(ring.get(), out));
  EXPECT_EQ(out[0].client, 7u);
}

// Both calls empty the ring through the remove callback alone. The lists are compared whole, so a
// discard in them would fail the test: discard belongs to an entry pushed out by a write.
TEST_F(RingTest, ClearAndTermHandEveryEntryToRemoveOldestFirst) {
  write(1);
  write(2);
  circular_buffer_clear(ring.get());
  EXPECT_EQ(events.calls, (std::vector<std::string>{"remove 1", "remove 2"}));
  client_message_t out;
  EXPECT_FALSE(circular_buffer_read(ring.get(), &out));
  // Drops the two events of the clear, so that the next comparison sees only what
  // circular_buffer_term reports.
  events.calls.clear();
  write(3);
  circular_buffer_term(ring.get());
  EXPECT_EQ(events.calls, (std::vector<std::string>{"remove 3"}));
  // The ring is empty here, and init accepts null callbacks, so the second circular_buffer_term
  // has an initialised ring to work on and adds nothing to `events`.
  ASSERT_TRUE(circular_buffer_init(ring.get(), nullptr, nullptr, nullptr));  // for TearDown
}

// ---- Message pool ----

class PoolTest : public ::testing::Test {
 protected:
  // The pool takes its allocator as a context pointer with two functions, and `counting` is that
  // context. The name "device-7" comes back as the bracketed prefix of the pool's log lines.
  void SetUp() override {
    const pris_custom_alloc_t allocator{&counting, CountingAllocator::allocate, CountingAllocator::release};
    ASSERT_TRUE(message_pool_create(pool.get(), allocator, "device-7", recorder.log()));
  }
  // Destroy has to come before the count, because it also frees buffers of messages that are still
  // out. Every test in this fixture thereby checks for leaks, whatever else it looks at.
  void TearDown() override {
    message_pool_destroy(pool.get());
    EXPECT_EQ(counting.live(), 0u);
  }

 public:
  // A buffer the message owns, from the pool's allocator.
  void* owned(size_t size) { return CountingAllocator::allocate(&counting, size); }

 protected:
  CountingAllocator counting;
  PrisLogRecorder recorder;
  // The record is created zeroed and holds its message array inside itself.
  // MessagesAreClearedWhenFirstHandedOut depends on that when it fills the array before the pool
  // is created.
  std::unique_ptr<message_pool_t> pool{new message_pool_t{}};
};

// The pool has 192 messages. Taking them all leaves none for `extra`, and that failure must be
// reported to the caller and logged once as an error.
TEST_F(PoolTest, The193rdAcquireFailsWithItsLineUntilOneIsReleased) {
  std::vector<client_message_t> taken(kMessagePoolSize);
  for (auto& entry : taken) ASSERT_TRUE(message_pool_acquire_client_message(pool.get(), &entry));
  EXPECT_EQ(recorder.count(""), 0u);
  client_message_t extra;
  EXPECT_FALSE(message_pool_acquire_client_message(pool.get(), &extra));
  EXPECT_EQ(recorder.count(quoted("Failed to allocate message from message pool")), 1u);
  EXPECT_EQ(recorder.level_of("Failed to allocate"), PRIS_LOG_LEVEL_ERROR);
  // With a start position of 0, rfind can match only at the very beginning, so this is a test for
  // a prefix.
  EXPECT_EQ(recorder.lines()[0].text.rfind("[device-7] ", 0), 0u);
  // Only this one message is free now, so the next acquire has to hand out the same one. Release
  // resets the entry's client but leaves its message pointer, which is why taken[5].message can
  // still be compared.
  message_pool_release_client_message(pool.get(), &taken[5]);
  EXPECT_TRUE(message_pool_acquire_client_message(pool.get(), &extra));
  EXPECT_EQ(extra.message, taken[5].message);
  // `extra` is not released separately: taken[5] still points to the same message, so the loop
  // gives back each of the 192 messages once. Releasing `extra` as well would put one message into
  // the free ring twice.
  for (auto& entry : taken) message_pool_release_client_message(pool.get(), &entry);
}

// Dirties a message, then sends entries round the pool. 1000 rounds are more than five times the
// 192 messages, so the free ring wraps repeatedly and messages are also handed out for a second
// time and later.
TEST_F(PoolTest, AcquireAndReleaseAllocateNothingAndHandOutClearedMessages) {
  client_message_t entry;
  ASSERT_TRUE(message_pool_acquire_client_message(pool.get(), &entry));
  EXPECT_EQ(entry.client, PRIS_INVALID_HANDLE);
  entry.client = 42;
  entry.message->operation = PRP_OPERATION_ENUM_STREAM_PACKAGE;
  entry.message->kind = PRP_STREAM_ENUM_GAZE_POINT;
  entry.message->payload.stream.gaze_point.x = 1.5f;
  for (int round = 0; round < 1000; ++round) {
    message_pool_release_client_message(pool.get(), &entry);
    EXPECT_EQ(entry.client, PRIS_INVALID_HANDLE);
    ASSERT_TRUE(message_pool_acquire_client_message(pool.get(), &entry));
  }
  prp_message_t cleared;
  prp_init_message(&cleared);
  // The comparison covers the whole record, so the operation, the kind and the gaze point set
  // above must not survive a release in any message handed out again.
  EXPECT_EQ(std::memcmp(entry.message, &cleared, sizeof cleared), 0);
  // The counter has been running since the fixture was built, so this covers message_pool_create
  // as well as the 1000 rounds: messages come from the pool's own array, not from the allocator.
  EXPECT_EQ(counting.allocations(), 0u);
  message_pool_release_client_message(pool.get(), &entry);
}

TEST_F(PoolTest, AFreeRingThatWouldOverflowLogsIt) {
  // Releasing one message again and again writes it more often than the
  // ring holds: only a fault elsewhere can do that.
  client_message_t entry;
  ASSERT_TRUE(message_pool_acquire_client_message(pool.get(), &entry));
  // One message is out, so 191 are free at the start. The 64 releases bring the ring to 255
  // entries, its limit as in RingTest, and the next one is the first that does not fit.
  for (int i = 0; i < 64; ++i) message_pool_release_client_message(pool.get(), &entry);
  EXPECT_EQ(recorder.count(""), 0u);  // 191 + 64 = 255 held
  message_pool_release_client_message(pool.get(), &entry);
  EXPECT_EQ(recorder.count(quoted("Message pool overflow")), 1u);
}

// A pool clears each message when it first hands it out, so that a device
// touches only the messages it uses: whatever the record held before (memory
// the heap hands back) never reaches a user, and the rest stays untouched.
TEST_F(PoolTest, MessagesAreClearedWhenFirstHandedOut) {
  // SetUp has already created a pool in the old record. It is destroyed first, because the reset
  // on the next line frees that record.
  message_pool_destroy(pool.get());
  pool.reset(new message_pool_t{});
  // The pattern has to be written before message_pool_create: only then can a message the pool
  // cleared be told from one it never touched. With zeroed memory both would look alike.
  std::memset(static_cast<void*>(pool->messages), 0xa5, sizeof pool->messages);
  const pris_custom_alloc_t allocator{&counting, CountingAllocator::allocate, CountingAllocator::release};
  ASSERT_TRUE(message_pool_create(pool.get(), allocator, "device-7", recorder.log()));
  const auto bytes_are = [](const prp_message_t* message, uint8_t value) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(message);
    return std::all_of(bytes, bytes + sizeof *message, [value](uint8_t byte) { return byte == value; });
  };
  client_message_t first, second;
  ASSERT_TRUE(message_pool_acquire_client_message(pool.get(), &first));
  ASSERT_TRUE(message_pool_acquire_client_message(pool.get(), &second));
  // A cleared message is zero in every byte, so even one 0xa5 left over would show here.
  EXPECT_TRUE(bytes_are(first.message, 0));
  EXPECT_TRUE(bytes_are(second.message, 0));
  // The two acquires took the messages at index 0 and 1. Index 2 is the next in line and the last
  // index is the far end; both still hold the pattern, so neither create nor acquire clears ahead.
  EXPECT_TRUE(bytes_are(&pool->messages[2], 0xa5));
  EXPECT_TRUE(bytes_are(&pool->messages[kMessagePoolSize - 1], 0xa5));
  message_pool_release_client_message(pool.get(), &first);
  message_pool_release_client_message(pool.get(), &second);
}

TEST_F(PoolTest, DestroyFreesWhatMessagesThatNeverCameBackOwn) {
  client_message_t kept, returned;
  ASSERT_TRUE(message_pool_acquire_client_message(pool.get(), &kept));
  ASSERT_TRUE(message_pool_acquire_client_message(pool.get(), &returned));
  // Both messages get a buffer of the same kind, so they differ only in whether they come back.
  // Two buffers are live after the loop, and releasing `returned` leaves one.
  for (client_message_t* entry : {&kept, &returned}) {
    entry->message->operation = PRP_OPERATION_ENUM_STREAM_PACKAGE;
    entry->message->kind = PRP_STREAM_ENUM_CUSTOM;
    entry->message->payload.stream.custom.data = owned(10);
    entry->message->payload.stream.custom.data_length = 10;
  }
  message_pool_release_client_message(pool.get(), &returned);
  EXPECT_EQ(counting.live(), 1u);
  // TearDown destroys the pool with `kept` still out and checks nothing is left.
}

// One row of the release table: fills a message; the number of buffers it owns.
struct ReleaseCase {
  // Becomes the last part of the test's name through the lambda at the end of the table, so it
  // must be unique and made of characters GoogleTest accepts there.
  const char* name;
  // The returned count is checked against the allocator's live buffers before the release, so a
  // row that miscounts its own buffers fails before it can blame the pool.
  std::function<size_t(prp_message_t&, PoolTest&)> fill;
};

// A buffer that belongs to the test: the pool must never free it.
char not_owned[16];

// The rows' lambdas are not members of the fixture. They get it as a PoolTest& and can call
// owned() only because that method is public.
class ReleaseTableTest : public PoolTest, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(ReleaseTableTest, FreesEachOwnedBufferOnceAndClearsTheMessage) {
  client_message_t entry;
  ASSERT_TRUE(message_pool_acquire_client_message(pool.get(), &entry));
  entry.client = 3;
  // Release finds the buffers through the message's operation and kind, so the row must set these
  // as well as the payload.
  const size_t buffers = GetParam().fill(*entry.message, *this);
  ASSERT_EQ(counting.live(), buffers);
  message_pool_release_client_message(pool.get(), &entry);
  // The two counters belong together: as many releases as buffers, and nothing live, means that
  // each buffer went back once.
  EXPECT_EQ(counting.releases(), buffers);
  EXPECT_EQ(counting.live(), 0u);
  EXPECT_EQ(entry.client, PRIS_INVALID_HANDLE);
  prp_message_t cleared;
  prp_init_message(&cleared);
  // The message is read after its release. That works because its memory belongs to the pool,
  // which stays alive until TearDown.
  EXPECT_EQ(std::memcmp(entry.message, &cleared, sizeof cleared), 0);
}

// Returns 0 so that a row for a stream without buffers can be this one call, as in
// GazePointOwnsNothing.
size_t stream(prp_message_t& m, prp_stream_enum_t id) {
  m.operation = PRP_OPERATION_ENUM_STREAM_PACKAGE;
  m.kind = id;
  return 0;
}
size_t request(prp_message_t& m, prp_command_enum_t id) {
  m.operation = PRP_OPERATION_ENUM_COMMAND_REQUEST;
  m.kind = id;
  return 0;
}
// Unlike stream and request, a response keeps its command in response_kind, because its first word
// holds the result.
size_t response(prp_message_t& m, prp_command_enum_t id) {
  m.operation = PRP_OPERATION_ENUM_COMMAND_RESPONSE;
  m.result = PRP_ERROR_ENUM_NO_ERROR;
  m.response_kind = id;
  return 0;
}

// A stream record of the shape {..., data_length, data} with an owned image.
template <typename Record>
size_t image(prp_message_t& m, prp_stream_enum_t id, Record prp_stream_union_t::*member, PoolTest& t) {
  // `member` must be the record that belongs to `id`: the release goes by the id alone and would
  // otherwise look for the buffer in a different layout of the same union.
  stream(m, id);
  (m.payload.stream.*member).data = t.owned(64);
  (m.payload.stream.*member).data_length = 64;
  return 1;
}

// The length always matches the allocation. Rows that need a pointer and a length that do not
// belong together write the block out by hand.
prp_command_data_block_t block(PoolTest& t, uint64_t size = 8) { return {t.owned(size), size}; }

// The rows put `not_owned` wherever release must keep its hands off: a block of length zero, an
// element behind a count, or a payload of a command that owns nothing. A new message kind that
// owns memory needs a row here.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReleaseTableTest,
    ::testing::Values(
        ReleaseCase{"CustomStream",
                    [](prp_message_t& m, PoolTest& t) {
                      stream(m, PRP_STREAM_ENUM_CUSTOM);
                      m.payload.stream.custom = {5, t.owned(3), 3};
                      return size_t{1};
                    }},
        ReleaseCase{"CustomStreamOfSizeZeroOwnsNothing",
                    [](prp_message_t& m, PoolTest&) {
                      stream(m, PRP_STREAM_ENUM_CUSTOM);
                      // The pointer is not null, yet the length of 0 alone decides that there is
                      // nothing to free.
                      m.payload.stream.custom = {5, not_owned, 0};
                      return size_t{0};
                    }},
        ReleaseCase{"ImageCollection",
                    [](prp_message_t& m, PoolTest& t) {
                      return image(m, PRP_STREAM_ENUM_IMAGE_COLLECTION, &prp_stream_union_t::image_collection, t);
                    }},
        ReleaseCase{"WearableLimitedImageOwnsTwo",
                    [](prp_message_t& m, PoolTest& t) {
                      stream(m, PRP_STREAM_ENUM_WEARABLE_LIMITED_IMAGE);
                      auto& record = m.payload.stream.wearable_limited_image;
                      // Two separate allocations in one record, so freeing only the first would
                      // leave one buffer live.
                      record.first_image = t.owned(4);
                      record.first_image_length = 4;
                      record.second_image = t.owned(4);
                      record.second_image_length = 4;
                      return size_t{2};
                    }},
        ReleaseCase{"DiagnosticsImage",
                    [](prp_message_t& m, PoolTest& t) {
                      return image(m, PRP_STREAM_ENUM_DIAGNOSTICS_IMAGE, &prp_stream_union_t::diagnostics_image, t);
                    }},
        ReleaseCase{"SecondaryCameraImage",
                    [](prp_message_t& m, PoolTest& t) {
                      return image(m, PRP_STREAM_ENUM_SECONDARY_CAMERA_IMAGE,
                                   &prp_stream_union_t::secondary_camera_image, t);
                    }},
        ReleaseCase{"PrimaryCameraImage",
                    [](prp_message_t& m, PoolTest& t) {
                      return image(m, PRP_STREAM_ENUM_PRIMARY_CAMERA_IMAGE, &prp_stream_union_t::primary_camera_image,
                                   t);
                    }},
        ReleaseCase{"WearableDiagnosticsImage",
                    [](prp_message_t& m, PoolTest& t) {
                      return image(m, PRP_STREAM_ENUM_WEARABLE_DIAGNOSTICS_IMAGE,
                                   &prp_stream_union_t::wearable_diagnostics_image, t);
                    }},
        ReleaseCase{"WearableImage",
                    [](prp_message_t& m, PoolTest& t) {
                      return image(m, PRP_STREAM_ENUM_WEARABLE_IMAGE, &prp_stream_union_t::wearable_image, t);
                    }},
        ReleaseCase{"DeviceLogEntriesWhateverTheirLength",
                    [](prp_message_t& m, PoolTest& t) {
                      stream(m, PRP_STREAM_ENUM_DEVICE_LOG);
                      auto& log = m.payload.stream.device_log;
                      log.entry_count = 3;
                      for (int i = 0; i < 3; ++i) {
                        // The buffers are 1, 2 and 3 bytes long and hold zero, one and two letters
                        // plus the terminator. An entry carries no length, so even the empty text
                        // at i = 0 is an owned buffer that must be freed.
                        char* text = static_cast<char*>(t.owned(1 + i));
                        std::memset(text, 'x', i);
                        text[i] = '\0';
                        log.entries[i] = {i, text};
                      }
                      // Entries behind the count are not the package's.
                      log.entries[3] = {3, not_owned};
                      return size_t{3};
                    }},
        ReleaseCase{"AlgoDebug",
                    [](prp_message_t& m, PoolTest& t) {
                      stream(m, PRP_STREAM_ENUM_ALGO_DEBUG);
                      m.payload.stream.algo_debug = {2, t.owned(9), 9};
                      return size_t{1};
                    }},
        ReleaseCase{"GazePointOwnsNothing",
                    [](prp_message_t& m, PoolTest&) { return stream(m, PRP_STREAM_ENUM_GAZE_POINT); }},
        ReleaseCase{"DeviceConnectRequestOwnsEveryBlockAndText",
                    [](prp_message_t& m, PoolTest& t) {
                      request(m, PRP_COMMAND_ENUM_DEVICE_CONNECT);
                      auto& connect = m.payload.command_request.device_connect;
                      connect.reserved_block_count = 2;
                      connect.reserved_blocks[0] = block(t);
                      connect.reserved_blocks[1] = block(t);
                      connect.reserved_blocks[2] = {not_owned, 4};  // behind the count
                      connect.reserved_data = block(t);
                      connect.path = {not_owned, 0};
                      connect.process_name = block(t, 12);
                      // Two counted blocks, the reserved data and the process name make four. The
                      // path has length 0 and the third block lies behind the count, so neither is
                      // included.
                      return size_t{4};
                    }},
        ReleaseCase{"CustomRequest",
                    [](prp_message_t& m, PoolTest& t) {
                      request(m, PRP_COMMAND_ENUM_CUSTOM);
                      m.payload.command_request.custom = {1, block(t)};
                      return size_t{1};
                    }},
        ReleaseCase{"CalibrationApplyRequest",
                    [](prp_message_t& m, PoolTest& t) {
                      request(m, PRP_COMMAND_ENUM_CALIBRATION_APPLY);
                      m.payload.command_request.calibration_apply.data = block(t);
                      return size_t{1};
                    }},
        ReleaseCase{"StreamStartRequestOwnsNothing",
                    [](prp_message_t& m, PoolTest&) {
                      request(m, PRP_COMMAND_ENUM_STREAM_START);
                      // This request stores a plain stream id in the same union in which other
                      // requests keep pointers, so release must not read it as a block.
                      m.payload.command_request.stream_start = PRP_STREAM_ENUM_GAZE_POINT;
                      return size_t{0};
                    }},
        ReleaseCase{"CustomResponse",
                    [](prp_message_t& m, PoolTest& t) {
                      response(m, PRP_COMMAND_ENUM_CUSTOM);
                      m.payload.command_response.custom = {0, block(t)};
                      return size_t{1};
                    }},
        ReleaseCase{"CalibrationRetrieveResponse",
                    [](prp_message_t& m, PoolTest& t) {
                      response(m, PRP_COMMAND_ENUM_CALIBRATION_RETRIEVE);
                      m.payload.command_response.calibration_retrieve.data = block(t);
                      return size_t{1};
                    }},
        ReleaseCase{"DiagnosticImagesResponseEachImage",
                    [](prp_message_t& m, PoolTest& t) {
                      response(m, PRP_COMMAND_ENUM_DIAGNOSTIC_IMAGES_RETRIEVE);
                      auto& images = m.payload.command_response.diagnostic_images_retrieve;
                      images.count = 3;
                      for (int i = 0; i < 3; ++i) images.images[i].data = block(t);
                      // The image behind the count has both a pointer and a length, so only the
                      // count of 3 keeps it from being freed.
                      images.images[3].data = {not_owned, 4};
                      return size_t{3};
                    }},
        ReleaseCase{"LogsResponseOnlyFilesWithPointerAndSize",
                    [](prp_message_t& m, PoolTest& t) {
                      response(m, PRP_COMMAND_ENUM_LOGS_RETRIEVE);
                      auto& logs = m.payload.command_response.logs_retrieve;
                      logs.count = 3;
                      // The three files cover the combinations: pointer and size, pointer without
                      // size, size without pointer. Only the first owns a buffer.
                      logs.logs[0].data = block(t);
                      logs.logs[1].data = {not_owned, 0};
                      logs.logs[2].data = {nullptr, 5};
                      return size_t{1};
                    }},
        ReleaseCase{"ResponseIsKnownByItsSecondWord",
                    [](prp_message_t& m, PoolTest&) {
                      // A response's first word is its result, never its command.
                      response(m, PRP_COMMAND_ENUM_TIMESTAMP_GET);
                      m.result = PRP_ERROR_ENUM_NOT_SUPPORTED;  // 2, the custom command's id
                      // Were the result word taken for the command, release would read this block
                      // as a custom response's data and free it. The real command, in
                      // response_kind, owns nothing.
                      m.payload.command_response.custom.data = {not_owned, 4};
                      return size_t{0};
                    }},
        ReleaseCase{"PropertyNotificationOwnsNothing",
                    [](prp_message_t& m, PoolTest&) {
                      m.operation = PRP_OPERATION_ENUM_PROPERTY_NOTIFICATION;
                      m.kind = PRP_PROPERTY_ENUM_DEVICE_NAME;
                      return size_t{0};
                    }}),
    [](const ::testing::TestParamInfo<ReleaseCase>& info) { return std::string(info.param.name); });

// ---- Property cache ----

class CacheTest : public ::testing::Test {
 protected:
  // The cache is created on the context, so the context comes first here and goes last in
  // TearDown.
  void SetUp() override {
    context = sif_context_create(1, 0, 0, nullptr, 0);
    ASSERT_TRUE(property_cache_create(context, cache.get()));
  }
  void TearDown() override {
    property_cache_destroy(cache.get());
    sif_context_destroy(context);
  }
  // Returns what property_cache_update returns: true when the property had no value since the
  // start or the last remove, false when it replaced one.
  bool update_name(const char* name) {
    prp_property_notification_t notification{};
    notification.property = PRP_PROPERTY_ENUM_DEVICE_NAME;
    std::strcpy(notification.value.device_name.text, name);
    return property_cache_update(cache.get(), &notification);
  }
  sif_ctx* context = nullptr;
  std::unique_ptr<property_cache_t> cache{new property_cache_t{}};
};

TEST_F(CacheTest, OnlyTheFirstValueSinceARemoveReportsFirst) {
  EXPECT_TRUE(update_name("first"));
  EXPECT_FALSE(update_name("second"));
  prp_command_property_notifications_start_response_t response{};
  // The property is an input: the caller sets it in the response to choose which value
  // property_cache_get fills in.
  response.property = PRP_PROPERTY_ENUM_DEVICE_NAME;
  ASSERT_TRUE(property_cache_get(cache.get(), &response));
  EXPECT_STREQ(response.value.device_name.text, "second");
  property_cache_remove(cache.get(), PRP_PROPERTY_ENUM_DEVICE_NAME);
  EXPECT_FALSE(property_cache_get(cache.get(), &response));
  EXPECT_TRUE(update_name("third"));
  // "third" is in the cache at this point, so "fourth" can only count as a first value if
  // remove_all forgot it.
  property_cache_remove_all(cache.get());
  EXPECT_TRUE(update_name("fourth"));
}

TEST_F(CacheTest, AGetThatFindsNothingLeavesTheResponseAlone) {
  update_name("kept apart");
  prp_command_property_notifications_start_response_t response;
  // The pattern makes any write by the failed get visible, even the writing of zeros. The cache is
  // not empty either: it holds a name, just not the display area asked for.
  std::memset(&response, 0xa5, sizeof response);
  response.property = PRP_PROPERTY_ENUM_DISPLAY_AREA;
  const auto before = response;
  EXPECT_FALSE(property_cache_get(cache.get(), &response));
  EXPECT_EQ(std::memcmp(&response, &before, sizeof response), 0);
}

TEST_F(CacheTest, EachPropertyKeepsItsOwnValue) {
  prp_property_notification_t frequency{};
  frequency.property = PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY;
  frequency.value.advanced_gaze_output_frequency = 120.0f;
  prp_property_notification_t area{};
  area.property = PRP_PROPERTY_ENUM_DISPLAY_AREA;
  area.value.display_area.corners[2].z = -7.5f;
  // Both values are stored before either is read back. If the two properties shared storage, the
  // area would overwrite the frequency and the first get would show it.
  ASSERT_TRUE(property_cache_update(cache.get(), &frequency));
  ASSERT_TRUE(property_cache_update(cache.get(), &area));
  prp_command_property_notifications_start_response_t response{};
  response.property = PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY;
  ASSERT_TRUE(property_cache_get(cache.get(), &response));
  EXPECT_EQ(response.value.advanced_gaze_output_frequency, 120.0f);
  response.property = PRP_PROPERTY_ENUM_DISPLAY_AREA;
  ASSERT_TRUE(property_cache_get(cache.get(), &response));
  EXPECT_EQ(response.value.display_area.corners[2].z, -7.5f);
}

TEST_F(CacheTest, PropertiesWithoutAFlagStoreNothingAndAlwaysReportFirst) {
  // With no flag for these ids, there is nowhere to remember that a value has come in. The second
  // update therefore returns true just like the first, and the property never counts as
  // initialized.
  for (uint32_t id : {0u, 28u, 1000u}) {
    prp_property_notification_t notification{};
    notification.property = static_cast<prp_property_enum_t>(id);
    EXPECT_TRUE(property_cache_update(cache.get(), &notification)) << id;
    EXPECT_TRUE(property_cache_update(cache.get(), &notification)) << id;
    EXPECT_FALSE(property_cache_get_initialized(cache.get(), notification.property)) << id;
  }
  // The listener holds no value but is remembered.
  prp_property_notification_t listener{};
  listener.property = PRP_PROPERTY_ENUM_REMOTE_CAMERA_LISTENER;
  EXPECT_TRUE(property_cache_update(cache.get(), &listener));
  EXPECT_FALSE(property_cache_update(cache.get(), &listener));
  prp_command_property_notifications_start_response_t response{};
  response.property = PRP_PROPERTY_ENUM_REMOTE_CAMERA_LISTENER;
  // For the listener the get succeeds on the flag alone, which is what separates it from the ids
  // above.
  EXPECT_TRUE(property_cache_get(cache.get(), &response));
  property_cache_set_initialized(cache.get(), PRP_PROPERTY_ENUM_REMOTE_CAMERA_LISTENER, false);
  EXPECT_FALSE(property_cache_get_initialized(cache.get(), PRP_PROPERTY_ENUM_REMOTE_CAMERA_LISTENER));
}

}  // namespace
