// The lean library's buffered delivery thread against the PRP service peer:
// one item per stream and pass, in the stream order; what a stopped thread
// leaves buffered is discarded; a restart never leaves two threads; a
// delivery held for a moment loses nothing; gaze keeps coming while another
// thread holds the tracker's fields; a slow gaze callback loses the oldest
// samples while the pump keeps reading and the other streams keep flowing;
// subscriptions changing on two streaming trackers. The ThreadSanitizer
// stage runs it.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "research/eyetracker_stream_buffer.h"
#include "research/kavri_threads_lock.h"
#include "research/pump_thread.h"
#include "tests/research/tracker_fixture.h"

namespace kavri_test {
namespace {

// What reached the application, in the order it came: stream ('G' gaze,
// 'O' eye openness, 'I' eye image region) and device time stamp.
struct Delivery {
  char stream;
  int64_t device_time;
  std::thread::id thread;
};

struct Deliveries {
  std::mutex mutex;
  std::vector<Delivery> received;
  std::atomic<int> gaze_delay_ms{0};
  std::atomic<int> first_gaze_hold_ms{0};  // the first gaze call only

  void add(char stream, int64_t device_time) {
    std::lock_guard lock(mutex);
    received.push_back({stream, device_time, std::this_thread::get_id()});
  }
  static void gaze(KavriOrvGazeData* data, void* self) {
    auto* deliveries = static_cast<Deliveries*>(self);
    deliveries->add('G', data->device_time_stamp);
    const int delay = deliveries->gaze_delay_ms.load() + deliveries->first_gaze_hold_ms.exchange(0);
    if (delay) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  }
  static void openness(KavriOrvEyeOpennessData* data, void* self) {
    static_cast<Deliveries*>(self)->add('O', data->device_time_stamp);
  }
  static void image(KavriOrvEyeImage* data, void* self) {
    static_cast<Deliveries*>(self)->add('I', data->device_time_stamp);
  }
  std::vector<Delivery> all() {
    std::lock_guard lock(mutex);
    return received;
  }
  size_t count(char stream) {
    std::lock_guard lock(mutex);
    return static_cast<size_t>(
        std::count_if(received.begin(), received.end(), [&](const Delivery& d) { return d.stream == stream; }));
  }
  bool wait_for(char stream, size_t n) {
    return eventually([&] { return count(stream) >= n; });
  }
};

std::string sequence(const std::vector<Delivery>& deliveries) {
  std::string text;
  for (const Delivery& d : deliveries) text += d.stream + std::to_string(d.device_time) + " ";
  return text;
}

// Stored by the thread's record, never used by the thread.
int device_stand_in = 0;
kavri_device_t* const unused_device = reinterpret_cast<kavri_device_t*>(&device_stand_in);

class DeliveryOnPeer : public ResearchOnPeer {
 protected:
  static prp_command_device_connect_response_t device() {
    prp_command_device_connect_response_t response = PrpServicePeer::default_connect_response();
    for (prp_stream_enum_t stream :
         {PRP_STREAM_ENUM_ADVANCED_GAZE, PRP_STREAM_ENUM_ABSOLUTE_EYE_OPENNESS, PRP_STREAM_ENUM_DIAGNOSTICS_IMAGE})
      response.streams[response.stream_count++] = stream;
    return response;
  }
  KavriOrvEyeTracker* start(PrpServicePeer& peer, const std::string& serial) {
    if (!start_peer(peer, serial, device())) return nullptr;
    return connect(peer.url());
  }
  // Whether the peer was asked to start every one of these streams.
  static bool started(PrpServicePeer& peer, std::initializer_list<prp_stream_enum_t> streams) {
    return peer.wait_for([&](const auto&) {
      auto message = std::make_unique<prp_message_t>();
      size_t found = 0;
      for (prp_stream_enum_t stream : streams)
        for (const PrpPeerEvent& event : peer.requests())
          if (event.request_kind == PRP_COMMAND_ENUM_STREAM_START && event.decode(message.get()) &&
              message->payload.command_request.stream_start == stream) {
            ++found;
            break;
          }
      return found == streams.size();
    });
  }
  // Device times 1 ms apart from 1 s on: the host times the device engine
  // makes of them stay positive and in order, which the order checks need.
  static int64_t device_time(int64_t t) { return 1'000'000 + t * 1000; }
  static std::vector<uint8_t> gaze(const PrpServicePeer& peer, int64_t device_time) {
    prp_stream_union_t record{};
    record.advanced_gaze.timestamp = device_time;
    return peer.stream_package(PRP_STREAM_ENUM_ADVANCED_GAZE, record);
  }
  static std::vector<uint8_t> openness(const PrpServicePeer& peer, int64_t device_time) {
    prp_stream_union_t record{};
    record.absolute_eye_openness.timestamp = device_time;
    return peer.stream_package(PRP_STREAM_ENUM_ABSOLUTE_EYE_OPENNESS, record);
  }
  static void send(PrpServicePeer& peer, std::vector<std::vector<uint8_t>> frames, double rate_hz = 0) {
    send_as_built(peer, std::move(frames), -1, rate_hz);
  }
  // Start and stop run on the tracker's task thread, as the subscriptions
  // call them; with wait 0 the call is only posted.
  static int on_task_thread(KavriOrvEyeTracker* tracker, bool start, int wait = 1) {
    return eyetracker_call_no_context(
        tracker,
        start ? [](void* t) { return stream_pump_buffered_start(static_cast<KavriOrvEyeTracker*>(t), unused_device); }
              : [](void* t) { return stream_pump_buffered_stop(static_cast<KavriOrvEyeTracker*>(t)); },
        tracker, wait);
  }
  static int64_t gaze_id(KavriOrvEyeTracker* tracker) {
    return stream_get_callback_id(&gaze_data_registry().head, gaze_data_registry().mutex, tracker);
  }
};

TEST(DeliveryArguments, NullArgumentsAndATrackerWithoutThread) {
  stream_pump_buffered_initialize();
  auto* tracker = reinterpret_cast<KavriOrvEyeTracker*>(1);
  EXPECT_EQ(stream_pump_buffered_start(nullptr, unused_device), KAVRI_ORV_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(stream_pump_buffered_start(tracker, nullptr), KAVRI_ORV_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(stream_pump_buffered_stop(nullptr), KAVRI_ORV_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(stream_pump_buffered_stop(tracker), KAVRI_ORV_STATUS_OK) << "no thread ran";
  stream_pump_buffered_terminate();
}

// 10 gaze samples, 3 eye openness samples and one image wait in the buffers
// when the thread starts: every pass takes one of each stream still holding
// items, in the stream order, all on the one delivery thread.
TEST_F(DeliveryOnPeer, EachPassTakesOneItemOfEveryStreamInOrder) {
  PrpServicePeer peer;
  KavriOrvEyeTracker* tracker = start(peer, "ORDER1");
  ASSERT_NE(tracker, nullptr) << peer.error();
  Deliveries deliveries;
  ASSERT_EQ(gaze_data_stream_subscribe(tracker, Deliveries::gaze, &deliveries, nullptr), 0);
  ASSERT_EQ(eye_openness_stream_subscribe(tracker, Deliveries::openness, &deliveries), 0);
  ASSERT_EQ(eye_image_stream_subscribe(tracker, Deliveries::image, &deliveries), 0);
  ASSERT_TRUE(started(peer, {PRP_STREAM_ENUM_ADVANCED_GAZE, PRP_STREAM_ENUM_ABSOLUTE_EYE_OPENNESS, PRP_STREAM_ENUM_DIAGNOSTICS_IMAGE}));
  ASSERT_EQ(on_task_thread(tracker, false), KAVRI_ORV_STATUS_OK);

  // The registry hands out ids in the order of the subscriptions.
  const int64_t id = gaze_id(tracker);
  for (int64_t t = 1; t <= 10; ++t) {
    kavri_gaze_data_t sample{};
    sample.device_time_stamp = t;
    eyetracker_gaze_buffer_put(tracker, &sample, stream_id_as_user_data(id));
  }
  for (int64_t t = 1; t <= 3; ++t) {
    kavri_absolute_eye_openness_t sample{};
    sample.device_time_stamp = t;
    eyetracker_eye_openness_buffer_put(tracker, &sample, stream_id_as_user_data(id + 1));
  }
  const uint8_t pixels[4] = {1, 2, 3, 4};
  kavri_diagnostics_image_t image{};
  image.device_time_stamp = 1;
  image.value_a = 8;
  image.image_count = 1;
  image.images[0] = {{1, 0, 0, 2, 2, 0, 0}};
  image.data_size = sizeof pixels;
  image.data = pixels;
  eyetracker_eye_image_buffer_put_device_image(tracker, &image, stream_id_as_user_data(id + 2));

  ASSERT_EQ(on_task_thread(tracker, true), KAVRI_ORV_STATUS_OK);
  ASSERT_TRUE(deliveries.wait_for('G', 10));
  const std::vector<Delivery> got = deliveries.all();
  EXPECT_EQ(sequence(got), "G1 O1 I1 G2 O2 G3 O3 G4 G5 G6 G7 G8 G9 G10 ");
  for (const Delivery& d : got) {
    EXPECT_EQ(d.thread, got[0].thread) << "one delivery thread";
    EXPECT_NE(d.thread, std::this_thread::get_id());
  }
  EXPECT_EQ(gaze_data_stream_unsubscribe(tracker, Deliveries::gaze), 0);
  EXPECT_EQ(eye_openness_stream_unsubscribe(tracker, Deliveries::openness), 0);
  EXPECT_EQ(eye_image_stream_unsubscribe(tracker, Deliveries::image), 0);
}

// A thread stopped while items wait discards them: after a restart the first
// sample delivered is a new one. Starting again while a thread runs replaces
// it: never two delivery threads for one tracker.
TEST_F(DeliveryOnPeer, StoppingDiscardsWhatIsBufferedAndARestartKeepsOneThread) {
  PrpServicePeer peer;
  KavriOrvEyeTracker* tracker = start(peer, "RESTART1");
  ASSERT_NE(tracker, nullptr) << peer.error();
  const int threads_before = thread_count();
  Deliveries deliveries;
  deliveries.gaze_delay_ms = 50;  // a slow application: samples pile up
  ASSERT_EQ(gaze_data_stream_subscribe(tracker, Deliveries::gaze, &deliveries, nullptr), 0);
  ASSERT_TRUE(started(peer, {PRP_STREAM_ENUM_ADVANCED_GAZE}));
  EXPECT_EQ(thread_count(), threads_before + 2) << "the device pump and the delivery thread";
  const int64_t id = gaze_id(tracker);
  for (int64_t t = 1; t <= 30; ++t) {
    kavri_gaze_data_t sample{};
    sample.device_time_stamp = t;
    eyetracker_gaze_buffer_put(tracker, &sample, stream_id_as_user_data(id));
  }
  ASSERT_TRUE(deliveries.wait_for('G', 1));
  // The stop waits for the callback in progress and then empties the buffers.
  ASSERT_EQ(on_task_thread(tracker, false), KAVRI_ORV_STATUS_OK);
  const size_t before_restart = deliveries.count('G');
  deliveries.gaze_delay_ms = 0;
  // A joined thread stays listed in /proc/self/task for a moment.
  EXPECT_TRUE(eventually([&] { return thread_count() == threads_before + 1; })) << "the device pump only";
  ASSERT_EQ(on_task_thread(tracker, true), KAVRI_ORV_STATUS_OK);
  ASSERT_EQ(on_task_thread(tracker, true), KAVRI_ORV_STATUS_OK);
  EXPECT_TRUE(eventually([&] { return thread_count() == threads_before + 2; })) << "the old thread was stopped first";
  send(peer, {gaze(peer, device_time(100))});
  ASSERT_TRUE(deliveries.wait_for('G', before_restart + 1));
  settle();
  const std::vector<Delivery> got = deliveries.all();
  EXPECT_LT(before_restart, 30u) << sequence(got);
  EXPECT_EQ(got.size(), before_restart + 1) << sequence(got);
  EXPECT_EQ(got.back().device_time, device_time(100)) << "the first after the restart is new: " << sequence(got);

  EXPECT_EQ(gaze_data_stream_unsubscribe(tracker, Deliveries::gaze), 0);
  EXPECT_TRUE(eventually([&] { return thread_count() == threads_before; })) << "pump and delivery thread end";
}

// The application holds the delivery thread once for 400 ms while gaze
// comes at 1200 Hz, as a stall of the whole process holds it: the samples
// wait in the ring, and afterwards every one arrives, in order, and no
// overflow is told. A second of samples: fewer than the ring holds, however
// long the hold lasts on a busy machine.
TEST_F(DeliveryOnPeer, ADeliveryHeldForAMomentLosesNoSample) {
  PrpServicePeer peer;
  KavriOrvEyeTracker* tracker = start(peer, "HELD1");
  ASSERT_NE(tracker, nullptr) << peer.error();
  Deliveries deliveries;
  deliveries.first_gaze_hold_ms = 400;
  ASSERT_EQ(gaze_data_stream_subscribe(tracker, Deliveries::gaze, &deliveries, nullptr), 0);
  ASSERT_TRUE(started(peer, {PRP_STREAM_ENUM_ADVANCED_GAZE}));
  constexpr int samples = 1200;
  static_assert(samples < stream_ring_entries);
  std::vector<std::vector<uint8_t>> frames;
  for (int t = 1; t <= samples; ++t) frames.push_back(gaze(peer, device_time(t)));
  send(peer, std::move(frames), 1200);
  EXPECT_TRUE(deliveries.wait_for('G', samples)) << deliveries.count('G') << " delivered";
  settle();
  const std::vector<Delivery> got = deliveries.all();
  ASSERT_EQ(got.size(), static_cast<size_t>(samples));
  for (int t = 1; t <= samples; ++t) ASSERT_EQ(got[t - 1].device_time, device_time(t)) << "sample " << t;
  EXPECT_EQ(recorder.count(notification_of(tracker, eyetracker_notification_stream_buffer_overflow)), 0u);
  EXPECT_EQ(gaze_data_stream_unsubscribe(tracker, Deliveries::gaze), 0);
}

// The tracker's field mutex is what its task thread, its connection checks
// and every caller reading its texts or status take; one of them held up
// (preempted, say) holds neither the pump nor the delivery of its samples.
TEST_F(DeliveryOnPeer, GazeKeepsComingWhileAnotherThreadHoldsTheTrackersFields) {
  PrpServicePeer peer;
  KavriOrvEyeTracker* tracker = start(peer, "FIELDS1");
  ASSERT_NE(tracker, nullptr) << peer.error();
  Deliveries deliveries;
  ASSERT_EQ(gaze_data_stream_subscribe(tracker, Deliveries::gaze, &deliveries, nullptr), 0);
  ASSERT_TRUE(started(peer, {PRP_STREAM_ENUM_ADVANCED_GAZE}));
  constexpr int samples = 120;
  std::vector<std::vector<uint8_t>> frames;
  for (int t = 1; t <= samples; ++t) frames.push_back(gaze(peer, device_time(t)));
  {
    KavriMutexLock held(tracker->field_mutex);
    send(peer, std::move(frames), 1200);
    EXPECT_TRUE(deliveries.wait_for('G', samples)) << deliveries.count('G') << " delivered while held";
  }
  EXPECT_TRUE(deliveries.wait_for('G', samples));
  EXPECT_EQ(gaze_data_stream_unsubscribe(tracker, Deliveries::gaze), 0);
}

// A gaze callback slower than the samples come, until its ring has
// overflowed: the pump keeps reading, so the newest samples are kept and the
// oldest dropped; the overflow is told at most once a second; eye openness
// keeps flowing one item per pass. Then the callback is quick again and the
// rest drains.
TEST_F(DeliveryOnPeer, ASlowCallbackLosesTheOldestSamplesAndIsToldSo) {
  PrpServicePeer peer;
  KavriOrvEyeTracker* tracker = start(peer, "SLOW1");
  ASSERT_NE(tracker, nullptr) << peer.error();
  Deliveries deliveries;
  deliveries.gaze_delay_ms = 5;
  ASSERT_EQ(gaze_data_stream_subscribe(tracker, Deliveries::gaze, &deliveries, nullptr), 0);
  ASSERT_EQ(eye_openness_stream_subscribe(tracker, Deliveries::openness, &deliveries), 0);
  ASSERT_TRUE(started(peer, {PRP_STREAM_ENUM_ADVANCED_GAZE, PRP_STREAM_ENUM_ABSOLUTE_EYE_OPENNESS}));
  constexpr int samples = 3 * stream_ring_entries;
  std::vector<std::vector<uint8_t>> frames;
  for (int t = 1; t <= samples; ++t) {
    frames.push_back(gaze(peer, device_time(t)));
    if (t % 20 == 0) frames.push_back(openness(peer, device_time(t)));
  }
  const auto began = std::chrono::steady_clock::now();
  send(peer, std::move(frames), 12000);
  const auto overflow = notification_of(tracker, eyetracker_notification_stream_buffer_overflow);
  ASSERT_TRUE(recorder.wait_for(overflow)) << deliveries.count('G') << " delivered";
  deliveries.gaze_delay_ms = 0;
  ASSERT_TRUE(eventually([&] {
    const std::vector<Delivery> got = deliveries.all();
    return !got.empty() && std::any_of(got.begin(), got.end(), [](const Delivery& d) {
      return d.stream == 'G' && d.device_time == device_time(samples);
    });
  })) << "the last sample arrives";
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  ASSERT_TRUE(deliveries.wait_for('O', samples / 20)) << "every eye openness sample";
  settle();

  int64_t last = 0;
  for (const Delivery& d : deliveries.all()) {
    if (d.stream != 'G') continue;
    EXPECT_GT(d.device_time, last) << "in order";
    last = d.device_time;
  }
  EXPECT_LT(deliveries.count('G'), static_cast<size_t>(samples)) << "the oldest were dropped";
  const size_t overflows = recorder.count(overflow);
  EXPECT_GE(overflows, 1u);
  EXPECT_LE(overflows, static_cast<size_t>(seconds) + 1) << "at most once a second";
  EXPECT_EQ(gaze_data_stream_unsubscribe(tracker, Deliveries::gaze), 0);
  EXPECT_EQ(eye_openness_stream_unsubscribe(tracker, Deliveries::openness), 0);
}

// Threads to be made fail as when the system has no memory or threads left.
int refuse_thread() { return EAGAIN; }

// A stream pump whose threads cannot be made (here the system refuses the
// delivery thread) is reported to the stream-error subscribers with the
// allocation-failed status and the system's text, and nothing is
// subscribed at the device, whose data nobody would read. The connection
// check tries again; once the pump starts, the stream is subscribed and
// flows.
TEST_F(DeliveryOnPeer, APumpThatCannotStartIsReportedAndTriedAgain) {
  PrpServicePeer peer;
  KavriOrvEyeTracker* tracker = start(peer, "NOPUMP1");
  ASSERT_NE(tracker, nullptr) << peer.error();
  ASSERT_EQ(add_stream_error_callback(tracker, stream_error_to_recorder, tracker), 0);
  pump_thread_set_refusal(refuse_thread);
  struct Allow {
    ~Allow() { pump_thread_set_refusal(nullptr); }
  } allow_at_the_end;
  Deliveries deliveries;
  ASSERT_EQ(gaze_data_stream_subscribe(tracker, Deliveries::gaze, &deliveries, nullptr), 0);
  const std::string system_text = std::strerror(EAGAIN);
  ASSERT_TRUE(recorder.wait_for([&](const Arrival& a) {
    return a.kind == 'E' && a.tracker == tracker && a.number == 1 &&
           a.text.find("Failed to start the stream pump: " + system_text) != std::string::npos &&
           a.text.find("Error: KAVRI_ORV_STATUS_VE_ALLOCATION_FAILED") != std::string::npos;
  })) << recorder.dump();
  EXPECT_TRUE(recorder.wait_for(log_line("KAVRI_ORV_STATUS_VE_ALLOCATION_FAILED: " + system_text))) << recorder.dump();
  ASSERT_FALSE(device_gone(tracker));  // the subscription's task has ended
  for (const PrpPeerEvent& event : peer.requests())
    EXPECT_NE(event.request_kind, PRP_COMMAND_ENUM_STREAM_START) << "nothing subscribed at the device";

  pump_thread_set_refusal(nullptr);
  ASSERT_TRUE(started(peer, {PRP_STREAM_ENUM_ADVANCED_GAZE}));
  send(peer, {gaze(peer, device_time(1))});
  EXPECT_TRUE(deliveries.wait_for('G', 1));
  EXPECT_EQ(gaze_data_stream_unsubscribe(tracker, Deliveries::gaze), 0);
}

// The repeat filter of PRP trackers (an address holding "prp") against the
// tracker's cached display area; other trackers deliver every notification.
// The bodies run here directly, as the delivery thread runs them.
TEST_F(DeliveryOnPeer, ARepeatedDisplayAreaIsFilteredOnPrpTrackersOnly) {
  PrpServicePeer peer;
  ASSERT_NE(start(peer, "AREA1"), nullptr) << peer.error();
  struct Case {
    std::string address;
    size_t delivered;
  };
  // The protocol is the connected address's; a tracker never connected has none.
  for (const Case& c : {Case{peer.url(), 1}, Case{"kavri-tcp://no-such-tracker", 2}}) {
    SCOPED_TRACE(c.address);
    KavriOrvEyeTracker* tracker = eyetrackercache_create_or_get_by_address(c.address.c_str());
    ASSERT_NE(tracker, nullptr);
    std::atomic<size_t> areas{0};
    const auto count_areas = [](KavriOrvNotification* n, void* areas) {
      if (n->notification_type == 5) ++*static_cast<std::atomic<size_t>*>(areas);
    };
    ASSERT_EQ(notification_stream_subscribe(tracker, count_areas, &areas), 0);
    // The registry hands out ids in the order of the subscriptions.
    ASSERT_EQ(gaze_data_stream_subscribe(tracker, Deliveries::gaze, nullptr, nullptr), 0);
    const int64_t id = gaze_id(tracker) - 1;
    // Behind the subscriptions on the task thread: the cached values are read.
    device_gone(tracker);
    kavri_notification_t area{};
    area.type = KAVRI_NOTIFICATION_TYPE_DISPLAY_AREA_CHANGED;
    area.value.display_area = {{1, 2, 0}, {5, 2, 0}, {1, -1, 0}};
    notification_callback_ve_buffered(&area, id);
    notification_callback_ve_buffered(&area, id);
    EXPECT_EQ(areas.load(), c.delivered);
    kavri_display_area_t cached{};
    eyetracker_get_display_area(tracker, &cached);
    EXPECT_EQ(cached.top_right[0], c.delivered == 1 ? 5 : 0) << "only a PRP tracker keeps the area told";
    EXPECT_EQ(notification_stream_unsubscribe(tracker, count_areas), 0);
    EXPECT_EQ(gaze_data_stream_unsubscribe(tracker, Deliveries::gaze), 0);
  }
}

// Two trackers stream while another thread subscribes and unsubscribes: on
// the first beside a steady subscription, on the second as its only one, so
// that its pump and delivery thread start and stop while data arrives.
// Afterwards no thread of theirs is left.
TEST_F(DeliveryOnPeer, SubscriptionsChangeOnTwoStreamingTrackers) {
  PrpServicePeer first_peer, second_peer;
  KavriOrvEyeTracker* first = start(first_peer, "TWO1");
  KavriOrvEyeTracker* second = start(second_peer, "TWO2");
  ASSERT_NE(first, nullptr) << first_peer.error();
  ASSERT_NE(second, nullptr) << second_peer.error();
  const int threads_before = thread_count();
  Deliveries steady, churned;
  ASSERT_EQ(gaze_data_stream_subscribe(first, Deliveries::gaze, &steady, nullptr), 0);
  ASSERT_EQ(gaze_data_stream_subscribe(second, Deliveries::gaze, &churned, nullptr), 0);
  ASSERT_TRUE(started(first_peer, {PRP_STREAM_ENUM_ADVANCED_GAZE}));
  ASSERT_TRUE(started(second_peer, {PRP_STREAM_ENUM_ADVANCED_GAZE}));
  for (PrpServicePeer* peer : {&first_peer, &second_peer}) {
    PrpPackages packages;
    packages.frames = {gaze(*peer, device_time(0))};
    packages.count = 600;
    packages.rate_hz = 1200;
    ASSERT_TRUE(peer->send_packages(packages)) << peer->error();
  }
  std::thread churn([&] {
    for (int i = 0; i < 20; ++i) {
      eye_openness_stream_subscribe(first, Deliveries::openness, &churned);
      gaze_data_stream_unsubscribe(second, Deliveries::gaze);
      gaze_data_stream_subscribe(second, Deliveries::gaze, &churned, nullptr);
      eye_openness_stream_unsubscribe(first, Deliveries::openness);
    }
  });
  churn.join();
  EXPECT_TRUE(steady.wait_for('G', 100));
  EXPECT_EQ(gaze_data_stream_unsubscribe(first, Deliveries::gaze), 0);
  EXPECT_EQ(gaze_data_stream_unsubscribe(second, Deliveries::gaze), 0);
  EXPECT_TRUE(eventually([&] { return thread_count() == threads_before; })) << "no pump or delivery thread left";
}

}  // namespace
}  // namespace kavri_test
