/*
 * Maps blocks directly from the system while an atomic count follows successful mappings and
 * releases; an optional hook can refuse a size beforehand, which leaves the count unchanged.
 */
#include "research/mapped_memory.h"

#include <sys/mman.h>

#include <atomic>

namespace {
std::atomic<size_t> in_use{0};
std::atomic<bool (*)(size_t)> refusal{nullptr};
}  // namespace

void* mapped_memory_allocate(size_t size) {
  if (bool (*refuse)(size_t) = refusal.load(); refuse && refuse(size)) return nullptr;
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap reports failure as MAP_FAILED, which is not null.
  if (memory == MAP_FAILED) return nullptr;
  in_use += size;
  return memory;
}

void mapped_memory_release(void* memory, size_t size) {
  if (!memory) return;
  munmap(memory, size);
  in_use -= size;
}

size_t mapped_memory_in_use() { return in_use.load(); }

void mapped_memory_set_refusal(bool (*refuse)(size_t size)) { refusal.store(refuse); }
