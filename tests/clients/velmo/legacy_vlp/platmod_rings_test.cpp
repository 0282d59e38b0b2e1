// The module's sample rings: drop-oldest at N - 1 entries, every drop
// counted and reported, frame buffers that follow the frame size, owned
// buffers released when their entries go, and the buffer queries; then
// samples the simulated tracker sends, and a pump that stayed away.
#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "clients/velmo/src/core/legacy_vlp/platmod_stream_subscriptions.h"

#include "tests/clients/velmo/legacy_vlp/platmod_fixture.h"

namespace kavri_test {
namespace {

using namespace kavri_platmod;

class PlatmodRings : public PlatmodTest {
 protected:
  void SetUp() override {
    PlatmodTest::SetUp();
    ASSERT_EQ(create_and_start(), PLATMOD_ERROR_NO_ERROR);
    platmod_clear_buffers(module_);
  }
  template <class Ring>
  static int held(const Ring& ring) {
    return (ring.head - ring.tail + Ring::capacity) % Ring::capacity;
  }
};

TEST_F(PlatmodRings, FullRingsDropTheOldest) {
  for (int i = 0; i < 256; ++i) {
    tracker_gaze_data_t gaze{};
    gaze.timestamp_us = i;
    ASSERT_EQ(receive_gaze_data_tracker(module_, &gaze), 1);
  }
  EXPECT_EQ(held(module_->gaze), 255);
  EXPECT_EQ(module_->gaze.entries[module_->gaze.tail].timestamp_us, 1);
  for (int i = 0; i < 10; ++i) {
    const tracker_presence_data_t presence{100 + i, 2};
    ASSERT_EQ(receive_presence_data_tracker(module_, &presence), 1);
  }
  EXPECT_EQ(held(module_->presence), 9);
  EXPECT_EQ(module_->presence.entries[module_->presence.tail].timestamp_us, 101);
  EXPECT_EQ(module_->last_presence_time_us, 109);
  // Each drop counted on its ring, and a frame size change counts the frames
  // it throws away.
  EXPECT_EQ(module_->gaze.drops.count, 1u);
  EXPECT_EQ(module_->presence.drops.count, 1u);
  const uint8_t pixels[8] = {};
  for (const uint64_t size : {4u, 4u, 8u}) {
    const tracker_image_t image{1, 8, 2, 2, size};
    ASSERT_EQ(receive_image_tracker(module_, &image, pixels), 1);
  }
  EXPECT_EQ(module_->image.drops.count, 2u);
}

TEST_F(PlatmodRings, AFrameSizeChangeDropsTheQueuedFrames) {
  const uint8_t small[4] = {1, 2, 3, 4};
  const uint8_t large[6] = {9, 8, 7, 6, 5, 4};
  const tracker_image_t first{1, 8, 2, 2, 4};
  ASSERT_EQ(receive_image_tracker(module_, &first, small), 1);
  ASSERT_EQ(receive_image_tracker(module_, &first, small), 1);
  EXPECT_EQ(held(module_->image), 2);
  const tracker_image_t second{2, 8, 3, 2, 6};
  ASSERT_EQ(receive_image_tracker(module_, &second, large), 1);
  EXPECT_EQ(held(module_->image), 1);
  EXPECT_EQ(module_->image_frames.frame_size, 6u);
  const int slot = module_->image.tail;
  EXPECT_EQ(module_->image.entries[slot].timestamp_us, 2);
  EXPECT_EQ(memcmp(module_->image_frames.frames + slot * 6, large, 6), 0);

  // Diagnostics images and clean IR frames keep theirs the same way; five
  // frames hold four.
  const tracker_diagnostics_image_t diagnostics{3, 8, 2, 2, 1, 0, 4};
  for (int i = 0; i < 5; ++i) ASSERT_EQ(receive_diagnostics_image_tracker(module_, &diagnostics, small), 1);
  EXPECT_EQ(held(module_->diagnostics_image), 4);
  const tracker_clean_ir_t clean{4, 8, 2, 2, 4, 1};
  ASSERT_EQ(receive_clean_ir_tracker(module_, &clean, small), 1);
  EXPECT_EQ(module_->clean_ir.entries[module_->clean_ir.tail].flag, 1);
}

TEST_F(PlatmodRings, DroppedAndClearedEntriesFreeTheirBuffers) {
  const size_t live = capture_.allocator.live();
  const uint8_t bytes[3] = {1, 2, 3};
  tracker_image_collection_t collection{};
  collection.data_size = sizeof bytes;
  for (int i = 0; i < 25; ++i) ASSERT_EQ(receive_image_collection_tracker(module_, &collection, bytes), 1);
  EXPECT_EQ(held(module_->image_collection), 19);
  EXPECT_EQ(capture_.allocator.live(), live + 19);
  const tracker_custom_data_t custom{0, sizeof bytes, bytes};
  for (int i = 0; i < 7; ++i) ASSERT_EQ(receive_custom_data_tracker(module_, &custom), 1);
  EXPECT_EQ(held(module_->custom), 4);
  EXPECT_EQ(capture_.allocator.live(), live + 23);
  EXPECT_EQ(memcmp(module_->custom.entries[module_->custom.tail].data, bytes, 3), 0);

  // Bytes announced but missing, and a failed copy: logged, not kept.
  EXPECT_EQ(receive_image_collection_tracker(module_, &collection, nullptr), 0);
  capture_.allocator.fail_after(0);
  EXPECT_EQ(receive_custom_data_tracker(module_, &custom), 0);
  capture_.allocator.fail_after(-1);
  EXPECT_TRUE(logged("\"PLATMOD_ERROR_INTERNAL\" (00000001) in function \"receive_custom_data_tracker\""));
  EXPECT_EQ(held(module_->custom), 4);

  EXPECT_TRUE(platmod_data_in_buffer(module_));
  platmod_clear_buffers(module_);
  EXPECT_FALSE(platmod_data_in_buffer(module_));
  EXPECT_EQ(capture_.allocator.live(), live);
}

TEST_F(PlatmodRings, EveryRingCountsForDataInBuffer) {
  const std::function<void()> adds[] = {
      [&] { tracker_gaze_data_t s{}; receive_gaze_data_tracker(module_, &s); },
      [&] { tracker_wearable_data_t s{}; receive_wearable_data_tracker(module_, &s); },
      [&] { const tracker_digital_syncport_data_t s{5, 1, 2}; receive_digital_syncport_data_tracker(module_, &s); },
      [&] { const tracker_custom_data_t s{0, 0, nullptr}; receive_custom_data_tracker(module_, &s); },
      [&] { tracker_notification_t s{}; s.type = 17; receive_notification_tracker(module_, &s); },
      [&] { vesp_op_subscription_headpose_t s{}; receive_head_pose_data(module_, &s); },
  };
  for (const auto& add : adds) {
    ASSERT_FALSE(platmod_data_in_buffer(module_));
    add();
    EXPECT_TRUE(platmod_data_in_buffer(module_));
    platmod_clear_buffers(module_);
  }
}

TEST_F(PlatmodRings, NotificationsUpdateTheCacheAndAreAllQueued) {
  tracker_notification_t n{};
  n.type = TRACKER_NOTIFICATION_DEVICE_PAUSED;
  receive_notification_tracker(module_, &n);
  EXPECT_EQ(module_->device_paused.value, 1);
  n.type = TRACKER_NOTIFICATION_FAULTS_CHANGED;
  n.value_type = TRACKER_NOTIFICATION_VALUE_TEXT;
  memset(n.value.text, 'f', sizeof n.value.text);  // no terminator: 511 kept
  receive_notification_tracker(module_, &n);
  EXPECT_EQ(strlen(module_->faults), 511u);
  n = {};
  n.type = TRACKER_NOTIFICATION_DISPLAY_AREA_CHANGED;
  n.value.display_area = {{-1, 2, 0}, {1, 2, 0}, {-1, 0, 0}};
  receive_notification_tracker(module_, &n);
  EXPECT_EQ(module_->display_area[1], 2.0f);
  // Upright: no tilt, and the view matrix moves by minus the centre (0, 1, 0).
  EXPECT_EQ(module_->tilt, 0.0f);
  EXPECT_EQ(module_->view_matrix[7], -1.0f);
  n.type = TRACKER_NOTIFICATION_EXCLUSIVE_MODE_ENTERED;
  receive_notification_tracker(module_, &n);
  EXPECT_EQ(module_->exclusive_mode.value, 1);
  EXPECT_EQ(held(module_->presence), 1);
  EXPECT_EQ(module_->presence.entries[module_->presence.tail].value, 0);
  EXPECT_EQ(held(module_->notifications), 4);
}

TEST_F(PlatmodRings, TheTrackersSamplesReachTheRings) {
  LegacyStreamScript gaze;
  gaze.message_id = stream_message(1);
  gaze.rate_hz = 1000;
  gaze.limit = 20;
  ASSERT_TRUE(peer_.script_stream(gaze));
  ASSERT_EQ(tracker_gaze_start(module_->tracker), TRACKER_ERROR_NO_ERROR);
  for (int i = 0; i < 2000 && held(module_->gaze) < 20; ++i) {
    if (wait_for_tracker()) {
      ASSERT_EQ(tracker_process_data(module_->tracker), TRACKER_ERROR_NO_ERROR);
    }
  }
  sif_mutex_lock(module_->data_mutex);
  EXPECT_EQ(held(module_->gaze), 20);
  sif_mutex_unlock(module_->data_mutex);
  EXPECT_TRUE(platmod_data_in_buffer(module_));
}

// The numbers in the module's warnings about dropped samples of a stream.
std::vector<uint64_t> reported_drops(const ApiLogCapture& capture, const std::string& stream) {
  const std::regex line("Dropped ([0-9]+) samples of stream \"" + stream + "\" of device \"kavri-vlp://[^\"]+\"");
  std::vector<uint64_t> numbers;
  for (const ApiLogLine& entry : capture.lines()) {
    std::smatch found;
    if (entry.level == KAVRI_LOG_LEVEL_WARNING && std::regex_search(entry.text, found, line))
      numbers.push_back(std::stoull(found[1]));
  }
  return numbers;
}

void on_sequence(const kavri_gaze_raw_t* record, void* user_data) {
  // The peer's sequence column (17).
  static_cast<SequenceCheck*>(user_data)->add(static_cast<int64_t>(record->flagged[3].value));
}

// A pump held away for 400 ms at 1200 Hz: the ring (255 samples) overflows
// when the pump comes back and reads what waited, and one warning names the
// device and the stream with the number of samples lost, which is the gap
// in the tracker's sequence column.
TEST_F(PlatmodRings, AStarvedPumpSaysHowManySamplesItLost) {
  constexpr uint32_t kRateHz = 1200;
  constexpr int64_t kSamples = 1500;
  ASSERT_TRUE(peer_.script_stream(sequenced_gaze(kRateHz, kSamples)));
  SequenceCheck seen;
  ASSERT_EQ(platmod_vlp_gaze_raw_subscribe(module_, on_sequence, &seen), KAVRI_ERROR_NO_ERROR);
  PumpGaps gaps;
  const auto pump_until = [&](int64_t sequence) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (seen.last < sequence && std::chrono::steady_clock::now() < end) {
      if (!wait_for_tracker()) continue;
      gaps.pass();
      ASSERT_EQ(platmod_process(module_, 0), PLATMOD_ERROR_NO_ERROR);
    }
  };
  pump_until(100);
  // The pump stays away: holding it away is what the test does, not a wait
  // for a result.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  gaps = PumpGaps{};
  pump_until(kSamples - 1);
  ASSERT_EQ(seen.last, kSamples - 1);
  EXPECT_EQ(seen.out_of_order, 0u);
  ASSERT_GT(seen.skipped, 0u) << "480 samples waited for a ring of 255";

  // Every sample lost is in a warning or still counted for the next one.
  const std::vector<uint64_t> reported = reported_drops(capture_, "gaze");
  ASSERT_FALSE(reported.empty());
  uint64_t total = module_->gaze.drops.count;
  for (const uint64_t n : reported) total += n;
  EXPECT_EQ(total, seen.skipped);
  RecordProperty("samples_dropped", static_cast<int>(seen.skipped));
  // Unless the machine kept the pump away once more, it was one warning.
  if (gaps.in_time()) {
    EXPECT_EQ(reported, std::vector<uint64_t>{seen.skipped});
  }
}

}  // namespace
}  // namespace kavri_test
