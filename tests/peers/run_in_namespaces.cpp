// Runs a program in network and mount namespaces of its own (as root):
//   run_in_namespaces <program> [arguments...]
// See tests/support/network_namespace.h. Fails loudly when the namespaces
// cannot be made.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/support/network_namespace.h"

namespace {

[[noreturn]] void fail(const char* step) {
  std::fprintf(stderr, "run_in_namespaces: %s failed: %s (the tests that start peers need root and unshare)\n",
               step, std::strerror(errno));
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <program> [arguments...]\n", argv[0]);
    return 2;
  }
  if (const char* step = kavri_test::enter_own_namespaces()) fail(step);
  execvp(argv[1], argv + 1);
  fail(argv[1]);
}
