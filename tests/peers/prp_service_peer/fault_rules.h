// Misbehaviour on request: the faults a test has armed, and what each makes
// of the normal answer.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "protocols/platform_runtime_protocol/src/prp_message.h"
#include "tests/peers/prp_service_peer/peer_types.h"

namespace kavri_test {

// One piece of what goes out for a request, in order.
struct Outgoing {
  std::vector<uint8_t> bytes;
  int32_t delay_ms = 0;
  bool close_after = false;
  // Waits, with all that follows on its connection, until the driver releases it.
  bool hold = false;
  // A write of packages to log as sent or dropped, with its first package's operation and kind.
  bool package = false;
  uint32_t operation = 0;
  uint32_t kind = 0;
  // {start command, id} that must be started for the write to go out; {0, 0}: none.
  std::pair<uint32_t, uint32_t> needs_started{0, 0};
  // Offsets of 64-bit device time stamps (high word first) written when the piece goes out.
  std::vector<uint32_t> stamp_at;
  // The host moment whose device time the stamps carry: the write's place on
  // its stream's rate grid, however late it goes out; -1: when it goes out.
  int64_t stamp_host_us = -1;
  // Offsets in `bytes` where the write stops and holds the rest.
  std::vector<uint32_t> split_at;
};

class FaultRules {
 public:
  void add(const PrpFault& fault) {
    if (fault.times != 0) faults_.push_back(fault);
  }
  void clear() { faults_.clear(); }
  // The first fault with uses left that matches; uses one of its uses.
  std::optional<PrpFault> take(PrpChannel channel, uint32_t operation, uint32_t kind);

 private:
  std::vector<PrpFault> faults_;
};

// The bytes that answer `request`: the normal answer, changed by the fault if any.
std::vector<Outgoing> plan_answer(int32_t version, const prp_message_t& request, const prp_message_t& normal,
                                  const std::optional<PrpFault>& fault);

}  // namespace kavri_test
