/*
 * Listens on a unix stream socket and serves its clients from an array of slots in storage the
 * caller provides. The index of a slot is the client number that the callbacks receive and that
 * server_send and server_disconnect_client take. server_init comes first, then
 * server_listen_unix_socket; after that server_wait tells when there is work for server_process,
 * which accepts connections and reads what has arrived. slots_ready counts the slots set up so
 * far, and a client whose connection ended keeps its slot until server_disconnect_client or
 * server_cleanup frees it.
 */
#include "protocols/transport/src/server/kavri_server_posix.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace kavri_server_posix {

using namespace kavri_transport_socket;

namespace {

// Works on a slot without a descriptor too, so freeing twice closes nothing the second time.
void free_slot(client_slot_t& slot) {
  if (slot.fd != -1) close(slot.fd);
  slot.fd = -1;
  slot.in_use = 0;
  slot.closed = 0;
}

bool valid_client(const server_t* server, int client) {
  return server && server->slots && client >= 0 && client < server->slot_count;
}

// Slots past those set up have never held a connection: free ones.
int fd_of(const server_t* server, int client) {
  // The acquire load pairs with the release store in first_free_slot: an index below the count has
  // its fields set.
  return client < server->slots_ready.load(std::memory_order_acquire) ? server->slots[client].fd : -1;
}

// The first free slot, setting up the next one when every slot set up so
// far is in use.
int first_free_slot(server_t* server) {
  // The lowest free index wins: with 0, 1 and 2 in use and 1 then freed, the next connection
  // becomes client 1.
  for (int i = 0; i < server->slots_ready; ++i)
    if (!server->slots[i].in_use) return i;
  const int next = server->slots_ready.load(std::memory_order_relaxed);
  if (next == server->slot_count) return -1;
  // The fields are set before the count is raised, so a thread that sees the new count finds fd at
  // -1 and not what the storage held.
  client_slot_t& slot = server->slots[next];
  slot.in_use = 0;
  slot.closed = 0;
  slot.fd = -1;
  server->slots_ready.store(next + 1, std::memory_order_release);
  return next;
}

// Takes every pending connection into a free slot; true when one was kept.
bool accept_pending(server_t* server, accept_function accept_callback, void* user) {
  bool kept = false;
  for (;;) {
    // Close-on-exec: a program the application starts must not hold our connections open.
    const int fd = accept4(server->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    // The listening socket does not block, so the loop ends here once no connection is pending;
    // other accept errors end it too.
    if (fd == -1) return kept;
    const int index = first_free_slot(server);
    if (index < 0) {
      KAVRI_SOCKET_REPORT(server->reporter, socket_event::all_slots_occupied, 0);
      // Taken and closed, not left in the backlog, where it would keep the listening descriptor
      // readable.
      close(fd);
      continue;
    }
    // The slot is not marked in use yet, so a failure here leaves it free.
    if (setup_socket(server, fd) != 0) {
      KAVRI_SOCKET_REPORT(server->reporter, socket_event::setup_accepted, index);
      close(fd);
      continue;
    }
    const int size = kBulkBufferSize;
    // A smaller buffer still works.
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size)) != 0)
      KAVRI_SOCKET_REPORT(server->reporter, socket_event::send_buffer_size, errno);
    client_slot_t& slot = server->slots[index];
    // Filled before the callback, so that the callback can already send to this client by its
    // index.
    slot.fd = fd;
    slot.in_use = 1;
    if (accept_callback(index, user)) {
      slot.closed = 0;
      kept = true;
    } else {
      free_slot(slot);
    }
  }
}

}  // namespace

void server_init(server_t* server, socket_reporter reporter, int backlog) {
  server->listen_fd = -1;
  server->slot_count = 0;
  server->slots = nullptr;
  server->reporter = reporter;
  server->backlog = backlog;
  server->slots_ready = 0;
}

int setup_socket(server_t* server, int fd) {
  return kavri_transport_socket::setup_socket(server->reporter, fd, __FILE_NAME__, __func__, __LINE__) ? 0 : 1;
}

transport_error_t server_listen_unix_socket(server_t* server, const char* name, transport_visibility_t,
                                            int slot_count, void* storage, size_t storage_size) {
  if (!server || !name || !storage || slot_count < 1 || slot_count > kMaxClients)
    return TRANSPORT_ERROR_INVALID_PARAMETER;
  if (storage_size < static_cast<size_t>(slot_count) * sizeof(client_slot_t)) return TRANSPORT_ERROR_BUFFER_TOO_SMALL;
  if (reinterpret_cast<uintptr_t>(storage) % alignof(client_slot_t) != 0) return TRANSPORT_ERROR_INVALID_PARAMETER;
  server->slots = static_cast<client_slot_t*>(storage);
  server->slot_count = slot_count;
  // Slots are set up one by one as connections come, so the storage needs no clearing.
  server->slots_ready = 0;

  sockaddr_un address;
  socklen_t length;
  if (const transport_error_t error = transport_create_socket_address(name, &address, &length)) return error;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd == -1) {
    KAVRI_SOCKET_REPORT(server->reporter, socket_event::create_socket, errno);
    return TRANSPORT_ERROR_INTERNAL;
  }
  bool listening = setup_socket(server, fd) == 0;
  if (listening && bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    KAVRI_SOCKET_REPORT(server->reporter, socket_event::bind, errno);
    listening = false;
  }
  if (listening && listen(fd, server->backlog) != 0) {
    KAVRI_SOCKET_REPORT(server->reporter, socket_event::listen, errno);
    listening = false;
  }
  if (!listening) {
    close(fd);
    return TRANSPORT_ERROR_INTERNAL;
  }
  // Stored once every step has worked, so a failed start leaves listen_fd as server_init set it.
  server->listen_fd = fd;
  return TRANSPORT_ERROR_NO_ERROR;
}

transport_error_t server_cleanup(server_t* server) {
  if (!server) return TRANSPORT_ERROR_INVALID_PARAMETER;
  for (int i = 0; server->slots && i < server->slots_ready; ++i) free_slot(server->slots[i]);
  if (server->listen_fd != -1) close(server->listen_fd);
  server->listen_fd = -1;
  return TRANSPORT_ERROR_NO_ERROR;
}

transport_error_t server_disconnect_client(server_t* server, int client) {
  if (!valid_client(server, client)) return TRANSPORT_ERROR_INVALID_PARAMETER;
  if (client < server->slots_ready.load(std::memory_order_acquire)) free_slot(server->slots[client]);
  return TRANSPORT_ERROR_NO_ERROR;
}

transport_error_t server_send(server_t* server, int client, const void* data, size_t length, int timeout_ms) {
  if (!valid_client(server, client)) return TRANSPORT_ERROR_INVALID_PARAMETER;
  // A free slot gives the descriptor -1 here; a valid number does not mean a connected client.
  return transport_socket_send(fd_of(server, client), data, length, timeout_ms);
}

transport_error_t server_wait(server_t* server, int timeout_ms) {
  if (!server || server->listen_fd == -1) return TRANSPORT_ERROR_INVALID_PARAMETER;
  pollfd entries[kMaxClients];
  int count = 0;
  // More descriptors than one wait takes.
  if (server_get_wait_objects(server, kMaxClients, entries, &count) != TRANSPORT_ERROR_NO_ERROR)
    return TRANSPORT_ERROR_INTERNAL;
  const int ready = poll_restarting(entries, static_cast<nfds_t>(count), timeout_ms);
  if (ready < 0) return TRANSPORT_ERROR_CONNECTION_FAILED;
  if (ready == 0) return TRANSPORT_ERROR_TIMED_OUT;
  // Which descriptor is ready is not told; server_process tries each open client.
  return TRANSPORT_ERROR_NO_ERROR;
}

transport_error_t server_process(server_t* server, accept_function accept_callback, data_function data,
                                 error_function error, void* user) {
  if (!server || !accept_callback || !data || !error) return TRANSPORT_ERROR_INVALID_PARAMETER;
  pollfd drained[kMaxClients];
  for (;;) {
    accept_pending(server, accept_callback, user);
    bool progress = false;
    int waiting = 0;
    // Each pass takes at most one buffer from a client, so a busy one does not hold up the others.
    for (int i = 0; i < server->slots_ready; ++i) {
      client_slot_t& slot = server->slots[i];
      if (!slot.in_use || slot.closed || slot.fd == -1) continue;
      const ssize_t received = transport_socket_receive(slot.fd, slot.buffer, sizeof(slot.buffer));
      if (received > 0) {
        // The bytes lie in the slot's buffer, which the next receive for this client overwrites.
        data(i, slot.buffer, static_cast<size_t>(received), user);
        progress = true;
      } else if (received == 0) {
        // Set before the callback, which may disconnect the client and so reset the slot. A closed
        // slot is skipped from then on, so the error comes once.
        slot.closed = 1;
        KAVRI_SOCKET_REPORT(server->reporter, socket_event::client_disconnected, i);
        error(i, TRANSPORT_ERROR_CONNECTION_FAILED, user);
      } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        drained[waiting++] = pollfd{slot.fd, POLLIN, 0};
      } else {
        slot.closed = 1;
        error(i, TRANSPORT_ERROR_INTERNAL, user);
      }
    }
    if (progress) continue;
    // Nothing was read in this pass: done unless a connection or data came
    // in meanwhile.
    const bool ready = waiting > 0 && poll(drained, static_cast<nfds_t>(waiting), 0) > 0;
    // accept_pending runs whatever ready says. A connection it keeps calls for another pass, since
    // data may already be waiting on it.
    if (!accept_pending(server, accept_callback, user) && !ready) return TRANSPORT_ERROR_NO_ERROR;
  }
}

transport_error_t server_get_wait_objects(server_t* server, int max, pollfd* array, int* count) {
  if (!server || server->listen_fd == -1) return TRANSPORT_ERROR_INVALID_PARAMETER;
  // Room and position are passed by address, so that each add can go on where the one before
  // stopped.
  int room = max;
  pollfd* next = array;
  if (const transport_error_t error = add_to_pollfd(server->listen_fd, &room, &next, count)) return error;
  for (int i = 0; i < server->slots_ready; ++i) {
    if (!server->slots[i].in_use) continue;
    if (const transport_error_t error = add_to_pollfd(server->slots[i].fd, &room, &next, count)) return error;
  }
  return TRANSPORT_ERROR_NO_ERROR;
}

}  // namespace kavri_server_posix
