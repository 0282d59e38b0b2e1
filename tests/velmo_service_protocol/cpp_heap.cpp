#include "tests/velmo_service_protocol/cpp_heap.h"

#include <cstdlib>
#include <new>

// Every form the program may call, so that each block is freed by the family
// that allocated it (the sanitizers check that); the aligned forms stay the
// runtime's, a pair of their own.
namespace {

thread_local size_t allocations = 0;

void* allocate(size_t size) {
  ++allocations;
  return std::malloc(size ? size : 1);
}

void* allocate_or_throw(size_t size) {
  if (void* block = allocate(size)) return block;
  throw std::bad_alloc();
}

}  // namespace

namespace kavri_test {

size_t cpp_heap_allocations_of_this_thread() { return allocations; }

}  // namespace kavri_test

void* operator new(size_t size) { return allocate_or_throw(size); }
void* operator new[](size_t size) { return allocate_or_throw(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
