// The C edge: exported functions are noexcept, so whatever the C++ below them
// throws (an allocation of the standard library, a caller's C++ allocator)
// ends here and leaves as the layer's internal error instead of terminating
// the caller's process.
#pragma once

#include <utility>

// The body's result, or on_throw when the body throws.
template <class R, class F>
R c_edge(R on_throw, F&& body) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (...) {
    return on_throw;
  }
}

// For the functions without a result: a throw is dropped.
template <class F>
void c_edge(F&& body) noexcept {
  try {
    std::forward<F>(body)();
  } catch (...) {
  }
}
