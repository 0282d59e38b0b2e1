// What a device asked the peer to start and stop: the (command, id) pairs of
// the start and stop requests the peer has logged since its events were last
// cleared; and a failing answer to one command.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "tests/peers/prp_service_peer.h"

namespace kavri_test {

using CommandAndId = std::pair<uint32_t, uint32_t>;

inline bool is_start_or_stop(uint32_t command) {
  switch (command) {
    case PRP_COMMAND_ENUM_STREAM_START:
    case PRP_COMMAND_ENUM_STREAM_STOP:
    case PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_START:
    case PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_STOP:
    case PRP_COMMAND_ENUM_COMPOUND_STREAM_START:
    case PRP_COMMAND_ENUM_COMPOUND_STREAM_STOP:
      return true;
    default:
      return false;
  }
}

inline std::vector<CommandAndId> starts_and_stops(PrpServicePeer& peer) {
  std::vector<CommandAndId> out;
  auto message = std::make_unique<prp_message_t>();
  for (const PrpPeerEvent& event : peer.requests()) {
    if (event.operation != PRP_OPERATION_ENUM_COMMAND_REQUEST || !event.decode(message.get())) continue;
    // Every start and stop request carries its one id in the payload's first word.
    if (is_start_or_stop(message->kind))
      out.emplace_back(message->kind, message->payload.command_request.custom_stream_start);
  }
  return out;
}

// The peer answers the next request of `command` with `result`.
inline PrpFault command_result_fault(prp_command_enum_t command, prp_error_enum_t result) {
  PrpFault fault;
  fault.operation = PRP_OPERATION_ENUM_COMMAND_REQUEST;
  fault.kind = command;
  fault.action = PrpFaultAction::result;
  fault.value = result;
  return fault;
}

}  // namespace kavri_test
