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
// Lines are read as people write them on any system: spaces, tabs and a "\r"
// around an address, and a byte-order mark at the start of the file, are not
// part of it; a blank line is nothing; a line that is no URL of a scheme this
// library serves (a comment such as "# lab 2") is skipped with one log line.
// A line is an address once its line feed has arrived, or, for a last line
// without one, once the file has stopped growing for a while (never while a
// writer may still be in the middle of it); when such a line grows later, the
// whole line is offered again. A line longer than an address can be is
// skipped whole, with one log line, never cut into pieces that would each
// become an address. A file rewritten in place is read again from its start,
// never from the middle of a line: one shorter than what was read, one written
// again (a new modification time) at the same length or with other bytes in
// what was read, and one with other bytes where reading goes on. In a file
// longer than one poll reads, only those last bytes are compared. Written
// again with the same text, it offers its trackers again: that is how a lab
// brings back a tracker that was lost. One replaced by renaming is not seen,
// as the browser keeps the file it opened.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "browser/browser.h"
#include "research/eyetrackercache.h"

// Where the browser is in the file; all zero at its start.
struct filebrowser_reading_t {
  off_t offset;      // of the next byte to read
  off_t line_start;  // of the first byte of the line being read
  char last_byte;    // the byte before offset, as read
  uint64_t hash;     // FNV-1a of the bytes before offset, as read
  // The file's modification time that covers every byte read: taken before
  // the reads, or after them when they went past the length seen before (a
  // writer appended meanwhile). A rewrite sets another.
  timespec modified;
  size_t bom_bytes;  // of a byte-order mark at the file's start, matched so far
  // The line being read, from its first byte that is no space, tab or "\r";
  // the ones after its last other byte are held behind line_length, counted
  // in blanks, until another byte makes them part of the line.
  char line[kEyeTrackerAddressMaxLength + 1];
  size_t line_length;
  size_t blanks;
  size_t lines_ended;  // the line being read is number lines_ended + 1
  bool skipping;       // the line is too long to be an address: dropped up to its line feed
  bool offered;        // the line as it stands went to the found callback (a last line without a line feed)
};

struct filebrowser_t {
  browser_poll_function poll;
  int fd;  // -1: no regular file was opened, the browser is idle
  browser_found_callback found;
  const char* path;  // the caller's text, for the log; kept until destroy
  filebrowser_reading_t reading;
  // The file's size and modification time at the end of the last poll, and
  // since when (monotonic ms) they have not changed.
  bool seen;
  off_t seen_size;
  timespec seen_modified;
  uint64_t unchanged_since_ms;
};

inline constexpr const char* kFileBrowserName = "File browser";

// The path is kept, not copied, until the browser is destroyed.
filebrowser_t* filebrowser_create(browser_found_callback found, const char* path);
void filebrowser_destroy(filebrowser_t* browser);

// How long, in ms, the file must have stopped growing before a last line
// without a line feed is taken, from the next poll on (0 keeps the library's
// 3000 ms); tests shorten or lengthen it.
void filebrowser_set_last_line_wait_ms(int wait_ms);

// How the browser reads the file's size and modification time, from the next
// poll on (NULL keeps fstat); tests put a writer between a poll's look and
// its reads.
using filebrowser_stat_function = int (*)(int fd, struct stat* status);
void filebrowser_set_stat_function(filebrowser_stat_function stat_file);
