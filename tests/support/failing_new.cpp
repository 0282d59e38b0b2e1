// See failing_new.h. Every form allocates with malloc and every delete frees,
// so that sanitizers see matching pairs whichever form made a block.
#include "tests/support/failing_new.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// A countdown to one failure: left is the number of allocations that still succeed first, and -1
// means none is due.
struct Budget {
  long left = -1;
  bool failed = false;
};

// Per-thread state keeps a request on one thread from failing allocations on another. The hook
// below is shared by all threads, hence atomic.
thread_local Budget nothrow_budget;
thread_local Budget throwing_budget;
thread_local unsigned long allocations = 0;
std::atomic<void (*)()> failure_hook{nullptr};

// False when this allocation is the one asked to fail.
bool spend(Budget& budget) {
  // With left at 2, two calls succeed and bring it to 0; the third fails and leaves -1, so later
  // calls succeed again.
  if (budget.left < 0 || budget.left-- != 0) return true;
  budget.failed = true;
  // The budget is already disarmed and marked failed, so a hook that allocates does not trigger
  // the same failure again.
  if (void (*hook)() = failure_hook.load()) hook();
  return false;
}

void* allocate(std::size_t size) noexcept {
  ++allocations;
  // malloc(0) may return null, which the callers would take for lack of memory.
  return std::malloc(size ? size : 1);
}

void* allocate_or_throw(std::size_t size) {
  // The budget is spent before allocating, so a failure asked for is not counted as an allocation.
  if (!spend(throwing_budget)) throw std::bad_alloc();
  if (void* block = allocate(size)) return block;
  throw std::bad_alloc();
}

void* allocate_or_null(std::size_t size) noexcept { return spend(nothrow_budget) ? allocate(size) : nullptr; }

}  // namespace

void* operator new(std::size_t size) { return allocate_or_throw(size); }
void* operator new[](std::size_t size) { return allocate_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate_or_null(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate_or_null(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace kavri_test {

// Setting a new budget also clears the failed mark of the previous one.
void fail_nothrow_new_after(long n) { nothrow_budget = {n, false}; }
bool nothrow_new_failed() { return nothrow_budget.failed; }
void fail_new_after(long n) { throwing_budget = {n, false}; }
bool new_failed() { return throwing_budget.failed; }
void on_allocation_failure(void (*hook)()) { failure_hook.store(hook); }
unsigned long allocations_on_this_thread() { return allocations; }

}  // namespace kavri_test
