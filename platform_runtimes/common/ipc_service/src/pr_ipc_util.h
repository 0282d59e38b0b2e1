// Logging and small utilities shared by every part of the service.
#pragma once

#include <cstdint>

#include "logging/logging_route.h"
#include "platform_runtimes/common/ipc_service/src/pr_ipc_service.h"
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

// Names of results: the enumerators' own, else "Undefined ... (0x%x)."
// formatted into a buffer of the calling thread.
const char* string_from_pris_error(pris_error_t error);
const char* string_from_transport_error(int error);

}  // namespace pris

// Logs from the calling function and line.
#define PRIS_LOGF(log, level, tag, file, ...) \
  ::pris::logf((log), (level), (tag), (file), __func__, __LINE__, __VA_ARGS__)
