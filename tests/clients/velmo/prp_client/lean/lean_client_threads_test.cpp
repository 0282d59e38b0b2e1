// Four threads on one lean client: requests, the subscription pump with its
// wait, clock round trips and reconnections, all at once. Run under
// ThreadSanitizer by the threaded stage.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/clients/velmo/prp_client/lean/lean_client_harness.h"
#include "tests/peers/prp_service_peer.h"

namespace {

TEST(LeanClientThreads, RequestsPumpRoundTripsAndReconnectsRunTogether) {
  kavri_test::PrpServicePeer peer;
  ASSERT_TRUE(peer.start()) << peer.error();
  kavri_test::LeanClient client(peer.url());
  ASSERT_EQ(client.create(), PRP_ERROR_ENUM_NO_ERROR);
  prp_client_t* facade = client.facade();
  kavri_test::PrpPackages packages;
  prp_stream_union_t record{};
  record.gaze_point = {1, 1, 0.5f, 0.5f};
  packages.frames = {peer.stream_package(PRP_STREAM_ENUM_GAZE_POINT, record)};
  packages.count = 200;
  packages.rate_hz = 1000;
  ASSERT_TRUE(peer.send_packages(packages)) << peer.error();

  std::atomic<bool> stop{false};
  std::atomic<int> requests{0}, round_trips{0}, reconnects{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    while (!stop) {
      if (prp_client_stream_start(facade, PRP_STREAM_ENUM_GAZE_POINT) != PRP_ERROR_ENUM_INVALID_PARAMETER) ++requests;
      prp_client_stream_stop(facade, PRP_STREAM_ENUM_GAZE_POINT);
    }
  });
  threads.emplace_back([&] {
    while (!stop) {
      if (transport_wait_object_t* object = prp_client_acquire_wait_object(facade)) {
        transport_wait(&object, 1, 10000, nullptr);
        prp_client_release_wait_object(facade);
      }
      prp_client_process_subscriptions(facade);
    }
  });
  threads.emplace_back([&] {
    while (!stop) {
      prp_client_timesync_data_t sample{};
      if (prp_client_timesync(facade, &sample) == PRP_ERROR_ENUM_NO_ERROR) ++round_trips;
    }
  });
  threads.emplace_back([&] {
    // The reconnections begin once the others are under way (on a loaded
    // machine this thread could otherwise finish before they made one call).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (requests + round_trips == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    for (int i = 0; i < 5; ++i)
      if (prp_client_reconnect(facade, nullptr, nullptr) == PRP_ERROR_ENUM_NO_ERROR) ++reconnects;
    stop = true;
  });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(reconnects, 5);
  EXPECT_GT(requests + round_trips, 0);
  // Still in step afterwards.
  EXPECT_EQ(prp_client_stream_start(facade, PRP_STREAM_ENUM_GAZE_POINT), PRP_ERROR_ENUM_NO_ERROR);
  prp_client_timesync_data_t sample{};
  EXPECT_EQ(prp_client_timesync(facade, &sample), PRP_ERROR_ENUM_NO_ERROR);
}

}  // namespace
