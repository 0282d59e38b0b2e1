// Socket steps shared by the client and server backends. Every descriptor
// they handle is non-blocking; every wait is one poll with a millisecond
// time-out.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <cstddef>

#include "protocols/transport/src/transport_types.h"

namespace kavri_transport_socket {

// Bytes read or queued per call; every connection has a buffer of this size.
inline constexpr size_t kChunkSize = 4096;
// Kernel buffer in the direction of bulk data (client receive, server send),
// so that stream packages queue in the kernel.
inline constexpr int kBulkBufferSize = 0x80000;

// Abstract unix address: a leading zero byte, then the name (at most 107
// bytes copied). The length covers the name exactly, so it shows in
// /proc/net/unix without trailing zero bytes; a name of 108 bytes or more
// gives a length that connect and bind refuse.
transport_error_t transport_create_socket_address(const char* name, sockaddr_un* address, socklen_t* length);

// Sends every byte without raising SIGPIPE; waits up to `timeout_ms` for room
// each time the socket is full. 2 when no room came, 4 when the peer is gone.
transport_error_t transport_socket_send(int fd, const void* data, size_t length, int timeout_ms);

// One receive that never blocks: bytes read, 0 at end of stream, -1 with errno.
ssize_t transport_socket_receive(int fd, void* buffer, size_t size);

// One poll for writability / readability: poll's result (>0 ready, 0 timed out, -1 failed).
// poll() that resumes after a signal handler ran, with what is left of the
// time-out (negative: no time-out); a signal is not a poll failure.
int poll_restarting(pollfd* entries, nfds_t count, int timeout_ms);

int wait_for_send(int fd, int timeout_ms);
int wait_for_read(int fd, int timeout_ms);

// Appends {fd, POLLIN} at `*next` while `*room` allows, and counts it.
transport_error_t add_to_pollfd(int fd, int* room, pollfd** next, int* count);

// Adds O_NONBLOCK to a descriptor's status flags; false when that fails.
bool set_non_blocking(int fd);

// A step of a socket backend that failed, or an event worth a line. The
// backends log nothing themselves: they hand each one to their owner's
// reporter with the system's error number (or the client index), and the
// owner decides whether and how it is logged.
enum class socket_event {
  create_unix_socket,   // errno
  create_ip_socket,     // errno
  create_address,       // errno
  connect,              // errno
  resolve_host,         // getaddrinfo's result
  create_socket,        // errno, a listening socket
  setup_socket,         // errno, O_NONBLOCK could not be set
  setup_accepted,       // the client index whose socket could not be set up
  bind,                 // errno
  listen,               // errno
  all_slots_occupied,   // no code
  receive_buffer_size,  // errno, SO_RCVBUF
  send_buffer_size,     // errno, SO_SNDBUF
  client_disconnected,  // the client index
  failure,              // the transport_error_t a step gives (a wait that failed or timed out)
};

struct socket_report {
  socket_event event;
  int code;
  const char* file;
  const char* function;
  int line;
};

// Null function: nothing is reported.
struct socket_reporter {
  void (*report)(void* user, const socket_report& report);
  void* user;
};

void report(const socket_reporter& reporter, socket_event event, int code, const char* file, const char* function,
            int line);

// Sets O_NONBLOCK, reporting setup_socket when that fails; false then.
bool setup_socket(const socket_reporter& reporter, int fd, const char* file, const char* function, int line);

}  // namespace kavri_transport_socket

#define KAVRI_SOCKET_REPORT(reporter, event, code) \
  ::kavri_transport_socket::report((reporter), (event), (code), __FILE_NAME__, __func__, __LINE__)
