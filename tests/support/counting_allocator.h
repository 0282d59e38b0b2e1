// An allocator record (context, allocate(context, size), release(context,
// block)) that counts what passes through it and can be told to fail.
#pragma once

#include <atomic>
#include <cstddef>

namespace kavri_test {

class CountingAllocator {
 public:
  static void* allocate(void* context, size_t size);
  static void release(void* context, void* block);

  size_t allocations() const { return allocations_; }
  size_t releases() const { return releases_; }
  size_t live() const { return allocations_ - releases_; }
  // Bytes held now and the most held at once (as the C heap sized the blocks).
  size_t live_bytes() const { return live_bytes_; }
  size_t peak_bytes() const { return peak_bytes_; }
  // The next `n` allocations succeed, the ones after return null; -1: never fail.
  void fail_after(long n) { budget_ = n; }

 private:
  std::atomic<size_t> allocations_{0};
  std::atomic<size_t> releases_{0};
  std::atomic<long> budget_{-1};
  std::atomic<size_t> live_bytes_{0};
  std::atomic<size_t> peak_bytes_{0};
};

}  // namespace kavri_test
