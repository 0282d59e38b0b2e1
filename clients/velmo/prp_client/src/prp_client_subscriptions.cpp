// The subscription side of the PRP client: the try-lock wait object the owner
// waits on, and the processing that hands every complete stream package,
// compound stream package and property notification to the receivers.
// Nothing here allocates: frames decode into one message on this stack, and
// in embedded mode each record is dispatched and released in place.
#include <atomic>

#include "clients/velmo/prp_client/src/prp_client_internal.h"
#include "protocols/platform_runtime_protocol/src/prp_deserialize.h"

using namespace prp_client_detail;

namespace {

struct process_context_t {
  prp_client_t* client;
  prp_error_enum_t result;
};

void mark_broken(prp_client_t* client) {
  std::atomic_ref<uint8_t>(client->subscription_broken).store(1, std::memory_order_release);
}

// Hands one message to the receiver of its operation; other operations (a
// command response on this connection, say) are dropped.
void dispatch(const prp_client_config_t& config, const prp_message_t& message) {
  switch (message.operation) {
    case PRP_OPERATION_ENUM_PROPERTY_NOTIFICATION:
      if (config.notification_receiver) {
        prp_property_notification_t notification;
        notification.property = prp_property_enum_t{message.kind};
        notification.value = message.payload.property;
        config.notification_receiver(&notification, config.notification_user_data);
      }
      break;
    case PRP_OPERATION_ENUM_STREAM_PACKAGE:
      if (config.stream_receiver)
        config.stream_receiver(prp_stream_enum_t{message.kind}, &message.payload.stream, config.stream_user_data);
      break;
    case PRP_OPERATION_ENUM_COMPOUND_STREAM_PACKAGE:
      if (config.compound_stream_receiver)
        config.compound_stream_receiver(prp_compound_stream_enum_t{message.kind}, &message.payload.compound_stream,
                                        config.compound_stream_user_data);
      break;
    default:
      break;
  }
}

// Frame mode: every whole frame of the accumulator is delivered; a partial
// one stays for the next chunk or the next call.
bool frame_receiver(const void* data, unsigned long length, void* user) {
  auto& context = *static_cast<process_context_t*>(user);
  prp_client_t* client = context.client;
  prp_accumulator_t& accumulator = client->subscription_accumulator;
  // Bytes that cannot be kept leave the stream out of step for good.
  if (prp_accumulator_add_data(&accumulator, data, length) != PRP_ERROR_NO_ERROR) {
    log_result(client, PRP_ERROR_ENUM_INTERNAL);
    context.result = PRP_ERROR_ENUM_INTERNAL;
    return false;
  }
  for (;;) {
    prp_message_t message;
    size_t consumed = 0;
    const prp_error_t decoded = prp_deserialize(accumulator.data, accumulator.used, &message, &consumed,
                                                client->logging);
    if (decoded == PRP_ERROR_NEED_MORE_DATA) return true;
    // Undecodable bytes stay where they are until a reconnection.
    if (decoded != PRP_ERROR_NO_ERROR) {
      log_result(client, PRP_ERROR_ENUM_INTERNAL);
      context.result = PRP_ERROR_ENUM_INTERNAL;
      return false;
    }
    dispatch(client->config, message);
    prp_accumulator_consume_data(&accumulator, consumed);
  }
}

// Embedded mode: 24-byte records, gathered across chunks; each handed-over
// message is released once, after its receiver returned or unread.
bool record_receiver(const void* data, unsigned long length, void* user) {
  auto& context = *static_cast<process_context_t*>(user);
  prp_client_t* client = context.client;
  prp_client_record_area_t& area = client->subscription_record;
  const auto* bytes = static_cast<const uint8_t*>(data);
  embedded_message_record record;
  while (gather_record(area, bytes, length, &record)) {
    if (record.message) dispatch(client->config, *record.message);
    if (record.release) record.release(record.message, record.context);
  }
  return true;
}

prp_error_enum_t process(prp_client_t* client, transport_receive_function receiver) {
  if (!client || !client->subscription_mutex || !sif_mutex_try_lock(client->subscription_mutex))
    return PRP_ERROR_ENUM_NO_ERROR;
  process_context_t context{client, PRP_ERROR_ENUM_NO_ERROR};
  const transport_error_t read = transport_client_receive(client->subscription_connection, receiver, &context);
  if (read != TRANSPORT_ERROR_NO_ERROR) mark_broken(client);
  // Once broken, every call fails until a reconnection: the bytes that broke
  // the stream are still there, and an ended socket may have nothing new.
  const bool broken = prp_client_subscription_broken(client);
  sif_mutex_unlock(client->subscription_mutex);
  if (!broken) return PRP_ERROR_ENUM_NO_ERROR;
  log_result(client, PRP_ERROR_ENUM_CONNECTION_FAILED);
  return PRP_ERROR_ENUM_CONNECTION_FAILED;
}

}  // namespace

extern "C" transport_wait_object_t* prp_client_acquire_wait_object(prp_client_t* client) {
  if (!client || !client->subscription_mutex || !sif_mutex_try_lock(client->subscription_mutex)) return nullptr;
  transport_wait_object_t* object = transport_client_get_wait_object(client->subscription_connection);
  // Nothing to hand out: a caller that gets null does not release.
  if (!object) sif_mutex_unlock(client->subscription_mutex);
  return object;
}

extern "C" void prp_client_release_wait_object(prp_client_t* client) {
  if (client && client->subscription_mutex) sif_mutex_unlock(client->subscription_mutex);
}

extern "C" prp_error_enum_t prp_client_process_subscriptions(prp_client_t* client) {
  if (!client) return PRP_ERROR_ENUM_NO_ERROR;
  return process(client, client->embedded ? record_receiver : frame_receiver);
}

extern "C" prp_error_enum_t prp_client_process_subscriptions_embedded(prp_client_t* client) {
  return process(client, record_receiver);
}

extern "C" bool prp_client_subscription_broken(const prp_client_t* client) {
  if (!client) return false;
  auto& flag = const_cast<uint8_t&>(client->subscription_broken);
  return std::atomic_ref<uint8_t>(flag).load(std::memory_order_acquire) != 0;
}
