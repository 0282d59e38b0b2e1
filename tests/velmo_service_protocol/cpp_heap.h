// Counts the C++ heap allocations (operator new) made by the calling thread,
// so a test can show that some code takes no memory from it. The program
// that links cpp_heap.cpp has every operator new and delete of its own,
// over malloc and free.
#pragma once

#include <cstddef>

namespace kavri_test {

size_t cpp_heap_allocations_of_this_thread();

}  // namespace kavri_test
