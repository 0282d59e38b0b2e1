// What the legacy tracker peer answers to a request on a main channel: the
// scripted answer of its message (error word and payload), else the
// negotiated version for negotiation, else the device's answer (device.h),
// else an empty answer. What goes wrong on purpose (faults) is the peer's,
// around this.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "tests/peers/legacy_tracker_peer/device.h"

namespace kavri_test {

struct LegacyRequest {
  uint32_t transaction_id = 0;
  uint32_t message_id = 0;
  std::vector<uint8_t> payload;  // with its prefix; empty without one
};

struct ScriptedAnswer {
  uint32_t error_word = 0;
  std::vector<uint8_t> payload;  // with its prefix; empty: no payload
};

class Responder {
 public:
  static constexpr uint32_t kNegotiation = 1000;
  static constexpr uint32_t kDefaultVersion = 0x00010008;

  // The whole R package that answers the request, and the notifications
  // that go out before it.
  std::vector<uint8_t> answer(const LegacyRequest& request, std::vector<std::vector<uint8_t>>* notifications);

  void set_answer(uint32_t message_id, ScriptedAnswer answer) { answers_[message_id] = std::move(answer); }
  void set_version(uint32_t version) { version_ = version; }
  LegacyDevice& device() { return device_; }

 private:
  uint32_t version_ = kDefaultVersion;
  std::map<uint32_t, ScriptedAnswer> answers_;
  LegacyDevice device_;
};

}  // namespace kavri_test
