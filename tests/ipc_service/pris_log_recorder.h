// Records what the service hands its log sink, for the service's tests.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform_runtimes/common/ipc_service/src/pr_ipc_service.h"

namespace kavri_test {

struct PrisLine {
  pris_log_level_t level;
  std::string text;
};

class PrisLogRecorder {
 public:
  pris_log_t log() { return {record, nullptr, this}; }
  std::vector<PrisLine> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // Lines whose text holds `part` ("message" in quotes matches the message alone).
  size_t count(const std::string& part) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::count_if(lines_.begin(), lines_.end(),
                         [&](const PrisLine& line) { return line.text.find(part) != std::string::npos; });
  }
  // The level of the first line holding `part`, or -1.
  int level_of(const std::string& part) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const PrisLine& line : lines_)
      if (line.text.find(part) != std::string::npos) return static_cast<int>(line.level);
    return -1;
  }
  // Waits until `times` lines hold `part`; false after the deadline.
  bool wait_for(const std::string& part, size_t times = 1,
                std::chrono::milliseconds deadline = std::chrono::seconds(20)) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, deadline, [&] {
      return static_cast<size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const PrisLine& line) {
               return line.text.find(part) != std::string::npos;
             })) >= times;
    });
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  static void record(void* user, pris_log_level_t level, const char* text) {
    auto* self = static_cast<PrisLogRecorder*>(user);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.push_back({level, text});
    self->arrived_.notify_all();
  }
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<PrisLine> lines_;
};

// A message text as the service words it: quoted, as logf places it.
inline std::string quoted(const std::string& message) { return "\"" + message + "\""; }

}  // namespace kavri_test
