// Every line the research interface hands the application (its own and the
// device engine's), with its level and when it came, for tests of what a run
// logs.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kavri/kavri_research.h"
#include "tests/research/tracker_fixture.h"

namespace kavri_test {

struct LoggedLine {
  int level;
  std::string text;
  std::chrono::steady_clock::time_point at;
};

// One recorder at a time: the research interface takes one logger.
class LogLines {
 public:
  LogLines() {
    std::lock_guard lock(mutex());
    lines().clear();
    kavri_research_logging_subscribe(record);
  }
  ~LogLines() { kavri_research_logging_unsubscribe(); }

  std::vector<LoggedLine> all() const {
    std::lock_guard lock(mutex());
    return lines();
  }
  size_t count(const char* part) const {
    const std::vector<LoggedLine> copy = all();
    return std::count_if(copy.begin(), copy.end(), [&](const LoggedLine& l) { return l.text.find(part) != std::string::npos; });
  }
  bool wait_for(const char* part, size_t n = 1) const {
    return eventually([&] { return count(part) >= n; });
  }
  std::vector<LoggedLine> errors() const {
    std::vector<LoggedLine> found;
    for (const LoggedLine& l : all())
      if (l.level == 0) found.push_back(l);
    return found;
  }
  static std::string dump(const std::vector<LoggedLine>& some) {
    std::string text;
    for (const LoggedLine& l : some) text += std::to_string(l.level) + " " + l.text + "\n";
    return text;
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<LoggedLine>& lines() {
    static std::vector<LoggedLine> l;
    return l;
  }
  static void record(int64_t, int, int level, const char* text) {
    std::lock_guard lock(mutex());
    lines().push_back({level, text ? text : "", std::chrono::steady_clock::now()});
  }
};

}  // namespace kavri_test
