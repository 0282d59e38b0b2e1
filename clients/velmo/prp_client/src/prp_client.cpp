// Creation, connection set-up with the device-connect exchange, reconnection
// and destruction of the PRP client.
#include "clients/velmo/prp_client/src/prp_client.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "clients/velmo/prp_client/src/exchange/prp_exchange.h"
#include "clients/velmo/prp_client/src/platform_hooks.h"
#include "clients/velmo/prp_client/src/prp_client_internal.h"

namespace prp_client_detail {

void log_result(const prp_client_t* client, prp_error_enum_t result) {
  LOG_BUILD_IN(client->logging, LOGGING_LEVEL_ERROR, create_tags(1, "PRP", static_cast<const char*>(nullptr)),
               "operator()", "%s (%08x)", string_from_prp_error_enum(result), static_cast<unsigned>(result));
}

// Takes the address of the field so that it can be nulled: closing twice, or closing what was
// never opened, does nothing.
void close_connection(transport_client_t** connection) {
  if (*connection) transport_client_destroy(*connection);
  *connection = nullptr;
}

}  // namespace prp_client_detail

using namespace prp_client_detail;

namespace {

constexpr unsigned long kConnectTimeoutUs = 1000000;
constexpr size_t kProcessTextSize = 512;

// Carries the caller's callback through the single user pointer of receive_response. It lives on
// the stack of connect and is valid only during that exchange.
struct connect_answer_t {
  prp_client_t* client;
  prp_client_on_connected_t on_connected;
  void* user_data;
};

// The callback runs only for a successful answer, and inside the exchange: prp_client_create has
// not yet set *out, and prp_client_reconnect still holds all three mutexes.
prp_error_enum_t device_connected(const prp_message_t* response, void* user) {
  const auto* answer = static_cast<const connect_answer_t*>(user);
  const prp_error_enum_t result{response->result};
  if (result == PRP_ERROR_ENUM_NO_ERROR && answer->on_connected)
    answer->on_connected(answer->client, &response->payload.command_response.device_connect, answer->user_data);
  return result;
}

// The exchange helpers take the buffer as a pair of pointer and size, so the pair is built from
// the client's fields and written back, since the call may change both.
void use_inline_request_buffer(prp_client_t* client) {
  prp_exchange::request_buffer_t buffer{client->request_buffer, client->request_buffer_size};
  prp_exchange::use_inline(buffer, client->request_inline, sizeof client->request_inline, client->allocator);
  client->request_buffer = buffer.data;
  client->request_buffer_size = buffer.size;
}

// Ends a failed set-up: nothing stays open and the counter starts again.
// Releases what waits on the record connections, then closes them.
void close_record_connections(prp_client_t* client) {
  // Releasing needs the connection, so both releases come before the first close.
  release_pending_records(client, client->subscription_connection, client->subscription_record);
  release_pending_records(client, client->command_connection, client->command_record);
  close_connection(&client->subscription_connection);
  close_connection(&client->command_connection);
}

prp_error_enum_t set_up_failed(prp_client_t* client, prp_error_enum_t result) {
  close_record_connections(client);
  // Back to 0, so the device-connect request of the next attempt carries transaction id 1.
  client->command_transaction = 0;
  log_result(client, result);
  return result;
}

prp_error_enum_t open_connection(prp_client_t* client, const char* url, transport_mode_t mode,
                                 transport_handshake_function handshake, void* handshake_user, void* storage,
                                 transport_client_t** connection) {
  // A failed handshake can still leave a connection behind, so a caller must close it after an
  // error too; connect does so through set_up_failed.
  const transport_error_t opened = transport_client_create(
      connection, url, mode, kConnectTimeoutUs, handshake, handshake_user, client->config.wait_hook,
      client->config.wait_hook_user_data, storage, PRP_CLIENT_TRANSPORT_STORAGE_SIZE, client->logging);
  return opened == TRANSPORT_ERROR_NO_ERROR ? PRP_ERROR_ENUM_NO_ERROR : PRP_ERROR_ENUM_CONNECTION_FAILED;
}

// Opens the command and subscription connections and pairs them by the
// device-connect exchange.
prp_error_enum_t connect(prp_client_t* client, prp_client_on_connected_t on_connected, void* user_data) {
  // The steps depend on each other: the command handshake yields the URLs, the subscription
  // handshake yields the client id, and the device-connect request sends that id over the command
  // connection. Each failure leaves through set_up_failed, which closes whatever was opened so
  // far.
  use_inline_request_buffer(client);

  prp_exchange::handout_t handout{};
  if (open_connection(client, client->config.url, TRANSPORT_MODE_PRP_COMMAND, prp_exchange::command_handshake,
                      &handout, client->command_storage, &client->command_connection) ||
      !prp_exchange::handout_acceptable(handout, true))
    return set_up_failed(client, PRP_ERROR_ENUM_CONNECTION_FAILED);

  // The value -1 means that no id was received: a connection that opens without its handshake
  // setting one counts as failed.
  int32_t client_id = -1;
  if (open_connection(client, handout.subscription_url, TRANSPORT_MODE_PRP_SUBSCRIPTION,
                      prp_exchange::subscription_handshake, &client_id, client->subscription_storage,
                      &client->subscription_connection) ||
      client_id == -1)
    return set_up_failed(client, PRP_ERROR_ENUM_CONNECTION_FAILED);
  // Only the URL is kept; no time-sync connection is opened during the set-up.
  std::memcpy(client->timesync_url, handout.timesync_url, sizeof client->timesync_url);

  // Aligned because platform_get_process_name stores 32-bit characters in it. The request only
  // points to name and path, so both must outlive the sending.
  alignas(4) uint8_t name[kProcessTextSize] = {};
  uint8_t path[kProcessTextSize] = {};
  size_t name_size = 0;
  size_t path_size = 0;
  if (!platform_get_process_name(name, sizeof name, &name_size, path, sizeof path, &path_size))
    return set_up_failed(client, PRP_ERROR_ENUM_CONNECTION_FAILED);

  prp_message_t request;
  prp_init_message(&request);
  request.operation = PRP_OPERATION_ENUM_COMMAND_REQUEST;
  request.kind = PRP_COMMAND_ENUM_DEVICE_CONNECT;
  prp_command_device_connect_request_t& connect = request.payload.command_request.device_connect;
  connect.subscription_client_id = client_id;
  connect.client_version = client->config.client_version;
  connect.process_id = platform_get_pid();
  connect.path = {path, path_size};
  connect.process_name = {name, name_size};
  connect.field_of_use = client->config.field_of_use;
  // Incremented before use: a fresh client sends 1. A reconnection does not reset the counter
  // first, so its request continues the count.
  request.transaction_id = ++client->command_transaction;

  if (send_request(client, &request)) return set_up_failed(client, PRP_ERROR_ENUM_CONNECTION_FAILED);
  connect_answer_t answer{client, on_connected, user_data};
  prp_error_enum_t service_result = PRP_ERROR_ENUM_NO_ERROR;
  const prp_error_enum_t received = receive_response(client, &request, device_connected, &answer, &service_result);
  if (received == PRP_ERROR_ENUM_NO_ERROR && service_result == PRP_ERROR_ENUM_NO_ERROR) return PRP_ERROR_ENUM_NO_ERROR;
  // An error the service reported is preferred to the general connection error. It reaches the log
  // only, as the public functions return the connection error for any failure here.
  return set_up_failed(client, service_result ? service_result : PRP_ERROR_ENUM_CONNECTION_FAILED);
}

void clear_received(prp_client_t* client) {
  release_held_records(client);
  for (prp_accumulator_t* accumulator :
       {&client->command_accumulator, &client->subscription_accumulator, &client->timesync_accumulator})
    if (accumulator->capacity) prp_accumulator_clear(accumulator);
  client->subscription_record.count = 0;
  client->command_record.count = 0;
  // The flags are plain bytes in the record, hence atomic_ref. The release order lets a thread
  // that reads the 0 with acquire also see the cleared state above. Without the reset, a stream
  // marked broken would stay so after reconnecting.
  std::atomic_ref<uint8_t>(client->subscription_broken).store(0, std::memory_order_release);
  std::atomic_ref<uint8_t>(client->subscription_backlog).store(0, std::memory_order_release);
}

}  // namespace

prp_error_enum_t prp_client_create(prp_client_t** out, void* storage, size_t storage_size,
                                   const prp_client_config_t* config, logging_setup logging,
                                   prp_accumulator_alloc_t allocator,
                                   prp_client_on_connected_t on_connected, void* user_data) {
  // All checks come before the first write, so refused storage is left untouched. The alignment
  // matters because the record is placed directly at the start of the storage.
  if (!out || !storage || !config || storage_size < PRP_CLIENT_STORAGE_SIZE ||
      reinterpret_cast<uintptr_t>(storage) % alignof(prp_client_t) != 0)
    return PRP_ERROR_ENUM_INVALID_PARAMETER;

  // Everything later relies on these zeros: null pointers and zero capacities tell
  // prp_client_destroy what was never built, and the transaction counter starts at 0.
  std::memset(storage, 0, PRP_CLIENT_STORAGE_SIZE);
  auto* client = static_cast<prp_client_t*>(storage);
  client->config = *config;
  // A URL that fills its array may lack a terminator; it is set before the text is compared or
  // passed on.
  client->config.url[sizeof client->config.url - 1] = 0;
  client->logging = prp_exchange::client_route(logging);
  client->allocator = allocator;
  client->embedded =
      std::strncmp(client->config.url, PRP_CLIENT_EMBEDDED_SCHEME, std::strlen(PRP_CLIENT_EMBEDDED_SCHEME)) == 0;
  client->request_buffer = client->request_inline;
  client->request_buffer_size = sizeof client->request_inline;

  // The context is sized for exactly these three mutexes. The chain stops at the first failure and
  // leaves the later pointers null.
  bool built = (client->sif = sif_context_create(3, 0, 0, client->sif_storage, sizeof client->sif_storage)) &&
               (client->command_mutex = sif_mutex_create(client->sif)) &&
               (client->subscription_mutex = sif_mutex_create(client->sif)) &&
               (client->timesync_mutex = sif_mutex_create(client->sif));
  for (prp_accumulator_t* accumulator :
       {&client->command_accumulator, &client->subscription_accumulator, &client->timesync_accumulator})
    built = built && prp_accumulator_init(accumulator, allocator) == PRP_ERROR_NO_ERROR;
  if (!built) {
    prp_client_destroy(client);
    // Logging after the destruction works because the record lies in the caller's storage, which
    // is not freed, and its logging field is left as it was.
    log_result(client, PRP_ERROR_ENUM_INTERNAL);
    return PRP_ERROR_ENUM_INTERNAL;
  }

  if (connect(client, on_connected, user_data) != PRP_ERROR_ENUM_NO_ERROR) {
    prp_client_destroy(client);
    log_result(client, PRP_ERROR_ENUM_CONNECTION_FAILED);
    return PRP_ERROR_ENUM_CONNECTION_FAILED;
  }
  *out = client;
  return PRP_ERROR_ENUM_NO_ERROR;
}

prp_error_enum_t prp_client_reconnect(prp_client_t* client, prp_client_on_connected_t on_connected,
                                      void* user_data) {
  if (!client) return PRP_ERROR_ENUM_INVALID_PARAMETER;
  // All three locks are held to the end, so no holder of one sees a half-replaced connection. Code
  // that takes more than one of them must keep this order, or it can deadlock.
  MutexGuard command(client->command_mutex);
  MutexGuard subscription(client->subscription_mutex);
  MutexGuard timesync(client->timesync_mutex);
  // What waits on the sockets first: the record areas may hold their start.
  release_pending_records(client, client->subscription_connection, client->subscription_record);
  release_pending_records(client, client->command_connection, client->command_record);
  clear_received(client);
  close_connection(&client->command_connection);
  close_connection(&client->subscription_connection);
  close_connection(&client->timesync_connection);
  // Unlike a failed creation, this does not destroy the client: its mutexes and accumulators
  // remain, so the reconnection can be tried again.
  if (connect(client, on_connected, user_data) != PRP_ERROR_ENUM_NO_ERROR) {
    log_result(client, PRP_ERROR_ENUM_CONNECTION_FAILED);
    return PRP_ERROR_ENUM_CONNECTION_FAILED;
  }
  return PRP_ERROR_ENUM_NO_ERROR;
}

// Takes no lock and destroys the mutexes, so no other thread may be using the client. It also
// cleans up a partly built one, which is why each step tests for what exists.
prp_error_enum_t prp_client_destroy(prp_client_t* client) {
  if (!client) return PRP_ERROR_ENUM_INVALID_PARAMETER;
  close_connection(&client->timesync_connection);
  close_record_connections(client);
  release_held_records(client);
  for (prp_accumulator_t* accumulator :
       {&client->command_accumulator, &client->subscription_accumulator, &client->timesync_accumulator})
    if (accumulator->capacity) prp_accumulator_term(accumulator);
  for (sif_mutex** mutex : {&client->command_mutex, &client->subscription_mutex, &client->timesync_mutex}) {
    if (*mutex) sif_mutex_destroy(*mutex);
    *mutex = nullptr;
  }
  // Last among the sif objects, because the mutexes were created from this context.
  if (client->sif) sif_context_destroy(client->sif);
  client->sif = nullptr;
  prp_exchange::request_buffer_t buffer{client->request_buffer, client->request_buffer_size};
  prp_exchange::release(buffer, client->request_inline, client->allocator);
  client->request_buffer = buffer.data;
  client->request_buffer_size = buffer.size;
  return PRP_ERROR_ENUM_NO_ERROR;
}
