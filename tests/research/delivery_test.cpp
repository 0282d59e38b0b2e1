// Delivery to the application through the research interface against the
// PRP service peer: samples judged by their device time across a clock
// correction, and callbacks that call the library, remove themselves, or are
// removed on another thread while they run.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "kavri/kavri_research.h"
#include "kavri/kavri_research_calibration.h"
#include "kavri/kavri_research_settings.h"
#include "research/calibration.h"
#include "research/eyetracker_stream_buffer.h"
#include "research/kavri_orv_internal.h"
#include "research/kavri_time.h"
#include "research/time_synchronization.h"
#include "tests/research/tracker_fixture.h"

namespace kavri_test {
namespace {

std::vector<uint8_t> advanced_gaze(const PrpServicePeer& peer, int64_t device_time) {
  prp_stream_union_t record{};
  record.advanced_gaze.timestamp = device_time;
  record.advanced_gaze.left.gaze_point_validity = 1;
  return peer.stream_package(PRP_STREAM_ENUM_ADVANCED_GAZE, record);
}

// Log lines that contain a text, counted.
struct LogCount {
  static inline std::atomic<int> wrong_order{0};
  static inline std::atomic<int> time_sync_failures{0};
  static void logger(int64_t, int, int, const char* text) {
    if (std::strstr(text, "Gaze sample arrived in wrong order")) ++wrong_order;
    if (std::strstr(text, "Failed to initialize time synchronization")) ++time_sync_failures;
  }
};

class Delivery : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCount::wrong_order = 0;
    LogCount::time_sync_failures = 0;
    ASSERT_EQ(kavri_orv_initialize(), KAVRI_ORV_STATUS_OK);
    ASSERT_EQ(kavri_research_logging_subscribe(LogCount::logger), KAVRI_ORV_STATUS_OK);
  }
  void TearDown() override {
    if (kavri_orv_is_initialized()) {
      EXPECT_EQ(kavri_orv_terminate(), KAVRI_ORV_STATUS_OK);
    }
    kavri_research_logging_unsubscribe();
    time_sync_options_reset();
  }

  // A device with gaze data whose calibration mode can be entered and left
  // (each reports a notification of the research layer's own).
  static KavriResearchEyeTracker* connect(PrpServicePeer& peer, const char* serial) {
    prp_command_device_connect_response_t device = PrpServicePeer::default_connect_response();
    std::snprintf(device.device_info.serial_number, sizeof device.device_info.serial_number, "%s", serial);
    if constexpr (!kavri::flavor::lean) device.compound_stream_count = 0;
    device.streams[device.stream_count++] = PRP_STREAM_ENUM_ADVANCED_GAZE;
    device.commands[device.command_count++] = PRP_COMMAND_ENUM_CALIBRATION_CLEAR;
    prp_property_union_t area{};
    area.display_area = prp_property_display_area_t{{{0, 300, 0}, {500, 300, 0}, {0, 0, 0}}};
    if (!peer.set_connect_response(device) || !peer.set_property(PRP_PROPERTY_ENUM_DISPLAY_AREA, area) ||
        !peer.start())
      return nullptr;
    KavriResearchEyeTracker* tracker = nullptr;
    EXPECT_EQ(kavri_research_get_eyetracker(peer.url().c_str(), &tracker), KAVRI_ORV_STATUS_OK);
    return tracker;
  }
  static size_t gaze_starts(PrpServicePeer& peer) {
    auto message = std::make_unique<prp_message_t>();
    size_t count = 0;
    for (const PrpPeerEvent& event : peer.requests())
      if (event.request_kind == PRP_COMMAND_ENUM_STREAM_START && event.decode(message.get()) &&
          message->payload.command_request.stream_start == PRP_STREAM_ENUM_ADVANCED_GAZE)
        ++count;
    return count;
  }
  // The gaze stream has been started more often than `before` times.
  static bool gaze_started(PrpServicePeer& peer, size_t before = 0) {
    return peer.wait_for([&](const std::vector<PrpPeerEvent>&) { return gaze_starts(peer) > before; });
  }
  // A waiting call on the tracker's task thread: everything posted before it has run.
  static void drain(KavriResearchEyeTracker* tracker) {
    float frequency = 0;
    kavri_research_get_gaze_output_frequency(tracker, &frequency);
  }
};

// The device clock runs 2000 ppm fast and the second clock measurement comes
// 1 s after the first (the longest initial interval): the device engine's
// offset then steps back by about 2 ms, more than the 833 µs between two
// samples at 1200 Hz, so the host times of the samples around the step fall
// back while their device times rise.
TEST_F(Delivery, NoGazeSampleIsDroppedWhenAClockMeasurementStepsTheOffsetBackButALateOneIs) {
  constexpr int kRateHz = 1200;
  constexpr int64_t kSamples = kRateHz * 9;
  constexpr int64_t kSamplePeriodUs = 1'000'000 / kRateHz;
  constexpr double kDriftPpm = 2000;
  for (const auto& [name, value] : {std::pair{"num_initial_synchronizations", "1"},
                                    {"initial_time_synchronization_interval", "1000"},
                                    {"final_time_synchronization_interval", "1000"}})
    ASSERT_EQ(time_synchronization_set_global_option(name, value), KAVRI_ORV_STATUS_OK) << name;
  PrpServicePeer peer;
  ASSERT_TRUE(peer.set_device_clock(0, kDriftPpm, static_cast<int64_t>(get_time_us())));
  KavriResearchEyeTracker* tracker = connect(peer, "ORDER1");
  ASSERT_NE(tracker, nullptr);
  Records<KavriResearchGazeData> gaze;
  gaze.received.reserve(kSamples + 1);  // a quick callback: nothing to move while the samples flow
  ASSERT_EQ(kavri_research_subscribe_to_gaze_data(tracker, Records<KavriResearchGazeData>::callback, &gaze), 0);
  // The lean library drops what its buffer cannot hold when delivery falls
  // behind (a slow machine, ThreadSanitizer), and says so.
  std::atomic<int> overflows{0};
  ASSERT_EQ(kavri_research_subscribe_to_notifications(
                tracker,
                [](KavriOrvNotification* n, void* count) {
                  if (n->notification_type == eyetracker_notification_stream_buffer_overflow)
                    ++*static_cast<std::atomic<int>*>(count);
                },
                &overflows),
            0);
  ASSERT_TRUE(gaze_started(peer));
  // The device samples at its own pace: device times a fixed period apart,
  // whenever the peer gets round to writing them.
  std::vector<std::vector<uint8_t>> frames;
  const int64_t start = peer.device_time(static_cast<int64_t>(get_time_us()));
  for (int64_t i = 0; i < kSamples; ++i) frames.push_back(advanced_gaze(peer, start + i * 1'000'000 / kRateHz));
  send_as_built(peer, std::move(frames), -1, kRateHz);
  // The last sample is in order in any case.
  const int64_t last_sent = start + (kSamples - 1) * 1'000'000 / kRateHz;
  EXPECT_TRUE(eventually(
      [&] {
        const size_t count = gaze.count();
        return count > 0 && gaze.at(count - 1).device_time_stamp == last_sent;
      },
      60000))
      << gaze.count() << " of " << kSamples;

  // The measurements while the samples flowed were far enough apart.
  int64_t widest_gap_us = 0;
  const std::vector<PrpPeerEvent> exchanges = peer.requests(PrpChannel::timesync);
  for (size_t i = 1; i < exchanges.size(); ++i)
    widest_gap_us = std::max(widest_gap_us, exchanges[i].host_time_us - exchanges[i - 1].host_time_us);
  EXPECT_GT(static_cast<double>(widest_gap_us) * kDriftPpm / 1e6, static_cast<double>(kSamplePeriodUs));

  execution_thread_flush();
  const std::vector<KavriResearchGazeData> received = gaze.all();
  if (overflows.load() == 0) {
    EXPECT_EQ(received.size(), static_cast<size_t>(kSamples));
  }
  EXPECT_EQ(LogCount::wrong_order.load(), 0) << "no sample is dropped as late";
  for (size_t i = 1; i < received.size(); ++i)
    ASSERT_GE(received[i].device_time_stamp, received[i - 1].device_time_stamp) << i;

  // A device time that goes back is still dropped and logged.
  const int64_t last = received.empty() ? 0 : received.back().device_time_stamp;
  send_as_built(peer, {advanced_gaze(peer, last - 1000), advanced_gaze(peer, last + 1000)});
  ASSERT_TRUE(gaze.wait_for(received.size() + 1));
  execution_thread_flush();
  EXPECT_EQ(gaze.count(), received.size() + 1);
  EXPECT_EQ(gaze.all().back().device_time_stamp, last + 1000);
  EXPECT_EQ(LogCount::wrong_order.load(), 1);
}

// Ways a callback of the first tracker waits on the second tracker's task thread.
struct SecondTrackerCall {
  const char* name;
  int (*call)(KavriResearchEyeTracker* second, const std::string& url);
};

void ignore_notification(KavriOrvNotification*, void*) {}
void ignore_package(KavriOrvTimeSynchronizationData*, void*) {}

const SecondTrackerCall kSecondTrackerCalls[] = {
    {"get_eyetracker",
     [](KavriResearchEyeTracker*, const std::string& url) {
       KavriResearchEyeTracker* found = nullptr;
       return kavri_research_get_eyetracker(url.c_str(), &found);
     }},
    {"get_gaze_output_frequency",
     [](KavriResearchEyeTracker* second, const std::string&) {
       float frequency = 0;
       return kavri_research_get_gaze_output_frequency(second, &frequency);
     }},
};

// The callback makes the second tracker's task thread register a
// notification subscription and then waits on that thread.
struct WaitingCallback {
  const SecondTrackerCall* way;
  KavriResearchEyeTracker* second;
  std::string url;
  std::atomic<bool> called{false};
  std::atomic<bool> done{false};
  std::atomic<int> status{-1};
  static void callback(KavriOrvNotification* notification, void* self) {
    auto* c = static_cast<WaitingCallback*>(self);
    if (notification->notification_type != CALIBRATION_NOTIFICATION_MODE_ENTERED || c->called.exchange(true)) return;
    kavri_research_subscribe_to_notifications(c->second, ignore_notification, nullptr);
    c->status = c->way->call(c->second, c->url);
    c->done = true;
  }
};

TEST_F(Delivery, ANotificationCallbackMayWaitOnATrackerWhoseTaskThreadSubscribesNotifications) {
  PrpServicePeer first_peer, second_peer;
  KavriResearchEyeTracker* first = connect(first_peer, "FIRST1");
  KavriResearchEyeTracker* second = connect(second_peer, "SECOND1");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  for (const SecondTrackerCall& way : kSecondTrackerCalls) {
    SCOPED_TRACE(way.name);
    WaitingCallback waiting{&way, second, second_peer.url()};
    ASSERT_EQ(kavri_research_subscribe_to_notifications(first, WaitingCallback::callback, &waiting), 0);
    ASSERT_EQ(kavri_research_screen_based_calibration_enter_calibration_mode(first), KAVRI_ORV_STATUS_OK);
    EXPECT_TRUE(eventually([&] { return waiting.done.load(); })) << "the callback is stuck";
    EXPECT_EQ(waiting.status.load(), KAVRI_ORV_STATUS_OK);
    ASSERT_EQ(kavri_research_unsubscribe_from_notifications(first, WaitingCallback::callback), 0);
    ASSERT_EQ(kavri_research_unsubscribe_from_notifications(second, ignore_notification), 0);
    ASSERT_EQ(kavri_research_screen_based_calibration_leave_calibration_mode(first), KAVRI_ORV_STATUS_OK);
  }
  // The second tracker's notification subscriptions start its clock
  // synchronisation on a connected tracker.
  drain(second);
  execution_thread_flush();
  EXPECT_EQ(LogCount::time_sync_failures.load(), 0);
}

// The streams of the callback cases, each with a way to make the tracker
// deliver one more record to its subscribers.
struct Stream {
  const char* name;
  int (*subscribe)(KavriResearchEyeTracker* tracker, void (*callback)(), void* user_data);
  int (*unsubscribe)(KavriResearchEyeTracker* tracker, void (*callback)());
  void (*deliver_one)(KavriResearchEyeTracker* tracker, PrpServicePeer& peer, int index);
};

template <typename Callback>
Callback as(void (*callback)()) {
  return reinterpret_cast<Callback>(callback);
}

// Calibration mode entered and left in turn: one notification each.
void toggle_calibration(KavriResearchEyeTracker* tracker, PrpServicePeer&, int index) {
  const int status = index % 2 == 0 ? kavri_research_screen_based_calibration_enter_calibration_mode(tracker)
                                    : kavri_research_screen_based_calibration_leave_calibration_mode(tracker);
  ASSERT_EQ(status, KAVRI_ORV_STATUS_OK);
}

const Stream kStreams[] = {
    {"gaze",
     [](KavriResearchEyeTracker* t, void (*c)(), void* u) {
       return kavri_research_subscribe_to_gaze_data(t, as<KavriResearchGazeDataCallback>(c), u);
     },
     [](KavriResearchEyeTracker* t, void (*c)()) {
       return kavri_research_unsubscribe_from_gaze_data(t, as<KavriResearchGazeDataCallback>(c));
     },
     [](KavriResearchEyeTracker*, PrpServicePeer& peer, int index) {
       send_as_built(peer, {advanced_gaze(peer, 1000 * (index + 1))});
     }},
    {"notifications",
     [](KavriResearchEyeTracker* t, void (*c)(), void* u) {
       return kavri_research_subscribe_to_notifications(t, as<KavriOrvNotificationCallback>(c), u);
     },
     [](KavriResearchEyeTracker* t, void (*c)()) {
       return kavri_research_unsubscribe_from_notifications(t, as<KavriOrvNotificationCallback>(c));
     },
     toggle_calibration},
    {"stream errors",
     [](KavriResearchEyeTracker* t, void (*c)(), void* u) {
       return kavri_research_subscribe_to_stream_errors(t, as<KavriOrvStreamErrorCallback>(c), u);
     },
     [](KavriResearchEyeTracker* t, void (*c)()) {
       return kavri_research_unsubscribe_from_stream_errors(t, as<KavriOrvStreamErrorCallback>(c));
     },
     [](KavriResearchEyeTracker* t, PrpServicePeer&, int) {
       ASSERT_EQ(kavri_orv_report_stream_error(t, "from the test"), KAVRI_ORV_STATUS_OK);
     }},
};

// What a callback of the cases below sees; every record type passes as the
// same pointer.
struct Seen {
  const Stream* stream = nullptr;
  KavriResearchEyeTracker* tracker = nullptr;
  std::atomic<int> calls{0};
  std::atomic<int> unsubscribe_status{-1};
  std::atomic<bool> removed{false};  // an unsubscription from a call has returned
  std::atomic<int> late_calls{0};    // calls that began after that
  // The slow case.
  std::atomic<bool> entered{false};
  std::atomic<bool> go_on{false};
  std::atomic<bool> finished{false};
};

void counting(void*, void* self) { ++static_cast<Seen*>(self)->calls; }

void removing_itself(void*, void* self) {
  auto* seen = static_cast<Seen*>(self);
  if (seen->removed) ++seen->late_calls;
  ++seen->calls;
  seen->unsubscribe_status = seen->stream->unsubscribe(seen->tracker, reinterpret_cast<void (*)()>(removing_itself));
  seen->removed = true;
}

void slow(void*, void* self) {
  auto* seen = static_cast<Seen*>(self);
  ++seen->calls;
  seen->entered = true;
  while (!seen->go_on) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  seen->finished = true;
}

void (*as_callback(void (*function)(void*, void*)))() { return reinterpret_cast<void (*)()>(function); }

TEST_F(Delivery, ACallbackThatUnsubscribesItselfReturnsAndIsNotCalledAgain) {
  PrpServicePeer peer;
  KavriResearchEyeTracker* tracker = connect(peer, "SELF1");
  ASSERT_NE(tracker, nullptr);
  for (const Stream& stream : kStreams) {
    SCOPED_TRACE(stream.name);
    Seen self, witness;
    self.stream = &stream;
    self.tracker = tracker;
    ASSERT_EQ(stream.subscribe(tracker, as_callback(removing_itself), &self), 0);
    ASSERT_EQ(stream.subscribe(tracker, as_callback(counting), &witness), 0);
    if (&stream == &kStreams[0]) {
      ASSERT_TRUE(gaze_started(peer));
    }
    for (int i = 0; i < 4; ++i) stream.deliver_one(tracker, peer, i);
    // The device may add notifications of its own.
    EXPECT_TRUE(eventually([&] { return witness.calls.load() >= 4; })) << witness.calls.load();
    execution_thread_flush();
    // The lean library delivers the device's notifications on another
    // thread than the research layer's own: a call of each may overlap.
    EXPECT_GE(self.calls.load(), 1);
    EXPECT_LE(self.calls.load(), &stream == &kStreams[1] ? 2 : 1);
    EXPECT_EQ(self.late_calls.load(), 0);
    EXPECT_EQ(self.unsubscribe_status.load(), KAVRI_ORV_STATUS_OK);
    ASSERT_EQ(stream.unsubscribe(tracker, as_callback(counting)), 0);
  }
}

// The user data of the slow callback is freed as soon as the unsubscription
// on the other thread has returned; a later call would read freed memory
// (AddressSanitizer).
TEST_F(Delivery, AnUnsubscribeOnAnotherThreadReturnsOnlyAfterTheRunningCallback) {
  PrpServicePeer peer;
  KavriResearchEyeTracker* tracker = connect(peer, "SLOW1");
  ASSERT_NE(tracker, nullptr);
  for (const Stream& stream : kStreams) {
    SCOPED_TRACE(stream.name);
    auto* running = new Seen;
    Seen witness;
    ASSERT_EQ(stream.subscribe(tracker, as_callback(slow), running), 0);
    ASSERT_EQ(stream.subscribe(tracker, as_callback(counting), &witness), 0);
    if (&stream == &kStreams[0]) {
      ASSERT_TRUE(gaze_started(peer));
    }
    stream.deliver_one(tracker, peer, 0);
    ASSERT_TRUE(eventually([&] { return running->entered.load(); }));
    std::atomic<bool> returned{false};
    bool finished_before_return = false;
    std::thread unsubscriber([&] {
      EXPECT_EQ(stream.unsubscribe(tracker, as_callback(slow)), 0);
      finished_before_return = running->finished.load();
      delete running;
      returned = true;
    });
    // Time for the unsubscription to reach its wait; the outcome does not
    // depend on it, only how surely a removal that does not wait is caught.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned.load());
    running->go_on = true;
    unsubscriber.join();
    EXPECT_TRUE(finished_before_return);
    for (int i = 1; i < 4; ++i) stream.deliver_one(tracker, peer, i);
    // The device may add notifications of its own.
    EXPECT_TRUE(eventually([&] { return witness.calls.load() >= 4; })) << witness.calls.load();
    ASSERT_EQ(stream.unsubscribe(tracker, as_callback(counting)), 0);
    if (&stream == &kStreams[1]) drain(tracker);
  }
}

// What the callbacks of one case below did: each body runs once, on the
// first call of its callback.
struct CaseState {
  KavriResearchEyeTracker* tracker = nullptr;
  KavriResearchEyeTracker* other = nullptr;
  std::atomic<bool> started[2] = {false, false};
  std::atomic<int> arrived{0};
  std::atomic<int> status[2] = {-1, -1};
  std::atomic<int> done{0};
};

void subscribes_notifications_then_waits(KavriResearchGazeData*, void* self) {
  auto* s = static_cast<CaseState*>(self);
  if (s->started[0].exchange(true)) return;
  s->status[0] = kavri_research_subscribe_to_notifications(s->tracker, ignore_notification, nullptr);
  float frequency = 0;
  s->status[1] = kavri_research_get_gaze_output_frequency(s->tracker, &frequency);
  ++s->done;
}

void unsubscribes_the_last_stream_then_waits(KavriResearchGazeData*, void* self) {
  auto* s = static_cast<CaseState*>(self);
  if (s->started[0].exchange(true)) return;
  s->status[0] = kavri_research_unsubscribe_from_gaze_data(s->tracker, unsubscribes_the_last_stream_then_waits);
  float frequency = 0;
  s->status[1] = kavri_research_get_gaze_output_frequency(s->tracker, &frequency);
  ++s->done;
}

void terminates(KavriOrvNotification* notification, void* self) {
  auto* s = static_cast<CaseState*>(self);
  if (notification->notification_type != CALIBRATION_NOTIFICATION_MODE_ENTERED || s->started[0].exchange(true)) return;
  s->status[0] = kavri_orv_terminate();
  ++s->done;
}

// Two callbacks, each of its own tracker and so on a thread of its own, that
// remove each other once both are inside.
void removes_the_other(int self_index, CaseState* s, KavriResearchEyeTracker* other,
                       KavriResearchGazeDataCallback other_callback) {
  if (s->started[self_index].exchange(true)) return;
  ++s->arrived;
  eventually([&] { return s->arrived.load() == 2; });
  s->status[self_index] = kavri_research_unsubscribe_from_gaze_data(other, other_callback);
  ++s->done;
}
void removes_second(KavriResearchGazeData*, void* self);
void removes_first(KavriResearchGazeData*, void* self) {
  auto* s = static_cast<CaseState*>(self);
  removes_the_other(0, s, s->other, removes_second);
}
void removes_second(KavriResearchGazeData*, void* self) {
  auto* s = static_cast<CaseState*>(self);
  removes_the_other(1, s, s->tracker, removes_first);
}

// Makes a tracker whose gaze stream has started deliver gaze for a while.
using FeedGaze = std::function<void(PrpServicePeer& peer)>;

// A call from a callback that could wait on the thread it runs on (the
// tracker's task thread joins the pump or delivery thread, and in the full
// library waits for the device's callback lock held while the callback runs)
// returns 217 at once; the others complete.
struct CallbackCase {
  const char* name;
  int bodies;
  int expected[2];
  // Subscribes the case's callbacks and makes them be called.
  void (*start)(CaseState& s, const FeedGaze& feed_gaze, PrpServicePeer& peer, PrpServicePeer& other_peer);
  // Takes away what is left.
  void (*clean)(CaseState& s);
};

const CallbackCase kCallbackCases[] = {
    {"a gaze callback subscribes notifications, then makes a waiting call",
     1,
     {KAVRI_ORV_STATUS_OK, KAVRI_ORV_STATUS_VE_CALLBACK_IN_PROGRESS},
     [](CaseState& s, const FeedGaze& feed_gaze, PrpServicePeer& peer, PrpServicePeer&) {
       ASSERT_EQ(kavri_research_subscribe_to_gaze_data(s.tracker, subscribes_notifications_then_waits, &s), 0);
       feed_gaze(peer);
     },
     [](CaseState& s) {
       EXPECT_EQ(kavri_research_unsubscribe_from_gaze_data(s.tracker, subscribes_notifications_then_waits), 0);
       EXPECT_EQ(kavri_research_unsubscribe_from_notifications(s.tracker, ignore_notification), 0);
     }},
    {"a gaze callback unsubscribes the tracker's last stream, then makes a waiting call",
     1,
     {KAVRI_ORV_STATUS_OK, KAVRI_ORV_STATUS_VE_CALLBACK_IN_PROGRESS},
     [](CaseState& s, const FeedGaze& feed_gaze, PrpServicePeer& peer, PrpServicePeer&) {
       ASSERT_EQ(kavri_research_subscribe_to_gaze_data(s.tracker, unsubscribes_the_last_stream_then_waits, &s), 0);
       feed_gaze(peer);
     },
     [](CaseState&) {}},
    {"a notification callback terminates the library",
     1,
     {KAVRI_ORV_STATUS_VE_CALLBACK_IN_PROGRESS, -1},
     [](CaseState& s, const FeedGaze&, PrpServicePeer&, PrpServicePeer&) {
       ASSERT_EQ(kavri_research_subscribe_to_notifications(s.tracker, terminates, &s), 0);
       ASSERT_EQ(kavri_research_screen_based_calibration_enter_calibration_mode(s.tracker), KAVRI_ORV_STATUS_OK);
     },
     [](CaseState& s) {
       EXPECT_EQ(kavri_research_unsubscribe_from_notifications(s.tracker, terminates), 0);
       EXPECT_EQ(kavri_research_screen_based_calibration_leave_calibration_mode(s.tracker), KAVRI_ORV_STATUS_OK);
     }},
    {"two callbacks on two threads unsubscribe each other at once",
     2,
     {KAVRI_ORV_STATUS_OK, KAVRI_ORV_STATUS_OK},
     [](CaseState& s, const FeedGaze& feed_gaze, PrpServicePeer& peer, PrpServicePeer& other_peer) {
       ASSERT_EQ(kavri_research_subscribe_to_gaze_data(s.tracker, removes_first, &s), 0);
       ASSERT_EQ(kavri_research_subscribe_to_gaze_data(s.other, removes_second, &s), 0);
       feed_gaze(peer);
       feed_gaze(other_peer);
     },
     [](CaseState&) {}},
};

TEST_F(Delivery, ACallbackThatCallsTheLibraryNeverWaitsOnItsOwnThread) {
  PrpServicePeer peer, other_peer;
  KavriResearchEyeTracker* tracker = connect(peer, "CASES1");
  KavriResearchEyeTracker* other = connect(other_peer, "CASES2");
  ASSERT_NE(tracker, nullptr);
  ASSERT_NE(other, nullptr);
  for (const CallbackCase& c : kCallbackCases) {
    SCOPED_TRACE(c.name);
    CaseState s;
    s.tracker = tracker;
    s.other = other;
    const size_t starts_before[2] = {gaze_starts(peer), gaze_starts(other_peer)};
    c.start(
        s,
        [&](PrpServicePeer& fed) {
          ASSERT_TRUE(gaze_started(fed, starts_before[&fed == &peer ? 0 : 1]));
          std::vector<std::vector<uint8_t>> frames;
          for (int i = 0; i < 20; ++i) frames.push_back(advanced_gaze(fed, 1000 * (i + 1)));
          send_as_built(fed, std::move(frames), -1, 100);
        },
        peer, other_peer);
    if (!eventually([&] { return s.done.load() == c.bodies; })) {
      // The callback hangs: nothing could end the library's threads.
      ADD_FAILURE() << c.name << ": the callback did not end within its deadline";
      std::fflush(nullptr);
      std::_Exit(1);
    }
    for (int i = 0; i < 2; ++i) EXPECT_EQ(s.status[i].load(), c.expected[i]) << i;
    c.clean(s);
    drain(tracker);
    drain(other);
    // Every callback has returned before the case's state goes.
    execution_thread_flush();
  }
  EXPECT_TRUE(kavri_orv_is_initialized());
}

// A gaze callback that asks for its own tracker by its address once the
// tracker's check has found it lost; the pump or delivery thread stays in the
// callback until then.
struct AsksForItsLostTracker {
  std::string address;
  std::mutex mutex;
  std::condition_variable changed;
  bool in_callback = false;
  bool lost = false;
  std::atomic<int> status{-1};
  std::atomic<bool> done{false};

  static void gaze(KavriResearchGazeData*, void* self) {
    auto* s = static_cast<AsksForItsLostTracker*>(self);
    {
      std::unique_lock lock(s->mutex);
      if (s->in_callback) return;
      s->in_callback = true;
      s->changed.notify_all();
      if (!s->changed.wait_for(lock, std::chrono::seconds(20), [&] { return s->lost; })) {
        s->done = true;
        return;
      }
    }
    KavriResearchEyeTracker* found = nullptr;
    s->status = kavri_research_get_eyetracker(s->address.c_str(), &found);
    s->done = true;
  }
  static void notification(KavriOrvNotification* notification, void* self) {
    if (notification->notification_type != EYETRACKER_NOTIFICATION_CONNECTION_LOST) return;
    auto* s = static_cast<AsksForItsLostTracker*>(self);
    std::lock_guard lock(s->mutex);
    s->lost = true;
    s->changed.notify_all();
  }
};

// The check that found the tracker lost has queued the tear-down of its
// connection, which joins the callback's thread: the call cannot wait for the
// next connection attempt, which comes after that join.
TEST_F(Delivery, AGazeCallbackAskingForItsTrackerFoundLostGetsTheCallbackCodeAtOnce) {
  PrpServicePeer peer;
  KavriResearchEyeTracker* tracker = connect(peer, "ASKS1");
  ASSERT_NE(tracker, nullptr);
  AsksForItsLostTracker s;
  s.address = peer.url();
  ASSERT_EQ(kavri_research_subscribe_to_notifications(tracker, AsksForItsLostTracker::notification, &s), 0);
  ASSERT_EQ(kavri_research_subscribe_to_gaze_data(tracker, AsksForItsLostTracker::gaze, &s), 0);
  ASSERT_TRUE(gaze_started(peer));
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < 20; ++i) frames.push_back(advanced_gaze(peer, 1000 * (i + 1)));
  send_as_built(peer, std::move(frames), -1, 100);
  {
    std::unique_lock lock(s.mutex);
    ASSERT_TRUE(s.changed.wait_for(lock, std::chrono::seconds(20), [&] { return s.in_callback; }));
  }
  peer.stop();
  if (!eventually([&] { return s.done.load(); })) {
    ADD_FAILURE() << "the callback did not end within its deadline";
    std::fflush(nullptr);
    std::_Exit(1);
  }
  {
    std::lock_guard lock(s.mutex);
    EXPECT_TRUE(s.lost);
  }
  EXPECT_EQ(s.status.load(), KAVRI_ORV_STATUS_VE_CALLBACK_IN_PROGRESS);
  EXPECT_EQ(kavri_research_unsubscribe_from_gaze_data(tracker, AsksForItsLostTracker::gaze), 0);
  EXPECT_EQ(kavri_research_unsubscribe_from_notifications(tracker, AsksForItsLostTracker::notification), 0);
  // The tracker connects again once its service is back.
  ASSERT_TRUE(peer.restart());
  KavriResearchEyeTracker* again = nullptr;
  EXPECT_EQ(kavri_research_get_eyetracker(peer.url().c_str(), &again), KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(again, tracker);
}

// Notification calls counted by type: the device may send notifications of
// its own (current values after a subscription) at any moment, so a test
// counts only the type it raises itself.
struct SeenTypes {
  std::atomic<int> calls[16] = {};
};

void counting_by_type(KavriOrvNotification* notification, void* self) {
  const int type = notification->notification_type;
  if (type >= 0 && type < 16) ++static_cast<SeenTypes*>(self)->calls[type];
}

// Every unsubscription takes what its subscription left in the research
// layer's internal notification list.
TEST_F(Delivery, SubscribingAndUnsubscribingNotificationsLeavesNoInternalRecord) {
  PrpServicePeer peer;
  KavriResearchEyeTracker* tracker = connect(peer, "REPEAT1");
  ASSERT_NE(tracker, nullptr);
  // Another stream keeps the stream pump running, so the loop does not start
  // and stop it each time.
  ASSERT_EQ(kavri_research_subscribe_to_time_synchronization_data(tracker, ignore_package, nullptr), 0);
  const size_t before = internal_notification_callback_count();
  SeenTypes seen;
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(kavri_research_subscribe_to_notifications(tracker, counting_by_type, &seen), 0);
    ASSERT_EQ(kavri_research_unsubscribe_from_notifications(tracker, counting_by_type), 0);
  }
  drain(tracker);
  EXPECT_EQ(internal_notification_callback_count(), before);
  // A subscription after them still gets each notification once.
  ASSERT_EQ(kavri_research_subscribe_to_notifications(tracker, counting_by_type, &seen), 0);
  drain(tracker);
  EXPECT_EQ(internal_notification_callback_count(), before + 1);
  const int entered = CALIBRATION_NOTIFICATION_MODE_ENTERED;
  const int before_entering = seen.calls[entered].load();
  toggle_calibration(tracker, peer, 0);
  execution_thread_flush();
  EXPECT_TRUE(eventually([&] { return seen.calls[entered].load() > before_entering; }));
  execution_thread_flush();
  EXPECT_EQ(seen.calls[entered].load(), before_entering + 1);
  ASSERT_EQ(kavri_research_unsubscribe_from_notifications(tracker, counting_by_type), 0);
  EXPECT_EQ(internal_notification_callback_count(), before);
  ASSERT_EQ(kavri_research_unsubscribe_from_time_synchronization_data(tracker, ignore_package), 0);
}

}  // namespace
}  // namespace kavri_test
