// What the legacy tracker peer and its driver share: faults, the events the
// peer logs, and how both go over the control channel.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/peers/control_protocol.h"

namespace kavri_test {

// What the peer does instead of (or before) answering a request.
enum class LegacyFaultAction : uint32_t {
  silence = 0,          // no answer
  hold = 1,             // the answer waits for release_held()
  other_id_first = 2,   // an answer with another transaction id (the request's + 1000) first
  stream_first = 3,     // an S package (empty gaze row) with the request's id first
  malformed_first = 4,  // an S package with the request's id whose payload the codec refuses, first
  malformed = 5,        // the answer's payload is refused by the codec
  one_byte_writes = 6,  // every byte of the answer in a write of its own
  joined = 7,           // what goes out before the answer, and the answer, in one write
  close = 8,            // the connection is closed instead of answering
};

struct LegacyFault {
  LegacyFaultAction action = LegacyFaultAction::silence;
  int32_t message_id = -1;  // -1: the next request of any message
  // Requests of the message to let pass first (close after n requests: skip n).
  uint32_t skip = 0;
  // Requests it applies to, then it is spent; 0: every one.
  uint32_t times = 1;
};

enum class LegacyPeerEventKind : uint32_t {
  request = 0,
  connected = 1,
  disconnected = 2,
  refused = 3,  // a connection closed by the peer: unknown mode, or connections refused
  answered = 4,
  timesync_request = 20,   // a timestamp request on a time-sync channel (mode 3 or UDP)
  timesync_answered = 21,  // an answer went out on one; bytes: the answer
};

struct LegacyLoggedEvent {
  LegacyPeerEventKind kind = LegacyPeerEventKind::request;
  int32_t connection = -1;      // per peer process, from 0
  uint32_t mode = 0;            // connected: 1 main, 3 time sync (first byte on a local socket; 1 over TCP)
  uint32_t tcp = 0;             // connected: 1 over TCP
  uint32_t transaction_id = 0;  // request, answered
  uint32_t message_id = 0;      // request, answered
  int64_t host_time_us = 0;     // CLOCK_MONOTONIC when the peer took the event
  std::vector<uint8_t> bytes;   // request: its payload; answered: what was written
};

void write_fault(control::ControlWriter& writer, const LegacyFault& fault);
LegacyFault read_legacy_fault(control::ControlReader& reader);
void write_event(control::ControlWriter& writer, const LegacyLoggedEvent& event);
LegacyLoggedEvent read_legacy_event(control::ControlReader& reader);

}  // namespace kavri_test
