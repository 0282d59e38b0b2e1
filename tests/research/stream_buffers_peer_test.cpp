// The lean library's per-tracker stream buffers against the PRP service
// peer: device callbacks only put, each stream into its own buffer with the
// subscription's callback id; the overflow report and its rate limiter on a
// clock the test sets; memory a stream cannot get, reported, tried again
// and told to the end of its subscription; oversized images; subscriptions
// changing while two trackers pump; and termination releasing every buffer.
#include <cstring>
#include <mutex>
#include <random>
#include <regex>
#include <thread>

#include "kavri/kavri_research.h"
#include "research/eyetracker_stream_buffer.h"
#include "research/kavri_threads_lock.h"
#include "research/mapped_memory.h"
#include "research/stream_buffer.h"
#include "research/stream_buffers.h"
#include "tests/research/tracker_fixture.h"
#include "tests/support/failing_new.h"
#include "tests/support/unique_names.h"

namespace kavri_test {
namespace {

// The overflow reports' clock: only ever moves forward, across tests too,
// because the last report times are the process's.
std::atomic<int64_t> fake_now_ms{1'000'000};
int64_t fake_clock() { return fake_now_ms.load(); }

template <typename Record>
void ignore(Record*, void*) {}

// Takes every item of one buffer out, copied.
template <typename T>
std::vector<std::pair<T, void*>> drain(KavriOrvEyeTracker* tracker,
                                       int (*get)(KavriOrvEyeTracker*, T**, void**)) {
  std::vector<std::pair<T, void*>> items;
  T* item = nullptr;
  void* user_data = nullptr;
  while (get(tracker, &item, &user_data) == 1) items.emplace_back(*item, user_data);
  return items;
}

// Takes items out until `count` arrived; false at the deadline.
template <typename T>
bool collect(KavriOrvEyeTracker* tracker, int (*get)(KavriOrvEyeTracker*, T**, void**), size_t count,
             std::vector<std::pair<T, void*>>* items) {
  return eventually([&] {
    for (auto& item : drain(tracker, get)) items->push_back(item);
    return items->size() >= count;
  });
}

class BuffersOnPeer : public ResearchOnPeer {
 protected:
  void SetUp() override {
    ResearchOnPeer::SetUp();
    fake_now_ms += 100'000;
    eyetracker_stream_buffer_set_clock(fake_clock);
  }
  void TearDown() override {
    mapped_memory_set_refusal(nullptr);
    ResearchOnPeer::TearDown();
    eyetracker_stream_buffer_set_clock(nullptr);
  }

  // A device with every buffered stream: gaze, eye openness, eye images,
  // the sync port and (the peer's default) the user position guide.
  static prp_command_device_connect_response_t device() {
    prp_command_device_connect_response_t response = PrpServicePeer::default_connect_response();
    for (prp_stream_enum_t stream : {PRP_STREAM_ENUM_ADVANCED_GAZE, PRP_STREAM_ENUM_ABSOLUTE_EYE_OPENNESS,
                                     PRP_STREAM_ENUM_DIAGNOSTICS_IMAGE, PRP_STREAM_ENUM_DIGITAL_SYNC_PORT})
      response.streams[response.stream_count++] = stream;
    return response;
  }
  KavriOrvEyeTracker* start(PrpServicePeer& peer, const std::string& serial) {
    if (!start_peer(peer, serial, device())) return nullptr;
    return connect(peer.url());
  }
  static std::vector<uint8_t> openness(const PrpServicePeer& peer, int64_t device_time) {
    prp_stream_union_t record{};
    record.absolute_eye_openness.timestamp = device_time;
    return peer.stream_package(PRP_STREAM_ENUM_ABSOLUTE_EYE_OPENNESS, record);
  }
  static std::vector<uint8_t> image(const PrpServicePeer& peer, int64_t device_time) {
    static const uint8_t pixels[4] = {1, 2, 3, 4};
    prp_stream_union_t record{};
    record.diagnostics_image.timestamp = device_time;
    record.diagnostics_image.value_a = 8;
    record.diagnostics_image.image_count = 1;
    record.diagnostics_image.images[0] = {{1, 0, 0, 2, 2, 0, 0}};
    record.diagnostics_image.data_length = sizeof pixels;
    record.diagnostics_image.data = pixels;
    return peer.stream_package(PRP_STREAM_ENUM_DIAGNOSTICS_IMAGE, record);
  }
  static std::vector<uint8_t> gaze(const PrpServicePeer& peer, int64_t device_time) {
    prp_stream_union_t record{};
    record.advanced_gaze.timestamp = device_time;
    record.advanced_gaze.left.pupil_validity = 1;
    record.advanced_gaze.left.pupil_diameter = 3.5f;
    return peer.stream_package(PRP_STREAM_ENUM_ADVANCED_GAZE, record);
  }
  static void send(PrpServicePeer& peer, std::vector<std::vector<uint8_t>> frames, int32_t count = -1) {
    send_as_built(peer, std::move(frames), count);
  }
  static size_t starts(PrpServicePeer& peer) {
    size_t n = 0;
    for (const PrpPeerEvent& event : peer.requests())
      n += event.request_kind == PRP_COMMAND_ENUM_STREAM_START ||
                   event.request_kind == PRP_COMMAND_ENUM_COMPOUND_STREAM_START ||
                   event.request_kind == PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_START
               ? 1
               : 0;
    return n;
  }
  // These tests take the items out themselves: once the task thread has
  // made the device subscriptions (true when the device is there), the
  // tracker's delivery thread is stopped; its device pump goes on.
  static bool take_over_delivery(KavriOrvEyeTracker* tracker) {
    return eyetracker_call_no_context(
               tracker,
               [](void* t) {
                 auto* tracker = static_cast<KavriOrvEyeTracker*>(t);
                 stream_pump_buffered_stop(tracker);
                 return tracker->device ? 1 : 0;
               },
               tracker, 1) == 1;
  }
  // Subscribing and unsubscribing are queued for the tracker's task thread:
  // this returns once it has run everything queued before.
  static bool tasks_done(KavriOrvEyeTracker* tracker) {
    return eyetracker_call_no_context(tracker, [](void*) { return 1; }, nullptr, 1) == 1;
  }
  static int64_t id_of(stream_registry_t& registry, KavriOrvEyeTracker* tracker) {
    return stream_get_callback_id(&registry.head, registry.mutex, tracker);
  }
  size_t overflows(KavriOrvEyeTracker* tracker, const std::string& text) {
    settle();
    return recorder.count(
        [&](const Arrival& a) { return a.kind == 'N' && a.number == 10 && a.tracker == tracker && a.text == text; });
  }
  // Internal notifications with their text.
  void record_overflows(KavriOrvEyeTracker* tracker) {
    add_internal_notification_callback(++notification_key, tracker, [](KavriOrvNotification* n, int32_t key) {
      arrivals->add({'N', n->notification_type, n->value.text, tracker_of_key(key)});
    });
    keys().push_back(tracker);
  }
};

TEST_F(BuffersOnPeer, EachStreamLandsInItsBufferInOrderWithItsCallbackId) {
  PrpServicePeer peer;
  KavriOrvEyeTracker* tracker = start(peer, "BUFFERS1");
  ASSERT_NE(tracker, nullptr) << peer.error();
  ASSERT_EQ(gaze_data_stream_subscribe(tracker, ignore<KavriOrvGazeData>, nullptr, nullptr), 0);
  ASSERT_EQ(eye_openness_stream_subscribe(tracker, ignore<KavriOrvEyeOpennessData>, nullptr), 0);
  ASSERT_EQ(user_position_guide_stream_subscribe(tracker, ignore<KavriOrvUserPositionGuide>, nullptr, nullptr), 0);
  ASSERT_EQ(external_signal_stream_subscribe(tracker, ignore<KavriOrvExternalSignalData>, nullptr), 0);
  ASSERT_EQ(notification_stream_subscribe(tracker, ignore<KavriOrvNotification>, nullptr), 0);
  ASSERT_EQ(eye_image_stream_subscribe(tracker, ignore<KavriOrvEyeImage>, nullptr), 0);
  // Four streams, the guide's compound stream and the notifications.
  ASSERT_TRUE(peer.wait_for([&](const auto&) { return starts(peer) >= 6; }));
  ASSERT_TRUE(take_over_delivery(tracker));

  prp_stream_union_t openness{};
  prp_compound_stream_union_t guide{};
  prp_stream_union_t signal{};
  prp_stream_union_t image{};
  const uint8_t pixels[6] = {1, 2, 3, 4, 5, 6};
  image.diagnostics_image = {};
  image.diagnostics_image.timestamp = 700;
  image.diagnostics_image.value_a = 8;
  image.diagnostics_image.image_count = 1;
  image.diagnostics_image.images[0] = {{1, 0, 0, 3, 2, 3, 0}};
  image.diagnostics_image.data_length = sizeof pixels;
  image.diagnostics_image.data = pixels;
  prp_property_union_t frequency{};
  frequency.advanced_gaze_output_frequency = 120;
  std::vector<std::vector<uint8_t>> frames = {gaze(peer, 100), gaze(peer, 200), gaze(peer, 300)};
  for (int64_t t : {400, 500}) {
    openness.absolute_eye_openness = {t, 1, 0.75f, 1, 0.5f};
    frames.push_back(peer.stream_package(PRP_STREAM_ENUM_ABSOLUTE_EYE_OPENNESS, openness));
  }
  guide.user_position_guide_xyz = {600, 1, {0.25f, 0.5f, 0.75f}, 0, {1, 1, 1}};
  frames.push_back(peer.compound_package(PRP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ, guide));
  for (uint32_t value : {5u, 6u}) {
    signal.digital_syncport = {650 + value, value};
    frames.push_back(peer.stream_package(PRP_STREAM_ENUM_DIGITAL_SYNC_PORT, signal));
  }
  frames.push_back(peer.stream_package(PRP_STREAM_ENUM_DIAGNOSTICS_IMAGE, image));
  frames.push_back(peer.notification(PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, frequency));
  for (const auto& frame : frames) ASSERT_FALSE(frame.empty());
  send(peer, frames);

  std::vector<std::pair<kavri_gaze_data_t, void*>> gazes;
  ASSERT_TRUE(collect(tracker, eyetracker_gaze_buffer_get, 3, &gazes));
  const int64_t gaze_id = id_of(gaze_data_registry(), tracker);
  ASSERT_NE(gaze_id, 0);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(gazes[i].first.device_time_stamp, static_cast<int64_t>(100 * (i + 1)));
    EXPECT_EQ(gazes[i].second, stream_id_as_user_data(gaze_id));
  }
  EXPECT_FLOAT_EQ(gazes[0].first.left.pupil_diameter, 3.5f);

  std::vector<std::pair<kavri_absolute_eye_openness_t, void*>> opennesses;
  ASSERT_TRUE(collect(tracker, eyetracker_eye_openness_buffer_get, 2, &opennesses));
  EXPECT_EQ(opennesses[0].first.device_time_stamp, 400);
  EXPECT_EQ(opennesses[1].first.device_time_stamp, 500);
  EXPECT_FLOAT_EQ(opennesses[1].first.left_openness, 0.75f);
  EXPECT_EQ(opennesses[0].second, opennesses[1].second);
  EXPECT_NE(opennesses[0].second, nullptr);
  EXPECT_NE(opennesses[0].second, stream_id_as_user_data(gaze_id)) << "each stream has its own id";

  std::vector<std::pair<kavri_user_position_guide_t, void*>> guides;
  ASSERT_TRUE(collect(tracker, eyetracker_user_position_guide_buffer_get, 1, &guides));
  EXPECT_NE(guides[0].second, nullptr);

  std::vector<std::pair<external_signal_t, void*>> signals;
  ASSERT_TRUE(collect(tracker, eyetracker_external_signal_buffer_get, 2, &signals));
  const int64_t signal_id = id_of(external_signal_stream_registry(), tracker);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(signals[i].first.value, 5 + i);
    EXPECT_EQ(signals[i].first.device_time_stamp, static_cast<int64_t>(655 + i));
    EXPECT_EQ(signals[i].second, stream_id_as_user_data(signal_id));
  }

  std::vector<std::pair<eye_image_t, void*>> images;
  ASSERT_TRUE(collect(tracker, eyetracker_eye_image_buffer_get, 1, &images));
  EXPECT_EQ(images[0].first.image.device_time_stamp, 700);
  EXPECT_EQ(images[0].first.image.data_size, sizeof pixels);
  EXPECT_EQ(images[0].first.image.data, nullptr) << "the stored copy points nowhere";
  EXPECT_EQ(std::memcmp(images[0].first.pixels, pixels, sizeof pixels), 0);

  // The initial values come first; the frequency sent above is among them.
  std::vector<std::pair<kavri_notification_t, void*>> notifications;
  ASSERT_TRUE(eventually([&] {
    for (auto& item : drain(tracker, eyetracker_notification_buffer_get)) notifications.push_back(item);
    return !notifications.empty() && notifications.back().first.type == KAVRI_NOTIFICATION_TYPE_FRAMERATE_CHANGED &&
           notifications.back().first.value.float_value == 120;
  }));
  for (const auto& item : notifications) EXPECT_EQ(item.second, notifications[0].second);
  EXPECT_EQ(gaze_data_stream_unsubscribe(tracker, ignore<KavriOrvGazeData>), 0);
}

TEST_F(BuffersOnPeer, AFullGazeBufferGivesOneOverflowNotificationToTheSubscribers) {
  PrpServicePeer peer;
  KavriOrvEyeTracker* tracker = start(peer, "BUFFERS2");
  ASSERT_NE(tracker, nullptr) << peer.error();
  using Notifications = Records<KavriOrvNotification>;
  Notifications notifications;
  remove_internal_notification_callback(notification_key);  // the subscription's own takes the tracker's
  ASSERT_EQ(notification_stream_subscribe(tracker, Notifications::callback, &notifications), 0);
  ASSERT_EQ(gaze_data_stream_subscribe(tracker, ignore<KavriOrvGazeData>, nullptr, nullptr), 0);
  ASSERT_TRUE(peer.wait_for([&](const auto&) { return starts(peer) >= 3; }));
  ASSERT_TRUE(take_over_delivery(tracker));
  // Nothing takes them out: 137 dropped in one (fake) millisecond.
  send(peer, {gaze(peer, 1)}, stream_ring_entries + 136);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(notifications.mutex);
    for (const KavriOrvNotification& n : notifications.received)
      if (n.notification_type == 10) return true;
    return false;
  }));
  settle();
  std::lock_guard lock(notifications.mutex);
  size_t overflow_count = 0;
  for (const KavriOrvNotification& n : notifications.received) {
    if (n.notification_type != 10) continue;
    ++overflow_count;
    EXPECT_STREQ(n.value.text, "gaze");
    EXPECT_GT(n.system_time_stamp, 0);
  }
  EXPECT_EQ(overflow_count, 1u);
}

// Mapped allocations of this size fail, as when the system refuses.
std::atomic<size_t> refused_size{0};
bool refuse(size_t size) { return size == refused_size.load(); }

// The samples a report says were dropped since the last one ("N samples
// dropped since the last report", "N dropped since the last report"), added
// up over the arrivals `of` picks.
size_t drops_told(ArrivalRecorder& recorder, const std::function<bool(const Arrival&)>& of) {
  static const std::regex count("([0-9]+) (samples )?dropped since the last");
  size_t told = 0;
  recorder.count([&](const Arrival& a) {
    std::smatch match;
    if (of(a) && std::regex_search(a.text, match, count)) told += std::stoul(match[1]);
    return false;
  });
  return told;
}

// A stream whose memory the tests refuse: the gaze ring (made when
// subscribing) or the copy an eye image is made into (made at the first
// image), on a tracker of its own. Eye openness, whose memory is there,
// flows beside it and marks what the pump has read; the test takes the
// items out itself.
class MemoryOnPeer : public BuffersOnPeer {
 protected:
  struct Case {
    const char* name;  // also what the log names
    size_t refused;
    int source;
    int (*subscribe)(KavriOrvEyeTracker*);
    int (*unsubscribe)(KavriOrvEyeTracker*);
    std::vector<uint8_t> (*sample)(const PrpServicePeer&, int64_t);
    void (*put)(KavriOrvEyeTracker*);                     // as the device callback does
    std::vector<int64_t> (*stored)(KavriOrvEyeTracker*);  // device times
  };
  static std::vector<Case> cases() {
    return {
        {"gaze stream buffer", sizeof(stream_buffer<kavri_gaze_data_t, stream_ring_entries>), 2,
         [](KavriOrvEyeTracker* t) {
           return gaze_data_stream_subscribe(t, ignore<KavriOrvGazeData>, nullptr, nullptr);
         },
         [](KavriOrvEyeTracker* t) { return gaze_data_stream_unsubscribe(t, ignore<KavriOrvGazeData>); }, gaze,
         [](KavriOrvEyeTracker* t) {
           const kavri_gaze_data_t item{};
           eyetracker_gaze_buffer_put(t, &item, nullptr);
         },
         [](KavriOrvEyeTracker* t) {
           std::vector<int64_t> times;
           for (auto& item : drain(t, eyetracker_gaze_buffer_get)) times.push_back(item.first.device_time_stamp);
           return times;
         }},
        {"eye image copy", sizeof(eye_image_t), 5,
         [](KavriOrvEyeTracker* t) { return eye_image_stream_subscribe(t, ignore<KavriOrvEyeImage>, nullptr); },
         [](KavriOrvEyeTracker* t) { return eye_image_stream_unsubscribe(t, ignore<KavriOrvEyeImage>); }, image,
         [](KavriOrvEyeTracker* t) {
           const kavri_diagnostics_image_t item{};
           eyetracker_eye_image_buffer_put_device_image(t, &item, nullptr);
         },
         [](KavriOrvEyeTracker* t) {
           std::vector<int64_t> times;
           eye_image_t* item = nullptr;
           void* user_data = nullptr;
           while (eyetracker_eye_image_buffer_get(t, &item, &user_data) == 1)
             times.push_back(item->image.device_time_stamp);
           return times;
         }},
    };
  }

  struct Run {
    const Case& c;
    PrpServicePeer& peer;
    KavriOrvEyeTracker* tracker = nullptr;
    int64_t marker = 0;
  };
  // The tracker with its stream errors recorded, subscribed to the case's
  // stream, whose memory is refused from then on, and to eye openness.
  void start_refused(Run& run, const std::string& serial) {
    run.tracker = start(run.peer, serial);
    ASSERT_NE(run.tracker, nullptr) << run.peer.error();
    ASSERT_EQ(add_stream_error_callback(run.tracker, stream_error_to_recorder, run.tracker), 0);
    refused_size = run.c.refused;
    mapped_memory_set_refusal(refuse);
    ASSERT_EQ(run.c.subscribe(run.tracker), KAVRI_ORV_STATUS_OK);
    ASSERT_EQ(eye_openness_stream_subscribe(run.tracker, ignore<KavriOrvEyeOpennessData>, nullptr), 0);
    ASSERT_TRUE(run.peer.wait_for([&](const auto&) { return starts(run.peer) >= 2; }));
    ASSERT_TRUE(take_over_delivery(run.tracker));
  }
  // The body for every case (or the first `only`: gaze), each on a tracker
  // of its own (serial numbers `serial` 1, 2, ...); a fatal failure ends the
  // test.
  template <typename Body>
  void for_each_case(const std::string& serial, Body body, size_t only = SIZE_MAX) {
    size_t n = 0;
    for (const Case& c : cases()) {
      if (n >= only) return;
      SCOPED_TRACE(c.name);
      PrpServicePeer peer;
      Run run{c, peer};
      start_refused(run, serial + std::to_string(++n));
      if (!HasFatalFailure()) body(run);
      if (HasFatalFailure()) return;
    }
  }
  // Sends the samples, then one eye openness sample, and waits until the
  // pump has stored that: it has read the samples before it too.
  void send_and_mark(Run& run, const std::vector<int64_t>& times) {
    std::vector<std::vector<uint8_t>> frames;
    for (int64_t t : times) frames.push_back(run.c.sample(run.peer, t));
    frames.push_back(openness(run.peer, ++run.marker));
    send(run.peer, frames);
    std::vector<std::pair<kavri_absolute_eye_openness_t, void*>> marks;
    ASSERT_TRUE(collect(run.tracker, eyetracker_eye_openness_buffer_get, 1, &marks));
    EXPECT_EQ(marks.back().first.device_time_stamp, run.marker);
    settle();
  }
  // The gaze ring goes, as if it had never been made. The pump puts into a
  // ring without the field mutex: it has first stored every sample sent
  // before (a marker), and nothing else is sent meanwhile.
  void drop_gaze_ring(Run& run) {
    send_and_mark(run, {});
    KavriMutexLock lock(run.tracker->field_mutex);
    stream_buffer_handle_t ring = run.tracker->stream_buffers[EYETRACKER_BUFFER_GAZE];
    std::atomic_ref(run.tracker->stream_buffers[EYETRACKER_BUFFER_GAZE]).store(nullptr, std::memory_order_release);
    gaze_buffer_destroy(ring);
  }
  // The stream errors and log lines of the case's memory.
  static std::function<bool(const Arrival&)> is_error(const Run& run) {
    return [&run](const Arrival& a) {
      return a.kind == 'E' && a.tracker == run.tracker && a.number == run.c.source &&
             a.text.find("Internal Error") != std::string::npos && a.text.find("Out of memory") != std::string::npos &&
             a.text.find("KAVRI_ORV_STATUS_VE_ALLOCATION_FAILED") != std::string::npos;
    };
  }
  static std::function<bool(const Arrival&)> is_line(const Run& run) {
    return [&run](const Arrival& a) {
      return a.kind == 'L' && a.text.find(std::string("the ") + run.c.name + " for eye tracker") != std::string::npos;
    };
  }
  size_t errors(const Run& run, const std::string& part = "") {
    return recorder.count([&](const Arrival& a) { return is_error(run)(a) && a.text.find(part) != std::string::npos; });
  }
  size_t lines(const Run& run, const std::string& part) {
    return recorder.count([&](const Arrival& a) { return is_line(run)(a) && a.text.find(part) != std::string::npos; });
  }
};

// The subscribe call succeeds; the subscribers get one stream error of the
// stream's source a second while samples come and find no memory; a put in
// between allocates nothing; once memory is back the next attempt, a second
// after the last, stores samples again and is logged once. Every sample
// dropped is told, in the log and in the stream errors alike.
TEST_F(MemoryOnPeer, AStreamWithoutMemoryReportsItOnceASecondAndRecovers) {
  for_each_case("MEMORY", [&](Run& run) {
    const Case& c = run.c;
    KavriOrvEyeTracker* tracker = run.tracker;

    send_and_mark(run, {1, 2, 3});
    EXPECT_EQ(errors(run), 1u) << recorder.dump();
    EXPECT_EQ(lines(run, "Failed to allocate"), 1u) << recorder.dump();
    EXPECT_TRUE(c.stored(tracker).empty());

    // What a put costs while the memory is missing: a count, nothing else.
    // The puts come from a thread of their own, as a pump's do: an eye image
    // copy is made once per thread, and the test's may exist already.
    constexpr int kPuts = 1200;
    unsigned long allocated = 0;
    std::thread([&] {
      const unsigned long before = allocations_on_this_thread();
      for (int i = 0; i < kPuts; ++i) c.put(tracker);
      allocated = allocations_on_this_thread() - before;
    }).join();
    EXPECT_EQ(allocated, 0u);
    settle();
    EXPECT_EQ(errors(run), 1u) << "no report within the second";

    fake_now_ms += 1001;  // the next attempt, which fails again
    send_and_mark(run, {4});
    EXPECT_EQ(errors(run), 2u) << recorder.dump();
    EXPECT_EQ(lines(run, std::to_string(3 + kPuts) + " samples dropped since the last report"), 1u)
        << recorder.dump();

    mapped_memory_set_refusal(nullptr);
    send_and_mark(run, {5});  // within the second: not tried
    EXPECT_TRUE(c.stored(tracker).empty());
    fake_now_ms += 1001;
    send_and_mark(run, {6, 7});
    EXPECT_EQ(c.stored(tracker), (std::vector<int64_t>{6, 7}));
    fake_now_ms += 1001;
    send_and_mark(run, {8});
    EXPECT_EQ(c.stored(tracker), (std::vector<int64_t>{8}));

    // Samples 1 to 5 and the puts were dropped: every one is told once in
    // the log and once in the stream errors, the last ones with the return.
    const size_t dropped = 5 + kPuts;
    EXPECT_EQ(lines(run, "are stored again, 2 dropped since the last report"), 1u) << recorder.dump();
    EXPECT_EQ(lines(run, "stored again"), 1u) << "the return is logged once";
    EXPECT_EQ(errors(run), 3u) << recorder.dump();
    EXPECT_EQ(drops_told(recorder, is_line(run)), dropped) << recorder.dump();
    EXPECT_EQ(drops_told(recorder, is_error(run)), dropped) << recorder.dump();
  });
}

// The application unsubscribes while the memory is still missing: the
// samples dropped since the last report are told then, once, in the log and
// in the stream errors; a later subscription, with memory back, stores its
// samples at once and tells none of them again.
TEST_F(MemoryOnPeer, AnEndedSubscriptionTellsTheRestOnceAndALaterOneStartsAfresh) {
  for_each_case("ENDED", [&](Run& run) {
    const Case& c = run.c;
    PrpServicePeer& peer = run.peer;
    send_and_mark(run, {1, 2, 3});
    fake_now_ms += 1001;  // the next attempt reports the three; three more follow
    send_and_mark(run, {4, 5, 6});
    ASSERT_EQ(errors(run), 2u) << recorder.dump();

    ASSERT_EQ(c.unsubscribe(run.tracker), KAVRI_ORV_STATUS_OK);
    settle();
    EXPECT_EQ(lines(run, "until its subscription ended; 3 samples dropped since the last report"), 1u)
        << recorder.dump();
    EXPECT_EQ(errors(run, "until the subscription ended: 3 samples dropped since the last report"), 1u)
        << recorder.dump();

    mapped_memory_set_refusal(nullptr);
    fake_now_ms += 1001;
    const size_t started = starts(peer);
    ASSERT_EQ(c.subscribe(run.tracker), KAVRI_ORV_STATUS_OK);
    ASSERT_TRUE(peer.wait_for([&](const auto&) { return starts(peer) > started; }));
    send_and_mark(run, {7});
    EXPECT_EQ(c.stored(run.tracker), (std::vector<int64_t>{7}));
    EXPECT_EQ(errors(run, "until now"), 0u) << recorder.dump();
    EXPECT_EQ(errors(run), 3u) << recorder.dump();
    EXPECT_EQ(drops_told(recorder, is_line(run)), 6u) << recorder.dump();
    EXPECT_EQ(drops_told(recorder, is_error(run)), 6u) << recorder.dump();
  });
}

// The memory failure is the gaze ring's, not a subscription's. An
// unsubscribe and a subscribe on two threads may meet so that the new
// subscription's set-up finds the failure a moment old and does not try,
// and the old subscription's end comes after it: the ring is tried again at
// the next sample all the same, and every drop is told once. A subscription
// that ends before any drop was counted leaves nothing that delays the
// next: its first sample is stored as soon as memory is back.
TEST_F(MemoryOnPeer, ARingThatLacksMemoryIsTriedAgainWhateverOrderSubscriptionsEndIn) {
  for_each_case(
      "RACE",
      [&](Run& run) {
        KavriOrvEyeTracker* tracker = run.tracker;
        send_and_mark(run, {1, 2, 3});
        const int64_t old_id = id_of(gaze_data_registry(), tracker);
        eyetracker_ensure_gaze_buffer_handle(tracker);  // the new subscription's set-up
        eyetracker_stream_buffer_subscription_ended(tracker, old_id);
        mapped_memory_set_refusal(nullptr);
        send_and_mark(run, {4, 5});
        EXPECT_EQ(run.c.stored(tracker), (std::vector<int64_t>{4, 5})) << recorder.dump();
        EXPECT_EQ(drops_told(recorder, is_line(run)), 3u) << recorder.dump();
        EXPECT_EQ(drops_told(recorder, is_error(run)), 3u) << recorder.dump();

        // Refused at the subscription, ended with nothing dropped, subscribed
        // again once memory is back, the clock standing still.
        ASSERT_EQ(run.c.unsubscribe(tracker), KAVRI_ORV_STATUS_OK);
        mapped_memory_set_refusal(refuse);
        drop_gaze_ring(run);
        ASSERT_EQ(run.c.subscribe(tracker), KAVRI_ORV_STATUS_OK);
        ASSERT_TRUE(tasks_done(tracker));
        ASSERT_EQ(run.c.unsubscribe(tracker), KAVRI_ORV_STATUS_OK);
        // Its start and stop told, so that the next start counted is the
        // next subscription's.
        ASSERT_TRUE(tasks_done(tracker));
        mapped_memory_set_refusal(nullptr);
        const size_t started = starts(run.peer);
        ASSERT_EQ(run.c.subscribe(tracker), KAVRI_ORV_STATUS_OK);
        ASSERT_TRUE(run.peer.wait_for([&](const auto&) { return starts(run.peer) > started; }));
        send_and_mark(run, {6});
        EXPECT_EQ(run.c.stored(tracker), (std::vector<int64_t>{6})) << recorder.dump();
      },
      1);
}

// Subscribe and unsubscribe of gaze on two threads, many times, the ring
// refused its memory and given back at a random moment of each round: once
// memory is back, samples are stored again in every round.
TEST_F(MemoryOnPeer, SubscribesAndUnsubscribesOnTwoThreadsNeverLeaveTheRingUntried) {
  for_each_case(
      "THREADS",
      [&](Run& run) {
        KavriOrvEyeTracker* tracker = run.tracker;
        auto other = [](KavriOrvGazeData*, void*) {};
        std::mt19937 random(7);
        int64_t time = 0;
        for (int round = 0; round < 20; ++round) {
          SCOPED_TRACE(round);
          mapped_memory_set_refusal(refuse);
          drop_gaze_ring(run);
          const int give_back_at = static_cast<int>(random() % 40);
          std::thread subscriber([&] {
            for (int i = 0; i < 40; ++i) {
              if (i == give_back_at) mapped_memory_set_refusal(nullptr);
              gaze_data_stream_subscribe(tracker, other, nullptr, nullptr);
              gaze_data_stream_unsubscribe(tracker, other);
            }
          });
          for (int i = 0; i < 40; ++i) {
            run.c.unsubscribe(tracker);
            run.c.subscribe(tracker);
          }
          subscriber.join();
          mapped_memory_set_refusal(nullptr);
          fake_now_ms += 1001;  // the next attempt is due
          // The device's own stream start may still be on its way: samples
          // are sent until one is stored.
          EXPECT_TRUE(eventually([&] {
            send(run.peer, {run.c.sample(run.peer, ++time)});
            return !run.c.stored(tracker).empty();
          })) << recorder.dump();
        }
      },
      1);
}

// The rate limiter alone, on a time of its own.
TEST(OverflowRateLimiter, OnceInAnyThousandMilliseconds) {
  int64_t last = 0;
  const struct {
    int64_t now;
    int reported;
  } steps[] = {{5000, 1}, {5500, 0}, {6000, 0}, {6001, 1}, {7001, 0}, {7002, 1}, {20000, 1}};
  for (const auto& step : steps) EXPECT_EQ(eyetracker_validate_delta_time_at(&last, step.now), step.reported) << step.now;
  EXPECT_EQ(last, 20000);
  EXPECT_EQ(eyetracker_validate_delta_time_at(nullptr, 1), 0);

  // Racing trackers: exactly one of them reports.
  for (int round = 0; round < 50; ++round) {
    alignas(8) int64_t shared = 100;
    std::atomic<int> reports{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
      threads.emplace_back([&] { reports += eyetracker_validate_delta_time_at(&shared, 5000); });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(reports.load(), 1);
  }
}

TEST_F(BuffersOnPeer, OneTrackersGazeReportSilencesAnothersButNotEyeOpenness) {
  KavriOrvEyeTracker* first = eyetracker_create(("kavri-prp://" + unique_name("buffers-a")).c_str());
  KavriOrvEyeTracker* second = eyetracker_create(("kavri-prp://" + unique_name("buffers-b")).c_str());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  record_overflows(first);
  record_overflows(second);
  kavri_gaze_data_t gaze{};
  kavri_absolute_eye_openness_t openness{};
  // Before its buffer exists a sample is dropped without a report.
  for (int i = 0; i < 100; ++i) eyetracker_gaze_buffer_put(first, &gaze, nullptr);
  kavri_gaze_data_t* item = nullptr;
  void* user_data = nullptr;
  EXPECT_EQ(eyetracker_gaze_buffer_get(first, &item, &user_data), 0);
  for (KavriOrvEyeTracker* tracker : {first, second}) {
    eyetracker_ensure_gaze_buffer_handle(tracker);
    eyetracker_ensure_eye_openness_buffer_handle(tracker);
    for (int i = 0; i < stream_ring_entries - 1; ++i) {  // full, nothing dropped yet
      eyetracker_gaze_buffer_put(tracker, &gaze, nullptr);
      eyetracker_eye_openness_buffer_put(tracker, &openness, nullptr);
    }
  }
  EXPECT_EQ(overflows(first, "gaze") + overflows(second, "gaze"), 0u);
  eyetracker_gaze_buffer_put(first, &gaze, nullptr);
  EXPECT_EQ(overflows(first, "gaze"), 1u) << recorder.dump();
  fake_now_ms += 999;
  eyetracker_gaze_buffer_put(second, &gaze, nullptr);
  eyetracker_gaze_buffer_put(first, &gaze, nullptr);
  eyetracker_eye_openness_buffer_put(second, &openness, nullptr);
  EXPECT_EQ(overflows(second, "gaze"), 0u);
  EXPECT_EQ(overflows(first, "gaze"), 1u);
  EXPECT_EQ(overflows(second, "eye_openness"), 1u);
  fake_now_ms += 2;  // 1001 ms after the first report
  eyetracker_gaze_buffer_put(second, &gaze, nullptr);
  EXPECT_EQ(overflows(second, "gaze"), 1u);
  // A second subscription's ensure keeps the buffer and what it holds.
  eyetracker_ensure_gaze_buffer_handle(second);
  EXPECT_EQ(drain(second, eyetracker_gaze_buffer_get).size(), stream_ring_entries - 1u);

  // The data-available signal is sticky; a wait without it times out.
  eyetracker_stream_buffer_data_available(first);
  EXPECT_EQ(eyetracker_stream_buffer_data_wait(first), 1);
  EXPECT_EQ(eyetracker_stream_buffer_data_wait(first), 0);
  // Reset empties every buffer.
  eyetracker_reset_stream_buffer(first);
  EXPECT_EQ(eyetracker_gaze_buffer_get(first, &item, &user_data), 0);
  kavri_absolute_eye_openness_t* openness_item = nullptr;
  EXPECT_EQ(eyetracker_eye_openness_buffer_get(first, &openness_item, &user_data), 0);
  EXPECT_EQ(eyetracker_gaze_buffer_get(nullptr, &item, &user_data), 0);
  eyetracker_destroy(first);
  eyetracker_destroy(second);
}

TEST_F(BuffersOnPeer, AnImageLargerThanTheCopyIsDroppedWithOneWarning) {
  KavriOrvEyeTracker* tracker = eyetracker_create(("kavri-prp://" + unique_name("buffers-image")).c_str());
  ASSERT_NE(tracker, nullptr);
  std::vector<uint8_t> pixels(eye_image_pixel_capacity + 1, 7);
  pixels[eye_image_pixel_capacity - 1] = 9;
  kavri_diagnostics_image_t image{};
  image.device_time_stamp = 1;
  image.data = pixels.data();
  image.data_size = pixels.size();
  eyetracker_eye_image_buffer_put_device_image(tracker, &image, nullptr);  // no buffer yet: nothing
  eyetracker_ensure_eye_image_buffer_handle(tracker);
  eyetracker_eye_image_buffer_put_device_image(tracker, &image, nullptr);
  image.device_time_stamp = 2;
  image.data_size = eye_image_pixel_capacity;
  eyetracker_eye_image_buffer_put_device_image(tracker, &image, nullptr);
  eye_image_t* item = nullptr;
  void* user_data = nullptr;
  ASSERT_EQ(eyetracker_eye_image_buffer_get(tracker, &item, &user_data), 1);
  EXPECT_EQ(item->image.device_time_stamp, 2);
  EXPECT_EQ(item->pixels[eye_image_pixel_capacity - 1], 9);
  EXPECT_EQ(eyetracker_eye_image_buffer_get(tracker, &item, &user_data), 0);
  settle();
  EXPECT_EQ(recorder.count(log_line("is larger than the 1920000 bytes buffered; dropped")), 1u) << recorder.dump();
  eyetracker_destroy(tracker);
}

// Two trackers' pumps put while a third thread subscribes and unsubscribes
// and one consumer per tracker takes items out; the ThreadSanitizer stage
// runs it.
TEST_F(BuffersOnPeer, TwoTrackersPumpWhileAThirdThreadSubscribes) {
  PrpServicePeer peers[2];
  KavriOrvEyeTracker* trackers[2] = {start(peers[0], "PUMP1"), start(peers[1], "PUMP2")};
  for (int i = 0; i < 2; ++i) {
    ASSERT_NE(trackers[i], nullptr) << peers[i].error();
    ASSERT_EQ(gaze_data_stream_subscribe(trackers[i], ignore<KavriOrvGazeData>, nullptr, nullptr), 0);
    ASSERT_TRUE(peers[i].wait_for([&](const auto&) { return starts(peers[i]) >= 1; }));
    ASSERT_TRUE(take_over_delivery(trackers[i]));
    PrpPackages packages;
    packages.frames = {gaze(peers[i], 1)};
    packages.count = 1500;
    packages.rate_hz = 3000;
    ASSERT_TRUE(peers[i].send_packages(packages)) << peers[i].error();
  }
  std::atomic<bool> done{false};
  std::atomic<int> taken{0};
  std::vector<std::thread> consumers;
  for (KavriOrvEyeTracker* tracker : trackers)
    consumers.emplace_back([&, tracker] {
      while (!done.load()) {
        if (eyetracker_stream_buffer_data_wait(tracker) == 0) continue;
        taken += static_cast<int>(drain(tracker, eyetracker_gaze_buffer_get).size());
        drain(tracker, eyetracker_eye_openness_buffer_get);
      }
    });
  std::thread subscriber([&] {
    for (int round = 0; round < 40; ++round)
      for (KavriOrvEyeTracker* tracker : trackers) {
        eye_openness_stream_subscribe(tracker, ignore<KavriOrvEyeOpennessData>, nullptr);
        user_position_guide_stream_subscribe(tracker, ignore<KavriOrvUserPositionGuide>, nullptr, nullptr);
        eye_openness_stream_unsubscribe(tracker, ignore<KavriOrvEyeOpennessData>);
        user_position_guide_stream_unsubscribe(tracker, ignore<KavriOrvUserPositionGuide>);
      }
  });
  subscriber.join();
  EXPECT_TRUE(eventually([&] { return taken.load() >= 100; }));
  done = true;
  for (std::thread& consumer : consumers) consumer.join();
}

// Termination destroys the trackers with their buffers and gives their
// memory back to the system, the copy an eye image is made into included
// (the sanitizer build reports any other leak at exit).
TEST(BuffersLifecycle, TerminationReleasesEveryBuffer) {
  const size_t mapped_before = mapped_memory_in_use();
  ASSERT_EQ(kavri_orv_initialize(), KAVRI_ORV_STATUS_OK);
  PrpServicePeer peer;
  prp_command_device_connect_response_t device = PrpServicePeer::default_connect_response();
  device.streams[device.stream_count++] = PRP_STREAM_ENUM_DIAGNOSTICS_IMAGE;
  ASSERT_TRUE(peer.set_connect_response(device) && peer.start()) << peer.error();
  KavriOrvEyeTracker* tracker = nullptr;
  ASSERT_EQ(kavri_orv_get_eyetracker(peer.url().c_str(), &tracker), KAVRI_ORV_STATUS_OK);
  ASSERT_EQ(kavri_orv_subscribe_to_gaze_data(tracker, ignore<KavriOrvGazeData>, nullptr), KAVRI_ORV_STATUS_OK);
  static std::atomic<int> gifs{0};
  gifs = 0;
  ASSERT_EQ(kavri_orv_subscribe_to_eye_image_as_gif(
                tracker, [](KavriOrvEyeImageGif*, void*) { ++gifs; }, nullptr),
            KAVRI_ORV_STATUS_OK);
  ASSERT_EQ(kavri_orv_subscribe_to_notifications(tracker, ignore<KavriOrvNotification>, nullptr), KAVRI_ORV_STATUS_OK);
  PrpPackages packages;
  packages.frames = {peer.notification(PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, {})};
  ASSERT_TRUE(peer.wait_for([&](const auto&) {
    for (const PrpPeerEvent& event : peer.requests())
      if (event.request_kind == PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_START) return true;
    return false;
  }));
  ASSERT_TRUE(peer.send_packages(packages)) << peer.error();
  // One eye image of 4 × 4 pixels.
  const std::vector<uint8_t> pixels(16, 0x80);
  prp_stream_union_t record{};
  record.diagnostics_image.value_a = 8;
  record.diagnostics_image.image_count = 1;
  record.diagnostics_image.images[0] = {{1, 0, 0, 4, 4, 4, 0}};
  record.diagnostics_image.image_type = 2;
  record.diagnostics_image.data_length = pixels.size();
  record.diagnostics_image.data = pixels.data();
  PrpPackages image;
  image.frames = {peer.stream_package(PRP_STREAM_ENUM_DIAGNOSTICS_IMAGE, record)};
  image.stamp = false;
  ASSERT_TRUE(peer.send_packages(image)) << peer.error();
  ASSERT_TRUE(eventually([&] { return gifs.load() >= 1; }));
  EXPECT_GT(mapped_memory_in_use(), mapped_before + sizeof(eye_image_t) * (2 * eye_image_ring_entries + 1));
  EXPECT_EQ(kavri_orv_terminate(), KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(mapped_memory_in_use(), mapped_before);
}

}  // namespace
}  // namespace kavri_test
