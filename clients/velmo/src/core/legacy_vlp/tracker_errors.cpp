// What every tracker operation shares: the error names, the failure log, and
// the bridge that carries the vlp parser's log lines and memory requests to
// the tracker's route and allocator.
#include <cstdio>
#include <cstdlib>

#include "clients/velmo/src/core/legacy_vlp/tracker.h"

namespace {

constexpr const char* kErrorNames[] = {
    "TRACKER_ERROR_NO_ERROR",
    "TRACKER_ERROR_INTERNAL",
    "TRACKER_ERROR_NOT_SUPPORTED",
    "TRACKER_ERROR_INVALID_PARAMETER",
    "TRACKER_ERROR_CONNECTION_FAILED",
    "TRACKER_ERROR_BUFFER_TOO_SMALL",
    "TRACKER_ERROR_ALLOCATION_FAILED",
    "TRACKER_ERROR_OPERATION_FAILED",
    "TRACKER_ERROR_FIRMWARE_NO_RESPONSE",
    "TRACKER_ERROR_BAD_STATE",
    "TRACKER_ERROR_TOO_MANY_SUBSCRIBERS",
};

// One per thread: threads naming unknown codes at once never overwrite
// each other's text.
thread_local char t_undefined_error[64];

}  // namespace

const char* tracker_string_from_error(tracker_error_t error) {
  const auto index = static_cast<uint32_t>(error);
  if (index < sizeof kErrorNames / sizeof kErrorNames[0]) return kErrorNames[index];
  std::snprintf(t_undefined_error, sizeof t_undefined_error, "Undefined tracker error (0x%x).", index);
  return t_undefined_error;
}

namespace {

// One line by the tracker's rule; `repeats` above 1 says how many failures
// of the kind it stands for.
void log_error_line(logging_setup route, tracker_error_t error, const char* file, const char* function, int line,
                    uint64_t repeats) {
  char message[512];
  const int n =
      std::snprintf(message, sizeof message, "%s in %s(%d), %s", tracker_string_from_error(error), file, line, function);
  if (repeats > 1 && n > 0 && static_cast<size_t>(n) < sizeof message)
    std::snprintf(message + n, sizeof message - static_cast<size_t>(n), ", %llu times since the last line",
                  static_cast<unsigned long long>(repeats));
  log_builder(route, LOGGING_LEVEL_ERROR, create_tags(1, "tracker", static_cast<const char*>(nullptr)), nullptr, file,
              "operator()", line, "%s (%08x)", message, static_cast<uint32_t>(error));
}

}  // namespace

tracker_error_t tracker_log_error(logging_setup route, tracker_error_t error, const char* file, const char* function,
                                  int line) {
  if (error == TRACKER_ERROR_NO_ERROR || !route.log) return error;
  log_error_line(route, error, file, function, line, 1);
  return error;
}

tracker_error_t tracker_log_repeated_error(tracker_t* tracker, log_throttle_t* throttle, tracker_error_t error,
                                           const char* function, int line) {
  if (error == TRACKER_ERROR_NO_ERROR) return error;
  log_throttle_count(throttle);
  if (!tracker->logging.log) return error;
  const auto now = static_cast<int64_t>(sif_get_timestamp_us(tracker->sif));
  if (const uint64_t repeats = log_throttle_take(throttle, now))
    log_error_line(tracker->logging, error, "tracker", function, line, repeats);
  return error;
}

// The parser's lines come from packages the tracker sends (error words), so
// they are throttled like the dispatcher's own: the first, then at most one
// a second, which names the last package and counts the rest.
void tracker_vlp_log(void* user, vlp_parser_log_level_t level, const char* text) {
  auto* tracker = static_cast<tracker_t*>(user);
  if (!tracker || !tracker->logging.log) return;
  log_throttle_t* throttle = &tracker->log_throttles.protocol_error;
  log_throttle_count(throttle);
  const uint64_t repeats = log_throttle_take(throttle, static_cast<int64_t>(sif_get_timestamp_us(tracker->sif)));
  if (repeats == 0) return;
  char counted[512];
  if (repeats > 1) {
    std::snprintf(counted, sizeof counted, "%s, %llu times since the last line", text,
                  static_cast<unsigned long long>(repeats));
    text = counted;
  }
  const auto mapped = level >= VLP_PARSER_LOG_WARNING && level <= VLP_PARSER_LOG_TRACE
                          ? static_cast<logging_level>(level)
                          : LOGGING_LEVEL_ERROR;
  tracker->logging.log(mapped, tracker->logging.context, tracker->logging.tag, text,
                       create_tags(1, "vlp", static_cast<const char*>(nullptr)), nullptr);
}

namespace kavri_tracker {

void* allocate(tracker_t* tracker, size_t size) {
  return tracker->custom_alloc_in_use ? tracker->alloc.allocate(tracker->alloc.context, size) : std::malloc(size);
}

void release(tracker_t* tracker, void* block) {
  if (!block) return;
  if (tracker->custom_alloc_in_use)
    tracker->alloc.free(tracker->alloc.context, block);
  else
    std::free(block);
}

}  // namespace kavri_tracker

// The parser's first block is kept for the tracker's life and handed out
// again to every later request that fits.
void* tracker_vlp_alloc(void* user, size_t size) {
  auto* tracker = static_cast<tracker_t*>(user);
  if (tracker->parked_block) {
    if (tracker->cached_block_size >= size) {
      tracker->parked_block = nullptr;
      return tracker->cached_block;
    }
    kavri_tracker::release(tracker, tracker->parked_block);
    tracker->parked_block = nullptr;
    tracker->cached_block = nullptr;
    tracker->cached_block_size = 0;
  }
  void* block = kavri_tracker::allocate(tracker, size);
  if (block && !tracker->cached_block) {
    tracker->cached_block = block;
    tracker->cached_block_size = size;
  }
  return block;
}

void tracker_vlp_free(void* user, void* block) {
  auto* tracker = static_cast<tracker_t*>(user);
  if (block && block == tracker->cached_block) {
    tracker->parked_block = block;
    return;
  }
  kavri_tracker::release(tracker, block);
}
