// The facade's life and its subscription lock: creation with the
// device-connect request, reconnection, destruction, the wait object and the
// pump.
#include <cstring>

#include "clients/velmo/prp_client/src/lean/prp_client_interface.h"
#include "clients/velmo/prp_client/src/lean/prp_client_ipc.h"
#include "clients/velmo/prp_client/src/platform_hooks.h"

using prp_client::IPrpClient;
using prp_client::PrpClientFactory;

namespace {

// Bytes of each text of the device-connect request: 127 characters of four
// bytes and a terminator.
constexpr size_t kProcessTextSize = 512;

// The client's connect receiver gets a single user pointer, so this bundles what the application's
// callback needs: the facade, the callback and its own user value. It lives on the stack of the
// create or reconnect call.
struct connect_context_t {
  prp_client_t* facade;
  prp_client_on_connected_t on_connected;
  void* user;
};

struct functor_t {
  // Runs inside the client's connect call. During creation that is before the caller's `out` is
  // set, so the facade reaches the callback as an argument. The in-process client frees the
  // response right after this returns, so the callback must copy what it wants to keep.
  static void on_client_connected(const prp_command_device_connect_response_t* response, void* context) {
    const auto* forward = static_cast<const connect_context_t*>(context);
    if (forward->on_connected) forward->on_connected(forward->facade, response, forward->user);
  }
};

// The process texts live beside the request for the length of one exchange.
struct connect_request_t {
  prp_message_t message;
  alignas(4) uint8_t name[kProcessTextSize];
  uint8_t path[kProcessTextSize];
};

// False when the process name cannot be read.
bool build_connect_request(const prp_client_t* facade, connect_request_t* request) {
  // Clears stack leftovers behind the texts, whatever length the platform hook writes.
  std::memset(request->name, 0, sizeof request->name);
  std::memset(request->path, 0, sizeof request->path);
  size_t name_size = 0;
  size_t path_size = 0;
  if (!platform_get_process_name(request->name, sizeof request->name, &name_size, request->path,
                                 sizeof request->path, &path_size))
    return false;
  prp_message_t& message = request->message;
  prp_init_message(&message);
  message.operation = PRP_OPERATION_ENUM_COMMAND_REQUEST;
  message.kind = PRP_COMMAND_ENUM_DEVICE_CONNECT;
  prp_command_device_connect_request_t& connect = message.payload.command_request.device_connect;
  // Version and field of use are read from the facade's saved configuration, so creation has to
  // store it before building this request, and reconnection repeats the same values.
  connect.client_version = facade->config.client_version;
  connect.process_id = platform_get_pid();
  connect.process_name = {request->name, name_size};
  connect.path = {request->path, 0};
  connect.field_of_use = prp_field_of_use_t(facade->config.field_of_use);
  return true;
}

// The client was built in place inside the caller's storage, so its destructor is called directly
// and nothing is freed. The null pointer is what later calls test to see that the facade has
// ended.
void end_client(prp_client_t* facade) {
  if (facade->client) facade->client->~IPrpClient();
  facade->client = nullptr;
}

// Takes things down in reverse order of creation: client, mutex, then the context the mutex was
// made from. Each step skips a null member, so creation can call it from any failure point after
// the facade was cleared.
void end_facade(prp_client_t* facade) {
  end_client(facade);
  if (facade->mutex) sif_mutex_destroy(facade->mutex);
  facade->mutex = nullptr;
  if (facade->sif_context) sif_context_destroy(facade->sif_context);
  facade->sif_context = nullptr;
}

}  // namespace

extern "C" {

// Builds the facade at the start of `storage` and the client right behind it, then connects.
// `*out` is written only on success; on failure, what was built is ended and the memory remains
// the caller's. With the in-process client, `on_connected` also sees an answer that carries an
// error, so it may run although creation then fails.
prp_error_enum_t prp_client_create(prp_client_t** out, void* storage, size_t size, const prp_client_config_t* config,
                                   logging_setup logging, prp_accumulator_alloc_t allocator,
                                   prp_client_on_connected_t on_connected, kavri::hox::IRuntime* runtime,
                                   void* user_data) {
  // Refused before anything is written. The subtraction of the facade size further down relies on
  // this check, since a smaller `size` would wrap round to a huge one.
  if (!out || !storage || !config || size < PRP_CLIENT_FACADE_SIZE ||
      reinterpret_cast<uintptr_t>(storage) % alignof(prp_client_t) != 0)
    return PRP_ERROR_ENUM_INVALID_PARAMETER;
  auto* facade = static_cast<prp_client_t*>(storage);
  // Zeroed members are what lets `end_facade` tell the built parts from those not reached yet.
  std::memset(facade, 0, sizeof *facade);
  facade->sif_context = sif_context_create(1, 0, 0, facade->sif_storage, sizeof facade->sif_storage);
  if (!facade->sif_context) return PRP_ERROR_ENUM_INTERNAL;
  facade->mutex = sif_mutex_create(facade->sif_context);
  if (!facade->mutex) {
    end_facade(facade);
    return PRP_ERROR_ENUM_INTERNAL;
  }

  PrpClientFactory factory;
  // The client gets what remains after the facade: a size of PRP_CLIENT_FACADE_SIZE + 856 leaves
  // 856 bytes, just enough for the in-process client. A missing URL or too little room gives null.
  facade->client = factory.create(config->url, size - PRP_CLIENT_FACADE_SIZE,
                                  static_cast<uint8_t*>(storage) + PRP_CLIENT_FACADE_SIZE);
  if (!facade->client) {
    end_facade(facade);
    return PRP_ERROR_ENUM_INVALID_PARAMETER;
  }
  bool connected = facade->client->initialize(config, logging, allocator, runtime) == PRP_ERROR_ENUM_NO_ERROR;
  if (connected) {
    // Stored ahead of the connect request, which reads it.
    facade->config = *config;
    facade->allocator = allocator;
    facade->logging = logging;
    connect_request_t request;
    connect_context_t context{facade, on_connected, user_data};
    connected = build_connect_request(facade, &request) &&
                facade->client->connect(&request.message, functor_t::on_client_connected, &context) == 0;
  }
  if (!connected) {
    end_facade(facade);
    return PRP_ERROR_ENUM_CONNECTION_FAILED;
  }
  *out = facade;
  return PRP_ERROR_ENUM_NO_ERROR;
}

// Does not take the subscription lock, so the caller must have ended its other calls and released
// the wait object first. The storage is not freed.
prp_error_enum_t prp_client_destroy(prp_client_t* facade) {
  // A facade whose client is gone is not touched again.
  if (!facade || !facade->client) return PRP_ERROR_ENUM_INVALID_PARAMETER;
  end_facade(facade);
  return PRP_ERROR_ENUM_NO_ERROR;
}

// Replaces the connection while keeping the facade and its client. A failure leaves both in place,
// so the call can be repeated.
prp_error_enum_t prp_client_reconnect(prp_client_t* facade, prp_client_on_connected_t on_connected, void* user_data) {
  if (!facade || !facade->client) return PRP_ERROR_ENUM_INVALID_PARAMETER;
  connect_request_t request;
  if (!build_connect_request(facade, &request)) return PRP_ERROR_ENUM_CONNECTION_FAILED;
  connect_context_t context{facade, on_connected, user_data};
  // A blocking lock, unlike the pump's: it waits until a pump pass ends or a handed-out wait
  // object is released, so neither works on a connection that is being replaced.
  sif_mutex_lock(facade->mutex);
  const int result = facade->client->reconnect(&request.message, functor_t::on_client_connected, &context);
  sif_mutex_unlock(facade->mutex);
  return result == 0 ? PRP_ERROR_ENUM_NO_ERROR : PRP_ERROR_ENUM_CONNECTION_FAILED;
}

// On success the subscription lock stays held after the return, until
// `prp_client_release_wait_object`. Meanwhile the pump does nothing and reconnection waits. Null
// also means that the lock was busy.
transport_wait_object_t* prp_client_acquire_wait_object(prp_client_t* facade) {
  if (!facade || !facade->client || !sif_mutex_try_lock(facade->mutex)) return nullptr;
  transport_wait_object_t* object = facade->client->acquire_wait_object();
  // Nothing to hand out: a caller that gets null does not release.
  if (!object) sif_mutex_unlock(facade->mutex);
  return object;
}

// Call it once for each non-null acquire, because it unlocks without checking. The client lets go
// of the object before the lock opens to others.
void prp_client_release_wait_object(prp_client_t* facade) {
  if (!facade || !facade->client) return;
  facade->client->release_wait_object();
  sif_mutex_unlock(facade->mutex);
}

prp_error_enum_t prp_client_process_subscriptions(prp_client_t* facade) {
  if (!facade || !facade->client) return PRP_ERROR_ENUM_INVALID_PARAMETER;
  // A busy lock counts as success: another caller is pumping, holds the wait object or is
  // reconnecting. No error therefore does not prove that packages were handled.
  if (!sif_mutex_try_lock(facade->mutex)) return PRP_ERROR_ENUM_NO_ERROR;
  const int result = facade->client->process_subscription();
  sif_mutex_unlock(facade->mutex);
  return prp_error_enum_t(result);
}

bool prp_client_subscription_backlog(const prp_client_t* facade) {
  // Only the service client reads in portions; an in-process one hands over at once.
  if (!facade || !facade->client) return false;
  // The cast gives null for the in-process client, which makes the answer false.
  const auto* ipc = dynamic_cast<const prp_client::PrpClientIPC*>(facade->client);
  return ipc && ipc->subscription_backlog();
}

// Leaves the subscription lock alone, so a held wait object does not keep this call from reaching
// the client.
prp_error_enum_t prp_client_timesync(prp_client_t* facade, prp_client_timesync_data_t* out) {
  if (!facade || !facade->client || !out) return PRP_ERROR_ENUM_INVALID_PARAMETER;
  prp_message_t request;
  prp_init_message(&request);
  request.operation = PRP_OPERATION_ENUM_COMMAND_REQUEST;
  request.kind = PRP_COMMAND_ENUM_TIMESTAMP_GET;
  return prp_error_enum_t(facade->client->timesync(&request, out));
}

prp_error_enum_t prp_client_enumerate_devices(logging_setup logging, prp_client_url_receiver_t callback,
                                              void* user_data) {
  // Needs no facade. A null callback is reported as a failed connection here, not as an invalid
  // parameter.
  if (!callback) return PRP_ERROR_ENUM_CONNECTION_FAILED;
  PrpClientFactory factory;
  return prp_error_enum_t(factory.enumerate_devices(logging, callback, user_data));
}

}  // extern "C"
