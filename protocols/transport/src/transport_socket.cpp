/*
 * Socket primitives for non-blocking descriptors: building an abstract unix address, sending and
 * receiving bytes, waiting for readiness and passing failures to a reporter. A send writes until
 * the kernel has no room, then waits in wait_for_send and tries again; both wait functions go
 * through poll_one to poll_restarting, so a signal handler does not cut a wait short. The only
 * state touched outside the arguments is errno and, for connect events, the error kept by
 * sif_set_connect_error.
 */
#include "protocols/transport/src/transport_socket.h"

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "sif/sif_posix.h"

namespace kavri_transport_socket {

namespace {

int poll_one(int fd, short events, int timeout_ms) {
  pollfd entry{fd, events, 0};
  return poll_restarting(&entry, 1, timeout_ms);
}

}  // namespace

int poll_restarting(pollfd* entries, nfds_t count, int timeout_ms) {
  using clock = std::chrono::steady_clock;
  // The deadline is fixed once, so repeated signals cannot stretch the wait. For a negative
  // time-out it is never read.
  const clock::time_point deadline = clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  int remaining = timeout_ms;
  for (;;) {
    const int ready = poll(entries, count, remaining);
    if (ready >= 0 || errno != EINTR) return ready;
    if (timeout_ms < 0) continue;
    // Rounded up so that a remainder under a millisecond still waits: 0.4 ms left gives 1, where
    // truncation would give 0 and end the wait early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
    remaining = left > 0 ? static_cast<int>(left) : 0;
  }
}

transport_error_t transport_create_socket_address(const char* name, sockaddr_un* address, socklen_t* length) {
  if (!name || !address || !length) return TRANSPORT_ERROR_INVALID_PARAMETER;
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  const size_t name_length = std::strlen(name);
  // One byte of sun_path goes to the leading zero, so the copy is cut at 107 bytes even though the
  // length below counts the whole name.
  const size_t room = sizeof(address->sun_path) - 1;
  std::memcpy(address->sun_path + 1, name, name_length < room ? name_length : room);
  // Family (2 bytes) + leading zero + name. Longer than the record for names
  // that do not fit, which the kernel then refuses.
  *length = static_cast<socklen_t>(name_length + 3);
  return TRANSPORT_ERROR_NO_ERROR;
}

// The time-out restarts whenever the socket is full, so the whole call can last longer than
// `timeout_ms`. After an error, part of the data may already have been sent.
transport_error_t transport_socket_send(int fd, const void* data, size_t length, int timeout_ms) {
  if (fd == -1) return TRANSPORT_ERROR_CONNECTION_FAILED;
  if (length == 0) return TRANSPORT_ERROR_NO_ERROR;
  if (!data) return TRANSPORT_ERROR_INVALID_PARAMETER;
  const char* next = static_cast<const char*>(data);
  size_t left = length;
  while (left > 0) {
    const ssize_t sent = send(fd, next, left, MSG_NOSIGNAL);
    if (sent >= 0) {
      next += sent;
      left -= static_cast<size_t>(sent);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      const int ready = wait_for_send(fd, timeout_ms);
      if (ready == 0) return TRANSPORT_ERROR_TIMED_OUT;
      if (ready < 0) return TRANSPORT_ERROR_INTERNAL;
      continue;
    }
    return errno == EPIPE ? TRANSPORT_ERROR_CONNECTION_FAILED : TRANSPORT_ERROR_INTERNAL;
  }
  return TRANSPORT_ERROR_NO_ERROR;
}

ssize_t transport_socket_receive(int fd, void* buffer, size_t size) { return recv(fd, buffer, size, 0); }

int wait_for_send(int fd, int timeout_ms) { return poll_one(fd, POLLOUT, timeout_ms); }

int wait_for_read(int fd, int timeout_ms) { return poll_one(fd, POLLIN, timeout_ms); }

transport_error_t add_to_pollfd(int fd, int* room, pollfd** next, int* count) {
  // Every check comes before the first write, so a refused call leaves the array, the room and the
  // count as they were.
  if (!room || !next || !*next || !count || fd == -1) return TRANSPORT_ERROR_INVALID_PARAMETER;
  if (*room <= 0) return TRANSPORT_ERROR_BUFFER_TOO_SMALL;
  **next = pollfd{fd, POLLIN, 0};
  ++*next;
  --*room;
  ++*count;
  return TRANSPORT_ERROR_NO_ERROR;
}

bool set_non_blocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags != -1 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) != -1;
}

void report(const socket_reporter& reporter, socket_event event, int code, const char* file, const char* function,
            int line) {
  // Noted in both libraries, also where the transport itself logs nothing.
  if (event == socket_event::connect) sif_set_connect_error(code);
  if (reporter.report) reporter.report(reporter.user, socket_report{event, code, file, function, line});
}

bool setup_socket(const socket_reporter& reporter, int fd, const char* file, const char* function, int line) {
  if (set_non_blocking(fd)) return true;
  report(reporter, socket_event::setup_socket, errno, file, function, line);
  return false;
}

}  // namespace kavri_transport_socket
