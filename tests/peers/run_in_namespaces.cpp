// Runs a program in network and mount namespaces of its own (as root):
//   run_in_namespaces <program> [arguments...]
// Loopback comes up with multicast on, and the runtime directory (/run, where
// the bus and the zero-configuration daemon keep their sockets and pid files)
// is a private tmpfs. So a test's daemons, multicast, abstract sockets and
// loopback ports are its own. Fails loudly when the namespaces cannot be made.
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void fail(const char* step) {
  std::fprintf(stderr, "run_in_namespaces: %s failed: %s (the browser tests need root and unshare)\n", step,
               std::strerror(errno));
  std::exit(1);
}

void loopback_up() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("socket for loopback");
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (ioctl(fd, SIOCGIFFLAGS, &request) != 0) fail("reading the loopback flags");
  request.ifr_flags |= IFF_UP | IFF_MULTICAST;
  if (ioctl(fd, SIOCSIFFLAGS, &request) != 0) fail("bringing loopback up");
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <program> [arguments...]\n", argv[0]);
    return 2;
  }
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) fail("unshare of the network and mount namespaces");
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("making the mounts private");
  if (mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) fail("mounting a tmpfs on /run");
  loopback_up();
  // The zero-configuration peer starts its daemons only where this was done.
  setenv("KAVRI_TEST_NAMESPACES", "1", 1);
  execvp(argv[1], argv + 1);
  fail(argv[1]);
}
