// A stream's first samples, sent by the tracker in the same write as its
// answer to the subscription, while a pump on a thread of its own processes
// as soon as the requesting thread has parsed anything (as the device
// engine's wait does; run under ThreadSanitizer too): every one reaches the
// new subscriber, subscription after subscription, for a service gaze
// stream, the device engine's raw gaze and a tracker stream of its own. A
// presence value that comes while the start waits for its answer is held
// for that answer.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "clients/velmo/src/core/legacy_vlp/platmod_stream_subscriptions.h"
#include "tests/clients/velmo/legacy_vlp/platmod_fixture.h"

namespace kavri_test {
namespace {

constexpr tracker_stream_id_t kGazeStream = 1;
constexpr tracker_stream_id_t kWearableStream = 5;
// A subscription's whole stream goes out right behind the answer.
constexpr uint32_t kBehindAnswer = 20;
constexpr int kSubscriptions = 25;
// How long the pump may take to deliver what arrived.
constexpr auto kArrivalDeadline = std::chrono::seconds(10);

// What one subscription received: the count, and whether the sequence
// (where the record carries the peer's) ran 0, 1, 2, ...
struct Arrivals {
  std::mutex mutex;
  std::condition_variable changed;
  uint32_t count = 0;
  uint32_t out_of_sequence = 0;

  void add(int64_t sequence) {
    std::lock_guard<std::mutex> lock(mutex);
    if (sequence >= 0 && sequence != count) ++out_of_sequence;
    ++count;
    changed.notify_all();
  }
  bool wait_for(uint32_t wanted) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kArrivalDeadline, [&] { return count >= wanted; });
  }
  void reset() {
    std::lock_guard<std::mutex> lock(mutex);
    count = out_of_sequence = 0;
  }
};

void on_gaze_point(const platmod_stream_gaze_point_t*, void* user_data) { static_cast<Arrivals*>(user_data)->add(-1); }
void on_raw(const kavri_gaze_raw_t* record, void* user_data) {
  static_cast<Arrivals*>(user_data)->add(record->flagged[3].value);  // the peer's sequence column (17)
}
void on_wearable(const platmod_compound_stream_wearable_t* record, void* user_data) {
  static_cast<Arrivals*>(user_data)->add(record->value_a);  // the peer's sequence column (15)
}

struct Case {
  const char* name;
  tracker_stream_id_t stream;
  uint32_t sequence_column;
  bool (*subscribe)(platmod_t*, Arrivals*);
  bool (*unsubscribe)(platmod_t*);
};

const Case kCases[] = {
    {"gaze point", kGazeStream, 17,
     [](platmod_t* m, Arrivals* a) { return platmod_stream_gaze_point_subscribe(m, 0, on_gaze_point, a) == 0; },
     [](platmod_t* m) { return platmod_stream_gaze_point_unsubscribe(m, 0) == 0; }},
    {"raw gaze", kGazeStream, 17,
     [](platmod_t* m, Arrivals* a) { return platmod_vlp_gaze_raw_subscribe(m, on_raw, a) == KAVRI_ERROR_NO_ERROR; },
     [](platmod_t* m) { return platmod_vlp_gaze_raw_unsubscribe(m) == KAVRI_ERROR_NO_ERROR; }},
    {"wearable", kWearableStream, 15,
     [](platmod_t* m, Arrivals* a) { return platmod_compound_stream_wearable_subscribe(m, 0, on_wearable, a) == 0; },
     [](platmod_t* m) { return platmod_compound_stream_wearable_unsubscribe(m, 0) == 0; }},
};

class PlatmodFirstSamples : public PlatmodTest {
 protected:
  void SetUp() override {
    PlatmodTest::SetUp();
    ASSERT_TRUE(peer_.set_answer(kStreamTypes, 0, stream_types_payload({kGazeStream, kWearableStream})));
    ASSERT_EQ(create_and_start(), PLATMOD_ERROR_NO_ERROR);
    pumping_ = std::thread([this] { pump(); });
  }
  void TearDown() override {
    stop_ = true;
    if (pumping_.joinable()) pumping_.join();
    PlatmodTest::TearDown();
  }

  // The device engine's pump: straight on while samples wait in the rings,
  // else after a wait; then one pump step.
  void pump() {
    while (!stop_) {
      if (!platmod_data_in_buffer(module_) && !pump_wait()) return;
      EXPECT_EQ(platmod_process(module_, 0), PLATMOD_ERROR_NO_ERROR);
    }
  }

  std::atomic<bool> stop_{false};
  std::thread pumping_;
};

TEST_F(PlatmodFirstSamples, EverySampleBehindTheAnswerArrives) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LegacyStreamScript script;
    script.message_id = stream_message(c.stream);
    script.rate_hz = 1200;
    script.limit = script.behind_answer = kBehindAnswer;
    script.sequence_column = c.sequence_column;
    ASSERT_TRUE(peer_.script_stream(script));
    Arrivals arrivals;
    for (int i = 0; i < kSubscriptions; ++i) {
      arrivals.reset();
      ASSERT_TRUE(c.subscribe(module_, &arrivals));
      const bool all = arrivals.wait_for(kBehindAnswer);
      ASSERT_TRUE(c.unsubscribe(module_));
      std::lock_guard<std::mutex> lock(arrivals.mutex);
      EXPECT_EQ(arrivals.count, kBehindAnswer) << "subscription " << i;
      EXPECT_EQ(arrivals.out_of_sequence, 0u) << "subscription " << i;
      if (!all) break;  // one lost sample is enough: the next case
    }
  }
}

constexpr uint32_t kStreamStart = 1220;
// The held answer is released by the test; this deadline is never met.
constexpr uint32_t kHeldDeadlineMs = 20000;

void on_presence(const platmod_stream_user_presence_t* record, void* user_data) {
  static_cast<std::vector<platmod_stream_user_presence_t>*>(user_data)->push_back(*record);
}

// A presence value that arrives while the subscription waits for the
// tracker's answer to its start, with a pump running meanwhile, is kept
// until the answer: after undetermined when the start is accepted, never
// when it is refused. Both calls back run under the callback mutex, which
// guards the list.
TEST_F(PlatmodTest, APresenceValueWaitsForItsStartsAnswer) {
  ASSERT_EQ(create(peer_.url()), PLATMOD_ERROR_NO_ERROR);
  module_->tracker_deadline_ms = kHeldDeadlineMs;
  ASSERT_EQ(start(), PLATMOD_ERROR_NO_ERROR);
  module_->presence_mode = 1;
  for (const bool accepted : {false, true}) {
    SCOPED_TRACE(accepted ? "accepted" : "refused");
    peer_.clear_events();
    ASSERT_TRUE(peer_.set_answer(kStreamStart, accepted ? 0 : kRefused));
    ASSERT_TRUE(peer_.add_fault({LegacyFaultAction::hold, static_cast<int32_t>(kStreamStart), 0, 1}));
    std::vector<platmod_stream_user_presence_t> got;
    const auto received = [&] {
      sif_mutex_lock(module_->callback_mutex);
      std::vector<platmod_stream_user_presence_t> copy = got;
      sif_mutex_unlock(module_->callback_mutex);
      return copy;
    };
    platmod_error_t subscribed = PLATMOD_ERROR_INTERNAL;
    std::thread subscriber(
        [&] { subscribed = platmod_stream_user_presence_subscribe(module_, 0, on_presence, &got); });
    const bool held = peer_.wait_for([](const std::vector<LegacyPeerEvent>& events) {
      for (const LegacyPeerEvent& e : events)
        if (e.kind == LegacyPeerEventKind::request && e.message_id == kStreamStart) return true;
      return false;
    });
    if (held) {
      const tracker_presence_data_t present{1000, 2};
      kavri_platmod::receive_presence_data_tracker(module_, &present);
      EXPECT_EQ(platmod_process(module_, 0), PLATMOD_ERROR_NO_ERROR);
      EXPECT_TRUE(received().empty()) << "nothing before the answer";
      EXPECT_FALSE(platmod_data_in_buffer(module_)) << "a held value gives the pump no work";
    }
    peer_.release_held();
    subscriber.join();
    ASSERT_TRUE(held) << "the start never reached the tracker";
    EXPECT_EQ(platmod_process(module_, 0), PLATMOD_ERROR_NO_ERROR);
    const std::vector<platmod_stream_user_presence_t> after = received();
    if (!accepted) {
      EXPECT_NE(subscribed, PLATMOD_ERROR_NO_ERROR);
      EXPECT_TRUE(after.empty());
      continue;
    }
    EXPECT_EQ(subscribed, PLATMOD_ERROR_NO_ERROR);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].presence, 0u);
    EXPECT_EQ(after[0].timestamp_us, 0);
    EXPECT_EQ(after[1].presence, 2u);
    EXPECT_EQ(after[1].timestamp_us, 1000);
    EXPECT_EQ(platmod_stream_user_presence_unsubscribe(module_, 0), PLATMOD_ERROR_NO_ERROR);
  }
}

}  // namespace
}  // namespace kavri_test
