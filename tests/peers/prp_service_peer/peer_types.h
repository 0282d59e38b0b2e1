// Plain types shared by the PRP service peer and its test-side driver.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kavri_test {

// Which of the peer's servers a connection belongs to.
enum class PrpChannel : int32_t { command = 0, subscription = 1, timesync = 2 };

// What the peer does with requests that match a fault, instead of (or around)
// its normal answer. `value` is the action's parameter.
enum class PrpFaultAction : int32_t {
  none = 0,             // the normal answer (combine with delay_ms)
  result = 1,           // the normal answer with `value` as its result word
  refuse = 2,           // an operation-0 answer with kind word `value` and the request's transaction id
  wrong_id = 3,         // the normal answer under transaction id + `value` (negative: an older id)
  late_then_real = 4,   // an answer under transaction id − `value` at once, then the normal answer
  wrong_operation = 5,  // operation `value` with the request's id and kind, result 0, an all-zero payload
  wrong_kind = 6,       // the normal answer with its kind (property or command) `value`, an all-zero payload
  silence = 7,          // no answer at all
  close = 8,            // the first `value` bytes of the normal answer, then the connection is closed
  garbage = 9,          // `bytes` instead of the answer (empty: 64 bytes of 0xA5)
  hold = 10,            // the normal answer, held (with all that follows on its connection) until release_held()
  unapplied = 11,       // a property set answered as the normal answer, its value not stored
  close_held = 12,      // as close, held (with all that follows on its connection) until release_held()
};

// Time-stamp requests answered late in windows, as a busy host answers
// them: the device clock is read when the request arrives, and the answer
// to one that arrives within a window goes out delay_ms later, then
// delay_ms + 1, ... delay_ms + spread_ms, and again from delay_ms. A window
// is a span of time, or given requests by count (numbered from 0 since the
// windows were set; two such spans), or both. A load that winds down: once
// a window of time ends, answers stay late by delay_ms x ease_factor^k in
// the k-th step of ease_step_us after its end (k from 1), until that is
// below 0.1 ms (or the next window opens).
//
// Beside the windows: a device behind a bus (every answer held read_hold_us,
// the clock read at a seeded random moment within the hold; a late answer
// reads it on arrival and is held as well); a path that slows down
// (answers late by a delay that grows by a step every period up to a
// greatest one, the clock read on arrival); and on-time answers inside all
// of that: requests by count, and the first few after each period since the
// first window of time opened.
struct PrpLateWindows {
  int64_t first_us = 0;   // the first window opens (CLOCK_MONOTONIC µs, as every process reads it)
  int64_t length_us = 0;  // 0: no window of time
  int64_t period_us = 0;  // from one window's opening to the next; 0: one window
  int32_t delay_ms = 2;
  int32_t spread_ms = 1;
  // The window opens at the first request at or after first_us (at a
  // measurement, whenever it comes), not at first_us itself.
  bool at_request = false;
  int64_t first_request = 0;
  int64_t request_count = 0;  // 0: no window of requests
  int64_t second_first_request = 0;
  int64_t second_request_count = 0;
  double ease_factor = 0;  // 0: on time as soon as a window ends; else in (0, 1)
  int64_t ease_step_us = 100'000;
  int64_t read_hold_us = 0;  // 0: the clock is read on arrival and nothing is held
  uint64_t read_seed = 1;
  // From growth_first_us the delay is growth_step_us, and one step more at
  // each growth_period_us after it, up to growth_max_us; where a window
  // holds an answer too, the longer delay counts. Step 0: none.
  int64_t growth_first_us = 0;
  int64_t growth_step_us = 0;
  int64_t growth_period_us = 1'000'000;
  int64_t growth_max_us = 0;
  // Requests on_time_first_request .. + on_time_request_count - 1 are on
  // time, whatever else holds them.
  int64_t on_time_first_request = 0;
  int64_t on_time_request_count = 0;
  // So are the first on_time_requests after each on_time_period_us since the
  // first window of time opened. 0: none.
  int64_t on_time_period_us = 0;
  int64_t on_time_requests = 0;

  static constexpr int64_t ease_floor_us = 100;

  // `opened_us`: when the window opened at a request (at_request), else unused.
  bool contains(int64_t host_us, int64_t request, int64_t opened_us) const {
    if (request >= first_request && request - first_request < request_count) return true;
    if (request >= second_first_request && request - second_first_request < second_request_count) return true;
    const int64_t since = since_first(host_us, opened_us);
    return since >= 0 && (period_us > 0 ? since % period_us : since) < length_us;
  }
  // The hold of an answer to a request at host_us outside every window:
  // what is left of the last window of time that ended before it.
  int64_t eased_us(int64_t host_us, int64_t opened_us) const {
    const int64_t since = since_first(host_us, opened_us);
    if (ease_factor <= 0 || since < 0) return 0;
    const int64_t after_end = (period_us > 0 ? since % period_us : since) - length_us;
    if (after_end < 0) return 0;
    const double hold = delay_ms * 1000.0 * std::pow(ease_factor, static_cast<double>(after_end / ease_step_us + 1));
    return hold >= ease_floor_us ? static_cast<int64_t>(hold) : 0;
  }
  // When the first window of time and the hold after it are over (0
  // without a window of time); `opened_us` as for contains.
  int64_t over_us(int64_t opened_us) const {
    if (length_us <= 0) return 0;
    return (at_request ? opened_us : first_us) + length_us + ease_length_us();
  }
  // The growing delay of an answer to a request at host_us (0 before it starts).
  int64_t grown_us(int64_t host_us) const {
    if (growth_step_us <= 0 || host_us < growth_first_us) return 0;
    const int64_t steps = (host_us - growth_first_us) / growth_period_us + 1;
    return std::min(growth_max_us, steps * growth_step_us);
  }
  bool on_time_by_count(int64_t request) const {
    return request >= on_time_first_request && request - on_time_first_request < on_time_request_count;
  }
  // How many on-time periods have passed at host_us since the first window
  // of time opened; `opened_us` as for contains.
  int64_t on_time_turn(int64_t host_us, int64_t opened_us) const {
    const int64_t since = since_first(host_us, opened_us);
    return on_time_period_us > 0 && since > 0 ? since / on_time_period_us : 0;
  }
  // How long the hold lasts after a window's end.
  int64_t ease_length_us() const {
    int64_t steps = 0;
    if (!(ease_factor > 0 && ease_factor < 1)) return 0;
    for (double hold = delay_ms * 1000.0 * ease_factor; hold >= ease_floor_us; hold *= ease_factor) ++steps;
    return steps * ease_step_us;
  }

 private:
  // Time since the first window of time opened; -1 before, or with none.
  int64_t since_first(int64_t host_us, int64_t opened_us) const {
    const int64_t first = at_request ? opened_us : first_us;
    if (length_us <= 0 || first < 0 || host_us < first) return -1;
    return host_us - first;
  }
};

// A misbehaviour for the next `times` requests that match channel,
// operation and kind. The first matching fault with uses left applies.
struct PrpFault {
  PrpChannel channel = PrpChannel::command;
  int32_t operation = -1;  // request operation (3, 5, 7, 9), -1 any
  int32_t kind = -1;       // property or command id, -1 any
  int32_t times = 1;       // -1: every matching request
  int32_t delay_ms = 0;    // the (last) answer goes out this much later; the peer stays responsive meanwhile
  PrpFaultAction action = PrpFaultAction::none;
  int64_t value = 0;
  std::vector<uint8_t> bytes;  // garbage
};

// The per-eye statuses a calibration point at display point (x, y) records.
struct PrpCalibrationStatus {
  float x = 0;
  float y = 0;
  int32_t left = 1;  // 1: used
  int32_t right = 1;
};

// What the peer's calibrations look like: the blob's table offset N, and
// the statuses of points at given display points (any other: both 1).
struct PrpCalibrationScript {
  int32_t table_offset = 0;
  std::vector<PrpCalibrationStatus> statuses;

  PrpCalibrationStatus statuses_at(float x, float y) const {
    for (const PrpCalibrationStatus& status : statuses) {
      if (status.x == x && status.y == y) return status;
    }
    return PrpCalibrationStatus{x, y, 1, 1};
  }
};

// Overrides of the handshake replies; unset items keep the peer's own.
struct PrpHandshakeScript {
  std::optional<std::string> subscription_url;  // text 1 of the command server's reply
  std::optional<std::string> timesync_url;      // text 2 of the command server's reply
  std::optional<int32_t> client_id;             // integer of the subscription server's reply
};

enum class PrpPeerEventKind : int32_t {
  connected = 1,     // a handshake completed
  disconnected = 2,  // the client closed, or the peer closed it (fault, undecodable bytes)
  request = 3,       // one decoded frame
  undecodable = 4,   // bytes that are not a frame; the connection is then closed
  sent = 5,          // one write of packages: bytes written, client_id, operation and kind of its first package
  dropped = 6,       // a write of packages not sent: its stream was not started (only_while_started)
};

}  // namespace kavri_test
