// The library initialised in a fresh current directory (where the file
// browser looks for "eyetrackers.txt"), with every log line it writes kept
// for the tests to wait on. Browser tests run in namespaces of their own
// (run_in_namespaces), so the local browser sees only their own peers.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "browser/filebrowser.h"
#include "kavri/kavri_orv.h"
#include "research/eyetracker.h"
#include "tests/support/unique_names.h"

namespace kavri_test {

class LogLines {
 public:
  static LogLines& instance() {
    static LogLines lines;
    return lines;
  }
  static void logger(int64_t, int, int, const char* text) {
    LogLines& self = instance();
    std::lock_guard lock(self.mutex_);
    self.lines_.emplace_back(text ? text : "");
    self.changed_.notify_all();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
  // Lines that begin with `prefix`.
  size_t count(const std::string& prefix) {
    std::lock_guard lock(mutex_);
    return count_locked(prefix);
  }
  // Waits until `n` lines begin with `prefix`; false at the deadline.
  bool wait_for(const std::string& prefix, size_t n = 1, int timeout_ms = 30000) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return count_locked(prefix) >= n; });
  }
  std::string dump() {
    std::lock_guard lock(mutex_);
    std::string text;
    for (const std::string& line : lines_) text += line + "\n";
    return text;
  }

 private:
  size_t count_locked(const std::string& prefix) const {
    size_t n = 0;
    for (const std::string& line : lines_) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// The line of a failed connection attempt to a tracker that `browser` found.
inline std::string failed_attempt(const std::string& browser, const std::string& address) {
  return browser + " failed to connect to eye tracker on " + address + " ";
}

// The addresses of the connected trackers, as kavri_orv_find_all_eyetrackers
// lists them; empty when the call fails.
inline std::vector<std::string> connected_addresses() {
  KavriOrvEyeTracker* trackers[8] = {};
  size_t count = 0;
  if (kavri_orv_find_all_eyetrackers(trackers, 8, &count) != KAVRI_ORV_STATUS_OK) return {};
  std::vector<std::string> addresses;
  for (size_t i = 0; i < count && i < 8; ++i) {
    char address[EYETRACKER_PROPERTY_SIZE];
    eyetracker_get_property(trackers[i], EYETRACKER_ADDRESS, address);
    addresses.emplace_back(address);
  }
  return addresses;
}

class BrowsersInDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(previous_, sizeof previous_), nullptr);
    ASSERT_EQ(chdir(directory_.path().c_str()), 0);
    log().clear();  // the lines of earlier tests of this program
  }
  void TearDown() override {
    if (kavri_orv_initialized) {
      EXPECT_EQ(kavri_orv_terminate(), KAVRI_ORV_STATUS_OK);
    }
    kavri_orv_logging_unsubscribe();
    filebrowser_set_last_line_wait_ms(0);
    EXPECT_EQ(chdir(previous_), 0);
  }
  void initialize() {
    ASSERT_EQ(kavri_orv_logging_subscribe(LogLines::logger), KAVRI_ORV_STATUS_OK);
    ASSERT_EQ(kavri_orv_initialize(), KAVRI_ORV_STATUS_OK);
  }
  // The text has reached the file when the call returns.
  void append_to_file(const std::string& name, const std::string& text) {
    std::ofstream file(directory_.file(name), std::ios::app);
    file << text;
  }
  void append_to_address_file(const std::string& text) { append_to_file("eyetrackers.txt", text); }
  // In place, as a shell's ">" does: the file keeps its inode.
  void rewrite_file(const std::string& name, const std::string& text) {
    std::ofstream file(directory_.file(name), std::ios::trunc);
    file << text;
  }
  std::string address_file() const { return directory_.file("eyetrackers.txt"); }
  static LogLines& log() { return LogLines::instance(); }

 private:
  TempDir directory_{"kavri-browser"};
  char previous_[4096] = {};
};

}  // namespace kavri_test
