// Anything a transport wait can watch hands out the descriptors to poll.
#pragma once

#include <poll.h>

#include "protocols/transport/src/transport_types.h"

namespace KavriTransport {

class IWaitObjectProvider {
 public:
  virtual ~IWaitObjectProvider() = default;
  // Appends {descriptor, POLLIN} entries at `array`, at most `max` of them,
  // and adds their number to `*count`: 3 for a closed object or null
  // arguments, 5 when `max` leaves no room.
  virtual transport_error_t GetWaitObjects(int max, pollfd* array, int* count) = 0;
};

}  // namespace KavriTransport
