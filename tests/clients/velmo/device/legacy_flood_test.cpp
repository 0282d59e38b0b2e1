// A legacy tracker that never stops sending: the simulated tracker behind a
// proxy that floods the library's main channel while the application pumps
// the device on one thread and calls it on another. Every call returns
// within its deadline and a little more, the flood does not fill the log,
// and once the flood is over a reconnected device answers again.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "clients/velmo/src/core/internal_device.h"
#include "clients/velmo/src/core/legacy_vlp/platmod_legacy_vlp.h"
#include "kavri/kavri_config.h"
#include "kavri/kavri_device.h"
#include "kavri/kavri_streams.h"
#include "tests/clients/velmo/api_log_capture.h"
#include "tests/clients/velmo/legacy_vlp/platmod_fixture.h"
#include "tests/peers/flooding_proxy.h"
#include "tests/peers/legacy_tracker_peer.h"

namespace kavri_test {
namespace {

using Clock = std::chrono::steady_clock;

// The tracker's deadline for each request, shortened so that the test is
// cheap; a call may take it and a little more, never what the flood lasts.
constexpr uint32_t kTrackerDeadlineMs = 300;
constexpr auto kCallBound = std::chrono::milliseconds(3500);
// How long a continuous flood lasts at most (the calls end it earlier).
constexpr int kFloodMs = 12000;
// Lines the library may write per 10 s of flood.
constexpr size_t kLinesPer10s = 1000;

struct FloodCase {
  const char* name;
  LegacyFlood kind;
};

class LegacyFloodTest : public ::testing::TestWithParam<FloodCase> {
 protected:
  void SetUp() override {
    ASSERT_NE(capture_.api, nullptr);
    ASSERT_TRUE(peer_.set_answer(kStreamTypes, 0, stream_types_payload({1})));
    ASSERT_TRUE(peer_.set_answer(kStreamColumns, 0, stream_columns_payload({1, 2, 3})));
    ASSERT_TRUE(peer_.start()) << peer_.error();
    ASSERT_TRUE(proxy_.start());
    ASSERT_EQ(kavri_device_create(capture_.api, proxy_.url().c_str(), KAVRI_FIELD_OF_USE_INTERACTIVE, &device_),
              KAVRI_ERROR_NO_ERROR);
    ASSERT_NE(device_->legacy_module, nullptr);
    device_->legacy_module->tracker->config.response_timeout_ms = kTrackerDeadlineMs;
  }
  void TearDown() override {
    proxy_.stop_flood();
    stop_pump();
    if (device_) {
      EXPECT_EQ(kavri_device_destroy(device_), KAVRI_ERROR_NO_ERROR);
    }
  }

  // The application's pump loop on a thread of its own.
  void start_pump() {
    pump_ = std::thread([this] {
      while (!stop_) {
        kavri_wait_for_callbacks(1, &device_);
        kavri_device_process_callbacks(device_);
      }
    });
  }
  void stop_pump() {
    stop_ = true;
    if (pump_.joinable()) pump_.join();
  }

  ApiLogCapture capture_;
  LegacyTrackerPeer peer_;
  FloodingProxy proxy_{peer_.id()};
  kavri_device_t* device_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread pump_;
};

TEST_P(LegacyFloodTest, CallsKeepTheirDeadlineTheLogStaysSmallAndAReconnectionAnswers) {
  char name[64] = {};
  ASSERT_EQ(kavri_get_device_name(device_, name), KAVRI_ERROR_NO_ERROR);
  start_pump();
  capture_.clear();

  const Clock::time_point flood_start = Clock::now();
  proxy_.flood(GetParam().kind, kFloodMs);
  // Calls that reach the tracker, one after another, while the flood goes on.
  const auto timed = [](const char* what, int round, auto call) {
    const Clock::time_point begin = Clock::now();
    const kavri_error_t result = call();
    EXPECT_LT(Clock::now() - begin, kCallBound) << what << " in round " << round << " gave " << result;
  };
  for (int round = 0; round < 3; ++round) {
    float frequency = 0;
    timed("kavri_get_device_name", round, [&] { return kavri_get_device_name(device_, name); });
    timed("kavri_get_output_frequency", round, [&] { return kavri_get_output_frequency(device_, &frequency); });
  }
  const auto flooded_for = Clock::now() - flood_start;
  proxy_.stop_flood();
  stop_pump();
  EXPECT_GT(proxy_.flooded(), 0u);
  const size_t lines = capture_.lines().size();
  RecordProperty("log_lines", static_cast<int>(lines));
  RecordProperty("flood_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(flooded_for).count()));
  const double tens_of_seconds = std::chrono::duration<double>(flooded_for).count() / 10.0;
  EXPECT_LE(lines, static_cast<size_t>(kLinesPer10s * std::max(1.0, tens_of_seconds)))
      << "in " << std::chrono::duration_cast<std::chrono::milliseconds>(flooded_for).count() << " ms";

  ASSERT_EQ(kavri_device_reconnect(device_), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(kavri_get_device_name(device_, name), KAVRI_ERROR_NO_ERROR);
}

INSTANTIATE_TEST_SUITE_P(Floods, LegacyFloodTest,
                         ::testing::Values(FloodCase{"empty_stream_packages", LegacyFlood::empty_stream_packages},
                                           FloodCase{"fresh_id_responses", LegacyFlood::fresh_id_responses},
                                           FloodCase{"response_burst", LegacyFlood::response_burst}),
                         [](const ::testing::TestParamInfo<FloodCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavri_test
