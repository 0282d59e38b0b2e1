// Records that cross the control channel: the events the peer logs
// (connections, requests with their frame bytes, bytes that did not decode)
// and the faults a driver arms.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/peers/control_protocol.h"
#include "tests/peers/prp_service_peer/peer_types.h"

namespace kavri_test {

struct LoggedEvent {
  PrpPeerEventKind kind = PrpPeerEventKind::request;
  PrpChannel channel = PrpChannel::command;
  int32_t slot = -1;
  int32_t process_id = 0;
  int32_t client_id = 0;
  uint32_t transaction_id = 0;
  int32_t operation = -1;
  int32_t request_kind = -1;
  int64_t host_time_us = 0;
  std::vector<uint8_t> bytes;
};

void write_event(control::ControlWriter& writer, const LoggedEvent& event);
LoggedEvent read_event(control::ControlReader& reader);

void write_fault(control::ControlWriter& writer, const PrpFault& fault);
PrpFault read_fault(control::ControlReader& reader);

}  // namespace kavri_test
