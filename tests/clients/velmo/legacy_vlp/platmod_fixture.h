// A legacy platform module against a simulated legacy tracker of the test's
// own, with an API context that records its log lines and counts its
// allocations, and the device-list record the module reports at start.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "clients/velmo/src/core/legacy_vlp/platmod_legacy_vlp.h"
#include "tests/clients/velmo/api_log_capture.h"
#include "tests/peers/legacy_tracker_peer.h"
#include "tests/peers/legacy_tracker_peer/tracker_scripts.h"

namespace kavri_test {

inline constexpr uint32_t kStreamTypes = 1200;
inline constexpr uint32_t kStreamColumns = 1210;
inline constexpr uint32_t kDeviceInfo = 1420;
inline constexpr uint32_t kAreaWritable = 1460;
inline constexpr uint32_t kStatus = 1490;
inline constexpr uint32_t kCapabilities = 1350;
inline constexpr uint32_t kProperties = 1330;
inline constexpr uint32_t kGeometryMounting = 2110;
inline constexpr uint32_t kRefused = 0x20000500;
// Every tracker request and time-sync try of these tests waits this long.
inline constexpr uint32_t kModuleDeadlineMs = 300;

// A stream judged by the peer's sequence column, which counts its packages
// from 0: it only ever rises, by one unless samples were dropped on the way.
// Fed on one thread; `last` may be read on others meanwhile, the counts
// once that thread has ended.
struct SequenceCheck {
  std::atomic<int64_t> last{-1};
  uint32_t arrived = 0;
  uint32_t out_of_order = 0;
  uint32_t skipped = 0;

  void add(int64_t sequence) {
    const int64_t previous = last.load();
    if (sequence <= previous) ++out_of_order;
    else skipped += static_cast<uint32_t>(sequence - previous - 1);
    last = sequence;
    ++arrived;
  }
};

// A gaze stream of `limit` samples at `rate_hz` whose column 17 is the
// sequence number (read by the raw gaze record's fourth flagged value).
inline LegacyStreamScript sequenced_gaze(uint32_t rate_hz, uint32_t limit) {
  LegacyStreamScript gaze;
  gaze.message_id = stream_message(1);
  gaze.rate_hz = rate_hz;
  gaze.limit = limit;
  gaze.sequence_column = 17;
  return gaze;
}

// The longest time between two passes of a pump thread. The module's gaze
// ring holds 255 samples, 212 ms at 1200 Hz, and drops its oldest when the
// pump stays away longer, as built; a machine busy enough to keep a pump away
// that long is not a fault of the library. Below `kPumpedInTime` nothing may
// be dropped.
struct PumpGaps {
  std::chrono::steady_clock::time_point last{};
  std::chrono::steady_clock::duration longest{};

  void pass() {
    const auto now = std::chrono::steady_clock::now();
    if (last != std::chrono::steady_clock::time_point{} && now - last > longest) longest = now - last;
    last = now;
  }
  bool in_time() const { return longest < kPumpedInTime; }
  int64_t longest_ms() const { return std::chrono::duration_cast<std::chrono::milliseconds>(longest).count(); }
  static constexpr std::chrono::milliseconds kPumpedInTime{150};
};

// Whether the machine let the test's threads run: a thread that wakes every
// millisecond notes its longest oversleep. A pump held inside the library
// leaves it untouched; a machine too busy to run the pump in time does not,
// and timings judged while it was are no verdict on the library.
class Responsiveness {
 public:
  Responsiveness() : thread_([this] { watch(); }) {}
  ~Responsiveness() {
    stop_ = true;
    thread_.join();
  }
  // Forgets what came before: judged from now on.
  void restart() { longest_us_ = 0; }
  int64_t longest_oversleep_ms() const { return longest_us_ / 1000; }
  bool responsive() const { return longest_us_ < 50000; }

 private:
  void watch() {
    while (!stop_) {
      const auto before = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const auto slept = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - before);
      const int64_t over = slept.count() - 1000;
      if (over > longest_us_) longest_us_ = over;
    }
  }
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> longest_us_{0};
  std::thread thread_;
};

class PlatmodTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  platmod_create_params_t params(const std::string& url);
  platmod_error_t create(const std::string& url);
  platmod_error_t start();
  platmod_error_t create_and_start() {
    const platmod_error_t created = create(peer_.url());
    return created ? created : start();
  }
  void stop();
  // A started peer of its own with the fixture's stream scripts, for one case of a table.
  std::unique_ptr<LegacyTrackerPeer> fresh_peer();
  bool logged(const std::string& part) const;
  // One turn of the device engine's wait: true when the tracker's main
  // channel became readable.
  bool wait_for_tracker();
  // One pass of a pump thread's wait, as the device engine waits: on the
  // tracker's socket and wanted signal while it holds the tracker, else on
  // the hand-off signals; 20 ms at most. False when the module refused its
  // wait objects; `held`: whether the pump held the tracker.
  bool pump_wait(bool* held = nullptr);

  ApiLogCapture capture_;
  LegacyTrackerPeer peer_;
  std::vector<uint64_t> storage_ = std::vector<uint64_t>(platmod_block_size / 8 + 1);
  platmod_t* module_ = nullptr;
  bool started_ = false;
  int reports_ = 0;
  bool reported_inside_start_ = false;
  uint64_t reported_handle_ = 1;
  std::unique_ptr<platmod_device_list_changed_data_t> record_ = std::make_unique<platmod_device_list_changed_data_t>();
  bool in_start_ = false;
};

}  // namespace kavri_test
