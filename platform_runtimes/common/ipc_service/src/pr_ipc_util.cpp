/*
 * Carries log lines, log files and result codes between the platform module, the PRP layers and
 * the service's callers, and adds small process, text and time helpers. Log lines take one path:
 * logf formats the service's own, the bridges take finished text from the lower layers, and both
 * end in send_line, which adds tag and thread id. Log files go the other way through
 * pm_get_pris_log, which wraps the module's receiver in one of the service's shape. The functions
 * that name results share one buffer per thread for values they don't know.
 */
#include "platform_runtimes/common/ipc_service/src/pr_ipc_util.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

namespace pr_ipc_util {

unsigned long get_current_thread_id() { return static_cast<unsigned long>(pthread_self()); }

// Walks the kept spans in address order and zeroes the gaps between them, then the tail. With a
// record of 100 bytes and spans at 40 to 60 and 10 to 20, it clears 0 to 10, 20 to 40 and 60 to
// 100. Without the sort, the cursor would pass 10 to 20 and wipe it.
void clear_except_t::clear(void* record, size_t size) {
  auto* const begin = static_cast<unsigned char*>(record);
  auto* const end = begin + size;
  std::sort(kept_, kept_ + count_, [](const span_t& a, const span_t& b) { return a.begin < b.begin; });
  unsigned char* cleared = begin;  // everything before it is zero or kept
  for (int i = 0; i < count_; ++i) {
    const span_t& kept = kept_[i];
    // Only members of this record count.
    if (kept.begin < begin || kept.begin + kept.size > end) continue;
    if (kept.begin > cleared) std::memset(cleared, 0, static_cast<size_t>(kept.begin - cleared));
    // The maximum matters when one span lies inside another: after 10 to 50, a span at 20 to 30
    // would pull the cursor back to 30 and clear kept bytes.
    cleared = std::max(cleared, const_cast<unsigned char*>(kept.begin) + kept.size);
  }
  if (end > cleared) std::memset(cleared, 0, static_cast<size_t>(end - cleared));
}

bool get_uuid(char* buffer, size_t size) {
  if (!buffer || size == 0) return true;
  std::memset(buffer, 0, size);
  constexpr size_t kUuidLength = 36;
  // The text is 36 characters and needs a NUL, so the kernel's form is used from 37 bytes on; a
  // smaller buffer gets the generated text, cut by snprintf.
  if (size > kUuidLength) {
    const int fd = open("/proc/sys/kernel/random/uuid", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      const ssize_t got = read(fd, buffer, kUuidLength);
      close(fd);
      if (got > 0) {
        buffer[kUuidLength] = '\0';
        return true;
      }
      // A failed read leaves the buffer blank again before the text is generated below.
      std::memset(buffer, 0, size);
    }
  }
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  srand(static_cast<unsigned>(now.tv_nsec + time(nullptr)));
  const unsigned r1 = static_cast<unsigned>(rand());
  const unsigned r2 = static_cast<unsigned>(rand());
  const unsigned r3 = static_cast<unsigned>(rand());
  const unsigned r4 = static_cast<unsigned>(rand());
  const unsigned thread = static_cast<unsigned>(syscall(SYS_gettid));
  // The masks set the version and variant digits: r3 = 0x12345 gives 0x345 | 0x4000 = 0x4345, and
  // r2 lands between 0x8000 and 0xbffe, so its group starts with 8, 9, a or b. The process id and
  // r1 together form the last 12 digits.
  snprintf(buffer, size, "%08x-%04x-%04x-%04x-%08x%04x", r4, thread & 0xffff, (r3 & 0xfff) | 0x4000,
           r2 % 0x3fff + 0x8000, static_cast<unsigned>(getpid()), r1 % 0xffff);
  return true;
}

}  // namespace pr_ipc_util

namespace pris {

namespace {

// "[tag] [ThreadID=id] text" to the callback.
void send_line(const pris_log_t* log, pris_log_level_t level, const char* tag, const char* text) {
  // Neither log nor callback is checked here; bridge and logf do that first. A line that is too
  // long is cut and still sent, since only a negative result stops it.
  char line[1024];
  if (snprintf(line, sizeof line, "[%s] [ThreadID=%lx] %s", tag ? tag : "", pr_ipc_util::get_current_thread_id(),
               text) < 0)
    return;
  log->callback(log->user_data, level, line);
}

void bridge(const char* tag, logging_level level, void* context, const char* message) {
  const auto* log = static_cast<const pris_log_t*>(context);
  if (!log || !log->callback || !message) return;
  // The text is passed as an argument of a fixed format, so a percent sign in it stays plain text.
  send_line(log, map_log_level(level), tag, message);
}

// The text stays valid until the same thread asks for another unknown value, from whichever of the
// naming functions. Two such results in one log line would therefore show the same text.
const char* undefined(const char* format, unsigned value) {
  thread_local char text[64];
  snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

pris_log_level_t map_log_level(int level) {
  switch (level) {
    case 1:
      return PRIS_LOG_LEVEL_WARNING;
    case 2:
      return PRIS_LOG_LEVEL_INFO;
    case 3:
    case 4:
      return PRIS_LOG_LEVEL_DEBUG;
    default:
      return PRIS_LOG_LEVEL_ERROR;
  }
}

void logf(const pris_log_t* log, pris_log_level_t level, const char* tag, const char* file, const char* function,
          int line, const char* format, ...) {
  // File and function are printed with %s below, so a missing one drops the line instead of
  // reaching snprintf.
  if (!log || !log->callback || !file || !function) return;
  char message[512];
  message[0] = '\0';
  va_list args;
  va_start(args, format);
  // A message that can't be formatted becomes empty, and the line still goes out with its place in
  // the source.
  if (vsnprintf(message, sizeof message, format, args) < 0) message[0] = '\0';
  va_end(args);
  char placed[1024];
  if (snprintf(placed, sizeof placed, "%s(%i): \"%s\" in function \"%s\"", file, line, message, function) < 0) return;
  send_line(log, level, tag, placed);
}

void prp_log_to_pris_log(logging_level level, void* context, const char*, const char* message, logging_tag_list,
                         const logging_metadata*) {
  bridge("PRP", level, context, message);
}

void common_log_to_pris_log(logging_level level, void* context, const char*, const char* message, logging_tag_list,
                            const logging_metadata*) {
  bridge("PRP", level, context, message);
}

void platmod_log_to_pris_log(platmod_log_level_t level, const char* text, void* service) {
  bridge("PLATMOD", static_cast<logging_level>(level), service, text);
}

namespace {

// Lives on the stack of pm_get_pris_log, so get_log_files has to call the receiver before it
// returns.
struct log_files_context_t {
  platmod_log_file_receiver_t receiver;
  void* context;
};

// The service's list in the module's shape, for the module's receiver.
void log_file_receiver(const pris_log_file_list_t* list, void* user) {
  const auto* target = static_cast<const log_files_context_t*>(user);
  // A missing list, a missing array and a count of 0 all end as no allocation, which shares the
  // empty answer with a failed one.
  const uint32_t count = list && list->files ? list->count : 0;
  platmod_log_file_t* files = count ? new (std::nothrow) platmod_log_file_t[count] : nullptr;
  if (!files) {
    const platmod_log_file_list_t empty{0, nullptr};
    return target->receiver(&empty, target->context);
  }
  for (uint32_t i = 0; i < count; ++i) {
    const pris_log_file_t& file = list->files[i];
    const size_t length = strnlen(file.name, sizeof file.name);
    // strnlen bounds a name without a NUL: one that fills all 256 bytes has length 256 and is cut
    // to make room for the terminator.
    const size_t kept = length < PLATMOD_LOG_FILE_NAME_CAPACITY ? length : PLATMOD_LOG_FILE_NAME_CAPACITY - 1;
    std::memcpy(files[i].name, file.name, kept);
    files[i].name[kept] = '\0';
    files[i].data = reinterpret_cast<const void*>(static_cast<uintptr_t>(file.value_1));
    files[i].size = file.value_2;
  }
  const platmod_log_file_list_t copy{count, files};
  target->receiver(&copy, target->context);
  // The copy ends with the call, so the module's receiver has to copy what it wants to keep.
  delete[] files;
}

}  // namespace

// The module's user_data is read as a pris_log_t, so it must point to one or to a record that
// begins with one.
void pm_get_pris_log(platmod_logging_t* logging, platmod_log_file_receiver_t receiver, void* context) {
  const auto* log = logging ? static_cast<const pris_log_t*>(logging->user_data) : nullptr;
  if (!log || !receiver) return;
  if (log->get_log_files) {
    log_files_context_t target{receiver, context};
    return log->get_log_files(log, log_file_receiver, &target);
  }
  const platmod_log_file_list_t empty{0, nullptr};
  receiver(&empty, context);
}

const char* string_from_platmod_error(platmod_error_t error) {
  static const char* const kNames[] = {
      "PLATMOD_ERROR_INTERNAL",           "PLATMOD_ERROR_INVALID_PARAMETER",      "PLATMOD_ERROR_NOT_SUPPORTED",
      "PLATMOD_ERROR_NOT_AVAILABLE",      "PLATMOD_ERROR_ALREADY_SUBSCRIBED",     "PLATMOD_ERROR_NOT_SUBSCRIBED",
      "PLATMOD_ERROR_CONNECTION_FAILED",  "PLATMOD_ERROR_CALIBRATION_IN_PROGRESS", "PLATMOD_ERROR_CALIBRATION_NOT_STARTED",
      "PLATMOD_ERROR_OPERATION_FAILED"};
  // The table starts at error 1, so 0 (success) comes out as "Undefined platmod error (0x0)."
  if (error >= 1 && error <= 10) return kNames[error - 1];
  return undefined("Undefined platmod error (0x%x).", error);
}

prp_error_enum_t prp_error_from_platmod(platmod_error_t error) {
  static constexpr prp_error_enum_t kTable[] = {
      PRP_ERROR_ENUM_NO_ERROR,           PRP_ERROR_ENUM_INTERNAL,          PRP_ERROR_ENUM_INVALID_PARAMETER,
      PRP_ERROR_ENUM_NOT_SUPPORTED,      PRP_ERROR_ENUM_NOT_AVAILABLE,     PRP_ERROR_ENUM_NO_ERROR,
      PRP_ERROR_ENUM_NO_ERROR,           PRP_ERROR_ENUM_CONNECTION_FAILED_DRIVER, PRP_ERROR_ENUM_CALIBRATION_INPROGRESS,
      PRP_ERROR_ENUM_CALIBRATION_NOT_STARTED, PRP_ERROR_ENUM_OPERATION_FAILED};
  // Indexed by the code itself, 0 included, unlike the table of names: 7 gives the driver's
  // connection failure, 5 and 6 give no error, 11 gives internal.
  return error <= 10 ? kTable[error] : PRP_ERROR_ENUM_INTERNAL;
}

bool get_process_path(char* buffer, size_t size, uint32_t process_id) {
  if (!buffer) return false;
  char link[64];
  snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(process_id));
  char path[4096];
  const ssize_t length = readlink(link, path, sizeof path - 1);
  // readlink writes no NUL, so the length must stay below the buffer size: a path of 20 characters
  // needs 21 bytes. On failure the buffer is left as it was.
  if (length <= 0 || static_cast<size_t>(length) >= size) return false;
  std::memcpy(buffer, path, static_cast<size_t>(length));
  buffer[length] = '\0';
  return true;
}

// With size 3, "/usr/bin/app" gives "ap" and 2. A result of 0 from an unknown process leaves the
// buffer unwritten.
size_t platform_get_process_name_utf8(uint32_t process_id, char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  char path[4096];
  if (!get_process_path(path, sizeof path, process_id)) return 0;
  const char* slash = std::strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  const size_t length = strnlen(name, size - 1);
  std::memcpy(buffer, name, length);
  buffer[length] = '\0';
  return length;
}

void msleep(uint32_t milliseconds) {
  timespec delay{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  // nanosleep puts the time left back into delay, so a sleep broken by a signal goes on with the
  // rest and doesn't start over.
  while (nanosleep(&delay, &delay) != 0) {
  }
}

int platform_string_compare(const wchar_t* first, const wchar_t* second, bool ignore_case) {
  return ignore_case ? wcscasecmp(first, second) : wcscmp(first, second);
}

void convert_to_wchar(const char* source, wchar_t* target, size_t count) {
  if (!target || count == 0) return;
  size_t i = 0;
  for (; source && i + 1 < count; ++i) {
    uint16_t unit;
    // Copied by bytes because the source is a char pointer and need not be aligned for 16-bit
    // reads.
    std::memcpy(&unit, source + 2 * i, sizeof unit);
    if (unit == 0) break;
    target[i] = static_cast<wchar_t>(unit);
  }
  target[i] = L'\0';
}

// The new value comes before the expected one. True means swapped; on failure the value found
// stays in the local copy of `expected` and the caller doesn't see it.
bool atomic_compare_and_swap_pointer(void** target, void* value, void* expected) {
  return __atomic_compare_exchange_n(target, &expected, value, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

// Success has no name of its own and falls to the default, as "Undefined pris error (0x0)."
const char* string_from_pris_error(pris_error_t error) {
  switch (error) {
    case PRIS_ERROR_INVALID_PARAMETER:
      return "PRIS_ERROR_INVALID_PARAMETER";
    case PRIS_ERROR_ALLOCATION_FAILED:
      return "PRIS_ERROR_ALLOCATION_FAILED";
    case PRIS_ERROR_INTERNAL:
      return "PRIS_ERROR_INTERNAL";
    default:
      return undefined("Undefined pris error (0x%x).", error);
  }
}

const char* string_from_transport_error(int error) {
  static const char* const kNames[] = {"TRANSPORT_ERROR_INTERNAL",          "TRANSPORT_ERROR_TIMED_OUT",
                                       "TRANSPORT_ERROR_INVALID_PARAMETER", "TRANSPORT_ERROR_CONNECTION_FAILED",
                                       "TRANSPORT_ERROR_BUFFER_TOO_SMALL",  "TRANSPORT_ERROR_OPERATION_ABORTED"};
  if (error >= 1 && error <= 6) return kNames[error - 1];
  return undefined("Undefined transport error (0x%x).", static_cast<unsigned>(error));
}

}  // namespace pris
