// Namespaces for tests and benchmarks (as root). A program that starts a peer
// runs in network and mount namespaces of its own: loopback up with multicast
// on, and a private tmpfs on the runtime directory (/run, where the bus and
// the zero-configuration daemon keep their sockets and pid files). So its
// daemons, multicast, abstract sockets and loopback ports are its own, and no
// other program on the machine (one that loads the library and browses every
// local service, say) can reach its peers.
#pragma once

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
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

// Moves the whole process into namespaces of its own, before it starts any
// thread; marks it with KAVRI_TEST_NAMESPACES=1 (the zero-configuration peer
// starts its daemons only there). Null on success, else the step that failed
// (errno tells why).
inline const char* enter_own_namespaces() {
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return "unshare of the network and mount namespaces";
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "making the mounts private";
  if (mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) return "mounting a tmpfs on /run";
  if (!loopback_up()) return "bringing loopback up";
  setenv("KAVRI_TEST_NAMESPACES", "1", 1);
  return nullptr;
}

// Moves the calling thread (only) into a new network namespace, whose
// loopback is down; false when it cannot. Sockets it opens afterwards live there.
inline bool thread_into_own_network() { return unshare(CLONE_NEWNET) == 0; }

}  // namespace kavri_test
