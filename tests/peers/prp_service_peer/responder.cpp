/*
 * Works out the normal answer to a decoded request, first by channel, then by operation, then by
 * command. Handlers fill a blank answer that already carries the request's transaction id, and
 * turn its result into an error where the device script or the session does not allow the request.
 * Answering has lasting effects: property sets change the script, while starts, stops and device
 * connects change the session, so the order of requests matters. Encoding is a separate last step,
 * which leaves room to alter the message before it becomes bytes.
 */
#include "tests/peers/prp_service_peer/responder.h"

#include <algorithm>
#include <cstring>

#include "protocols/platform_runtime_protocol/src/prp_serialize.h"
#include "tests/peers/prp_service_peer/peer_logging.h"

namespace kavri_test {

namespace {

void start_answer(const prp_message_t& request, prp_operation_enum_t operation, uint32_t result, uint32_t kind,
                  prp_message_t* answer) {
  // The reset comes first, so payload and result changes must follow this call or they are lost.
  // It also means that the answer cannot be the same object as the request.
  prp_init_message(answer);
  answer->transaction_id = request.transaction_id;
  answer->operation = operation;
  answer->result = result;
  answer->response_kind = kind;
}

// Start commands and the stop command of each: a second start answers 4,
// a stop of what was not started 5.
struct StartStop {
  uint32_t start;
  uint32_t stop;
};
// The start command doubles as the key under which a session records what runs, so a stop has to
// be mapped back to its start through this table.
constexpr StartStop kStartStop[] = {
    {PRP_COMMAND_ENUM_STREAM_START, PRP_COMMAND_ENUM_STREAM_STOP},
    {PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_START, PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_STOP},
    {PRP_COMMAND_ENUM_CUSTOM_STREAM_START, PRP_COMMAND_ENUM_CUSTOM_STREAM_STOP},
    {PRP_COMMAND_ENUM_COMPOUND_STREAM_START, PRP_COMMAND_ENUM_COMPOUND_STREAM_STOP},
    {PRP_COMMAND_ENUM_ALGO_DEBUG_STREAM_START, PRP_COMMAND_ENUM_ALGO_DEBUG_STREAM_STOP},
};

// The id a start or stop request names (all are one 32-bit word).
uint32_t started_id(const prp_message_t& request) {
  uint32_t id = 0;
  std::memcpy(&id, &request.payload.command_request, sizeof id);
  return id;
}

bool id_offered(const DeviceScript& script, uint32_t start, uint32_t id) {
  switch (start) {
    case PRP_COMMAND_ENUM_STREAM_START:
      return script.offers_stream(id);
    case PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_START:
      return script.offers_notification(id);
    case PRP_COMMAND_ENUM_COMPOUND_STREAM_START:
      return script.offers_compound_stream(id);
    default:
      return true;  // custom and algorithm-debug ids are the device's own
  }
}

void answer_start_stop(DeviceScript& script, Session& session, const StartStop& pair, const prp_message_t& request,
                       prp_message_t* answer) {
  const uint32_t command = request.kind;
  const uint32_t id = started_id(request);
  start_answer(request, PRP_OPERATION_ENUM_COMMAND_RESPONSE, PRP_ERROR_ENUM_NO_ERROR, command, answer);
  // Checked for stops too: stopping an id that is not offered answers "not supported", not "not
  // subscribed".
  if (!id_offered(script, pair.start, id)) {
    answer->result = PRP_ERROR_ENUM_NOT_SUPPORTED;
    return;
  }
  const auto key = std::make_pair(pair.start, id);
  // The set itself tells whether the request was in turn. Start, start, stop, stop of one id
  // answer no error, already subscribed, no error, not subscribed; the two failures leave the set
  // as it was.
  if (command == pair.start) {
    if (!session.started.insert(key).second) answer->result = PRP_ERROR_ENUM_ALREADY_SUBSCRIBED;
  } else if (session.started.erase(key) == 0) {
    answer->result = PRP_ERROR_ENUM_NOT_SUBSCRIBED;
  }
  // The reply to a start carries the property's current value, even when the id was already
  // started. Without a stored value that field stays as the reset left it.
  if (command == PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_START) {
    prp_command_property_notifications_start_response_t& start = answer->payload.command_response.property_notifications_start;
    start.property = static_cast<prp_property_enum_t>(id);
    if (const prp_property_union_t* value = script.value(id)) start.value = *value;
  }
}

void answer_device_connect(DeviceScript& script, const RequestContext& context, const prp_message_t& request,
                           prp_message_t* answer) {
  start_answer(request, PRP_OPERATION_ENUM_COMMAND_RESPONSE, PRP_ERROR_ENUM_NO_ERROR, PRP_COMMAND_ENUM_DEVICE_CONNECT,
               answer);
  const int32_t client_id = request.payload.command_request.device_connect.subscription_client_id;
  // The subscription connection has to exist before the device connect that names it. A missing
  // callback counts as not connected, and a failure keeps any earlier pairing.
  if (!context.subscription_connected || !context.subscription_connected(client_id)) {
    answer->result = PRP_ERROR_ENUM_CONNECTION_FAILED;  // nothing to pair with
    return;
  }
  context.session->paired_client_id = client_id;
  answer->payload.command_response.device_connect = script.connect();
}

void answer_command(DeviceScript& script, const RequestContext& context, const prp_message_t& request,
                    prp_message_t* answer) {
  const uint32_t command = request.kind;
  if (command == PRP_COMMAND_ENUM_DEVICE_CONNECT) return answer_device_connect(script, context, request, answer);
  start_answer(request, PRP_OPERATION_ENUM_COMMAND_RESPONSE, PRP_ERROR_ENUM_NO_ERROR, command, answer);
  // The clock is served on the time-sync connection only.
  if (!script.offers_command(command) || command == PRP_COMMAND_ENUM_TIMESTAMP_GET) {
    answer->result = PRP_ERROR_ENUM_NOT_SUPPORTED;
    return;
  }
  // Start and stop commands return from this loop, so a scripted answer for one of them is not
  // looked at.
  for (const StartStop& pair : kStartStop) {
    if (command == pair.start || command == pair.stop) {
      return answer_start_stop(script, *context.session, pair, request, answer);
    }
  }
  // A scripted answer replaces the calibration's own.
  if (const CommandAnswer* scripted = script.command_answer(command)) {
    // Just the result and payload are taken from the script; the transaction id and kind stay
    // those of this request.
    answer->result = scripted->message->result;
    answer->payload.command_response = scripted->message->payload.command_response;
    return;
  }
  if (context.calibration && CalibrationMachine::handles(command))
    context.calibration->answer(script, context.connection, request, answer);
}

void answer_on_command_channel(DeviceScript& script, const RequestContext& context, const prp_message_t& request,
                               prp_message_t* answer) {
  const uint32_t property = request.kind;
  switch (request.operation) {
    case PRP_OPERATION_ENUM_PROPERTY_GET_REQUEST:
      start_answer(request, PRP_OPERATION_ENUM_PROPERTY_GET_RESPONSE, PRP_ERROR_ENUM_NO_ERROR, property, answer);
      if (script.offers_get(property) && script.value(property)) {
        answer->payload.property = *script.value(property);
      } else {
        answer->result = PRP_ERROR_ENUM_NOT_SUPPORTED;
      }
      return;
    case PRP_OPERATION_ENUM_PROPERTY_SET_REQUEST:
      start_answer(request, PRP_OPERATION_ENUM_PROPERTY_SET_RESPONSE, PRP_ERROR_ENUM_NO_ERROR, property, answer);
      // The new value goes straight into the script, where later gets and notification starts find
      // it. The reply itself carries no value.
      if (script.offers_set(property) && script.value(property)) {
        *script.value(property) = request.payload.property;
      } else {
        answer->result = PRP_ERROR_ENUM_NOT_SUPPORTED;
      }
      return;
    case PRP_OPERATION_ENUM_PROPERTY_ENUMERATION_REQUEST: {
      start_answer(request, PRP_OPERATION_ENUM_PROPERTY_ENUMERATION_RESPONSE, PRP_ERROR_ENUM_NO_ERROR, property,
                   answer);
      if (!script.offers_enumeration(property)) {
        answer->result = PRP_ERROR_ENUM_NOT_SUPPORTED;
        return;
      }
      const std::vector<prp_enumerable_property_union_t>& elements = script.enumeration(property);
      // The answer's array has a fixed size, so elements beyond its capacity are left out. An
      // empty enumeration is still a success, with count 0.
      const size_t count = std::min<size_t>(elements.size(), PRP_ENUMERATION_ELEMENT_CAPACITY);
      std::copy(elements.begin(), elements.begin() + count, answer->payload.elements);
      answer->element_count = static_cast<int32_t>(count);
      return;
    }
    case PRP_OPERATION_ENUM_COMMAND_REQUEST:
      return answer_command(script, context, request, answer);
    default:
      return refusal(request, PRP_ERROR_ENUM_UNKNOWN_OPERATION, answer);
  }
}

}  // namespace

// The error code travels in the kind word, not in the result, under the invalid operation; the
// transaction id still ties it to its request.
void refusal(const prp_message_t& request, uint32_t result, prp_message_t* answer) {
  prp_init_message(answer);
  answer->transaction_id = request.transaction_id;
  answer->operation = PRP_OPERATION_ENUM_INVALID_OPERATION;
  answer->kind = result;
}

void answer_request(DeviceScript& script, const RequestContext& context, const prp_message_t& request,
                    prp_message_t* answer) {
  switch (context.channel) {
    case PrpChannel::command:
      return answer_on_command_channel(script, context, request, answer);
    case PrpChannel::timesync:
      if (request.operation == PRP_OPERATION_ENUM_COMMAND_REQUEST && request.kind == PRP_COMMAND_ENUM_TIMESTAMP_GET) {
        start_answer(request, PRP_OPERATION_ENUM_COMMAND_RESPONSE, PRP_ERROR_ENUM_NO_ERROR,
                     PRP_COMMAND_ENUM_TIMESTAMP_GET, answer);
        // The host time comes from the context and is not read here, so the caller chooses the
        // moment that the answer reports.
        answer->payload.command_response.timestamp_get.timestamp = script.clock().at(context.host_now_us);
        return;
      }
      return refusal(request, PRP_ERROR_ENUM_UNKNOWN_OPERATION, answer);
    case PrpChannel::subscription:
      break;
  }
  // Subscription connections take no requests, so whatever arrives on one is refused.
  refusal(request, PRP_ERROR_ENUM_UNKNOWN_OPERATION, answer);
}

// The frame serves as both work buffer and output. An answer of 20000 bytes is tried at 8192,
// 16384 and 32768, then cut to its real size. Other errors, or a buffer already at 1 GiB, end the
// loop; the frame then keeps its buffer size and holds no usable answer, so the result must be
// checked first.
prp_error_t encode_answer(int32_t version, const prp_message_t& answer, std::vector<uint8_t>* frame) {
  if (frame->size() < 8192) frame->resize(8192);
  for (;;) {
    size_t size = 0;
    const prp_error_t result =
        prp_serialize_version(version, &answer, frame->size(), frame->data(), &size, quiet_logging());
    if (result == PRP_ERROR_NO_ERROR) {
      frame->resize(size);
      return result;
    }
    if (result != PRP_ERROR_BUFFER_TOO_SMALL || frame->size() >= (size_t{1} << 30)) return result;
    frame->resize(frame->size() * 2);
  }
}

}  // namespace kavri_test
