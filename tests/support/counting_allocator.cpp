#include "tests/support/counting_allocator.h"

#include <cstdlib>

namespace kavri_test {

void* CountingAllocator::allocate(void* context, size_t size) {
  auto* self = static_cast<CountingAllocator*>(context);
  if (self->budget_ >= 0 && self->budget_-- == 0) {
    self->budget_ = 0;
    return nullptr;
  }
  void* block = std::malloc(size ? size : 1);
  if (block) ++self->allocations_;
  return block;
}

void CountingAllocator::release(void* context, void* block) {
  if (!block) return;
  ++static_cast<CountingAllocator*>(context)->releases_;
  std::free(block);
}

}  // namespace kavri_test
