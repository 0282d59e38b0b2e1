// The research state the library's initialisation sets up (API context,
// execution thread, stream pumps, the lean library's delivery threads,
// subscriptions), a recorder of what reaches
// the application (log lines, stream errors, internal notifications), and a
// small stream module over the device engine's gaze point stream that drives
// the callback registry, subscriber items and pump as the real stream modules
// will.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "browser/eyetrackerbrowser.h"
#include "kavri/kavri_subscriptions.h"
#include "research/eyetracker.h"
#include "research/research_flavor.h"
#include "research/eyetrackercache.h"
#include "research/kavri_orv_internal.h"
#include "research/stream.h"
#include "research/stream_pump.h"
#include "research/stream_pump_buffered.h"
#include "research/subscription.h"
#include "research/stream_modules.h"
#include "research/time_synchronization.h"
#include "research/time_synchronization_clock.h"
#include "research/time_synchronization_data_stream.h"
#include "tests/peers/prp_service_peer.h"

namespace kavri_test {

// What reached the application: 'L' log line (number: level), 'E' stream
// error (number: source), 'N' internal notification (number: type).
struct Arrival {
  char kind;
  int number;
  std::string text;
  KavriOrvEyeTracker* tracker = nullptr;
};

class ArrivalRecorder {
 public:
  void add(Arrival arrival) {
    std::lock_guard lock(mutex_);
    arrivals_.push_back(std::move(arrival));
    changed_.notify_all();
  }
  // Waits until `count` arrivals match; false at the deadline.
  bool wait_for(const std::function<bool(const Arrival&)>& match, size_t count = 1, int timeout_ms = 20000) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return count_locked(match) >= count; });
  }
  size_t count(const std::function<bool(const Arrival&)>& match) {
    std::lock_guard lock(mutex_);
    return count_locked(match);
  }
  std::string dump() {
    std::lock_guard lock(mutex_);
    std::string text;
    for (const Arrival& a : arrivals_) {
      text.push_back(a.kind);
      text.append(std::to_string(a.number)).append(" ").append(a.text).append("\n");
    }
    return text;
  }

 private:
  size_t count_locked(const std::function<bool(const Arrival&)>& match) const {
    size_t n = 0;
    for (const Arrival& a : arrivals_) n += match(a) ? 1 : 0;
    return n;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Arrival> arrivals_;
};

inline ArrivalRecorder* arrivals = nullptr;

inline std::function<bool(const Arrival&)> log_line(const std::string& part) {
  return [part](const Arrival& a) { return a.kind == 'L' && a.text.find(part) != std::string::npos; };
}
inline std::function<bool(const Arrival&)> notification_of(KavriOrvEyeTracker* tracker, int type) {
  return [=](const Arrival& a) { return a.kind == 'N' && a.tracker == tracker && a.number == type; };
}

// The peer sends `frames` with the device times they hold (not stamped at
// the write): `count` packages in all (-1: each frame once), at `rate_hz`
// (0: all at once).
inline void send_as_built(PrpServicePeer& peer, std::vector<std::vector<uint8_t>> frames, int32_t count = -1,
                          double rate_hz = 0) {
  PrpPackages packages;
  packages.frames = std::move(frames);
  packages.count = count;
  packages.rate_hz = rate_hz;
  packages.stamp = false;
  ASSERT_TRUE(peer.send_packages(packages)) << peer.error();
}

// Waits until the predicate holds; false at the deadline.
inline bool eventually(const std::function<bool()>& done, int timeout_ms = 20000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Starts the research layer with its browsers making their first pass only,
// and waits for that pass: a peer the test starts after it is then reached
// through the test's own calls alone. (The local browser finds every PRP
// service; a pass between a peer's start and the test's request would make
// the tracker the browser's, which logs and reconnects as one it found.)
// Undo with eyetrackerbrowser_set_pass_wait_ms(0) once terminated.
inline bool initialize_with_one_browser_pass() {
  constexpr int kNoFurtherPassMs = 3'600'000;
  eyetrackerbrowser_set_pass_wait_ms(kNoFurtherPassMs);
  const uint64_t passes = eyetrackerbrowser_passes();
  return kavri_orv_initialize() == KAVRI_ORV_STATUS_OK &&
         eventually([&] { return eyetrackerbrowser_passes() > passes; });
}

// What a stream callback receives, kept for the test to read.
template <typename Record>
struct Records {
  std::mutex mutex;
  std::vector<Record> received;
  static void callback(Record* record, void* self) {
    auto* records = static_cast<Records*>(self);
    std::lock_guard lock(records->mutex);
    records->received.push_back(*record);
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return received.size();
  }
  size_t count_if(const std::function<bool(const Record&)>& match) {
    std::lock_guard lock(mutex);
    return static_cast<size_t>(std::count_if(received.begin(), received.end(), match));
  }
  bool wait_for(size_t n) {
    return eventually([&] { return count() >= n; });
  }
  Record at(size_t i) {
    std::lock_guard lock(mutex);
    return received.at(i);
  }
  std::vector<Record> all() {
    std::lock_guard lock(mutex);
    return received;
  }
};

// Threads of this process (/proc/self/task).
inline int thread_count() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(dir)) count += entry->d_name[0] != '.' ? 1 : 0;
    closedir(dir);
  }
  return count;
}

// Threads of this process once the count holds still for 10 ms: a joined
// thread stays listed in /proc/self/task for a moment after the join.
inline int settled_thread_count() {
  int last = thread_count();
  for (int i = 0; i < 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int now = thread_count();
    if (now == last) return now;
    last = now;
  }
  return last;
}

// The gaze samples of one test stream module: a registry over the device
// engine's gaze point stream, delivering the device record itself.
using GazeCallback = void (*)(const kavri_gaze_point_t* gaze, void* user_data);

struct GazeModule {
  static inline stream_data_t* head = nullptr;
  static inline kavri_threads_mutex_t* mutex = nullptr;

  static void device_callback(const kavri_gaze_point_t* gaze, void* user_data) {
    const auto id = reinterpret_cast<intptr_t>(user_data);
    if (!stream_get_callback_eyetracker(&head, mutex, id)) return;
    stream_iteration_t iteration;
    stream_function_t function = nullptr;
    void* data = nullptr;
    stream_meta_data_t* meta = nullptr;
    for (int more = stream_get_first_callback_with_meta(&head, mutex, id, &iteration, &function, &data, &meta); more;
         more = stream_get_next_callback_with_meta(&head, mutex, id, &iteration, &function, &data, &meta)) {
      reinterpret_cast<GazeCallback>(function)(gaze, data);
      stream_unref_meta_data(meta);
    }
  }
  static int subscribe(KavriOrvEyeTracker*, kavri_device_t** device, int64_t id) {
    const kavri_error_t result =
        kavri_gaze_point_subscribe(*device, device_callback, reinterpret_cast<void*>(static_cast<intptr_t>(id)));
    return convert_ve_error_code(result);
  }
  static int unsubscribe(KavriOrvEyeTracker*, kavri_device_t** device, int64_t) {
    return convert_ve_error_code(kavri_gaze_point_unsubscribe(*device));
  }
  static void release(int64_t id) { stream_data_remove(&head, mutex, id); }

  static int add(KavriOrvEyeTracker* tracker, GazeCallback callback, void* user_data,
                 stream_meta_data_t* meta = nullptr) {
    return stream_subscription_add_with_meta_data(&head, mutex, tracker, reinterpret_cast<stream_function_t>(callback),
                                                  subscribe, unsubscribe, release, user_data, meta);
  }
  static int remove(KavriOrvEyeTracker* tracker, GazeCallback callback) {
    return stream_subscription_remove(&head, mutex, tracker, reinterpret_cast<stream_function_t>(callback),
                                      unsubscribe);
  }
  static int64_t id_of(KavriOrvEyeTracker* tracker) { return stream_get_callback_id(&head, mutex, tracker); }
};

// Counts the gaze samples handed to it.
struct GazeCount {
  std::atomic<int> samples{0};
  static void callback(const kavri_gaze_point_t*, void* self) { static_cast<GazeCount*>(self)->samples++; }
  bool wait_for(int count) const {
    return eventually([&] { return samples.load() >= count; });
  }
};

inline std::vector<uint8_t> gaze_frame(const PrpServicePeer& peer) {
  prp_stream_union_t record{};
  record.gaze_point.validity = 1;
  return peer.stream_package(PRP_STREAM_ENUM_GAZE_POINT, record);
}

class ResearchOnPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kavri_api_create(&api, nullptr, nullptr), KAVRI_ERROR_NO_ERROR);
    kavri_orv_set_lifecycle_state(api, 1);
    GazeModule::mutex = kavri_threads_mutex_create();
    kavri_orv_internal_initialize();
    stream_pump_initialize();
    if constexpr (kavri::flavor::lean) stream_pump_buffered_initialize();
    subscription_initialize();
    time_sync_options_reset();
    time_synchronization_initialize();
    time_synchronization_data_stream_initialize();
    for (auto initialize : {gaze_data_stream_initialize, user_position_guide_stream_initialize,
                            eye_openness_stream_initialize, external_signal_stream_initialize,
                            notification_stream_initialize})
      initialize();
    if constexpr (kavri::research_flavor::has_hmd_gaze) hmd_gaze_data_stream_initialize();
    eye_image_stream_initialize();
    arrivals = &recorder;
    keys().clear();
    ASSERT_EQ(set_logger(log_to_recorder), KAVRI_ORV_STATUS_OK);
  }
  void TearDown() override {
    eyetrackercache_clear();
    clear_stream_error_callbacks();
    for (auto terminate : {gaze_data_stream_terminate, user_position_guide_stream_terminate,
                           eye_openness_stream_terminate, external_signal_stream_terminate,
                           notification_stream_terminate})
      terminate();
    if constexpr (kavri::research_flavor::has_hmd_gaze) hmd_gaze_data_stream_terminate();
    eye_image_stream_terminate();
    time_synchronization_data_stream_terminate();
    time_synchronization_terminate();
    time_sync_options_reset();
    subscription_terminate();
    stream_pump_terminate();
    if constexpr (kavri::flavor::lean) stream_pump_buffered_terminate();
    kavri_orv_internal_terminate();
    arrivals = nullptr;
    EXPECT_EQ(GazeModule::head, nullptr) << "every registry record is released with its tracker";
    kavri_threads_mutex_destroy(GazeModule::mutex);
    GazeModule::mutex = nullptr;
    kavri_orv_set_lifecycle_state(nullptr, 0);
    kavri_api_destroy(api);
  }

  // A peer with its own serial number (the peer's default is shared).
  static bool start_peer(PrpServicePeer& peer, const std::string& serial_number,
                         prp_command_device_connect_response_t response = PrpServicePeer::default_connect_response()) {
    std::snprintf(response.device_info.serial_number, sizeof response.device_info.serial_number, "%s",
                  serial_number.c_str());
    return peer.set_connect_response(response) && peer.start();
  }

  // A tracker from the cache whose first connection attempt has ended, with
  // its notifications recorded.
  KavriOrvEyeTracker* connect(const std::string& address, int expected_status = KAVRI_ORV_STATUS_OK) {
    KavriOrvEyeTracker* tracker = eyetrackercache_create_or_get_by_address(address.c_str());
    EXPECT_NE(tracker, nullptr);
    if (!tracker) return nullptr;
    record_notifications(tracker);
    EXPECT_EQ(eyetracker_ensure_initialized(tracker), expected_status) << recorder.dump();
    return tracker;
  }
  void record_notifications(KavriOrvEyeTracker* tracker) {
    add_internal_notification_callback(++notification_key, tracker, [](KavriOrvNotification* n, int32_t key) {
      arrivals->add({'N', n->notification_type, "", tracker_of_key(key)});
    });
    keys().push_back(tracker);
  }
  static KavriOrvEyeTracker* tracker_of_key(int32_t key) { return keys()[static_cast<size_t>(key) - 1]; }
  static std::vector<KavriOrvEyeTracker*>& keys() {
    static std::vector<KavriOrvEyeTracker*> trackers;
    return trackers;
  }
  static void log_to_recorder(int64_t, int, int level, const char* text) { arrivals->add({'L', level, text}); }
  static void stream_error_to_recorder(KavriOrvStreamErrorData* data, void* tracker) {
    arrivals->add({'E', data->source, data->message, static_cast<KavriOrvEyeTracker*>(tracker)});
  }
  // Everything queued for the execution thread so far has been delivered.
  static void settle() { execution_thread_flush(); }
  static std::string property(KavriOrvEyeTracker* tracker, int index) {
    char text[EYETRACKER_PROPERTY_SIZE];
    eyetracker_get_property(tracker, index, text);
    return text;
  }
  // The gaze stream starts (or stops) the peer logged, of one peer process
  // or (-1) of every one so far.
  static size_t gaze_commands(PrpServicePeer& peer, prp_command_enum_t command = PRP_COMMAND_ENUM_STREAM_START,
                              int instance = -1) {
    auto message = std::make_unique<prp_message_t>();
    size_t count = 0;
    for (const PrpPeerEvent& event : peer.requests()) {
      if (event.operation != PRP_OPERATION_ENUM_COMMAND_REQUEST || event.request_kind != static_cast<int32_t>(command)) continue;
      if ((instance >= 0 && event.instance != instance) || !event.decode(message.get())) continue;
      const auto stream = command == PRP_COMMAND_ENUM_STREAM_START ? message->payload.command_request.stream_start
                                                                   : message->payload.command_request.stream_stop;
      count += stream == PRP_STREAM_ENUM_GAZE_POINT ? 1 : 0;
    }
    return count;
  }
  // Whether the tracker's device is gone, asked on its task thread.
  static bool device_gone(KavriOrvEyeTracker* tracker) {
    return eyetracker_call_no_context(
               tracker, [](void* t) { return static_cast<KavriOrvEyeTracker*>(t)->device ? 1 : 0; }, tracker, 1) == 0;
  }

  kavri_api_t* api = nullptr;
  ArrivalRecorder recorder;
  int32_t notification_key = 0;
};

}  // namespace kavri_test
