// Runs a program in network and mount namespaces of its own (as root):
//   run_in_namespaces <program> [arguments...]
// Loopback comes up with multicast on, and the runtime directory (/run, where
// the bus and the zero-configuration daemon keep their sockets and pid files)
// is a private tmpfs. So a test's daemons, multicast, abstract sockets and
// loopback ports are its own. Fails loudly when the namespaces cannot be made.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/support/network_namespace.h"

namespace {

[[noreturn]] void fail(const char* step) {
  std::fprintf(stderr, "run_in_namespaces: %s failed: %s (the browser tests need root and unshare)\n", step,
               std::strerror(errno));
  std::exit(1);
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
  if (!kavri_test::loopback_up()) fail("bringing loopback up");
  // The zero-configuration peer starts its daemons only where this was done.
  setenv("KAVRI_TEST_NAMESPACES", "1", 1);
  execvp(argv[1], argv + 1);
  fail(argv[1]);
}
