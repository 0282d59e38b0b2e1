// The module's wait objects between two threads (run under ThreadSanitizer
// too): a pump waiting on them wakes when another thread starts a tracker
// request, releases them, and the request completes; then a pump loop and
// requests side by side while the tracker streams.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "clients/velmo/src/core/legacy_vlp/platmod_stream_subscriptions.h"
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


void on_presence(const platmod_stream_user_presence_t*, void*) {}
void on_origin(const platmod_stream_eye_points_t*, void*) {}
void on_syncport(uint32_t, int64_t, int64_t, void*) {}
void on_foveated(const kavri_foveated_rendering_gaze_point_t*, void* user_data) {
  ++*static_cast<std::atomic<int>*>(user_data);
}

// What the receivers, the pump and a reconnection share (run under
// ThreadSanitizer): a pump thread with a moving clock offset while the API
// thread changes the display area (its notification recomputes the view
// matrix that gaze origins use), subscribes presence derived from gaze and
// the sync port taken from gaze, and reconnects; a third thread asks the
// tracker what its protocol version gates.
TEST_F(PlatmodTest, ReceiversThePumpAndAReconnectionShareTheModulesState) {
  // Presence and sync port derived from gaze.
  ASSERT_TRUE(peer_.set_answer(kDeviceInfo, 0, device_info_payload("QV504-7", "KZ3")));
  LegacyStreamScript gaze;
  gaze.message_id = stream_message(1);
  gaze.rate_hz = 500;
  ASSERT_TRUE(peer_.script_stream(gaze));
  ASSERT_EQ(create_and_start(), PLATMOD_ERROR_NO_ERROR);
  ASSERT_EQ(module_->presence_mode, 0);
  ASSERT_EQ(module_->syncport_mode, 0);
  std::atomic<int> foveated{0};
  ASSERT_EQ(platmod_vlp_foveated_rendering_gaze_point_subscribe(module_, on_foveated, &foveated), KAVRI_ERROR_NO_ERROR);
  ASSERT_EQ(platmod_stream_gaze_origin_subscribe(module_, 0, on_origin, nullptr), PLATMOD_ERROR_NO_ERROR);

  std::atomic<bool> stop{false};
  std::thread pump([&] {
    for (int64_t offset = 0; !stop; offset += 7) {
      wait_for_tracker();
      EXPECT_EQ(platmod_process(module_, offset), PLATMOD_ERROR_NO_ERROR);
    }
  });
  std::thread gated([&] {
    while (!stop) {
      uint32_t value = 0;
      tracker_display_area_writable(module_->tracker, &value);
    }
  });
  for (int round = 0; round < 4; ++round) {
    const platmod_display_area_t area{{-2, 1, float(round)}, {2, 1, 0}, {-2, -1, 0}};
    EXPECT_EQ(platmod_property_display_area_set(module_, 0, &area), PLATMOD_ERROR_NO_ERROR);
    EXPECT_EQ(platmod_stream_user_presence_subscribe(module_, 0, on_presence, nullptr), PLATMOD_ERROR_NO_ERROR);
    EXPECT_EQ(platmod_vlp_digital_syncport_subscribe(module_, on_syncport, nullptr), KAVRI_ERROR_NO_ERROR);
    const int seen = foveated;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSampleWaitMs);
    while (foveated < seen + 20 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_GE(foveated, seen + 20) << "gaze pumped in round " << round;
    EXPECT_EQ(platmod_stream_user_presence_unsubscribe(module_, 0), PLATMOD_ERROR_NO_ERROR);
    EXPECT_EQ(platmod_vlp_digital_syncport_unsubscribe(module_), KAVRI_ERROR_NO_ERROR);
    EXPECT_EQ(platmod_reconnect(module_), PLATMOD_ERROR_NO_ERROR);
    // The connection emptied the service's slots.
    EXPECT_EQ(platmod_stream_gaze_origin_subscribe(module_, 0, on_origin, nullptr), PLATMOD_ERROR_NO_ERROR);
  }
  stop = true;
  gated.join();
  pump.join();
}

}  // namespace
}  // namespace kavri_test
