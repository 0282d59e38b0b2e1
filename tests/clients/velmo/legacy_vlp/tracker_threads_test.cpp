// The hand-off of the tracker between a pump thread and requesting threads
// (run under ThreadSanitizer too): the pump side gives the tracker up when a
// request wants it, keeps out of a request's way, and a request from the
// on-connected callback runs while another thread's waits for the creation.
// Then a paced gaze stream delivered by a pump and a requesting thread
// together, and time-sync exchanges beside requests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>
#include <thread>

#include "clients/velmo/src/core/legacy_vlp/tracker_records.h"
#include "tests/clients/velmo/legacy_vlp/tracker_fixture.h"

namespace kavri_test {
namespace {

class TrackerHandOff : public TrackerTest {};

// One pump pass as the device engine's wait runs it: acquire, wait on what
// the hand-off says, process when holding the tracker, release.
struct Pump {
  tracker_t* tracker;
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};

  void run() {
    while (!stop) {
      tracker_transports_t transports{};
      if (tracker_acquire_transports(tracker, &transports) != TRACKER_ERROR_NO_ERROR) {
        ++failures;
        return;
      }
      transport_wait_object_t* objects[2];
      if (transports.lock_obtained) {
        objects[0] = transports.main_channel;
        objects[1] = transports.wanted;
      } else {
        objects[0] = transports.data_processed;
        objects[1] = transports.released;
      }
      int ready = -1;
      const transport_error_t waited = transport_wait(objects, 2, 20000, &ready);
      if (transports.lock_obtained && waited == TRANSPORT_ERROR_NO_ERROR && ready == 0) {
        tracker_release_transports(tracker);
        if (tracker_process_data(tracker) != TRACKER_ERROR_NO_ERROR) ++failures;
        continue;
      }
      tracker_release_transports(tracker);
    }
  }
};

TEST_F(TrackerHandOff, APumpHoldingTheTrackerWakesOnWantedAndLetsTheRequestThrough) {
  connect();
  ASSERT_TRUE(peer_.set_answer(kLowBlinkModeGet, 0, LegacyPayload().u32(3)));
  std::promise<void> holding;
  int ready = -1;
  transport_error_t waited = TRANSPORT_ERROR_INTERNAL;
  std::thread pump([&] {
    tracker_transports_t transports{};
    if (tracker_acquire_transports(tracker_, &transports) != TRACKER_ERROR_NO_ERROR || !transports.lock_obtained) {
      holding.set_value();
      return;
    }
    holding.set_value();
    transport_wait_object_t* objects[] = {transports.main_channel, transports.wanted};
    waited = transport_wait(objects, 2, 10000000, &ready);
    tracker_release_transports(tracker_);
  });
  holding.get_future().wait();
  uint32_t mode = 0;
  EXPECT_EQ(low_blink_mode(tracker_, &mode), TRACKER_ERROR_NO_ERROR);
  EXPECT_EQ(mode, 3u);
  pump.join();
  EXPECT_EQ(waited, TRANSPORT_ERROR_NO_ERROR);
  EXPECT_EQ(ready, 1) << "woken by ownership-wanted";
}

TEST_F(TrackerHandOff, RequestsAndAPumpShareTheTracker) {
  connect();
  ASSERT_TRUE(peer_.set_answer(kLowBlinkModeGet, 0, LegacyPayload().u32(3)));
  Pump pump{tracker_};
  std::thread pumping([&] { pump.run(); });
  for (int i = 0; i < 20; ++i) {
    uint32_t mode = 0;
    ASSERT_EQ(low_blink_mode(tracker_, &mode), TRACKER_ERROR_NO_ERROR);
    EXPECT_EQ(mode, 3u);
    // Stream data between requests goes through the pump.
    ASSERT_TRUE(peer_.send_raw(legacy_package(kPackageStream, 0, 1280, 0, LegacyPayload().row(0))));
  }
  pump.stop = true;
  pumping.join();
  EXPECT_EQ(pump.failures, 0);
}

TEST_F(TrackerHandOff, ThePumpKeepsOutOfARequestsWay) {
  connect();
  ASSERT_TRUE(peer_.set_answer(kLowBlinkModeGet, 0, LegacyPayload().u32(6)));
  ASSERT_TRUE(peer_.add_fault({LegacyFaultAction::hold}));
  uint32_t mode = 0;
  tracker_error_t result = TRACKER_ERROR_INTERNAL;
  std::thread requester([&] { result = low_blink_mode(tracker_, &mode, 0); });
  ASSERT_TRUE(peer_.wait_for_requests(2));
  // The requester owns the tracker: the pump neither blocks nor reads.
  ASSERT_TRUE(peer_.send_raw(legacy_package(kPackageStream, 0, 1280, 0, LegacyPayload().row(0))));
  EXPECT_EQ(tracker_process_data(tracker_), TRACKER_ERROR_NO_ERROR);
  tracker_transports_t transports{};
  transports.lock_obtained = 1;
  EXPECT_EQ(tracker_acquire_transports(tracker_, &transports), TRACKER_ERROR_NO_ERROR);
  EXPECT_EQ(transports.lock_obtained, 0);
  // The requester's own wait dispatches the stream package: data-processed wakes the pump.
  transport_wait_object_t* objects[] = {transports.data_processed, transports.released};
  int ready = -1;
  EXPECT_EQ(transport_wait(objects, 2, 10000000, &ready), TRANSPORT_ERROR_NO_ERROR);
  EXPECT_EQ(tracker_release_transports(tracker_), TRACKER_ERROR_NO_ERROR);
  ASSERT_TRUE(peer_.release_held());
  requester.join();
  EXPECT_EQ(result, TRACKER_ERROR_NO_ERROR);
  EXPECT_EQ(mode, 6u);
}

TEST_F(TrackerHandOff, AcquiringTwiceFails) {
  connect();
  tracker_transports_t transports{};
  ASSERT_EQ(tracker_acquire_transports(tracker_, &transports), TRACKER_ERROR_NO_ERROR);
  EXPECT_EQ(transports.lock_obtained, 1);
  EXPECT_NE(transports.main_channel, nullptr);
  EXPECT_EQ(tracker_acquire_transports(tracker_, &transports), TRACKER_ERROR_OPERATION_FAILED);
  EXPECT_EQ(tracker_release_transports(tracker_), TRACKER_ERROR_NO_ERROR);
  EXPECT_EQ(tracker_acquire_transports(tracker_, &transports), TRACKER_ERROR_NO_ERROR);
  EXPECT_EQ(tracker_release_transports(tracker_), TRACKER_ERROR_NO_ERROR);
}

// Two pumping threads on one tracker (two waits on one device): one finds
// the tracker owned by a request and takes no lock; once the request is done
// the other takes it. The first one's release must leave the second's hold.
TEST_F(TrackerHandOff, APumpThatTookNoLockReleasesNothingOfAnotherPumpsHold) {
  connect();
  tracker_transports_t first{};
  {
    std::promise<void> owned, done;
    std::thread request([&] {
      scoped_tracker_ownership_t ownership(tracker_);
      owned.set_value();
      done.get_future().wait();
    });
    owned.get_future().wait();
    ASSERT_EQ(tracker_acquire_transports(tracker_, &first), TRACKER_ERROR_NO_ERROR);
    EXPECT_EQ(first.lock_obtained, 0);
    done.set_value();
    request.join();
  }
  std::promise<void> held, checked;
  std::thread second_pump([&] {
    tracker_transports_t second{};
    EXPECT_EQ(tracker_acquire_transports(tracker_, &second), TRACKER_ERROR_NO_ERROR);
    EXPECT_EQ(second.lock_obtained, 1);
    held.set_value();
    checked.get_future().wait();
    EXPECT_EQ(tracker_release_transports(tracker_), TRACKER_ERROR_NO_ERROR);
  });
  held.get_future().wait();
  EXPECT_EQ(tracker_release_transports(tracker_), TRACKER_ERROR_NO_ERROR);
  // The second pump still holds the tracker: nobody else can take it.
  std::thread other([&] {
    const bool took = sif_mutex_try_lock(tracker_->mutex) == 1;
    if (took) sif_mutex_unlock(tracker_->mutex);
    EXPECT_FALSE(took) << "the first pump's release unlocked the second pump's hold";
  });
  other.join();
  checked.set_value();
  second_pump.join();
  // Released by its holder, the tracker is free again.
  tracker_transports_t again{};
  EXPECT_EQ(tracker_acquire_transports(tracker_, &again), TRACKER_ERROR_NO_ERROR);
  EXPECT_EQ(again.lock_obtained, 1);
  EXPECT_EQ(tracker_release_transports(tracker_), TRACKER_ERROR_NO_ERROR);
}

struct OnConnected {
  LegacyTrackerPeer* peer = nullptr;
  std::thread other;
  std::atomic<bool> other_done{false};
  tracker_error_t other_result = TRACKER_ERROR_INTERNAL;
  tracker_error_t own_result = TRACKER_ERROR_INTERNAL;
  bool other_done_inside = true;
};

TEST_F(TrackerHandOff, ARequestFromTheOnConnectedCallbackRunsWhileOthersWait) {
  ASSERT_TRUE(peer_.set_answer(kLowBlinkModeGet, 0, LegacyPayload().u32(8)));
  OnConnected state;
  state.peer = &peer_;
  const auto on_connected = [](tracker_t* tracker, void* user) {
    auto* s = static_cast<OnConnected*>(user);
    s->other = std::thread([s, tracker] {
      uint32_t mode = 0;
      s->other_result = low_blink_mode(tracker, &mode);
      s->other_done = true;
    });
    uint32_t mode = 0;
    s->own_result = low_blink_mode(tracker, &mode);
    // The pump entry does nothing on this thread.
    if (tracker_process_data(tracker) != TRACKER_ERROR_NO_ERROR) s->own_result = TRACKER_ERROR_INTERNAL;
    // Give the other thread every chance to get through the tracker: it must not.
    s->peer->wait_for_requests(3, 2 * kTestDeadlineMs);
    s->other_done_inside = s->other_done;
    return TRACKER_ERROR_NO_ERROR;
  };
  ASSERT_EQ(create(peer_.url(), on_connected, &state), TRACKER_ERROR_NO_ERROR);
  state.other.join();
  EXPECT_EQ(state.own_result, TRACKER_ERROR_NO_ERROR);
  EXPECT_FALSE(state.other_done_inside);
  EXPECT_EQ(state.other_result, TRACKER_ERROR_NO_ERROR);
  const auto requests = peer_.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].transaction_id, 2u) << "the callback's request first";
}

// ---- Delivery on two threads.

struct Delivered {
  std::mutex mutex;
  std::condition_variable more;
  std::vector<int32_t> sequence;  // of the paced samples, in delivery order
  std::atomic<size_t> paced{0};
  std::atomic<size_t> on_requester{0};
  std::thread::id requester;
};

constexpr uint32_t kSequenceColumn = 17;
constexpr uint32_t kSamples = 2400;

TEST_F(TrackerHandOff, APacedGazeStreamLosesNothingBetweenThePumpAndARequester) {
  ASSERT_TRUE(peer_.set_answer(kLowBlinkModeGet, 0, LegacyPayload().u32(1)));
  LegacyStreamScript gaze;
  gaze.message_id = 1280;
  gaze.rate_hz = 1200;
  gaze.per_write = 4;
  gaze.limit = kSamples;
  gaze.sequence_column = kSequenceColumn;
  ASSERT_TRUE(peer_.script_stream(gaze));
  // Every answer to a request comes behind a stream package of its own: the
  // requester delivers some for certain.
  ASSERT_TRUE(peer_.add_fault({LegacyFaultAction::stream_first, static_cast<int32_t>(kLowBlinkModeGet), 0, 0}));
  Delivered delivered;
  config_ = tracker_config(peer_.url());
  config_.user_data = &delivered;
  config_.gaze = [](void* user, const tracker_gaze_data_t* sample) {
    auto* d = static_cast<Delivered*>(user);
    if (std::this_thread::get_id() == d->requester) ++d->on_requester;
    if (!sample->column17_present) return 1;
    std::lock_guard<std::mutex> lock(d->mutex);
    d->sequence.push_back(sample->column17);
    ++d->paced;
    d->more.notify_all();
    return 1;
  };
  ASSERT_EQ(tracker_create(&tracker_, &config_, nullptr, log_.setup(), memory_.get(), memory_.size(), nullptr, nullptr),
            TRACKER_ERROR_NO_ERROR);
  Pump pump{tracker_};
  std::thread pumping([&] { pump.run(); });
  std::atomic<int> failed_requests{0};
  std::atomic<int> requests{0};
  std::thread requester([&] {
    delivered.requester = std::this_thread::get_id();
    // A request for every 12 samples, 10 ms of the stream.
    size_t next = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (delivered.paced < kSamples) {
      {
        std::unique_lock<std::mutex> lock(delivered.mutex);
        if (!delivered.more.wait_until(lock, deadline, [&] { return delivered.paced >= next; })) break;
      }
      uint32_t mode = 0;
      if (low_blink_mode(tracker_, &mode) != TRACKER_ERROR_NO_ERROR) ++failed_requests;
      ++requests;
      next += 12;
    }
  });
  EXPECT_EQ(tracker_gaze_start(tracker_), TRACKER_ERROR_NO_ERROR);
  requester.join();
  pump.stop = true;
  pumping.join();
  EXPECT_EQ(pump.failures, 0);
  EXPECT_EQ(failed_requests, 0);
  ASSERT_EQ(delivered.sequence.size(), kSamples);
  for (uint32_t i = 0; i < kSamples; ++i) ASSERT_EQ(delivered.sequence[i], static_cast<int32_t>(i));
  EXPECT_GE(delivered.on_requester, static_cast<size_t>(requests));
  EXPECT_GT(kSamples + requests - delivered.on_requester, 0u) << "the pump delivered some";
}

// ---- Time sync beside requests.

TEST_F(TrackerHandOff, AnExchangeNeitherWaitsForNorBlocksRequests) {
  ASSERT_TRUE(peer_.set_answer(kLowBlinkModeGet, 0, LegacyPayload().u32(2)));
  config_ = tracker_config(peer_.url());
  config_.timesync_try_timeout_ms = 1000;
  ASSERT_EQ(tracker_create(&tracker_, &config_, nullptr, log_.setup(), memory_.get(), memory_.size(), nullptr, nullptr),
            TRACKER_ERROR_NO_ERROR);
  // A request that owns the tracker while its answer is held.
  ASSERT_TRUE(peer_.add_fault({LegacyFaultAction::hold}));
  uint32_t mode = 0;
  tracker_error_t held_result = TRACKER_ERROR_INTERNAL;
  std::thread requester([&] { held_result = low_blink_mode(tracker_, &mode, 0); });
  ASSERT_TRUE(peer_.wait_for_requests(2));
  tracker_timesync_t result{};
  EXPECT_EQ(tracker_timesync(tracker_, &result), TRACKER_ERROR_NO_ERROR);
  ASSERT_TRUE(peer_.release_held());
  requester.join();
  EXPECT_EQ(held_result, TRACKER_ERROR_NO_ERROR);
  // An exchange waiting out an unanswered try leaves requests alone.
  ASSERT_TRUE(peer_.timesync_fault({LegacyTimesyncFaultAction::silence, 1, 0, 0}));
  std::atomic<bool> exchanged{false};
  tracker_error_t exchange_result = TRACKER_ERROR_INTERNAL;
  std::thread exchange([&] {
    exchange_result = tracker_timesync(tracker_, &result);
    exchanged = true;
  });
  ASSERT_TRUE(peer_.wait_for_event(LegacyPeerEventKind::timesync_request, 2));
  EXPECT_EQ(low_blink_mode(tracker_, &mode), TRACKER_ERROR_NO_ERROR);
  EXPECT_FALSE(exchanged) << "the request was answered while the exchange waited";
  exchange.join();
  EXPECT_EQ(exchange_result, TRACKER_ERROR_NO_ERROR);
}

}  // namespace
}  // namespace kavri_test
