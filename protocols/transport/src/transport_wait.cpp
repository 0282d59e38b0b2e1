#include "protocols/transport/src/transport_wait.h"

#include <poll.h>

#include <cerrno>

#include "protocols/transport/src/transport_client.h"
#include "protocols/transport/src/transport_server.h"
#include "protocols/transport/src/transport_signal.h"
#include "protocols/transport/src/transport_time.h"

using kavri_transport::kMaxWaitDescriptors;

namespace {

// Appends one object's descriptors after the `*count` already gathered.
transport_error_t append(const transport_wait_object_t* object, pollfd* entries, int* count) {
  if (!object || !object->owner) return TRANSPORT_ERROR_INVALID_PARAMETER;
  const int room = kMaxWaitDescriptors - *count;
  pollfd* position = entries + *count;
  switch (object->kind) {
    case TRANSPORT_WAIT_OBJECT_SIGNAL:
      return internal_signal_get_wait_objects(static_cast<transport_signal_t*>(object->owner), room, position, count);
    case TRANSPORT_WAIT_OBJECT_CLIENT:
      return internal_client_get_wait_objects(static_cast<transport_client_t*>(object->owner), room, position, count);
    case TRANSPORT_WAIT_OBJECT_SERVER:
      return internal_server_get_wait_objects(static_cast<transport_server_t*>(object->owner), room, position, count);
    default:
      return TRANSPORT_ERROR_INVALID_PARAMETER;
  }
}

}  // namespace

transport_error_t transport_wait(transport_wait_object_t** objects, int count, unsigned long timeout_us,
                                 int* ready_index) {
  if (!objects) return TRANSPORT_ERROR_INVALID_PARAMETER;
  if (count <= 0) return TRANSPORT_ERROR_INTERNAL;

  pollfd entries[kMaxWaitDescriptors];
  int owners[kMaxWaitDescriptors];  // index of the object behind each descriptor
  int gathered = 0;
  for (int index = 0; index < count; ++index) {
    const int before = gathered;
    if (const transport_error_t error = append(objects[index], entries, &gathered)) return error;
    for (int entry = before; entry < gathered; ++entry) owners[entry] = index;
  }
  if (gathered == 0) return TRANSPORT_ERROR_INTERNAL;

  // A time-out below one millisecond waits one: a loop paced below 1 ms must
  // not spin on polls that return at once. Zero still only polls.
  const int timeout_ms = timeout_us > 0 && timeout_us < 1000 ? 1 : kavri_transport::to_ms(timeout_us);
  const int ready = poll(entries, static_cast<nfds_t>(gathered), timeout_ms);
  if (ready < 0) return errno == EINTR ? TRANSPORT_ERROR_TIMED_OUT : TRANSPORT_ERROR_INTERNAL;
  if (ready == 0) return TRANSPORT_ERROR_TIMED_OUT;
  if (!ready_index) return TRANSPORT_ERROR_NO_ERROR;

  for (int entry = 0; entry < gathered; ++entry) {
    if (!(entries[entry].revents & POLLIN)) continue;
    const transport_wait_object_t* object = objects[owners[entry]];
    *ready_index = owners[entry];
    // A signal is reported once: taking its byte here lowers it.
    if (object->kind == TRANSPORT_WAIT_OBJECT_SIGNAL)
      transport_signal_reset(static_cast<transport_signal_t*>(object->owner));
    return TRANSPORT_ERROR_NO_ERROR;
  }
  return TRANSPORT_ERROR_INTERNAL;
}
