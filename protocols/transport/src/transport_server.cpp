// Server C interface: checks arguments, lays the server out in the caller's
// storage (record, handshake states, client slots) and forwards to it.
#include "protocols/transport/src/transport_server.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "protocols/transport/src/server_posix.h"
#include "protocols/transport/src/transport_failure_log.h"
#include "protocols/transport/src/transport_time.h"
#include "protocols/transport/src/transport_url.h"
#include "flavor/flavor.h"

using KavriTransport::IServer;
using KavriTransport::ServerPosix;
using kavri_transport::server_of;
using kavri_transport::to_ms;
using namespace kavri_transport_url;

// The handshake states start directly behind the record, so its size is part of the layout of the
// caller's storage.
static_assert(sizeof(transport_server_t) == TRANSPORT_SERVER_RECORD_SIZE, "a server record is 144 bytes");
static_assert(sizeof(transport_handshake_state_t) == 12, "a handshake state is three words");
// Keeps the public size per client equal to what create() lays out for each one. If they differed,
// storage that passed the size check could be too short for the slots.
static_assert(sizeof(transport_handshake_state_t) + KavriTransport::kServerSlotSize == TRANSPORT_SERVER_CLIENT_SIZE,
              "each client takes a handshake state and a slot");
static_assert(sizeof(ServerPosix) <= sizeof(transport_server_t::object), "the socket server fits its record");
static_assert(alignof(ServerPosix) <= alignof(uint64_t), "the socket server's place is aligned for it");

namespace {

// False for null, for a server whose creation failed after its record was cleared, and for a
// destroyed one, since `server` is set last and cleared by destroy.
bool valid(transport_server_t* server) { return server && server->server; }

}  // namespace

namespace {

// The lean library's server queues more connections than the full one's.
constexpr int kBacklog = kavri::flavor::lean ? 4096 : kavri_server_posix::kListenBacklog;

// Lays out the record, then one handshake state per client, then the slots, all in one block from
// the caller. `out` is written only on full success, so after an error there is nothing to
// destroy.
transport_error_t create(transport_server_t** out, const char* url, int client_count, void* storage,
                         unsigned long storage_size, logging_setup logging, bool alternative_name) {
  // The count is checked first because every size below is computed from it; a negative one would
  // turn into a huge size_t.
  if (!out || !url || !storage || client_count < 1 || client_count > TRANSPORT_SERVER_MAX_CLIENTS ||
      reinterpret_cast<uintptr_t>(storage) % alignof(transport_server_t) != 0)
    return TRANSPORT_FAILURE_IN(logging, TRANSPORT_ERROR_INVALID_PARAMETER, "transport_server_create");
  if (storage_size < TRANSPORT_SERVER_STORAGE_SIZE(client_count))
    return TRANSPORT_FAILURE_IN(logging, TRANSPORT_ERROR_BUFFER_TOO_SMALL, "transport_server_create");

  auto* server = static_cast<transport_server_t*>(storage);
  // With 2 clients this is 2 * 12 = 24 bytes, so the states take offsets 144 to 167 and the slots
  // begin at 168.
  const size_t states_size = sizeof(transport_handshake_state_t) * static_cast<size_t>(client_count);
  // Clears the record and the states together, so every slot starts with a zero handshake state.
  // The slot area is not touched here.
  std::memset(server, 0, sizeof(*server) + states_size);
  server->header.kind = TRANSPORT_WAIT_OBJECT_SERVER;
  server->header.owner = server;
  // server + 1 is the first byte behind the record.
  server->states = reinterpret_cast<transport_handshake_state_t*>(server + 1);
  server->client_count = client_count;
  server->logging = logging;

  const scheme_t* scheme = find_scheme(url);
  // A scheme the server does not know as its own is answered like an unknown URL. The other kind
  // of refusal comes further down and gives an internal error.
  if (!scheme || scheme->server == server_support::refused_unknown)
    return TRANSPORT_FAILURE_IN(logging, TRANSPORT_ERROR_INVALID_PARAMETER, "transport_server_create");
  server->handshake_kind = scheme->server == server_support::vesp ? TRANSPORT_HANDSHAKE_VESP : TRANSPORT_HANDSHAKE_PRP;
  const char* rest = url + std::strlen(scheme->prefix);
  if (!*rest) return TRANSPORT_FAILURE_IN(logging, TRANSPORT_ERROR_INVALID_PARAMETER, "transport_server_create");
  // Only a prefixed name is composed; the others are the rest as it is.
  char name[kNameSize];
  const char* socket_name = rest;
  // An empty name_prefix marks a scheme whose name is used exactly as written in the URL. The
  // alternative prefix is therefore considered only when there is a normal one.
  if (*scheme->name_prefix) {
    const char* prefix = alternative_name ? scheme->alternative_prefix : scheme->name_prefix;
    if (!compose_name(prefix, rest, name)) return TRANSPORT_FAILURE_IN(logging, TRANSPORT_ERROR_INTERNAL, "transport_server_create");
    socket_name = name;
  }
  // Placed after the name checks, so an empty name on such a scheme still gives an invalid
  // parameter and not this error.
  if (scheme->server == server_support::refused_unserved) return TRANSPORT_FAILURE_IN(logging, TRANSPORT_ERROR_INTERNAL, "transport_server_create");
  // Only the starting value; transport_server_accept_own_process_only can switch it on later.
  server->own_process_only = scheme->own_process_only ? 1 : 0;

  uint8_t* slots = reinterpret_cast<uint8_t*>(server->states) + states_size;
  // Everything behind the states goes to the slots, including what the caller supplied beyond the
  // minimum. With 2 clients that is storage_size - 144 - 24.
  const size_t slots_size = storage_size - sizeof(*server) - states_size;
  transport_error_t error = TRANSPORT_ERROR_NO_ERROR;
  // The reporter holds the address of the route in the record, which is why server->logging is set
  // earlier and the record must not move while the server lives.
  auto* object = new (server->object) ServerPosix(socket_name, scheme->visibility, client_count, slots, slots_size,
                                                  kavri_transport::socket_reporter_for(&server->logging), kBacklog,
                                                  &error);
  // The object was built in spite of the error, so its destructor must run here. server->server is
  // still null, so the record counts as closed.
  if (error) {
    object->~ServerPosix();
    return TRANSPORT_FAILURE_IN(logging, error, "transport_server_create");
  }
  // Stored as the interface pointer, because server_of casts the untyped field straight back to
  // IServer*.
  server->server = static_cast<IServer*>(object);
  *out = server;
  return TRANSPORT_ERROR_NO_ERROR;
}

}  // namespace

#if KAVRI_LEAN
// The mode is accepted but plays no part: a server is described by its URL alone.
transport_error_t transport_server_create(transport_server_t** out, const char* url, transport_mode_t,
                                          int client_count, void* storage, unsigned long storage_size,
                                          logging_setup logging, bool alternative_name) {
  return create(out, url, client_count, storage, storage_size, logging, alternative_name);
}
#else
transport_error_t transport_server_create(transport_server_t** out, const char* url, transport_mode_t,
                                          int client_count, void* storage, unsigned long storage_size,
                                          logging_setup logging) {
  // The full interface has no alternative name, so the normal prefix is always used.
  return create(out, url, client_count, storage, storage_size, logging, false);
}
#endif

// The object is ended whatever Cleanup returns, and that result is passed on. The null pointer
// makes a second destroy fail with an invalid parameter instead of ending the object twice.
transport_error_t transport_server_destroy(transport_server_t* server) {
  if (!valid(server)) return TRANSPORT_ERROR_INVALID_PARAMETER;
  IServer* object = server_of(server);
  const transport_error_t result = object->Cleanup();
  object->~IServer();
  server->server = nullptr;
  return result;
}

transport_wait_object_t* transport_server_get_wait_object(transport_server_t* server) {
  return server ? &server->header : nullptr;
}

// Works in one direction only: no function here clears the flag again.
transport_error_t transport_server_accept_own_process_only(transport_server_t* server) {
  if (!valid(server)) return TRANSPORT_ERROR_INVALID_PARAMETER;
  server->own_process_only = 1;
  return TRANSPORT_ERROR_NO_ERROR;
}

transport_error_t transport_server_disconnect_client(transport_server_t* server, int client) {
  if (!valid(server)) return TRANSPORT_ERROR_INVALID_PARAMETER;
  // Guards the index into `states` below. With 2 clients the valid numbers are 0 and 1.
  if (client < 0 || client >= server->client_count)
    return TRANSPORT_FAILURE(server->logging, TRANSPORT_ERROR_INVALID_PARAMETER);
  server_of(server)->DisconnectClient(client);
  // The slot will be used again, so its handshake must start over. Otherwise the next client in it
  // would inherit the state and acceptance of the one just dropped.
  server->states[client].state = TRANSPORT_HANDSHAKE_IDLE;
  server->states[client].accepted = 0;
  return TRANSPORT_ERROR_NO_ERROR;
}

transport_error_t transport_server_send(transport_server_t* server, const void* data, unsigned long length,
                                        int client, long timeout_us) {
  if (!valid(server)) return TRANSPORT_ERROR_INVALID_PARAMETER;
  // The slot number moves to the front in the class's argument order.
  return server_of(server)->Send(client, data, length, to_ms(timeout_us));
}

transport_error_t transport_server_process(transport_server_t* server, transport_server_callback callback,
                                           void* user) {
  if (!valid(server)) return TRANSPORT_ERROR_INVALID_PARAMETER;
  // A missing callback can be reported because the record supplies a logging route; a null server
  // has none, so the check above returns silently.
  if (!callback) return TRANSPORT_FAILURE(server->logging, TRANSPORT_ERROR_INVALID_PARAMETER);
  return kavri_transport::process_server(server, callback, user);
}

transport_error_t transport_server_get_fd(transport_server_t* server, const char* name, int* fd) {
  if (!valid(server)) return TRANSPORT_ERROR_INVALID_PARAMETER;
  return server_of(server)->GetFd(name, fd);
}

transport_error_t transport_server_release_fd(transport_server_t* server, int fd) {
  if (!valid(server)) return TRANSPORT_ERROR_INVALID_PARAMETER;
  return server_of(server)->ReleaseFd(fd);
}

transport_error_t internal_server_get_wait_objects(transport_server_t* server, int room, pollfd* position,
                                                   int* count) {
  if (!valid(server)) return TRANSPORT_ERROR_INVALID_PARAMETER;
  // Adds the closed-server check for the wait code, which may still hold the header of a destroyed
  // server.
  return server_of(server)->GetWaitObjects(room, position, count);
}
