#include "tests/transport/transport_test_support.h"

namespace kavri_test {

int wait_descriptor(KavriTransport::IWaitObjectProvider& object) {
  pollfd entry{-1, 0, 0};
  int count = 0;
  if (object.GetWaitObjects(1, &entry, &count) != TRANSPORT_ERROR_NO_ERROR || count != 1) return -1;
  return entry.fd;
}

}  // namespace kavri_test
