// Keyed subscriptions changing on one thread while another delivers custom
// packages at 1,000 Hz: no callback runs once its unsubscribe has returned.
// Part of the ThreadSanitizer stage.
#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

#include "kavri/kavri_internal.h"
#include "tests/clients/velmo/internal/internal_fixture.h"

namespace {

using kavri_test::InternalOnPeer;

struct Subscription {
  std::atomic<bool> closed{false};  // set once its unsubscribe returned
  std::atomic<int> calls{0};
  std::atomic<int> late{0};         // calls after `closed`
  static void callback(const kavri_custom_stream_data_t*, void* self) {
    auto* s = static_cast<Subscription*>(self);
    if (s->closed.load()) s->late.fetch_add(1);
    s->calls.fetch_add(1);
  }
};

using KeyedStreamThreads = InternalOnPeer;

TEST_F(KeyedStreamThreads, NoCallbackRunsAfterItsUnsubscribeReturned) {
  create_internal();
  constexpr uint32_t kMarker = 100;  // subscribed throughout: shows how far delivery got
  constexpr int kPackages = 2000;    // two seconds
  Subscription marker;
  ASSERT_EQ(kavri_custom_stream_subscribe(device, &Subscription::callback, kMarker, &marker), KAVRI_ERROR_NO_ERROR);

  std::atomic<bool> stop{false};
  std::atomic<int> pump_failures{0};
  std::thread pump([&] {
    while (!stop.load()) {
      const kavri_error_t waited = kavri_wait_for_callbacks(1, &device);
      if (waited != KAVRI_ERROR_NO_ERROR && waited != KAVRI_ERROR_TIMED_OUT) pump_failures.fetch_add(1);
      if (kavri_device_process_callbacks(device) != KAVRI_ERROR_NO_ERROR) pump_failures.fetch_add(1);
    }
  });

  kavri_test::PrpPackages packages;
  for (uint32_t id : {1u, 2u, kMarker, 3u, 4u}) packages.frames.push_back(keyed_package(PRP_STREAM_ENUM_CUSTOM, id));
  packages.count = kPackages;
  packages.rate_hz = 1000;
  ASSERT_TRUE(peer.send_packages(packages)) << peer.error();

  std::deque<Subscription> subscriptions;
  int failures = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (uint32_t round = 0; marker.calls.load() < kPackages / 5 && std::chrono::steady_clock::now() < deadline;
       ++round) {
    const uint32_t id = 1 + round % 4;
    Subscription& s = subscriptions.emplace_back();
    failures += kavri_custom_stream_subscribe(device, &Subscription::callback, id, &s) != KAVRI_ERROR_NO_ERROR;
    // Held until it was called, or a few cycles of packages went by.
    const int seen = marker.calls.load();
    while (s.calls.load() == 0 && marker.calls.load() < seen + 3 && marker.calls.load() < kPackages / 5)
      std::this_thread::yield();
    failures += kavri_custom_stream_unsubscribe(device, id) != KAVRI_ERROR_NO_ERROR;
    s.closed.store(true);
  }
  stop.store(true);
  pump.join();

  EXPECT_EQ(marker.calls.load(), kPackages / 5) << "every marker package arrived";
  EXPECT_EQ(failures, 0) << log_text();
  EXPECT_EQ(pump_failures.load(), 0) << log_text();
  int calls = 0, late = 0;
  for (const Subscription& s : subscriptions) {
    calls += s.calls.load();
    late += s.late.load();
  }
  EXPECT_GT(calls, 0) << "subscriptions changed while packages were delivered";
  EXPECT_EQ(late, 0);
}

}  // namespace
