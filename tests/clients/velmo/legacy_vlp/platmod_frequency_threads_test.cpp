// The output-frequency subscription reads the tracker with the callback
// mutex free, so that a pump delivering on another thread is not stopped
// for the length of a round trip (run under ThreadSanitizer too).
#include <thread>

#include "tests/clients/velmo/legacy_vlp/platmod_fixture.h"

namespace kavri_test {
namespace {

constexpr uint32_t kFrequencyPairGet = 1650;
// The held answer is released by the test; this deadline is never met.
constexpr uint32_t kHeldDeadlineMs = 20000;

TEST_F(PlatmodTest, FrequencySubscribeLeavesTheCallbackMutexFreeWhileTheTrackerAnswers) {
  ASSERT_EQ(create(peer_.url()), PLATMOD_ERROR_NO_ERROR);
  module_->tracker_deadline_ms = kHeldDeadlineMs;
  ASSERT_EQ(start(), PLATMOD_ERROR_NO_ERROR);
  ASSERT_TRUE(peer_.add_fault({LegacyFaultAction::hold, static_cast<int32_t>(kFrequencyPairGet), 0, 1}));
  std::vector<uint32_t> reports;
  platmod_error_t subscribed = PLATMOD_ERROR_INTERNAL;
  std::thread subscriber([&] {
    subscribed = platmod_property_advanced_gaze_output_frequency_subscribe(
        module_, 0, [](uint32_t value, void* user) { static_cast<std::vector<uint32_t>*>(user)->push_back(value); },
        &reports);
  });
  const bool held = peer_.wait_for([](const std::vector<LegacyPeerEvent>& events) {
    for (const LegacyPeerEvent& e : events)
      if (e.kind == LegacyPeerEventKind::request && e.message_id == kFrequencyPairGet) return true;
    return false;
  });
  if (!held) {
    peer_.release_held();
    subscriber.join();
    FAIL() << "the frequency read never reached the tracker";
  }
  // The read is in flight: a pump could take the callback mutex now.
  const int taken = sif_mutex_try_lock(module_->callback_mutex);
  EXPECT_EQ(taken, 1);
  if (taken == 1) {
    EXPECT_EQ(module_->slots[PLATMOD_SLOT_OUTPUT_FREQUENCY].callback, nullptr);
    sif_mutex_unlock(module_->callback_mutex);
  }
  ASSERT_TRUE(peer_.release_held());
  subscriber.join();
  EXPECT_EQ(subscribed, PLATMOD_ERROR_NO_ERROR);
  EXPECT_EQ(reports, std::vector<uint32_t>{120});
}

}  // namespace
}  // namespace kavri_test
