// Client C interface: checks arguments, builds the socket client in the
// caller's record and runs the scheme's handshake.
#include "protocols/transport/src/transport_client.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "protocols/transport/src/client_handshakes.h"
#include "protocols/transport/src/client_posix.h"
#include "protocols/transport/src/transport_failure_log.h"
#include "protocols/transport/src/transport_time.h"
#include "protocols/transport/src/transport_url.h"

using KavriTransport::ClientPosix;
using KavriTransport::IClient;
using kavri_transport::to_ms;
using namespace kavri_transport_url;

static_assert(sizeof(transport_client_t) == TRANSPORT_CLIENT_STORAGE_SIZE, "a client is a 4200-byte record");
static_assert(sizeof(ClientPosix) <= sizeof(transport_client_t::object), "the socket client fits its record");
static_assert(alignof(ClientPosix) <= alignof(uint64_t), "the socket client's place is aligned for it");

namespace {

IClient* client_of(transport_client_t* client) { return static_cast<IClient*>(client->client); }

void* object_place(transport_client_t* client) { return client->object; }

// Closes what a construction or connection wait left open and ends the object.
void discard(transport_client_t* client) {
  if (IClient* object = client_of(client)) {
    object->Cleanup();
    object->~IClient();
  }
  client->client = nullptr;
}

// Builds the socket client for the scheme's endpoint.
transport_error_t construct(transport_client_t* client, const scheme_t& scheme, const char* rest, int mode) {
  transport_error_t error = TRANSPORT_ERROR_NO_ERROR;
  ClientPosix* object = nullptr;
  if (scheme.endpoint == client_endpoint::ipv4) {
    mode_endpoint_t endpoint{};
    find_mode(mode, &endpoint);
    object = new (object_place(client)) ClientPosix(rest, endpoint.port, endpoint.protocol, client->logging, &error);
  } else {
    char name[kNameSize];
    const char* socket_name = rest;
    if (scheme.client_composes_name) {
      if (!compose_name(scheme.name_prefix, rest, name)) return TRANSPORT_ERROR_INTERNAL;
      socket_name = name;
    }
    object = new (object_place(client)) ClientPosix(socket_name, scheme.visibility, client->logging, &error);
  }
  client->client = static_cast<IClient*>(object);
  if (error) discard(client);
  return error;
}

}  // namespace

transport_error_t transport_client_create(transport_client_t** out, const char* url, transport_mode_t mode,
                                          unsigned long timeout_us, transport_handshake_function handshake,
                                          void* handshake_user, transport_progress_function progress,
                                          void* progress_user, void* storage, unsigned long storage_size,
                                          logging_setup logging) {
  if (!out || !url || !storage || reinterpret_cast<uintptr_t>(storage) % alignof(transport_client_t) != 0)
    return TRANSPORT_FAILURE(logging, TRANSPORT_ERROR_INVALID_PARAMETER);
  if (storage_size < sizeof(transport_client_t)) return TRANSPORT_FAILURE(logging, TRANSPORT_ERROR_BUFFER_TOO_SMALL);

  auto* client = static_cast<transport_client_t*>(storage);
  std::memset(client, 0, sizeof(*client));
  client->header.kind = TRANSPORT_WAIT_OBJECT_CLIENT;
  client->header.owner = client;
  client->logging = logging;

  const scheme_t* scheme = find_scheme(url);
  mode_endpoint_t endpoint{};
  if (!scheme || !find_mode(mode, &endpoint)) return TRANSPORT_FAILURE(logging, TRANSPORT_ERROR_INVALID_PARAMETER);
  if (scheme->endpoint == client_endpoint::refused) return TRANSPORT_FAILURE(logging, TRANSPORT_ERROR_INTERNAL);
  const char* rest = url + std::strlen(scheme->prefix);

  if (const transport_error_t error = construct(client, *scheme, rest, mode)) return TRANSPORT_FAILURE(logging, error);

  const int timeout_ms = to_ms(timeout_us);
  if (scheme->handshake == client_handshake::none) {
    // A legacy tracker over IP: the connection is all there is.
    if (const transport_error_t error = client_of(client)->WaitForConnection(timeout_ms, progress, progress_user)) {
      discard(client);
      return TRANSPORT_FAILURE(logging, error);
    }
    *out = client;
    return TRANSPORT_ERROR_NO_ERROR;
  }

  const kavri_transport::client_handshake_t run{client_of(client), static_cast<int>(mode), timeout_ms, handshake,
                                                handshake_user,     progress,               progress_user, logging};
  transport_error_t result = TRANSPORT_ERROR_NO_ERROR;
  switch (scheme->handshake) {
    case client_handshake::vlp: result = kavri_transport::client_handshake_vlp(run); break;
    case client_handshake::vesp: result = kavri_transport::client_handshake_vesp(run); break;
    case client_handshake::prp: result = kavri_transport::client_handshake_prp(run); break;
    case client_handshake::none: break;
  }
  // A failed handshake hands the client out all the same; its owner destroys it.
  *out = client;
  return result ? TRANSPORT_FAILURE(logging, result) : TRANSPORT_ERROR_NO_ERROR;
}

transport_error_t transport_client_destroy(transport_client_t* client) {
  if (!client) return TRANSPORT_ERROR_INVALID_PARAMETER;
  IClient* object = client_of(client);
  if (!object) return TRANSPORT_ERROR_INVALID_PARAMETER;
  const transport_error_t result = object->Cleanup();
  object->~IClient();
  client->client = nullptr;
  return result;
}

transport_wait_object_t* transport_client_get_wait_object(transport_client_t* client) {
  return client ? &client->header : nullptr;
}

transport_error_t transport_client_send(transport_client_t* client, const void* data, unsigned long length,
                                        long timeout_us) {
  if (!client || !client_of(client)) return TRANSPORT_ERROR_INVALID_PARAMETER;
  return client_of(client)->Send(data, length, to_ms(timeout_us));
}

namespace {

struct receiver_t {
  transport_receive_function callback;
  void* user;
};

bool on_receive(const void* data, size_t length, void* user) {
  const auto* receiver = static_cast<const receiver_t*>(user);
  return receiver->callback(data, length, receiver->user);
}

}  // namespace

transport_error_t transport_client_receive(transport_client_t* client, transport_receive_function callback,
                                           void* user) {
  return transport_client_receive_at_most(client, ~0ul, callback, user);
}

transport_error_t transport_client_receive_at_most(transport_client_t* client, unsigned long limit,
                                                   transport_receive_function callback, void* user) {
  if (!client || !client_of(client) || !callback) return TRANSPORT_ERROR_INVALID_PARAMETER;
  receiver_t receiver{callback, user};
  const transport_error_t result = client_of(client)->ReadAtMost(limit, on_receive, &receiver);
  if (result && result != TRANSPORT_ERROR_OPERATION_ABORTED) return TRANSPORT_FAILURE(client->logging, result);
  return result;
}

transport_error_t transport_client_pending(transport_client_t* client, unsigned long* bytes) {
  if (!client || !client_of(client) || !bytes) return TRANSPORT_ERROR_INVALID_PARAMETER;
  size_t pending = 0;
  const transport_error_t result = client_of(client)->Pending(&pending);
  *bytes = result == TRANSPORT_ERROR_NO_ERROR ? pending : 0;
  return result;
}

transport_error_t internal_client_get_wait_objects(transport_client_t* client, int room, pollfd* position,
                                                   int* count) {
  if (!client || !client_of(client)) return TRANSPORT_ERROR_INVALID_PARAMETER;
  return client_of(client)->GetWaitObjects(room, position, count);
}
