// The client's life: its locks, codec contexts and two connections, built
// all or nothing, rebuilt on reconnection and torn down.
#include <cstring>

#include "clients/velmo/src/core/internal_logging.h"
#include "protocols/velmo_service_protocol/src/services/services_internal.h"

using namespace kavri::services;

namespace {

constexpr const char* log_tag = "legacy service";

// The codec hands back the first field of vesp_alloc_t as the first argument.
// services_init_with_settings stores the api there, which is what makes this cast and the one
// below valid.
void* vesp_alloc_func(void* api, size_t size) { return internal_api_alloc(static_cast<kavri_api_t*>(api), size); }
void vesp_free_func(void* api, void* block) { internal_api_free(static_cast<kavri_api_t*>(api), block); }

// Takes the pointer by reference and clears it, so a repeated call does nothing and a later null
// test shows that the connection is gone.
void destroy_connection(transport_client_t*& connection) {
  if (connection) transport_client_destroy(connection);
  connection = nullptr;
}

void destroy_context(vesp_context_t*& context) {
  if (context) vesp_context_destroy(context);
  context = nullptr;
}

// If the second context fails, the first stays set. Nothing is undone here: services_term releases
// it after a failed start, and the next services_reconnect or services_term after a failed
// rebuild.
bool create_contexts(services_t* s) {
  return vesp_context_create(&s->command_vesp, s->command_vesp_storage, sizeof s->command_vesp_storage,
                             &s->allocator, s->logging) == VESP_ERROR_NO_ERROR &&
         vesp_context_create(&s->subscription_vesp, s->subscription_vesp_storage,
                             sizeof s->subscription_vesp_storage, &s->allocator, s->logging) == VESP_ERROR_NO_ERROR;
}

// The connection being built, for the progress function of its handshake.
struct Building {
  services_t* services;
  // The transport client is built in place at the start of this storage, which is why
  // give_up_when_abandoned can cast it to the client.
  void* storage;
};

// Runs every few milliseconds while the handshake waits: an abandoned client
// ends the connection, so the handshake fails now instead of at its time-out.
void give_up_when_abandoned(void* user) {
  const auto& building = *static_cast<const Building*>(user);
  if (abandoned(building.services)) transport_client_shut_down(static_cast<transport_client_t*>(building.storage));
}

// A client whose handshake failed is still handed out: released here.
bool connect(services_t* s, transport_client_t*& connection, void* storage, transport_mode_t mode,
             transport_handshake_function handshake, void* handshake_user) {
  // Once the client is abandoned no new connection is even tried, so a rebuild under way stops at
  // its next connect.
  if (abandoned(s)) return false;
  // Lives on this stack frame, so the progress function may use it only while
  // transport_client_create runs.
  Building building{s, storage};
  const transport_error_t error =
      transport_client_create(&connection, s->url, mode, s->connect_timeout_us, handshake, handshake_user,
                              give_up_when_abandoned, &building, storage, services_transport_storage_size, s->logging);
  if (error != TRANSPORT_ERROR_NO_ERROR) destroy_connection(connection);
  return error == TRANSPORT_ERROR_NO_ERROR;
}

// Expects user to point to an int32_t. Other kinds of item are skipped and the last integer wins:
// with integers 7 and then 9 the result is 9, and with none the caller's initial value stays.
void take_subscription_id(const transport_handshake_data_t* items, int count, void* user) {
  for (int i = 0; i < count; ++i)
    if (items[i].kind == TRANSPORT_HANDSHAKE_INTEGER) *static_cast<int32_t*>(user) = items[i].value.integer;
}

// The subscription connection, and the initialize exchange that names it to
// the service and tells which features the service offers.
bool connect_subscription_side(services_t* s) {
  // The value -1 stands for no id received. A handshake that succeeds without delivering an
  // integer is thus still treated as a failure below.
  int32_t subscription_id = -1;
  if (!connect(s, s->subscription, s->subscription_storage, TRANSPORT_MODE_VESP_SUBSCRIPTION, take_subscription_id,
               &subscription_id) ||
      subscription_id == -1)
    return false;
  // The request builder captures nothing, so its arguments travel through the untyped pointer that
  // exchange passes on. The record stays on this stack frame until exchange returns.
  struct Arguments {
    const char* name;
    uint32_t id;
  } arguments{s->client_name, static_cast<uint32_t>(subscription_id)};
  ResponseWait wait;
  wait.expected_type = VESP_MESSAGE_RESPONSE_INITIALIZE;
  wait.features = &s->features;
  return exchange(s, wait,
                  [](vesp_context_t* context, uint32_t id, vesp_data_receiver_t receiver, void* send, const void* a) {
                    const auto& arguments = *static_cast<const Arguments*>(a);
                    return vesp_request_initialize(context, id, arguments.name, arguments.id, receiver, send);
                  },
                  &arguments) == SERVICES_OK;
}

// The command connection comes first because the initialize request that ends the subscription
// side is sent on it.
bool connect_both(services_t* s) {
  return connect(s, s->command, s->command_storage, TRANSPORT_MODE_VESP_COMMAND, nullptr, nullptr) &&
         connect_subscription_side(s);
}

// A start replayed after a reconnection, outside the feature check.
bool replay(services_t* s, RequestBuilder build, vesp_message_type_t answer) {
  ResponseWait wait;
  wait.expected_type = answer;
  return exchange(s, wait, build, nullptr) == SERVICES_OK;
}

}  // namespace

int services_init(kavri_api_t* api, services_t* services, const char* client_name,
                  services_headpose_callback_t headpose_callback,
                  services_device_list_callback_t device_list_callback) {
  return services_init_with_settings(api, services, client_name, headpose_callback, device_list_callback, nullptr);
}

// The record must not hold a live client, since clearing it would lose its connections and
// mutexes. The clearing also wipes an earlier services_abandon. client_name is kept as a pointer
// and sent again on each reconnection, so the string must outlive the client; the url is copied.
int services_init_with_settings(kavri_api_t* api, services_t* services, const char* client_name,
                                services_headpose_callback_t headpose_callback,
                                services_device_list_callback_t device_list_callback,
                                const services_settings_t* settings) {
  if (!services) return SERVICES_TRANSPORT_FAILED;
  std::memset(services, 0, sizeof *services);
  services_t* s = services;
  s->api = api;
  s->client_name = client_name;
  s->logging = logging_setup{internal_log, nullptr, log_tag, api};
  const char* url = settings && settings->url ? settings->url : services_default_url;
  // The terminating zero needs a place too: with a capacity of 256 the longest name is 255
  // characters. Nothing has been acquired yet, so no teardown is needed.
  if (std::strlen(url) >= sizeof s->url) return SERVICES_TRANSPORT_FAILED;
  std::strcpy(s->url, url);
  s->response_deadline_us = settings && settings->response_deadline_us ? settings->response_deadline_us
                                                                       : services_default_response_deadline_us;
  s->connect_timeout_us = settings && settings->connect_timeout_us ? settings->connect_timeout_us
                                                                   : services_default_connect_timeout_us;

  s->sif = sif_context_create(2, 0, 0, s->sif_storage, sizeof s->sif_storage);
  // Each step runs only if the one before succeeded, and the cleared record leaves the rest null.
  // Testing subscription_mutex alone therefore covers a failure of the context or of either mutex.
  if (s->sif) s->command_mutex = sif_mutex_create(s->sif);
  if (s->command_mutex) s->subscription_mutex = sif_mutex_create(s->sif);
  if (!s->subscription_mutex) {
    services_term(s);
    return SERVICES_NO_RESOURCES;
  }
  // Has to be filled before create_contexts, which gives both contexts its address. For that
  // reason the record must not be moved or copied while the client lives.
  s->allocator = vesp_alloc_t{api, vesp_alloc_func, vesp_free_func};
  s->subscription_busy = false;
  s->headpose_callback = headpose_callback;
  s->device_list_callback = device_list_callback;
  if (!create_contexts(s) || !connect_both(s)) {
    services_term(s);
    return SERVICES_TRANSPORT_FAILED;
  }
  return SERVICES_OK;
}

// No other thread may still use the client: the codec contexts go without a lock, and the mutexes
// themselves are destroyed at the end.
int services_term(services_t* services) {
  if (!services) return SERVICES_OK;
  services_t* s = services;
  destroy_context(s->command_vesp);
  destroy_context(s->subscription_vesp);
  {
    // The block ends the lock before the mutex is destroyed further down.
    DeviceLock hold(s->subscription_mutex);
    destroy_connection(s->subscription);
  }
  {
    DeviceLock hold(s->command_mutex);
    destroy_connection(s->command);
  }
  if (s->subscription_mutex) sif_mutex_destroy(s->subscription_mutex);
  if (s->command_mutex) sif_mutex_destroy(s->command_mutex);
  // A null command_mutex marks a client that is not running; services_reconnect and
  // services_expect_headpose test it and then do nothing.
  s->subscription_mutex = s->command_mutex = nullptr;
  if (s->sif) sif_context_destroy(s->sif);
  s->sif = nullptr;
  return SERVICES_OK;
}

void services_abandon(services_t* services) {
  // Relaxed order is enough because the flag announces no other data. A reconnection does not
  // clear it, so abandoning lasts until the record is initialised again.
  if (services) __atomic_store_n(&services->abandoned, true, __ATOMIC_RELAXED);
}

void services_expect_headpose(services_t* services, bool running) {
  if (!services || !services->command_mutex) return;
  // services_reconnect reads headpose_running under this same mutex, so a change falls either
  // wholly before or wholly after a rebuild.
  DeviceLock commands(services->command_mutex);
  services->headpose_running = running;
}

// Both mutexes stay held for the whole rebuild: other threads never see a
// connection or context half made.
int services_reconnect(services_t* services) {
  if (!services || !services->command_mutex) return SERVICES_TRANSPORT_FAILED;
  services_t* s = services;
  // Command before subscription: code that holds both must take them in this order, or two threads
  // could block each other.
  DeviceLock commands(s->command_mutex);
  DeviceLock subscriptions(s->subscription_mutex);
  destroy_connection(s->subscription);
  s->subscription_broken = false;
  destroy_connection(s->command);
  // The contexts are made anew so that part of a frame from the old connection is not joined to
  // bytes from the new one.
  destroy_context(s->command_vesp);
  destroy_context(s->subscription_vesp);
  bool rebuilt = create_contexts(s) && connect_both(s);
  // A new connection has no head pose running, so the start is sent again; if it is refused, the
  // whole rebuild counts as failed.
  if (rebuilt && s->headpose_running)
    rebuilt = replay(s, empty_request<vesp_request_headpose_start>, VESP_MESSAGE_RESPONSE_HEADPOSE_START);
  if (rebuilt && s->device_list_changes_running)
    rebuilt = replay(s, empty_request<vesp_request_device_list_changes_start>,
                     VESP_MESSAGE_RESPONSE_DEVICE_LIST_CHANGES_START);
  if (!rebuilt) {
    // Nothing half connected stays: every request and pump reports the loss.
    destroy_connection(s->subscription);
    // The running flags stay as they are, so the next attempt replays the same starts.
    destroy_connection(s->command);
    return SERVICES_TRANSPORT_FAILED;
  }
  return SERVICES_OK;
}
