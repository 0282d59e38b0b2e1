// The stand-in firmware-upgrade library (see tests/peers/firmware_upgrade_stub.h).
// Built twice: once complete, once without kavri_fwupgrade_get_package_metadata.
#include <string>

#include "tests/peers/firmware_upgrade_stub.h"

using kavri_test::FwStubState;

struct kavri_fwupgrade_context_t {
  std::string address;
};

namespace {

// The one place where script and log live: the test gets this object through the exported
// accessor, and the library's functions write to the same one.
FwStubState& state() {
  // Freed with the library when the last handle goes.
  static FwStubState instance;
  // A static initialiser runs once, so the default script is set before anyone sees the object and
  // later calls leave the test's changes alone.
  static const bool ready = (instance.reset(), true);
  (void)ready;
  return instance;
}

// Reads the argument as a zero-terminated string, so package values passed by a test must be
// texts; null is logged as "(null)".
std::string text(const void* value) { return value ? static_cast<const char*>(value) : "(null)"; }

// Takes and releases the mutex itself. The mutex is not recursive, so callers must not hold it
// here and lock again afterwards if they need more of the state.
int logged(kavri_test::FwStubFunction function, const std::string& line) {
  FwStubState& s = state();
  std::lock_guard lock(s.mutex);
  s.calls.push_back(line);
  return s.results[function];
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) FwStubState* kavri_fwupgrade_stub_state() { return &state(); }

__attribute__((visibility("default"))) int kavri_fwupgrade_context_create(kavri_fwupgrade_context_t** context,
                                                                          const char* address, int,
                                                                          const kavri_fwupgrade_log_t* log) {
  // A scripted failure is still logged, but it sends no messages, counts no context and leaves
  // *context untouched.
  const int result = logged(kavri_test::fw_create, "create " + text(address));
  if (result != 0) return result;
  FwStubState& s = state();
  std::vector<std::string> messages;
  {
    // The messages are copied so that the log callback runs without the mutex; a callback that
    // reads the stub's log would otherwise deadlock.
    std::lock_guard lock(s.mutex);
    messages = s.messages;
    ++s.contexts_open;
  }
  for (const std::string& message : messages)
    if (log && log->function) log->function(log->context, message.c_str());
  *context = new kavri_fwupgrade_context_t{address};
  return 0;
}

__attribute__((visibility("default"))) int kavri_fwupgrade_context_destroy(kavri_fwupgrade_context_t* context) {
  {
    FwStubState& s = state();
    std::lock_guard lock(s.mutex);
    s.calls.push_back("destroy");
    --s.contexts_open;
  }
  delete context;
  return 0;
}

__attribute__((visibility("default"))) int kavri_fwupgrade_upgrade_firmware(kavri_fwupgrade_context_t*,
                                                                            const void* first, const void* second,
                                                                            int) {
  return logged(kavri_test::fw_upgrade, "upgrade " + text(first) + " " + text(second));
}

__attribute__((visibility("default"))) int kavri_fwupgrade_get_eye_tracker_metadata(
    kavri_fwupgrade_context_t*, kavri_fwupgrade_metadata_t* metadata) {
  // The metadata is filled in even when the scripted result is an error.
  const int result = logged(kavri_test::fw_tracker_metadata, "tracker metadata");
  std::lock_guard lock(state().mutex);
  *metadata = state().tracker;
  return result;
}

#ifndef KAVRI_STUB_WITHOUT_PACKAGE_METADATA
__attribute__((visibility("default"))) int kavri_fwupgrade_get_package_metadata(
    const void* first, const void* second, kavri_fwupgrade_metadata_t* metadata) {
  const int result = logged(kavri_test::fw_package_metadata, "package metadata " + text(first) + " " + text(second));
  FwStubState& s = state();
  std::lock_guard lock(s.mutex);
  // Only the first value selects the entry; the second one just appears in the log.
  const auto found = s.packages.find(text(first));
  *metadata = found != s.packages.end() ? found->second : s.tracker;
  return result;
}
#endif

}  // extern "C"
