// See failing_new.h. The replacements allocate through the throwing form, so
// that sanitizers see the same kind of allocation that delete releases.
#include "tests/support/failing_new.h"

#include <cstddef>
#include <new>

namespace {

thread_local long budget = -1;
thread_local bool failed = false;

void* allocate(std::size_t size, bool array) noexcept {
  if (budget >= 0 && budget-- == 0) {
    failed = true;
    return nullptr;
  }
  try {
    return array ? ::operator new[](size) : ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, false); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, true); }

namespace kavri_test {

void fail_nothrow_new_after(long n) {
  budget = n;
  failed = false;
}

bool nothrow_new_failed() { return failed; }

}  // namespace kavri_test
