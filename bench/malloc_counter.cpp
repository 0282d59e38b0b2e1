#include "bench/malloc_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

// glibc's own entry points, so the replacements below can forward to them.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

namespace {
std::atomic<size_t> allocations{0};
}

namespace kavri_bench {
size_t heap_allocations() { return allocations.load(std::memory_order_relaxed); }
}  // namespace kavri_bench

extern "C" void* malloc(size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}

extern "C" void* calloc(size_t count, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}

extern "C" void* realloc(void* block, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(block, size);
}
