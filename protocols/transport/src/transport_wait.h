// One poll over any mix of signals, clients and servers.
#pragma once

#include "protocols/transport/src/transport.h"

namespace kavri_transport {

// Descriptors one wait polls at most; the array and its index table live on
// the waiting thread's stack.
inline constexpr int kMaxWaitDescriptors = 1024;

}  // namespace kavri_transport
