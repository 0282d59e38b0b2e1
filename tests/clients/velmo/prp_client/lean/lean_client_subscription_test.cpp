// The lean client's subscription pump, clock round trips and reconnection
// against the lean peer: packages across writes, a refused package skipped
// between gaze packages, the delivery budget, a killed peer, the time-sync
// keep-or-drop rules and reconnection.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "clients/velmo/prp_client/src/lean/prp_client_ipc.h"
#include "tests/clients/velmo/prp_client/lean/lean_client_harness.h"
#include "tests/peers/prp_service_peer.h"

namespace {

using kavri_test::lean_line;
using kavri_test::LeanClient;
using kavri_test::PrpChannel;
using kavri_test::PrpFault;
using kavri_test::PrpFaultAction;
using kavri_test::PrpPackages;
using kavri_test::PrpPeerEvent;
using kavri_test::PrpServicePeer;

constexpr size_t kKindAt = 32;  // the first kind word of a package frame

class LeanSubscriptions : public kavri_test::LeanPeerFixture {
 protected:
  const prp_client::PrpClientIPC& ipc() { return *static_cast<const prp_client::PrpClientIPC*>(facade()->client); }

  std::vector<uint8_t> gaze(int64_t stamp) {
    prp_stream_union_t record{};
    record.gaze_point = {stamp, 1, 0.5f, 0.25f};
    return peer.stream_package(PRP_STREAM_ENUM_GAZE_POINT, record);
  }
  void send(std::vector<std::vector<uint8_t>> frames, int32_t joined, std::vector<uint64_t> split_at = {}) {
    PrpPackages packages;
    packages.joined = joined;
    packages.frames = std::move(frames);
    packages.stamp = false;
    packages.split_at = std::move(split_at);
    ASSERT_TRUE(peer.send_packages(packages)) << peer.error();
  }
  // Pumps until `count` packages came or 10 s passed.
  void pump_until(size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (client.packages.count() < count && std::chrono::steady_clock::now() < deadline) {
      if (transport_wait_object_t* object = prp_client_acquire_wait_object(facade())) {
        transport_wait(&object, 1, 50000, nullptr);
        prp_client_release_wait_object(facade());
      }
      ASSERT_EQ(prp_client_process_subscriptions(facade()), PRP_ERROR_ENUM_NO_ERROR);
    }
  }
  // Waits and pumps until a call fails (at most 200 rounds): its result.
  prp_error_enum_t pump_until_failure() {
    prp_error_enum_t result = PRP_ERROR_ENUM_NO_ERROR;
    for (int i = 0; i < 200 && result == PRP_ERROR_ENUM_NO_ERROR; ++i) {
      if (transport_wait_object_t* object = prp_client_acquire_wait_object(facade())) {
        transport_wait(&object, 1, 50000, nullptr);
        prp_client_release_wait_object(facade());
      }
      result = prp_client_process_subscriptions(facade());
    }
    return result;
  }
  std::vector<uint64_t> stamps() {
    std::lock_guard<std::mutex> lock(client.packages.mutex);
    std::vector<uint64_t> out;
    for (const auto& [kind, stamp] : client.packages.stream) out.push_back(stamp);
    return out;
  }

};

TEST_F(LeanSubscriptions, PackagesJoinedAndSplitAcrossWritesArriveInOrder) {
  connect();
  std::vector<std::vector<uint8_t>> frames;
  for (int64_t i = 1; i <= 6; ++i) frames.push_back(gaze(i));
  const uint64_t frame_size = frames[0].size();
  // Three packages per write, and one package cut inside its header and
  // another inside its body.
  send(frames, 3, {frame_size + 5, 4 * frame_size + frame_size / 2});
  pump_until(1);
  ASSERT_TRUE(peer.release_held());
  pump_until(4);
  ASSERT_TRUE(peer.release_held());
  pump_until(6);
  EXPECT_EQ(stamps(), (std::vector<uint64_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(client.lines().empty()) << ::testing::PrintToString(client.lines());
}

TEST_F(LeanSubscriptions, AWellFramedPackageTheDecoderRefusesIsSkippedWithOneLine) {
  connect();
  std::vector<uint8_t> refused = gaze(0);
  const uint32_t unknown_kind = 200;
  std::memcpy(refused.data() + kKindAt, &unknown_kind, 4);
  send({gaze(1), refused, gaze(2)}, 3);
  pump_until(2);
  EXPECT_EQ(stamps(), (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(ipc().skipped(), 1u);
  EXPECT_FALSE(ipc().subscription_broken());
  const std::vector<std::string> lines = client.lines();
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_NE(lines[0].find("operation 1, kind 200"), std::string::npos) << lines[0];
  send({gaze(3)}, 1);
  pump_until(3);
  EXPECT_EQ(stamps().back(), 3u);
}

// Bytes that are no trusted frame header leave the stream out of step: the
// connection counts as broken until a reconnect, so a wait loop sleeps
// instead of spinning on it.
TEST_F(LeanSubscriptions, BytesThatAreNoFrameHeaderBreakTheStreamUntilAReconnect) {
  connect();
  std::vector<uint8_t> broken = gaze(2);
  broken[0] ^= 0xFF;  // the magic
  send({gaze(1), broken}, 2);
  EXPECT_EQ(pump_until_failure(), PRP_ERROR_ENUM_CONNECTION_FAILED);
  EXPECT_EQ(stamps(), std::vector<uint64_t>{1});
  EXPECT_TRUE(ipc().subscription_broken());
  EXPECT_EQ(prp_client_acquire_wait_object(facade()), nullptr);
  ASSERT_EQ(prp_client_reconnect(facade(), nullptr, nullptr), PRP_ERROR_ENUM_NO_ERROR);
  EXPECT_FALSE(ipc().subscription_broken());
  ASSERT_EQ(prp_client_stream_start(facade(), PRP_STREAM_ENUM_GAZE_POINT), PRP_ERROR_ENUM_NO_ERROR);
  send({gaze(3)}, 1);
  pump_until(2);
  EXPECT_EQ(stamps().back(), 3u);
}

struct SlowReceiver {
  int delivered = 0;
  int sleep_ms = 30;
  static void stream(prp_stream_enum_t, const prp_stream_union_t*, void* user) {
    auto* self = static_cast<SlowReceiver*>(user);
    ++self->delivered;
    std::this_thread::sleep_for(std::chrono::milliseconds(self->sleep_ms));
  }
};

TEST_F(LeanSubscriptions, AReceiverSlowerThanTheBudgetStopsACallAndTheNextDeliversTheRest) {
  SlowReceiver receiver;
  int& delivered = receiver.delivered;
  client.config.stream_receiver = SlowReceiver::stream;
  client.config.stream_user_data = &receiver;
  connect();
  std::vector<std::vector<uint8_t>> frames;
  for (int64_t i = 1; i <= 20; ++i) frames.push_back(gaze(i));
  send(frames, 20);
  transport_wait_object_t* object = prp_client_acquire_wait_object(facade());
  ASSERT_NE(object, nullptr);
  ASSERT_EQ(transport_wait(&object, 1, 10000000, nullptr), TRANSPORT_ERROR_NO_ERROR);
  prp_client_release_wait_object(facade());
  ASSERT_EQ(prp_client_process_subscriptions(facade()), PRP_ERROR_ENUM_NO_ERROR);
  // 30 ms each: the 199 ms budget ends the call well before the twentieth.
  EXPECT_LT(delivered, 20);
  EXPECT_GT(delivered, 0);
  EXPECT_TRUE(prp_client_subscription_backlog(facade())) << "the rest is held for the next call";
  for (int call = 0; call < 20 && delivered < 20; ++call)
    ASSERT_EQ(prp_client_process_subscriptions(facade()), PRP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(delivered, 20);
  EXPECT_FALSE(prp_client_subscription_backlog(facade()));
}

// The budget runs out while the last package is with the receiver: nothing
// is left, so the next wait has nothing to return at once for.
TEST_F(LeanSubscriptions, ABudgetThatRunsOutOnTheLastPackageLeavesNoBacklog) {
  SlowReceiver receiver;
  receiver.sleep_ms = 250;  // longer than a call's whole budget
  client.config.stream_receiver = SlowReceiver::stream;
  client.config.stream_user_data = &receiver;
  connect();
  send({gaze(1)}, 1);
  for (int call = 0; call < 200 && receiver.delivered < 1; ++call) {
    if (transport_wait_object_t* object = prp_client_acquire_wait_object(facade())) {
      transport_wait(&object, 1, 50000, nullptr);
      prp_client_release_wait_object(facade());
    }
    ASSERT_EQ(prp_client_process_subscriptions(facade()), PRP_ERROR_ENUM_NO_ERROR);
  }
  ASSERT_EQ(receiver.delivered, 1);
  EXPECT_FALSE(prp_client_subscription_backlog(facade()));
}

TEST_F(LeanSubscriptions, WithThePeerKilledThePumpGivesThreeAndTheWaitObjectIsNull) {
  connect();
  peer.stop();
  EXPECT_EQ(pump_until_failure(), PRP_ERROR_ENUM_CONNECTION_FAILED);
  EXPECT_EQ(prp_client_acquire_wait_object(facade()), nullptr);
  EXPECT_EQ(prp_client_process_subscriptions(facade()), PRP_ERROR_ENUM_CONNECTION_FAILED);
  EXPECT_EQ(client.lines().back(), lean_line(PRP_ERROR_ENUM_CONNECTION_FAILED));
}

TEST_F(LeanSubscriptions, ReconnectAfterAPeerRestartAndAfterAFailedOne) {
  connect();
  ASSERT_TRUE(peer.restart()) << peer.error();
  ASSERT_EQ(prp_client_reconnect(facade(), nullptr, nullptr), PRP_ERROR_ENUM_NO_ERROR);
  EXPECT_NE(prp_client_acquire_wait_object(facade()), nullptr);
  prp_client_release_wait_object(facade());
  EXPECT_EQ(prp_client_stream_start(facade(), PRP_STREAM_ENUM_GAZE_POINT), PRP_ERROR_ENUM_NO_ERROR);

  peer.stop();
  EXPECT_EQ(prp_client_reconnect(facade(), nullptr, nullptr), PRP_ERROR_ENUM_CONNECTION_FAILED);
  // Nothing to wait on, and the facade mutex is free for the next reconnect.
  EXPECT_EQ(prp_client_acquire_wait_object(facade()), nullptr);
  EXPECT_EQ(prp_client_stream_start(facade(), PRP_STREAM_ENUM_GAZE_POINT), PRP_ERROR_ENUM_CONNECTION_FAILED);
  ASSERT_TRUE(peer.start()) << peer.error();
  ASSERT_EQ(prp_client_reconnect(facade(), nullptr, nullptr), PRP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(prp_client_stream_start(facade(), PRP_STREAM_ENUM_GAZE_POINT), PRP_ERROR_ENUM_NO_ERROR);
}

class LeanTimesync : public LeanSubscriptions {
 protected:
  prp_error_enum_t round_trip() { return prp_client_timesync(facade(), &sample); }
  size_t timesync_connections() {
    size_t count = 0;
    for (const PrpPeerEvent& event : peer.events())
      count += event.kind == kavri_test::PrpPeerEventKind::connected && event.channel == PrpChannel::timesync;
    return count;
  }
  void fault(PrpFaultAction action, int64_t value = 0) {
    PrpFault fault;
    fault.channel = PrpChannel::timesync;
    fault.action = action;
    fault.value = value;
    ASSERT_TRUE(peer.add_fault(fault));
  }
  prp_client_timesync_data_t sample{};
};

TEST_F(LeanTimesync, TheFirstRoundTripOpensTheConnectionAndReadsTheDeviceClock) {
  connect();
  ASSERT_TRUE(peer.set_device_clock(1000000, 0, 0));
  EXPECT_EQ(timesync_connections(), 0u);
  ASSERT_EQ(round_trip(), PRP_ERROR_ENUM_NO_ERROR) << ::testing::PrintToString(client.lines());
  EXPECT_EQ(timesync_connections(), 1u);
  EXPECT_LE(sample.host_time_before_us, sample.host_time_after_us);
  EXPECT_GE(sample.device_time_us, sample.host_time_before_us + 1000000);
  ASSERT_EQ(round_trip(), PRP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(timesync_connections(), 1u);
}

// An answer held past the 1 s wait gives 7 and the connection stays; the
// late answer is thrown away and the next round trip gets its own.
TEST_F(LeanTimesync, ALateAnswerIsDroppedAndTheNextRoundTripSucceeds) {
  connect();
  fault(PrpFaultAction::hold);
  EXPECT_EQ(round_trip(), PRP_ERROR_ENUM_OPERATION_FAILED);
  EXPECT_EQ(client.lines().back(), lean_line(PRP_ERROR_ENUM_OPERATION_FAILED));
  // Returns once the late answer is written: it waits on the connection.
  ASSERT_TRUE(peer.release_held());
  ASSERT_EQ(round_trip(), PRP_ERROR_ENUM_NO_ERROR) << ::testing::PrintToString(client.lines());
  EXPECT_EQ(timesync_connections(), 1u);
}

// Half an answer, then the peer closes: the head of it must not spoil the
// next round trip, which opens a new connection.
TEST_F(LeanTimesync, AHalfAnswerIsDroppedAndTheNextRoundTripSucceeds) {
  connect();
  ASSERT_EQ(round_trip(), PRP_ERROR_ENUM_NO_ERROR);
  fault(PrpFaultAction::close, 10);
  EXPECT_EQ(round_trip(), PRP_ERROR_ENUM_OPERATION_FAILED);
  // The round trip may have read the ten bytes before the close arrived.
  ASSERT_TRUE(peer.wait_for([](const std::vector<PrpPeerEvent>& events) {
    return std::any_of(events.begin(), events.end(), [](const PrpPeerEvent& event) {
      return event.kind == kavri_test::PrpPeerEventKind::disconnected && event.channel == PrpChannel::timesync;
    });
  }));
  ASSERT_EQ(round_trip(), PRP_ERROR_ENUM_NO_ERROR) << ::testing::PrintToString(client.lines());
  fault(PrpFaultAction::garbage);
  EXPECT_EQ(round_trip(), PRP_ERROR_ENUM_OPERATION_FAILED);
  ASSERT_EQ(round_trip(), PRP_ERROR_ENUM_NO_ERROR) << ::testing::PrintToString(client.lines());
  fault(PrpFaultAction::wrong_id, -1);
  EXPECT_EQ(round_trip(), PRP_ERROR_ENUM_OPERATION_FAILED);
  ASSERT_EQ(round_trip(), PRP_ERROR_ENUM_NO_ERROR) << ::testing::PrintToString(client.lines());
}

}  // namespace
