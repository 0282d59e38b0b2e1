// Signals: a non-blocking pipe that holds at most one pending byte, so a
// signal raised several times is reported once.
#include "protocols/transport/src/transport_signal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "protocols/transport/src/transport_failure_log.h"
#include "protocols/transport/src/transport_socket.h"

// Callers reserve the public constant, so it must follow any change to the record.
static_assert(sizeof(transport_signal_t) == TRANSPORT_SIGNAL_STORAGE_SIZE, "a signal is a 56-byte record");

namespace {

// Bytes taken from the pipe by one drain.
constexpr size_t kDrainSize = 32;

// Takes what earlier raises left; false on a failure other than an empty pipe.
bool drain(const transport_signal_t* signal) {
  uint8_t bytes[kDrainSize];
  // One read is enough, as raise empties the pipe before it writes. Raises that overlap may each
  // leave a byte, and the 32-byte buffer takes those together. An empty pipe gives EAGAIN, which
  // counts as success.
  return read(signal->read_fd, bytes, sizeof(bytes)) >= 0 || errno == EAGAIN || errno == EWOULDBLOCK;
}

// -1 marks an end as closed, so calling this again does nothing and cannot close a descriptor
// number that has since been reused.
void close_pipe(transport_signal_t* signal) {
  if (signal->read_fd != -1) close(signal->read_fd);
  if (signal->write_fd != -1) close(signal->write_fd);
  signal->read_fd = -1;
  signal->write_fd = -1;
}

}  // namespace

transport_error_t transport_signal_create(transport_signal_t** out, void* storage, unsigned long storage_size,
                                          logging_setup logging) {
  // Storage that is too small counts as an invalid parameter here, unlike for clients and servers,
  // which have a separate error for it.
  if (!out || !storage || storage_size < sizeof(transport_signal_t) ||
      reinterpret_cast<uintptr_t>(storage) % alignof(transport_signal_t) != 0)
    return TRANSPORT_FAILURE(logging, TRANSPORT_ERROR_INVALID_PARAMETER);
  auto* signal = static_cast<transport_signal_t*>(storage);
  std::memset(signal, 0, sizeof(*signal));
  signal->header.kind = TRANSPORT_WAIT_OBJECT_SIGNAL;
  signal->header.owner = signal;
  signal->logging = logging;
  int ends[2];
  // O_CLOEXEC keeps both ends from leaking into a program started with exec.
  if (pipe2(ends, O_CLOEXEC) != 0) {
    // The record was zeroed, and 0 is a valid descriptor. Without -1 a later destroy would close a
    // descriptor that is not the signal's.
    signal->read_fd = signal->write_fd = -1;
    return TRANSPORT_FAILURE(logging, TRANSPORT_ERROR_INTERNAL);
  }
  signal->read_fd = ends[0];
  signal->write_fd = ends[1];
  // The read end must not block, or draining a signal that is not raised would hang; the write end
  // must not make a raise wait.
  if (!kavri_transport_socket::set_non_blocking(ends[0]) || !kavri_transport_socket::set_non_blocking(ends[1])) {
    close_pipe(signal);
    return TRANSPORT_FAILURE(logging, TRANSPORT_ERROR_INTERNAL);
  }
  *out = signal;
  return TRANSPORT_ERROR_NO_ERROR;
}

// May be repeated: the second call finds both ends at -1 and succeeds again.
transport_error_t transport_signal_destroy(transport_signal_t* signal) {
  if (!signal) return TRANSPORT_ERROR_INVALID_PARAMETER;
  close_pipe(signal);
  return TRANSPORT_ERROR_NO_ERROR;
}

transport_wait_object_t* transport_signal_get_wait_object(transport_signal_t* signal) {
  return signal ? &signal->header : nullptr;
}

// Empties the pipe and then writes one byte, so three raises in a row leave one byte and wake a
// waiter once. A wait between the two steps can briefly see the signal as not raised.
transport_error_t transport_signal_raise(transport_signal_t* signal) {
  if (!signal) return TRANSPORT_ERROR_INVALID_PARAMETER;
  if (!drain(signal)) return TRANSPORT_FAILURE(signal->logging, TRANSPORT_ERROR_CONNECTION_FAILED);
  const uint8_t one = 1;
  if (write(signal->write_fd, &one, 1) != 1) return TRANSPORT_FAILURE(signal->logging, TRANSPORT_ERROR_CONNECTION_FAILED);
  return TRANSPORT_ERROR_NO_ERROR;
}

// Takes the pending byte so that the read end stops polling as ready. Resetting a signal that was
// not raised succeeds.
transport_error_t transport_signal_reset(transport_signal_t* signal) {
  if (!signal) return TRANSPORT_ERROR_INVALID_PARAMETER;
  if (!drain(signal)) return TRANSPORT_FAILURE(signal->logging, TRANSPORT_ERROR_CONNECTION_FAILED);
  return TRANSPORT_ERROR_NO_ERROR;
}

transport_error_t internal_signal_get_wait_objects(transport_signal_t* signal, int room, pollfd* position,
                                                   int* count) {
  if (!signal) return TRANSPORT_ERROR_INVALID_PARAMETER;
  // The read end is what gets polled, as it is readable while a byte is pending. `room` and
  // `position` are passed by the address of this function's own copies, so only `count` carries a
  // change back to the caller.
  return kavri_transport_socket::add_to_pollfd(signal->read_fd, &room, &position, count);
}
