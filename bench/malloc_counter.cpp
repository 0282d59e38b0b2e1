/*
 * Replaces malloc, calloc and realloc with versions that count the call and forward it to glibc.
 * One counter covers the process, another only the thread whose kernel id is being watched.
 * Releases are not tracked, so the figures are numbers of calls, not live memory.
 */
#include "bench/malloc_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include <sys/syscall.h>
#include <unistd.h>

// glibc's own entry points, so the replacements below can forward to them.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

namespace {
std::atomic<size_t> allocations{0};
std::atomic<int> watched_tid{0};
std::atomic<size_t> watched_allocations{0};
thread_local int own_tid = 0;  // no constructor: safe inside malloc

void count_allocation() {
  allocations.fetch_add(1, std::memory_order_relaxed);
  const int watched = watched_tid.load(std::memory_order_relaxed);
  if (!watched) return;
  // The id costs a system call, so it is fetched once per thread and only while some thread is
  // watched.
  if (!own_tid) own_tid = static_cast<int>(syscall(SYS_gettid));
  if (own_tid == watched) watched_allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

namespace kavri_bench {
size_t heap_allocations() { return allocations.load(std::memory_order_relaxed); }
void count_thread_allocations(int tid) {
  // Zeroed before the new id is set, so the newly watched thread's first allocations are not
  // wiped.
  watched_allocations = 0;
  watched_tid = tid;
}
size_t thread_allocations() { return watched_allocations.load(std::memory_order_relaxed); }
}  // namespace kavri_bench

extern "C" void* malloc(size_t size) {
  count_allocation();
  return __libc_malloc(size);
}

extern "C" void* calloc(size_t count, size_t size) {
  count_allocation();
  return __libc_calloc(count, size);
}

extern "C" void* realloc(void* block, size_t size) {
  count_allocation();
  return __libc_realloc(block, size);
}
