// A firmware-upgrade library of our own for the tests: the five functions of
// "libkavri_firmware_upgrade.so", scripted by the test and keeping a call
// log. The test opens the stub's file itself (the same file the research
// layer loads), so script and log survive the layer's load and free around
// each operation; it reaches them through kavri_fwupgrade_stub_state.
//
// Call log lines: "create <address>", "destroy", "tracker metadata",
// "package metadata <first> <second>", "upgrade <first> <second>". The
// package values are texts here.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "research/firmware_upgrade_library.h"

namespace kavri_test {

enum FwStubFunction { fw_create, fw_destroy, fw_upgrade, fw_tracker_metadata, fw_package_metadata, fw_function_count };

struct FwStubState {
  std::mutex mutex;
  int results[fw_function_count] = {};
  kavri_fwupgrade_metadata_t tracker{};
  // By the package's first value; any other package has the tracker's metadata.
  std::map<std::string, kavri_fwupgrade_metadata_t> packages;
  // Sent to the log record when a context is created.
  std::vector<std::string> messages;
  std::vector<std::string> calls;
  int contexts_open = 0;

  void reset() {
    std::lock_guard lock(mutex);
    for (int& result : results) result = 0;
    tracker = metadata("model", "generation", "1.2.3");
    packages.clear();
    messages.clear();
    calls.clear();
    contexts_open = 0;
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mutex);
    return calls;
  }
  static kavri_fwupgrade_metadata_t metadata(const std::string& first, const std::string& second,
                                             const std::string& version) {
    kavri_fwupgrade_metadata_t m{};
    first.copy(m.first, sizeof m.first - 1);
    second.copy(m.second, sizeof m.second - 1);
    version.copy(m.firmware_version, sizeof m.firmware_version - 1);
    return m;
  }
};

using FwStubStateFunction = FwStubState* (*)();
inline constexpr const char* fw_stub_state_name = "kavri_fwupgrade_stub_state";

}  // namespace kavri_test
