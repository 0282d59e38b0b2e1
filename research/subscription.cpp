// Subscriber items per tracker and stream module. Every change to them and
// every device-level subscribe and unsubscribe runs on the tracker's task
// thread, one task at a time, so the items need no lock of their own.
#include "research/subscription.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "kavri/kavri_orv_threads.h"
#include "research/eyetracker.h"
#include "research/eyetracker_internal.h"
#include "research/kavri_orv_internal.h"
#include "research/kavri_time.h"
#include "research/research_flavor.h"
#include "research/stream_pump.h"
#include "research/stream_pump_buffered.h"
#include "research/time_synchronization.h"

namespace {

struct subscriber_item_t {
  KavriOrvEyeTracker* tracker;
  subscription_subscribe_t subscribe;
  subscription_unsubscribe_t unsubscribe;  // the key
  subscription_release_t release;
  int64_t callback_id;
  int32_t subscribed;
};

struct tracker_subscriptions_t {
  KavriOrvEyeTracker* tracker;
  int32_t last_time_synchronization_status;
  eyetracker_periodic_call_t* time_synchronization;
  int32_t pump_running;
  kavri_linked_list_t* items;
  uint64_t pump_failed_ms = 0;  // when the pump last failed to start; 0: it did not
};

// The data of the one task a subscription or an unsubscription posts: the
// item (insertion) or the key (removal). One task, so that posting it is the
// last thing that can fail, and a failure leaves nothing half done.
struct Request {
  KavriOrvEyeTracker* tracker;
  subscriber_item_t* item;
  subscription_unsubscribe_t key;
};

kavri_linked_list_t* eyetracker_subscriptions = nullptr;

void free_item(void* item) { delete static_cast<subscriber_item_t*>(item); }

void free_record(void* data) {
  auto* record = static_cast<tracker_subscriptions_t*>(data);
  kavri_linked_list_destroy(record->items);
  delete record;
}

tracker_subscriptions_t* find_record(KavriOrvEyeTracker* tracker) {
  return static_cast<tracker_subscriptions_t*>(kavri_linked_list_get(
      eyetracker_subscriptions,
      [](void* data, void* argument) { return static_cast<tracker_subscriptions_t*>(data)->tracker == argument ? 1 : 0; },
      tracker));
}

subscriber_item_t* find_item(tracker_subscriptions_t* record, subscription_unsubscribe_t key) {
  return static_cast<subscriber_item_t*>(kavri_linked_list_get(
      record->items,
      [](void* data, void* argument) {
        return reinterpret_cast<void*>(static_cast<subscriber_item_t*>(data)->unsubscribe) == argument ? 1 : 0;
      },
      reinterpret_cast<void*>(key)));
}

// Every item of a record in turn; the list's own cursor is safe here because
// items change only on the task thread.
template <typename Visit>
void for_each_item(tracker_subscriptions_t* record, Visit visit) {
  for (void* data = kavri_linked_list_get_first(record->items); data; data = kavri_linked_list_get_next(record->items))
    visit(static_cast<subscriber_item_t*>(data));
}

std::string tracker_text(KavriOrvEyeTracker* tracker, int index) {
  char text[EYETRACKER_PROPERTY_SIZE];
  eyetracker_get_property(tracker, index, text);
  return text;
}

constexpr int source_stream_pump = 1;

void report_start_failure(KavriOrvEyeTracker* tracker, int status) {
  log_message(0, "Failed to initialize time synchronization for eye tracker %s (%s) Error: %s",
              tracker_text(tracker, EYETRACKER_ADDRESS).c_str(),
              tracker_text(tracker, EYETRACKER_SERIAL_NUMBER).c_str(), convert_status_to_string(status));
  report_stream_error(tracker, status, source_stream_pump, "Failed to initialize time synchronization!");
}

// Every 100 ms on the task thread: one measurement when due, the initial
// ones included, so that no call waits behind more than the one under way.
// A measurement that fails while the start has fewer than two ends the
// synchronisation of this connection; a later failure, in the initial
// sequence or after it, is reported once per change and the call goes on.
int time_synchronize(KavriOrvEyeTracker* tracker, kavri_device_t**, void* data) {
  auto* record = static_cast<tracker_subscriptions_t*>(data);
  bool starting = false;
  const int status = time_synchronization_eyetracker_synchronize(tracker, &starting);
  if (starting && status != KAVRI_ORV_STATUS_OK) {
    report_start_failure(tracker, status);
    // Removed during its own run, the call ends after it.
    eyetracker_periodic_call_remove(tracker, record->time_synchronization);
    record->time_synchronization = nullptr;
    return KAVRI_ORV_STATUS_OK;
  }
  if (status == record->last_time_synchronization_status) return KAVRI_ORV_STATUS_OK;
  if (status != KAVRI_ORV_STATUS_OK) {
    log_message(0, "Failed to time synchronize eye tracker %s (%s) Error: %s",
                tracker_text(tracker, EYETRACKER_ADDRESS).c_str(),
                tracker_text(tracker, EYETRACKER_SERIAL_NUMBER).c_str(), convert_status_to_string(status));
    report_stream_error(tracker, status, source_stream_pump, "Failed to synchronize time stamps!");
  }
  record->last_time_synchronization_status = status;
  return KAVRI_ORV_STATUS_OK;
}

// A pump whose threads cannot be made (no memory for their stacks) is
// reported and left stopped: the caller then subscribes nothing at the
// device, whose data nobody would read (a service whose sends to the
// connection block answers no request either, and terminate would wait out
// their deadlines), and the connection check tries again, a second after the
// last attempt at the soonest.
bool pump_may_start(const tracker_subscriptions_t* record) {
  return !record->pump_failed_ms || get_time_ms() - record->pump_failed_ms >= 1000;
}

bool start_pump_threads(KavriOrvEyeTracker* tracker, kavri_device_t* device) {
  // The lean library's delivery thread runs before, and stops after, the
  // pump that fills its buffers.
  int status = KAVRI_ORV_STATUS_OK;
  int cause = 0;  // the system's, when memory or threads ran out
  if constexpr (kavri::flavor::lean) {
    status = stream_pump_buffered_start(tracker, device);
    cause = errno;
  }
  if (status == KAVRI_ORV_STATUS_OK) {
    status = stream_pump_start(tracker, device);
    cause = errno;
  }
  if (status == KAVRI_ORV_STATUS_OK) return true;
  if constexpr (kavri::flavor::lean) stream_pump_buffered_stop(tracker);
  // Out of memory or threads is no fault of the library: the system's text says which.
  char text[128];
  char reason[160] = "";
  if (status == KAVRI_ORV_STATUS_VE_ALLOCATION_FAILED)
    std::snprintf(reason, sizeof reason, ": %s", strerror_r(cause, text, sizeof text));
  log_message(0, "Failed to start the stream pump for eye tracker %s (%s) Error: %s%s",
              tracker_text(tracker, EYETRACKER_ADDRESS).c_str(),
              tracker_text(tracker, EYETRACKER_SERIAL_NUMBER).c_str(), convert_status_to_string(status), reason);
  char message[256];
  std::snprintf(message, sizeof message, "Failed to start the stream pump%s; nothing is delivered until it starts.",
                reason);
  report_stream_error(tracker, status, source_stream_pump, message);
  return false;
}

// Delivery starts first, with a new clock state that converts with the
// device engine's host time stamps until it has measured. The measurements,
// the initial ones included, are the periodic call's, which runs once the
// task under way (the subscription that started the pump) has ended: the
// first samples are delivered as they arrive, and a first subscription of
// time-synchronisation data gets every measurement.
int start_stream_pump(KavriOrvEyeTracker* tracker, kavri_device_t* device, tracker_subscriptions_t* record) {
  if (!pump_may_start(record)) return KAVRI_ORV_STATUS_FATAL_ERROR;
  const int status = time_synchronization_eyetracker_initialize(tracker, device);
  if (!start_pump_threads(tracker, device)) {
    record->pump_failed_ms = get_time_ms();
    return KAVRI_ORV_STATUS_FATAL_ERROR;
  }
  record->pump_failed_ms = 0;
  record->pump_running = 1;
  if (record->time_synchronization) eyetracker_periodic_call_remove(tracker, record->time_synchronization);
  record->time_synchronization = nullptr;
  if (status != KAVRI_ORV_STATUS_OK) {
    report_start_failure(tracker, status);
    return KAVRI_ORV_STATUS_OK;
  }
  record->last_time_synchronization_status = KAVRI_ORV_STATUS_OK;
  eyetracker_periodic_call_add(tracker, time_synchronize, record, 100, &record->time_synchronization);
  // A closing tracker's task queue takes no new calls: that is no failure.
  if (!record->time_synchronization && !tracker->closing.load())
    log_message(0, "Failed to start time synchronization thread for eye tracker %s (%s)",
                tracker_text(tracker, EYETRACKER_ADDRESS).c_str(),
                tracker_text(tracker, EYETRACKER_SERIAL_NUMBER).c_str());
  return KAVRI_ORV_STATUS_OK;
}

void stop_stream_pump(KavriOrvEyeTracker* tracker, tracker_subscriptions_t* record) {
  stream_pump_stop(tracker);
  if (record->time_synchronization) eyetracker_periodic_call_remove(tracker, record->time_synchronization);
  record->time_synchronization = nullptr;
  if constexpr (kavri::flavor::lean) stream_pump_buffered_stop(tracker);
  record->pump_running = 0;
}

// False when memory ran out: then the item is gone and so is the registry
// record of its callback id, which no device subscription would ever feed.
bool insert_item(subscriber_item_t* item) {
  KavriOrvEyeTracker* tracker = item->tracker;
  tracker_subscriptions_t* record = find_record(tracker);
  bool added_record = false;
  if (!record) {
    record = new (std::nothrow) tracker_subscriptions_t{tracker, 0, nullptr, 0, kavri_linked_list_create()};
    added_record =
        record && record->items && kavri_linked_list_add(eyetracker_subscriptions, record, free_record) == 0;
    if (!added_record) {
      if (record) free_record(record);
      record = nullptr;
    }
  }
  if (record && find_item(record, item->unsubscribe)) {
    delete item;
    return true;
  }
  if (record && kavri_linked_list_add(record->items, item, free_item) == 0) return true;
  if (added_record) kavri_linked_list_remove(eyetracker_subscriptions, record);
  const int status = KAVRI_ORV_STATUS_VE_ALLOCATION_FAILED;
  log_message(0, "Failed to subscribe for eye tracker %s (%s) Error: %s",
              tracker_text(tracker, EYETRACKER_ADDRESS).c_str(),
              tracker_text(tracker, EYETRACKER_SERIAL_NUMBER).c_str(), convert_status_to_string(status));
  report_stream_error(tracker, status, source_stream_pump, "Failed to subscribe: out of memory.");
  if (item->release) item->release(item->callback_id);
  delete item;
  return false;
}

// Every device-level subscription of the tracker.
void withdraw_all(KavriOrvEyeTracker* tracker, kavri_device_t** device, tracker_subscriptions_t* record) {
  for_each_item(record, [&](subscriber_item_t* item) {
    if (!item->subscribed) return;
    item->unsubscribe(tracker, device, item->callback_id);
    item->subscribed = 0;
  });
}

void subscribe_item(KavriOrvEyeTracker* tracker, kavri_device_t** device, subscription_unsubscribe_t key) {
  tracker_subscriptions_t* record = find_record(tracker);
  // A restored connection not yet announced takes this one back with the
  // others once the application has been told of it.
  if (!record || tracker->unannounced) return;
  if (!record->pump_running && start_stream_pump(tracker, *device, record) != KAVRI_ORV_STATUS_OK) return;
  subscriber_item_t* item = find_item(record, key);
  if (!item || item->subscribed) return;
  if (item->subscribe(tracker, device, item->callback_id) == KAVRI_ORV_STATUS_OK) item->subscribed = 1;
}

void unsubscribe_item(KavriOrvEyeTracker* tracker, kavri_device_t** device, subscription_unsubscribe_t key) {
  tracker_subscriptions_t* record = find_record(tracker);
  subscriber_item_t* item = record ? find_item(record, key) : nullptr;
  if (item && item->subscribed) {
    item->unsubscribe(tracker, device, item->callback_id);
    item->subscribed = 0;
  }
}

void remove_item(KavriOrvEyeTracker* tracker, subscription_unsubscribe_t key) {
  tracker_subscriptions_t* record = find_record(tracker);
  if (!record) return;
  if (subscriber_item_t* item = find_item(record, key)) kavri_linked_list_remove(record->items, item);
  if (kavri_linked_list_is_empty(record->items)) {
    kavri_linked_list_remove_dont_free(eyetracker_subscriptions, record);
    stop_stream_pump(tracker, record);
    time_synchronization_eyetracker_terminate(tracker);
    free_record(record);
  }
}

// The insertion (without connecting), then the subscription once the
// tracker is connected.
int subscribe_task(void* data) {
  auto* request = static_cast<Request*>(data);
  KavriOrvEyeTracker* tracker = request->tracker;
  const subscription_unsubscribe_t key = request->key;
  subscriber_item_t* item = request->item;
  delete request;
  if (!insert_item(item)) return KAVRI_ORV_STATUS_VE_ALLOCATION_FAILED;
  if (ensure_connected(tracker) == KAVRI_ORV_STATUS_OK) subscribe_item(tracker, &tracker->device, key);
  return KAVRI_ORV_STATUS_OK;
}

// The unsubscription (when connected), then the removal.
int unsubscribe_task(void* data) {
  auto* request = static_cast<Request*>(data);
  KavriOrvEyeTracker* tracker = request->tracker;
  const subscription_unsubscribe_t key = request->key;
  delete request;
  if (ensure_connected(tracker) == KAVRI_ORV_STATUS_OK) unsubscribe_item(tracker, &tracker->device, key);
  remove_item(tracker, key);
  return KAVRI_ORV_STATUS_OK;
}

// Posts the request's task without waiting; 1 (and the request freed) when
// it cannot be posted.
int post(KavriOrvEyeTracker* tracker, eyetracker_function_no_context task, Request* request) {
  if (eyetracker_call_no_context(tracker, task, request, 0) == KAVRI_ORV_STATUS_OK) return KAVRI_ORV_STATUS_OK;
  delete request->item;
  delete request;
  return KAVRI_ORV_STATUS_FATAL_ERROR;
}

}  // namespace

int subscription_add(KavriOrvEyeTracker* tracker, subscription_subscribe_t subscribe,
                     subscription_unsubscribe_t unsubscribe, subscription_release_t release, int64_t callback_id) {
  auto* item = new (std::nothrow) subscriber_item_t{tracker, subscribe, unsubscribe, release, callback_id, 0};
  auto* request = item ? new (std::nothrow) Request{tracker, item, unsubscribe} : nullptr;
  if (!request) {
    delete item;
    return KAVRI_ORV_STATUS_FATAL_ERROR;
  }
  return post(tracker, subscribe_task, request);
}

int subscription_remove(KavriOrvEyeTracker* tracker, subscription_unsubscribe_t unsubscribe) {
  auto* request = new (std::nothrow) Request{tracker, nullptr, unsubscribe};
  if (!request) return KAVRI_ORV_STATUS_FATAL_ERROR;
  return post(tracker, unsubscribe_task, request);
}

void subscription_subscribe_all(KavriOrvEyeTracker* tracker, kavri_device_t* device) {
  tracker_subscriptions_t* record = find_record(tracker);
  if (!record || (!record->pump_running && !pump_may_start(record))) return;
  kavri_device_t* local = device;
  for_each_item(record, [&](subscriber_item_t* item) {
    if (!item->subscribed && item->subscribe(tracker, &local, item->callback_id) == KAVRI_ORV_STATUS_OK)
      item->subscribed = 1;
  });
  if (record->pump_running) return;
  eyetracker_set_status(tracker, KAVRI_ORV_STATUS_OK);
  if (start_stream_pump(tracker, device, record) != KAVRI_ORV_STATUS_OK) withdraw_all(tracker, &local, record);
}

void subscription_retry_pump(KavriOrvEyeTracker* tracker, kavri_device_t* device) {
  tracker_subscriptions_t* record = find_record(tracker);
  if (record && !record->pump_running && !tracker->unannounced && device)
    subscription_subscribe_all(tracker, device);
}

void subscription_destroy_context(KavriOrvEyeTracker* tracker, kavri_device_t** device) {
  if (!device || !*device) return;
  if (tracker_subscriptions_t* record = find_record(tracker)) {
    withdraw_all(tracker, device, record);
    stop_stream_pump(tracker, record);
  }
  kavri_device_destroy(*device);
  *device = nullptr;
}

void subscription_destroy(KavriOrvEyeTracker* tracker) {
  tracker_subscriptions_t* record = find_record(tracker);
  if (!record) return;
  for_each_item(record, [](subscriber_item_t* item) {
    if (item->release) item->release(item->callback_id);
  });
  kavri_linked_list_remove(eyetracker_subscriptions, record);
  time_synchronization_eyetracker_terminate(tracker);
}

int has_subscriptions(KavriOrvEyeTracker* tracker) {
  tracker_subscriptions_t* record = find_record(tracker);
  return record && !kavri_linked_list_is_empty(record->items) ? 1 : 0;
}

void subscription_initialize() { eyetracker_subscriptions = kavri_linked_list_create(); }

void subscription_terminate() {
  kavri_linked_list_destroy(eyetracker_subscriptions);
  eyetracker_subscriptions = nullptr;
}
