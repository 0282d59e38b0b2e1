// Misbehaviour on request: the faults a test has armed, and what each makes
// of the normal answer.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "protocols/platform_runtime_protocol/src/prp_message.h"
#include "tests/peers/prp_service_peer/peer_types.h"

namespace kavri_test {

// One piece of what goes out for a request, in order.
struct Outgoing {
  std::vector<uint8_t> bytes;
  int32_t delay_ms = 0;
  bool close_after = false;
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
