// Requests on the command connection: one at a time under the command
// mutex, each sent as a frame and answered by the response with its
// transaction id.
#include <cstdint>

#include "clients/velmo/prp_client/src/lean/prp_client_ipc.h"
#include "protocols/platform_runtime_protocol/src/prp_deserialize.h"

namespace prp_client {

namespace {

constexpr long kSendTimeoutUs = 1000000;
// The deadline is looked at again after each slice, so a silent service is reported at most about
// one slice late: with 20 ms left, a full 50 ms wait still runs and ends 30 ms past it.
constexpr unsigned long kWaitSliceUs = 50000;

// The command of a start or stop of this stream is refused without traffic.
constexpr uint32_t kUnservedStream = 38;

using prp_exchange::MutexGuard;

bool refused_without_traffic(const prp_message_t& request) {
  // A kind names a command only in a command request; a property request whose kind has the same
  // number must go through.
  if (request.operation != PRP_OPERATION_ENUM_COMMAND_REQUEST) return false;
  if (request.kind == PRP_COMMAND_ENUM_PROCESS_FRAME) return true;
  const bool stream_command = request.kind == PRP_COMMAND_ENUM_STREAM_START || request.kind == PRP_COMMAND_ENUM_STREAM_STOP;
  return stream_command && request.payload.command_request.stream_start == kUnservedStream;
}

}  // namespace

// Encodes into the one request buffer that all requests share, so two calls must not overlap;
// command and reconnect hold the command mutex around it. Failures are logged here, and command
// returns them as they are.
int PrpClientIPC::send_request(prp_message_t* request, long timeout_us) {
  size_t frame_size = 0;
  if (prp_exchange::encode_growing(request_buffer_, request_inline_, allocator_, *request, logging_, &frame_size)) {
    log_result(PRP_ERROR_ENUM_INTERNAL);
    return PRP_ERROR_ENUM_INTERNAL;
  }
  const transport_error_t sent = transport_client_send(command_connection_, request_buffer_.data, frame_size, timeout_us);
  if (sent == TRANSPORT_ERROR_NO_ERROR) return PRP_ERROR_ENUM_NO_ERROR;
  // Only a lost connection keeps its meaning for the caller; other send errors, a time-out among
  // them, come out as internal.
  const prp_error_enum_t result =
      sent == TRANSPORT_ERROR_CONNECTION_FAILED ? PRP_ERROR_ENUM_CONNECTION_FAILED : PRP_ERROR_ENUM_INTERNAL;
  log_result(result);
  return result;
}

namespace {

// Lives on receive_response's stack and reaches the receiver through the transport's user pointer.
// Its result counts only once the receiver has aborted the read.
struct context_t {
  PrpClientIPC* client;
  const prp_message_t* request;
  uint64_t deadline_us;
  sif_ctx* sif;
  prp_accumulator_t* accumulator;
  logging_setup logging;
  prp_error_enum_t result;
  prp_error_enum_t (*callback)(const prp_message_t* response, void* context);
  void* callback_context;
  prp_error_enum_t* service_result;
};

// Looks at one received message: true when the wait is over. A late answer
// to an earlier request is consumed and what follows it examined.
bool examine(context_t& context, const prp_message_t& message) {
  switch (prp_exchange::settle(*context.request, message, context.callback, context.callback_context,
                               context.service_result)) {
    // If request 7 timed out and its answer arrives while 8 is awaited, that answer lands here and
    // the wait for 8 goes on.
    case prp_exchange::settled_t::pass_over: return false;
    // The exchange worked even when the service refused the request: the refusal is in
    // *service_result, apart from this result.
    case prp_exchange::settled_t::answered: context.result = PRP_ERROR_ENUM_NO_ERROR; return true;
    case prp_exchange::settled_t::wrong: break;
  }
  context.client->log_result(PRP_ERROR_ENUM_INTERNAL);
  context.result = PRP_ERROR_ENUM_INTERNAL;
  return true;
}

// Aborting makes the transport's receive return an aborted operation, on which receive_response
// returns this result without logging a second time.
transport_receive_result_t finish(context_t& context, prp_error_enum_t result) {
  context.client->log_result(result);
  context.result = result;
  return TRANSPORT_RECEIVE_ABORT;
}

// Each chunk joins the accumulator first, so that no byte of the stream is
// lost whatever this wait decides.
transport_receive_result_t response_receiver(const void* data, unsigned long length, int*, void* user) {
  auto& context = *static_cast<context_t*>(user);
  if (sif_get_timestamp_us(context.sif) >= context.deadline_us)
    return finish(context, PRP_ERROR_ENUM_CONNECTION_FAILED);
  if (prp_accumulator_add_data(context.accumulator, data, length) != PRP_ERROR_NO_ERROR)
    return finish(context, PRP_ERROR_ENUM_CONNECTION_FAILED);
  // A chunk may end inside a frame or hold several. With 100 bytes held and a first frame of 60,
  // the remaining 40 are decoded next; if they are incomplete they wait for the following chunk.
  for (;;) {
    prp_message_t message;
    size_t consumed = 0;
    const prp_error_t decoded =
        prp_deserialize(context.accumulator->data, context.accumulator->used, &message, &consumed, context.logging);
    if (decoded == PRP_ERROR_NEED_MORE_DATA) return TRANSPORT_RECEIVE_CONTINUE;
    // Undecodable bytes stay where they are: the connection is out of step.
    if (decoded != PRP_ERROR_NO_ERROR) return finish(context, PRP_ERROR_ENUM_INTERNAL);
    const bool done = examine(context, message);
    // Comes after examine, so the frame's bytes are still held while the callback runs. It is done
    // for the awaited answer too, or the next request would find that old answer at the front.
    prp_accumulator_consume_data(context.accumulator, consumed);
    if (done) return TRANSPORT_RECEIVE_ABORT;
  }
}

}  // namespace

int PrpClientIPC::receive_response(const prp_message_t* request, response_callback_t callback,
                                   void* callback_context, prp_error_enum_t* service_result) {
  if (!callback) {
    log_result(PRP_ERROR_ENUM_INTERNAL);
    return PRP_ERROR_ENUM_INTERNAL;
  }
  // Fixed once for the whole wait, so passed-over answers and partial frames do not extend it.
  const uint64_t deadline_us =
      sif_get_timestamp_us(sif_) + prp_exchange::response_timeout_us(config_.response_timeout_ms);
  context_t context{this,     request,  deadline_us, sif_, &command_accumulator_, logging_, PRP_ERROR_ENUM_NO_ERROR,
                    callback, callback_context, service_result};
  while (sif_get_timestamp_us(sif_) < context.deadline_us) {
    transport_wait_object_t* object = transport_client_get_wait_object(command_connection_);
    const transport_error_t waited = transport_wait(&object, 1, kWaitSliceUs, nullptr);
    if (waited == TRANSPORT_ERROR_TIMED_OUT) continue;
    if (waited != TRANSPORT_ERROR_NO_ERROR) break;
    const transport_error_t read = transport_client_receive(command_connection_, response_receiver, &context);
    if (read == TRANSPORT_ERROR_NO_ERROR) continue;
    // The receiver ended the wait, with success or failure; its result says which and is already
    // logged if it is an error.
    if (read == TRANSPORT_ERROR_OPERATION_ABORTED) return context.result;
    break;
  }
  // Reached at the deadline or on a transport error. The connection stays open, so the answer may
  // still arrive during a later request.
  log_result(PRP_ERROR_ENUM_CONNECTION_FAILED);
  return PRP_ERROR_ENUM_CONNECTION_FAILED;
}

prp_error_enum_t PrpClientIPC::command_callback(const prp_message_t* response, void* user) {
  auto& context = *static_cast<command_context*>(user);
  context.result = response->result;
  // A refusal reaches no receiver; the caller learns of it from the result alone.
  if (response->result != PRP_ERROR_ENUM_NO_ERROR) return prp_error_enum_t{response->result};
  switch (response->operation) {
    case PRP_OPERATION_ENUM_PROPERTY_GET_RESPONSE:
      if (context.property_receiver) context.property_receiver(&response->payload.property, context.user_data);
      break;
    case PRP_OPERATION_ENUM_PROPERTY_ENUMERATION_RESPONSE:
      // The answer must enumerate the property that was asked for; otherwise no element is
      // delivered and the result turns into an internal error.
      if (response->response_kind != context.property) {
        context.result = PRP_ERROR_ENUM_INTERNAL;
        break;
      }
      // The count comes from the message, so the array's capacity bounds it as well. A count of
      // zero or less delivers nothing.
      for (int32_t index = 0; index < response->element_count && index < PRP_ENUMERATION_ELEMENT_CAPACITY; ++index)
        context.enumerate_receiver(&response->payload.elements[index], context.user_data, index);
      break;
    case PRP_OPERATION_ENUM_COMMAND_RESPONSE:
      // This command's answer carries a property value, so it goes to the property receiver, and
      // the command receiver is not called for it.
      if (response->response_kind == PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_START) {
        if (context.property_receiver)
          context.property_receiver(&response->payload.command_response.property_notifications_start.value,
                                    context.user_data);
      } else if (context.command_receiver) {
        context.command_receiver(&response->payload.command_response, context.user_data);
      }
      break;
    default:
      break;
  }
  return prp_error_enum_t{context.result};
}

int PrpClientIPC::command(prp_message_t* request, command_context* context) {
  if (refused_without_traffic(*request)) return PRP_ERROR_ENUM_NOT_SUPPORTED;
  // Held until the answer is settled, because the counter, the request buffer and the command
  // accumulator serve one exchange at a time. Receivers therefore run with the mutex held.
  MutexGuard guard(command_mutex_);
  request->transaction_id = ++command_counter_;
  // Null after a failed connect. Tested under the mutex, since reconnect replaces the connection
  // while holding it.
  if (!command_connection_) {
    log_result(PRP_ERROR_ENUM_CONNECTION_FAILED);
    return PRP_ERROR_ENUM_CONNECTION_FAILED;
  }
  if (const int sent = send_request(request, kSendTimeoutUs)) return sent;
  prp_error_enum_t service_result = PRP_ERROR_ENUM_NO_ERROR;
  if (const int received = receive_response(request, command_callback, context, &service_result)) return received;
  context->result = service_result;
  // The exchange itself succeeded, so a refusal by the service has not been logged yet.
  if (service_result != PRP_ERROR_ENUM_NO_ERROR) log_result(service_result);
  return service_result;
}

}  // namespace prp_client
