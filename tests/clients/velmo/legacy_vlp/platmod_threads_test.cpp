// The module's wait objects between two threads (run under ThreadSanitizer
// too): a pump waiting on them wakes when another thread starts a tracker
// request, releases them, and the request completes; then a pump loop and
// requests side by side while the tracker streams.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "tests/clients/velmo/legacy_vlp/platmod_fixture.h"

namespace kavri_test {
namespace {

// How long the pump may take to see the first samples of a 500 Hz stream.
constexpr int kSampleWaitMs = 10000;

class PlatmodWaitObjects : public PlatmodTest {
 protected:
  void SetUp() override {
    PlatmodTest::SetUp();
    ASSERT_EQ(create_and_start(), PLATMOD_ERROR_NO_ERROR);
  }
};

TEST_F(PlatmodWaitObjects, AWaitingPumpWakesForARequestAndLetsItThrough) {
  std::promise<void> holding;
  int ready = -1;
  bool obtained = false;
  transport_error_t waited = TRANSPORT_ERROR_INTERNAL;
  std::thread pump([&] {
    platmod_transports_t transports{};
    if (platmod_get_wait_objects(module_, &transports) != PLATMOD_ERROR_NO_ERROR) {
      holding.set_value();
      return;
    }
    obtained = transports.lock_obtained == 1;
    EXPECT_EQ(transports.services_subscription, nullptr);  // no local service here
    holding.set_value();
    transport_wait_object_t* objects[] = {transports.main_channel, transports.wanted};
    if (obtained) waited = transport_wait(objects, 2, 10000000, &ready);
    platmod_release_wait_objects(module_);
  });
  holding.get_future().wait();
  char name[TRACKER_NAME_SIZE] = {};
  EXPECT_EQ(tracker_get_device_name(module_->tracker, &name), TRACKER_ERROR_NO_ERROR);
  EXPECT_STREQ(name, "simulated tracker");
  pump.join();
  ASSERT_TRUE(obtained);
  EXPECT_EQ(waited, TRANSPORT_ERROR_NO_ERROR);
  EXPECT_EQ(ready, 1);  // the wanted signal
}

TEST_F(PlatmodWaitObjects, APumpLoopAndRequestsShareTheTracker) {
  LegacyStreamScript gaze;
  gaze.message_id = stream_message(1);
  gaze.rate_hz = 500;
  ASSERT_TRUE(peer_.script_stream(gaze));
  ASSERT_EQ(tracker_gaze_start(module_->tracker), TRACKER_ERROR_NO_ERROR);
  std::atomic<bool> stop{false};
  std::promise<void> samples;
  bool samples_told = false;
  std::thread pump([&] {
    while (!stop) {
      platmod_transports_t transports{};
      if (platmod_get_wait_objects(module_, &transports) != PLATMOD_ERROR_NO_ERROR) return;
      int ready = -1;
      transport_wait_object_t* objects[2];
      objects[0] = transports.lock_obtained ? transports.main_channel : transports.data_processed;
      objects[1] = transports.lock_obtained ? transports.wanted : transports.released;
      const transport_error_t waited = transport_wait(objects, 2, 20000, &ready);
      platmod_release_wait_objects(module_);
      if (transports.lock_obtained && waited == TRANSPORT_ERROR_NO_ERROR && ready == 0)
        tracker_process_data(module_->tracker);
      if (platmod_data_in_buffer(module_)) {
        platmod_clear_buffers(module_);
        if (!samples_told) samples.set_value();
        samples_told = true;
      }
    }
  });
  for (int i = 0; i < 20; ++i) {
    char name[TRACKER_NAME_SIZE] = {};
    EXPECT_EQ(tracker_get_device_name(module_->tracker, &name), TRACKER_ERROR_NO_ERROR);
  }
  const bool pumped = samples.get_future().wait_for(std::chrono::milliseconds(kSampleWaitMs)) ==
                      std::future_status::ready;
  stop = true;
  pump.join();
  EXPECT_TRUE(pumped);
}

}  // namespace
}  // namespace kavri_test
