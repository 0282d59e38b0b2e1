// Linked into every benchmark that starts a peer: before main (and before any
// thread) the program moves into network and mount namespaces of its own, as
// the tests that start peers run, so that no other program on the machine
// reaches its peers or loads them while it measures. Needs root; a program
// started by run_in_namespaces is already inside.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/support/network_namespace.h"

namespace {

[[maybe_unused]] const bool in_own_namespaces = [] {
  if (std::getenv("KAVRI_TEST_NAMESPACES")) return true;
  if (const char* step = kavri_test::enter_own_namespaces()) {
    std::fprintf(stderr, "benchmark: %s failed: %s (benchmarks that start peers need root and unshare)\n", step,
                 std::strerror(errno));
    std::exit(1);
  }
  return true;
}();

}  // namespace
