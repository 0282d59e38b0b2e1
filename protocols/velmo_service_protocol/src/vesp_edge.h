// This layer's edge: what the FlatBuffers builder throws (it can only fail by
// throwing, when memory runs out) ends here and leaves as a result.
#pragma once

#include <utility>

namespace kavri::vesp {

// The body's result, or on_throw when the body throws.
template <class R, class F>
R vesp_edge(R on_throw, F&& body) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (...) {
    return on_throw;
  }
}

}  // namespace kavri::vesp
