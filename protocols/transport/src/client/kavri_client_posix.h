// Client socket backend: one non-blocking socket (abstract unix stream, TCP
// or UDP) and the receive buffer that reads land in. Whoever calls runs the
// I/O; nothing here allocates after the connect, starts a thread or logs:
// failed steps go to the owner's reporter.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>

#include "protocols/transport/src/transport_socket.h"
#include "protocols/transport/src/transport_types.h"

namespace kavri_client_posix {

struct client_t {
  uint8_t buffer[kavri_transport_socket::kChunkSize];
  int fd;  // -1 when closed
  kavri_transport_socket::socket_reporter reporter;
};
static_assert(sizeof(client_t::buffer) == 4096, "reads go in 4096-byte chunks");

// Called between the 5 ms slices of a wait, so the caller can pump other work.
typedef void (*progress_function)(void* user);

// What a chunk receiver asks of the read loop.
enum read_step : int {
  READ_STOP = 0,      // stop; the read gives 0
  READ_CONTINUE = 1,  // read on
  READ_ABORT = 2,     // stop; the read gives 6
};
// Receives one chunk of up to 4096 bytes (valid during the call). `state`
// points at one int, 0 before the first chunk and kept across the chunks of a
// read, for the receiver's own use.
typedef int (*chunk_receiver)(const void* data, size_t length, int* state, void* user);

// A closed client reporting to `reporter`; every client starts here.
void client_init(client_t* client, kavri_transport_socket::socket_reporter reporter);
// Makes a socket of this client non-blocking: 0, or 1 (reported) when that fails.
int setup_socket(client_t* client, int fd);

// Starts a connection to an abstract unix name; 4 when it is refused at once
// (no listener, full backlog). The connection may complete later.
transport_error_t client_connect_unix_socket(client_t* client, const char* name, transport_visibility_t visibility);
// Starts an IPv4 connection of the given socket type to host and service.
transport_error_t client_connect_ip_socket(client_t* client, const char* host, const char* service,
                                           protocol_t protocol);
// Shuts the socket down in both directions and closes it.
transport_error_t client_cleanup(client_t* client);

// Without a progress function one poll; with one, the function runs about
// every 5 ms until the socket is ready or the time-out is used up.
transport_error_t client_wait_connection(client_t* client, int timeout_ms, progress_function progress, void* user);
transport_error_t client_wait_read(client_t* client, int timeout_ms, progress_function progress, void* user);

transport_error_t client_send(client_t* client, const void* data, size_t length, int timeout_ms);
// Reads what is pending, chunk by chunk: 0 when nothing is left (or the
// receiver stopped), 4 at end of stream, 6 when the receiver aborted, 1 on
// another receive failure.
transport_error_t client_read(client_t* client, chunk_receiver receiver, void* user);
// The same, stopping once `limit` bytes have been read (0 when it did).
transport_error_t client_read_at_most(client_t* client, size_t limit, chunk_receiver receiver, void* user);
// Bytes waiting in the socket's receive queue.
transport_error_t client_pending(client_t* client, size_t* bytes);

transport_error_t client_get_wait_objects(client_t* client, int max, pollfd* array, int* count);

}  // namespace kavri_client_posix
