#include "platform_runtimes/common/ipc_service/src/pr_ipc_service.h"

#include <cstring>
#include <initializer_list>

#include "platform_runtimes/common/ipc_service/src/device.h"
#include "platform_runtimes/common/ipc_service/src/module.h"
#include "platform_runtimes/common/ipc_service/src/pr_ipc_util.h"
#include "platform_runtimes/common/ipc_service/src/statistics.h"
#include "platform_runtimes/common/ipc_service/src/service.h"

using namespace pris;

namespace {

constexpr const char* kFile = "pr_ipc_service";
constexpr const char* kGeneral = "GENERAL";
constexpr const char* kCreator = "pris_internal_create";
constexpr unsigned long kPassWaitUs = 200000;
// Devices one pass waits on: the legacy module reports one.
constexpr int kWaitedDevices = 16;

#define CREATION_LOG(log, ...) ::pris::logf((log), PRIS_LOG_LEVEL_ERROR, kGeneral, kFile, kCreator, __LINE__, __VA_ARGS__)

void destroy_service(pris_t* service) {
  for (device_t* device = service->devices; device; device = device->next) device_reset(device);
  if (service->module && service->device_list_module) platmod_stop(service->module);
  for (device_t* device = service->devices; device;) device = device_destroy(device);
  service->devices = nullptr;
  module_destroy(service->device_list_module);
  for (sif_event* event : {service->command_stop, service->subscription_stop, service->timesync_stop,
                           service->client_stop, service->command_wake, service->subscription_wake,
                           service->timesync_wake})
    if (event) sif_event_destroy(event);
  for (sif_mutex* mutex : {service->device_list_mutex, service->command_pump_mutex})
    if (mutex) sif_mutex_destroy(mutex);
  if (service->context) sif_context_destroy(service->context);
  if (service->accumulator.capacity) prp_accumulator_term(&service->accumulator);
  const pris_custom_alloc_t allocator = service->allocator;
  allocator.free_func(allocator.user_data, service);
}

device_t* first_device(pris_t* service) {
  pr_ipc_util::scoped_lock_t lock(service->device_list_mutex);
  return service->devices;
}

device_t* next_device(device_t* device) {
  pr_ipc_util::scoped_lock_t lock(device->device_mutex);
  return device->next;
}

// A client the device cannot keep (no record, no handle) is closed at the
// pass's cleanup: the transport reads the result of item requests only.
transport_callback_result_t client_connected(device_t* device, client_type_t type,
                                             const transport_server_connected_event_t& connected) {
  if (device_on_client_connected(device, type, connected.client, connected.process_id)) return 1;
  server_queue_disconnect_transport_client(device->server, type, connected.client);
  return 0;
}

transport_callback_result_t on_command_transport_event(const transport_server_event_t* event,
                                                       transport_handshake_data_t* data, void* user) {
  auto* device = static_cast<device_t*>(user);
  switch (event->kind) {
    case TRANSPORT_SERVER_EVENT_DATA:
      device_deserialize_incoming_data_command(device, event->data.client, event->data.data, event->data.length);
      return 1;
    case TRANSPORT_SERVER_EVENT_CLIENT_CONNECTED:
      return client_connected(device, CLIENT_TYPE_COMMAND, event->connected);
    case TRANSPORT_SERVER_EVENT_CLIENT_DISCONNECTED:
      device_unsubscribe_all(device,
                             device_on_client_disconnected(device, CLIENT_TYPE_COMMAND, event->disconnected.client));
      return 1;
    case TRANSPORT_SERVER_EVENT_HANDSHAKE_ITEM_REQUEST:
      switch (event->item_request.item) {
        case 0:
          data->value.integer = event->item_request.client;
          return 1;
        case 1:
          data->value.text = device->subscription_url;
          return 1;
        case 2:
          data->value.text = device->timesync_url;
          return 1;
        default:
          PRIS_LOGF(&device->log, PRIS_LOG_LEVEL_ERROR, kGeneral, kFile, "Unrecognizable handshake from client %d\n",
                    event->item_request.client);
          return 0;
      }
    default:
      return 1;
  }
}

transport_callback_result_t on_subscription_transport_event(const transport_server_event_t* event,
                                                            transport_handshake_data_t* data, void* user) {
  auto* device = static_cast<device_t*>(user);
  switch (event->kind) {
    case TRANSPORT_SERVER_EVENT_CLIENT_CONNECTED:
      return client_connected(device, CLIENT_TYPE_SUBSCRIPTION, event->connected);
    case TRANSPORT_SERVER_EVENT_CLIENT_DISCONNECTED:
      device_unsubscribe_all(
          device, device_on_client_disconnected(device, CLIENT_TYPE_SUBSCRIPTION, event->disconnected.client));
      return 1;
    case TRANSPORT_SERVER_EVENT_HANDSHAKE_ITEM_REQUEST:
      if (event->item_request.item == 0) data->value.integer = event->item_request.client;
      return 1;
    default:
      return 1;  // a subscription connection sends nothing
  }
}

transport_callback_result_t on_timesync_transport_event(const transport_server_event_t* event,
                                                        transport_handshake_data_t* data, void* user) {
  auto* device = static_cast<device_t*>(user);
  switch (event->kind) {
    case TRANSPORT_SERVER_EVENT_DATA:
      device_deserialize_incoming_data_timesync(device, event->data.client, event->data.data, event->data.length);
      return 1;
    case TRANSPORT_SERVER_EVENT_CLIENT_CONNECTED:
      return client_connected(device, CLIENT_TYPE_TIMESYNC, event->connected);
    case TRANSPORT_SERVER_EVENT_CLIENT_DISCONNECTED:
      device_on_client_disconnected(device, CLIENT_TYPE_TIMESYNC, event->disconnected.client);
      return 1;
    case TRANSPORT_SERVER_EVENT_HANDSHAKE_ITEM_REQUEST:
      if (event->item_request.item == 0) data->value.integer = event->item_request.client;
      return 1;
    default:
      return 1;
  }
}

// One wait over the module signal and every listening device's servers, then
// everything they have pending.
void pris_process_incoming_data(pris_t* service) {
  transport_wait_object_t* objects[1 + 3 * kWaitedDevices];
  device_t* waited[kWaitedDevices];
  int object_count = 0;
  int device_count = 0;
  objects[object_count++] = transport_signal_get_wait_object(service->device_list_module->signal);
  const uint64_t invalid = platmod_get_invalid_device_handle(service->module);
  for (device_t* device = first_device(service); device; device = next_device(device)) {
    bool connected = false, shutdown = false;
    device_state_check_states(&device->state, invalid, &connected, &shutdown);
    if (shutdown) server_shutdown(device->server);
    if (!connected || device_count == kWaitedDevices || !server_listen(device->server)) continue;
    for (client_type_t type : {CLIENT_TYPE_COMMAND, CLIENT_TYPE_SUBSCRIPTION, CLIENT_TYPE_TIMESYNC})
      objects[object_count++] = transport_server_get_wait_object(server_transport(device->server, type));
    waited[device_count++] = device;
  }
  transport_wait(objects, object_count, kPassWaitUs, nullptr);
  transport_signal_reset(service->device_list_module->signal);
  for (int i = 0; i < device_count; ++i) {
    server_t* server = waited[i]->server;
    transport_server_process(server_transport(server, CLIENT_TYPE_COMMAND), on_command_transport_event, waited[i]);
    transport_server_process(server_transport(server, CLIENT_TYPE_SUBSCRIPTION), on_subscription_transport_event,
                             waited[i]);
    transport_server_process(server_transport(server, CLIENT_TYPE_TIMESYNC), on_timesync_transport_event, waited[i]);
    server_cleanup_pending_clients(server);
  }
}

void manually_process_commands(pris_t* service) {
  module_process_device_changes(service->device_list_module);
  for (device_t* device = first_device(service); device; device = next_device(device))
    device_process_commands(device);
}

}  // namespace

pris_error_t pris_internal_create(pris_t** out, platmod_t* module, pris_log_t log, pris_custom_alloc_t allocator,
                                  pris_statistics_logger_t* statistics, bool threaded, const char* base_url) {
  if (!out || !module || !base_url) return PRIS_ERROR_INVALID_PARAMETER;
  if (strnlen(base_url, kPrisBaseUrlCapacity) >= kPrisBaseUrlCapacity) return PRIS_ERROR_INTERNAL;
  if (threaded) return PRIS_ERROR_INVALID_PARAMETER;  // the stand-alone mode is not built here
  const int version = platmod_get_api_version();
  if (version != PLATMOD_API_VERSION) {
    CREATION_LOG(&log, "Incompatible platmod API versions, please update module implementation ( Service=%d, Module=%d )",
                 PLATMOD_API_VERSION, version);
    return PRIS_ERROR_INTERNAL;
  }
  *out = nullptr;
  auto* service = static_cast<pris_t*>(allocator.malloc_func(allocator.user_data, sizeof(pris_t)));
  if (!service) {
    CREATION_LOG(&log, "Failed to allocate memory for pris_t (size : %d)", static_cast<int>(sizeof(pris_t)));
    return PRIS_ERROR_ALLOCATION_FAILED;
  }
  std::memset(service, 0, sizeof *service);
  service->threaded = 0;
  service->log = log;
  service->allocator = allocator;
  service->statistics = statistics;
  std::strcpy(service->base_url, base_url);
  service->common_logging = {common_log_to_pris_log, nullptr, "pris", service};
  service->prp_logging = {prp_log_to_pris_log, nullptr, "prp", service};
  const prp_error_t accumulator =
      prp_accumulator_init(&service->accumulator, {allocator.user_data, allocator.malloc_func, allocator.free_func});
  if (accumulator != PRP_ERROR_NO_ERROR) {
    CREATION_LOG(&log, "Failed to create PRP (reason : %s)", string_from_prp_error(accumulator));
    allocator.free_func(allocator.user_data, service);
    return PRIS_ERROR_INTERNAL;
  }
  const auto fail = [&](const char* line) {
    CREATION_LOG(&log, "%s", line);
    destroy_service(service);
    return PRIS_ERROR_INTERNAL;
  };
  service->context = sif_context_create(2, 7, 4, service->context_storage, sizeof service->context_storage);
  if (!service->context) return fail("Failed to create sif context");
  if (!(service->device_list_mutex = sif_mutex_create(service->context)) ||
      !(service->command_pump_mutex = sif_mutex_create(service->context)))
    return fail("Failed to create sif mutex");
  for (sif_event** event : {&service->command_wake, &service->subscription_wake, &service->timesync_wake,
                            &service->command_stop, &service->subscription_stop, &service->timesync_stop,
                            &service->client_stop})
    if (!(*event = sif_event_create(service->context, 1))) return fail("Failed to create sif event");
  if (!module_create(service, &service->device_list_module, false)) return fail("Failed to create module server");
  service->module = module;
  const platmod_logging_t logging{platmod_log_to_pris_log, pm_get_pris_log, service, platmod_stat_to_pris_stat,
                                  statistics};
  const platmod_error_t started =
      platmod_start(module, platmod_device_list_change_callback, service->device_list_module, logging);
  if (started != PLATMOD_ERROR_NO_ERROR) {
    CREATION_LOG(&log, "platmod_start with API version %d failed (reason : %s)", PLATMOD_API_VERSION,
                 string_from_platmod_error(started));
    pris_log_runtime_statistics(statistics, "platform.runtime.platmod_start_failed",
                                "platmod_start with API version %d failed (reason : %s)", PLATMOD_API_VERSION,
                                string_from_platmod_error(started));
    destroy_service(service);
    return PRIS_ERROR_INTERNAL;
  }
  *out = service;
  return PRIS_ERROR_NO_ERROR;
}

pris_error_t pris_embedded_create(pris_t** out, platmod_t* module, pris_log_t log, pris_custom_alloc_t allocator) {
  if (!out || !module) return PRIS_ERROR_INVALID_PARAMETER;
  return pris_internal_create(out, module, log, allocator, nullptr, false, "prp-embedded://");
}

pris_error_t pris_destroy(pris_t* service) {
  if (!service) return PRIS_ERROR_INVALID_PARAMETER;
  destroy_service(service);
  return PRIS_ERROR_NO_ERROR;
}

void pris_embedded_manually_process_subscriptions(pris_t* service) {
  if (!service) return;
  for (device_t* device = first_device(service); device; device = next_device(device))
    device_serialize_and_send_subscriptions(device);
}

void pris_embedded_manually_receive_and_process_commands(pris_t* service) {
  if (!service) return;
  pr_ipc_util::scoped_lock_t pumping(service->command_pump_mutex);
  manually_process_commands(service);
  pris_process_incoming_data(service);
  manually_process_commands(service);
  for (device_t* device = first_device(service); device; device = next_device(device)) {
    device_serialize_and_send_timesync_responses(device);
    device_serialize_and_send_command_responses(device);
  }
}
