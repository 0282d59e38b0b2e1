// Repeated events of one kind (a failure on one connection, drops from one
// ring): the first is logged, the rest are counted, and a line is written at
// most once per interval, carrying the count since the last line. A caller
// keeps one throttle per kind, counts each event and asks, wherever a line
// may be written, whether one is due. Not thread-safe: the caller's lock
// guards it. Zero-filled memory is a fresh throttle.
#pragma once

#include <cstdint>

struct log_throttle_t {
  int64_t next_line_us;  // no line before this time (0: the next one is due at once)
  uint64_t count;        // events since the last line
};

inline constexpr int64_t LOG_THROTTLE_INTERVAL_US = 1000000;

inline void log_throttle_count(log_throttle_t* throttle, uint64_t events = 1) { throttle->count += events; }

// The events to report now, when a line is due (something was counted and
// the interval since the last line has passed); the count then starts again.
// 0 when no line is due.
inline uint64_t log_throttle_take(log_throttle_t* throttle, int64_t now_us,
                                  int64_t interval_us = LOG_THROTTLE_INTERVAL_US) {
  if (throttle->count == 0 || now_us < throttle->next_line_us) return 0;
  const uint64_t events = throttle->count;
  throttle->count = 0;
  throttle->next_line_us = now_us + interval_us;
  return events;
}

// Whether a line written now would be due (for detail lines that go with one).
inline bool log_throttle_open(const log_throttle_t* throttle, int64_t now_us) {
  return now_us >= throttle->next_line_us;
}
