// The in-process client with the runtime's callbacks on the runtime's own
// thread while requests, clock round trips, reconnections and the pump run
// on others. Run under ThreadSanitizer by the threaded stage.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/clients/velmo/prp_client/lean/lean_client_harness.h"
#include "tests/peers/inproc_runtime_peer.h"

namespace {

using kavri_test::Lender;

// Five threads share one facade: four workers, and the test's own thread, which reconnects. The
// expectations show only that every kind of work advanced; data races are left for the sanitizer
// to report.
TEST(InprocClientThreads, RuntimeCallbacksMeetRequestsRoundTripsReconnectionsAndThePump) {
  kavri_test::InprocRuntime runtime;
  kavri_test::LeanClient client("kavri-inproc-prp://stand-in", PRP_CLIENT_FACADE_SIZE + PRP_CLIENT_INPROC_SIZE);
  // Set before create(), which passes the pointer on by value. The runtime is declared ahead of
  // the client, so it is destroyed after the client's destructor has destroyed the facade.
  client.runtime = &runtime;
  ASSERT_EQ(client.create(), PRP_ERROR_ENUM_NO_ERROR);
  prp_client_t* facade = client.facade();

  // From the first emplace_back to the joins no ASSERT may be used: it would return from the test,
  // and destroying a joinable std::thread calls std::terminate.
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0}, round_trips{0}, pumps{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    const uint8_t bytes[64] = {1, 2, 3};
    for (int i = 0; !stop; ++i) {
      runtime.send_package(PRP_OPERATION_ENUM_STREAM_PACKAGE, PRP_STREAM_ENUM_GAZE_POINT,
                           [i](prp_message_t& m, Lender&) { m.payload.stream.gaze_point = {i, 1, 0.5f, 0.5f}; });
      const auto custom = [&bytes](prp_message_t& m, Lender& l) {
        m.payload.stream.custom = {1, l.lend(bytes, sizeof bytes), sizeof bytes};
      };
      runtime.send_package(PRP_OPERATION_ENUM_STREAM_PACKAGE, PRP_STREAM_ENUM_CUSTOM, custom);
      // Flushes on turns 0, 50, 100 and so on, so most packages go out with no flush of their own.
      if (i % 50 == 0) runtime.flush();
    }
  });
  threads.emplace_back([&] {
    while (!stop) {
      // A start that fails, as one may during a reconnection, is just not counted.
      if (prp_client_stream_start(facade, PRP_STREAM_ENUM_GAZE_POINT) == PRP_ERROR_ENUM_NO_ERROR) ++answered;
    }
  });
  threads.emplace_back([&] {
    prp_client_timesync_data_t data{};
    while (!stop) {
      if (prp_client_timesync(facade, &data) == PRP_ERROR_ENUM_NO_ERROR) ++round_trips;
    }
  });
  threads.emplace_back([&] {
    while (!stop) {
      // A null object means there is nothing to wait on, and then nothing to release. The pump
      // still runs, so the loop goes on while disconnected.
      if (transport_wait_object_t* object = prp_client_acquire_wait_object(facade)) {
        transport_wait(&object, 1, 10000, nullptr);
        prp_client_release_wait_object(facade);
      }
      prp_client_process_subscriptions(facade);
      ++pumps;
    }
  });
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(prp_client_reconnect(facade, nullptr, nullptr), PRP_ERROR_ENUM_NO_ERROR);
  }
  // Each kind of work went on at least once after the last reconnection.
  const int answered_before = answered, round_trips_before = round_trips, pumps_before = pumps;
  // If one kind of work has stalled, the loop ends after 30 s and the expectations below fail,
  // where an open-ended wait would hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((answered == answered_before || round_trips == round_trips_before || pumps == pumps_before) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // All workers are joined before the client and the runtime go out of scope, as they hold
  // references to both.
  stop = true;
  for (auto& thread : threads) thread.join();
  EXPECT_GT(answered, answered_before);
  EXPECT_GT(round_trips, round_trips_before);
  EXPECT_GT(pumps, pumps_before);
  EXPECT_GT(client.packages.count(), 0u);
}

}  // namespace
