// Internal part of the client interface, used by transport_wait.
#pragma once

#include <poll.h>

#include "protocols/transport/src/transport.h"

// Appends the client's socket at `position` while `room` allows: 3 for a null
// or closed client, 5 without room.
transport_error_t internal_client_get_wait_objects(transport_client_t* client, int room, pollfd* position,
                                                   int* count);
