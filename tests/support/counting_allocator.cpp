/*
 * Wraps malloc and free with atomic counters and a failure budget, all kept in the object passed
 * as context.
 */
#include "tests/support/counting_allocator.h"

#include <malloc.h>

#include <cstdlib>

namespace kavri_test {

void* CountingAllocator::allocate(void* context, size_t size) {
  auto* self = static_cast<CountingAllocator*>(context);
  if (self->budget_ >= 0 && self->budget_-- == 0) {
    // The decrement took 0 to -1, which means never fail; restoring 0 keeps later allocations
    // failing.
    self->budget_ = 0;
    return nullptr;
  }
  void* block = std::malloc(size ? size : 1);
  if (!block) return nullptr;
  ++self->allocations_;
  const size_t held = self->live_bytes_ += malloc_usable_size(block);
  size_t peak = self->peak_bytes_;
  // A failed exchange reloads peak, so the loop ends once another thread has stored a higher one.
  while (held > peak && !self->peak_bytes_.compare_exchange_weak(peak, held)) {
  }
  return block;
}

void CountingAllocator::release(void* context, void* block) {
  if (!block) return;
  auto* self = static_cast<CountingAllocator*>(context);
  ++self->releases_;
  self->live_bytes_ -= malloc_usable_size(block);
  std::free(block);
}

}  // namespace kavri_test
