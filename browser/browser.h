// What every browser record shares: it begins with its poll function, so the
// browser thread polls each record without knowing its kind; and the callback
// that takes each address a browser finds, with the browser's name.
#pragma once

// A research status; time-out in milliseconds.
using browser_poll_function = int (*)(void* record, int timeout_ms);
using browser_found_callback = void (*)(const char* address, const char* browser_name);

// Calls the poll function at the head of any browser record.
inline int browser_poll(void* record, int timeout_ms) {
  return (*static_cast<browser_poll_function*>(record))(record, timeout_ms);
}
