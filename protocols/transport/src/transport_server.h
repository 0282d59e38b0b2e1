// Internal part of the server interface: its layout in caller storage, the
// handshake driver and the hook transport_wait uses.
#pragma once

#include <poll.h>

#include "protocols/transport/src/server_interface.h"
#include "protocols/transport/src/transport.h"

namespace kavri_transport {

inline KavriTransport::IServer* server_of(transport_server_t* server) {
  return static_cast<KavriTransport::IServer*>(server->server);
}

// Runs the server's Process: accepts, drives every slot's handshake and
// turns the rest into events for `callback`.
transport_error_t process_server(transport_server_t* server, transport_server_callback callback, void* user);

}  // namespace kavri_transport

// Appends the listening socket and every in-use slot's socket at `position`
// while `room` allows: 3 for a null or closed server, 5 without room.
transport_error_t internal_server_get_wait_objects(transport_server_t* server, int room, pollfd* position,
                                                   int* count);
