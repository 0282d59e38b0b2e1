#include "browser/filebrowser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kavri/kavri_orv.h"
#include "research/kavri_orv_internal.h"

namespace {

// One poll reads at most kReadsPerPoll reads of kReadSize bytes: far more
// than a list of addresses holds, and still a fraction of a millisecond.
constexpr size_t kReadSize = 4096;
constexpr int kReadsPerPoll = 16;

// Opens the file for reading without blocking (a named pipe without a writer
// would block the open); -1 and one log line for anything but a regular file.
// A missing file is not reported.
int open_regular_file(const char* path) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) log_message(1, "File browser cannot open %s: %s", path, strerror(errno));
    return -1;
  }
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    log_message(1, "File browser reads no addresses from %s: not a regular file", path);
    close(fd);
    return -1;
  }
  return fd;
}

void end_line(filebrowser_t* browser) {
  if (!browser->skipping) {
    browser->line[browser->line_length] = '\0';
    browser->found(browser->line, kFileBrowserName);
  }
  browser->line_length = 0;
  browser->skipping = false;
  ++browser->line_number;
}

// Adds bytes of the current line (no line feed among them).
void add_to_line(filebrowser_t* browser, const char* bytes, size_t length) {
  if (browser->skipping || length == 0) return;
  if (length > kEyeTrackerAddressMaxLength - browser->line_length) {
    log_message(1, "File browser skipped line %zu of %s: longer than the %zu characters an address can have",
                browser->line_number, browser->path, kEyeTrackerAddressMaxLength);
    browser->skipping = true;
    browser->line_length = 0;
    return;
  }
  memcpy(browser->line + browser->line_length, bytes, length);
  browser->line_length += length;
}

void take_bytes(filebrowser_t* browser, const char* bytes, size_t length) {
  const char* const end = bytes + length;
  while (bytes < end) {
    const auto* feed = static_cast<const char*>(memchr(bytes, '\n', end - bytes));
    add_to_line(browser, bytes, (feed ? feed : end) - bytes);
    if (!feed) return;
    end_line(browser);
    bytes = feed + 1;
  }
}

int filebrowser_poll(void* record, int) {
  auto* browser = static_cast<filebrowser_t*>(record);
  if (browser->fd < 0) return KAVRI_ORV_STATUS_OK;
  char bytes[kReadSize];
  for (int reads = 0; reads < kReadsPerPoll; ++reads) {
    const ssize_t got = read(browser->fd, bytes, sizeof bytes);
    // The end of the file for now (lines appended later are read by a later
    // poll), or a failed read, which the next poll tries again.
    if (got <= 0) break;
    take_bytes(browser, bytes, static_cast<size_t>(got));
  }
  return KAVRI_ORV_STATUS_OK;
}

}  // namespace

filebrowser_t* filebrowser_create(browser_found_callback found, const char* path) {
  auto* browser = static_cast<filebrowser_t*>(calloc(1, sizeof(filebrowser_t)));
  if (!browser) return nullptr;
  browser->path = path;
  browser->poll = filebrowser_poll;
  browser->found = found;
  browser->line_number = 1;
  browser->fd = open_regular_file(path);
  return browser;
}

void filebrowser_destroy(filebrowser_t* browser) {
  if (!browser) return;
  if (browser->fd >= 0) close(browser->fd);
  free(browser);
}
