// Internal part of the signal interface, used by transport_wait.
#pragma once

#include <poll.h>

#include "protocols/transport/src/transport.h"

// Appends the read end of the signal's pipe at `position` while `room`
// allows: 3 for a null or closed signal, 5 without room.
transport_error_t internal_signal_get_wait_objects(transport_signal_t* signal, int room, pollfd* position,
                                                   int* count);
