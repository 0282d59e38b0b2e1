// The eye tracker's stream buffers (lean library). A handle is made under the
// tracker's field mutex and published once; it lives as long as the tracker
// object. Puts and gets of a stream that has its buffer take only that
// buffer's own mutex, never the tracker-wide one: the pump and the delivery
// thread wait neither for each other's other streams nor for the task thread
// or a caller reading the tracker's fields. Ensure, reset, the memory
// failures and the overflow report still hold the field mutex, and a
// buffer's own mutex comes after it. The overflow report only queues a
// notification for the execution thread.
#include "research/eyetracker_stream_buffer.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "research/eyetracker.h"
#include "research/kavri_orv_internal.h"
#include "research/kavri_threads_lock.h"
#include "research/kavri_time.h"
#include "research/mapped_memory.h"
#include "research/stream_module_support.h"

static_assert(sizeof(KavriOrvEyeTracker::stream_buffers) / sizeof(void**) == EYETRACKER_BUFFER_COUNT);

namespace {

struct buffer_kind_t {
  stream_buffer_handle_t (*create)();
  void (*reset)(stream_buffer_handle_t);
  void (*destroy)(stream_buffer_handle_t);
  const char* ring;  // what the log lines and stream errors call it
  int source;        // of the stream's errors
};

const buffer_kind_t kinds[EYETRACKER_BUFFER_COUNT] = {
    {gaze_buffer_create, gaze_buffer_reset, gaze_buffer_destroy, "the gaze stream buffer", 2},
    {eye_openness_buffer_create, eye_openness_buffer_reset, eye_openness_buffer_destroy,
     "the eye openness stream buffer", 8},
    {user_position_guide_buffer_create, user_position_guide_buffer_reset, user_position_guide_buffer_destroy,
     "the user position guide stream buffer", 7},
    {notification_buffer_create, notification_buffer_reset, notification_buffer_destroy,
     "the notification stream buffer", 6},
    {external_signal_buffer_create, external_signal_buffer_reset, external_signal_buffer_destroy,
     "the external signal stream buffer", 3},
    {eye_image_buffer_create, eye_image_buffer_reset, eye_image_buffer_destroy, "the eye image stream buffer", 5},
};

constexpr int wait_ms = 100;
constexpr int64_t report_interval_ms = 1000;

// The last overflow report of gaze and of eye openness, for every tracker
// of the process; 0 until the first.
enum { overflow_gaze = 0, overflow_eye_openness = 1 };
alignas(std::atomic_ref<int64_t>::required_alignment) int64_t previous_buffer_overflow_timestamps[2] = {0, 0};
std::atomic<int64_t (*)()> overflow_clock{nullptr};

int64_t overflow_now_ms() {
  int64_t (*clock)() = overflow_clock.load();
  return clock ? clock() : static_cast<int64_t>(get_time_ms());
}

// After a put that dropped the oldest sample; the report is queued under the
// field mutex.
void report_overflow(KavriOrvEyeTracker* tracker, int kind, const char* text) {
  if (!eyetracker_validate_delta_time_at(&previous_buffer_overflow_timestamps[kind], overflow_now_ms())) return;
  KavriMutexLock lock(tracker->field_mutex);
  KavriOrvNotification notification{};
  notification.notification_type = eyetracker_notification_stream_buffer_overflow;
  std::strncpy(notification.value.text, text, sizeof notification.value.text - 1);
  report_notification(tracker, notification);
}

// The address for a log line (it may change under the field mutex).
std::string address_of(KavriOrvEyeTracker* tracker) {
  char address[EYETRACKER_PROPERTY_SIZE];
  eyetracker_get_property(tracker, EYETRACKER_ADDRESS, address);
  return address;
}

// Under the field mutex: what the stream's subscribers hear of its memory,
// as a stream error (the allocation-failed status, the stream's source).
// Built only when a report is due, in place: nothing on a device callback's
// path may throw.
void report_memory(KavriOrvEyeTracker* tracker, int index, const char* format, const char* what,
                   unsigned long long dropped) {
  char message[256];
  std::snprintf(message, sizeof message, format, what, dropped);
  report_stream_error(tracker, KAVRI_ORV_STATUS_VE_ALLOCATION_FAILED, kinds[index].source, message);
}

// Under the field mutex: one attempt at memory the stream needs (`what`:
// its ring, or the eye image copy), unless its last attempt failed less than
// a second ago; the samples that come meanwhile cost a count. A failure, and
// the recovery that follows, is logged with the samples dropped since the
// last report and told to the stream's subscribers as a stream error, a
// failure at most once a second (a subscription's end makes the next
// attempt due at once, which may come sooner); what is dropped after the
// last report and never recovered is told when the subscription ends
// (eyetracker_stream_buffer_subscription_ended).
template <typename Allocate>
bool attempt(KavriOrvEyeTracker* tracker, int index, const char* what, Allocate allocate) {
  KavriOrvEyeTracker::memory_failure_t& failure = tracker->memory_failures[index];
  const int64_t now = overflow_now_ms();
  if (failure.failing && now - failure.tried_ms <= report_interval_ms) return false;
  const auto dropped = static_cast<unsigned long long>(failure.dropped);
  if (allocate()) {
    if (failure.failing) {
      log_message(1, "Allocated %s for eye tracker %s at last; its samples are stored again, %llu dropped since "
                     "the last report.",
                  what, tracker->address.c_str(), dropped);
      if (dropped)
        report_memory(tracker, index, "Out of memory for %s until now: %llu samples dropped since the last report; "
                                      "samples are stored again.",
                      what, dropped);
    }
    failure = {};
    return true;
  }
  if (!failure.failing) {
    log_message(0, "Failed to allocate %s for eye tracker %s; its samples are dropped, and it is tried again once a "
                   "second while they come.",
                what, tracker->address.c_str());
    report_memory(tracker, index, "Out of memory for %s: samples are dropped until it can be allocated.", what, 0);
    failure = {true, now, now, 0, what, failure.subscription};
    return false;
  }
  failure.tried_ms = now;
  if (now - failure.reported_ms <= report_interval_ms) return false;
  log_message(0, "Failed again to allocate %s for eye tracker %s; %llu samples dropped since the last report.", what,
              tracker->address.c_str(), dropped);
  report_memory(tracker, index, "Out of memory for %s: samples are dropped until it can be allocated; %llu "
                                "dropped since the last report.",
                what, dropped);
  failure.reported_ms = now;
  failure.dropped = 0;
  return false;
}

// The stream's handle, read without the field mutex by the pump and the
// delivery thread; null until it is made.
stream_buffer_handle_t ring(KavriOrvEyeTracker* tracker, int index) {
  return std::atomic_ref(tracker->stream_buffers[index]).load(std::memory_order_acquire);
}

// Under the field mutex (or before the tracker's threads run): a handle made
// is published whole.
void set_ring(KavriOrvEyeTracker* tracker, int index, stream_buffer_handle_t handle) {
  std::atomic_ref(tracker->stream_buffers[index]).store(handle, std::memory_order_release);
}

// Under the field mutex: whether the stream has its ring, made now when an
// earlier attempt failed (or, from ensure, when there is none yet).
bool have_ring(KavriOrvEyeTracker* tracker, int index) {
  if (tracker->stream_buffers[index]) return true;
  return attempt(tracker, index, kinds[index].ring, [&] {
    set_ring(tracker, index, kinds[index].create());
    return tracker->stream_buffers[index] != nullptr;
  });
}

void ensure(KavriOrvEyeTracker* tracker, int index) {
  if (!tracker) return;
  KavriMutexLock lock(tracker->field_mutex);
  have_ring(tracker, index);
}

// Under the field mutex: a sample dropped for want of the stream's memory,
// counted for the subscription its user data names.
void count_drop(KavriOrvEyeTracker* tracker, int index, void* user_data) {
  KavriOrvEyeTracker::memory_failure_t& failure = tracker->memory_failures[index];
  ++failure.dropped;
  failure.subscription = stream_user_data_as_id(user_data);
}

// Under the field mutex: whether a sample of the stream can be stored. A
// sample that arrives before the subscribing call has made the ring is
// dropped without a word; one that finds the ring still missing after a
// failure is counted.
bool can_store(KavriOrvEyeTracker* tracker, int index, void* user_data) {
  if (tracker->stream_buffers[index]) return true;
  if (!tracker->memory_failures[index].failing) return false;
  if (have_ring(tracker, index)) return true;
  count_drop(tracker, index, user_data);
  return false;
}

// Only a stream without its ring takes the field mutex, to count the drop
// or to try the ring again.
template <typename T, typename Result>
Result put(KavriOrvEyeTracker* tracker, int index, Result (*wrapper)(stream_buffer_handle_t, const T*, void*),
           const T* item, void* user_data) {
  if (stream_buffer_handle_t handle = ring(tracker, index)) return wrapper(handle, item, user_data);
  KavriMutexLock lock(tracker->field_mutex);
  if (!can_store(tracker, index, user_data)) return Result();
  return wrapper(tracker->stream_buffers[index], item, user_data);
}

template <typename T>
int get(KavriOrvEyeTracker* tracker, int index, int (*wrapper)(stream_buffer_handle_t, T**, void**), T** item,
        void** user_data) {
  if (!tracker) return 0;
  stream_buffer_handle_t handle = ring(tracker, index);
  return handle ? wrapper(handle, item, user_data) : 0;
}

}  // namespace

void eyetracker_reset_stream_buffer_handles_without_lock(KavriOrvEyeTracker* tracker) {
  if (!tracker) return;
  for (int index = 0; index < EYETRACKER_BUFFER_COUNT; ++index) set_ring(tracker, index, nullptr);
}

void eyetracker_reset_stream_buffer_handles(KavriOrvEyeTracker* tracker) {
  if (!tracker) return;
  KavriMutexLock lock(tracker->field_mutex);
  eyetracker_reset_stream_buffer_handles_without_lock(tracker);
}

int eyetracker_stream_buffers_create(KavriOrvEyeTracker* tracker) {
  eyetracker_reset_stream_buffer_handles(tracker);
  tracker->data_available = kavri_threads_cond_create();
  return tracker->data_available ? 1 : 0;
}

void eyetracker_stream_buffers_release(KavriOrvEyeTracker* tracker) {
  if (!tracker) return;
  {
    KavriMutexLock lock(tracker->field_mutex);
    for (int index = 0; index < EYETRACKER_BUFFER_COUNT; ++index) {
      kinds[index].destroy(tracker->stream_buffers[index]);
      set_ring(tracker, index, nullptr);
    }
  }
  kavri_threads_cond_destroy(tracker->data_available);
  tracker->data_available = nullptr;
}

void eyetracker_stream_buffer_subscription_ended(KavriOrvEyeTracker* tracker, int64_t callback_id) {
  if (!tracker) return;
  KavriMutexLock lock(tracker->field_mutex);
  for (int index = 0; index < EYETRACKER_BUFFER_COUNT; ++index) {
    KavriOrvEyeTracker::memory_failure_t& failure = tracker->memory_failures[index];
    if (!failure.failing) continue;
    const auto dropped = static_cast<unsigned long long>(failure.dropped);
    if (failure.subscription == callback_id && dropped) {
      log_message(0, "Could not allocate %s for eye tracker %s until its subscription ended; %llu samples dropped "
                     "since the last report.",
                  failure.what, tracker->address.c_str(), dropped);
      report_memory(tracker, index, "Out of memory for %s until the subscription ended: %llu samples dropped since "
                                    "the last report.",
                    failure.what, dropped);
      failure.dropped = 0;
    }
    // The failure stays the stream's: a subscription made meanwhile on
    // another thread may have seen it and not tried. The next attempt is due
    // at once, so that nothing this subscription left delays the next.
    failure.tried_ms = overflow_now_ms() - report_interval_ms - 1;
  }
}

void eyetracker_ensure_gaze_buffer_handle(KavriOrvEyeTracker* tracker) { ensure(tracker, EYETRACKER_BUFFER_GAZE); }
void eyetracker_ensure_eye_openness_buffer_handle(KavriOrvEyeTracker* tracker) {
  ensure(tracker, EYETRACKER_BUFFER_EYE_OPENNESS);
}
void eyetracker_ensure_user_position_guide_buffer_handle(KavriOrvEyeTracker* tracker) {
  ensure(tracker, EYETRACKER_BUFFER_USER_POSITION_GUIDE);
}
void eyetracker_ensure_notification_buffer_handle(KavriOrvEyeTracker* tracker) {
  ensure(tracker, EYETRACKER_BUFFER_NOTIFICATION);
}
void eyetracker_ensure_external_signal_buffer_handle(KavriOrvEyeTracker* tracker) {
  ensure(tracker, EYETRACKER_BUFFER_EXTERNAL_SIGNAL);
}
void eyetracker_ensure_eye_image_buffer_handle(KavriOrvEyeTracker* tracker) {
  ensure(tracker, EYETRACKER_BUFFER_EYE_IMAGE);
}

void eyetracker_gaze_buffer_put(KavriOrvEyeTracker* tracker, const kavri_gaze_data_t* item, void* user_data) {
  if (tracker && put(tracker, EYETRACKER_BUFFER_GAZE, gaze_buffer_put, item, user_data))
    report_overflow(tracker, overflow_gaze, "gaze");
}
void eyetracker_eye_openness_buffer_put(KavriOrvEyeTracker* tracker, const kavri_absolute_eye_openness_t* item,
                                        void* user_data) {
  if (tracker && put(tracker, EYETRACKER_BUFFER_EYE_OPENNESS, eye_openness_buffer_put, item, user_data))
    report_overflow(tracker, overflow_eye_openness, "eye_openness");
}
void eyetracker_user_position_guide_buffer_put(KavriOrvEyeTracker* tracker, const kavri_user_position_guide_t* item,
                                               void* user_data) {
  if (tracker) put(tracker, EYETRACKER_BUFFER_USER_POSITION_GUIDE, user_position_guide_buffer_put, item, user_data);
}
void eyetracker_notification_buffer_put(KavriOrvEyeTracker* tracker, const kavri_notification_t* item,
                                        void* user_data) {
  if (tracker) put(tracker, EYETRACKER_BUFFER_NOTIFICATION, notification_buffer_put, item, user_data);
}
void eyetracker_external_signal_buffer_put(KavriOrvEyeTracker* tracker, const external_signal_t* item,
                                           void* user_data) {
  if (tracker) put(tracker, EYETRACKER_BUFFER_EXTERNAL_SIGNAL, external_signal_buffer_put, item, user_data);
}
void eyetracker_eye_image_buffer_put(KavriOrvEyeTracker* tracker, const eye_image_t* item, void* user_data) {
  if (tracker) put(tracker, EYETRACKER_BUFFER_EYE_IMAGE, eye_image_buffer_put, item, user_data);
}

namespace {

// The copy an image is made into before the ring takes it: one per thread
// that delivers images, mapped at its first image and given back when the
// thread ends (a pump ends with its tracker, at the latest at terminate), so
// that an image costs no mapping and no fresh pages of its own. A thread
// pumps one tracker, whose eye image stream keeps the copy's failures.
struct StagingBlock {
  eye_image_t* block = nullptr;
  ~StagingBlock() { mapped_memory_release(block, sizeof(eye_image_t)); }
};

// Null when the image cannot be copied: its ring or its copy is missing.
eye_image_t* staging_block(KavriOrvEyeTracker* tracker, void* user_data) {
  thread_local StagingBlock staging;
  KavriMutexLock lock(tracker->field_mutex);
  if (!can_store(tracker, EYETRACKER_BUFFER_EYE_IMAGE, user_data)) return nullptr;
  if (staging.block) return staging.block;
  if (!attempt(tracker, EYETRACKER_BUFFER_EYE_IMAGE, "the eye image copy", [&] {
        staging.block = static_cast<eye_image_t*>(mapped_memory_allocate(sizeof(eye_image_t)));
        return staging.block != nullptr;
      }))
    count_drop(tracker, EYETRACKER_BUFFER_EYE_IMAGE, user_data);
  return staging.block;
}

}  // namespace

void eyetracker_eye_image_buffer_put_device_image(KavriOrvEyeTracker* tracker, const kavri_diagnostics_image_t* image,
                                                  void* user_data) {
  if (!tracker || !image) return;
  if (image->data_size > eye_image_pixel_capacity) {
    {
      // Nothing to say about an image of a stream that is not buffered.
      KavriMutexLock lock(tracker->field_mutex);
      if (!tracker->stream_buffers[EYETRACKER_BUFFER_EYE_IMAGE]) return;
    }
    log_message(1, "Eye image of %llu bytes from eye tracker %s is larger than the %zu bytes buffered; dropped.",
                static_cast<unsigned long long>(image->data_size), address_of(tracker).c_str(),
                eye_image_pixel_capacity);
    return;
  }
  eye_image_t* block = staging_block(tracker, user_data);
  if (!block) return;
  block->image = *image;
  if (image->data && image->data_size) std::memcpy(block->pixels, image->data, image->data_size);
  block->image.data = nullptr;
  eyetracker_eye_image_buffer_put(tracker, block, user_data);
}

int eyetracker_gaze_buffer_get(KavriOrvEyeTracker* tracker, kavri_gaze_data_t** item, void** user_data) {
  return get(tracker, EYETRACKER_BUFFER_GAZE, gaze_buffer_get, item, user_data);
}
int eyetracker_eye_openness_buffer_get(KavriOrvEyeTracker* tracker, kavri_absolute_eye_openness_t** item,
                                       void** user_data) {
  return get(tracker, EYETRACKER_BUFFER_EYE_OPENNESS, eye_openness_buffer_get, item, user_data);
}
int eyetracker_user_position_guide_buffer_get(KavriOrvEyeTracker* tracker, kavri_user_position_guide_t** item,
                                              void** user_data) {
  return get(tracker, EYETRACKER_BUFFER_USER_POSITION_GUIDE, user_position_guide_buffer_get, item, user_data);
}
int eyetracker_notification_buffer_get(KavriOrvEyeTracker* tracker, kavri_notification_t** item, void** user_data) {
  return get(tracker, EYETRACKER_BUFFER_NOTIFICATION, notification_buffer_get, item, user_data);
}
int eyetracker_external_signal_buffer_get(KavriOrvEyeTracker* tracker, external_signal_t** item, void** user_data) {
  return get(tracker, EYETRACKER_BUFFER_EXTERNAL_SIGNAL, external_signal_buffer_get, item, user_data);
}
int eyetracker_eye_image_buffer_get(KavriOrvEyeTracker* tracker, eye_image_t** item, void** user_data) {
  return get(tracker, EYETRACKER_BUFFER_EYE_IMAGE, eye_image_buffer_get, item, user_data);
}

void eyetracker_reset_stream_buffer(KavriOrvEyeTracker* tracker) {
  if (!tracker) return;
  KavriMutexLock lock(tracker->field_mutex);
  for (int index = 0; index < EYETRACKER_BUFFER_COUNT; ++index) kinds[index].reset(tracker->stream_buffers[index]);
}

void eyetracker_stream_buffer_data_available(KavriOrvEyeTracker* tracker) {
  if (tracker) kavri_threads_cond_signal(tracker->data_available);
}

int eyetracker_stream_buffer_data_wait(KavriOrvEyeTracker* tracker) {
  return tracker ? kavri_threads_cond_wait(tracker->data_available, wait_ms) : 0;
}

int eyetracker_validate_delta_time(int64_t* last_ms) {
  return eyetracker_validate_delta_time_at(last_ms, static_cast<int64_t>(get_time_ms()));
}

int eyetracker_validate_delta_time_at(int64_t* last_ms, int64_t now_ms) {
  if (!last_ms) return 0;
  std::atomic_ref<int64_t> last(*last_ms);
  int64_t seen = last.load();
  while (seen == 0 || now_ms - seen > report_interval_ms)
    if (last.compare_exchange_weak(seen, now_ms)) return 1;
  return 0;
}

void eyetracker_stream_buffer_set_clock(int64_t (*clock)()) { overflow_clock.store(clock); }
