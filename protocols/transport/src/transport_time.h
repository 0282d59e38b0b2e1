// Time-outs arrive in microseconds; the transport classes and poll take
// milliseconds in an int.
#pragma once

#include <climits>

namespace kavri_transport {

inline int to_ms(unsigned long timeout_us) {
  const unsigned long ms = timeout_us / 1000;
  return ms > static_cast<unsigned long>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

// A negative time-out stays negative: poll then waits without limit.
inline int to_ms(long timeout_us) {
  const long ms = timeout_us / 1000;
  if (ms > INT_MAX) return INT_MAX;
  return ms < INT_MIN ? INT_MIN : static_cast<int>(ms);
}

}  // namespace kavri_transport
