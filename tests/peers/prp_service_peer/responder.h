// The peer's normal answers: what a platform runtime service with the
// scripted device sends back for one request.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "protocols/platform_runtime_protocol/src/prp_message.h"
#include "tests/peers/prp_service_peer/calibration_machine.h"
#include "tests/peers/prp_service_peer/device_script.h"
#include "tests/peers/prp_service_peer/peer_types.h"

namespace kavri_test {

// What one command connection has started: {start command, id}.
struct Session {
  int32_t paired_client_id = -1;
  std::set<std::pair<uint32_t, uint32_t>> started;
};

struct RequestContext {
  PrpChannel channel = PrpChannel::command;
  Session* session = nullptr;
  // Whether a client id names a connected subscription client.
  std::function<bool(int32_t)> subscription_connected;
  int64_t host_now_us = 0;
  // Command channel: the process's calibration (null: calibration commands
  // get the scripted answer or result 0), and the connection's identity.
  CalibrationMachine* calibration = nullptr;
  uint64_t connection = 0;
};

// Fills `answer` with the normal answer to `request`. May change the script
// (a set request stores the value) and the session.
void answer_request(DeviceScript& script, const RequestContext& context, const prp_message_t& request,
                    prp_message_t* answer);

// An operation-0 answer: the request's transaction id and `result` as its kind word.
void refusal(const prp_message_t& request, uint32_t result, prp_message_t* answer);

// Encodes at the script's version, growing the buffer as needed.
prp_error_t encode_answer(int32_t version, const prp_message_t& answer, std::vector<uint8_t>* frame);

}  // namespace kavri_test
