// A tracker client against a legacy tracker peer of the test's own: memory,
// configuration (with a short request deadline) and a log recorder, and
// requests made as the device operations make them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "clients/velmo/src/core/legacy_vlp/tracker.h"
#include "tests/peers/legacy_tracker_peer.h"
#include "tests/support/log_recorder.h"

namespace kavri_test {

inline constexpr uint32_t kNegotiation = 1000;
inline constexpr uint32_t kLowBlinkModeGet = 1920;  // answered by one u32
inline constexpr uint32_t kUnitInformation = 1420;  // four texts
inline constexpr uint32_t kConfigKeyGet = 1310;
inline constexpr uint32_t kCalibrationGet = 1100;  // one blob
// The deadline every request of these tests gets (a setting of the client).
inline constexpr uint32_t kTestDeadlineMs = 300;

class TrackerMemory {
 public:
  explicit TrackerMemory(size_t size = TRACKER_MEMORY_SIZE) : words_((size + 7) / 8), size_(size) {}
  void* get() { return words_.data(); }
  size_t size() const { return size_; }

 private:
  std::vector<uint64_t> words_;
  size_t size_;
};

tracker_config_t tracker_config(const std::string& url, uint32_t deadline_ms = kTestDeadlineMs);

// One request as a device operation makes it: ownership, next id, build, send and wait.
template <class Build>
tracker_error_t tracker_request(tracker_t* tracker, vlp_package_t* response, Build build,
                                int64_t timeout_us = kavri_tracker::kRequestTimeoutUs) {
  scoped_tracker_ownership_t ownership(tracker);
  const uint32_t length = build(static_cast<int32_t>(kavri_tracker::next_transaction_id(tracker)), tracker->send_buffer,
                                static_cast<int32_t>(tracker->send_buffer_size));
  return kavri_tracker::send_and_retrieve_response(tracker, tracker->send_buffer, length, response, timeout_us);
}

// Low-blink mode get: its u32, or the request's error.
tracker_error_t low_blink_mode(tracker_t* tracker, uint32_t* mode,
                               int64_t timeout_us = kavri_tracker::kRequestTimeoutUs);

class TrackerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(peer_.start()) << peer_.error(); }
  void TearDown() override {
    if (tracker_) {
      EXPECT_EQ(tracker_destroy(tracker_), TRACKER_ERROR_NO_ERROR);
    }
  }
  tracker_error_t create(const std::string& url, tracker_on_connected_t on_connected = nullptr, void* user = nullptr) {
    config_ = tracker_config(url);
    return tracker_create(&tracker_, &config_, nullptr, log_.setup(), memory_.get(), memory_.size(), on_connected,
                          user);
  }
  void connect() { ASSERT_EQ(create(peer_.url()), TRACKER_ERROR_NO_ERROR); }

  LegacyTrackerPeer peer_;
  LogRecorder log_;
  TrackerMemory memory_;
  tracker_config_t config_{};
  tracker_t* tracker_ = nullptr;
};

}  // namespace kavri_test
