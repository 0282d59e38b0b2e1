// See pump_thread.h.
#include "research/pump_thread.h"

#include <atomic>
#include <cerrno>
#include <new>

#include "kavri/kavri_orv.h"

namespace {

// Set by run for its own thread, so it stays null on threads not started through run.
thread_local KavriOrvEyeTracker* current_tracker = nullptr;
std::atomic<int (*)()> refusal{nullptr};

void* run(void* argument) {
  auto* record = static_cast<pump_thread_t*>(argument);
  current_tracker = record->tracker;
  return record->function(record);
}

// Also serves a record whose stop condition could not be made, since destroying a null condition
// does nothing. The thread handle is not released here; pump_thread_stop does that beforehand.
void free_record(void* data) {
  auto* record = static_cast<pump_thread_t*>(data);
  kavri_threads_cond_destroy(record->stop);
  delete record;
}

pump_thread_t* find(kavri_linked_list_t* list, KavriOrvEyeTracker* tracker) {
  return static_cast<pump_thread_t*>(kavri_linked_list_get(
      list, [](void* data, void* argument) { return static_cast<pump_thread_t*>(data)->tracker == argument ? 1 : 0; },
      tracker));
}

}  // namespace

int pump_thread_start(kavri_linked_list_t* list, KavriOrvEyeTracker* tracker, kavri_device_t* device,
                      kavri_threads_function_t function) {
  if (!tracker || !device) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  // No wake is passed, so this waits until the old thread ends by itself after the stop signal.
  if (const int stopped = pump_thread_stop(list, tracker); stopped != KAVRI_ORV_STATUS_OK) return stopped;
  if (!list) return KAVRI_ORV_STATUS_FATAL_ERROR;
  const auto out_of = [](int cause) {
    errno = cause;
    return KAVRI_ORV_STATUS_VE_ALLOCATION_FAILED;
  };
  auto* record = new (std::nothrow) pump_thread_t{tracker, device, kavri_threads_cond_create(), 0, nullptr, function};
  if (!record) return out_of(ENOMEM);
  if (!record->stop) {
    free_record(record);
    return out_of(ENOMEM);
  }
  // A record the list could not take would leave a thread nobody stops.
  if (kavri_linked_list_add(list, record, free_record) != 0) {
    free_record(record);
    return out_of(ENOMEM);
  }
  int (*refuse)() = refusal.load();
  const int refused = refuse ? refuse() : 0;
  record->thread = refused ? nullptr : kavri_threads_create(run, record);
  if (!record->thread) {
    // errno is saved before the record is removed, as the clean-up could overwrite the reason.
    const int cause = refused ? refused : errno;
    kavri_linked_list_remove(list, record);
    return out_of(cause);
  }
  return KAVRI_ORV_STATUS_OK;
}

void pump_thread_set_refusal(int (*refuse)()) { refusal.store(refuse); }

int pump_thread_stop(kavri_linked_list_t* list, KavriOrvEyeTracker* tracker, void (*wake)(KavriOrvEyeTracker*)) {
  if (!tracker) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  pump_thread_t* record = find(list, tracker);
  if (!record) return KAVRI_ORV_STATUS_OK;
  // Signalled before the wake, so that the woken thread already finds the stop set.
  kavri_threads_cond_signal(record->stop);
  if (wake) wake(tracker);
  // The record may go only after the join, because the thread works with it, including its stop
  // condition, until it ends.
  kavri_threads_join(record->thread);
  kavri_threads_release(record->thread);
  kavri_linked_list_remove(list, record);
  return KAVRI_ORV_STATUS_OK;
}

KavriOrvEyeTracker* pump_thread_current_tracker() { return current_tracker; }
