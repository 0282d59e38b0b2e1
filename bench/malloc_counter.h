// Counts calls of the C heap's allocation functions in this process, so that
// benchmarks can report allocations per iteration.
#pragma once

#include <cstddef>

namespace kavri_bench {

size_t heap_allocations();

// Allocations made by one thread of the process (its kernel thread id, as
// /proc/self/task lists it) from this call on; 0 stops counting.
void count_thread_allocations(int tid);
size_t thread_allocations();

// Sets counters["allocs_per_iter"] from the allocations made since `start`.
template <class State>
void report_allocations(State& state, size_t start) {
  state.counters["allocs_per_iter"] =
      static_cast<double>(heap_allocations() - start) / static_cast<double>(state.iterations());
}

}  // namespace kavri_bench
