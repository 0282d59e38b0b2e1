/*
 * Checks the path that log lines, stream errors and internal notifications take from the reporting
 * call to the application's callbacks: their order, texts, source, level and time stamp, and what
 * termination does with them. Callbacks turn each arrival into a Delivery in the fixture's
 * Recorder, on which the test thread blocks until enough has come or a marker line shows the queue
 * has caught up. The fixture needs its API context and lifecycle state in place before the
 * pipeline starts and the logger is set. Fake trackers stand in for real ones, so no device or
 * peer is needed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "research/kavri_orv_internal.h"

namespace {

// Picks between two sets of expected texts and error indexes for sources 7 and 8 further down.
// KAVRI_LEAN has to be defined as a number, since it is used here as an expression and not in an
// #if.
constexpr bool lean = KAVRI_LEAN != 0;

// What reached the application, in arrival order: log lines ('L', or 'S'
// for the second logger), stream errors ('E') and internal notifications ('N').
struct Delivery {
  char kind;
  int64_t stamp;
  // For an 'N' delivery this holds the notification type instead of a source.
  int source;
  int number;  // level, error index or notification key
  std::string text;
  // The subscriber's own pointer read as a string, filled for 'E' only. It tells apart
  // subscriptions that share one callback.
  std::string label;
};

// Hands deliveries from the callbacks to the test thread under one mutex. Readers get a copy of
// everything since the test began, so results are cumulative and later arrivals cannot change a
// vector being checked.
class Recorder {
 public:
  void add(Delivery delivery) {
    std::lock_guard lock(mutex_);
    deliveries_.push_back(std::move(delivery));
    changed_.notify_all();
  }
  std::vector<Delivery> wait_for(size_t count) {
    std::unique_lock lock(mutex_);
    // A timeout fails the expectation but does not throw, so the copy returned may then hold fewer
    // than count entries.
    EXPECT_TRUE(changed_.wait_for(lock, std::chrono::seconds(30), [&] { return deliveries_.size() >= count; }));
    return deliveries_;
  }
  // Waits on the newest delivery only, checked under the lock. The caller must therefore look for
  // something that nothing else can follow, or a later arrival could hide it before this thread
  // wakes.
  template <typename Predicate>
  std::vector<Delivery> wait_until(Predicate arrived) {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, std::chrono::seconds(30), [&] {
      return !deliveries_.empty() && arrived(deliveries_.back());
    }));
    return deliveries_;
  }
  std::vector<Delivery> snapshot() {
    std::lock_guard lock(mutex_);
    return deliveries_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Delivery> deliveries_;
};

// The logger and notification callbacks carry no user pointer, so they find the current test's
// recorder here. It has to be set before the first callback can run.
Recorder* recorder = nullptr;

void first_logger(int64_t stamp, int source, int level, const char* text) {
  recorder->add({'L', stamp, source, level, text, ""});
}
void second_logger(int64_t stamp, int source, int level, const char* text) {
  recorder->add({'S', stamp, source, level, text, ""});
}
// The label pointer is the one given at subscription, so the string behind it must live until the
// last stream error has been delivered.
void record_stream_error(KavriOrvStreamErrorData* data, void* label) {
  recorder->add({'E', data->system_time_stamp, data->source, data->error, data->message, static_cast<const char*>(label)});
}
void record_notification(KavriOrvNotification* notification, int32_t key) {
  recorder->add({'N', notification->system_time_stamp, notification->notification_type, key, notification->value.text, ""});
}

// Eye trackers as the stream-error delivery sees them: an address and a serial number.
struct FakeTracker {
  const char* address;
  const char* serial_number;
};
// The library gets the fake's address as an opaque handle. Only read_fake can make sense of it, so
// a test that expects stream errors installs that reader before it reports any.
KavriOrvEyeTracker* as_tracker(FakeTracker& fake) { return reinterpret_cast<KavriOrvEyeTracker*>(&fake); }
void read_fake(KavriOrvEyeTracker* tracker, int index, char* out) {
  const auto* fake = reinterpret_cast<const FakeTracker*>(tracker);
  // Index 0 asks for the address and index 2 for the serial number; other indexes give an empty
  // string. strncpy fills the rest of the 256 bytes with zeros, so the fakes' short strings end
  // properly.
  std::strncpy(out, index == 0 ? fake->address : index == 2 ? fake->serial_number : "", 256);
}

class LogPipeline : public ::testing::Test {
 protected:
  // The API context comes first because the clock behind the time stamps needs it, and the
  // recorder is set before the logger so that the first line has somewhere to go.
  void SetUp() override {
    ASSERT_EQ(kavri_api_create(&api_, nullptr, nullptr), KAVRI_ERROR_NO_ERROR);
    kavri_orv_set_lifecycle_state(api_, 1);
    kavri_orv_internal_initialize();
    recorder = &recorder_;
    ASSERT_EQ(set_logger(first_logger), KAVRI_ORV_STATUS_OK);
  }
  // The pipeline is terminated while the API context still exists, and the lifecycle state lets go
  // of the context before it is destroyed. The recorder is a fixture member and outlives all of
  // this.
  void TearDown() override {
    clear_stream_error_callbacks();
    stream_errors_set_tracker_reader(nullptr);
    kavri_orv_internal_terminate();
    kavri_orv_set_lifecycle_state(nullptr, 0);
    kavri_api_destroy(api_);
  }
  int64_t now() {
    int64_t stamp = 0;
    EXPECT_EQ(kavri_orv_get_system_time_stamp(&stamp), KAVRI_ORV_STATUS_OK);
    return stamp;
  }
  // Everything queued before has arrived once the marker log line has; the
  // deliveries so far, markers left out.
  std::vector<Delivery> after_marker() {
    // The running number keeps a marker from an earlier call from ending this wait.
    const std::string marker = "marker " + std::to_string(++markers_);
    log_message(2, "%s", marker.c_str());
    std::vector<Delivery> all = recorder_.wait_until([&](const Delivery& d) { return d.text == marker; });
    std::erase_if(all, [](const Delivery& d) { return d.text.rfind("marker ", 0) == 0; });
    return all;
  }

  kavri_api_t* api_ = nullptr;
  Recorder recorder_;
  int markers_ = 0;
};

TEST_F(LogPipeline, SystemTimeStampNeedsTheInitialisedLibrary) {
  int64_t stamp = 0;
  EXPECT_EQ(kavri_orv_get_system_time_stamp(nullptr), KAVRI_ORV_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(kavri_orv_get_system_time_stamp(&stamp), KAVRI_ORV_STATUS_OK);
  EXPECT_GT(stamp, 0);
  kavri_orv_set_lifecycle_state(nullptr, 1);  // initialised without an API context
  EXPECT_EQ(kavri_orv_get_system_time_stamp(&stamp), KAVRI_ORV_STATUS_VE_INVALID_PARAMETER);
  // The context is valid again, but state 0 alone is enough for the call to report that the
  // library is not initialised.
  kavri_orv_set_lifecycle_state(api_, 0);
  EXPECT_EQ(kavri_orv_get_system_time_stamp(&stamp), KAVRI_ORV_STATUS_NOT_INITIALIZED);
  EXPECT_EQ(kavri_orv_initialized, 0);
}

TEST_F(LogPipeline, EachBridgeStampsItsSourceAndLevel) {
  const int64_t before = now();
  log_message(3, "research %d", 1);
  velmo_log_callback(nullptr, KAVRI_LOG_LEVEL_WARNING, "device engine");
  fwupgrade_log_callback(nullptr, "firmware");
  const std::vector<Delivery> got = recorder_.wait_for(3);
  const int64_t after = now();
  ASSERT_EQ(got.size(), 3u);
  const struct {
    int source, level;
    // The research level 3 passes through unchanged, the engine's warning arrives as level 1, and
    // the firmware callback, which takes no level, arrives as level 2.
    const char* text;
  } expected[] = {{1, 3, "research 1"}, {0, 1, "device engine"}, {2, 2, "firmware"}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i].source, expected[i].source);
    EXPECT_EQ(got[i].number, expected[i].level);
    EXPECT_EQ(got[i].text, expected[i].text);
    EXPECT_GE(got[i].stamp, before);
    EXPECT_LE(got[i].stamp, after);
  }
  // Without the library's clock the stamp is 0, as for a failed read.
  kavri_orv_set_lifecycle_state(api_, 0);
  log_message(2, "unstamped");
  EXPECT_EQ(recorder_.wait_for(4).back().stamp, 0);
}

TEST_F(LogPipeline, LongMessageArrivesCutTo1023Characters) {
  const std::string long_text(2000, 'x');
  // The limit applies to the formatted text: the format itself is two characters, and of the 2000
  // it produces the first 1023 arrive.
  log_message(2, "%s", long_text.c_str());
  EXPECT_EQ(recorder_.wait_for(1)[0].text, long_text.substr(0, 1023));
}

TEST_F(LogPipeline, OneLoggerAtATime) {
  EXPECT_EQ(set_logger(second_logger), KAVRI_ORV_STATUS_INVALID_OPERATION);
  log_message(2, "to the first");
  // Waiting here makes sure the first line has been delivered before the logger is changed.
  EXPECT_EQ(recorder_.wait_for(1)[0].kind, 'L');
  // A null logger frees the place; without this step the second logger would be refused as it was
  // above.
  EXPECT_EQ(set_logger(nullptr), KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(set_logger(second_logger), KAVRI_ORV_STATUS_OK);
  log_message(2, "to the second");
  EXPECT_EQ(recorder_.wait_for(2)[1].kind, 'S');
}

// Every report takes a number in the order it is queued; they must arrive in that order.
TEST_F(LogPipeline, LogsAndNotificationsFromSeveralThreadsArriveInQueueOrder) {
  FakeTracker fake{"kavri-prp://order", "SN-ORDER"};
  ASSERT_EQ(add_internal_notification_callback(7, as_tracker(fake), record_notification), 0);
  constexpr int threads = 4, per_thread = 150;
  std::mutex order;
  int next = 0;
  std::vector<std::thread> reporters;
  for (int t = 0; t < threads; ++t)
    reporters.emplace_back([&] {
      for (int i = 0; i < per_thread; ++i) {
        // The lock covers both taking the number and queueing the report. If it were released in
        // between, another thread could queue n + 1 before n and the check below would fail
        // without a fault in the pipeline.
        std::lock_guard lock(order);
        const int n = next++;
        if (n % 3 == 0) {
          KavriOrvNotification notification{};
          notification.notification_type = 9;
          std::snprintf(notification.value.text, sizeof notification.value.text, "%d", n);
          report_notification(as_tracker(fake), notification);
        } else {
          log_message(2, "%d", n);
        }
      }
    });
  for (std::thread& reporter : reporters) reporter.join();
  const std::vector<Delivery> got = recorder_.wait_for(threads * per_thread);
  ASSERT_EQ(got.size(), static_cast<size_t>(threads * per_thread));
  // Of the 600 deliveries, number 3 must be a notification with text "3" and number 4 a log line
  // with text "4", so both kinds have to share one order.
  for (int n = 0; n < threads * per_thread; ++n) {
    ASSERT_EQ(got[n].text, std::to_string(n));
    ASSERT_EQ(got[n].kind, n % 3 == 0 ? 'N' : 'L') << n;
  }
}

TEST_F(LogPipeline, TerminateDeliversWhatWasQueuedAndDropsTheRest) {
  std::atomic<bool> stop{false};
  // Keeps logging across the termination, so that reports race with it; how many of these lines
  // arrive is left open.
  std::thread late_reporter([&] {
    while (!stop) log_message(2, "late");
  });
  for (int i = 0; i < 200; ++i) log_message(2, "queued %d", i);
  kavri_orv_internal_terminate();
  // Taken without waiting, because all 200 queued lines must have been delivered by the time
  // terminate returns.
  const std::vector<Delivery> at_return = recorder_.snapshot();
  stop = true;
  late_reporter.join();
  int queued = 0;
  for (const Delivery& d : at_return) queued += d.text.rfind("queued ", 0) == 0;
  EXPECT_EQ(queued, 200);
  // Nothing arrives after termination, and the logger is gone with it.
  log_message(2, "dropped");
  FakeTracker fake{"kavri-prp://gone", "SN"};
  report_stream_error(as_tracker(fake), 204, 1, "dropped");
  report_notification(as_tracker(fake), KavriOrvNotification{});
  kavri_orv_internal_initialize();
  // The new pipeline lets a marker go through, which would bring along anything wrongly kept from
  // before. It also gives TearDown a running pipeline to terminate.
  ASSERT_EQ(set_logger(first_logger), KAVRI_ORV_STATUS_OK);  // 11 if the old one had stayed
  const std::vector<Delivery> later = after_marker();
  EXPECT_EQ(later.size(), at_return.size());
}

TEST_F(LogPipeline, StreamErrorsReachTheSubscribersOfTheTrackersAddress) {
  stream_errors_set_tracker_reader(read_fake);
  // Two different trackers share one address, and the third has its own. Subscriptions are matched
  // by address, so an error on the first must reach the subscriber of same_address but not that of
  // c.
  FakeTracker a{"kavri-prp://a", "SN-A"}, same_address{"kavri-prp://a", "SN-A2"}, c{"kavri-prp://c", "SN-C"};
  char first[] = "first", again[] = "again", other[] = "other", c_label[] = "c";
  ASSERT_EQ(stream_error_list_insert(as_tracker(a), record_stream_error, first), 0);
  ASSERT_EQ(stream_error_list_insert(as_tracker(a), record_stream_error, again), 0);
  ASSERT_EQ(stream_error_list_insert(as_tracker(same_address), record_stream_error, other), 0);
  ASSERT_EQ(stream_error_list_insert(as_tracker(c), record_stream_error, c_label), 0);
  const int64_t before = now();
  report_stream_error(as_tracker(a), 204, 1, "pump failed");
  const std::vector<Delivery> got = after_marker();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].label, "other");  // newest first
  EXPECT_EQ(got[1].label, "again");
  EXPECT_EQ(got[2].label, "first");
  for (const Delivery& d : got) {
    // The text names the reporting tracker's serial number, SN-A, also for the subscriber that
    // came in through same_address.
    EXPECT_EQ(d.text,
              "Stream Pump: Connection Lost\nEye Tracker Address: kavri-prp://a\n"
              "Eye Tracker Serial Number: SN-A\nError: KAVRI_ORV_STATUS_VE_CONNECTION_FAILED\nMessage: pump failed");
    EXPECT_EQ(d.number, 0);
    EXPECT_EQ(d.source, 1);
    EXPECT_GE(d.stamp, before);
  }
  // One removal takes one of the two additions.
  callback_gate_retire(stream_error_list_remove("kavri-prp://a", record_stream_error));  // the newest of a's address
  EXPECT_EQ(stream_error_list_remove("kavri-prp://nowhere", record_stream_error), nullptr);
  report_stream_error(as_tracker(c), 202, 2, "c only");
  report_stream_error(as_tracker(a), 204, 1, "after removal");
  const std::vector<Delivery> rest = after_marker();
  // Three deliveries from before, then one for c and two for the entries left on a's address.
  ASSERT_EQ(rest.size(), 6u);
  EXPECT_EQ(rest[3].label, "c");
  EXPECT_EQ(rest[4].label, "again");
  EXPECT_EQ(rest[5].label, "first");
}

// Every new eye tracker installs the reader again, on the thread that makes
// it, while the execution thread may be reading the tracker's texts for a
// stream error (ThreadSanitizer).
TEST_F(LogPipeline, TheTrackerReaderIsInstalledWhileStreamErrorsAreDelivered) {
  stream_errors_set_tracker_reader(read_fake);
  FakeTracker t{"kavri-prp://t", "SN-T"};
  char label[] = "t";
  ASSERT_EQ(stream_error_list_insert(as_tracker(t), record_stream_error, label), 0);
  constexpr int kErrors = 200;
  std::thread installer([] {
    for (int i = 0; i < kErrors; ++i) stream_errors_set_tracker_reader(read_fake);
  });
  for (int i = 0; i < kErrors; ++i) report_stream_error(as_tracker(t), 204, 1, "pump failed");
  installer.join();
  const std::vector<Delivery> got = after_marker();
  ASSERT_EQ(got.size(), static_cast<size_t>(kErrors));
  // The address can only come from read_fake, so finding it in each text shows that the reader
  // worked for every error while it was being installed again.
  for (const Delivery& d : got) EXPECT_NE(d.text.find("kavri-prp://t"), std::string::npos);
}

TEST_F(LogPipeline, StreamErrorTextsOfEverySourceKind) {
  stream_errors_set_tracker_reader(read_fake);
  FakeTracker t{"kavri-prp://t", "SN-T"};
  char label[] = "t";
  ASSERT_EQ(stream_error_list_insert(as_tracker(t), record_stream_error, label), 0);
  // The part shared by all the texts, placed between the title line and the error or message line.
  const std::string head = "\nEye Tracker Address: kavri-prp://t\nEye Tracker Serial Number: SN-T\n";
  const std::string long_message(700, 'm');
  // A user error (source 0) has no "Error:" line and gives index 5 although its status is 204,
  // which gives 0 for the stream pump in the test above. The last case shows a 700-character
  // message arriving whole.
  const struct {
    int source, status;
    std::string message;
    int error;
    std::string text;
  } cases[] = {
      {0, 204, "my own", 5, "User: User Error" + head + "Message: my own"},
      {2, 202, "gaze", 2, "Gaze Data Subscription: Not Supported" + head + "Error: KAVRI_ORV_STATUS_VE_NOT_SUPPORTED\nMessage: gaze"},
      {6, 218, "n", 3,
       "Notification Subscription: Too Many Subscribers" + head + "Error: KAVRI_ORV_STATUS_VE_TOO_MANY_SUBSCRIBERS\nMessage: n"},
      {7, 203, "seven", lean ? 6 : 4,
       std::string(lean ? "User Position Guide Subscription: Not available" : "HMD Gaze Data Subscription: Internal Error") +
           head + "Error: KAVRI_ORV_STATUS_VE_NOT_AVAILABLE\nMessage: seven"},
      {8, 214, "eight", 4,
       std::string(lean ? "Eye Openness Subscription" : "User Position Guide Subscription") + ": Internal Error" + head +
           "Error: KAVRI_ORV_STATUS_VE_OPERATION_FAILED\nMessage: eight"},
      {1, 214, long_message, 4,
       "Stream Pump: Internal Error" + head + "Error: KAVRI_ORV_STATUS_VE_OPERATION_FAILED\nMessage: " + long_message},
  };
  for (const auto& c : cases) report_stream_error(as_tracker(t), c.status, c.source, c.message.c_str());
  const std::vector<Delivery> got = after_marker();
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].text, cases[i].text);
    EXPECT_EQ(got[i].number, cases[i].error) << cases[i].text;
    EXPECT_EQ(got[i].source, cases[i].source);
  }
}

TEST_F(LogPipeline, InternalNotificationsReachOneCallbackOfTheirTracker) {
  FakeTracker t{"t", "t"}, u{"u", "u"};
  EXPECT_EQ(add_internal_notification_callback(1, as_tracker(t), record_notification), 0);
  // Keys are unique across trackers: key 1 belongs to t, so u ends up with no callback at all.
  EXPECT_EQ(add_internal_notification_callback(1, as_tracker(u), record_notification), 1);  // key taken
  EXPECT_EQ(add_internal_notification_callback(2, as_tracker(t), record_notification), 0);
  KavriOrvNotification notification{};
  notification.notification_type = 3;
  std::strcpy(notification.value.text, "left");
  report_notification(as_tracker(t), notification);
  report_notification(as_tracker(u), notification);  // nobody listens for u
  // Waits until the first notification has been delivered, so that removing key 2 cannot affect
  // who receives it.
  after_marker();
  remove_internal_notification_callback(2);
  // No callback has key 5; removing it must leave key 1 in place, which then receives the next
  // notification.
  remove_internal_notification_callback(5);
  report_notification(as_tracker(t), notification);
  const std::vector<Delivery> got = after_marker();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].number, 2);  // the newest callback of t
  EXPECT_EQ(got[1].number, 1);
  for (const Delivery& d : got) {
    EXPECT_EQ(d.source, 3);
    EXPECT_EQ(d.text, "left");
  }
}

}  // namespace
