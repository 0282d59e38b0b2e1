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

}  // namespace kavri_transport_socket
