// The pump on a thread of its own while another thread subscribes,
// unsubscribes and makes tracker requests (run under ThreadSanitizer too):
// every gaze sample reaches the raw gaze subscriber once and in order (the
// module's ring may drop its oldest only when the pump stayed away longer
// than it holds), and no callback runs after its unsubscribe returned.
#include <atomic>
#include <chrono>
#include <thread>

#include "clients/velmo/src/core/legacy_vlp/platmod_stream_subscriptions.h"
#include "tests/clients/velmo/legacy_vlp/platmod_fixture.h"

namespace kavri_test {
namespace {

constexpr uint32_t kRateHz = 1200;
constexpr uint32_t kSamples = kRateHz * 5;
constexpr int64_t kLastSequence = kSamples - 1;
// How long the whole stream may take to arrive.
constexpr auto kStreamDeadline = std::chrono::seconds(60);

struct Seen {
  // Sequences skipped: the ring drops its oldest samples when the pump is
  // starved for longer than it holds (256 samples, about 0.2 s here).
  SequenceCheck raw;
  std::atomic<bool> unsubscribed{true};
  std::atomic<uint32_t> after_unsubscribe{0};
  std::atomic<uint32_t> toggled_calls{0};
};

void on_raw(const kavri_gaze_raw_t* record, void* user_data) {
  // The peer's sequence column (17).
  static_cast<Seen*>(user_data)->raw.add(static_cast<int64_t>(record->flagged[3].value));
}
void on_toggled(const platmod_stream_eye_points_t*, void* user_data) {
  auto* seen = static_cast<Seen*>(user_data);
  ++seen->toggled_calls;
  if (seen->unsubscribed) ++seen->after_unsubscribe;
}
template <class Record>
void ignore(const Record*, void*) {}

class PlatmodPumpThreads : public PlatmodTest {
 protected:
  void SetUp() override {
    PlatmodTest::SetUp();
    ASSERT_EQ(create_and_start(), PLATMOD_ERROR_NO_ERROR);
  }
};

TEST_F(PlatmodPumpThreads, EverySampleInOrderWhileSubscriptionsChange) {
  Seen seen;
  ASSERT_TRUE(peer_.script_stream(sequenced_gaze(kRateHz, kSamples)));
  ASSERT_EQ(platmod_vlp_gaze_raw_subscribe(module_, on_raw, &seen), KAVRI_ERROR_NO_ERROR);
  ASSERT_EQ(platmod_stream_gaze_point_subscribe(module_, 0, ignore<platmod_stream_gaze_point_t>, nullptr), 0);
  ASSERT_EQ(platmod_stream_advanced_gaze_subscribe(module_, 0, ignore<platmod_stream_advanced_gaze_t>, nullptr), 0);
  ASSERT_EQ(platmod_stream_eye_position_normalized_subscribe(module_, 0, ignore<platmod_stream_eye_points_t>, nullptr),
            0);
  ASSERT_EQ(platmod_stream_absolute_eye_openness_subscribe(module_, 0,
                                                           ignore<platmod_stream_absolute_eye_openness_t>, nullptr),
            0);
  ASSERT_EQ(platmod_vlp_foveated_rendering_gaze_point_subscribe(
                module_, ignore<kavri_foveated_rendering_gaze_point_t>, nullptr),
            KAVRI_ERROR_NO_ERROR);

  std::atomic<bool> stop{false};
  PumpGaps gaps;
  std::thread pump([&] {
    while (!stop && seen.raw.last < kLastSequence) {
      bool held = false;
      if (!pump_wait(&held)) return;
      if (held) {
        gaps.pass();
        platmod_process(module_, 0);
      }
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + kStreamDeadline;
  int requests = 0;
  while (seen.raw.last < kLastSequence && std::chrono::steady_clock::now() < deadline) {
    seen.unsubscribed = false;
    EXPECT_EQ(platmod_stream_gaze_origin_subscribe(module_, 0, on_toggled, &seen), PLATMOD_ERROR_NO_ERROR);
    char name[TRACKER_NAME_SIZE] = {};
    EXPECT_EQ(tracker_get_device_name(module_->tracker, &name), TRACKER_ERROR_NO_ERROR);
    ++requests;
    EXPECT_EQ(platmod_stream_gaze_origin_unsubscribe(module_, 0), PLATMOD_ERROR_NO_ERROR);
    seen.unsubscribed = true;
  }
  stop = true;
  pump.join();
  EXPECT_EQ(seen.raw.last.load(), kLastSequence);
  EXPECT_EQ(seen.raw.out_of_order, 0u);
  // Nothing arrives twice; samples may be missing only when the pump stayed
  // away longer than the ring holds.
  EXPECT_EQ(seen.raw.arrived + seen.raw.skipped, kSamples);
  RecordProperty("samples_dropped", static_cast<int>(seen.raw.skipped));
  RecordProperty("longest_pump_gap_ms", static_cast<int>(gaps.longest_ms()));
  if (gaps.in_time()) {
    EXPECT_EQ(seen.raw.skipped, 0u) << "the pump came back within " << gaps.longest_ms() << " ms";
  }
  EXPECT_EQ(seen.after_unsubscribe.load(), 0u);
  EXPECT_GT(requests, 0);
  EXPECT_EQ(module_->gaze_start_count, 6);  // the toggled subscriber never stopped the stream
}

}  // namespace
}  // namespace kavri_test
