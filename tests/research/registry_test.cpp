// The callback registry, subscriber items and stream pump, driven by a small
// gaze stream module against the PRP service peer: repeats, several
// functions and trackers, callback ids, late samples, changes from inside a
// callback, and iteration while entries go.
#include <thread>

#include "tests/research/tracker_fixture.h"
#include "tests/support/unique_names.h"

namespace kavri_test {
namespace {

using Registry = ResearchOnPeer;

// Counts, per callback, the samples that reach it.
struct Hits {
  std::atomic<int> a{0}, b{0};
  static void to_a(const kavri_gaze_point_t*, void* self) { static_cast<Hits*>(self)->a++; }
  static void to_b(const kavri_gaze_point_t*, void* self) { static_cast<Hits*>(self)->b++; }
};

class RegistryOnPeer : public Registry {
 protected:
  KavriOrvEyeTracker* connected(PrpServicePeer& peer, const std::string& serial) {
    EXPECT_TRUE(start_peer(peer, serial)) << peer.error();
    return connect(peer.url());
  }
  // Sends `count` gaze packages and waits until `arrived` holds.
  void feed(PrpServicePeer& peer, int count, const std::function<bool()>& arrived) {
    PrpPackages packages;
    packages.frames = {gaze_frame(peer)};
    packages.count = count;
    ASSERT_TRUE(peer.send_packages(packages)) << peer.error();
    ASSERT_TRUE(eventually(arrived));
  }
  static void wait_started(PrpServicePeer& peer, size_t starts) {
    ASSERT_TRUE(peer.wait_for([&](const auto&) { return gaze_commands(peer) == starts; }));
  }
  static void wait_stopped(PrpServicePeer& peer, size_t stops) {
    ASSERT_TRUE(peer.wait_for([&](const auto&) { return gaze_commands(peer, PRP_COMMAND_ENUM_STREAM_STOP) == stops; }));
  }
};

std::atomic<int> releases{0};

// A release function may be the application's, which the registry calls with
// none of its locks held: another thread that uses the registry meanwhile goes
// on, also when the release waits for it.
struct ReleaseBesideAnotherThread {
  static inline KavriOrvEyeTracker* tracker = nullptr;
  static inline std::atomic<bool> looked_up{false};
  static inline bool looked_up_during_release = false;
  static inline std::thread other;
  static void release(void*) {
    releases++;
    other = std::thread([] {
      GazeModule::id_of(tracker);
      looked_up = true;
    });
    looked_up_during_release = eventually([] { return looked_up.load(); });
  }
};

TEST_F(RegistryOnPeer, TheSameFunctionTwiceIsOneEntryAndTheRepeatReleasesItsMetaData) {
  PrpServicePeer peer;
  KavriOrvEyeTracker* tracker = connected(peer, "REG1");
  Hits hits;
  releases = 0;
  ASSERT_EQ(GazeModule::add(tracker, Hits::to_a, &hits), KAVRI_ORV_STATUS_OK);
  const int64_t id = GazeModule::id_of(tracker);
  ReleaseBesideAnotherThread::tracker = tracker;
  stream_meta_data_t* meta = stream_meta_data_create(reinterpret_cast<stream_function_t>(Hits::to_b),
                                                     ReleaseBesideAnotherThread::release, nullptr, 0);
  EXPECT_EQ(GazeModule::add(tracker, Hits::to_a, &hits, meta), KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(releases.load(), 1) << "released at once";
  ReleaseBesideAnotherThread::other.join();
  EXPECT_TRUE(ReleaseBesideAnotherThread::looked_up_during_release) << "released under the registry's lock";
  EXPECT_EQ(GazeModule::id_of(tracker), id);
  wait_started(peer, 1);
  feed(peer, 5, [&] { return hits.a.load() == 5; });
  EXPECT_EQ(hits.b.load(), 0);
  EXPECT_EQ(GazeModule::remove(tracker, Hits::to_a), KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(GazeModule::id_of(tracker), -1);
  wait_stopped(peer, 1);
  EXPECT_EQ(gaze_commands(peer), 1u);
}

TEST_F(RegistryOnPeer, TwoFunctionsShareOneDeviceSubscriptionUntilTheLastGoes) {
  PrpServicePeer peer;
  KavriOrvEyeTracker* tracker = connected(peer, "REG2");
  Hits hits;
  // Delivered through meta data: the entry's function is the key only.
  stream_meta_data_t* meta = stream_meta_data_create(reinterpret_cast<stream_function_t>(Hits::to_b), nullptr,
                                                     nullptr, 0);
  ASSERT_EQ(GazeModule::add(tracker, Hits::to_a, &hits), KAVRI_ORV_STATUS_OK);
  ASSERT_EQ(GazeModule::add(tracker, GazeCount::callback, &hits, meta), KAVRI_ORV_STATUS_OK);
  wait_started(peer, 1);
  feed(peer, 3, [&] { return hits.a.load() == 3 && hits.b.load() == 3; });
  EXPECT_EQ(GazeModule::remove(tracker, Hits::to_a), KAVRI_ORV_STATUS_OK);
  feed(peer, 3, [&] { return hits.b.load() == 6; });
  EXPECT_EQ(hits.a.load(), 3);
  EXPECT_EQ(gaze_commands(peer, PRP_COMMAND_ENUM_STREAM_STOP), 0u);
  EXPECT_EQ(GazeModule::remove(tracker, GazeCount::callback), KAVRI_ORV_STATUS_OK);
  wait_stopped(peer, 1);
  // Asked on the task thread, after the removal posted before.
  EXPECT_EQ(eyetracker_call_no_context(
                tracker, [](void* t) { return has_subscriptions(static_cast<KavriOrvEyeTracker*>(t)); }, tracker, 1),
            0);
  // Removing what is not there: 0, and a removal that finds nothing.
  EXPECT_EQ(GazeModule::remove(tracker, Hits::to_a), KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(GazeModule::add(nullptr, Hits::to_a, &hits), KAVRI_ORV_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(GazeModule::add(tracker, nullptr, &hits), KAVRI_ORV_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(GazeModule::remove(nullptr, Hits::to_a), KAVRI_ORV_STATUS_INVALID_PARAMETER);
}

TEST_F(RegistryOnPeer, OneFunctionOnTwoTrackersHasTwoIdsAndEachGetsItsOwnSamples) {
  PrpServicePeer first, second;
  KavriOrvEyeTracker* one = connected(first, "REG3A");
  KavriOrvEyeTracker* two = connected(second, "REG3B");
  GazeCount to_one, to_two;
  ASSERT_EQ(GazeModule::add(one, GazeCount::callback, &to_one), KAVRI_ORV_STATUS_OK);
  ASSERT_EQ(GazeModule::add(two, GazeCount::callback, &to_two), KAVRI_ORV_STATUS_OK);
  EXPECT_NE(GazeModule::id_of(one), GazeModule::id_of(two));
  wait_started(first, 1);
  wait_started(second, 1);
  feed(first, 7, [&] { return to_one.samples.load() == 7; });
  feed(second, 2, [&] { return to_two.samples.load() == 2; });
  EXPECT_EQ(to_one.samples.load(), 7);
}

TEST_F(RegistryOnPeer, IdsGrowAcrossResubscriptionAndALateSampleOfAnOldIdIsDropped) {
  PrpServicePeer peer;
  KavriOrvEyeTracker* tracker = connected(peer, "REG4");
  GazeCount gaze;
  ASSERT_EQ(GazeModule::add(tracker, GazeCount::callback, &gaze), KAVRI_ORV_STATUS_OK);
  const int64_t old_id = GazeModule::id_of(tracker);
  ASSERT_EQ(GazeModule::remove(tracker, GazeCount::callback), KAVRI_ORV_STATUS_OK);
  ASSERT_EQ(GazeModule::add(tracker, GazeCount::callback, &gaze), KAVRI_ORV_STATUS_OK);
  EXPECT_GT(GazeModule::id_of(tracker), old_id);
  const kavri_gaze_point_t late{};
  GazeModule::device_callback(&late, reinterpret_cast<void*>(static_cast<intptr_t>(old_id)));
  EXPECT_EQ(gaze.samples.load(), 0);
  wait_started(peer, 2);
  feed(peer, 1, [&] { return gaze.samples.load() == 1; });
}

// Unsubscribes itself from inside its callback; its meta data must outlive the call.
struct SelfRemover {
  KavriOrvEyeTracker* tracker = nullptr;
  std::atomic<bool> in_callback{false};
  std::atomic<int> calls{0};
  std::atomic<int> released_during_call{0};
  std::atomic<int> released{0};
  static void callback(const kavri_gaze_point_t*, void* data) {
    auto* self = static_cast<SelfRemover*>(data);
    self->in_callback = true;
    if (self->calls++ == 0) GazeModule::remove(self->tracker, key);
    self->in_callback = false;
  }
  static void key(const kavri_gaze_point_t*, void*) {}
  static void release(void* data) {
    auto* self = static_cast<SelfRemover*>(data);
    self->released_during_call += self->in_callback ? 1 : 0;
    self->released++;
  }
};

TEST_F(RegistryOnPeer, UnsubscribingInsideACallbackReleasesItsMetaDataAfterTheCallReturns) {
  PrpServicePeer peer;
  KavriOrvEyeTracker* tracker = connected(peer, "REG5");
  SelfRemover remover;
  remover.tracker = tracker;
  stream_meta_data_t* meta = stream_meta_data_create(reinterpret_cast<stream_function_t>(SelfRemover::callback),
                                                     SelfRemover::release, &remover, 0);
  ASSERT_EQ(GazeModule::add(tracker, SelfRemover::key, &remover, meta), KAVRI_ORV_STATUS_OK);
  wait_started(peer, 1);
  feed(peer, 3, [&] { return remover.released.load() == 1; });
  EXPECT_EQ(remover.released_during_call.load(), 0);
  wait_stopped(peer, 1);
  EXPECT_EQ(remover.calls.load(), 1);
}

void nothing_a(const kavri_gaze_point_t*, void*) {}
void nothing_b(const kavri_gaze_point_t*, void*) {}
void nothing_c(const kavri_gaze_point_t*, void*) {}

// Holds each call of its callback until let go; lets go when it goes.
struct HeldCallback {
  static inline std::atomic<bool> entered{false};
  static inline std::atomic<bool> let_go{false};
  HeldCallback() {
    entered = false;
    let_go = false;
  }
  ~HeldCallback() { let_go = true; }
  static void callback(const kavri_gaze_point_t*, void*) {
    entered = true;
    while (!let_go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

// The withdrawal of a tracker's last entry waits for that entry's call under
// way; a subscription made meanwhile gets a record of its own. The tracker's
// task queue takes the withdrawal first, then the new subscription: the
// device streams to it, and its record goes with the tracker.
TEST_F(RegistryOnPeer, ASubscriptionMadeWhileTheLastEntryIsWithdrawnIsMadeAfterTheWithdrawal) {
  PrpServicePeer peer;
  KavriOrvEyeTracker* tracker = connected(peer, "REG6");
  Hits hits;
  HeldCallback held;
  ASSERT_EQ(GazeModule::add(tracker, HeldCallback::callback, nullptr), KAVRI_ORV_STATUS_OK);
  wait_started(peer, 1);
  feed(peer, 1, [] { return HeldCallback::entered.load(); });
  std::thread withdrawing([&] { EXPECT_EQ(GazeModule::remove(tracker, HeldCallback::callback), KAVRI_ORV_STATUS_OK); });
  EXPECT_TRUE(eventually([&] { return GazeModule::id_of(tracker) == -1; }));
  EXPECT_EQ(GazeModule::add(tracker, Hits::to_a, &hits), KAVRI_ORV_STATUS_OK);
  HeldCallback::let_go = true;
  withdrawing.join();
  wait_stopped(peer, 1);
  wait_started(peer, 2);
  feed(peer, 3, [&] { return hits.a.load() == 3; });
}

TEST_F(Registry, RemovingTheEntryAtAPositionSkipsNothingAndEachDeliveryKeepsItsOwnPosition) {
  // No service behind the address: the device-level subscription fails, the registry works.
  KavriOrvEyeTracker* tracker =
      eyetrackercache_create_or_get_by_address(("kavri-prp://" + unique_name("none")).c_str());
  for (GazeCallback callback : {nothing_a, nothing_b, nothing_c}) ASSERT_EQ(GazeModule::add(tracker, callback, nullptr), 0);
  const int64_t id = GazeModule::id_of(tracker);
  const auto as = [](GazeCallback f) { return reinterpret_cast<stream_function_t>(f); };
  stream_iteration_t first_call, second_call;
  stream_function_t function = nullptr;
  void* data = nullptr;
  ASSERT_EQ(stream_get_first_callback(&GazeModule::head, GazeModule::mutex, id, &first_call, &function, &data), 1);
  EXPECT_EQ(function, as(nothing_c)) << "newest first";
  ASSERT_EQ(stream_get_first_callback(&GazeModule::head, GazeModule::mutex, id, &second_call, &function, &data), 1);
  ASSERT_EQ(stream_get_next_callback(&GazeModule::head, GazeModule::mutex, id, &second_call, &function, &data), 1);
  EXPECT_EQ(function, as(nothing_b));
  // The first call's entry goes while it is handed out.
  ASSERT_EQ(GazeModule::remove(tracker, nothing_c), 0);
  ASSERT_EQ(stream_get_next_callback(&GazeModule::head, GazeModule::mutex, id, &first_call, &function, &data), 1);
  EXPECT_EQ(function, as(nothing_b));
  // The second call's entry goes; a new one waits for the next delivery.
  ASSERT_EQ(GazeModule::remove(tracker, nothing_b), 0);
  ASSERT_EQ(GazeModule::add(tracker, nothing_c, nullptr), 0);
  ASSERT_EQ(stream_get_next_callback(&GazeModule::head, GazeModule::mutex, id, &second_call, &function, &data), 1);
  EXPECT_EQ(function, as(nothing_a));
  EXPECT_EQ(stream_get_next_callback(&GazeModule::head, GazeModule::mutex, id, &second_call, &function, &data), 0);
  EXPECT_EQ(stream_get_callback_eyetracker(&GazeModule::head, GazeModule::mutex, id), tracker);
  EXPECT_EQ(stream_get_first_callback(&GazeModule::head, GazeModule::mutex, id + 1000, &first_call, &function, &data), 0);
}

}  // namespace
}  // namespace kavri_test
