// The facade's requests: each checks its arguments, builds one message on the
// caller's stack and hands it to the client with the receivers of its answer.
#include "clients/velmo/prp_client/src/lean/prp_client_interface.h"

using prp_client::IPrpClient;

namespace {

// No receivers, no user value and property 0: the start for contexts and the whole context of
// requests that only want a result code. The values follow the struct's field order, so a change
// to its fields must be matched here.
IPrpClient::command_context empty_context() { return {nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0}; }

// The context of a request about one property, whose answer goes to `user`'s receivers.
IPrpClient::command_context property_context(prp_property_enum_t property, void* user) {
  // Receivers stay null here; the caller sets the one that fits its request.
  IPrpClient::command_context context = empty_context();
  context.property = property;
  context.user_data = user;
  return context;
}

// The shared path of the requests that go through the client's `command`. It does not check the
// facade, so callers must have refused a null facade or client. Message and context live in this
// frame, so pointers to them are good only until `command` returns.
template <class Fill>
prp_error_enum_t request(prp_client_t* facade, prp_operation_enum_t operation, uint32_t kind, Fill fill,
                         IPrpClient::command_context context) {
  prp_message_t message;
  prp_init_message(&message);
  message.operation = operation;
  message.kind = kind;
  // Runs after the initialisation, which could otherwise undo what `fill` writes.
  fill(message.payload);
  return prp_error_enum_t(facade->client->command(&message, &context));
}

// For requests that the operation and kind describe completely, such as a property get.
void nothing(prp_payload_union_t&) {}

// A command whose request is one 32-bit word (every such member starts the union).
prp_error_enum_t word_command(prp_client_t* facade, prp_command_enum_t command, uint32_t word) {
  if (!facade || !facade->client) return PRP_ERROR_ENUM_INVALID_PARAMETER;
  // One member stands in for its siblings because they share the first word: a stream stop for
  // stream 3 writes 3 here and the receiving side finds it under its own member name.
  const auto fill = [word](prp_payload_union_t& payload) { payload.command_request.custom_stream_start = word; };
  return request(facade, PRP_OPERATION_ENUM_COMMAND_REQUEST, command, fill, empty_context());
}

// The list of properties that may be enumerated; 26 passes and 27 does not. Switching on the plain
// number sends values outside the enumeration to the default too.
bool enumerable(prp_property_enum_t property) {
  switch (static_cast<uint32_t>(property)) {
    case 9:
    case 26:
    case 28:
    case 29:
    case 30: return true;
    default: return false;
  }
}

}  // namespace

extern "C" {

// Lets through just the four commands that take a stream id. Another command gives an internal
// error and nothing is sent; a null facade is reported first, as an invalid parameter.
prp_error_enum_t prp_client_stream_with_id_start_or_stop(prp_client_t* facade, prp_command_enum_t command,
                                                         uint32_t id) {
  if (!facade || !facade->client) return PRP_ERROR_ENUM_INVALID_PARAMETER;
  switch (command) {
    case PRP_COMMAND_ENUM_CUSTOM_STREAM_START:
    case PRP_COMMAND_ENUM_CUSTOM_STREAM_STOP:
    case PRP_COMMAND_ENUM_ALGO_DEBUG_STREAM_START:
    case PRP_COMMAND_ENUM_ALGO_DEBUG_STREAM_STOP: return word_command(facade, command, id);
    default: return PRP_ERROR_ENUM_INTERNAL;
  }
}

// The id is passed on unchecked; whether such a stream exists is for the other side to answer
// through the result.
prp_error_enum_t prp_client_custom_stream_start(prp_client_t* facade, uint32_t id) {
  return word_command(facade, PRP_COMMAND_ENUM_CUSTOM_STREAM_START, id);
}

prp_error_enum_t prp_client_custom_stream_stop(prp_client_t* facade, uint32_t id) {
  return word_command(facade, PRP_COMMAND_ENUM_CUSTOM_STREAM_STOP, id);
}

prp_error_enum_t prp_client_algo_debug_stream_start(prp_client_t* facade, uint32_t id) {
  return word_command(facade, PRP_COMMAND_ENUM_ALGO_DEBUG_STREAM_START, id);
}

prp_error_enum_t prp_client_algo_debug_stream_stop(prp_client_t* facade, uint32_t id) {
  return word_command(facade, PRP_COMMAND_ENUM_ALGO_DEBUG_STREAM_STOP, id);
}

// The stream's enumeration value becomes the request word, again without a range check.
prp_error_enum_t prp_client_stream_start(prp_client_t* facade, prp_stream_enum_t stream) {
  return word_command(facade, PRP_COMMAND_ENUM_STREAM_START, stream);
}

prp_error_enum_t prp_client_stream_stop(prp_client_t* facade, prp_stream_enum_t stream) {
  return word_command(facade, PRP_COMMAND_ENUM_STREAM_STOP, stream);
}

prp_error_enum_t prp_client_compound_stream_start(prp_client_t* facade, prp_compound_stream_enum_t stream) {
  return word_command(facade, PRP_COMMAND_ENUM_COMPOUND_STREAM_START, stream);
}

prp_error_enum_t prp_client_compound_stream_stop(prp_client_t* facade, prp_compound_stream_enum_t stream) {
  return word_command(facade, PRP_COMMAND_ENUM_COMPOUND_STREAM_STOP, stream);
}

// Asks for notifications about one property. The property travels twice: in the payload for the
// other side, and in the context for the client together with the receiver. A null receiver is
// accepted here, unlike in `prp_client_property_get`.
prp_error_enum_t prp_client_property_notification_start(prp_client_t* facade, prp_property_enum_t property,
                                                        prp_client_property_receiver_t receiver, void* user_data) {
  if (!facade || !facade->client) return PRP_ERROR_ENUM_INVALID_PARAMETER;
  IPrpClient::command_context context = property_context(property, user_data);
  context.property_receiver = receiver;
  const auto fill = [property](prp_payload_union_t& payload) {
    payload.command_request.property_notifications_start = property;
  };
  return request(facade, PRP_OPERATION_ENUM_COMMAND_REQUEST, PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_START, fill,
                 context);
}

// Names no receiver: the property is the request word and the context stays empty.
prp_error_enum_t prp_client_property_notification_stop(prp_client_t* facade, prp_property_enum_t property) {
  return word_command(facade, PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_STOP, property);
}

// The value comes back only through the receiver, so a null one is refused. The message kind is
// the property itself, not a command number, and the payload stays as initialised.
prp_error_enum_t prp_client_property_get(prp_client_t* facade, prp_property_enum_t property,
                                         prp_client_property_receiver_t receiver, void* user_data) {
  if (!facade || !facade->client || !receiver) return PRP_ERROR_ENUM_INVALID_PARAMETER;
  IPrpClient::command_context context = property_context(property, user_data);
  context.property_receiver = receiver;
  return request(facade, PRP_OPERATION_ENUM_PROPERTY_GET_REQUEST, property, nothing, context);
}

// Hands back just the result code, so the context has no receiver and no user value.
prp_error_enum_t prp_client_property_set(prp_client_t* facade, prp_property_enum_t property,
                                         const prp_property_union_t* value) {
  if (!facade || !facade->client || !value) return PRP_ERROR_ENUM_INVALID_PARAMETER;
  const IPrpClient::command_context context = property_context(property, nullptr);
  // Copies the union as it is: if the value holds pointers, their targets remain the caller's and
  // must stay valid until the call returns.
  const auto fill = [value](prp_payload_union_t& payload) { payload.property = *value; };
  return request(facade, PRP_OPERATION_ENUM_PROPERTY_SET_REQUEST, property, fill, context);
}

// The three checks give different errors in a fixed order: invalid parameter for the facade,
// internal for a null receiver, not supported for a property outside the list. A caller that
// probes for support must therefore pass a receiver.
prp_error_enum_t prp_client_property_enumerate(prp_client_t* facade, prp_property_enum_t property,
                                               prp_client_enumeration_receiver_t receiver, void* user_data) {
  if (!facade || !facade->client) return PRP_ERROR_ENUM_INVALID_PARAMETER;
  if (!receiver) return PRP_ERROR_ENUM_INTERNAL;
  if (!enumerable(property)) return PRP_ERROR_ENUM_NOT_SUPPORTED;
  IPrpClient::command_context context = property_context(property, user_data);
  context.enumerate_receiver = receiver;
  return request(facade, PRP_OPERATION_ENUM_PROPERTY_ENUMERATION_REQUEST, property, nothing, context);
}

// The general form: any command number, with the request copied from the caller's record. Record
// and receiver may both be null, and the command is not checked against the record, so the caller
// must fill the member that belongs to it.
prp_error_enum_t prp_client_command(prp_client_t* facade, prp_command_enum_t command,
                                    const prp_command_request_union_t* request_record,
                                    prp_client_command_receiver_t receiver, void* user_data) {
  if (!facade || !facade->client) return PRP_ERROR_ENUM_INVALID_PARAMETER;
  IPrpClient::command_context context = empty_context();
  context.command_receiver = receiver;
  context.user_data = user_data;
  const auto fill = [request_record](prp_payload_union_t& payload) {
    // Without a record the payload keeps its initial contents, which suits commands that take no
    // parameters.
    if (request_record) payload.command_request = *request_record;
  };
  return request(facade, PRP_OPERATION_ENUM_COMMAND_REQUEST, command, fill, context);
}

// Builds its message by hand because it ends in the client's `process_frame`, while the shared
// helper ends in `command`. The context is empty, so the caller gets the result code alone.
prp_error_enum_t prp_client_process_frame(prp_client_t* facade, const prp_command_request_union_t* request_record) {
  if (!facade || !facade->client) return PRP_ERROR_ENUM_INVALID_PARAMETER;
  prp_message_t message;
  prp_init_message(&message);
  message.operation = PRP_OPERATION_ENUM_COMMAND_REQUEST;
  message.kind = PRP_COMMAND_ENUM_PROCESS_FRAME;
  if (request_record) message.payload.command_request = *request_record;
  IPrpClient::command_context context = empty_context();
  return prp_error_enum_t(facade->client->process_frame(&message, &context));
}

}  // extern "C"
