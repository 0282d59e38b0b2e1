/*
 * Opens an IPv4 or unix stream socket, starts its connect without blocking, and then waits, sends
 * and reads on it through the client_t the caller passes in. The calls share client->fd and
 * client->buffer: client_init comes first, a connect call fills fd, client_wait_connection tells
 * how the connect ended, and the reads hand the buffer to a receiver chunk by chunk. A connect
 * call that fails after opening its socket closes it again and leaves fd at -1.
 */
#include "protocols/transport/src/client/kavri_client_posix.h"

#include <netdb.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace kavri_client_posix {

using namespace kavri_transport_socket;

namespace {

constexpr int kSliceMs = 5;

// The shutdown ends the connection even if another descriptor still refers to the socket; close
// alone would not. The -1 marks the client closed, so that client_cleanup skips it.
void close_socket(client_t* client) {
  shutdown(client->fd, SHUT_RDWR);
  close(client->fd);
  client->fd = -1;
}

// Polls in 5 ms slices, calling `progress` before each, so that a caller that
// must keep other work moving (an in-process service) is pumped while it waits.
int poll_with_progress(int fd, short events, int timeout_ms, progress_function progress, void* user) {
  // With a progress function a time-out of 12 ms becomes polls of 5, 5 and 2 ms, and one of 10 ms
  // becomes two polls of 5 ms.
  pollfd entry{fd, events, 0};
  if (!progress) return poll_restarting(&entry, 1, timeout_ms);
  int remaining = timeout_ms;
  for (;;) {
    // Runs before the poll, so even a time-out of 0 gives the caller one turn.
    progress(user);
    if (remaining < kSliceMs) return poll_restarting(&entry, 1, remaining);
    const int ready = poll_restarting(&entry, 1, kSliceMs);
    if (ready != 0) return ready;
    // The budget counts whole slices, not clock time, so time spent inside progress is not
    // deducted from it.
    remaining -= kSliceMs;
    if (remaining <= 0) return 0;
  }
}

}  // namespace

void client_init(client_t* client, socket_reporter reporter) {
  client->fd = -1;
  client->reporter = reporter;
}

int setup_socket(client_t* client, int fd) {
  return kavri_transport_socket::setup_socket(client->reporter, fd, __FILE_NAME__, __func__, __LINE__) ? 0 : 1;
}

transport_error_t client_connect_unix_socket(client_t* client, const char* name, transport_visibility_t) {
  if (!client || !name) return TRANSPORT_ERROR_INVALID_PARAMETER;
  client->fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (client->fd == -1) {
    KAVRI_SOCKET_REPORT(client->reporter, socket_event::create_unix_socket, errno);
    return TRANSPORT_ERROR_INTERNAL;
  }
  const int size = kBulkBufferSize;
  // A smaller buffer still works.
  if (setsockopt(client->fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)) != 0)
    KAVRI_SOCKET_REPORT(client->reporter, socket_event::receive_buffer_size, errno);
  // Has to come before connect, which could otherwise block until the connection is made.
  if (setup_socket(client, client->fd) != 0) {
    close_socket(client);
    return TRANSPORT_ERROR_INTERNAL;
  }
  sockaddr_un address;
  socklen_t length;
  if (const transport_error_t error = transport_create_socket_address(name, &address, &length)) {
    KAVRI_SOCKET_REPORT(client->reporter, socket_event::create_address, EINVAL);
    close_socket(client);
    return error;
  }
  // EINPROGRESS means started, not failed; client_wait_connection gets the outcome later.
  if (connect(client->fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 || errno == EINPROGRESS)
    return TRANSPORT_ERROR_NO_ERROR;
  // errno is used before close_socket, whose calls may overwrite it.
  KAVRI_SOCKET_REPORT(client->reporter, socket_event::connect, errno);
  close_socket(client);
  return TRANSPORT_ERROR_CONNECTION_FAILED;
}

transport_error_t client_connect_ip_socket(client_t* client, const char* host, const char* service,
                                           protocol_t protocol) {
  if (!client || !host || !service) return TRANSPORT_ERROR_INVALID_PARAMETER;
  // Only the two socket types an endpoint can have; any other number would
  // open a socket of a kind nobody asked for.
  if (protocol != PROTOCOL_STREAM && protocol != PROTOCOL_DATAGRAM) return TRANSPORT_ERROR_INVALID_PARAMETER;
  const int type = protocol == PROTOCOL_STREAM ? SOCK_STREAM : SOCK_DGRAM;
  client->fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (client->fd == -1) {
    KAVRI_SOCKET_REPORT(client->reporter, socket_event::create_ip_socket, errno);
    return TRANSPORT_ERROR_INTERNAL;
  }
  if (setup_socket(client, client->fd) != 0) {
    close_socket(client);
    return TRANSPORT_ERROR_INTERNAL;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = type;
  addrinfo* found = nullptr;
  // The lookup can block even though the socket does not, and its result is a getaddrinfo code
  // rather than an errno value.
  const int resolved = getaddrinfo(host, service, &hints, &found);
  if (resolved != 0 || !found) {
    KAVRI_SOCKET_REPORT(client->reporter, socket_event::resolve_host, resolved);
    close_socket(client);
    return TRANSPORT_ERROR_INTERNAL;
  }
  // Of the addresses found, the first is the one tried.
  const bool started = connect(client->fd, found->ai_addr, found->ai_addrlen) == 0 || errno == EINPROGRESS;
  // Saved here because freeaddrinfo may change errno.
  const int connect_error = errno;
  freeaddrinfo(found);
  if (started) return TRANSPORT_ERROR_NO_ERROR;
  KAVRI_SOCKET_REPORT(client->reporter, socket_event::connect, connect_error);
  close_socket(client);
  return TRANSPORT_ERROR_INTERNAL;
}

transport_error_t client_cleanup(client_t* client) {
  if (!client) return TRANSPORT_ERROR_INVALID_PARAMETER;
  if (client->fd != -1) close_socket(client);
  return TRANSPORT_ERROR_NO_ERROR;
}

// POLLOUT tells that the connect has ended, not that it worked, so SO_ERROR is asked as well. A
// refused connection, for example, gives ready = 1 with pending = ECONNREFUSED, and the result is
// TRANSPORT_ERROR_INTERNAL.
transport_error_t client_wait_connection(client_t* client, int timeout_ms, progress_function progress, void* user) {
  if (!client) return TRANSPORT_ERROR_INVALID_PARAMETER;
  const int ready = poll_with_progress(client->fd, POLLOUT, timeout_ms, progress, user);
  transport_error_t result = TRANSPORT_ERROR_NO_ERROR;
  int pending = 0;
  socklen_t size = sizeof(pending);
  if (ready < 0)
    result = TRANSPORT_ERROR_INTERNAL;
  else if (ready == 0)
    result = TRANSPORT_ERROR_TIMED_OUT;
  else if (getsockopt(client->fd, SOL_SOCKET, SO_ERROR, &pending, &size) != 0 || pending != 0)
    result = TRANSPORT_ERROR_INTERNAL;
  if (result) KAVRI_SOCKET_REPORT(client->reporter, socket_event::failure, result);
  return result;
}

// A peer that has hung up also ends the poll with a positive count, so success can mean end of
// stream; the next read tells them apart.
transport_error_t client_wait_read(client_t* client, int timeout_ms, progress_function progress, void* user) {
  if (!client) return TRANSPORT_ERROR_INVALID_PARAMETER;
  const int ready = poll_with_progress(client->fd, POLLIN, timeout_ms, progress, user);
  const transport_error_t result = ready < 0    ? TRANSPORT_ERROR_CONNECTION_FAILED
                                   : ready == 0 ? TRANSPORT_ERROR_TIMED_OUT
                                                : TRANSPORT_ERROR_NO_ERROR;
  if (result) KAVRI_SOCKET_REPORT(client->reporter, socket_event::failure, result);
  return result;
}

transport_error_t client_send(client_t* client, const void* data, size_t length, int timeout_ms) {
  if (!client) return TRANSPORT_ERROR_INVALID_PARAMETER;
  return transport_socket_send(client->fd, data, length, timeout_ms);
}

transport_error_t client_read(client_t* client, chunk_receiver receiver, void* user) {
  return client_read_at_most(client, SIZE_MAX, receiver, user);
}

transport_error_t client_read_at_most(client_t* client, size_t limit, chunk_receiver receiver, void* user) {
  if (!client || !receiver) return TRANSPORT_ERROR_INVALID_PARAMETER;
  int state = 0;
  while (limit > 0) {
    // A limit of 5000 asks for 4096 bytes and, if they all come, then for 904.
    const size_t want = limit < sizeof(client->buffer) ? limit : sizeof(client->buffer);
    const ssize_t received = transport_socket_receive(client->fd, client->buffer, want);
    if (received > 0) {
      limit -= static_cast<size_t>(received);
      const int step = receiver(client->buffer, static_cast<size_t>(received), &state, user);
      if (step == READ_STOP) return TRANSPORT_ERROR_NO_ERROR;
      if (step == READ_ABORT) return TRANSPORT_ERROR_OPERATION_ABORTED;
      continue;
    }
    // Chunks handed over earlier in this call stay delivered, so a caller can get data and this
    // error together.
    if (received == 0) return TRANSPORT_ERROR_CONNECTION_FAILED;
    if (errno == EINTR) continue;
    // The queue is empty, which is the normal end of a read; it is also a success when no chunk
    // came at all.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return TRANSPORT_ERROR_NO_ERROR;
    return TRANSPORT_ERROR_INTERNAL;
  }
  return TRANSPORT_ERROR_NO_ERROR;
}

// On failure *bytes is left as it was.
transport_error_t client_pending(client_t* client, size_t* bytes) {
  if (!client || !bytes) return TRANSPORT_ERROR_INVALID_PARAMETER;
  int queued = 0;
  if (client->fd < 0 || ioctl(client->fd, FIONREAD, &queued) != 0) return TRANSPORT_ERROR_INTERNAL;
  *bytes = queued > 0 ? static_cast<size_t>(queued) : 0;
  return TRANSPORT_ERROR_NO_ERROR;
}

transport_error_t client_get_wait_objects(client_t* client, int max, pollfd* array, int* count) {
  if (!client) return TRANSPORT_ERROR_INVALID_PARAMETER;
  // The room count and the array pointer are this call's own copies, so a change the helper makes
  // to either does not reach the caller.
  return add_to_pollfd(client->fd, &max, &array, count);
}

}  // namespace kavri_client_posix
