// The processing pass and the clearing pass of callback delivery.
#include "clients/velmo/src/core/callback_delivery.h"

#include <cstring>

#include "clients/velmo/src/core/device_lock.h"
#include "clients/velmo/src/core/internal_logging.h"
#include "clients/velmo/src/core/notification_receiver.h"
#if !KAVRI_LEAN
#include "clients/velmo/src/core/legacy_runtime.h"
#endif

// The on-connected receiver writes the pointer under the client mutex, on
// the thread of a reconnection.
prp_client_t* device_client_of(kavri_device_t* device) {
  DeviceLock lock(device->client_mutex);
  return device->client;
}

device_error_t process_callbacks(kavri_device_t* device) {
#if !KAVRI_LEAN
  // A legacy device's module first: its samples reach the device engine's
  // own callbacks, and the service's packages then wait on the subscription
  // connection read below.
  if (const device_error_t pumped = legacy_runtime_process(device)) return pumped;
#endif
  CallbackInProgress flag(device->api);

  // Initial values first, the last queued first; the queue mutex is held for
  // one copy only, never while a callback runs.
  notification_initial_values_buffer_entry_t entry;
  while (notification_initial_values_buffer_pop(&device->initial_values, &entry)) {
    prp_property_notification_t notification;
    notification.property = entry.property;
    notification.value = entry.value;
    receive_notification_prp(&notification, entry.for_property_callback != 0, entry.for_notification != 0, device);
  }

  const prp_error_enum_t result = prp_client_process_subscriptions(device_client_of(device));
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
#if !KAVRI_LEAN
  legacy_runtime_clear_buffers(device);
#endif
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
