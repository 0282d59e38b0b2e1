/*
 * Puts faults and logged events on the control channel and reads them back. Fields are matched by
 * position alone, so each reader must take them in the order and width its writer used, and a
 * change to one side needs the same change in the other.
 */
#include "tests/peers/legacy_tracker_peer/peer_types.h"

namespace kavri_test {

void write_fault(control::ControlWriter& writer, const LegacyFault& fault) {
  // message_id goes as a signed value so that -1, meaning any message, arrives as -1.
  writer.u32(static_cast<uint32_t>(fault.action)).i32(fault.message_id).u32(fault.skip).u32(fault.times);
}

LegacyFault read_legacy_fault(control::ControlReader& reader) {
  LegacyFault fault;
  fault.action = static_cast<LegacyFaultAction>(reader.u32());
  fault.message_id = reader.i32();
  fault.skip = reader.u32();
  fault.times = reader.u32();
  return fault;
}

void write_event(control::ControlWriter& writer, const LegacyLoggedEvent& event) {
  writer.u32(static_cast<uint32_t>(event.kind))
      .i32(event.connection)
      .u32(event.mode)
      .u32(event.tcp)
      .u32(event.transaction_id)
      .u32(event.message_id)
      .i64(event.host_time_us)
      .bytes(event.bytes);
}

LegacyLoggedEvent read_legacy_event(control::ControlReader& reader) {
  LegacyLoggedEvent event;
  event.kind = static_cast<LegacyPeerEventKind>(reader.u32());
  event.connection = reader.i32();
  event.mode = reader.u32();
  event.tcp = reader.u32();
  event.transaction_id = reader.u32();
  event.message_id = reader.u32();
  event.host_time_us = reader.i64();
  event.bytes = reader.bytes();
  return event;
}

}  // namespace kavri_test
