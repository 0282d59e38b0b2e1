// Server socket backend: a listening abstract unix socket and client slots in
// caller storage. Whoever calls runs the accepts and reads; nothing here
// allocates, starts a thread or logs: failed steps and disconnections go to
// the owner's reporter.
#pragma once

#include <poll.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "protocols/transport/src/transport_socket.h"
#include "protocols/transport/src/transport_types.h"

namespace kavri_server_posix {

// One accepted connection. A slot runs free -> in use (open) -> closed (peer
// gone, still in use) -> free again when the owner disconnects it.
struct client_slot_t {
  int32_t in_use;
  uint8_t closed;
  int32_t fd;  // -1 when free
  uint8_t buffer[kavri_transport_socket::kChunkSize];
};
static_assert(sizeof(client_slot_t) == 4108, "client slots are 4108 bytes of caller storage");

inline constexpr int kMaxClients = 1024;
inline constexpr int kListenBacklog = 128;

struct server_t {
  int listen_fd;  // -1 when not listening
  int slot_count;
  client_slot_t* slots;  // caller storage
  kavri_transport_socket::socket_reporter reporter;
  int backlog;  // connections the listening socket queues
  // Slots set up so far, from the first on: a slot is set up when a
  // connection first needs it, so a server sized for 1,024 clients touches
  // the storage of the clients it had, not all of it. Raised by the thread
  // that accepts, read by threads that send.
  std::atomic<int> slots_ready;
};

// True keeps the new connection in the slot; false closes it again.
typedef bool (*accept_function)(int client, void* user);
// One chunk of up to 4096 bytes, valid during the call. The result is not used.
typedef bool (*data_function)(int client, const void* data, size_t length, void* user);
// The peer of a slot closed (4) or a read failed (1); the slot is now closed.
typedef void (*error_function)(int client, transport_error_t error, void* user);

// A server that does not listen, reporting to `reporter` and queueing
// `backlog` connections once it listens; every server starts here.
void server_init(server_t* server, kavri_transport_socket::socket_reporter reporter, int backlog = kListenBacklog);
// Makes a socket of this server non-blocking: 0, or 1 (reported) when that fails.
int setup_socket(server_t* server, int fd);

// Listens on an abstract unix name with `slot_count` (1..1024) slots in
// `storage` (at least slot_count * 4108 bytes, 4-byte aligned), which the
// server sets up slot by slot as connections come.
transport_error_t server_listen_unix_socket(server_t* server, const char* name, transport_visibility_t visibility,
                                            int slot_count, void* storage, size_t storage_size);
// Closes every slot and the listening socket.
transport_error_t server_cleanup(server_t* server);
// Closes a slot's socket and frees the slot.
transport_error_t server_disconnect_client(server_t* server, int client);
transport_error_t server_send(server_t* server, int client, const void* data, size_t length, int timeout_ms);
// One poll over the listening socket and every slot in use.
transport_error_t server_wait(server_t* server, int timeout_ms);
// Accepts and reads until every open slot is drained and nothing is pending.
transport_error_t server_process(server_t* server, accept_function accept, data_function data, error_function error,
                                 void* user);
// The listening socket, then each in-use slot's socket.
transport_error_t server_get_wait_objects(server_t* server, int max, pollfd* array, int* count);

}  // namespace kavri_server_posix
