// The research interface on a simulated legacy eye tracker, served in
// process through the embedded runtime service: getting it by address, a
// screen-based calibration and its calibration-mode notifications, gaze and
// the sync port's external signal across a restart of the tracker, the track
// box, eye tracking modes over illumination modes, and trackers found by the
// local browser and by a zero-configuration announcement.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "clients/velmo/src/core/legacy_vlp/platmod_legacy_vlp.h"
#include "kavri/kavri_research.h"
#include "kavri/kavri_research_calibration.h"
#include "kavri/kavri_research_settings.h"
#include "research/eyetracker.h"
#include "research/kavri_orv_internal.h"
#include "research/kavri_time.h"
#include "tests/peers/legacy_tracker_peer.h"
#include "tests/peers/legacy_tracker_peer/tracker_scripts.h"
#include "tests/peers/zeroconf_peer.h"
#include "tests/research/log_lines.h"
#include "tests/research/tracker_fixture.h"

namespace kavri_test {
namespace {

constexpr uint32_t kStreamTypes = 1200;
constexpr uint32_t kStreamColumns = 1210;
constexpr uint32_t kDeviceInfo = 1420;
constexpr uint32_t kDisplayArea = 1430;
constexpr uint32_t kTrackBox = 1400;
constexpr uint32_t kCapabilities = 1350;
constexpr uint32_t kLowBlink = 1920;
constexpr uint32_t kIlluminationMode = 2010;
constexpr uint32_t kIlluminationSet = 2020;
constexpr uint32_t kIlluminationModes = 2030;

std::string text(int (*getter)(KavriResearchEyeTracker*, char**), KavriResearchEyeTracker* tracker) {
  char* value = nullptr;
  if (getter(tracker, &value) != KAVRI_ORV_STATUS_OK || !value) return "<failed>";
  std::string copy = value;
  kavri_research_free_string(value);
  return copy;
}

// The tracker's gaze stream at 100 Hz, both eyes at the display's middle,
// with a running sequence number in `sequence_column` (0: none).
LegacyStreamScript gaze_script(uint32_t sequence_column = 0) {
  LegacyStreamScript gaze;
  gaze.message_id = stream_message(1);
  gaze.rate_hz = 100;
  gaze.sequence_column = sequence_column;
  gaze.extra_column_count = kGazeEyeColumnCount;
  gaze.extra_columns = gaze_eye_columns();
  return gaze;
}

// The lost and restored notifications among those received, in order.
std::vector<int32_t> connection_notes(Records<KavriOrvNotification>& notes) {
  std::vector<int32_t> types;
  for (const KavriOrvNotification& n : notes.all())
    if (n.notification_type == EYETRACKER_NOTIFICATION_CONNECTION_LOST ||
        n.notification_type == EYETRACKER_NOTIFICATION_CONNECTION_RESTORED)
      types.push_back(n.notification_type);
  return types;
}

// How far ahead of the host's the streaming trackers' device clocks run.
constexpr int64_t kStreamingAheadUs = 5'000'000;

// A tracker with the gaze stream, its own serial number, in front of a
// 500 x 300 mm screen (top left, top right, bottom left).
bool start_tracker(LegacyTrackerPeer& peer, const std::string& serial) {
  return peer.set_answer(kStreamTypes, 0, stream_types_payload({1})) &&
         peer.set_answer(kStreamColumns, 0, stream_columns_payload({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13})) &&
         peer.set_answer(kDeviceInfo, 0, device_info_payload(serial, "gen 1")) &&
         peer.set_device_value(kDisplayArea,
                               LegacyPayload().point3d(-250, 300, 0).point3d(250, 300, 0).point3d(-250, 0, 0)) &&
         peer.start();
}

class ResearchLegacyTracker : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(start_tracker(peer_, "LEGACY1")) << peer_.error();
    ASSERT_EQ(kavri_orv_initialize(), KAVRI_ORV_STATUS_OK);
  }
  void TearDown() override {
    if (kavri_orv_initialized) {
      EXPECT_EQ(kavri_orv_terminate(), KAVRI_ORV_STATUS_OK);
    }
  }
  KavriResearchEyeTracker* connect() {
    KavriResearchEyeTracker* tracker = nullptr;
    EXPECT_EQ(kavri_research_get_eyetracker(peer_.url().c_str(), &tracker), KAVRI_ORV_STATUS_OK);
    return tracker;
  }
  // The tracker at the peer's address with its gaze and notifications
  // recorded; null when any step failed.
  static KavriResearchEyeTracker* recorded(const LegacyTrackerPeer& peer, Records<KavriResearchGazeData>& samples,
                                           Records<KavriOrvNotification>& notes) {
    KavriResearchEyeTracker* tracker = nullptr;
    const bool ok =
        kavri_research_get_eyetracker(peer.url().c_str(), &tracker) == KAVRI_ORV_STATUS_OK &&
        kavri_research_subscribe_to_notifications(tracker, Records<KavriOrvNotification>::callback, &notes) ==
            KAVRI_ORV_STATUS_OK &&
        kavri_research_subscribe_to_gaze_data(tracker, Records<KavriResearchGazeData>::callback, &samples) ==
            KAVRI_ORV_STATUS_OK;
    return ok ? tracker : nullptr;
  }
  // The peer started with this gaze script, its device clock kStreamingAheadUs
  // ahead of the host's, and its tracker's gaze and notifications recorded
  // until 20 samples came; null when any step failed.
  static KavriResearchEyeTracker* start_streaming(LegacyTrackerPeer& peer, const LegacyStreamScript& gaze,
                                                  const std::string& serial, Records<KavriResearchGazeData>& samples,
                                                  Records<KavriOrvNotification>& notes) {
    if (!peer.script_stream(gaze) || !peer.set_device_clock(kStreamingAheadUs) || !start_tracker(peer, serial))
      return nullptr;
    KavriResearchEyeTracker* tracker = recorded(peer, samples, notes);
    return tracker && samples.wait_for(20) ? tracker : nullptr;
  }
  size_t requests_of(uint32_t message_id) {
    size_t n = 0;
    for (const LegacyPeerEvent& e : peer_.requests()) n += e.message_id == message_id;
    return n;
  }

  LegacyTrackerPeer peer_;
};

TEST_F(ResearchLegacyTracker, GetsTheTrackerByItsLegacyAddress) {
  KavriResearchEyeTracker* tracker = connect();
  ASSERT_NE(tracker, nullptr);
  EXPECT_EQ(text(kavri_research_get_address, tracker), peer_.url());
  EXPECT_EQ(text(kavri_research_get_serial_number, tracker), "LEGACY1");
  EXPECT_EQ(text(kavri_research_get_model, tracker), "model");
  EXPECT_EQ(text(kavri_research_get_firmware_version, tracker), "1.2.3");
  KavriResearchEyeTracker* again = nullptr;
  ASSERT_EQ(kavri_research_get_eyetracker(peer_.url().c_str(), &again), KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(again, tracker) << "one object per address";
}

TEST_F(ResearchLegacyTracker, AScreenBasedCalibrationRuns) {
  KavriResearchEyeTracker* tracker = connect();
  ASSERT_NE(tracker, nullptr);
  ASSERT_EQ(kavri_research_screen_based_calibration_enter_calibration_mode(tracker), KAVRI_ORV_STATUS_OK);
  const float points[][2] = {{0.5f, 0.5f}, {0.1f, 0.1f}, {0.9f, 0.9f}};
  for (const auto& p : points)
    ASSERT_EQ(kavri_research_screen_based_calibration_collect_data(tracker, p[0], p[1]), KAVRI_ORV_STATUS_OK);
  ASSERT_EQ(kavri_research_screen_based_calibration_discard_data(tracker, 0.9f, 0.9f), KAVRI_ORV_STATUS_OK);
  KavriResearchCalibrationResult* result = nullptr;
  ASSERT_EQ(kavri_research_screen_based_calibration_compute_and_apply(tracker, &result), KAVRI_ORV_STATUS_OK);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->status, KAVRI_RESEARCH_CALIBRATION_SUCCESS);
  // The tracker's calibration, read back and parsed: the two points left,
  // each eye where the simulated tracker put it (left at half the point,
  // right half a display further).
  ASSERT_EQ(result->calibration_point_count, 2u);
  for (const float x : {0.5f, 0.1f}) {
    SCOPED_TRACE(x);
    const KavriResearchCalibrationPoint* point = nullptr;
    for (size_t i = 0; i < result->calibration_point_count; ++i)
      if (result->calibration_points[i].position_on_display_area.x == x) point = &result->calibration_points[i];
    ASSERT_NE(point, nullptr);
    ASSERT_EQ(point->calibration_sample_count, 1u);
    const KavriResearchCalibrationSample& sample = point->calibration_samples[0];
    EXPECT_FLOAT_EQ(sample.left_position_on_display_area.y, x / 2);
    EXPECT_FLOAT_EQ(sample.right_position_on_display_area.x, x / 2 + 0.5f);
    EXPECT_EQ(sample.left_validity, KAVRI_ORV_CALIBRATION_EYE_VALIDITY_VALID_AND_USED);
    EXPECT_EQ(sample.right_validity, KAVRI_ORV_CALIBRATION_EYE_VALIDITY_VALID_AND_USED);
  }
  kavri_research_free_screen_based_calibration_result(result);
  EXPECT_EQ(kavri_research_screen_based_calibration_leave_calibration_mode(tracker), KAVRI_ORV_STATUS_OK);
  // The tracker's own order: start, clear, three points, one removed, compute, stop.
  std::vector<uint32_t> steps;
  for (const LegacyPeerEvent& e : peer_.requests())
    if (e.message_id >= 1010 && e.message_id <= 1081) steps.push_back(e.message_id);
  EXPECT_EQ(steps, (std::vector<uint32_t>{1010, 1060, 1030, 1030, 1030, 1080, 1070, 1020}));
}

// Each calibration-mode call reaches a notification subscriber twice: once
// raised by the library on its execution thread, once from the tracker's own
// calibration-state notification on the stream pump thread. A tracker's
// notifications arrive in order on each of the two threads, so once the
// next call's pair is complete, nothing of the previous call is still on
// its way.
TEST_F(ResearchLegacyTracker, EachCalibrationModeCallIsNotifiedTwiceOnTwoThreads) {
  struct Seen {
    std::mutex mutex;
    std::vector<std::pair<int32_t, std::thread::id>> notes;
    static void callback(KavriOrvNotification* notification, void* self) {
      auto* seen = static_cast<Seen*>(self);
      std::lock_guard lock(seen->mutex);
      seen->notes.emplace_back(notification->notification_type, std::this_thread::get_id());
    }
    std::vector<std::thread::id> threads_of(int32_t type) {
      std::lock_guard lock(mutex);
      std::vector<std::thread::id> threads;
      for (const auto& [t, thread] : notes)
        if (t == type) threads.push_back(thread);
      return threads;
    }
  } seen;
  constexpr int32_t kEntered = 2, kLeft = 3;
  KavriResearchEyeTracker* tracker = connect();
  ASSERT_NE(tracker, nullptr);
  ASSERT_EQ(kavri_research_subscribe_to_notifications(tracker, Seen::callback, &seen), KAVRI_ORV_STATUS_OK);
  // The subscription is made on the tracker's task thread, which runs the
  // calibration calls after it.
  ASSERT_EQ(kavri_research_screen_based_calibration_enter_calibration_mode(tracker), KAVRI_ORV_STATUS_OK);
  ASSERT_EQ(kavri_research_screen_based_calibration_leave_calibration_mode(tracker), KAVRI_ORV_STATUS_OK);
  ASSERT_TRUE(eventually([&] { return seen.threads_of(kLeft).size() >= 2; }));
  const std::vector<std::thread::id> entered = seen.threads_of(kEntered);
  ASSERT_EQ(entered.size(), 2u);
  EXPECT_NE(entered[0], entered[1]) << "the library's and the tracker's come on threads of their own";
  ASSERT_EQ(kavri_research_screen_based_calibration_enter_calibration_mode(tracker), KAVRI_ORV_STATUS_OK);
  ASSERT_TRUE(eventually([&] { return seen.threads_of(kEntered).size() >= 4; }));
  const std::vector<std::thread::id> left = seen.threads_of(kLeft);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_NE(left[0], left[1]);
  EXPECT_EQ(kavri_research_screen_based_calibration_leave_calibration_mode(tracker), KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(kavri_research_unsubscribe_from_notifications(tracker, Seen::callback), KAVRI_ORV_STATUS_OK);
}

// Gaze reaches the application with host times, and flows again once the
// restarted tracker is back under its name.
TEST_F(ResearchLegacyTracker, GazeFlowsWithHostTimesAndAgainAfterARestart) {
  constexpr int64_t kDeviceAheadUs = 5'000'000;
  LegacyTrackerPeer streaming;
  ASSERT_TRUE(streaming.script_stream(gaze_script()) && streaming.set_device_clock(kDeviceAheadUs));
  ASSERT_TRUE(start_tracker(streaming, "LEGACY3")) << streaming.error();
  KavriResearchEyeTracker* tracker = nullptr;
  ASSERT_EQ(kavri_research_get_eyetracker(streaming.url().c_str(), &tracker), KAVRI_ORV_STATUS_OK);
  Records<KavriResearchGazeData> samples;
  ASSERT_EQ(kavri_research_subscribe_to_gaze_data(tracker, Records<KavriResearchGazeData>::callback, &samples),
            KAVRI_ORV_STATUS_OK);
  ASSERT_TRUE(eventually([&] { return samples.count() >= 20; }));

  int64_t now = 0;
  kavri_research_get_system_time_stamp(&now);
  for (const KavriResearchGazeData& g : samples.all()) {
    // The device clock runs 5 s ahead: host time is device time less that,
    // within the exchanges' round trips.
    EXPECT_NEAR(static_cast<double>(g.device_time_stamp - g.system_time_stamp), kDeviceAheadUs, 100000);
    EXPECT_LE(g.system_time_stamp, now);
    EXPECT_FLOAT_EQ(g.left.pupil_diameter, 3.5f);
    EXPECT_FLOAT_EQ(g.right.gaze_point_on_display_area.x, 0.5f);
    EXPECT_EQ(g.right.gaze_point_validity, 1);
  }

  // The tracker goes: the research tracker's connection fails. It comes
  // back under the same name: the tracker reconnects with gaze flowing.
  streaming.stop();
  ASSERT_TRUE(eventually([&] { return eyetracker_get_status(tracker) == KAVRI_ORV_STATUS_VE_CONNECTION_FAILED; }));
  ASSERT_TRUE(streaming.start()) << streaming.error();
  ASSERT_TRUE(eventually([&] { return eyetracker_get_status(tracker) == KAVRI_ORV_STATUS_OK; }));
  const size_t back = samples.count();
  ASSERT_TRUE(eventually([&] { return samples.count() >= back + 20; }));
  EXPECT_NEAR(static_cast<double>(samples.all().back().device_time_stamp - samples.all().back().system_time_stamp),
              kDeviceAheadUs, 100000);
  EXPECT_EQ(kavri_research_unsubscribe_from_gaze_data(tracker, Records<KavriResearchGazeData>::callback),
            KAVRI_ORV_STATUS_OK);
}

// The tracker killed and started again under its name, at once or after a
// short outage, sooner than the connection check would notice: each time the
// application hears of the loss once and then of the return once, and every
// sample the new connection sends arrives.
class ResearchLegacyTrackerRestart : public ResearchLegacyTracker, public ::testing::WithParamInterface<int> {};

TEST_P(ResearchLegacyTrackerRestart, IsLostOnceThenRestoredWithEverySampleOfTheNewConnection) {
  constexpr uint32_t kSamplesPerConnection = 150;  // half a second at 300 Hz
  LegacyTrackerPeer restarting;
  LegacyStreamScript gaze = gaze_script();
  gaze.rate_hz = 300;
  gaze.limit = kSamplesPerConnection;
  Records<KavriResearchGazeData> samples;
  Records<KavriOrvNotification> notes;
  // The first connection's gaze flows.
  KavriResearchEyeTracker* tracker = start_streaming(restarting, gaze, "LEGACY5", samples, notes);
  ASSERT_NE(tracker, nullptr) << restarting.error();

  std::vector<int32_t> expected;
  for (int cycle = 1; cycle <= 2; ++cycle) {
    restarting.stop();
    // The outage itself, not a wait for a result.
    std::this_thread::sleep_for(std::chrono::milliseconds(GetParam()));
    const int64_t restarted_device_us = static_cast<int64_t>(get_time_us()) + kStreamingAheadUs;
    ASSERT_TRUE(restarting.start()) << restarting.error();
    const auto of_new_connection = [&](const KavriResearchGazeData& g) {
      return g.device_time_stamp >= restarted_device_us;
    };
    EXPECT_TRUE(eventually([&] { return samples.count_if(of_new_connection) >= kSamplesPerConnection; }))
        << "cycle " << cycle << ": " << samples.count_if(of_new_connection);
    EXPECT_EQ(samples.count_if(of_new_connection), kSamplesPerConnection) << "cycle " << cycle << ": each once";
    execution_thread_flush();
    expected.insert(expected.end(), {EYETRACKER_NOTIFICATION_CONNECTION_LOST, EYETRACKER_NOTIFICATION_CONNECTION_RESTORED});
    EXPECT_EQ(connection_notes(notes), expected) << "cycle " << cycle;
  }
  EXPECT_EQ(kavri_research_unsubscribe_from_gaze_data(tracker, Records<KavriResearchGazeData>::callback),
            KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(kavri_research_unsubscribe_from_notifications(tracker, Records<KavriOrvNotification>::callback),
            KAVRI_ORV_STATUS_OK);
}

INSTANTIATE_TEST_SUITE_P(Outages, ResearchLegacyTrackerRestart, ::testing::Values(0, 300),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 0 ? std::string("AtOnce") : "After" + std::to_string(info.param) + "ms";
                         });

// Kills a tracker while the library makes the device of a connection to it:
// its first connection is up, its device not yet reported.
class KillWhileMade {
 public:
  explicit KillWhileMade(LegacyTrackerPeer& peer) {
    allowed_ = killed_ = false;
    target_ = &peer;
    kavri_platmod::platmod_before_device_report = hook;
  }
  ~KillWhileMade() {
    kavri_platmod::platmod_before_device_report = nullptr;
    target_ = nullptr;
  }
  // The test has finished starting the peer: the hook may stop it.
  void allow() { allowed_ = true; }
  bool done() const { return killed_; }

 private:
  static void hook(platmod_t* module) {
    LegacyTrackerPeer* peer = target_.load();
    if (!peer || peer->url() != module->url || target_.exchange(nullptr) != peer) return;
    // The library may have connected before start() returned on the test's thread.
    if (eventually([] { return allowed_.load(); })) peer->stop();
    killed_ = true;
  }
  static inline std::atomic<LegacyTrackerPeer*> target_{nullptr};
  static inline std::atomic<bool> allowed_{false};
  static inline std::atomic<bool> killed_{false};
};

// The tracker is killed, started again, and killed again while the library
// makes the device of that connection (the device is never reported), then
// started once more: the application hears of the loss once and of the
// return once, and the last start's gaze flows.
TEST_F(ResearchLegacyTracker, ATrackerKilledWhileItsDeviceIsMadeIsLostOnceThenRestoredWithGaze) {
  LegacyTrackerPeer dying;
  Records<KavriResearchGazeData> samples;
  Records<KavriOrvNotification> notes;
  KavriResearchEyeTracker* tracker = start_streaming(dying, gaze_script(), "LEGACY6", samples, notes);
  ASSERT_NE(tracker, nullptr) << dying.error();

  dying.stop();
  {
    KillWhileMade kill(dying);
    ASSERT_TRUE(dying.start()) << dying.error();
    kill.allow();
    ASSERT_TRUE(eventually([&] { return kill.done(); })) << "the library made no device of the restarted tracker";
  }
  const int64_t restarted_device_us = static_cast<int64_t>(get_time_us()) + kStreamingAheadUs;
  ASSERT_TRUE(dying.start()) << dying.error();
  // Seen again, as a browser sees it; whatever this gives, the check runs.
  kavri_research_get_eyetracker(dying.url().c_str(), &tracker);
  const auto of_last_start = [&](const KavriResearchGazeData& g) { return g.device_time_stamp >= restarted_device_us; };
  EXPECT_TRUE(eventually([&] { return samples.count_if(of_last_start) >= 20; }))
      << "gaze of the last start: " << samples.count_if(of_last_start);
  execution_thread_flush();
  EXPECT_EQ(connection_notes(notes), (std::vector<int32_t>{EYETRACKER_NOTIFICATION_CONNECTION_LOST,
                                                    EYETRACKER_NOTIFICATION_CONNECTION_RESTORED}));
  EXPECT_EQ(kavri_research_unsubscribe_from_gaze_data(tracker, Records<KavriResearchGazeData>::callback),
            KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(kavri_research_unsubscribe_from_notifications(tracker, Records<KavriOrvNotification>::callback),
            KAVRI_ORV_STATUS_OK);
}

// A "QV504" tracker reports its sync port inside its gaze samples; here the
// sync value is the sample's sequence number, so every sample changes it.
// The external signal's change type is 1 for the first value, 2 for the
// next one after the connection-restored notification, else 0.
// Without the local service, a run whose steps all succeed logs no error;
// the tracker going away is said once, and so is its return.
TEST_F(ResearchLegacyTracker, ARunWithoutTheLocalServiceLogsNoErrorAndALossOnce) {
  LogLines log;
  LegacyTrackerPeer streaming;
  ASSERT_TRUE(streaming.script_stream(gaze_script()));
  ASSERT_TRUE(start_tracker(streaming, "LEGACY4")) << streaming.error();
  Records<KavriResearchGazeData> samples;
  Records<KavriOrvNotification> notes;
  KavriResearchEyeTracker* tracker = recorded(streaming, samples, notes);
  ASSERT_NE(tracker, nullptr);
  EXPECT_EQ(text(kavri_research_get_device_name, tracker), "simulated tracker");
  ASSERT_TRUE(samples.wait_for(20));
  EXPECT_TRUE(log.errors().empty()) << LogLines::dump(log.errors());
  const std::string absent_service = "No local device-engine service for " + streaming.url() + " ";
  EXPECT_EQ(log.count(absent_service.c_str()), 1u) << LogLines::dump(log.all());

  streaming.stop();
  ASSERT_TRUE(log.wait_for("Connection to eye tracker lost"));
  ASSERT_TRUE(streaming.start()) << streaming.error();
  ASSERT_TRUE(log.wait_for("Connection to eye tracker restored"));
  EXPECT_EQ(log.count("Connection to eye tracker lost"), 1u);
  // The pump's failures while it was away: each once, then counted.
  EXPECT_LE(log.count("in function \"kavri_device_process_callbacks\""), 3u) << LogLines::dump(log.all());
  // Ended while the records the callbacks write into still exist.
  EXPECT_EQ(kavri_orv_terminate(), KAVRI_ORV_STATUS_OK);
}

TEST_F(ResearchLegacyTracker, TheExternalSignalComesFromTheSyncPortWithItsChangeTypes) {
  constexpr int64_t kDeviceAheadUs = 5'000'000;
  LegacyTrackerPeer qv504;
  ASSERT_TRUE(qv504.script_stream(gaze_script(14)) && qv504.set_device_clock(kDeviceAheadUs));
  ASSERT_TRUE(start_tracker(qv504, "QV5040-1")) << qv504.error();
  KavriResearchEyeTracker* tracker = nullptr;
  ASSERT_EQ(kavri_research_get_eyetracker(qv504.url().c_str(), &tracker), KAVRI_ORV_STATUS_OK);
  Records<KavriOrvExternalSignalData> signals;
  ASSERT_EQ(kavri_research_subscribe_to_external_signal_data(tracker, Records<KavriOrvExternalSignalData>::callback,
                                                             &signals),
            KAVRI_ORV_STATUS_OK);
  ASSERT_TRUE(signals.wait_for(20));
  const std::vector<KavriOrvExternalSignalData> first = signals.all();
  EXPECT_EQ(first[0].change_type, 1) << "the first value";
  for (size_t i = 1; i < first.size(); ++i) {
    EXPECT_EQ(first[i].change_type, 0) << i;
    EXPECT_EQ(first[i].value, first[i - 1].value + 1) << "one per sample, none lost";
    EXPECT_NEAR(static_cast<double>(first[i].device_time_stamp - first[i].system_time_stamp), kDeviceAheadUs, 100000);
  }

  qv504.stop();
  ASSERT_TRUE(eventually([&] { return eyetracker_get_status(tracker) == KAVRI_ORV_STATUS_VE_CONNECTION_FAILED; }));
  const size_t before = signals.count();
  ASSERT_TRUE(qv504.start()) << qv504.error();
  // The restored connection reaches the module as a notification, which may
  // come after the new connection's first samples: the next sample after it
  // carries 2, once, and every other 0.
  const auto restored = [](const KavriOrvExternalSignalData& s) { return s.change_type == 2; };
  ASSERT_TRUE(eventually([&] { return signals.count_if(restored) == 1; }));
  ASSERT_TRUE(signals.wait_for(signals.count() + 5));
  const std::vector<KavriOrvExternalSignalData> after = signals.all();
  size_t marked = 0;
  for (size_t i = before; i < after.size(); ++i) {
    EXPECT_TRUE(after[i].change_type == 0 || after[i].change_type == 2) << i;
    marked += after[i].change_type == 2;
  }
  EXPECT_EQ(marked, 1u);
  EXPECT_EQ(signals.count_if(restored), 1u);
  EXPECT_EQ(kavri_research_unsubscribe_from_external_signal_data(tracker,
                                                                 Records<KavriOrvExternalSignalData>::callback),
            KAVRI_ORV_STATUS_OK);
}

// The tracker's eight track box corners, each its own point: the research
// corners are the device engine's in the research order.
TEST_F(ResearchLegacyTracker, TrackBoxCornersComeInTheResearchOrder) {
  LegacyPayload box;
  for (int k = 0; k < 8; ++k) box.point3d(k, 10 * k, 100 * k + 1);
  ASSERT_TRUE(peer_.set_device_value(kTrackBox, box));
  KavriResearchEyeTracker* tracker = connect();
  ASSERT_NE(tracker, nullptr);
  KavriResearchTrackBox research{};
  ASSERT_EQ(kavri_research_get_track_box(tracker, &research), KAVRI_ORV_STATUS_OK);
  const int device_corner[8] = {6, 7, 5, 4, 2, 3, 1, 0};
  for (int i = 0; i < 8; ++i) {
    const int k = device_corner[i];
    EXPECT_FLOAT_EQ(research.corners[i].x, static_cast<float>(k)) << i;
    EXPECT_FLOAT_EQ(research.corners[i].y, 10.0f * k) << i;
    EXPECT_FLOAT_EQ(research.corners[i].z, 100.0f * k + 1) << i;
  }
}

// The tracker's capability words as the simulated one answers them, but
// without face types (word 4): its eye tracking modes are illumination modes.
LegacyPayload capabilities_without_face_types() {
  LegacyPayload p;
  p.list(6);
  for (uint32_t key = 0; key < 6; ++key) p.key_value(key, key == 0 ? "true" : "false");
  return p;
}

std::vector<std::string> modes_of(KavriResearchEyeTracker* tracker) {
  KavriResearchEyeTrackingModes* modes = nullptr;
  std::vector<std::string> names;
  if (kavri_research_get_all_eye_tracking_modes(tracker, &modes) != KAVRI_ORV_STATUS_OK || !modes) return {"<failed>"};
  for (size_t i = 0; i < modes->count; ++i) names.emplace_back(modes->modes[i]);
  kavri_research_free_eye_tracking_modes(modes);
  return names;
}

// A "QV507" has no illumination modes of its own: two over its low-blink mode.
TEST_F(ResearchLegacyTracker, EyeTrackingModesOfALowBlinkModel) {
  LegacyTrackerPeer qv507;
  ASSERT_TRUE(qv507.set_answer(kCapabilities, 0, capabilities_without_face_types()));
  ASSERT_TRUE(start_tracker(qv507, "QV5070-1")) << qv507.error();
  KavriResearchEyeTracker* tracker = nullptr;
  ASSERT_EQ(kavri_research_get_eyetracker(qv507.url().c_str(), &tracker), KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(modes_of(tracker), (std::vector<std::string>{"Default", "LOWBLINK"}));
  ASSERT_EQ(kavri_research_set_eye_tracking_mode(tracker, "LOWBLINK"), KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(text(kavri_research_get_eye_tracking_mode, tracker), "LOWBLINK");
  EXPECT_EQ(qv507.set_device_value(kLowBlink, LegacyPayload().u32(0)), true);
  EXPECT_EQ(text(kavri_research_get_eye_tracking_mode, tracker), "Default");
}

// Setting a mode first reads the present one and lists at most three; with
// four, the fourth is found only by a second, full listing.
TEST_F(ResearchLegacyTracker, SettingTheFourthOfFourModesTakesASecondListing) {
  ASSERT_TRUE(peer_.set_answer(kCapabilities, 0, capabilities_without_face_types()));
  ASSERT_TRUE(peer_.set_device_value(kIlluminationModes, LegacyPayload().text_array({"one", "two", "three", "four"})));
  ASSERT_TRUE(peer_.set_device_value(kIlluminationMode, LegacyPayload().text("one")));
  KavriResearchEyeTracker* tracker = connect();
  ASSERT_NE(tracker, nullptr);
  EXPECT_EQ(modes_of(tracker), (std::vector<std::string>{"one", "two", "three", "four"}));
  const size_t listings = requests_of(kIlluminationModes);
  ASSERT_EQ(kavri_research_set_eye_tracking_mode(tracker, "four"), KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(requests_of(kIlluminationModes), listings + 2);
  EXPECT_EQ(requests_of(kIlluminationSet), 1u);
  EXPECT_EQ(text(kavri_research_get_eye_tracking_mode, tracker), "four");
  EXPECT_EQ(kavri_research_set_eye_tracking_mode(tracker, "five"), KAVRI_ORV_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(requests_of(kIlluminationSet), 1u);
}

// Under the test's namespaces, the library's local browser finds the
// tracker's socket ("KAVRI-<id>") and its zero-configuration browser an
// announcement of another tracker's address ("qev-tcp://"): both connect,
// and the listing of connected trackers holds them.
TEST_F(ResearchLegacyTracker, TrackersFoundByTheLocalAndZeroconfBrowsersConnect) {
  ZeroconfPeer zeroconf;
  ASSERT_TRUE(zeroconf.start_bus()) << zeroconf.error();
  ASSERT_TRUE(zeroconf.start_daemon()) << zeroconf.error();
  // Reached over TCP only: a tracker the local browser also saw would be one
  // tracker under two addresses, which the research layer lists at the first.
  LegacyTrackerPeer announced;
  announced.listen_on_tcp(true);
  announced.listen_on_unix(false);
  ASSERT_TRUE(start_tracker(announced, "LEGACY2")) << announced.error();
  ASSERT_TRUE(zeroconf.publish_address("legacy2.local", announced.address())) << zeroconf.error();
  ASSERT_TRUE(zeroconf.publish_service("Legacy 2", "_qevserver._tcp", "legacy2.local")) << zeroconf.error();
  // The browsers start with the library, now that the daemon runs.
  ASSERT_EQ(kavri_orv_terminate(), KAVRI_ORV_STATUS_OK);
  ASSERT_EQ(kavri_orv_initialize(), KAVRI_ORV_STATUS_OK);

  const auto listed = [] {
    std::vector<KavriOrvEyeTracker*> trackers(16);
    size_t count = 0;
    if (kavri_orv_find_all_eyetrackers(trackers.data(), trackers.size(), &count) != KAVRI_ORV_STATUS_OK) return trackers;
    trackers.resize(std::min(count, trackers.size()));
    return trackers;
  };
  const auto serial_at = [&](const std::string& address) {
    for (KavriOrvEyeTracker* tracker : listed())
      if (text(kavri_research_get_address, tracker) == address) return text(kavri_research_get_serial_number, tracker);
    return std::string();
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((serial_at(peer_.url()).empty() || serial_at(announced.tcp_url()).empty()) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(serial_at(peer_.url()), "LEGACY1");
  EXPECT_EQ(serial_at(announced.tcp_url()), "LEGACY2");
}

}  // namespace
}  // namespace kavri_test
