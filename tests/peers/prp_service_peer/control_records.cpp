/*
 * Turns logged events and armed faults into control channel fields and back. Each write function
 * has a read function that takes the same fields in the same order, because the fields are told
 * apart by position alone.
 */
#include "tests/peers/prp_service_peer/control_records.h"

namespace kavri_test {

// A field added or moved here needs the same change in read_event, or the fields after it are
// misread.
void write_event(control::ControlWriter& writer, const LoggedEvent& event) {
  writer.i32(static_cast<int32_t>(event.kind))
      .i32(static_cast<int32_t>(event.channel))
      .i32(event.slot)
      .i32(event.process_id)
      .i32(event.client_id)
      .u32(event.transaction_id)
      .i32(event.operation)
      .i32(event.request_kind)
      .i64(event.host_time_us)
      .bytes(event.bytes);
}

// Does not test the reader's state, so a caller that may get a short record has to check it
// afterwards.
LoggedEvent read_event(control::ControlReader& reader) {
  LoggedEvent event;
  event.kind = static_cast<PrpPeerEventKind>(reader.i32());
  event.channel = static_cast<PrpChannel>(reader.i32());
  event.slot = reader.i32();
  event.process_id = reader.i32();
  event.client_id = reader.i32();
  event.transaction_id = reader.u32();
  event.operation = reader.i32();
  event.request_kind = reader.i32();
  event.host_time_us = reader.i64();
  event.bytes = reader.bytes();
  return event;
}

// Enums travel as i32, and read_fault casts them back without changing the number.
void write_fault(control::ControlWriter& writer, const PrpFault& fault) {
  writer.i32(static_cast<int32_t>(fault.channel))
      .i32(fault.operation)
      .i32(fault.kind)
      .i32(fault.times)
      .i32(fault.delay_ms)
      .i32(static_cast<int32_t>(fault.action))
      .i64(fault.value)
      .bytes(fault.bytes);
}

// Has to mirror write_fault field by field.
PrpFault read_fault(control::ControlReader& reader) {
  PrpFault fault;
  fault.channel = static_cast<PrpChannel>(reader.i32());
  fault.operation = reader.i32();
  fault.kind = reader.i32();
  fault.times = reader.i32();
  fault.delay_ms = reader.i32();
  fault.action = static_cast<PrpFaultAction>(reader.i32());
  fault.value = reader.i64();
  fault.bytes = reader.bytes();
  return fault;
}

}  // namespace kavri_test
