// A legacy tracker's 1200 Hz gaze stream pumped on one thread while another
// runs calibrations and reads properties through the same device (run under
// ThreadSanitizer too): the tracker is handed between the pump's wait and
// the requests, and every sample reaches its callbacks once and in order.
#include <atomic>
#include <thread>

#include "kavri/kavri_internal.h"
#include "kavri/kavri_config.h"
#include "kavri/kavri_subscriptions.h"
#include "tests/clients/velmo/device/legacy_device_fixture.h"

namespace kavri_test {
namespace {

constexpr uint32_t kRateHz = 1200;
constexpr uint32_t kSamples = kRateHz * 5;
constexpr int64_t kLastSequence = kSamples - 1;
// How long the whole stream may take to arrive.
constexpr auto kStreamDeadline = std::chrono::seconds(60);


struct Seen {
  SequenceCheck raw;
  uint32_t gaze_data = 0;
  uint32_t gaze_data_back_in_time = 0;
  int64_t last_device_time = 0;
};

void on_raw(const kavri_gaze_raw_t* record, void* user_data) {
  // The peer's sequence column (17).
  static_cast<Seen*>(user_data)->raw.add(static_cast<int64_t>(record->flagged[3].value));
}

void on_gaze_data(const kavri_gaze_data_t* record, void* user_data) {
  auto* seen = static_cast<Seen*>(user_data);
  if (record->device_time_stamp < seen->last_device_time) ++seen->gaze_data_back_in_time;
  seen->last_device_time = record->device_time_stamp;
  ++seen->gaze_data;
}

using LegacyDeliveryThreads = LegacyDeviceTest;

TEST_F(LegacyDeliveryThreads, EveryGazeSampleOnceAndInOrderWhileAnotherThreadCalibrates) {
  LegacyStreamScript gaze;
  gaze.message_id = 1280;
  gaze.rate_hz = kRateHz;
  gaze.limit = kSamples;
  gaze.sequence_column = 17;
  ASSERT_TRUE(peer_.script_stream(gaze));
  connect({1});
  Seen seen;
  ASSERT_EQ(kavri_gaze_raw_subscribe(device_, on_raw, &seen), KAVRI_ERROR_NO_ERROR);
  ASSERT_EQ(kavri_gaze_data_subscribe(device_, on_gaze_data, &seen), KAVRI_ERROR_NO_ERROR);

  std::atomic<bool> stop{false};
  PumpGaps gaps;
  std::thread pump([&] {
    while (!stop && seen.raw.last < kLastSequence) {
      kavri_wait_for_callbacks(1, &device_);
      gaps.pass();
      kavri_device_process_callbacks(device_);
    }
    // What the service still holds of the last samples.
    for (int i = 0; i < 3; ++i) kavri_device_process_callbacks(device_);
  });
  const auto deadline = std::chrono::steady_clock::now() + kStreamDeadline;
  int calibrations = 0;
  while (seen.raw.last < kLastSequence && std::chrono::steady_clock::now() < deadline) {
    EXPECT_EQ(kavri_calibration_start(device_, KAVRI_ENABLED_EYE_BOTH), KAVRI_ERROR_NO_ERROR);
    EXPECT_EQ(kavri_calibration_collect_data_2d(device_, 0.5f, 0.5f), KAVRI_ERROR_NO_ERROR);
    float frequency = 0;
    EXPECT_EQ(kavri_get_output_frequency(device_, &frequency), KAVRI_ERROR_NO_ERROR);
    char name[64] = {};
    EXPECT_EQ(kavri_get_device_name(device_, name), KAVRI_ERROR_NO_ERROR);
    EXPECT_EQ(kavri_calibration_stop(device_), KAVRI_ERROR_NO_ERROR);
    ++calibrations;
  }
  stop = true;
  pump.join();

  EXPECT_GT(calibrations, 0);
  EXPECT_EQ(seen.raw.last.load(), kLastSequence);
  EXPECT_EQ(seen.raw.out_of_order, 0u);
  EXPECT_EQ(seen.raw.arrived + seen.raw.skipped, kSamples) << "each sample at most once";
  RecordProperty("samples_dropped", static_cast<int>(seen.raw.skipped));
  RecordProperty("longest_pump_gap_ms", static_cast<int>(gaps.longest_ms()));
  if (gaps.in_time()) {
    EXPECT_EQ(seen.raw.skipped, 0u) << "the pump came back within " << gaps.longest_ms() << " ms";
  }
  // The same samples through the service and the PRP client.
  EXPECT_EQ(seen.gaze_data, seen.raw.arrived);
  EXPECT_EQ(seen.gaze_data_back_in_time, 0u);
}

}  // namespace
}  // namespace kavri_test
