// The two halves of every exchange on the command connection: sending the
// request (a frame, or a record that lends the message) and waiting for the
// answer with its transaction id.
#include <algorithm>
#include <cstring>

#include "clients/velmo/prp_client/src/exchange/prp_exchange.h"
#include "clients/velmo/prp_client/src/prp_client_internal.h"
#include "protocols/platform_runtime_protocol/src/prp_deserialize.h"

namespace prp_client_detail {

namespace {

constexpr long kSendTimeoutUs = 1000000;
constexpr unsigned long kWaitSliceUs = 50000;

prp_error_enum_t send_bytes(prp_client_t* client, const void* data, size_t length) {
  const transport_error_t sent = transport_client_send(client->command_connection, data, length, kSendTimeoutUs);
  if (sent == TRANSPORT_ERROR_NO_ERROR) return PRP_ERROR_ENUM_NO_ERROR;
  const prp_error_enum_t result =
      sent == TRANSPORT_ERROR_CONNECTION_FAILED ? PRP_ERROR_ENUM_CONNECTION_FAILED : PRP_ERROR_ENUM_INTERNAL;
  log_result(client, result);
  return result;
}

prp_error_enum_t encode(prp_client_t* client, const prp_message_t* request, size_t* frame_size) {
  prp_exchange::request_buffer_t buffer{client->request_buffer, client->request_buffer_size};
  const prp_error_enum_t encoded = prp_exchange::encode_growing(buffer, client->request_inline, client->allocator,
                                                                *request, client->logging, frame_size);
  client->request_buffer = buffer.data;
  client->request_buffer_size = buffer.size;
  if (encoded != PRP_ERROR_ENUM_NO_ERROR) log_result(client, encoded);
  return encoded;
}

struct wait_context_t {
  prp_client_t* client;
  const prp_message_t* request;
  uint64_t deadline;
  response_handler_t handler;
  void* user;
  prp_error_enum_t result;
  prp_error_enum_t* service_result;
};

uint64_t now(const prp_client_t* client) { return sif_get_timestamp_us(client->sif); }

// Looks at one received message; true when the wait is over. A late answer
// to an earlier request is passed over so that what follows it is examined.
bool examine(wait_context_t& context, const prp_message_t& message) {
  switch (prp_exchange::settle(*context.request, message, context.handler, context.user, context.service_result)) {
    case prp_exchange::settled_t::pass_over: return false;
    case prp_exchange::settled_t::answered: context.result = PRP_ERROR_ENUM_NO_ERROR; return true;
    case prp_exchange::settled_t::wrong: break;
  }
  context.result = PRP_ERROR_ENUM_INTERNAL;
  log_result(context.client, context.result);
  return true;
}

// Ends the read with a result of the client's own.
bool fail_read(wait_context_t& context, prp_error_enum_t result) {
  log_result(context.client, result);
  context.result = result;
  return false;
}

// Frame mode: the chunk joins the accumulator first, so that no byte of the
// stream is lost whatever this wait decides.
bool frame_receiver(const void* data, unsigned long length, void* user) {
  auto& context = *static_cast<wait_context_t*>(user);
  prp_client_t* client = context.client;
  if (prp_accumulator_add_data(&client->command_accumulator, data, length) != PRP_ERROR_NO_ERROR)
    return fail_read(context, PRP_ERROR_ENUM_CONNECTION_FAILED);
  if (now(client) >= context.deadline) return fail_read(context, PRP_ERROR_ENUM_CONNECTION_FAILED);
  for (;;) {
    prp_message_t message;
    size_t consumed = 0;
    const prp_error_t decoded = prp_deserialize(client->command_accumulator.data, client->command_accumulator.used,
                                                &message, &consumed, client->logging);
    if (decoded == PRP_ERROR_NEED_MORE_DATA) return true;
    // Undecodable bytes stay where they are: the connection is out of step.
    if (decoded != PRP_ERROR_NO_ERROR) return fail_read(context, PRP_ERROR_ENUM_INTERNAL);
    const bool done = examine(context, message);
    prp_accumulator_consume_data(&client->command_accumulator, consumed);
    if (done) return false;
  }
}

// Embedded mode: every whole record of the chunk is released once; those
// behind the answer, or after the deadline, are released unread.
bool record_receiver(const void* data, unsigned long length, void* user) {
  auto& context = *static_cast<wait_context_t*>(user);
  prp_client_t* client = context.client;
  prp_client_record_area_t& area = client->command_record;
  bool done = false;
  if (now(client) >= context.deadline) {
    fail_read(context, PRP_ERROR_ENUM_CONNECTION_FAILED);
    done = true;
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  embedded_message_record record;
  while (gather_record(area, bytes, length, &record)) {
    if (!done) {
      if (record.message)
        done = examine(context, *record.message);
      else
        done = !fail_read(context, PRP_ERROR_ENUM_INTERNAL);
    }
    if (record.release) record.release(record.message, record.context);
  }
  return !done;
}

}  // namespace

bool gather_record(prp_client_record_area_t& area, const uint8_t*& bytes, unsigned long& length,
                   embedded_message_record* record) {
  const size_t take = std::min<size_t>(sizeof area.bytes - area.count, length);
  std::memcpy(area.bytes + area.count, bytes, take);
  area.count += take;
  bytes += take;
  length -= take;
  if (area.count < sizeof area.bytes) return false;
  std::memcpy(record, area.bytes, sizeof *record);
  area.count = 0;
  return true;
}

prp_error_enum_t send_request(prp_client_t* client, const prp_message_t* request) {
  if (client->embedded) {
    // Lent: the service copies the message while this request waits.
    const embedded_message_record record{const_cast<prp_message_t*>(request), nullptr, nullptr};
    return send_bytes(client, &record, sizeof record);
  }
  size_t frame_size = 0;
  if (const prp_error_enum_t encoded = encode(client, request, &frame_size)) return encoded;
  return send_bytes(client, client->request_buffer, frame_size);
}

prp_error_enum_t receive_response(prp_client_t* client, const prp_message_t* request, response_handler_t handler,
                                  void* user, prp_error_enum_t* service_result) {
  const uint64_t deadline = now(client) + prp_exchange::response_timeout_us(client->config.response_timeout_ms);
  wait_context_t context{client, request, deadline, handler, user, PRP_ERROR_ENUM_NO_ERROR, service_result};
  const transport_receive_function receiver = client->embedded ? record_receiver : frame_receiver;
  // The hook runs at least once, deadline or not: an embedded service copies
  // the lent request in it, before this frame (and the message) is gone.
  do {
    if (client->config.wait_hook) client->config.wait_hook(client->config.wait_hook_user_data);
    transport_wait_object_t* object = transport_client_get_wait_object(client->command_connection);
    if (!object) break;
    const transport_error_t waited = transport_wait(&object, 1, kWaitSliceUs, nullptr);
    if (waited == TRANSPORT_ERROR_TIMED_OUT) continue;
    if (waited != TRANSPORT_ERROR_NO_ERROR) break;
    const transport_error_t read = transport_client_receive(client->command_connection, receiver, &context);
    if (read == TRANSPORT_ERROR_OPERATION_ABORTED) {
      if (context.result != PRP_ERROR_ENUM_NO_ERROR) log_result(client, context.result);
      return context.result;
    }
    if (read != TRANSPORT_ERROR_NO_ERROR) break;
  } while (now(client) < context.deadline);
  log_result(client, PRP_ERROR_ENUM_CONNECTION_FAILED);
  return PRP_ERROR_ENUM_CONNECTION_FAILED;
}

}  // namespace prp_client_detail
