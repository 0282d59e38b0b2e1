// Captures what layers hand to a logging route, for tests to inspect.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "logging/logging_route.h"

namespace kavri_test {

struct LogEntry {
  logging_level level;
  std::string tag;
  std::string message;
  std::vector<std::string> tags;
  std::vector<std::pair<std::string, std::string>> metadata;

  // Value of a metadata key, or "" when absent.
  std::string meta(const std::string& key) const;
};

class LogRecorder {
 public:
  // A route whose function records into this recorder.
  logging_setup setup(const char* tag = "test");

  std::vector<LogEntry> entries() const;
  size_t size() const;
  void clear();

 private:
  static void record(logging_level level, void* context, const char* tag, const char* message,
                     logging_tag_list tags, const logging_metadata* metadata);

  mutable std::mutex mutex_;
  std::vector<LogEntry> entries_;
};

}  // namespace kavri_test
