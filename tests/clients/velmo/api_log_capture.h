// An API context whose log callback records every line it is handed, and
// whose allocator counts what passes through it.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kavri/kavri.h"
#include "tests/support/counting_allocator.h"

namespace kavri_test {

struct ApiLogLine {
  kavri_log_level_t level;
  // Copied from the callback's pointer, so it stays readable after the callback returns.
  std::string text;
};

class ApiLogCapture {
 public:
  // May leave api null, so a test checks api before it uses the capture.
  ApiLogCapture() {
    const kavri_custom_alloc_t alloc{&allocator, CountingAllocator::allocate, CountingAllocator::release};
    const kavri_custom_log_t log{this, record};
    if (kavri_api_create(&api, &alloc, &log) != KAVRI_ERROR_NO_ERROR) api = nullptr;
  }
  ~ApiLogCapture() {
    // Runs in the destructor body, while the allocator, the mutex and the lines that the context
    // may still use exist.
    if (api) kavri_api_destroy(api);
  }
  // The context holds pointers to this object and its allocator, so the object must stay where it
  // was made.
  ApiLogCapture(const ApiLogCapture&) = delete;
  ApiLogCapture& operator=(const ApiLogCapture&) = delete;

  // Hands out a copy made under the lock, so a caller can walk it while other threads log.
  std::vector<ApiLogLine> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

  CountingAllocator allocator;
  kavri_api_t* api = nullptr;

 private:
  static void record(void* context, kavri_log_level_t level, const char* text) {
    auto* self = static_cast<ApiLogCapture*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.push_back({level, text});
  }

  mutable std::mutex mutex_;
  std::vector<ApiLogLine> lines_;
};

}  // namespace kavri_test
