// Running out of memory while subscribing, unsubscribing, adding to a list
// and making a tracker, against the PRP service peer: each allocation of the
// call in turn fails. The call then returns an error and leaves nothing
// behind: no double free, no leak (AddressSanitizer and LeakSanitizer, in the
// sanitizer build), no wait that never ends, and the next call works as if
// nothing had happened.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "kavri/kavri_research.h"
#include "kavri/kavri_orv_threads.h"
#include "kavri/kavri_research_settings.h"
#include "research/eyetracker.h"
#include "research/kavri_orv_internal.h"
#include "research/research_flavor.h"
#include "tests/peers/prp_service_peer.h"
#include "tests/support/failing_new.h"

namespace kavri_test {
namespace {

TEST(ListOutOfMemory, AnAddThatCannotAllocateSaysSoAndLeavesTheDataToTheCaller) {
  kavri_linked_list_t* list = kavri_linked_list_create();
  ASSERT_NE(list, nullptr);
  static int freed = 0;
  int kept = 1, dropped = 2;
  ASSERT_EQ(kavri_linked_list_add(list, &kept, [](void*) { ++freed; }), 0);
  fail_nothrow_new_after(0);
  EXPECT_NE(kavri_linked_list_add(list, &dropped, [](void*) { ++freed; }), 0);
  EXPECT_TRUE(nothrow_new_failed());
  fail_nothrow_new_after(-1);
  EXPECT_EQ(kavri_linked_list_get_first(list), &kept);
  EXPECT_EQ(kavri_linked_list_get_next(list), nullptr);
  EXPECT_NE(kavri_linked_list_add(nullptr, &kept, nullptr), 0);
  EXPECT_NE(kavri_linked_list_add(list, nullptr, nullptr), 0);
  kavri_linked_list_destroy(list);
  EXPECT_EQ(freed, 1);
}

struct GazeCount {
  std::atomic<int> samples{0};
  static void callback(KavriResearchGazeData*, void* self) { ++static_cast<GazeCount*>(self)->samples; }
};

void ignore_notification(KavriOrvNotification*, void*) {}

class SubscriptionsOutOfMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kavri_orv_initialize(), KAVRI_ORV_STATUS_OK);
    prp_command_device_connect_response_t device = PrpServicePeer::default_connect_response();
    std::snprintf(device.device_info.serial_number, sizeof device.device_info.serial_number, "%s", "MEMORY1");
    if constexpr (!kavri::flavor::lean) device.compound_stream_count = 0;
    device.streams[device.stream_count++] = PRP_STREAM_ENUM_ADVANCED_GAZE;
    ASSERT_TRUE(peer.set_connect_response(device) && peer.start());
    ASSERT_EQ(kavri_research_get_eyetracker(peer.url().c_str(), &tracker), KAVRI_ORV_STATUS_OK);
  }
  void TearDown() override {
    fail_nothrow_new_after(-1);
    EXPECT_EQ(kavri_orv_terminate(), KAVRI_ORV_STATUS_OK);
  }
  // A waiting call on the tracker's task thread: everything posted before it has run.
  void drain() {
    float frequency = 0;
    kavri_research_get_gaze_output_frequency(tracker, &frequency);
  }
  // Gaze reaches a subscription made now.
  bool gaze_flows() {
    GazeCount count;
    if (kavri_research_subscribe_to_gaze_data(tracker, GazeCount::callback, &count) != 0) return false;
    prp_stream_union_t record{};
    record.advanced_gaze.left.gaze_point_validity = 1;
    PrpPackages packages;
    for (int i = 0; i < 20; ++i) {
      record.advanced_gaze.timestamp = 1000 * (i + 1);
      packages.frames.push_back(peer.stream_package(PRP_STREAM_ENUM_ADVANCED_GAZE, record));
    }
    packages.count = -1;
    packages.rate_hz = 50;
    packages.stamp = false;
    // Sent until one arrives: the stream starts a moment after the subscription.
    bool arrived = false;
    for (int round = 0; round < 50 && !arrived; ++round) {
      if (!peer.send_packages(packages)) break;
      for (int wait = 0; wait < 100 && !(arrived = count.samples.load() > 0); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(kavri_research_unsubscribe_from_gaze_data(tracker, GazeCount::callback), 0);
    return arrived;
  }

  PrpServicePeer peer;
  KavriResearchEyeTracker* tracker = nullptr;
};

// Each call of the table with its n-th allocation failing, for n = 0, 1, ...
// until the call has made all of them.
template <typename Call, typename Undo>
void fail_each_allocation(const Call& call, const Undo& undo) {
  for (long n = 0;; ++n) {
    SCOPED_TRACE(n);
    fail_nothrow_new_after(n);
    const int status = call();
    const bool failed = nothrow_new_failed();
    fail_nothrow_new_after(-1);
    if (!failed) {
      EXPECT_EQ(status, KAVRI_ORV_STATUS_OK);
      undo();
      return;
    }
    EXPECT_NE(status, KAVRI_ORV_STATUS_OK);
  }
}

TEST_F(SubscriptionsOutOfMemory, ASubscriptionThatCannotAllocateFailsAndLeavesNothing) {
  GazeCount count;
  // The gaze callback goes through a wrapper the subscription owns.
  fail_each_allocation([&] { return kavri_research_subscribe_to_gaze_data(tracker, GazeCount::callback, &count); },
                       [&] { EXPECT_EQ(kavri_research_unsubscribe_from_gaze_data(tracker, GazeCount::callback), 0); });
  fail_each_allocation([&] { return kavri_research_subscribe_to_notifications(tracker, ignore_notification, nullptr); },
                       [&] { EXPECT_EQ(kavri_research_unsubscribe_from_notifications(tracker, ignore_notification), 0); });
  drain();
  EXPECT_TRUE(gaze_flows());
}

TEST_F(SubscriptionsOutOfMemory, AnUnsubscriptionThatCannotAllocateFailsAndATryAgainTakesItAway) {
  GazeCount count;
  ASSERT_EQ(kavri_research_subscribe_to_notifications(tracker, ignore_notification, nullptr), 0);
  for (long n = 0;; ++n) {
    SCOPED_TRACE(n);
    ASSERT_EQ(kavri_research_subscribe_to_gaze_data(tracker, GazeCount::callback, &count), 0);
    drain();
    fail_nothrow_new_after(n);
    const int status = kavri_research_unsubscribe_from_gaze_data(tracker, GazeCount::callback);
    const bool failed = nothrow_new_failed();
    fail_nothrow_new_after(-1);
    if (!failed) {
      EXPECT_EQ(status, KAVRI_ORV_STATUS_OK);
      break;
    }
    EXPECT_NE(status, KAVRI_ORV_STATUS_OK);
    // The callback is gone already; a second unsubscription withdraws the rest.
    EXPECT_EQ(kavri_research_unsubscribe_from_gaze_data(tracker, GazeCount::callback), 0);
  }
  EXPECT_EQ(kavri_research_unsubscribe_from_notifications(tracker, ignore_notification), 0);
  drain();
  EXPECT_TRUE(gaze_flows());
}

// The connection notifications; at the restored one, the next allocation of
// the thread that tells it (the execution thread's hand back of the
// tracker's subscriptions to its task thread) fails.
struct FailAfterRestored {
  static void callback(KavriOrvNotification* notification, void* self) {
    auto* told = static_cast<FailAfterRestored*>(self);
    std::lock_guard lock(told->mutex);
    if (notification->notification_type == EYETRACKER_NOTIFICATION_CONNECTION_LOST) ++told->lost;
    if (notification->notification_type == EYETRACKER_NOTIFICATION_CONNECTION_RESTORED) {
      ++told->restored;
      on_allocation_failure([] { failed = true; });
      fail_nothrow_new_after(0);
    }
    told->changed.notify_all();
  }
  bool wait_for(const int& count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return count == 1; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  int lost = 0;
  int restored = 0;
  static inline std::atomic<bool> failed{false};
};

// A return whose subscriptions cannot be handed back to the task thread:
// they resume all the same (the peer's new process is asked for gaze).
TEST_F(SubscriptionsOutOfMemory, AReturnWhoseSubscriptionsCannotBeHandedBackTakesThemBackAllTheSame) {
  GazeCount count;
  FailAfterRestored told;
  ASSERT_EQ(kavri_research_subscribe_to_notifications(tracker, FailAfterRestored::callback, &told), 0);
  ASSERT_EQ(kavri_research_subscribe_to_gaze_data(tracker, GazeCount::callback, &count), 0);
  drain();
  peer.stop();
  ASSERT_TRUE(told.wait_for(told.lost));
  ASSERT_TRUE(peer.restart()) << peer.error();
  KavriResearchEyeTracker* seen = nullptr;
  EXPECT_EQ(kavri_research_get_eyetracker(peer.url().c_str(), &seen), KAVRI_ORV_STATUS_OK);
  ASSERT_TRUE(told.wait_for(told.restored));
  auto message = std::make_unique<prp_message_t>();
  EXPECT_TRUE(peer.wait_for([&](const std::vector<PrpPeerEvent>& events) {
    return std::any_of(events.begin(), events.end(), [&](const PrpPeerEvent& event) {
      return event.instance == 1 && event.kind == PrpPeerEventKind::request &&
             event.request_kind == PRP_COMMAND_ENUM_STREAM_START && event.decode(message.get()) &&
             message->payload.command_request.stream_start == PRP_STREAM_ENUM_ADVANCED_GAZE;
    });
  }, 20000)) << "gaze was not taken back";
  on_allocation_failure(nullptr);
  EXPECT_TRUE(FailAfterRestored::failed.load());
  EXPECT_EQ(kavri_research_unsubscribe_from_gaze_data(tracker, GazeCount::callback), 0);
  EXPECT_EQ(kavri_research_unsubscribe_from_notifications(tracker, FailAfterRestored::callback), 0);
}

// The application's logger, held on a line of the test's until the
// allocation that fails, then reading a tracker as a logger may. The maker of
// the tracker holds the cache mutex at that moment whenever the failure is
// one of the tracker's own, so the read waits for that mutex.
class ReadingLogger {
 public:
  static constexpr const char* kLine = "the logger is held here";

  static void logger(int64_t, int, int, const char* text) {
    if (std::strcmp(text, kLine) != 0) return;
    std::unique_lock lock(mutex_);
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [] { return released_; });
    lock.unlock();
    char serial_number[256];
    read_status_ = kavri_orv_get_property(tracker_, KAVRI_ORV_PROPERTY_SERIAL_NUMBER, serial_number);
    lock.lock();
    held_ = false;
    changed_.notify_all();
  }
  static void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Puts the execution thread into the logger and waits until it is there.
  static bool hold(KavriOrvEyeTracker* tracker) {
    std::unique_lock lock(mutex_);
    tracker_ = tracker;
    released_ = false;
    read_status_ = -1;
    lock.unlock();
    log_message(2, "%s", kLine);
    lock.lock();
    return changed_.wait_for(lock, kDeadline, [] { return held_; });
  }
  // Releases the logger if the call did not, and waits until its read is done.
  static int read_status() {
    release();
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [] { return !held_; }) ? read_status_ : -2;
  }

  static constexpr std::chrono::seconds kDeadline{20};

 private:
  static inline std::mutex mutex_;
  static inline std::condition_variable changed_;
  static inline bool held_ = false;
  static inline bool released_ = false;
  static inline int read_status_ = -1;
  static inline KavriOrvEyeTracker* tracker_ = nullptr;
};

class TrackerOutOfMemory : public SubscriptionsOutOfMemory {
 protected:
  void SetUp() override {
    SubscriptionsOutOfMemory::SetUp();
    ASSERT_EQ(kavri_orv_logging_subscribe(ReadingLogger::logger), KAVRI_ORV_STATUS_OK);
    prp_command_device_connect_response_t device = PrpServicePeer::default_connect_response();
    std::snprintf(device.device_info.serial_number, sizeof device.device_info.serial_number, "%s", "MEMORY2");
    ASSERT_TRUE(second_peer.set_connect_response(device) && second_peer.start());
  }
  void TearDown() override {
    fail_new_after(-1);
    on_allocation_failure(nullptr);
    SubscriptionsOutOfMemory::TearDown();
    kavri_orv_logging_unsubscribe();
  }

  PrpServicePeer second_peer;
};

// Each allocation of making a tracker fails in turn, of either form, while
// the logger waits to read another tracker: the call gives 1 and returns,
// however long the maker holds the cache mutex.
TEST_F(TrackerOutOfMemory, ATrackerThatCannotBeMadeGivesOneWhileTheLoggerReadsATracker) {
  const std::string address = second_peer.url();
  for (const bool throwing : {false, true}) {
    for (long n = 0;; ++n) {
      SCOPED_TRACE(testing::Message() << (throwing ? "throwing" : "nothrow") << " allocation " << n);
      ASSERT_TRUE(ReadingLogger::hold(tracker));
      on_allocation_failure(ReadingLogger::release);
      struct Outcome {
        int status;
        bool failed;
        KavriResearchEyeTracker* made;
      };
      std::packaged_task<Outcome()> call([&] {
        (throwing ? fail_new_after : fail_nothrow_new_after)(n);
        Outcome outcome{-1, false, nullptr};
        outcome.status = kavri_research_get_eyetracker(address.c_str(), &outcome.made);
        outcome.failed = throwing ? new_failed() : nothrow_new_failed();
        fail_new_after(-1);
        fail_nothrow_new_after(-1);
        return outcome;
      });
      std::future<Outcome> returned = call.get_future();
      std::thread caller(std::move(call));
      if (returned.wait_for(ReadingLogger::kDeadline) != std::future_status::ready) {
        // The maker waits for the logger, which waits for the maker's mutex:
        // nothing can end the library's threads.
        ADD_FAILURE() << "the call did not return within its deadline";
        std::fflush(nullptr);
        std::_Exit(1);
      }
      caller.join();
      on_allocation_failure(nullptr);
      const Outcome outcome = returned.get();
      EXPECT_EQ(ReadingLogger::read_status(), KAVRI_ORV_STATUS_OK);
      if (!outcome.failed) {
        EXPECT_EQ(outcome.status, KAVRI_ORV_STATUS_OK);
        EXPECT_NE(outcome.made, nullptr);
        break;
      }
      EXPECT_EQ(outcome.status, KAVRI_ORV_STATUS_FATAL_ERROR);
      EXPECT_EQ(outcome.made, nullptr);
    }
    // Made now; a new session makes it again.
    ASSERT_EQ(kavri_orv_terminate(), KAVRI_ORV_STATUS_OK);
    ASSERT_EQ(kavri_orv_initialize(), KAVRI_ORV_STATUS_OK);
    ASSERT_EQ(kavri_orv_logging_subscribe(ReadingLogger::logger), KAVRI_ORV_STATUS_OK);
    ASSERT_EQ(kavri_research_get_eyetracker(peer.url().c_str(), &tracker), KAVRI_ORV_STATUS_OK);
  }
}

}  // namespace
}  // namespace kavri_test
