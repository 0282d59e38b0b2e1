// Running out of memory while subscribing, unsubscribing and adding to a
// list, against the PRP service peer: each allocation of the call in turn
// fails. The call then returns an error and leaves nothing behind: no double
// free, no leak (AddressSanitizer and LeakSanitizer, in the sanitizer build),
// and the next subscription works as if nothing had happened.
#include <atomic>

#include "kavri/kavri_research.h"
#include "kavri/kavri_orv_threads.h"
#include "kavri/kavri_research_settings.h"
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

}  // namespace
}  // namespace kavri_test
