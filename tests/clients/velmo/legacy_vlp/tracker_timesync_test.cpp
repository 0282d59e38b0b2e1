// Time-sync exchanges against the legacy tracker peer, on its local
// time-sync socket ("kavri-vlp://") and on UDP ("qev-tcp://"): the answer and
// its clocks, retries, stale and bad answers, a refused channel and a silent
// peer. A try's deadline is the client's setting, so nothing waits a second.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/clients/velmo/legacy_vlp/tracker_fixture.h"
#include "clients/velmo/src/core/legacy_vlp/tracker_records.h"

namespace kavri_test {
namespace {

// Three unanswered tries take 600 ms at this setting, so even the silent-peer test stays short.
constexpr uint32_t kTryMs = 200;
// The peer's clock runs 1000 seconds ahead of the host's, far more than a round trip takes, so a
// host time returned by mistake as the device time falls outside the checked bounds.
constexpr int64_t kDeviceOffsetUs = 1000000000;

// Each test runs twice: parameter false uses the local socket and true uses UDP. SetUp has to pass
// the parameter to the peer and pick the matching URL, or the client would look for a transport
// the peer was not told to use.
class TrackerTimesync : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    peer_.listen_on_tcp(GetParam());
    ASSERT_TRUE(peer_.start()) << peer_.error();
    ASSERT_TRUE(peer_.set_device_clock(kDeviceOffsetUs));
    config_ = tracker_config(GetParam() ? peer_.tcp_url() : peer_.url());
    // With KAVRI_TEST_REAL_DEADLINES set, the client gets 0 here and try_us() counts a try as
    // 1000000 us, so the two must change together.
    config_.timesync_try_timeout_ms = real_deadlines() ? 0 : kTryMs;
    ASSERT_EQ(tracker_create(&tracker_, &config_, nullptr, log_.setup(), memory_.get(), memory_.size(), nullptr,
                             nullptr),
              TRACKER_ERROR_NO_ERROR);
  }
  // GoogleTest runs this even after a fatal failure in SetUp, when tracker_ may still be null. The
  // tracker must go here, before the members holding its memory and log are destroyed.
  void TearDown() override {
    if (tracker_) {
      EXPECT_EQ(tracker_destroy(tracker_), TRACKER_ERROR_NO_ERROR);
    }
  }
  // Only the variable's presence counts: an empty value or "0" also selects the real deadlines.
  static bool real_deadlines() { return std::getenv("KAVRI_TEST_REAL_DEADLINES") != nullptr; }
  int64_t try_us() const { return real_deadlines() ? 1000000 : int64_t{kTryMs} * 1000; }
  bool fault(LegacyTimesyncFaultAction action, uint32_t count = 1, uint32_t delay_ms = 0, int64_t device_us = 0) {
    return peer_.timesync_fault({action, count, delay_ms, device_us});
  }
  size_t seen(LegacyPeerEventKind kind) {
    size_t n = 0;
    for (const auto& event : peer_.events()) n += event.kind == kind;
    return n;
  }

  LegacyTrackerPeer peer_;
  LogRecorder log_;
  TrackerMemory memory_;
  tracker_config_t config_{};
  tracker_t* tracker_ = nullptr;
  tracker_timesync_t result_{};
};

TEST_P(TrackerTimesync, TheDeviceTimeLiesWithinTheRoundTripOfThePeersClock) {
  // The count of two requests further down also shows that this rejected call sent nothing.
  EXPECT_EQ(tracker_timesync(tracker_, nullptr), TRACKER_ERROR_INTERNAL);
  for (int exchange = 0; exchange < 2; ++exchange) {
    ASSERT_EQ(tracker_timesync(tracker_, &result_), TRACKER_ERROR_NO_ERROR);
    EXPECT_LE(result_.request_host_time_us, result_.response_host_time_us);
    // For a request at 5000 us and a response at 5400 us, the device time must lie from 1000005000
    // to 1000005400.
    EXPECT_GE(result_.device_time_us, result_.request_host_time_us + kDeviceOffsetUs);
    EXPECT_LE(result_.device_time_us, result_.response_host_time_us + kDeviceOffsetUs);
  }
  // One channel for both, each request 18 bytes with its own sequence number.
  EXPECT_NE(tracker_->timesync_client, nullptr);
  std::vector<std::vector<uint8_t>> requests;
  for (const auto& event : peer_.events())
    if (event.kind == LegacyPeerEventKind::timesync_request) requests.push_back(event.bytes);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1], (std::vector<uint8_t>{1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  if (!GetParam()) {
    EXPECT_EQ(seen(LegacyPeerEventKind::connected), 2u);  // main and time sync
  }
}

// The default count of 1 silences only the first try. The retry sends the same bytes, and the
// reported request time stays that of the first try, so the measured round trip spans at least one
// whole try.
TEST_P(TrackerTimesync, AnAnswerToTheSecondTryCountsFromTheFirstRequest) {
  ASSERT_TRUE(fault(LegacyTimesyncFaultAction::silence));
  ASSERT_EQ(tracker_timesync(tracker_, &result_), TRACKER_ERROR_NO_ERROR);
  EXPECT_GE(result_.response_host_time_us - result_.request_host_time_us, try_us());
  std::vector<LegacyPeerEvent> requests;
  for (const auto& event : peer_.events())
    if (event.kind == LegacyPeerEventKind::timesync_request) requests.push_back(event);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].bytes, requests[1].bytes);
  EXPECT_LE(result_.request_host_time_us, requests[0].host_time_us);
  // The answer is the second request's, sent a try after the first.
  EXPECT_GE(result_.device_time_us, result_.request_host_time_us + try_us() + kDeviceOffsetUs);
}

// With 200 ms tries the delay is 200 * 3 / 2 = 300 ms: the first answer arrives at 300 ms, inside
// the second try's wait from 200 to 400 ms, and the second goes out at about 500 ms, after the
// exchange has ended.
TEST_P(TrackerTimesync, ALateAnswerIsDrainedBeforeTheNextExchange) {
  // Each answer goes out 1.5 tries after its request: the first request's
  // answer is taken in the second try's wait, the second's comes after.
  ASSERT_TRUE(fault(LegacyTimesyncFaultAction::late, 1, static_cast<uint32_t>(try_us() / 1000 * 3 / 2)));
  ASSERT_EQ(tracker_timesync(tracker_, &result_), TRACKER_ERROR_NO_ERROR);
  // Waiting for both answers to be sent makes sure the leftover one precedes the next exchange;
  // otherwise that exchange could finish without meeting it.
  ASSERT_TRUE(peer_.wait_for_event(LegacyPeerEventKind::timesync_answered, 2));
  ASSERT_TRUE(fault(LegacyTimesyncFaultAction::none));
  EXPECT_EQ(tracker_timesync(tracker_, &result_), TRACKER_ERROR_NO_ERROR);
}

TEST_P(TrackerTimesync, BadAnswersFailTheExchangeAndCloseTheChannel) {
  const struct {
    LegacyTimesyncFaultAction action;
    const char* name;
  } cases[] = {{LegacyTimesyncFaultAction::previous_sequence, "previous sequence number"},
               {LegacyTimesyncFaultAction::short_answer, "17 bytes"},
               {LegacyTimesyncFaultAction::other_kind, "kind 2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A good exchange first reopens the channel closed by the previous case and gives the peer an
    // earlier sequence number to repeat.
    ASSERT_EQ(tracker_timesync(tracker_, &result_), TRACKER_ERROR_NO_ERROR);
    ASSERT_TRUE(fault(c.action));
    EXPECT_EQ(tracker_timesync(tracker_, &result_), TRACKER_ERROR_OPERATION_FAILED);
    EXPECT_EQ(tracker_->timesync_client, nullptr);
  }
  // The next exchange opens the channel again.
  EXPECT_EQ(tracker_timesync(tracker_, &result_), TRACKER_ERROR_NO_ERROR);
}

TEST_P(TrackerTimesync, SecondsAndMicrosecondsMakeTheDeviceTime) {
  // 5250000 us is 5 s plus 250000 us, so losing either part changes the result.
  ASSERT_TRUE(fault(LegacyTimesyncFaultAction::fixed_time, 1, 0, 5250000));
  ASSERT_EQ(tracker_timesync(tracker_, &result_), TRACKER_ERROR_NO_ERROR);
  EXPECT_EQ(result_.device_time_us, 5250000);
}

TEST_P(TrackerTimesync, ARefusedChannelFailsAtOnce) {
  ASSERT_TRUE(fault(LegacyTimesyncFaultAction::refuse));
  const int64_t before = monotonic_us();
  EXPECT_EQ(tracker_timesync(tracker_, &result_), TRACKER_ERROR_OPERATION_FAILED);
  // Finishing within one try's time shows that a refusal is not waited out or retried like
  // silence.
  EXPECT_LT(monotonic_us() - before, try_us());
  EXPECT_EQ(tracker_->timesync_client, nullptr);
}

// Silence ends in a different error from a bad answer or a refusal. The elapsed time, at least
// 600000 us with 200 ms tries, shows that each try ran its full wait, and the request count rules
// out a fourth.
TEST_P(TrackerTimesync, ASilentPeerFailsTheConnectionAfterThreeTries) {
  ASSERT_TRUE(fault(LegacyTimesyncFaultAction::silence, 3));
  const int64_t before = monotonic_us();
  EXPECT_EQ(tracker_timesync(tracker_, &result_), TRACKER_ERROR_CONNECTION_FAILED);
  EXPECT_GE(monotonic_us() - before, 3 * try_us());
  EXPECT_EQ(tracker_->timesync_client, nullptr);
  EXPECT_EQ(seen(LegacyPeerEventKind::timesync_request), 3u);
}

// The empty prefix leaves the suite name as it is, and the generator ends each test name in
// "/Local" or "/Udp" instead of an index.
INSTANTIATE_TEST_SUITE_P(, TrackerTimesync, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Udp" : "Local"; });

}  // namespace
}  // namespace kavri_test
