// A pump loop (wait, then process) under load, with a slow callback, and
// after the peer is gone.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "clients/velmo/src/core/device_operations.h"
#include "tests/clients/velmo/delivery/delivery_fixture.h"

namespace {

using kavri_test::DeliveryOnPeer;
using kavri_test::PrpPackages;
using kavri_test::Received;

class PumpLoop : public DeliveryOnPeer {
 protected:
  void subscribe_gaze(Received<kavri_gaze_point_t>& gaze) {
    const auto callback = reinterpret_cast<kavri_generic_callback_t>(&Received<kavri_gaze_point_t>::callback);
    ASSERT_EQ(kavri_stream_subscribe(device, KAVRI_STREAM_GAZE_POINT, callback, &gaze), KAVRI_ERROR_NO_ERROR);
  }
};

// `count` gaze packages at `rate_hz`, each with its index (from `base`) as
// time stamp and x.
PrpPackages indexed_gaze(const kavri_test::PrpServicePeer& peer, int count, double rate_hz, int base = 0) {
  PrpPackages packages;
  for (int i = base; i < base + count; ++i) {
    prp_stream_union_t p{};
    p.gaze_point = {i, 1, static_cast<float>(i), 0};
    packages.frames.push_back(peer.stream_package(PRP_STREAM_ENUM_GAZE_POINT, p));
  }
  packages.rate_hz = rate_hz;
  packages.stamp = false;  // the index travels as the time stamp
  return packages;
}

void keep_frequency(const prp_property_union_t* value, void* out) {
  *static_cast<float*>(out) = value->advanced_gaze_output_frequency;
}

TEST_F(PumpLoop, GazeAt1200HzForTenSecondsArrivesWholeAndInOrderWhileAnotherThreadMakesRequests) {
  create();
  Received<kavri_gaze_point_t> gaze;
  gaze.records.reserve(12000);
  ASSERT_NO_FATAL_FAILURE(subscribe_gaze(gaze));
  constexpr int kSamples = 12000;
  const PrpPackages packages = indexed_gaze(peer, kSamples, 1200);

  std::atomic<bool> stop{false};
  std::atomic<int> gets{0}, failed_gets{0};
  std::thread requests([&] {
    while (!stop.load()) {
      float hz = 0;
      if (kavri_property_get(device, PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, keep_frequency, &hz) !=
              KAVRI_ERROR_NO_ERROR ||
          hz != 60.0f)
        failed_gets.fetch_add(1);
      gets.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // pacing, not waiting for a result
    }
  });
  ASSERT_TRUE(peer.send_packages(packages)) << peer.error();
  const bool all = pump_until([&] { return gaze.records.size() >= kSamples; }, 120000);
  stop.store(true);
  requests.join();
  ASSERT_TRUE(all) << gaze.records.size() << " samples\n" << log_text();
  const int64_t off = offset();
  for (int i = 0; i < kSamples; ++i)
    if (gaze.records[i].system_time_stamp != i + off) FAIL() << "sample " << i << " lost or out of order";
  EXPECT_GT(gets.load(), 0);
  EXPECT_EQ(failed_gets.load(), 0);
}

// A reconnection from a third thread drops what is in flight on the old
// connection, so only the last round, sent after the last reconnection, must
// arrive whole; every round keeps its order (by the index in x). The point is
// a clean run under ThreadSanitizer of the pump, the requests and the
// reconnections together, in both libraries.
TEST_F(PumpLoop, GazeWithRequestsAndReconnectionsFromTwoOtherThreadsKeepsItsOrder) {
  create();
  Received<kavri_gaze_point_t> gaze;
  gaze.records.reserve(2400);
  ASSERT_NO_FATAL_FAILURE(subscribe_gaze(gaze));
  constexpr int kRounds = 4, kPerRound = 600, kLastBase = (kRounds - 1) * 1000;

  std::atomic<bool> stop{false};
  std::atomic<int> failed_gets{0}, failed_rounds{0};
  std::thread requests([&] {
    while (!stop.load()) {
      float hz = 0;
      if (kavri_property_get(device, PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, keep_frequency, &hz) !=
          KAVRI_ERROR_NO_ERROR)
        failed_gets.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // pacing, not waiting for a result
    }
  });
  // The only thread that drives the peer while the loop runs.
  std::thread reconnections([&] {
    for (int round = 0; round < kRounds && !stop.load(); ++round) {
      if (round > 0 && kavri_device_reconnect(device) != KAVRI_ERROR_NO_ERROR) failed_rounds.fetch_add(1);
      if (!peer.send_packages(indexed_gaze(peer, kPerRound, 1200, round * 1000))) failed_rounds.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // pacing, not waiting for a result
    }
  });
  const auto last_round = [&] {
    return std::count_if(gaze.records.begin(), gaze.records.end(),
                         [](const kavri_gaze_point_t& r) { return r.position_xy[0] >= kLastBase; });
  };
  const bool whole = pump_until([&] { return last_round() >= kPerRound; }, 60000);
  stop.store(true);
  requests.join();
  reconnections.join();
  EXPECT_TRUE(whole) << last_round() << " samples of the last round\n" << log_text();
  EXPECT_EQ(failed_rounds.load(), 0) << log_text();
  EXPECT_EQ(failed_gets.load(), 0) << log_text();
  for (size_t i = 1; i < gaze.records.size(); ++i)
    if (gaze.records[i].position_xy[0] <= gaze.records[i - 1].position_xy[0]) FAIL() << "sample " << i << " out of order";
}

TEST_F(PumpLoop, WithThePeerGoneTheLoopWakesAboutTenTimesASecondAndSeesTheFailure) {
  create();
  Received<kavri_gaze_point_t> gaze;
  ASSERT_NO_FATAL_FAILURE(subscribe_gaze(gaze));
  peer.stop();
  int wakes = 0, failures = 0;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1000)) {
    const kavri_error_t waited = kavri_wait_for_callbacks(1, &device);
    EXPECT_TRUE(waited == KAVRI_ERROR_NO_ERROR || waited == KAVRI_ERROR_TIMED_OUT) << waited;
    ++wakes;
    if (kavri_device_process_callbacks(device) == KAVRI_ERROR_CONNECTION_FAILED) ++failures;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A spinning loop wakes thousands of times; a sleeping one about ten times a second.
  EXPECT_LE(wakes, static_cast<int>(20 * seconds) + 2) << wakes << " wakes in " << seconds << " s";
  EXPECT_GE(failures, 1) << "the caller still sees the failure";
  EXPECT_TRUE(logged(KAVRI_LOG_LEVEL_ERROR, {"KAVRI_ERROR_CONNECTION_FAILED", "kavri_device_process_callbacks"}))
      << log_text();
}

TEST_F(PumpLoop, ACallbackSlowerThanTheRateSlowsDeliveryWhileTheLoopKeepsControlAndNothingIsLost) {
  create();
  // 20 ms per sample at 120 Hz for the first 4 s, then fast again.
  struct Slow {
    std::vector<int64_t> stamps;
    std::atomic<int> delay_ms{20};
    static void callback(const kavri_gaze_point_t* record, void* user) {
      auto* self = static_cast<Slow*>(user);
      self->stamps.push_back(record->system_time_stamp);
      std::this_thread::sleep_for(std::chrono::milliseconds(self->delay_ms.load()));
    }
  } slow;
  constexpr int kSamples = 1200;
  slow.stamps.reserve(kSamples);
  ASSERT_EQ(kavri_stream_subscribe(device, KAVRI_STREAM_GAZE_POINT,
                                   reinterpret_cast<kavri_generic_callback_t>(&Slow::callback), &slow),
            KAVRI_ERROR_NO_ERROR);
  ASSERT_TRUE(peer.send_packages(indexed_gaze(peer, kSamples, 120))) << peer.error();

  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  clock::duration longest_call{};
  int returns_while_slow = 0;
  while (slow.stamps.size() < kSamples && clock::now() - start < std::chrono::seconds(60)) {
    const bool slow_phase = clock::now() - start < std::chrono::seconds(4);
    if (!slow_phase) slow.delay_ms.store(0);
    const kavri_error_t waited = kavri_wait_for_callbacks(1, &device);
    ASSERT_TRUE(waited == KAVRI_ERROR_NO_ERROR || waited == KAVRI_ERROR_TIMED_OUT) << waited;
    const auto called = clock::now();
    ASSERT_EQ(kavri_device_process_callbacks(device), KAVRI_ERROR_NO_ERROR) << log_text();
    longest_call = std::max(longest_call, clock::now() - called);
    if (slow_phase) ++returns_while_slow;
  }
  ASSERT_EQ(slow.stamps.size(), size_t{kSamples});
  const int64_t off = offset();
  for (int i = 0; i < kSamples; ++i)
    if (slow.stamps[i] != i + off) FAIL() << "sample " << i << " lost or out of order";
  // A call delivers for about 200 ms plus the callback that ends it; the
  // rest of the bound is room for a loaded machine. Unbounded, one call
  // would have run for the whole slow phase.
  EXPECT_LT(longest_call, std::chrono::milliseconds(700))
      << std::chrono::duration_cast<std::chrono::milliseconds>(longest_call).count() << " ms";
  EXPECT_GE(returns_while_slow, 8) << "the loop got control back only " << returns_while_slow << " times in 4 s";
}

TEST_F(PumpLoop, StreamsKeepFlowingWhileAnotherThreadWaitsForTheAnswerToASubscribe) {
  create();
  Received<kavri_gaze_point_t> gaze;
  ASSERT_NO_FATAL_FAILURE(subscribe_gaze(gaze));
  // The peer holds its answer to the next stream start until released.
  kavri_test::PrpFault held;
  held.operation = PRP_OPERATION_ENUM_COMMAND_REQUEST;
  held.kind = PRP_COMMAND_ENUM_STREAM_START;
  held.action = kavri_test::PrpFaultAction::hold;
  ASSERT_TRUE(peer.add_fault(held));
  const size_t requests = peer.requests().size();
  std::atomic<bool> subscribed{false};
  std::thread other([&] {
    const auto ignore = +[](const kavri_gaze_origin_t*, void*) {};
    EXPECT_EQ(kavri_stream_subscribe(device, KAVRI_STREAM_GAZE_ORIGIN,
                                     reinterpret_cast<kavri_generic_callback_t>(ignore), nullptr),
              KAVRI_ERROR_NO_ERROR);
    subscribed.store(true);
  });
  ASSERT_TRUE(peer.wait_for_requests(requests + 1));
  prp_stream_union_t p{};
  p.gaze_point = {7, 1, 0.5f, 0.5f};
  send({peer.stream_package(PRP_STREAM_ENUM_GAZE_POINT, p)});
  const bool delivered = pump_until([&] { return !gaze.records.empty(); });
  EXPECT_FALSE(subscribed.load()) << "the sample waited for the subscribe to end";
  ASSERT_TRUE(peer.release_held());
  other.join();
  EXPECT_TRUE(delivered);
  EXPECT_TRUE(subscribed.load());
}

}  // namespace
