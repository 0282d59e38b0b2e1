// The wait over the subscription connections of several clients, so that
// their owner waits for data without handling the transport's wait objects.
#include <time.h>

#include "clients/velmo/prp_client/src/prp_client.h"

namespace {

int64_t monotonic_us() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

}  // namespace

int prp_client_wait_subscriptions(prp_client_t* const* clients, int count, int64_t timeout_us) {
  prp_client_t* participants[PRP_CLIENT_WAIT_CAPACITY];
  int participant_count = 0;
  // Held subscription mutexes make the broken flags stable here.
  transport_wait_object_t* objects[PRP_CLIENT_WAIT_CAPACITY];
  int object_count = 0;
  bool broken = false;
  for (int i = 0; i < count && participant_count < PRP_CLIENT_WAIT_CAPACITY; ++i) {
    transport_wait_object_t* object = prp_client_acquire_wait_object(clients[i]);
    if (!object) continue;
    participants[participant_count++] = clients[i];
    // A socket at end of stream polls readable at once, so a broken
    // connection never goes into the poll: the wait sleeps instead.
    if (prp_client_subscription_broken(clients[i]))
      broken = true;
    else
      objects[object_count++] = object;
  }

  int result = 0;
  if (timeout_us >= 0) {
    const int64_t start = monotonic_us();
    if (object_count == 0) {
      sif_sleep_out_us(timeout_us);
    } else {
      int ready = -1;
      const transport_error_t waited =
          transport_wait(objects, object_count, static_cast<unsigned long>(timeout_us), &ready);
      if (waited == TRANSPORT_ERROR_TIMED_OUT) {
        result = broken ? 0 : 1;
      } else if (waited != TRANSPORT_ERROR_NO_ERROR) {
        // Nothing pollable or only error flags: do not come back at once.
        sif_sleep_out_us(timeout_us - (monotonic_us() - start));
      }
    }
  }

  for (int i = 0; i < participant_count; ++i) prp_client_release_wait_object(participants[i]);
  return result;
}
