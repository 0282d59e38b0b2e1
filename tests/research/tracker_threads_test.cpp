// Subscribing and unsubscribing from several threads on several trackers
// while the PRP service peers stream gaze at 1200 Hz and one of them is
// restarted: run under ThreadSanitizer, it shows races and lock-order
// inversions between the registry, the task threads, the pumps and the
// connection check; under AddressSanitizer, leaks and use after free.
#include <random>
#include <thread>

#include "tests/research/tracker_fixture.h"

namespace kavri_test {
namespace {

using TrackersUnderLoad = ResearchOnPeer;

std::atomic<int> delivered{0};
void first(const kavri_gaze_point_t*, void*) { delivered++; }
void second(const kavri_gaze_point_t*, void*) { delivered++; }
void third(const kavri_gaze_point_t*, void*) { delivered++; }

void stream(PrpServicePeer& peer, int seconds) {
  PrpPackages packages;
  packages.frames = {gaze_frame(peer)};
  packages.count = 1200 * seconds;
  packages.rate_hz = 1200;
  packages.joined = 2;
  ASSERT_TRUE(peer.send_packages(packages)) << peer.error();
}

TEST_F(TrackersUnderLoad, SubscriptionsChangeFromSeveralThreadsWhileThePeersStreamAndRestart) {
  PrpServicePeer peers[2];
  KavriOrvEyeTracker* trackers[2] = {};
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(start_peer(peers[i], "LOAD" + std::to_string(i))) << peers[i].error();
    trackers[i] = connect(peers[i].url());
    ASSERT_NE(trackers[i], nullptr);
  }
  // One subscription stands throughout, so that the devices stream.
  for (KavriOrvEyeTracker* tracker : trackers) ASSERT_EQ(GazeModule::add(tracker, first, nullptr), 0);
  for (PrpServicePeer& peer : peers) {
    ASSERT_TRUE(peer.wait_for([&](const auto&) { return gaze_commands(peer) >= 1; }));
    stream(peer, 6);
  }

  std::atomic<bool> stop{false};
  std::vector<std::thread> changers;
  for (int t = 0; t < 4; ++t)
    changers.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t));
      const GazeCallback callbacks[] = {second, third};
      while (!stop.load()) {
        KavriOrvEyeTracker* tracker = trackers[random() % 2];
        const GazeCallback callback = callbacks[random() % 2];
        GazeModule::add(tracker, callback, nullptr);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
        GazeModule::remove(tracker, callback);
      }
    });

  const int before = delivered.load();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (delivered.load() < before + 600 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(delivered.load(), before + 600);

  peers[0].stop();
  ASSERT_TRUE(recorder.wait_for(notification_of(trackers[0], EYETRACKER_NOTIFICATION_CONNECTION_LOST)));
  // Re-armed once the tear-down has stopped the failing pump.
  ASSERT_TRUE(eventually([&] { return device_gone(trackers[0]); }));
  ASSERT_TRUE(peers[0].restart()) << peers[0].error();
  ASSERT_EQ(eyetrackercache_create_or_get_by_address(peers[0].url().c_str()), trackers[0]);
  ASSERT_TRUE(recorder.wait_for(notification_of(trackers[0], EYETRACKER_NOTIFICATION_CONNECTION_RESTORED)));
  ASSERT_TRUE(peers[0].wait_for([&](const auto&) { return gaze_commands(peers[0], PRP_COMMAND_ENUM_STREAM_START, 1) >= 1; }));
  stream(peers[0], 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  stop.store(true);
  for (std::thread& changer : changers) changer.join();
  for (KavriOrvEyeTracker* tracker : trackers) EXPECT_EQ(GazeModule::remove(tracker, first), 0);
}

}  // namespace
}  // namespace kavri_test
