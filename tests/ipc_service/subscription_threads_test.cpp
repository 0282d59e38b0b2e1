// Subscriptions changing on one thread while samples flow on another, as the
// device engine runs the embedded service: requests (which pump the command
// side) on one, and the module's samples, the subscription pump and the
// client's processing in turn on the other.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/ipc_service/subscription_fixture.h"

namespace {

using kavri_test::Received;
using kavri_test::SubscriptionFixture;

using SubscriptionThreadsTest = SubscriptionFixture;

// Both threads share one client: the second thread only sends requests, while this one emits,
// pumps and processes, so the recorder is read here after the join.
TEST_F(SubscriptionThreadsTest, NoPackageIsLostReorderedOrLeakedWhileSubscriptionsChange) {
  constexpr int kPackages = 2000;
  constexpr int kRequestRounds = 150;
  auto& subscriber = connect();
  ASSERT_EQ(prp_client_stream_start(subscriber.client(), PRP_STREAM_ENUM_GAZE_POINT), PRP_ERROR_ENUM_NO_ERROR);

  // Atomic because the request thread increments it; failed_processing can be a plain int, since
  // only this thread touches it.
  std::atomic<int> failed_requests{0};
  std::thread requests([&] {
    for (int round = 0; round < kRequestRounds; ++round) {
      // The ids cycle through 100, 101 and 102, so round 3 starts 100 again, which round 0 has
      // already stopped.
      const uint32_t id = 100 + round % 3;
      if (prp_client_custom_stream_start(subscriber.client(), id) != PRP_ERROR_ENUM_NO_ERROR) ++failed_requests;
      if (prp_client_stream_start(subscriber.client(), PRP_STREAM_ENUM_HEADPOSE) != PRP_ERROR_ENUM_NO_ERROR)
        ++failed_requests;
      if (prp_client_stream_stop(subscriber.client(), PRP_STREAM_ENUM_HEADPOSE) != PRP_ERROR_ENUM_NO_ERROR)
        ++failed_requests;
      if (prp_client_custom_stream_stop(subscriber.client(), id) != PRP_ERROR_ENUM_NO_ERROR) ++failed_requests;
    }
  });
  int failed_processing = 0;
  for (int64_t stamp = 0; stamp < kPackages; ++stamp) {
    // The loop counter doubles as the timestamp, so a lost, repeated or reordered package shows up
    // as a gap or a wrong position.
    const platmod_stream_gaze_point_t sample{stamp, 1, 0.25f, 0.75f};
    EXPECT_TRUE(script.emit<platmod_stream_gaze_point_callback_t>("platmod_stream_gaze_point_subscribe", &sample));
    pris_embedded_manually_process_subscriptions(service);
    if (prp_client_process_subscriptions(subscriber.client()) != PRP_ERROR_ENUM_NO_ERROR) ++failed_processing;
  }
  requests.join();
  EXPECT_EQ(failed_requests.load(), 0);
  EXPECT_EQ(failed_processing, 0);

  std::vector<int64_t> stamps;
  for (const Received& r : subscriber.recorder.received) {
    // Only gaze samples are emitted, so a package of another kind is an error even though other
    // streams were started.
    ASSERT_EQ(r.kind, PRP_STREAM_ENUM_GAZE_POINT);
    EXPECT_EQ(r.payload.stream.gaze_point.y, 0.75f);
    stamps.push_back(r.payload.stream.gaze_point.timestamp);
  }
  std::vector<int64_t> expected(kPackages);
  for (int64_t i = 0; i < kPackages; ++i) expected[i] = i;
  EXPECT_EQ(stamps, expected);
  // Every custom start must reach the module as its own subscribe, because the stop in the same
  // round ended the previous one.
  EXPECT_EQ(script.count("platmod_stream_custom_subscribe"), static_cast<size_t>(kRequestRounds));
  // What remains is the gaze subscription from before the thread; each round stopped what it
  // started.
  EXPECT_EQ(device()->subscription_count, 1);
}

}  // namespace
