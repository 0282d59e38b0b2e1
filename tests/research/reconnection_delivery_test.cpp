// Gaze after a reconnection, through the research interface against the PRP
// service peer: the service is killed and started again, and the samples it
// paces at 1200 Hz on each new connection are delivered as they arrive, not
// held while the research clock makes its first measurements of the new
// connection. In the lean library no stream buffer overflow is reported and
// no sample is lost (how long the first one waits, the reconnection
// benchmark measures). The samples that come before those measurements
// carry the device engine's host time stamps, right for the new
// connection's clock.
// The service comes back once the old device is gone, or at once, or after a
// short outage while the old device is still in place: each time the
// application hears of the loss once, then of the return once, before any
// sample of the new connection; so too when the service goes again while the
// check of its return still runs. Terminate while a first attempt is under
// way waits for that attempt only.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "browser/eyetrackerbrowser.h"
#include "kavri/kavri_research.h"
#include "research/eyetracker.h"
#include "research/eyetrackercache.h"
#include "research/eyetracker_stream_buffer.h"
#include "research/kavri_orv_internal.h"
#include "research/kavri_threads_lock.h"
#include "research/kavri_time.h"
#include "tests/research/tracker_fixture.h"

namespace kavri_test {
namespace {

constexpr double kRateHz = 1200;
// Longer than the clock's initial measurements take with their default
// schedule.
constexpr int32_t kSamplesPerConnection = 600;
constexpr int kReconnections = 3;
// How far ahead of the host's each start of the service has its device
// clock: far from the last, so that a clock line of an earlier connection
// would be far off; the third start's clock is behind the second's, as a
// service that starts its clock anew may be.
constexpr int64_t kClockOffsetsUs[kReconnections + 1] = {0, 300'000'000, 100'000'000, 200'000'000};

// What reached the application: the system time stamp of every gaze sample
// by its device time, and the notifications by type; and in which order
// samples and restored notifications came.
struct Received {
  std::mutex mutex;
  std::map<int64_t, int64_t> gaze;
  std::map<int64_t, uint64_t> gaze_arrival;
  uint64_t arrivals = 0;
  uint64_t last_restored_arrival = 0;
  size_t gaze_calls = 0;
  std::vector<int32_t> notifications;

  static void gaze_callback(KavriResearchGazeData* data, void* self) {
    auto* received = static_cast<Received*>(self);
    std::lock_guard lock(received->mutex);
    received->gaze[data->device_time_stamp] = data->system_time_stamp;
    received->gaze_arrival[data->device_time_stamp] = ++received->arrivals;
    ++received->gaze_calls;
  }
  static void notification(KavriOrvNotification* notification, void* self) {
    auto* received = static_cast<Received*>(self);
    std::lock_guard lock(received->mutex);
    received->notifications.push_back(notification->notification_type);
    if (notification->notification_type == EYETRACKER_NOTIFICATION_CONNECTION_RESTORED)
      received->last_restored_arrival = ++received->arrivals;
  }
  // Of the samples whose device time is `from` or later, those that came
  // before the last restored notification.
  size_t gaze_before_restored_since(int64_t from) {
    std::lock_guard lock(mutex);
    size_t early = 0;
    for (auto sample = gaze_arrival.lower_bound(from); sample != gaze_arrival.end(); ++sample)
      early += sample->second < last_restored_arrival;
    return early;
  }
  // Samples whose device time is `from` or later.
  size_t gaze_since(int64_t from) {
    std::lock_guard lock(mutex);
    return static_cast<size_t>(std::distance(gaze.lower_bound(from), gaze.end()));
  }
  // Of the samples whose device time is `from` or later, the largest distance
  // between the system time stamp and the host time the device time stands
  // for (the device clock being the host's plus `offset`).
  int64_t largest_clock_error_since(int64_t from, int64_t offset) {
    std::lock_guard lock(mutex);
    int64_t largest = 0;
    for (auto sample = gaze.lower_bound(from); sample != gaze.end(); ++sample)
      largest = std::max(largest, std::abs(sample->second - (sample->first - offset)));
    return largest;
  }
  // A new connection's samples are judged alone: an earlier clock may have
  // run ahead of this one.
  void forget_gaze() {
    std::lock_guard lock(mutex);
    gaze.clear();
    gaze_arrival.clear();
  }
  size_t calls() {
    std::lock_guard lock(mutex);
    return gaze_calls;
  }
  size_t notifications_of(int32_t type) {
    std::lock_guard lock(mutex);
    return static_cast<size_t>(std::count(notifications.begin(), notifications.end(), type));
  }
  // The connection notifications (lost, restored) from the `from`th
  // notification on, in the order they came.
  std::vector<int32_t> connection_notifications_since(size_t from) {
    std::lock_guard lock(mutex);
    std::vector<int32_t> types;
    for (size_t i = from; i < notifications.size(); ++i)
      if (notifications[i] == EYETRACKER_NOTIFICATION_CONNECTION_LOST ||
          notifications[i] == EYETRACKER_NOTIFICATION_CONNECTION_RESTORED)
        types.push_back(notifications[i]);
    return types;
  }
  size_t notification_count() {
    std::lock_guard lock(mutex);
    return notifications.size();
  }
};

std::vector<uint8_t> advanced_gaze_frame(const PrpServicePeer& peer) {
  prp_stream_union_t record{};
  record.advanced_gaze.left.gaze_point_validity = 1;
  record.advanced_gaze.right.gaze_point_validity = 1;
  return peer.stream_package(PRP_STREAM_ENUM_ADVANCED_GAZE, record);
}

// The events hold the start of the gaze data stream on the peer process of
// this instance.
bool holds_gaze_start(const std::vector<PrpPeerEvent>& events, int32_t instance) {
  auto message = std::make_unique<prp_message_t>();
  for (const PrpPeerEvent& event : events)
    if (event.instance == instance && event.kind == PrpPeerEventKind::request &&
        event.request_kind == PRP_COMMAND_ENUM_STREAM_START && event.decode(message.get()) &&
        message->payload.command_request.stream_start == PRP_STREAM_ENUM_ADVANCED_GAZE)
      return true;
  return false;
}

// Waits until the gaze data stream was started on the peer process of this instance.
bool gaze_started(PrpServicePeer& peer, int32_t instance) {
  return peer.wait_for([&](const std::vector<PrpPeerEvent>& events) { return holds_gaze_start(events, instance); });
}

// Whether the tracker's device is gone, asked on its task thread.
bool device_gone(KavriOrvEyeTracker* tracker) {
  return eyetracker_call_no_context(
             tracker, [](void* t) { return static_cast<KavriOrvEyeTracker*>(t)->device ? 1 : 0; }, tracker, 1) == 0;
}

// The peer's device: the default one with the gaze stream.
prp_command_device_connect_response_t gaze_device() {
  prp_command_device_connect_response_t device = PrpServicePeer::default_connect_response();
  std::snprintf(device.device_info.serial_number, sizeof device.device_info.serial_number, "RECONNECT1");
  device.streams[device.stream_count++] = PRP_STREAM_ENUM_ADVANCED_GAZE;
  return device;
}

// The peer started with this device, and its tracker with notifications and
// (unless told otherwise) gaze recorded; null when any step failed.
KavriResearchEyeTracker* start_and_subscribe(PrpServicePeer& peer, Received& received, bool gaze = true,
                                             const prp_command_device_connect_response_t& device = gaze_device()) {
  KavriResearchEyeTracker* tracker = nullptr;
  const bool ok = peer.set_connect_response(device) && peer.start() &&
                  kavri_research_get_eyetracker(peer.url().c_str(), &tracker) == KAVRI_ORV_STATUS_OK &&
                  kavri_research_subscribe_to_notifications(tracker, Received::notification, &received) == 0 &&
                  (!gaze || kavri_research_subscribe_to_gaze_data(tracker, Received::gaze_callback, &received) == 0);
  return ok ? tracker : nullptr;
}

// When the killed service starts again: once the old device is gone (-1), or
// this many milliseconds after the kill, the old device still in place.
constexpr int kWhenDeviceGone = -1;

class ReconnectionDelivery : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { ASSERT_EQ(kavri_orv_initialize(), KAVRI_ORV_STATUS_OK); }
  void TearDown() override {
    if (kavri_orv_is_initialized()) {
      EXPECT_EQ(kavri_orv_terminate(), KAVRI_ORV_STATUS_OK);
    }
  }
};

TEST_P(ReconnectionDelivery, EverySampleOfEachNewConnectionArrivesWithoutABufferOverflow) {
  const int outage_ms = GetParam();
  PrpServicePeer peer;
  Received received;
  KavriResearchEyeTracker* tracker = start_and_subscribe(peer, received);
  ASSERT_NE(tracker, nullptr) << peer.error();

  for (int32_t instance = 0; instance <= kReconnections; ++instance) {
    const size_t notified = received.notification_count();
    if (instance > 0) {
      peer.stop();
      if (outage_ms == kWhenDeviceGone) {
        ASSERT_TRUE(eventually([&] { return !received.connection_notifications_since(notified).empty(); }))
            << "connection " << instance;
        // The lost device's pump has stopped.
        ASSERT_TRUE(eventually([&] { return device_gone(tracker); })) << "connection " << instance;
      } else {
        // The outage itself, not a wait for a result.
        std::this_thread::sleep_for(std::chrono::milliseconds(outage_ms));
      }
      ASSERT_TRUE(peer.set_device_clock(kClockOffsetsUs[instance], 0, 0));
      ASSERT_TRUE(peer.restart()) << peer.error();
      // Seen again, as a browser would see it.
      ASSERT_EQ(kavri_research_get_eyetracker(peer.url().c_str(), &tracker), KAVRI_ORV_STATUS_OK);
    }
    ASSERT_TRUE(gaze_started(peer, instance)) << "connection " << instance;
    // The device times on the peer's grid start here; every earlier sample
    // has an earlier one.
    const int64_t first = peer.device_time(static_cast<int64_t>(get_time_us()));
    received.forget_gaze();
    const size_t calls_before = received.calls();
    PrpPackages packages;
    packages.frames = {advanced_gaze_frame(peer)};
    packages.count = kSamplesPerConnection;
    packages.rate_hz = kRateHz;
    ASSERT_TRUE(peer.send_packages(packages)) << peer.error();
    EXPECT_TRUE(eventually([&] { return received.gaze_since(first) == static_cast<size_t>(kSamplesPerConnection); }))
        << "connection " << instance << ": " << received.gaze_since(first) << " of " << kSamplesPerConnection;
    EXPECT_EQ(received.calls() - calls_before, static_cast<size_t>(kSamplesPerConnection))
        << "connection " << instance << ": each sample once";
    // Before the research clock has measured the new connection, the device
    // engine's clock offset, measured when the device was created; then the
    // research clock's line.
    EXPECT_LT(received.largest_clock_error_since(first, kClockOffsetsUs[instance]), 1'000'000)
        << "connection " << instance;
    execution_thread_flush();
    EXPECT_EQ(received.notifications_of(eyetracker_notification_stream_buffer_overflow), 0u)
        << "connection " << instance;
    if (instance > 0) {
      const std::vector<int32_t> lost_then_restored = {EYETRACKER_NOTIFICATION_CONNECTION_LOST,
                                                       EYETRACKER_NOTIFICATION_CONNECTION_RESTORED};
      EXPECT_EQ(received.connection_notifications_since(notified), lost_then_restored) << "connection " << instance;
      EXPECT_EQ(received.gaze_before_restored_since(first), 0u)
          << "connection " << instance << ": samples of it before it was told restored";
    }
  }
  EXPECT_EQ(kavri_research_unsubscribe_from_gaze_data(tracker, Received::gaze_callback), 0);
  EXPECT_EQ(kavri_research_unsubscribe_from_notifications(tracker, Received::notification), 0);
}

INSTANTIATE_TEST_SUITE_P(Restarts, ReconnectionDelivery, ::testing::Values(kWhenDeviceGone, 0, 300),
                         [](const ::testing::TestParamInfo<int>& info) {
                           if (info.param == kWhenDeviceGone) return std::string("OnceTheOldDeviceIsGone");
                           if (info.param == 0) return std::string("AtOnce");
                           return "After" + std::to_string(info.param) + "ms";
                         });

// A service that comes back and goes again while the check that made its new
// connection still refreshes the tracker's identity (here: the command
// connection closes instead of answering the device-name read): the
// application was told of the return, so it hears of this loss too, and the
// tracker stays lost. Only the test's calls show the address again: the
// browser makes its first pass only.
class ReconnectionCheck : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(initialize_with_one_browser_pass()); }
  void TearDown() override {
    if (kavri_orv_is_initialized()) {
      EXPECT_EQ(kavri_orv_terminate(), KAVRI_ORV_STATUS_OK);
    }
    eyetrackerbrowser_set_pass_wait_ms(0);
  }
};

TEST_F(ReconnectionCheck, AConnectionLostWhileItsReturnIsCheckedIsReportedLost) {
  PrpServicePeer peer;
  Received received;
  KavriResearchEyeTracker* tracker = start_and_subscribe(peer, received);
  ASSERT_NE(tracker, nullptr) << peer.error();
  ASSERT_TRUE(gaze_started(peer, 0));
  const auto notified = [&](const std::vector<int32_t>& types) {
    return eventually([&] { return received.connection_notifications_since(0) == types; });
  };
  constexpr int32_t kLost = EYETRACKER_NOTIFICATION_CONNECTION_LOST;
  constexpr int32_t kRestored = EYETRACKER_NOTIFICATION_CONNECTION_RESTORED;

  peer.stop();
  ASSERT_TRUE(notified({kLost}));
  ASSERT_TRUE(peer.restart()) << peer.error();
  PrpFault close_on_name;
  close_on_name.operation = PRP_OPERATION_ENUM_PROPERTY_GET_REQUEST;
  close_on_name.kind = PRP_PROPERTY_ENUM_DEVICE_NAME;
  close_on_name.action = PrpFaultAction::close;
  ASSERT_TRUE(peer.add_fault(close_on_name));
  // Whatever this gives (null when it failed): the check may have connected
  // or failed by then.
  KavriResearchEyeTracker* seen = nullptr;
  kavri_research_get_eyetracker(peer.url().c_str(), &seen);
  EXPECT_TRUE(notified({kLost, kRestored, kLost})) << testing::PrintToString(received.connection_notifications_since(0));
  // The hand back of gaze was queued once the return was told, before the
  // loss; the tear-down by the check that told the loss. Once both have run,
  // the tracker still reads lost: gaze did not take the dead device back.
  EXPECT_TRUE(eventually([&] { return device_gone(tracker); }));
  EXPECT_NE(eyetracker_get_status(tracker), KAVRI_ORV_STATUS_OK);
  size_t connected = 1;
  EXPECT_EQ(kavri_orv_find_all_eyetrackers(nullptr, 0, &connected), KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(connected, 0u);

  ASSERT_TRUE(peer.restart()) << peer.error();
  ASSERT_EQ(kavri_research_get_eyetracker(peer.url().c_str(), &tracker), KAVRI_ORV_STATUS_OK);
  ASSERT_TRUE(gaze_started(peer, 2));
  EXPECT_TRUE(notified({kLost, kRestored, kLost, kRestored}))
      << testing::PrintToString(received.connection_notifications_since(0));
  EXPECT_EQ(kavri_research_unsubscribe_from_gaze_data(tracker, Received::gaze_callback), 0);
  EXPECT_EQ(kavri_research_unsubscribe_from_notifications(tracker, Received::notification), 0);
}

// Whether terminate has begun to close the tracker; read under its field
// mutex, which terminate takes again before it frees the tracker.
bool closing_under_lock(KavriOrvEyeTracker* tracker) {
  KavriMutexLock lock(tracker->field_mutex);
  return tracker->closing.load();
}

// Terminate while the first attempt is under way: the service holds its
// answer to the device connect, and closes the connection instead once
// terminate has begun. The attempt ends there: no retry, no new connection.
TEST_F(ReconnectionCheck, TerminateDuringAnAttemptMakesNoNewOne) {
  PrpServicePeer peer;
  ASSERT_TRUE(peer.set_connect_response(gaze_device()) && peer.start()) << peer.error();
  PrpFault close_later;
  close_later.operation = PRP_OPERATION_ENUM_COMMAND_REQUEST;
  close_later.kind = PRP_COMMAND_ENUM_DEVICE_CONNECT;
  close_later.action = PrpFaultAction::close_held;
  ASSERT_TRUE(peer.add_fault(close_later));
  const auto connects = [](const std::vector<PrpPeerEvent>& events) {
    return std::count_if(events.begin(), events.end(), [](const PrpPeerEvent& event) {
      return event.kind == PrpPeerEventKind::request && event.operation == PRP_OPERATION_ENUM_COMMAND_REQUEST &&
             event.request_kind == PRP_COMMAND_ENUM_DEVICE_CONNECT;
    });
  };
  KavriOrvEyeTracker* tracker = eyetrackercache_create_or_get_by_address(peer.url().c_str());
  ASSERT_NE(tracker, nullptr);
  ASSERT_TRUE(peer.wait_for([&](const std::vector<PrpPeerEvent>& events) { return connects(events) == 1; }));
  std::thread terminate([] { EXPECT_EQ(kavri_orv_terminate(), KAVRI_ORV_STATUS_OK); });
  // The tracker lives until its attempt has ended.
  const bool closing = eventually([&] { return closing_under_lock(tracker); });
  EXPECT_TRUE(peer.release_held());
  terminate.join();
  ASSERT_TRUE(closing);
  const std::vector<PrpPeerEvent> events = peer.events();
  EXPECT_EQ(connects(events), 1);
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const PrpPeerEvent& event) {
              return event.kind == PrpPeerEventKind::connected && event.channel == PrpChannel::command;
            }), 1);
}

// A device that offers no name to read: a refresh of it reads only what the
// device engine holds. Killed, and seen again once its stream pump has met
// the end of the connection, before the periodic check: that sighting finds
// the device dead, and the application hears of the loss, then of the
// return, with gaze started again.
TEST_F(ReconnectionCheck, ADeviceWhoseRefreshReachesNothingIsFoundDeadWhenSeenAgain) {
  PrpServicePeer peer;
  Received received;
  prp_command_device_connect_response_t nameless = gaze_device();
  prp_property_enum_t* gets_end = std::remove(nameless.property_gets, nameless.property_gets + nameless.property_get_count,
                                              PRP_PROPERTY_ENUM_DEVICE_NAME);
  nameless.property_get_count = static_cast<uint32_t>(gets_end - nameless.property_gets);
  KavriResearchEyeTracker* tracker = start_and_subscribe(peer, received, true, nameless);
  ASSERT_NE(tracker, nullptr) << peer.error();
  ASSERT_TRUE(gaze_started(peer, 0));
  peer.stop();
  ASSERT_TRUE(eventually([&] { return eyetracker_get_status(tracker) == KAVRI_ORV_STATUS_VE_CONNECTION_FAILED; }));
  ASSERT_TRUE(peer.restart()) << peer.error();
  EXPECT_EQ(kavri_research_get_eyetracker(peer.url().c_str(), &tracker), KAVRI_ORV_STATUS_OK);
  EXPECT_TRUE(gaze_started(peer, 1)) << "the dead device was kept";
  EXPECT_TRUE(eventually([&] {
    return received.connection_notifications_since(0) ==
           std::vector<int32_t>{EYETRACKER_NOTIFICATION_CONNECTION_LOST, EYETRACKER_NOTIFICATION_CONNECTION_RESTORED};
  })) << testing::PrintToString(received.connection_notifications_since(0));
  EXPECT_EQ(kavri_research_unsubscribe_from_gaze_data(tracker, Received::gaze_callback), 0);
  EXPECT_EQ(kavri_research_unsubscribe_from_notifications(tracker, Received::notification), 0);
}

// An application callback that holds the execution thread in the restored
// notification until the test lets it go.
struct HeldRestore {
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;
  bool released = false;

  static void callback(KavriOrvNotification* notification, void* self) {
    if (notification->notification_type != EYETRACKER_NOTIFICATION_CONNECTION_RESTORED) return;
    auto* hold = static_cast<HeldRestore*>(self);
    std::unique_lock lock(hold->mutex);
    hold->held = true;
    hold->changed.notify_all();
    hold->changed.wait(lock, [hold] { return hold->released; });
  }
  bool wait_held() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [this] { return held; });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

// Gaze subscribed while the application is still being told of the return
// (its callback of the restored notification runs): the new connection's
// gaze starts only once that callback has returned, and all of it comes after.
TEST_F(ReconnectionCheck, GazeSubscribedWhileTheReturnIsToldStartsOnceItHasBeenTold) {
  PrpServicePeer peer;
  Received received;
  HeldRestore hold;
  KavriResearchEyeTracker* tracker = start_and_subscribe(peer, received, false);
  ASSERT_NE(tracker, nullptr) << peer.error();
  ASSERT_EQ(kavri_research_subscribe_to_notifications(tracker, HeldRestore::callback, &hold), 0);
  peer.stop();
  ASSERT_TRUE(eventually([&] { return received.notifications_of(EYETRACKER_NOTIFICATION_CONNECTION_LOST) == 1; }));
  ASSERT_TRUE(peer.restart()) << peer.error();
  ASSERT_EQ(kavri_research_get_eyetracker(peer.url().c_str(), &tracker), KAVRI_ORV_STATUS_OK);
  ASSERT_TRUE(hold.wait_held());
  ASSERT_EQ(kavri_research_subscribe_to_gaze_data(tracker, Received::gaze_callback, &received), 0);
  // The subscription's task ran before this call's on the tracker's task thread.
  device_gone(tracker);
  EXPECT_FALSE(holds_gaze_start(peer.events(), 1)) << "gaze started before the return was told";
  hold.release();
  ASSERT_TRUE(gaze_started(peer, 1));
  const int64_t first = peer.device_time(static_cast<int64_t>(get_time_us()));
  PrpPackages packages;
  packages.frames = {advanced_gaze_frame(peer)};
  packages.count = 120;
  packages.rate_hz = kRateHz;
  ASSERT_TRUE(peer.send_packages(packages)) << peer.error();
  EXPECT_TRUE(eventually([&] { return received.gaze_since(first) == 120u; })) << received.gaze_since(first);
  EXPECT_EQ(received.gaze_before_restored_since(first), 0u);
  EXPECT_EQ(kavri_research_unsubscribe_from_gaze_data(tracker, Received::gaze_callback), 0);
  EXPECT_EQ(kavri_research_unsubscribe_from_notifications(tracker, HeldRestore::callback), 0);
  EXPECT_EQ(kavri_research_unsubscribe_from_notifications(tracker, Received::notification), 0);
}

}  // namespace
}  // namespace kavri_test
