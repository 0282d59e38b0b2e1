// A device on the simulated legacy tracker, created through the public
// interface and pumped as an application pumps it: wait, then process.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "clients/velmo/src/core/device_operations.h"
#include "clients/velmo/src/core/internal_device.h"
#include "kavri/kavri_device.h"
#include "kavri/kavri_streams.h"
#include "tests/clients/velmo/api_log_capture.h"
#include "tests/clients/velmo/legacy_vlp/platmod_fixture.h"
#include "tests/peers/legacy_tracker_peer.h"

namespace kavri_test {

// How long a test waits for what it sent to arrive.
inline constexpr std::chrono::seconds kArrivalDeadline{20};

class LegacyDeviceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (device_) {
      EXPECT_EQ(kavri_device_destroy(device_), KAVRI_ERROR_NO_ERROR);
    }
  }

  // Scripts the tracker's stream types (every one with columns 1 to 3) and
  // serial number, starts it and creates the device on it.
  void connect(const std::vector<tracker_stream_id_t>& streams, const std::string& serial = "LT-7") {
    ASSERT_NE(capture_.api, nullptr);
    ASSERT_TRUE(peer_.set_answer(kStreamTypes, 0, stream_types_payload(streams)));
    ASSERT_TRUE(peer_.set_answer(kStreamColumns, 0, stream_columns_payload({1, 2, 3})));
    ASSERT_TRUE(peer_.set_answer(kDeviceInfo, 0, device_info_payload(serial, "gen 9")));
    ASSERT_TRUE(peer_.start()) << peer_.error();
    ASSERT_EQ(kavri_device_create(capture_.api, peer_.url().c_str(), KAVRI_FIELD_OF_USE_INTERACTIVE, &device_),
              KAVRI_ERROR_NO_ERROR);
    ASSERT_NE(device_->legacy_module, nullptr);
  }

  // One turn of a pump loop at a time until `done` holds or the deadline passes.
  template <class Done>
  bool pump_until(Done done, std::chrono::milliseconds deadline = kArrivalDeadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      kavri_wait_for_callbacks(1, &device_);
      kavri_device_process_callbacks(device_);
    }
    return true;
  }

  int64_t offset() const { return __atomic_load_n(&device_->timesync.offset, __ATOMIC_RELAXED); }

  ApiLogCapture capture_;
  LegacyTrackerPeer peer_;
  kavri_device_t* device_ = nullptr;
};

}  // namespace kavri_test
