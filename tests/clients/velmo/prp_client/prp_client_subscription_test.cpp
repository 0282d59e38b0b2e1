// Subscription processing in frame mode against the PRP service peer (its
// own process, real sockets): what one call delivers, frames split across
// writes, the never-blocking try-lock, the bounds of one call, refused
// packages, broken connections and allocations.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/clients/velmo/prp_client/prp_client_test_support.h"
#include "tests/clients/velmo/prp_client/subscription_recorder.h"
#include "tests/peers/prp_service_peer.h"
#include "tests/support/golden.h"

namespace {

using kavri_test::ClientHarness;
using kavri_test::Delivery;
using kavri_test::line_of;
using kavri_test::messages;
using kavri_test::PrpPackages;
using kavri_test::PrpServicePeer;
using kavri_test::SlowRecorder;
using kavri_test::SubscriptionRecorder;

// Each test gets its own peer process, client and recorder. A test either calls connect(), or
// changes the configuration and creates the client itself when it needs other receivers.
class Subscriptions : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(peer.start()) << peer.error(); }
  // The receivers go into the configuration before creation, which is when the client is given it.
  // Clearing the log afterwards leaves only the lines that processing writes.
  void connect() {
    recorder.attach(harness.config);
    ASSERT_EQ(harness.create(), PRP_ERROR_ENUM_NO_ERROR) << ::testing::PrintToString(messages(harness.log));
    harness.log.clear();
  }
  prp_client_t* client() { return harness.client(); }

  // The stamp serves as the package's identity: the recorder keeps it, so a test can tell which
  // package arrived and in which order.
  std::vector<uint8_t> gaze(int64_t stamp) {
    prp_stream_union_t record{};
    record.gaze_point = {stamp, 1, 0.5f, 0.25f};
    return peer.stream_package(PRP_STREAM_ENUM_GAZE_POINT, record);
  }
  std::vector<uint8_t> guide(int64_t stamp) {
    prp_compound_stream_union_t record{};
    record.user_position_guide_xyz = {stamp, 1, {1, 2, 3}, 1, {4, 5, 6}};
    return peer.compound_package(PRP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ, record);
  }
  // A notification has no time stamp; the recorder's third field holds the frequency instead, so
  // 60 Hz is expected as {'n', property, 60}.
  std::vector<uint8_t> frequency(float hz) {
    prp_property_union_t value{};
    value.advanced_gaze_output_frequency = hz;
    return peer.notification(PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, value);
  }
  // Sends the frames as given (no time stamps written), in one write unless split.
  void send(std::vector<std::vector<uint8_t>> frames, std::vector<uint64_t> split_at = {}) {
    PrpPackages packages;
    // As many joined frames as there are frames puts them all into a single write. The offsets in
    // split_at count bytes from the start of that write, and what lies behind a split is held
    // until release_held().
    packages.joined = static_cast<int32_t>(frames.size());
    packages.frames = std::move(frames);
    // Stamping by the peer would overwrite the numbers the tests use to recognise their packages.
    packages.stamp = false;
    packages.split_at = std::move(split_at);
    ASSERT_TRUE(peer.send_packages(packages)) << peer.error();
  }
  // Takes the deliveries out and leaves the list empty, so the next call returns only what came
  // since.
  std::vector<Delivery> take() { return std::exchange(recorder.deliveries, {}); }
  // Stamps run upwards from first: gazes(10, 2) expects 10 and 11.
  std::vector<Delivery> gazes(int64_t first, int64_t count) {
    std::vector<Delivery> expected;
    for (int64_t i = 0; i < count; ++i) expected.push_back({'s', PRP_STREAM_ENUM_GAZE_POINT, first + i});
    return expected;
  }

  // The peer has to be declared before the harness, whose initializer reads its URL. Destruction
  // runs the other way round, so the client is gone before its peer is.
  PrpServicePeer peer;
  ClientHarness harness{peer.url()};
  SubscriptionRecorder recorder;
};

TEST_F(Subscriptions, OneCallDeliversEveryWholeFrameOfAReadInArrivalOrder) {
  connect();
  send({gaze(1), frequency(60), guide(2), gaze(3)});
  EXPECT_EQ(prp_client_process_subscriptions(client()), PRP_ERROR_ENUM_NO_ERROR);
  const std::vector<Delivery> expected{{'s', PRP_STREAM_ENUM_GAZE_POINT, 1},
                                       {'n', PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, 60},
                                       {'c', PRP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ, 2},
                                       {'s', PRP_STREAM_ENUM_GAZE_POINT, 3}};
  EXPECT_EQ(take(), expected);
  // With nothing pending a call is still a success, and it must not deliver the earlier frames
  // again.
  EXPECT_EQ(prp_client_process_subscriptions(client()), PRP_ERROR_ENUM_NO_ERROR);
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(client()->subscription_accumulator.used, 0u);
  EXPECT_TRUE(harness.log.entries().empty());
}

TEST_F(Subscriptions, AFrameSplitAcrossWritesIsDeliveredByTheCallThatReadsItsEnd) {
  connect();
  // Length of one gaze frame, from which the split offsets are derived: first - 1 leaves the first
  // frame one byte short, and first + 20 completes it and cuts the second 20 bytes in.
  const size_t first = gaze(0).size();
  // Split points inside the header, at its end, at the last byte and inside
  // the second frame: the first call gets the frames before the split.
  const struct {
    uint64_t split;
    size_t delivered_first;
  } cases[] = {{5, 0}, {12, 0}, {first - 1, 0}, {first + 20, 1}};
  // Stamps move on by two per case, so a frame left over from an earlier case would be noticed.
  int64_t stamp = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.split);
    send({gaze(stamp), gaze(stamp + 1)}, {c.split});
    ASSERT_EQ(prp_client_process_subscriptions(client()), PRP_ERROR_ENUM_NO_ERROR);
    const std::vector<Delivery> before = take();
    // Also guards the access to before[0] below.
    ASSERT_EQ(before.size(), c.delivered_first);
    if (c.delivered_first) {
      EXPECT_EQ(before[0].stamp, stamp);
    }
    // Only now does the peer write the rest. The following call must join it to the bytes the
    // accumulator kept from the first call.
    ASSERT_TRUE(peer.release_held());
    ASSERT_EQ(prp_client_process_subscriptions(client()), PRP_ERROR_ENUM_NO_ERROR);
    // Both calls together must give exactly two frames, so a frame delivered twice fails as surely
    // as a lost one.
    std::vector<Delivery> all = before;
    for (const Delivery& d : take()) all.push_back(d);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].stamp, stamp);
    EXPECT_EQ(all[1].stamp, stamp + 1);
    stamp += 2;
  }
}

TEST_F(Subscriptions, AHandWrittenStreamPackageReachesTheStreamReceiver) {
  struct Seen {
    int calls = 0;
    prp_stream_enum_t kind{};
    prp_stream_gaze_point_t point{};
  } seen;
  // A lambda without captures converts to the plain function pointer the configuration takes; the
  // results travel through the user pointer instead.
  harness.config.stream_receiver = [](prp_stream_enum_t kind, const prp_stream_union_t* payload, void* user) {
    auto* s = static_cast<Seen*>(user);
    ++s->calls;
    s->kind = kind;
    s->point = payload->gaze_point;
  };
  harness.config.stream_user_data = &seen;
  ASSERT_EQ(harness.create(), PRP_ERROR_ENUM_NO_ERROR);
  // These bytes come from a file and not from the peer's encoder, so a mistake shared by encoder
  // and decoder can't cancel itself out.
  send({kavri_test::golden("prp/stream/03_gaze_point.frame")});
  ASSERT_EQ(prp_client_process_subscriptions(client()), PRP_ERROR_ENUM_NO_ERROR);
  ASSERT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.kind, PRP_STREAM_ENUM_GAZE_POINT);
  // The value needs more than 32 bits, so a time stamp cut to one word would fail here.
  EXPECT_EQ(seen.point.timestamp, 0x123456789);
  EXPECT_EQ(seen.point.validity, 1);
  EXPECT_EQ(seen.point.x, 0.5f);
  EXPECT_EQ(seen.point.y, 0.25f);
}

TEST_F(Subscriptions, OtherOperationsAndPackagesWithoutAReceiverAreConsumedSilently) {
  recorder.attach(harness.config);
  // Must follow attach(), which would otherwise put the stream receiver back.
  harness.config.stream_receiver = nullptr;
  ASSERT_EQ(harness.create(), PRP_ERROR_ENUM_NO_ERROR);
  harness.log.clear();
  // A command response, then a stream package nobody receives, then a notification. Delivery of
  // the last one proves that the two before it were consumed whole.
  send({kavri_test::golden("prp/command/response_22_timestamp_get.frame"), gaze(1), frequency(30)});
  EXPECT_EQ(prp_client_process_subscriptions(client()), PRP_ERROR_ENUM_NO_ERROR);
  const std::vector<Delivery> expected{{'n', PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, 30}};
  EXPECT_EQ(take(), expected);
  EXPECT_EQ(client()->subscription_accumulator.used, 0u);
  EXPECT_TRUE(harness.log.entries().empty());
}

TEST_F(Subscriptions, WhileAnotherThreadHoldsTheWaitObjectProcessingReturnsAtOnce) {
  connect();
  std::mutex mutex;
  std::condition_variable changed;
  // The two threads take turns through these steps: the holder reports holding, the test answers
  // go, and the holder reports released. No sleep is needed to get the order right.
  enum { starting, holding, go, released } step = starting;
  auto advance = [&](auto to) {
    std::lock_guard lock(mutex);
    step = to;
    changed.notify_all();
  };
  // The wait is bounded, so a lost step fails the test after ten seconds instead of hanging it.
  auto await = [&](auto what) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return step == what; });
  };
  bool acquired = false;
  std::thread holder([&] {
    // Acquired and released on the same thread, as a lock has to be. The flag is written before
    // advance(holding) and read after await(holding), so the mutex orders the two accesses.
    acquired = prp_client_acquire_wait_object(client()) != nullptr;
    advance(holding);
    await(go);
    if (acquired) prp_client_release_wait_object(client());
    advance(released);
  });
  ASSERT_TRUE(await(holding));
  ASSERT_TRUE(acquired);
  send({gaze(7)});
  // A second acquirer isn't made to wait; it gets null while the other thread holds the object.
  EXPECT_EQ(prp_client_acquire_wait_object(client()), nullptr);
  // Finding the lock taken is no error, although a package was sent and nothing is delivered. A
  // caller can't tell this result from an idle connection.
  EXPECT_EQ(prp_client_process_subscriptions(client()), PRP_ERROR_ENUM_NO_ERROR);
  EXPECT_TRUE(take().empty());
  advance(go);
  ASSERT_TRUE(await(released));
  holder.join();
  // The package skipped over earlier was left unread, so it is delivered now.
  EXPECT_EQ(prp_client_process_subscriptions(client()), PRP_ERROR_ENUM_NO_ERROR);
  const std::vector<Delivery> expected{{'s', PRP_STREAM_ENUM_GAZE_POINT, 7}};
  EXPECT_EQ(take(), expected);
}

TEST_F(Subscriptions, TheWaitObjectIsTheSubscriptionConnectionsAndWakesForAPackage) {
  connect();
  transport_wait_object_t* object = prp_client_acquire_wait_object(client());
  ASSERT_NE(object, nullptr);
  // The client hands out the connection's own object and no copy or wrapper, so waiting on it is
  // waiting on the socket's data.
  EXPECT_EQ(object, transport_client_get_wait_object(client()->subscription_connection));
  send({gaze(9)});
  EXPECT_EQ(transport_wait(&object, 1, 10000000, nullptr), TRANSPORT_ERROR_NO_ERROR);
  // The object is given back before processing, which would return without delivering if it found
  // it held elsewhere.
  prp_client_release_wait_object(client());
  EXPECT_EQ(prp_client_process_subscriptions(client()), PRP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(take().size(), 1u);
}

TEST_F(Subscriptions, UndecodableBytesBreakTheConnectionUntilAReconnection) {
  connect();
  std::vector<uint8_t> spoiled = gaze(1);
  // Byte 8 starts the check word, behind the magic and the body length of four bytes each.
  spoiled[8] ^= 0xFF;  // the check word no longer matches the length
  send({gaze(1), spoiled});
  EXPECT_EQ(prp_client_process_subscriptions(client()), PRP_ERROR_ENUM_CONNECTION_FAILED);
  EXPECT_EQ(take().size(), 1u) << "the frame before the bad one is delivered";
  // The decoder's own line first, then the client's two.
  const std::vector<std::string> lines = messages(harness.log);
  // Without two lines at least, lines.end() - 2 below would point before the start.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
            (std::vector<std::string>{line_of(PRP_ERROR_ENUM_INTERNAL), line_of(PRP_ERROR_ENUM_CONNECTION_FAILED)}));
  EXPECT_TRUE(prp_client_subscription_broken(client()));
  // Nothing new has arrived, and still the connection is reported broken.
  EXPECT_EQ(prp_client_process_subscriptions(client()), PRP_ERROR_ENUM_CONNECTION_FAILED);

  // Reconnecting clears the broken state and drops the undecodable bytes still in the accumulator;
  // had they stayed, the next call would fail on them again.
  ASSERT_EQ(prp_client_reconnect(client(), nullptr, nullptr), PRP_ERROR_ENUM_NO_ERROR);
  EXPECT_FALSE(prp_client_subscription_broken(client()));
  EXPECT_EQ(client()->subscription_accumulator.used, 0u);
  send({gaze(2)});
  EXPECT_EQ(prp_client_process_subscriptions(client()), PRP_ERROR_ENUM_NO_ERROR);
  const std::vector<Delivery> expected{{'s', PRP_STREAM_ENUM_GAZE_POINT, 2}};
  EXPECT_EQ(take(), expected);
}

// Little-endian word of a frame; the kind word of a package sits at byte 32,
// behind the 12-byte header, the header pair {12, id, operation}, an empty
// variable section and the kind pair's size word.
constexpr size_t kKindAt = 32;
// Copied with memcpy because a byte vector promises no alignment for a 32-bit read at any offset.
// The caller makes sure that at + 4 stays within the frame.
uint32_t word_at(const std::vector<uint8_t>& frame, size_t at) {
  uint32_t word;
  std::memcpy(&word, frame.data() + at, 4);
  return word;
}
// The frame is taken by value, so the caller's original stays usable for further variants.
std::vector<uint8_t> with_word(std::vector<uint8_t> frame, size_t at, uint32_t word) {
  std::memcpy(frame.data() + at, &word, 4);
  return frame;
}

TEST_F(Subscriptions, AWellFramedPackageTheDecoderRefusesIsSkippedLoggedOnceAndCounted) {
  connect();
  const std::vector<uint8_t> gaze_frame = gaze(0);
  const std::vector<uint8_t> frequency_frame = frequency(60);
  // Confirms the offset before anything is patched there: 12 bytes of header, 12 of fixed section,
  // 4 of empty variable section and 4 of size word make 32. A changed layout stops the test here
  // instead of spoiling some other field.
  ASSERT_EQ(word_at(gaze_frame, kKindAt), uint32_t{PRP_STREAM_ENUM_GAZE_POINT});
  ASSERT_EQ(word_at(frequency_frame, kKindAt), uint32_t{PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY});
  // A hardware configuration whose camera announces 65 values, one above
  // what a record holds; the camera's first word marks its entry.
  prp_property_union_t hardware{};
  hardware.hardware_configuration.camera_count = 1;
  hardware.hardware_configuration.cameras[0].value_1 = 0x5A5A5A5A;
  // One value is encoded first, since a record can't hold the 65 that the test is after; the count
  // is raised in the finished bytes.
  hardware.hardware_configuration.cameras[0].value_count = 1;
  std::vector<uint8_t> over_cap = peer.notification(PRP_PROPERTY_ENUM_HARDWARE_CONFIGURATION, hardware);
  const uint8_t marker[] = {0x5A, 0x5A, 0x5A, 0x5A};
  const auto entry = std::search(over_cap.begin(), over_cap.end(), std::begin(marker), std::end(marker));
  ASSERT_NE(entry, over_cap.end());
  // The count lies 42 words, or 168 bytes, behind the marker word. The check for 1 that follows
  // confirms this distance before the patch.
  const size_t value_count_at = static_cast<size_t>(entry - over_cap.begin()) + 4 * 42;
  ASSERT_EQ(word_at(over_cap, value_count_at), 1u);
  // Only the count changes and the frame keeps its length, so the framing stays valid and the
  // refusal has to come from decoding the package.
  over_cap = with_word(over_cap, value_count_at, 65);

  const struct {
    const char* name;
    std::vector<uint8_t> frame;
    const char* described;
  } cases[] = {
      {"unknown stream kind", with_word(gaze_frame, kKindAt, 200), "operation 1, kind 200"},
      {"notification of an unknown property", with_word(frequency_frame, kKindAt, 200), "operation 2, kind 200"},
      {"hardware configuration over its camera value cap", over_cap, "operation 2, kind 12"},
  };
  int64_t stamp = 10;
  uint32_t skipped = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    harness.log.clear();
    // A good package on either side shows that the refused one neither holds back what came before
    // nor puts the decoder out of step for what follows.
    send({gaze(stamp), c.frame, gaze(stamp + 1)});
    EXPECT_EQ(prp_client_process_subscriptions(client()), PRP_ERROR_ENUM_NO_ERROR);
    EXPECT_EQ(take(), gazes(stamp, 2));
    EXPECT_FALSE(prp_client_subscription_broken(client()));
    // The counter runs on over the cases, 1, 2 and 3, and isn't reset by a processing call.
    EXPECT_EQ(prp_client_subscription_skipped(client()), ++skipped);
    EXPECT_EQ(client()->subscription_accumulator.used, 0u);
    const std::vector<std::string> lines = messages(harness.log);
    // Exactly one line per refused package, which also makes lines[0] valid.
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_NE(lines[0].find(c.described), std::string::npos) << lines[0];
    stamp += 2;
  }
  // Delivery goes on as before.
  send({gaze(stamp)});
  EXPECT_EQ(prp_client_process_subscriptions(client()), PRP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(take(), gazes(stamp, 1));
}

TEST_F(Subscriptions, AReceiverSlowerThanTheDataGetsControlBackAndTheRestFollowsInOrder) {
  SlowRecorder slow;
  harness.config.stream_receiver = SlowRecorder::stream;
  harness.config.stream_user_data = &slow;
  ASSERT_EQ(harness.create(), PRP_ERROR_ENUM_NO_ERROR);
  harness.log.clear();
  // 30 packages at 20 ms each is 600 ms of delivery, three budgets.
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < 30; ++i) frames.push_back(gaze(i));
  send(frames);
  ASSERT_EQ(prp_client_process_subscriptions(client()), PRP_ERROR_ENUM_NO_ERROR);
  // How many fit into one call depends on timing, so only the limits are checked: at least one, to
  // make progress, and fewer than all 30.
  const size_t first = slow.recorder.deliveries.size();
  EXPECT_GE(first, 1u);
  EXPECT_LT(first, 30u) << "one call delivered the whole backlog";
  // The backlog flag tells the caller that complete packages are still waiting. They may already
  // be read from the socket, in which case its wait object wouldn't signal them.
  EXPECT_TRUE(prp_client_subscription_backlog(client()));
  // Without the delay the rest no longer uses up the time budget, and ten calls are a generous
  // limit that still ends the loop if delivery stalls.
  slow.delay = std::chrono::milliseconds(0);
  for (int call = 0; call < 10 && slow.recorder.deliveries.size() < 30; ++call)
    ASSERT_EQ(prp_client_process_subscriptions(client()), PRP_ERROR_ENUM_NO_ERROR);
  // The recorder was never emptied, so this covers both phases: no package lost, repeated or out
  // of order where one call stopped and the next went on.
  EXPECT_EQ(slow.recorder.deliveries, gazes(0, 30));
  EXPECT_FALSE(prp_client_subscription_backlog(client()));
  EXPECT_FALSE(prp_client_subscription_broken(client()));
  EXPECT_TRUE(harness.log.entries().empty());
}

TEST_F(Subscriptions, ACallReadsOnlyWhatWasPendingWhenItBegan) {
  // The first delivery makes the peer write two more packages; they wait for
  // the next call.
  struct Feeder {
    SubscriptionRecorder recorder;
    PrpServicePeer* peer;
    std::vector<std::vector<uint8_t>> more;
    // Limits the feeding to the first delivery. Without it each delivered package would send two
    // more and the exchange would never settle.
    bool sent = false;
    static void stream(prp_stream_enum_t kind, const prp_stream_union_t* payload, void* user) {
      auto* self = static_cast<Feeder*>(user);
      SubscriptionRecorder::stream(kind, payload, &self->recorder);
      if (self->sent) return;
      self->sent = true;
      PrpPackages packages;
      packages.frames = self->more;
      packages.joined = 2;
      packages.stamp = false;
      // The send happens inside the receiver, while the processing call is still running, so the
      // new packages can reach the socket before that call ends.
      EXPECT_TRUE(self->peer->send_packages(packages));
    }
  } feeder{{}, &peer, {gaze(3), gaze(4)}};
  harness.config.stream_receiver = Feeder::stream;
  harness.config.stream_user_data = &feeder;
  ASSERT_EQ(harness.create(), PRP_ERROR_ENUM_NO_ERROR);
  send({gaze(1), gaze(2)});
  ASSERT_EQ(prp_client_process_subscriptions(client()), PRP_ERROR_ENUM_NO_ERROR);
  // Packages 3 and 4 must not appear yet. A call that read until the socket was empty could be
  // kept going forever by a fast peer.
  EXPECT_EQ(feeder.recorder.deliveries, gazes(1, 2));
  ASSERT_EQ(prp_client_process_subscriptions(client()), PRP_ERROR_ENUM_NO_ERROR);
  // The recorder still holds the first two, hence four in total.
  EXPECT_EQ(feeder.recorder.deliveries, gazes(1, 4));
}

TEST_F(Subscriptions, APeerThatWentAwayBreaksTheConnection) {
  connect();
  EXPECT_FALSE(prp_client_subscription_broken(client()));
  // Stopped after a successful connection, so the failure is first seen by the processing call and
  // not by creation.
  peer.stop();
  harness.log.clear();
  EXPECT_EQ(prp_client_process_subscriptions(client()), PRP_ERROR_ENUM_CONNECTION_FAILED);
  EXPECT_TRUE(prp_client_subscription_broken(client()));
  // One line only: a closed connection is no decoding error, so the internal error logged for
  // undecodable bytes is absent.
  EXPECT_EQ(messages(harness.log), std::vector<std::string>{line_of(PRP_ERROR_ENUM_CONNECTION_FAILED)});
}

TEST_F(Subscriptions, ProcessingAllocatesNothingPerPackage) {
  connect();
  PrpPackages packages;
  packages.frames = {gaze(1), frequency(60), guide(2)};
  // 300 packages in all, the three frames repeated in turn, in writes of 30: ten writes for a
  // batch.
  packages.count = 300;
  packages.joined = 30;
  packages.stamp = false;
  // The first batch may grow the accumulator once, to a read's chunk plus
  // the partial frame before it; after that nothing is allocated.
  ASSERT_TRUE(peer.send_packages(packages)) << peer.error();
  ASSERT_EQ(prp_client_process_subscriptions(client()), PRP_ERROR_ENUM_NO_ERROR);
  // The count runs from the harness's start, so this limit covers creation as well as the one
  // growth.
  EXPECT_LE(harness.allocator.allocations(), 1u);
  // The baseline is taken after the first batch, when the accumulator has reached its size.
  const size_t allocations = harness.allocator.allocations();
  for (int batch = 0; batch < 3; ++batch) {
    ASSERT_TRUE(peer.send_packages(packages)) << peer.error();
    ASSERT_EQ(prp_client_process_subscriptions(client()), PRP_ERROR_ENUM_NO_ERROR);
  }
  // Four batches of 300. The total shows that the unchanged allocation count wasn't bought by
  // leaving packages undelivered.
  EXPECT_EQ(take().size(), 1200u);
  EXPECT_EQ(harness.allocator.allocations(), allocations);
}

}  // namespace
