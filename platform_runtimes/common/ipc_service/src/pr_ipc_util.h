// Logging and small utilities shared by every part of the service.
#pragma once

#include <cstdint>

#include <cstddef>

#include "logging/logging_route.h"
#include "platform_runtimes/common/ipc_service/src/pr_ipc_service.h"
#include "platform_runtimes/common/platform_module/platform_module.h"
#include "protocols/platform_runtime_protocol/src/prp_enums.h"
#include "sif/sif_posix.h"

namespace pr_ipc_util {

// The calling thread's POSIX thread id.
unsigned long get_current_thread_id();

// Holds a mutex for a scope; an absent mutex (a record built without one, or
// half-way through its creation) locks nothing.
class scoped_lock_t {
 public:
  explicit scoped_lock_t(sif_mutex* mutex) : mutex_(mutex) {
    if (mutex_) sif_mutex_lock(mutex_);
  }
  ~scoped_lock_t() {
    if (mutex_) sif_mutex_unlock(mutex_);
  }
  scoped_lock_t(const scoped_lock_t&) = delete;
  scoped_lock_t& operator=(const scoped_lock_t&) = delete;

 private:
  sif_mutex* mutex_;
};

// Two mutexes for a scope: the first, then the second; released the other way round.
class scoped_multilock_t {
 public:
  scoped_multilock_t(sif_mutex* first, sif_mutex* second) : first_(first), second_(second) {}

 private:
  scoped_lock_t first_;
  scoped_lock_t second_;
};

// Zeroes a record apart from the members kept: large storage that sets
// itself up when it is created, or whose entries are written before they
// are read (behind a count that starts at zero). A record of megabytes then
// costs the memory its bookkeeping needs, not a clear of every page. Members
// past the room for them are cleared with the rest.
class clear_except_t {
 public:
  template <typename Member>
  clear_except_t& keep(const Member& member) {
    if (count_ < kRoom) kept_[count_++] = {reinterpret_cast<const unsigned char*>(&member), sizeof member};
    return *this;
  }
  void clear(void* record, size_t size);

 private:
  struct span_t {
    const unsigned char* begin;
    size_t size;
  };
  static constexpr int kRoom = 32;
  span_t kept_[kRoom];
  int count_ = 0;
};

// A UUID text: the kernel's when the buffer holds more than 36 bytes and
// the kernel gives one, else one made from the clock and the C library's
// generator ("%08x-%04x-4xxx-yxxx-%08x%04x"), cut to the buffer. Always true.
bool get_uuid(char* buffer, size_t size);

// The loop of the service's threads: until a zero-timeout wait on `stop`
// succeeds, wait for `wake` and run `work`. Stopping signals `stop`, then
// `wake`, then joins.
template <typename Work>
void run_until_stopped(sif_event* stop, sif_event* wake, Work work) {
  while (sif_simp_event_timedwait(stop, 0, 0) != 0) {
    sif_simp_event_wait(wake, 0);
    work();
  }
}

}  // namespace pr_ipc_util

namespace pris {

// Module, common and PRP levels as the service's: 1 → 1, 2 → 2, 3 and 4 → 3,
// anything else → 0.
pris_log_level_t map_log_level(int level);

// Formats one line in three steps: the message (512 bytes), then
// "file(line): "message" in function "function"" (1,024 bytes), then
// "[tag] [ThreadID=id] ..." (1,024 bytes), and hands it to the log's
// callback. Nothing happens without a log, a callback, a file or a function.
void logf(const pris_log_t* log, pris_log_level_t level, const char* tag, const char* file, const char* function,
          int line, const char* format, ...) __attribute__((format(printf, 7, 8)));

// Bridges for the routes of the lower layers: the context is the pris_log_t
// to write to (the service's record begins with its log); the already
// formatted line goes out with the tag "PRP".
void prp_log_to_pris_log(logging_level level, void* context, const char* tag, const char* message,
                         logging_tag_list tags, const logging_metadata* metadata);
void common_log_to_pris_log(logging_level level, void* context, const char* tag, const char* message,
                            logging_tag_list tags, const logging_metadata* metadata);

// The platform module's lines: "[PLATMOD] [ThreadID=id] text", its level
// mapped. The context is the service (whose record begins with its log).
void platmod_log_to_pris_log(platmod_log_level_t level, const char* text, void* service);
// Hands the module the service's log files, copied into the module's shape
// (names cut to 255 characters), or an empty list when the service has none
// or the copy cannot be made. Nothing without a service or a receiver.
void pm_get_pris_log(platmod_logging_t* logging, platmod_log_file_receiver_t receiver, void* context);

// Names of results: the enumerators' own, else "Undefined ... (0x%x)."
// formatted into a buffer of the calling thread.
const char* string_from_pris_error(pris_error_t error);
const char* string_from_transport_error(int error);
const char* string_from_platmod_error(platmod_error_t error);

// A module's result as the PRP result a client gets: one table for the
// dispatcher, the subscriptions and the adapters; already subscribed and not
// subscribed count as success, anything above 10 as internal.
prp_error_enum_t prp_error_from_platmod(platmod_error_t error);

// Platform helpers.
// The executable of a process; false when unknown or not shorter than `size`.
bool get_process_path(char* buffer, size_t size, uint32_t process_id);
// The last component of that path, cut to size - 1 characters: its length, 0 when unknown.
size_t platform_get_process_name_utf8(uint32_t process_id, char* buffer, size_t size);
void msleep(uint32_t milliseconds);
int platform_string_compare(const wchar_t* first, const wchar_t* second, bool ignore_case);
// Widens 16-bit units up to a 0 unit or count - 1 of them; always terminated.
void convert_to_wchar(const char* source, wchar_t* target, size_t count);
bool atomic_compare_and_swap_pointer(void** target, void* value, void* expected);

}  // namespace pris

// Logs from the calling function and line.
#define PRIS_LOGF(log, level, tag, file, ...) \
  ::pris::logf((log), (level), (tag), (file), __func__, __LINE__, __VA_ARGS__)
