// The file browser: addresses, one per line, read from a text file that stays
// open, so each poll goes on where the previous one stopped and lines appended
// later are read too.
//
// The file is whatever an application's working directory holds, so it is
// read only when it is a regular file (a named pipe or a device would block
// or never end), opened without blocking; anything else leaves the browser
// idle, said once in the log. One poll reads a bounded amount, so the browser
// thread always gets back to the other browsers and to its stop condition.
//
// A line is an address only once its line feed has arrived: a line still
// being written waits for the next poll, and a last line without a line feed
// is never an address (it is taken once a line feed follows it). A line longer
// than an address can be is skipped whole, with one log line, never cut into
// pieces that would each become an address.
#pragma once

#include <cstddef>

#include "browser/browser.h"
#include "research/eyetrackercache.h"

struct filebrowser_t {
  browser_poll_function poll;
  int fd;  // -1: no regular file was opened, the browser is idle
  browser_found_callback found;
  const char* path;  // the caller's text, for the log; kept until destroy
  // The line read so far, without its line feed.
  char line[kEyeTrackerAddressMaxLength + 1];
  size_t line_length;
  size_t line_number;  // of the line being read, from 1
  bool skipping;       // the line is too long to be an address: dropped up to its line feed
};

inline constexpr const char* kFileBrowserName = "File browser";

// The path is kept, not copied, until the browser is destroyed.
filebrowser_t* filebrowser_create(browser_found_callback found, const char* path);
void filebrowser_destroy(filebrowser_t* browser);
