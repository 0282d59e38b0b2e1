// The legacy module with the local device-engine service beside the tracker:
// the service peer runs under the service's real name, which only this
// test's namespaces can see. Head pose from the service (moved into the
// display's frame), stream-status announcements, display information,
// statistics, what a service that offers nothing leaves out, and the same
// branches reached from a device.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clients/velmo/src/core/legacy_vlp/platmod_extensions.h"
#include "clients/velmo/src/core/legacy_vlp/platmod_stream_subscriptions.h"
#include "kavri/kavri_device.h"
#include "kavri/kavri_internal.h"
#include "kavri/kavri_subscriptions.h"
#include "tests/clients/velmo/legacy_vlp/platmod_fixture.h"
#include "tests/peers/vesp_service_peer.h"

namespace kavri_test {
namespace {

// Wire flags (field ids of the initialize answer) of head pose, display
// information, stream-status announcements and statistics.
constexpr uint32_t kHeadPoseFlag = 1u << 1, kDisplayFlag = 1u << 2, kStreamStatusFlag = 1u << 3,
                   kStatisticsFlag = 1u << 13;
constexpr uint32_t kEveryFeature = kHeadPoseFlag | kDisplayFlag | kStreamStatusFlag | kStatisticsFlag;

// Request tags of the service protocol.
enum : uint32_t {
  kInitialize = 2, kHeadPoseStart = 4, kHeadPoseStop = 6, kDisplayInfo = 9, kStreamStatus = 26, kStatistics = 50
};

void on_gaze_point(const platmod_stream_gaze_point_t*, void*) {}
void count_gaze_point(const platmod_stream_gaze_point_t*, void* user_data) { ++*static_cast<int*>(user_data); }
void on_raw(const kavri_gaze_raw_t*, void*) {}
void on_foveated(const kavri_foveated_rendering_gaze_point_t*, void*) {}
void on_head_pose(const platmod_stream_head_pose_t* record, void* user_data) {
  static_cast<std::vector<platmod_stream_head_pose_t>*>(user_data)->push_back(*record);
}

std::string text_of(const std::string& hex) {
  std::string text;
  for (size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2)
    text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return text;
}

// A device's sequenced raw gaze and its head pose, as they arrive on the
// pump thread. Gaze that arrives while a window is open is judged: by the
// tracker's sequence column (nothing lost, nothing out of order) and by
// arrival gaps beyond those of the tracker's own clock.
class JudgedGaze {
 public:
  struct Window {
    uint32_t arrived = 0, skipped = 0, out_of_order = 0;
    int64_t longest_excess_us = 0;
    double seconds = 0;  // first to last arrival
  };

  bool subscribe(kavri_device_t* device) {
    return kavri_gaze_raw_subscribe(device, on_gaze, this) == KAVRI_ERROR_NO_ERROR &&
           kavri_head_pose_subscribe(device, on_head_pose, this) == KAVRI_ERROR_NO_ERROR;
  }
  void open_window() {
    std::lock_guard<std::mutex> hold(mutex_);
    window_ = {};
    sequence_.last = -1;
    sequence_.arrived = sequence_.skipped = sequence_.out_of_order = 0;
    judged_ = true;
  }
  Window close_window() {
    std::lock_guard<std::mutex> hold(mutex_);
    judged_ = false;
    window_.arrived = sequence_.arrived;
    window_.skipped = sequence_.skipped;
    window_.out_of_order = sequence_.out_of_order;
    window_.seconds = std::chrono::duration<double>(last_arrival_ - first_arrival_).count();
    return window_;
  }
  uint32_t arrived() const { return arrived_; }
  uint32_t arrived_in_window() {
    std::lock_guard<std::mutex> hold(mutex_);
    return sequence_.arrived;
  }
  uint32_t head_poses() const { return head_poses_; }

 private:
  static void on_gaze(const kavri_gaze_raw_t* record, void* user) {
    auto& self = *static_cast<JudgedGaze*>(user);
    const auto now = std::chrono::steady_clock::now();
    ++self.arrived_;
    std::lock_guard<std::mutex> hold(self.mutex_);
    if (!self.judged_) return;
    const auto sequence = static_cast<int64_t>(record->flagged[3].value);
    if (self.sequence_.arrived == 0) {
      self.sequence_.last = sequence - 1;  // judged from the first one in the window
      self.first_arrival_ = now;
    } else {
      const int64_t gap = std::chrono::duration_cast<std::chrono::microseconds>(now - self.last_arrival_).count();
      self.window_.longest_excess_us =
          std::max(self.window_.longest_excess_us, gap - (record->timestamp_us - self.last_device_us_));
    }
    self.sequence_.add(sequence);
    self.last_arrival_ = now;
    self.last_device_us_ = record->timestamp_us;
  }
  static void on_head_pose(const kavri_head_pose_t*, void* user) { ++static_cast<JudgedGaze*>(user)->head_poses_; }

  std::atomic<uint32_t> arrived_{0};
  std::atomic<uint32_t> head_poses_{0};
  std::mutex mutex_;
  bool judged_ = false;
  SequenceCheck sequence_;
  Window window_;
  std::chrono::steady_clock::time_point first_arrival_{}, last_arrival_{};
  int64_t last_device_us_ = 0;
};

// Holds the module's reconnection thread once between its look at the flags
// and its wait, until the test has landed a wake-up in that window.
class WakeWindow {
 public:
  // Given to the module before it starts: its thread passes until armed.
  static void install(platmod_t* module) { module->services_before_wait = &WakeWindow::hold; }
  // Arms the hold and walks the idle thread through its loop into it.
  static void enter(platmod_t* module) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      armed_ = true;
      held_ = released_ = false;
    }
    sif_simp_event_signal(module->services_wake);
  }
  static bool held() {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::seconds(20), [] { return held_; });
  }
  static void release() {
    std::lock_guard<std::mutex> hold(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  static void hold(platmod_t*) {
    std::unique_lock<std::mutex> hold(mutex_);
    if (!armed_) return;
    armed_ = false;
    held_ = true;
    changed_.notify_all();
    changed_.wait(hold, [] { return released_; });
  }
  static inline std::mutex mutex_;
  static inline std::condition_variable changed_;
  static inline bool armed_ = false, held_ = false, released_ = false;
};

// Whether the thread `tid` of this process sleeps (its state 'S').
bool sleeping(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t name_end = text.rfind(')');
  return name_end != std::string::npos && name_end + 2 < text.size() && text[name_end + 2] == 'S';
}

class PlatmodLocalService : public PlatmodTest {
 protected:
  void start_with(uint32_t features) {
    ASSERT_TRUE(service_.set_features(features));
    ASSERT_TRUE(service_.start()) << service_.error();
    ASSERT_EQ(create_and_start(), PLATMOD_ERROR_NO_ERROR);
    ASSERT_EQ(module_->services_up, 1) << "the module found the service";
    service_.wait_for_requests(1);
  }
  // The service's requests after its initialize exchanges, as "tag" or
  // "tag:started/stopped" for stream-status announcements.
  std::vector<std::string> service_requests() {
    std::vector<std::string> seen;
    for (const VespPeerEvent& e : service_.requests()) {
      if (e.tag == kInitialize) continue;
      seen.push_back(std::to_string(e.tag));
      if (e.tag == kStreamStatus && e.fields.size() == 2) seen.back() += ":" + e.fields[0] + "/" + e.fields[1];
    }
    return seen;
  }
  // Waits on the service's subscription connection and pumps the module
  // until `count` head-pose records arrived.
  bool pump_head_poses(size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (head_poses_.size() < count && std::chrono::steady_clock::now() < deadline) {
      platmod_transports_t transports{};
      if (platmod_get_wait_objects(module_, &transports) != PLATMOD_ERROR_NO_ERROR) return false;
      if (transports.services_subscription) {
        int ready = -1;
        transport_wait(&transports.services_subscription, 1, 100000, &ready);
      }
      platmod_release_wait_objects(module_);
      if (platmod_process(module_, 0) != PLATMOD_ERROR_NO_ERROR) return false;
    }
    return head_poses_.size() >= count;
  }

  // A try of the module's to reach a service that stopped answering, as the
  // service sees it hang: on the command connection's handshake, or on the
  // initialize request.
  static bool hung_try(const VespPeerEvent& e, VespServicePeer::Mute mute) {
    return mute == VespServicePeer::Mute::handshakes ? e.kind == VespPeerEvent::connected && e.mode == 10001
                                                     : e.kind == VespPeerEvent::request && e.tag == kInitialize;
  }
  // The module's own flag, which its reconnection thread clears.
  bool service_lost() const { return __atomic_load_n(&module_->services_lost, __ATOMIC_RELAXED) != 0; }

  bool service_asked(const std::string& request) {
    for (const std::string& seen : service_requests())
      if (seen == request) return true;
    return false;
  }
  size_t lines_with(const std::string& part) const {
    size_t count = 0;
    for (const ApiLogLine& line : capture_.lines()) count += line.text.find(part) != std::string::npos ? 1 : 0;
    return count;
  }
  // Pumps as the device engine does until `done` holds; false when a pump
  // step fails or the deadline passes.
  template <class Done>
  bool pump_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      platmod_transports_t transports{};
      if (platmod_get_wait_objects(module_, &transports) != PLATMOD_ERROR_NO_ERROR) return false;
      transport_wait_object_t* objects[3] = {transports.main_channel, transports.wanted,
                                             transports.services_subscription};
      int ready = -1;
      if (transports.lock_obtained) transport_wait(objects, transports.services_subscription ? 3 : 2, 10000, &ready);
      platmod_release_wait_objects(module_);
      if (platmod_process(module_, 0) != PLATMOD_ERROR_NO_ERROR) return false;
    }
    return true;
  }

  // A device on the tracker, which sends sequenced gaze at `rate_hz`, with
  // the service answering every feature; its gaze and head pose go to
  // `seen`, pumped on a thread of its own as an application does, and gaze
  // is flowing.
  void start_gaze_beside_the_service(uint32_t rate_hz, JudgedGaze& seen) {
    ASSERT_TRUE(peer_.script_stream(sequenced_gaze(rate_hz, 0)));
    ASSERT_TRUE(service_.set_features(kEveryFeature));
    ASSERT_TRUE(service_.start()) << service_.error();
    ASSERT_EQ(kavri_device_create(capture_.api, peer_.url().c_str(), KAVRI_FIELD_OF_USE_INTERACTIVE, &device_),
              KAVRI_ERROR_NO_ERROR);
    ASSERT_TRUE(seen.subscribe(device_));
    pump_ = std::thread([this] {
      while (!stop_pump_) {
        kavri_wait_for_callbacks(1, &device_);
        gaps_.pass();
        if (kavri_device_process_callbacks(device_) != KAVRI_ERROR_NO_ERROR) ++failed_steps_;
      }
    });
    EXPECT_TRUE(wait_until([&] { return seen.arrived() > 100; }));
  }
  void stop_pump_and_destroy_device() {
    stop_pump_ = true;
    if (pump_.joinable()) pump_.join();
    if (device_) {
      EXPECT_EQ(kavri_device_destroy(device_), KAVRI_ERROR_NO_ERROR);
    }
    device_ = nullptr;
    EXPECT_EQ(failed_steps_, 0) << "no pump step failed";
  }
  // Also after a failed assertion.
  void TearDown() override {
    stop_pump_and_destroy_device();
    PlatmodTest::TearDown();
  }
  template <class Done>
  static bool wait_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
  }

  VespServicePeer service_{"velmoservices"};
  std::vector<platmod_stream_head_pose_t> head_poses_;
  kavri_device_t* device_ = nullptr;
  std::thread pump_;
  std::atomic<bool> stop_pump_{false};
  std::atomic<int> failed_steps_{0};
  PumpGaps gaps_;  // written by the pump; read once it has stopped
};

TEST_F(PlatmodLocalService, HeadPoseIsListedAnnouncedAndMovedIntoTheDisplaysFrame) {
  // An upright display centred on (0, 1, 0): positions move by (0, -1, 0).
  ASSERT_TRUE(peer_.set_device_value(1430, LegacyPayload().point3d(-1, 2, 0).point3d(1, 2, 0).point3d(-1, 0, 0)));
  start_with(kEveryFeature);
  const std::vector<uint32_t> streams(record_->streams.values, record_->streams.values + record_->streams.count);
  EXPECT_EQ(streams, (std::vector<uint32_t>{0, 1, 4, 5, 6, 7}));
  EXPECT_TRUE(platmod_vlp_supports_stream(module_, KAVRI_STREAM_ID_HEAD_POSE));

  ASSERT_EQ(platmod_stream_head_pose_subscribe(module_, 0, on_head_pose, &head_poses_), PLATMOD_ERROR_NO_ERROR);
  EXPECT_EQ(platmod_stream_head_pose_subscribe(module_, 0, on_head_pose, &head_poses_),
            PLATMOD_ERROR_ALREADY_SUBSCRIBED);
  vesp_op_subscription_headpose_t sample{};
  sample.timestamp = 123456789;
  sample.position[0] = 10, sample.position[1] = 20, sample.position[2] = 30;
  sample.rotation[0] = 0.5f, sample.rotation[1] = 0.25f, sample.rotation[2] = 0.125f;
  sample.position_validity = 1;
  sample.rotation_validity[0] = 1, sample.rotation_validity[1] = 0, sample.rotation_validity[2] = 1;
  ASSERT_TRUE(service_.push_headpose(1, sample)) << service_.error();
  ASSERT_TRUE(pump_head_poses(1));
  const platmod_stream_head_pose_t& got = head_poses_[0];
  EXPECT_EQ(got.timestamp_us, 123456789);
  EXPECT_EQ(got.position_validity, 1u);
  EXPECT_FLOAT_EQ(got.position[0], 10);
  EXPECT_FLOAT_EQ(got.position[1], 19);
  EXPECT_FLOAT_EQ(got.position[2], 30);
  EXPECT_EQ(got.rotation_validity[0], 1u);
  EXPECT_EQ(got.rotation_validity[1], 0u);
  EXPECT_EQ(got.rotation_validity[2], 1u);
  EXPECT_FLOAT_EQ(got.rotation[0], 0.5f);
  EXPECT_FLOAT_EQ(got.rotation[2], 0.125f);

  ASSERT_EQ(platmod_stream_head_pose_unsubscribe(module_, 0), PLATMOD_ERROR_NO_ERROR);
  EXPECT_EQ(platmod_stream_head_pose_unsubscribe(module_, 0), PLATMOD_ERROR_NO_ERROR) << "empty slot";
  // Started, then announced; announced as stopped, then stopped.
  EXPECT_EQ(service_requests(), (std::vector<std::string>{"4", "26:13/-", "26:-/13", "6"}));
}

TEST_F(PlatmodLocalService, StreamStatusIsAnnouncedAtSubscribeUnsubscribeAndReconnect) {
  start_with(kEveryFeature);
  ASSERT_EQ(platmod_stream_head_pose_subscribe(module_, 0, on_head_pose, &head_poses_), PLATMOD_ERROR_NO_ERROR);
  ASSERT_EQ(platmod_stream_gaze_point_subscribe(module_, 0, on_gaze_point, nullptr), PLATMOD_ERROR_NO_ERROR);
  // The device engine's streams are announced only by a reconnection.
  ASSERT_EQ(platmod_vlp_foveated_rendering_gaze_point_subscribe(module_, on_foveated, nullptr), KAVRI_ERROR_NO_ERROR);
  ASSERT_EQ(platmod_vlp_gaze_raw_subscribe(module_, on_raw, nullptr), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(service_requests(), (std::vector<std::string>{"4", "26:13/-", "26:1/-"}));

  ASSERT_EQ(platmod_stream_gaze_point_unsubscribe(module_, 0), PLATMOD_ERROR_NO_ERROR);
  EXPECT_EQ(service_requests().back(), "26:-/1");

  // A restarted service: the module reconnects to both. The connection
  // empties the service's own slots, so only the device engine's streams
  // are announced, in the module's order (not by id), and head pose, which
  // nobody holds any more, is not started again.
  service_.clear_events();
  ASSERT_TRUE(service_.restart()) << service_.error();
  ASSERT_EQ(platmod_reconnect(module_), PLATMOD_ERROR_NO_ERROR);
  EXPECT_EQ(service_requests(), (std::vector<std::string>{"26:6,5/-"}));

  // Head pose subscribed again: the next connection empties its slot
  // before the announcement again.
  service_.clear_events();
  ASSERT_EQ(platmod_stream_head_pose_subscribe(module_, 0, on_head_pose, &head_poses_), PLATMOD_ERROR_NO_ERROR);
  ASSERT_EQ(platmod_reconnect(module_), PLATMOD_ERROR_NO_ERROR);
  EXPECT_EQ(service_requests(), (std::vector<std::string>{"4", "26:13/-", "26:6,5/-"}));

  // The service gone: the tracker reconnects without it.
  service_.stop();
  EXPECT_EQ(platmod_reconnect(module_), PLATMOD_ERROR_NO_ERROR);
}

// The service killed under a gaze stream: the pump goes on with gaze and
// says once that the service is gone, the service's features fail, the
// tracker reconnects without it, and the pump brings the service back with
// head pose for its subscriber; unsubscribing stops head pose there.
TEST_F(PlatmodLocalService, ALostServiceCostsOnlyWhatItServesAndComesBack) {
  LegacyStreamScript gaze;
  gaze.message_id = stream_message(1);
  gaze.rate_hz = 500;
  ASSERT_TRUE(peer_.script_stream(gaze));
  start_with(kEveryFeature);
  int gaze_points = 0;
  ASSERT_EQ(platmod_stream_gaze_point_subscribe(module_, 0, count_gaze_point, &gaze_points), PLATMOD_ERROR_NO_ERROR);
  ASSERT_EQ(platmod_stream_head_pose_subscribe(module_, 0, on_head_pose, &head_poses_), PLATMOD_ERROR_NO_ERROR);
  ASSERT_TRUE(pump_until([&] { return gaze_points > 0; }));

  service_.stop();
  ASSERT_TRUE(pump_until([&] { return service_lost(); })) << "every pump step succeeds";
  // Long enough for the module to try the service again, in vain.
  const auto lost_at = std::chrono::steady_clock::now();
  int at_loss = gaze_points;
  ASSERT_TRUE(pump_until([&] {
    return gaze_points > at_loss + 100 && std::chrono::steady_clock::now() - lost_at > std::chrono::milliseconds(1500);
  }));
  EXPECT_EQ(lines_with("lost the local service"), 1u) << "said once";
  kavri_display_info_t info{};
  EXPECT_EQ(platmod_vlp_get_display_info(module_, &info), KAVRI_ERROR_CONNECTION_FAILED);
  EXPECT_NE(platmod_vlp_send_statistics(module_, "key", "value"), KAVRI_ERROR_NO_ERROR);

  ASSERT_EQ(platmod_reconnect(module_), PLATMOD_ERROR_NO_ERROR) << "the tracker reconnects without the service";
  // The connection emptied the service's slots: it subscribes again, and
  // head pose waits for the service.
  ASSERT_EQ(platmod_stream_gaze_point_subscribe(module_, 0, count_gaze_point, &gaze_points), PLATMOD_ERROR_NO_ERROR);
  ASSERT_EQ(platmod_stream_head_pose_subscribe(module_, 0, on_head_pose, &head_poses_), PLATMOD_ERROR_NO_ERROR);
  at_loss = gaze_points;
  ASSERT_TRUE(pump_until([&] { return gaze_points > at_loss + 100; }));

  service_.clear_events();
  ASSERT_TRUE(service_.restart()) << service_.error();
  // The module's thread finds it, starts head pose again and then hands the
  // connection over.
  ASSERT_TRUE(pump_until([&] { return service_asked("4") && !service_lost(); }))
      << "head pose started again for its subscriber";
  vesp_op_subscription_headpose_t sample{};
  sample.timestamp = 77;
  ASSERT_TRUE(service_.push_headpose(1, sample)) << service_.error();
  ASSERT_TRUE(pump_head_poses(1));
  EXPECT_EQ(head_poses_.back().timestamp_us, 77);
  EXPECT_TRUE(pump_until([&] { return service_asked("26:13,1/-"); }))
      << "the filled streams announced to the service that came back";
  ASSERT_EQ(platmod_stream_head_pose_unsubscribe(module_, 0), PLATMOD_ERROR_NO_ERROR);
  EXPECT_TRUE(service_asked("6")) << "unsubscribing stops head pose at the service";
}

// The same at the device engine, as an application sees it: gaze pumped on
// a thread of its own at 1200 Hz while the service is killed, the device
// reconnected and the service restarted. Gaps are judged by the pump's own
// longest absence, as every pump test here.
TEST_F(PlatmodLocalService, AKilledServiceLeavesADevicesGazeFlowing) {
  constexpr uint32_t kRateHz = 1200;
  // The samples between the kill and the reconnection are the ones judged.
  JudgedGaze seen;
  ASSERT_NO_FATAL_FAILURE(start_gaze_beside_the_service(kRateHz, seen));
  kavri_device_t* device = device_;
  const auto wait = [](auto done) { return wait_until(done); };
  seen.open_window();
  service_.stop();
  const auto killed_at = std::chrono::steady_clock::now();
  // A second of gaze at least, and time for the module to try the service again.
  EXPECT_TRUE(wait([&] {
    return seen.arrived_in_window() > kRateHz &&
           std::chrono::steady_clock::now() - killed_at > std::chrono::milliseconds(1500);
  }));
  kavri_display_info_t info{};
  EXPECT_EQ(kavri_get_display_info(device, &info), KAVRI_ERROR_CONNECTION_FAILED);
  const JudgedGaze::Window away = seen.close_window();
  EXPECT_EQ(kavri_device_reconnect(device), KAVRI_ERROR_NO_ERROR) << "without the service";
  const uint32_t before_restart = seen.arrived();
  EXPECT_TRUE(wait([&] { return seen.arrived() > before_restart + 100; })) << "gaze after the reconnection";

  service_.clear_events();
  ASSERT_TRUE(service_.restart()) << service_.error();
  EXPECT_TRUE(wait([&] { return service_asked("4"); })) << "head pose started again for the device";
  vesp_op_subscription_headpose_t sample{};
  sample.timestamp = 5;
  EXPECT_TRUE(service_.push_headpose(1, sample)) << service_.error();
  EXPECT_TRUE(wait([&] { return seen.head_poses() > 0; })) << "head pose back";
  stop_pump_and_destroy_device();

  EXPECT_EQ(lines_with("lost the local service"), 1u) << "head pose's loss said once";
  EXPECT_EQ(away.out_of_order, 0u);
  RecordProperty("samples_dropped", static_cast<int>(away.skipped));
  RecordProperty("longest_pump_gap_ms", static_cast<int>(gaps_.longest_ms()));
  RecordProperty("longest_gaze_gap_beyond_the_trackers_ms", static_cast<int>(away.longest_excess_us / 1000));
  if (gaps_.in_time()) {
    EXPECT_EQ(away.skipped, 0u) << "the pump came back within " << gaps_.longest_ms() << " ms";
    EXPECT_LE(away.longest_excess_us, 100000) << "gaze gap while the service was away";
  }
}

// A service that stops answering, as a hung process does: its connections
// break, and every try to reach it again meets a listener that accepts and
// answers nothing, or one that answers the handshakes and no request. Gaze
// is pumped on a thread of its own at 1200 Hz while tries hang, judged by
// the tracker's sequence column and clock; then the service answers again
// and head pose comes back.
TEST_F(PlatmodLocalService, AServiceThatStopsAnsweringCostsGazeNothing) {
  constexpr uint32_t kRateHz = 1200;
  JudgedGaze seen;
  ASSERT_NO_FATAL_FAILURE(start_gaze_beside_the_service(kRateHz, seen));
  const auto wait = [](auto done) { return wait_until(done); };
  Responsiveness machine;

  using Mute = VespServicePeer::Mute;
  const struct {
    Mute mute;
    std::string name;
    size_t hung_tries;  // tries seen hanging before the window closes
  } phases[] = {{Mute::handshakes, "handshakes", 3}, {Mute::requests, "requests", 2}};
  for (const auto& phase : phases) {
    SCOPED_TRACE(phase.name);
    service_.clear_events();
    ASSERT_TRUE(service_.mute(phase.mute));
    seen.open_window();
    machine.restart();
    ASSERT_TRUE(service_.close_all());
    const auto hung = [&] {
      size_t count = 0;
      for (const VespPeerEvent& e : service_.events()) count += hung_try(e, phase.mute);
      return count;
    };
    EXPECT_TRUE(wait([&] { return hung() >= phase.hung_tries; })) << "the module tried the service again";
    const JudgedGaze::Window window = seen.close_window();
    const double rate = window.seconds > 0 ? (window.arrived - 1) / window.seconds / kRateHz : 0;
    EXPECT_EQ(window.out_of_order, 0u);
    EXPECT_GT(window.seconds, 1.0) << "gaze went on while the tries hung";
    RecordProperty("rate_percent_" + phase.name, static_cast<int>(rate * 100));
    RecordProperty("longest_gaze_gap_beyond_the_trackers_ms_" + phase.name,
                   static_cast<int>(window.longest_excess_us / 1000));
    if (machine.responsive()) {
      EXPECT_EQ(window.skipped, 0u) << "no sample lost";
      EXPECT_GE(rate, 0.99) << "gaze kept its rate";
      EXPECT_LE(window.longest_excess_us, 100000) << "gaze gap while a try hung";
      EXPECT_EQ(lines_with("Dropped"), 0u) << "no ring dropped a sample";
    } else {
      std::printf("machine too busy to judge timings (overslept %lld ms)\n",
                  static_cast<long long>(machine.longest_oversleep_ms()));
    }

    // The service answers again: head pose is started again and arrives.
    service_.clear_events();
    ASSERT_TRUE(service_.mute(Mute::none));
    EXPECT_TRUE(wait([&] { return service_asked("4"); })) << "head pose started again";
    const uint32_t poses = seen.head_poses();
    vesp_op_subscription_headpose_t sample{};
    sample.timestamp = 5;
    EXPECT_TRUE(service_.push_headpose(1, sample)) << service_.error();
    EXPECT_TRUE(wait([&] { return seen.head_poses() > poses; })) << "head pose back";
  }
  stop_pump_and_destroy_device();
}

// Stopping the module while a try hangs on a service that stopped
// answering: the try gives up at once rather than at its deadline (a minute
// here), its thread is joined and nothing it took is kept.
TEST_F(PlatmodLocalService, StoppingWhileATryHangsNeitherWaitsForItsDeadlineNorLeaks) {
  using Mute = VespServicePeer::Mute;
  for (const Mute mute : {Mute::handshakes, Mute::requests}) {
    SCOPED_TRACE(mute == Mute::handshakes ? "handshakes unanswered" : "requests unanswered");
    const size_t live_before = capture_.allocator.live();
    ASSERT_TRUE(service_.set_features(kEveryFeature));
    ASSERT_TRUE(service_.start()) << service_.error();
    ASSERT_EQ(create(peer_.url()), PLATMOD_ERROR_NO_ERROR);
    module_->services_deadline_ms = 60000;
    ASSERT_EQ(start(), PLATMOD_ERROR_NO_ERROR);
    ASSERT_EQ(module_->services_up, 1);
    ASSERT_EQ(platmod_stream_head_pose_subscribe(module_, 0, on_head_pose, &head_poses_), PLATMOD_ERROR_NO_ERROR);

    service_.clear_events();
    ASSERT_TRUE(service_.mute(mute));
    ASSERT_TRUE(service_.close_all());
    ASSERT_TRUE(pump_until([&] { return service_lost(); }));
    EXPECT_TRUE(service_.wait_for([&](const std::vector<VespPeerEvent>& events) {
      return std::any_of(events.begin(), events.end(), [&](const VespPeerEvent& e) { return hung_try(e, mute); });
    })) << "a try hangs";

    auto stopped = std::async(std::launch::async, [this] { stop(); });
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the stop waited for the try's deadline";
    stopped.get();
    EXPECT_EQ(capture_.allocator.live(), live_before) << "the try left nothing behind";
    service_.stop();
  }
}

// A wake-up that lands after the reconnection thread has read its flags and
// before it waits still ends that wait: a loss found then is sought at once,
// and a stop then ends the thread (the thread is held in that window until
// the wake-up has landed, so the window is certain).
TEST_F(PlatmodLocalService, AWakeUpBetweenTheThreadsLookAndItsWaitIsNeverLost) {
  ASSERT_TRUE(service_.set_features(kEveryFeature));
  ASSERT_TRUE(service_.start()) << service_.error();
  ASSERT_EQ(create(peer_.url()), PLATMOD_ERROR_NO_ERROR);
  WakeWindow::install(module_);
  ASSERT_EQ(start(), PLATMOD_ERROR_NO_ERROR);
  ASSERT_TRUE(module_->services_thread);

  // A loss: the thread tries the service again at once, which answers.
  service_.clear_events();
  WakeWindow::enter(module_);
  ASSERT_TRUE(WakeWindow::held());
  kavri_platmod::lose_services(module_, "test");
  WakeWindow::release();
  EXPECT_TRUE(wait_until([&] { return !service_lost(); })) << "the lost service was sought";
  EXPECT_TRUE(service_.wait_for_requests(1)) << "and reached again";

  // A stop: it ends the thread rather than waiting on its join for ever.
  WakeWindow::enter(module_);
  ASSERT_TRUE(WakeWindow::held());
  platmod_t* const module = module_;
  sif_event* const wake = module->services_wake;
  std::atomic<pid_t> stopper{0};
  auto stopped = std::async(std::launch::async, [&] {
    stopper = static_cast<pid_t>(syscall(SYS_gettid));
    EXPECT_EQ(platmod_stop(module), PLATMOD_ERROR_NO_ERROR);
  });
  // The stop has signalled once it sleeps in its join, its first wait.
  EXPECT_TRUE(wait_until([&] {
    return __atomic_load_n(&module->services_stopping, __ATOMIC_RELAXED) != 0 && stopper != 0 && sleeping(stopper);
  }));
  WakeWindow::release();
  const bool ended = stopped.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(ended) << "the stop's wake-up was lost";
  if (!ended) sif_simp_event_signal(wake);  // lets the join end, so the test can
  stopped.get();
  started_ = false;  // stopped here; the fixture destroys it
}

TEST_F(PlatmodLocalService, AServiceThatOffersNothingLeavesItsBranchesOut) {
  start_with(0);
  const std::vector<uint32_t> streams(record_->streams.values, record_->streams.values + record_->streams.count);
  EXPECT_EQ(streams, (std::vector<uint32_t>{0, 4, 5, 6, 7})) << "no head pose";
  EXPECT_FALSE(platmod_vlp_supports_stream(module_, KAVRI_STREAM_ID_HEAD_POSE));
  EXPECT_EQ(platmod_stream_head_pose_subscribe(module_, 0, on_head_pose, &head_poses_), PLATMOD_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(platmod_stream_gaze_point_subscribe(module_, 0, on_gaze_point, nullptr), PLATMOD_ERROR_NO_ERROR);
  kavri_display_info_t info{};
  EXPECT_EQ(platmod_vlp_get_display_info(module_, &info), KAVRI_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(platmod_vlp_send_statistics(module_, "key", "value"), KAVRI_ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(service_requests().empty()) << "nothing is asked of a feature the service does not offer";
}

TEST_F(PlatmodLocalService, DisplayInformationAndItsFailures) {
  ASSERT_TRUE(service_.set_display("Display \xc3\xa9 1", 1920, 4294967295u));
  start_with(kEveryFeature);
  kavri_display_info_t info{};
  ASSERT_EQ(platmod_vlp_get_display_info(module_, &info), KAVRI_ERROR_NO_ERROR);
  EXPECT_STREQ(info.name, "Display \xc3\xa9 1");
  EXPECT_EQ(info.first_value, 1920);
  EXPECT_EQ(static_cast<uint32_t>(info.second_value), 4294967295u) << "passed on unchanged";

  // The service's operation errors, through the client's and the module's tables.
  const struct {
    uint32_t operation_error;
    kavri_error_t expected;
  } cases[] = {{1, KAVRI_ERROR_CONNECTION_FAILED}, {2, KAVRI_ERROR_NOT_SUPPORTED},
               {3, KAVRI_ERROR_CONNECTION_FAILED}, {4, KAVRI_ERROR_ALREADY_SUBSCRIBED},
               {5, KAVRI_ERROR_NOT_SUBSCRIBED},    {7, KAVRI_ERROR_OPERATION_FAILED}};
  const size_t lines = capture_.lines().size();
  for (const auto& c : cases) {
    ASSERT_TRUE(service_.set_operation_error(kDisplayInfo, c.operation_error));
    EXPECT_EQ(platmod_vlp_get_display_info(module_, &info), c.expected) << c.operation_error;
  }
  ASSERT_TRUE(service_.set_operation_error(kDisplayInfo, 0));
  ASSERT_TRUE(service_.fault_close());  // the connection closed unanswered
  EXPECT_EQ(platmod_vlp_get_display_info(module_, &info), KAVRI_ERROR_CONNECTION_FAILED);
  EXPECT_EQ(capture_.lines().size(), lines) << "display information logs nothing";
}

TEST_F(PlatmodLocalService, StatisticsReachTheServiceAndItsRefusalsMap) {
  start_with(kEveryFeature);
  const std::string longest(255, 'k'), value(255, 'v');
  ASSERT_EQ(platmod_vlp_send_statistics(module_, longest.c_str(), value.c_str()), KAVRI_ERROR_NO_ERROR);
  ASSERT_EQ(platmod_vlp_send_statistics(module_, "sessions", ""), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(platmod_vlp_send_statistics(module_, (longest + "k").c_str(), "v"), KAVRI_ERROR_INVALID_PARAMETER);
  std::vector<std::pair<std::string, std::string>> sent;
  for (const VespPeerEvent& e : service_.requests())
    if (e.tag == kStatistics && e.fields.size() == 2) sent.emplace_back(text_of(e.fields[0]), text_of(e.fields[1]));
  EXPECT_EQ(sent, (std::vector<std::pair<std::string, std::string>>{{longest, value}, {"sessions", ""}}))
      << "the refused key was not sent";

  const struct {
    uint32_t operation_error;
    kavri_error_t expected;
  } cases[] = {{2, KAVRI_ERROR_NOT_SUPPORTED}, {1, KAVRI_ERROR_INTERNAL}, {4, KAVRI_ERROR_INTERNAL}};
  for (const auto& c : cases) {
    ASSERT_TRUE(service_.set_operation_error(kStatistics, c.operation_error));
    EXPECT_EQ(platmod_vlp_send_statistics(module_, "k", "v"), c.expected) << c.operation_error;
  }
  EXPECT_TRUE(logged("platmod_vlp_send_statistics")) << "statistics failures are logged";
}

// The same branches from the device engine: a device on the legacy URL
// subscribes head pose through the embedded service, its pump reads the
// service's subscription connection, and the legacy operations reach the
// service.
TEST_F(PlatmodLocalService, TheDeviceEngineReachesTheServiceThroughTheModule) {
  ASSERT_TRUE(peer_.set_device_value(1430, LegacyPayload().point3d(-1, 2, 0).point3d(1, 2, 0).point3d(-1, 0, 0)));
  ASSERT_TRUE(service_.set_features(kEveryFeature));
  ASSERT_TRUE(service_.set_display("Display 2", 7, 9));
  ASSERT_TRUE(service_.start()) << service_.error();
  kavri_device_t* device = nullptr;
  ASSERT_EQ(kavri_device_create(capture_.api, peer_.url().c_str(), KAVRI_FIELD_OF_USE_INTERACTIVE, &device),
            KAVRI_ERROR_NO_ERROR);
  std::vector<kavri_head_pose_t> poses;
  ASSERT_EQ(kavri_head_pose_subscribe(
                device, [](const kavri_head_pose_t* pose, void* user) {
                  static_cast<std::vector<kavri_head_pose_t>*>(user)->push_back(*pose);
                },
                &poses),
            KAVRI_ERROR_NO_ERROR);
  vesp_op_subscription_headpose_t sample{};
  sample.timestamp = 1000;
  sample.position[0] = 1, sample.position[1] = 2, sample.position[2] = 3;
  sample.position_validity = 1;
  ASSERT_TRUE(service_.push_headpose(1, sample)) << service_.error();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (poses.empty() && std::chrono::steady_clock::now() < deadline) {
    kavri_wait_for_callbacks(1, &device);
    ASSERT_EQ(kavri_device_process_callbacks(device), KAVRI_ERROR_NO_ERROR);
  }
  ASSERT_EQ(poses.size(), 1u);
  EXPECT_EQ(poses[0].position_validity, 1u);
  EXPECT_FLOAT_EQ(poses[0].position_xyz[1], 1.0f) << "moved into the display's frame";
  EXPECT_FLOAT_EQ(poses[0].position_xyz[2], 3.0f);

  kavri_display_info_t info{};
  ASSERT_EQ(kavri_get_display_info(device, &info), KAVRI_ERROR_NO_ERROR);
  EXPECT_STREQ(info.name, "Display 2");
  EXPECT_EQ(info.second_value, 9);
  EXPECT_EQ(kavri_send_statistics(device, "key", "value"), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(kavri_head_pose_unsubscribe(device), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(kavri_device_destroy(device), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(service_requests(), (std::vector<std::string>{"4", "26:13/-", "9", "50", "26:-/13", "6"}));
}

}  // namespace
}  // namespace kavri_test
