// Network namespaces for tests (as root): the loopback interface of the
// current namespace brought up, and a namespace of the calling thread's own,
// whose loopback starts down.
#pragma once

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace kavri_test {

// Brings "lo" up with multicast on; false when it cannot.
inline bool loopback_up() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP | IFF_MULTICAST;
  up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  close(fd);
  return up;
}

// Moves the calling thread (only) into a new network namespace; false when
// it cannot. Sockets it opens afterwards live there.
inline bool thread_into_own_network() { return unshare(CLONE_NEWNET) == 0; }

}  // namespace kavri_test
