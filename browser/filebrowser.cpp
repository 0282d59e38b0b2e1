#include "browser/filebrowser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "clients/velmo/src/core/url_scheme.h"
#include "kavri/kavri_orv.h"
#include "research/kavri_orv_internal.h"
#include "research/kavri_time.h"

namespace {

// One poll reads at most kReadsPerPoll reads of kReadSize bytes: far more
// than a list of addresses holds, and still a fraction of a millisecond.
constexpr size_t kReadSize = 4096;
constexpr int kReadsPerPoll = 16;
constexpr off_t kPollBytes = static_cast<off_t>(kReadSize) * kReadsPerPoll;
// Well above the pauses of a writer that puts a line out in parts, and short
// beside the time a user waits for a tracker to be listed.
constexpr int kLastLineWaitMs = 3000;
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr size_t kByteOrderMarkLength = sizeof kByteOrderMark - 1;

std::atomic<int> last_line_wait_setting_ms{0};
std::atomic<filebrowser_stat_function> stat_function{fstat};

uint64_t last_line_wait_ms() {
  const int setting = last_line_wait_setting_ms.load();
  return static_cast<uint64_t>(setting > 0 ? setting : kLastLineWaitMs);
}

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

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Hands the line as it stands to the found callback, when it is an address
// of a scheme this library serves.
void offer_line(filebrowser_t* browser) {
  filebrowser_reading_t& reading = browser->reading;
  reading.offered = true;
  reading.line[reading.line_length] = '\0';
  if (!url_scheme_served(reading.line)) {
    log_message(1, "File browser skipped line %zu of %s: not a URL of a scheme this library serves",
                reading.lines_ended + 1, browser->path);
    return;
  }
  browser->found(reading.line, kFileBrowserName);
}

void end_line(filebrowser_t* browser) {
  filebrowser_reading_t& reading = browser->reading;
  if (!reading.skipping && reading.line_length > 0 && !reading.offered) offer_line(browser);
  reading.line_length = 0;
  reading.blanks = 0;
  reading.skipping = false;
  reading.offered = false;
  ++reading.lines_ended;
}

// Adds a byte of the current line (no line feed).
void add_to_line(filebrowser_t* browser, char c) {
  filebrowser_reading_t& reading = browser->reading;
  if (reading.skipping) return;
  if (is_blank(c)) {
    if (reading.line_length == 0) return;
    // Kept while there is room: a byte after them makes them the line's.
    if (reading.line_length + reading.blanks < kEyeTrackerAddressMaxLength)
      reading.line[reading.line_length + reading.blanks] = c;
    ++reading.blanks;
    return;
  }
  const size_t length = reading.line_length + reading.blanks + 1;
  if (length > kEyeTrackerAddressMaxLength) {
    log_message(1, "File browser skipped line %zu of %s: longer than the %zu characters an address can have",
                reading.lines_ended + 1, browser->path, kEyeTrackerAddressMaxLength);
    reading.skipping = true;
    return;
  }
  reading.line[length - 1] = c;
  reading.line_length = length;
  reading.blanks = 0;
  reading.offered = false;
}

// True when the byte is part of a byte-order mark at the start of the file.
// The part of a mark that the file does not complete belongs to its line.
bool take_byte_order_mark(filebrowser_t* browser, char c) {
  filebrowser_reading_t& reading = browser->reading;
  const auto at = static_cast<size_t>(reading.offset);
  if (at >= kByteOrderMarkLength || reading.bom_bytes != at) return false;
  if (c == kByteOrderMark[at]) {
    ++reading.bom_bytes;
    return true;
  }
  for (size_t i = 0; i < at; ++i) add_to_line(browser, kByteOrderMark[i]);
  return false;
}

// 64-bit FNV-1a, going on from `hash`.
uint64_t fnv1a(uint64_t hash, const char* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    hash ^= static_cast<unsigned char>(bytes[i]);
    hash *= 0x100000001b3u;
  }
  return hash;
}

constexpr uint64_t kFnv1aStart = 0xcbf29ce484222325u;

void take_bytes(filebrowser_t* browser, const char* bytes, size_t length) {
  filebrowser_reading_t& reading = browser->reading;
  reading.hash = fnv1a(reading.offset == 0 ? kFnv1aStart : reading.hash, bytes, length);
  for (size_t i = 0; i < length; ++i) {
    const char c = bytes[i];
    if (!take_byte_order_mark(browser, c)) {
      if (c == '\n')
        end_line(browser);
      else
        add_to_line(browser, c);
    }
    ++reading.offset;
    if (c == '\n') reading.line_start = reading.offset;
  }
  if (length > 0) reading.last_byte = bytes[length - 1];
}

bool byte_differs(int fd, off_t at, char expected) {
  char byte;
  return pread(fd, &byte, 1, at) == 1 && byte != expected;
}

// True when the bytes before `end` no longer hash to `expected`; false when
// they cannot be read (the next poll looks again).
bool hash_differs(int fd, off_t end, uint64_t expected) {
  char bytes[kReadSize];
  uint64_t hash = kFnv1aStart;
  for (off_t at = 0; at < end;) {
    const size_t want = static_cast<size_t>(std::min<off_t>(end - at, kReadSize));
    const ssize_t got = pread(fd, bytes, want, at);
    if (got <= 0) return false;
    hash = fnv1a(hash, bytes, static_cast<size_t>(got));
    at += got;
  }
  return hash != expected;
}

// True when the file no longer begins with the bytes read, compared whole
// while they are within what one poll reads; false beyond that.
bool bytes_read_changed(const filebrowser_t* browser) {
  const filebrowser_reading_t& reading = browser->reading;
  return reading.offset <= kPollBytes && hash_differs(browser->fd, reading.offset, reading.hash);
}

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// True when the file was rewritten in place since the last read: it is
// shorter than what was read, or the bytes where reading goes on (the last
// one read, the line feed before the line being read) have changed. Those
// bytes are the same in most rewrites (a file ending with a line feed still
// does), so a file written again since is also compared as a whole: at no
// greater length it cannot have been appended to, and a longer one no greater
// than a poll reads must begin with the bytes read.
bool rewritten(const filebrowser_t* browser, const struct stat& status) {
  const filebrowser_reading_t& reading = browser->reading;
  if (status.st_size < reading.offset) return true;
  if (reading.offset == 0) return false;
  if (byte_differs(browser->fd, reading.offset - 1, reading.last_byte)) return true;
  if (reading.line_start > 0 && byte_differs(browser->fd, reading.line_start - 1, '\n')) return true;
  if (same_time(status.st_mtim, reading.modified)) return false;
  if (status.st_size == reading.offset) return true;
  return bytes_read_changed(browser);
}

int64_t ms_between(const timespec& from, const timespec& to) {
  return (static_cast<int64_t>(to.tv_sec) - from.tv_sec) * 1000 + (to.tv_nsec - from.tv_nsec) / 1000000;
}

// True when everything the file holds was read and it has not grown for the
// wait: by the file's own modification time (a file stored long ago counts
// at once) or, should the wall clock have been set back, by what the polls
// saw on the monotonic clock.
bool stopped_growing(filebrowser_t* browser, const struct stat& status) {
  const uint64_t now_ms = get_time_ms();
  if (!browser->seen || status.st_size != browser->seen_size ||
      !same_time(status.st_mtim, browser->seen_modified)) {
    browser->seen = true;
    browser->seen_size = status.st_size;
    browser->seen_modified = status.st_mtim;
    browser->unchanged_since_ms = now_ms;
  }
  if (status.st_size != browser->reading.offset) return false;
  const uint64_t wait_ms = last_line_wait_ms();
  if (now_ms - browser->unchanged_since_ms >= wait_ms) return true;
  timespec wall;
  clock_gettime(CLOCK_REALTIME, &wall);
  return ms_between(status.st_mtim, wall) >= static_cast<int64_t>(wait_ms);
}

int filebrowser_poll(void* record, int) {
  auto* browser = static_cast<filebrowser_t*>(record);
  if (browser->fd < 0) return KAVRI_ORV_STATUS_OK;
  const filebrowser_stat_function stat_file = stat_function.load();
  struct stat before;
  if (stat_file(browser->fd, &before) != 0) return KAVRI_ORV_STATUS_OK;
  if (rewritten(browser, before)) browser->reading = {};
  // As it was before the reads: a writer that goes on meanwhile changes it.
  browser->reading.modified = before.st_mtim;
  char bytes[kReadSize];
  bool at_end = false;
  for (int reads = 0; reads < kReadsPerPoll; ++reads) {
    const ssize_t got = pread(browser->fd, bytes, sizeof bytes, browser->reading.offset);
    // The end of the file for now (lines appended later are read by a later
    // poll), or a failed read, which the next poll tries again.
    if (got <= 0) {
      at_end = got == 0;
      break;
    }
    take_bytes(browser, bytes, static_cast<size_t>(got));
  }
  // Looked at after the reads: a writer that went on meanwhile shows.
  filebrowser_reading_t& reading = browser->reading;
  const bool appended_meanwhile = reading.offset > before.st_size;
  const bool line_pending = at_end && !reading.skipping && reading.line_length > 0 && !reading.offered;
  struct stat after;
  if (!(appended_meanwhile || line_pending) || stat_file(browser->fd, &after) != 0) return KAVRI_ORV_STATUS_OK;
  // Bytes appended after the look before the reads were read too: the time
  // they set is no rewrite, as long as the file still holds what was read.
  // One rewritten meanwhile keeps the earlier time, so the next poll reads it
  // again from its start.
  if (appended_meanwhile && !bytes_read_changed(browser)) reading.modified = after.st_mtim;
  if (line_pending && stopped_growing(browser, after)) offer_line(browser);
  return KAVRI_ORV_STATUS_OK;
}

}  // namespace

filebrowser_t* filebrowser_create(browser_found_callback found, const char* path) {
  auto* browser = static_cast<filebrowser_t*>(calloc(1, sizeof(filebrowser_t)));
  if (!browser) return nullptr;
  browser->path = path;
  browser->poll = filebrowser_poll;
  browser->found = found;
  browser->fd = open_regular_file(path);
  return browser;
}

void filebrowser_destroy(filebrowser_t* browser) {
  if (!browser) return;
  if (browser->fd >= 0) close(browser->fd);
  free(browser);
}

void filebrowser_set_last_line_wait_ms(int wait_ms) { last_line_wait_setting_ms.store(wait_ms); }

void filebrowser_set_stat_function(filebrowser_stat_function stat_file) {
  stat_function.store(stat_file ? stat_file : fstat);
}
