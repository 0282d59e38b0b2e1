// What the legacy tracker peer answers to a request on a main channel: the
// scripted answer of its message (error word and payload), else the
// negotiated version for negotiation, else an empty answer. A device with
// state answers the rest of the catalogue here; what goes wrong on purpose
// (faults) is the peer's, around this.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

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

  // The whole R package that answers the request.
  std::vector<uint8_t> answer(const LegacyRequest& request) const;

  void set_answer(uint32_t message_id, ScriptedAnswer answer) { answers_[message_id] = std::move(answer); }
  void set_version(uint32_t version) { version_ = version; }

 private:
  uint32_t version_ = kDefaultVersion;
  std::map<uint32_t, ScriptedAnswer> answers_;
};

}  // namespace kavri_test
