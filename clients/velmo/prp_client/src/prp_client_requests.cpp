// The request operations: each fills one message, sends it and waits for its
// answer with the command mutex held for the whole exchange.
#include "clients/velmo/prp_client/src/prp_client.h"
#include "clients/velmo/prp_client/src/prp_client_internal.h"

using namespace prp_client_detail;

namespace {

// One exchange: the message gets the next transaction id; a failure the
// client produced is logged once more here, a service result once.
template <class Fill>
prp_error_enum_t request(prp_client_t* client, prp_operation_enum_t operation, uint32_t kind, Fill fill,
                         response_handler_t handler, void* user) {
  // Held until return, because the transaction counter, the request buffer and the partly gathered
  // answer all belong to the client and serve one exchange at a time. Handlers run inside
  // receive_response, so the caller's receiver is also called with this mutex held.
  MutexGuard guard(client->command_mutex);
  // Must outlive receive_response: in embedded mode the record sent holds only a pointer to this
  // message, and in both modes each answer is compared with it.
  prp_message_t message;
  prp_init_message(&message);
  message.operation = operation;
  message.kind = kind;
  // Runs after prp_init_message, so whatever the fill leaves alone keeps its initial value;
  // no_payload and a null command record rely on that.
  fill(message);
  // Incremented before use, so a counter at 41 sends 42. The number is spent even if sending
  // fails, which keeps a late answer to an abandoned request from matching the next one. After
  // 0xFFFFFFFF the unsigned counter wraps to 0.
  message.transaction_id = ++client->command_transaction;
  if (const prp_error_enum_t sent = send_request(client, &message)) {
    log_result(client, sent);
    return sent;
  }
  // Two results are kept apart: receive_response returns whether a proper answer arrived, while
  // this one holds what the service answered. If the service refuses with 2, received is 0 and 2
  // is returned from here.
  prp_error_enum_t result = PRP_ERROR_ENUM_NO_ERROR;
  if (const prp_error_enum_t received = receive_response(client, &message, handler, user, &result)) {
    log_result(client, received);
    return received;
  }
  if (result != PRP_ERROR_ENUM_NO_ERROR) log_result(client, result);
  return result;
}

// For requests that are fully described by their operation and kind, such as reading or
// enumerating a property.
void no_payload(prp_message_t&) {}

// For answers whose payload nobody needs. The value a handler returns becomes the service result
// in request(), not a failure of the client's own.
prp_error_enum_t result_only(const prp_message_t* response, void*) { return prp_error_enum_t{response->result}; }

// A command whose request record is one 32-bit id (every such member starts
// the union) and whose answer is only its result.
prp_error_enum_t id_command(prp_client_t* client, prp_command_enum_t command, uint32_t id) {
  // Checked before request() locks the client's mutex, and not logged because the logging route is
  // itself part of the client.
  if (!client) return PRP_ERROR_ENUM_INVALID_PARAMETER;
  const auto fill = [id](prp_message_t& message) { message.payload.command_request.custom_stream_start = id; };
  return request(client, PRP_OPERATION_ENUM_COMMAND_REQUEST, command, fill, result_only, nullptr);
}

// Carries a typed receiver and its user data through the handler's void pointer. It sits on the
// calling operation's stack, which is enough because handlers run before request() returns. The
// handler must cast back to the same Receiver type; the compiler cannot check that.
template <class Receiver>
struct forward_t {
  Receiver receiver;
  void* user_data;
};

// The payload is passed on only with result 0. The receiver gets a pointer into the response,
// which is a local or is released once it has been examined, so a receiver must copy what it wants
// to keep.
prp_error_enum_t forward_property(const prp_message_t* response, void* user) {
  const auto* forward = static_cast<const forward_t<prp_client_property_receiver_t>*>(user);
  if (response->result == PRP_ERROR_ENUM_NO_ERROR && forward->receiver)
    forward->receiver(&response->payload.property, forward->user_data);
  return prp_error_enum_t{response->result};
}

// Differs from forward_property in where the value lies: starting notifications is a command, so
// the current value arrives inside the command response.
prp_error_enum_t forward_current_value(const prp_message_t* response, void* user) {
  const auto* forward = static_cast<const forward_t<prp_client_property_receiver_t>*>(user);
  if (response->result == PRP_ERROR_ENUM_NO_ERROR && forward->receiver)
    forward->receiver(&response->payload.command_response.property_notifications_start.value, forward->user_data);
  return prp_error_enum_t{response->result};
}

// The count comes from the service, so the loop is also capped at the array's capacity; zero or a
// negative count calls nothing. The receiver is not tested for null here because
// prp_client_property_enumerate refuses a null one.
prp_error_enum_t forward_elements(const prp_message_t* response, void* user) {
  const auto* forward = static_cast<const forward_t<prp_client_enumeration_receiver_t>*>(user);
  if (response->result == PRP_ERROR_ENUM_NO_ERROR)
    for (int32_t index = 0; index < response->element_count && index < PRP_ENUMERATION_ELEMENT_CAPACITY; ++index)
      forward->receiver(&response->payload.elements[index], forward->user_data, index);
  return prp_error_enum_t{response->result};
}

// A null receiver is allowed: the caller then learns only the result.
prp_error_enum_t forward_command(const prp_message_t* response, void* user) {
  const auto* forward = static_cast<const forward_t<prp_client_command_receiver_t>*>(user);
  if (response->result == PRP_ERROR_ENUM_NO_ERROR && forward->receiver)
    forward->receiver(&response->payload.command_response, forward->user_data);
  return prp_error_enum_t{response->result};
}

}  // namespace

// The enum value travels as the 32-bit id, as it does for the three operations below.
prp_error_enum_t prp_client_stream_start(prp_client_t* client, prp_stream_enum_t stream) {
  return id_command(client, PRP_COMMAND_ENUM_STREAM_START, stream);
}

prp_error_enum_t prp_client_stream_stop(prp_client_t* client, prp_stream_enum_t stream) {
  return id_command(client, PRP_COMMAND_ENUM_STREAM_STOP, stream);
}

prp_error_enum_t prp_client_compound_stream_start(prp_client_t* client, prp_compound_stream_enum_t stream) {
  return id_command(client, PRP_COMMAND_ENUM_COMPOUND_STREAM_START, stream);
}

prp_error_enum_t prp_client_compound_stream_stop(prp_client_t* client, prp_compound_stream_enum_t stream) {
  return id_command(client, PRP_COMMAND_ENUM_COMPOUND_STREAM_STOP, stream);
}

// Lets through only commands whose request record is a single id; for another command, id_command
// would write the id over the start of an unrelated record.
prp_error_enum_t prp_client_stream_with_id_start_or_stop(prp_client_t* client, prp_command_enum_t command,
                                                         uint32_t stream_id) {
  switch (command) {
    case PRP_COMMAND_ENUM_CUSTOM_STREAM_START:
    case PRP_COMMAND_ENUM_CUSTOM_STREAM_STOP:
    case PRP_COMMAND_ENUM_ALGO_DEBUG_STREAM_START:
    case PRP_COMMAND_ENUM_ALGO_DEBUG_STREAM_STOP:
      return id_command(client, command, stream_id);
    // Reached before the client is looked at, so a wrong command gives this result even with a
    // null client, and nothing is logged.
    default:
      return PRP_ERROR_ENUM_INTERNAL;
  }
}

prp_error_enum_t prp_client_custom_stream_start(prp_client_t* client, uint32_t stream_id) {
  return prp_client_stream_with_id_start_or_stop(client, PRP_COMMAND_ENUM_CUSTOM_STREAM_START, stream_id);
}

prp_error_enum_t prp_client_custom_stream_stop(prp_client_t* client, uint32_t stream_id) {
  return prp_client_stream_with_id_start_or_stop(client, PRP_COMMAND_ENUM_CUSTOM_STREAM_STOP, stream_id);
}

prp_error_enum_t prp_client_algo_debug_stream_start(prp_client_t* client, uint32_t stream_id) {
  return prp_client_stream_with_id_start_or_stop(client, PRP_COMMAND_ENUM_ALGO_DEBUG_STREAM_START, stream_id);
}

prp_error_enum_t prp_client_algo_debug_stream_stop(prp_client_t* client, uint32_t stream_id) {
  return prp_client_stream_with_id_start_or_stop(client, PRP_COMMAND_ENUM_ALGO_DEBUG_STREAM_STOP, stream_id);
}

prp_error_enum_t prp_client_property_notification_start(prp_client_t* client, prp_property_enum_t property,
                                                        prp_client_property_receiver_t receiver, void* user_data) {
  if (!client) return PRP_ERROR_ENUM_INVALID_PARAMETER;
  // Receiver may be null; forward_current_value then drops the value and notifications are still
  // started.
  forward_t<prp_client_property_receiver_t> forward{receiver, user_data};
  const auto fill = [property](prp_message_t& message) {
    message.payload.command_request.property_notifications_start = property;
  };
  return request(client, PRP_OPERATION_ENUM_COMMAND_REQUEST, PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_START, fill,
                 forward_current_value, &forward);
}

prp_error_enum_t prp_client_property_notification_stop(prp_client_t* client, prp_property_enum_t property) {
  return id_command(client, PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_STOP, property);
}

prp_error_enum_t prp_client_property_get(prp_client_t* client, prp_property_enum_t property,
                                         prp_client_property_receiver_t receiver, void* user_data) {
  if (!client) return PRP_ERROR_ENUM_INVALID_PARAMETER;
  // Refused before anything is sent, since a read without a receiver would have nowhere to deliver
  // its value.
  if (!receiver) {
    log_result(client, PRP_ERROR_ENUM_INVALID_PARAMETER);
    return PRP_ERROR_ENUM_INVALID_PARAMETER;
  }
  forward_t<prp_client_property_receiver_t> forward{receiver, user_data};
  // The property travels as the message's kind, not in the payload.
  return request(client, PRP_OPERATION_ENUM_PROPERTY_GET_REQUEST, property, no_payload, forward_property, &forward);
}

prp_error_enum_t prp_client_property_set(prp_client_t* client, prp_property_enum_t property,
                                         const prp_property_union_t* value) {
  if (!client) return PRP_ERROR_ENUM_INVALID_PARAMETER;
  // Tested here because the fill below dereferences the pointer.
  if (!value) {
    log_result(client, PRP_ERROR_ENUM_INVALID_PARAMETER);
    return PRP_ERROR_ENUM_INVALID_PARAMETER;
  }
  // Copies the whole union whichever member the property uses, so value must point to a full
  // prp_property_union_t and not just to one member.
  const auto fill = [value](prp_message_t& message) { message.payload.property = *value; };
  return request(client, PRP_OPERATION_ENUM_PROPERTY_SET_REQUEST, property, fill, result_only, nullptr);
}

prp_error_enum_t prp_client_property_enumerate(prp_client_t* client, prp_property_enum_t property,
                                               prp_client_enumeration_receiver_t receiver, void* user_data) {
  if (!client) return PRP_ERROR_ENUM_INVALID_PARAMETER;
  if (!receiver) {
    log_result(client, PRP_ERROR_ENUM_INVALID_PARAMETER);
    return PRP_ERROR_ENUM_INVALID_PARAMETER;
  }
  // Decided locally, without a round trip or a log line. The receiver is checked first, so a null
  // receiver with an unsupported property gives the invalid-parameter result.
  if (property != PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY && property != PRP_PROPERTY_ENUM_REMOTE_CAMERA)
    return PRP_ERROR_ENUM_NOT_SUPPORTED;
  forward_t<prp_client_enumeration_receiver_t> forward{receiver, user_data};
  return request(client, PRP_OPERATION_ENUM_PROPERTY_ENUMERATION_REQUEST, property, no_payload, forward_elements,
                 &forward);
}

prp_error_enum_t prp_client_command(prp_client_t* client, prp_command_enum_t command,
                                    const prp_command_request_union_t* request_record,
                                    prp_client_command_receiver_t receiver, void* user_data) {
  if (!client) return PRP_ERROR_ENUM_INVALID_PARAMETER;
  forward_t<prp_client_command_receiver_t> forward{receiver, user_data};
  // The record is copied whole into the message, and command becomes its kind. Nothing here checks
  // that the two belong together; that is up to the caller.
  const auto fill = [request_record](prp_message_t& message) {
    if (request_record) message.payload.command_request = *request_record;
  };
  return request(client, PRP_OPERATION_ENUM_COMMAND_REQUEST, command, fill, forward_command, &forward);
}
