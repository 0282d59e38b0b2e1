// The lean library's wait for callbacks: over the wait objects of the
// devices' client fronts, each taken and given back under its device's client
// mutex. A device whose object cannot be taken (its front busy, or no or a
// broken subscription connection) does not end the wait early, which would
// make a pump loop spin through a lost connection: the wait runs over the
// others, or sleeps when there are none, and then reports data (0), so that
// the caller processes and sees the failure.
#include "clients/velmo/src/core/callback_delivery.h"
#include "clients/velmo/src/core/device_lock.h"

namespace {

// Queued initial values, or frames an earlier pass read but had no budget
// left to deliver: the caller should process at once.
bool ready(kavri_device_t* device) {
  if (notification_initial_values_buffer_get_count(&device->initial_values) > 0) return true;
  DeviceLock lock(device->client_mutex);
  return prp_client_subscription_backlog(device->client);
}

transport_wait_object_t* acquire(kavri_device_t* device) {
  DeviceLock lock(device->client_mutex);
  return prp_client_acquire_wait_object(device->client);
}

void release(kavri_device_t* device) {
  DeviceLock lock(device->client_mutex);
  prp_client_release_wait_object(device->client);
}

}  // namespace

int wait_for_callbacks(int count, kavri_device_t* const* devices, int64_t timeout_us, kavri_api_t*) {
  if (count <= 0) return 0;
  for (int i = 0; i < count; ++i)
    if (ready(devices[i])) return 0;

  kavri_device_t* taken[KAVRI_WAIT_TABLE_CAPACITY];
  transport_wait_object_t* objects[KAVRI_WAIT_TABLE_CAPACITY];
  int taken_count = 0;
  bool all_taken = true;
  for (int i = 0; i < count && i < KAVRI_WAIT_TABLE_CAPACITY; ++i) {
    transport_wait_object_t* object = acquire(devices[i]);
    if (!object) {
      all_taken = false;
      continue;
    }
    taken[taken_count] = devices[i];
    objects[taken_count++] = object;
  }

  int result = 0;
  if (timeout_us >= 0) {
    sif_ctx* clock = devices[0]->sif;
    const auto start = static_cast<int64_t>(sif_get_timestamp_us(clock));
    if (taken_count == 0) {
      sif_sleep_out_us(timeout_us);
    } else {
      // No ready index: a raised signal stays raised for the next wait.
      const transport_error_t waited =
          transport_wait(objects, taken_count, static_cast<unsigned long>(timeout_us), nullptr);
      if (waited == TRANSPORT_ERROR_TIMED_OUT) {
        result = all_taken ? 1 : 0;
      } else if (waited != TRANSPORT_ERROR_NO_ERROR) {
        // Nothing pollable or only error flags: do not come back at once.
        sif_sleep_out_us(timeout_us - (static_cast<int64_t>(sif_get_timestamp_us(clock)) - start));
      }
    }
  }
  for (int i = 0; i < taken_count; ++i) release(taken[i]);
  return result;
}
