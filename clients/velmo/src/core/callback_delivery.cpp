// The wait, the processing pass and the clearing pass of callback delivery.
#include "clients/velmo/src/core/callback_delivery.h"

#include <cstring>

#include "clients/velmo/src/core/device_lock.h"
#include "clients/velmo/src/core/internal_logging.h"
#include "clients/velmo/src/core/notification_receiver.h"
#include "protocols/transport/src/transport.h"

namespace {

// Sets the thread's callback-in-progress flag for a scope; the destructor
// also runs when a callback unwinds by an exception.
class CallbackFlag {
 public:
  explicit CallbackFlag(const kavri_api_t* api) : api_(api) { set_callback_in_progress(api_, true); }
  ~CallbackFlag() { set_callback_in_progress(api_, false); }
  CallbackFlag(const CallbackFlag&) = delete;
  CallbackFlag& operator=(const CallbackFlag&) = delete;

 private:
  const kavri_api_t* api_;
};

struct WaitEntry {
  int index;  // in the caller's array
  transport_wait_object_t* subscription;
};

int64_t now_us(const kavri_api_t* api) {
  int64_t now = 0;
  internal_system_clock(api, &now);
  return now;
}

// A socket at end of stream polls readable at once, so a broken connection
// never goes into the poll: the wait sleeps instead, and the pump loop that
// follows it neither spins nor misses the failure.
void sleep_out(int64_t remaining_us) {
  if (remaining_us > 0) sif_msleep(static_cast<uint32_t>((remaining_us + 999) / 1000));
}

}  // namespace

extern "C" {

int wait_for_callbacks(int count, kavri_device_t* const* devices, int64_t timeout_us, kavri_api_t* api) {
  // Queued initial values, or messages that an earlier pass left for the next
  // one, are ready now.
  for (int i = 0; i < count; ++i)
    if (notification_initial_values_buffer_get_count(&devices[i]->initial_values) > 0 ||
        prp_client_subscription_backlog(devices[i]->client))
      return 0;

  WaitEntry table[KAVRI_WAIT_TABLE_CAPACITY];
  int participants = 0;
  for (int i = 0; i < count && participants < KAVRI_WAIT_TABLE_CAPACITY; ++i) {
    transport_wait_object_t* object = prp_client_acquire_wait_object(devices[i]->client);
    if (object) table[participants++] = WaitEntry{i, object};
  }

  // Held subscription mutexes make the broken flags stable here.
  transport_wait_object_t* objects[KAVRI_WAIT_TABLE_CAPACITY];
  int object_count = 0;
  bool broken = false;
  for (int i = 0; i < participants; ++i) {
    if (prp_client_subscription_broken(devices[table[i].index]->client))
      broken = true;
    else
      objects[object_count++] = table[i].subscription;
  }

  int result = 0;
  if (timeout_us >= 0) {
    const int64_t start = now_us(api);
    if (object_count == 0) {
      sleep_out(timeout_us);
    } else {
      int ready = -1;
      const transport_error_t waited =
          transport_wait(objects, object_count, static_cast<unsigned long>(timeout_us), &ready);
      if (waited == TRANSPORT_ERROR_TIMED_OUT) {
        result = broken ? 0 : 1;
      } else if (waited != TRANSPORT_ERROR_NO_ERROR) {
        // Nothing pollable or only error flags: do not come back at once.
        sleep_out(timeout_us - (now_us(api) - start));
      }
    }
  }

  for (int i = 0; i < participants; ++i) prp_client_release_wait_object(devices[table[i].index]->client);
  return result;
}

device_error_t process_callbacks(kavri_device_t* device) {
  CallbackFlag flag(device->api);

  // Initial values first, the last queued first; the queue mutex is held for
  // one copy only, never while a callback runs.
  notification_initial_values_buffer_entry_t entry;
  while (notification_initial_values_buffer_pop(&device->initial_values, &entry)) {
    prp_property_notification_t notification;
    notification.property = entry.property;
    notification.value = entry.value;
    receive_notification_prp(&notification, entry.for_property_callback != 0, entry.for_notification != 0, device);
  }

  const prp_error_enum_t result = prp_client_process_subscriptions(device->client);
  switch (result) {
    case PRP_ERROR_ENUM_NO_ERROR: return DEVICE_ERROR_NO_ERROR;
    case PRP_ERROR_ENUM_CONNECTION_FAILED:
      INTERNAL_LOG_DEVICE_ERROR(device->api, DEVICE_ERROR_CONNECTION_FAILED);
      return DEVICE_ERROR_CONNECTION_FAILED;
    case PRP_ERROR_ENUM_CONNECTION_FAILED_DRIVER:
      INTERNAL_LOG_DEVICE_ERROR(device->api, DEVICE_ERROR_CONNECTION_FAILED_DRIVER);
      return DEVICE_ERROR_CONNECTION_FAILED_DRIVER;
    default: INTERNAL_LOG_DEVICE_ERROR(device->api, DEVICE_ERROR_INTERNAL); return DEVICE_ERROR_INTERNAL;
  }
}

void clear_callback_buffers(kavri_device_t* device) {
  // About 13 KiB, less than the wait table already asks of a caller's stack.
  kavri_device_callbacks_t stash;
  {
    DeviceLock lock(device->callback_mutex);
    std::memcpy(&stash, &device->callbacks, sizeof stash);
    std::memset(&device->callbacks, 0, sizeof device->callbacks);
  }
  (void)process_callbacks(device);
  DeviceLock lock(device->callback_mutex);
  std::memcpy(&device->callbacks, &stash, sizeof stash);
}

}  // extern "C"
