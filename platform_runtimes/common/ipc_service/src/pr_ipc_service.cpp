/*
 * Runs the IPC service between a platform module and its clients: it builds and tears down the
 * service, accepts client connections on each device's three transport servers and drives the
 * sending of answers. In the stand-alone mode one client thread runs the passes and three sender
 * threads write the responses; in the embedded mode the host's own calls do this work. A pass
 * waits on the device-list module's signal and the servers, then hands the events to handlers that
 * pass them to the device. The lifecycle mutex guards starting and stopping, the pump mutex guards
 * the servers, and where both are held the lifecycle mutex is taken first.
 */
#include "platform_runtimes/common/ipc_service/src/pr_ipc_service.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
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
// The longest a pass waits with nothing pending, 0.2 s. The stop event is looked at between passes
// only, so a stop also relies on the module's signal to cut this wait short.
constexpr unsigned long kPassWaitUs = 200000;

// Takes the log rather than the service, since creation can fail before there is a service. The
// function name is fixed, so that lines from helpers and lambdas are reported under the creating
// function too.
#define CREATION_LOG(log, ...) ::pris::logf((log), PRIS_LOG_LEVEL_ERROR, kGeneral, kFile, kCreator, __LINE__, __VA_ARGS__)

// The mutex covers the read of the list's head only. The walks below run their bodies with no list
// lock held, so a body may take the mutexes it needs.
device_t* first_device(pris_t* service) {
  pr_ipc_util::scoped_lock_t lock(service->device_list_mutex);
  return service->devices;
}

// Reads the link under the device's own mutex, after the loop's body is done with the device. The
// device must therefore outlive the body, which is why destroy_service takes the next device from
// device_destroy instead.
device_t* next_device(device_t* device) {
  pr_ipc_util::scoped_lock_t lock(device->device_mutex);
  return device->next;
}

// Accepts null events and a null thread, so it also serves a service whose creation stopped
// halfway. The stop goes before the wake, so that a thread woken by the second signal already
// finds the stop set.
void stop_thread(sif_event* stop, sif_event* wake, sif_thread** thread) {
  if (stop) sif_simp_event_signal(stop);
  if (wake) sif_simp_event_signal(wake);
  if (*thread) sif_thread_join(*thread);
  *thread = nullptr;
}

// Ends the pass's wait at once.
void signal_client_stop(pris_t* service) {
  // The stop comes first: if the signal ended the wait before the stop was set, the loop could
  // find nothing to stop for and begin another full wait.
  sif_simp_event_signal(service->client_stop);
  if (service->device_list_module) transport_signal_raise(service->device_list_module->signal);
}

// Stops the client thread and joins it, or asks the passes running on a
// caller of pris_start to end; with the lifecycle mutex held. Nothing to stop
// signals nothing.
void stop_client_thread(pris_t* service) {
  // The join happens with the lifecycle mutex held, so the client thread must never take that
  // mutex. The caller must not hold the pump mutex either, since the thread may need it to finish
  // its last pass.
  if (service->client_thread) {
    signal_client_stop(service);
    sif_thread_join(service->client_thread);
    service->client_thread = nullptr;
  } else if (service->passes_running && !service->passes_stopping) {
    // This branch returns without waiting, and the passes end later on their own thread. The
    // stopping flag lets one run be signalled once only, however often a stop is asked for, until
    // pris_start clears both flags.
    signal_client_stop(service);
    service->passes_stopping = 1;
  }
}

// Also undoes a partly built service: creation zeroes the memory first, so a null pointer here
// means that the step was never reached. The walk needs the list mutex, hence the test before it.
void destroy_service(pris_t* service) {
  if (service->device_list_mutex)
    for (device_t* device = first_device(service); device; device = next_device(device)) device_reset(device);
  // The platform module holds the device-list module as its callback's context, so it is stopped
  // before that context is destroyed below.
  if (service->module && service->device_list_module) platmod_stop(service->module);
  // The sender threads walk the device list, so they are joined before any device is destroyed.
  stop_thread(service->command_stop, service->command_wake, &service->command_thread);
  stop_thread(service->subscription_stop, service->subscription_wake, &service->subscription_thread);
  stop_thread(service->timesync_stop, service->timesync_wake, &service->timesync_thread);
  // A client thread can exist only once the lifecycle mutex does, so this test also covers the
  // lock.
  if (service->client_thread) {
    pr_ipc_util::scoped_lock_t lifecycle(service->lifecycle_mutex);
    stop_client_thread(service);
  }
  // The device manager thread goes first: it is the one that adds devices.
  module_destroy(service->device_list_module);
  service->device_list_module = nullptr;
  // No locks here: the service's threads that walk this list have been joined. Each call frees one
  // device and gives the one after it.
  for (device_t* device = service->devices; device;) device = device_destroy(device);
  service->devices = nullptr;
  // The events and mutexes were made from the service's context, so they go before it. The
  // context's storage lies inside the service, which is freed last.
  for (sif_event* event : {service->command_stop, service->subscription_stop, service->timesync_stop,
                           service->client_stop, service->command_wake, service->subscription_wake,
                           service->timesync_wake})
    if (event) sif_event_destroy(event);
  for (sif_mutex* mutex : {service->device_list_mutex, service->command_pump_mutex, service->lifecycle_mutex})
    if (mutex) sif_mutex_destroy(mutex);
  if (service->context) sif_context_destroy(service->context);
  if (service->accumulator.capacity) prp_accumulator_term(&service->accumulator);
  // The allocator is stored in the block being freed, so the call goes through a copy.
  const pris_custom_alloc_t allocator = service->allocator;
  allocator.free_func(allocator.user_data, service);
}

// A client the device cannot keep (no record, no handle) is closed at the
// pass's cleanup: the transport reads the result of item requests only.
transport_callback_result_t client_connected(device_t* device, client_type_t type,
                                             const transport_server_connected_event_t& connected) {
  if (device_on_client_connected(device, type, connected.client, connected.process_id)) return 1;
  // Queued rather than done at once, because this runs inside transport_server_process for the
  // same server. server_cleanup_pending_clients follows when the device's three servers have been
  // processed.
  server_queue_disconnect_transport_client(device->server, type, connected.client);
  return 0;
}

// The user pointer is the device whose server is being processed. The command connection's
// handshake also tells a client where to open its other two: item 0 yields its id, item 1 the
// subscription URL and item 2 the timesync URL.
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
      // The inner call runs first, and its result is what device_unsubscribe_all works on.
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
          // An item other than 0, 1 or 2, such as 3, is logged and answered with 0, and the data
          // is left as it came.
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
      // A lost subscription connection drops subscriptions just as a lost command connection does.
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

// Differs from the other two handlers in its disconnect, which ends with the device's record of
// the client and leaves the subscriptions alone.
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
  // The caller holds the pump mutex, since servers are opened and shut down here. The array has
  // room for the signal and three servers per served device: two listening devices fill 1 + 3 * 2
  // = 7 entries.
  transport_wait_object_t* objects[1 + 3 * kPrisServedDevices];
  device_t* waited[kPrisServedDevices];
  int object_count = 0;
  int device_count = 0;
  // The signal is in the set even with no device listening, so a device change or a stop can still
  // end the wait.
  objects[object_count++] = transport_signal_get_wait_object(service->device_list_module->signal);
  const uint64_t invalid = platmod_get_invalid_device_handle(service->module);
  for (device_t* device = first_device(service); device; device = next_device(device)) {
    bool connected = false, shutdown = false;
    device_state_check_states(&device->state, invalid, &connected, &shutdown);
    // Done before the connected test, so that a device which is no longer connected still has its
    // server shut down.
    if (shutdown) server_shutdown(device->server);
    // The order matters: the limit is tested before server_listen, so a device beyond
    // kPrisServedDevices is not opened by this pass and cannot overrun the arrays. A connected
    // device comes through here on every pass, so server_listen is also called when it already
    // listens.
    if (!connected || device_count == kPrisServedDevices || !server_listen(device->server)) continue;
    for (client_type_t type : {CLIENT_TYPE_COMMAND, CLIENT_TYPE_SUBSCRIPTION, CLIENT_TYPE_TIMESYNC})
      objects[object_count++] = transport_server_get_wait_object(server_transport(device->server, type));
    // Only devices whose servers are in the wait set are processed below. One that connects during
    // the wait is picked up by the next pass.
    waited[device_count++] = device;
  }
  // The result is not needed: after a timeout, the servers are simply processed with nothing
  // pending.
  transport_wait(objects, object_count, kPassWaitUs, nullptr);
  // Reset after the wait and before the next walk of the list. A raise that comes later stays set
  // and ends the next wait at once; one cleared here is answered by the next pass, which walks the
  // devices anew.
  transport_signal_reset(service->device_list_module->signal);
  for (int i = 0; i < device_count; ++i) {
    server_t* server = waited[i]->server;
    transport_server_process(server_transport(server, CLIENT_TYPE_COMMAND), on_command_transport_event, waited[i]);
    transport_server_process(server_transport(server, CLIENT_TYPE_SUBSCRIPTION), on_subscription_transport_event,
                             waited[i]);
    transport_server_process(server_transport(server, CLIENT_TYPE_TIMESYNC), on_timesync_transport_event, waited[i]);
    // Last for each device, because the handlers above may have queued clients to close.
    server_cleanup_pending_clients(server);
  }
}

void manually_process_commands(pris_t* service) {
  // Changes go first, so that the walk below sees the device list and states as they now stand.
  module_process_device_changes(service->device_list_module);
  for (device_t* device = first_device(service); device; device = next_device(device))
    device_process_commands(device);
}

// The three sender threads of the stand-alone mode, one description each.
struct sender_t {
  // Pointers to members, so that one constant table serves every service instance; they are
  // resolved with service->*.
  sif_event* pris_t::*wake;
  sif_event* pris_t::*stop;
  sif_thread* pris_t::*thread;
  void (*send)(device_t* device);
  const char* name;
  const char* started;
  const char* stopping;
  const char* failed;
};

// The position in this table is the index that sender_thread is instantiated with, so the order
// must match kSenderThreads.
constexpr sender_t kSenders[] = {
    {&pris_t::command_wake, &pris_t::command_stop, &pris_t::command_thread, device_serialize_and_send_command_responses,
     "pris serialize_and_send_command thread", "Send command thread started", "Send command thread shutting down",
     "Failed to create serialize and send command thread"},
    {&pris_t::subscription_wake, &pris_t::subscription_stop, &pris_t::subscription_thread,
     device_serialize_and_send_subscriptions, "pris serialize_and_send_subscription thread",
     "Send subscription thread started", "Send subscription thread shutting down",
     "Failed to create serialize and send subscription thread"},
    {&pris_t::timesync_wake, &pris_t::timesync_stop, &pris_t::timesync_thread,
     device_serialize_and_send_timesync_responses, "pris serialize_and_send_timesync thread",
     "Send timesync thread started", "Send timesync thread shutting down",
     "Failed to create serialize and send timesync thread"},
};

#define SERVICE_LOG(service, level, ...) \
  ::pris::logf(&(service)->log, (level), kGeneral, kFile, __func__, __LINE__, __VA_ARGS__)

// The thread's only argument carries the service, so the choice of sender is made at compile time
// through the index.
template <int kIndex>
void sender_thread(sif_thread*, const char*, void* user) {
  auto* service = static_cast<pris_t*>(user);
  const sender_t& sender = kSenders[kIndex];
  SERVICE_LOG(service, PRIS_LOG_LEVEL_INFO, "%s", sender.started);
  // One run of the lambda offers every device in the list to this sender's function.
  pr_ipc_util::run_until_stopped(service->*sender.stop, service->*sender.wake, [service, send = sender.send] {
    for (device_t* device = first_device(service); device; device = next_device(device)) send(device);
  });
  SERVICE_LOG(service, PRIS_LOG_LEVEL_INFO, "%s", sender.stopping);
}

constexpr sif_thread_proc kSenderThreads[] = {sender_thread<0>, sender_thread<1>, sender_thread<2>};
static_assert(std::size(kSenderThreads) == std::size(kSenders), "one thread per sender");

bool start_senders(pris_t* service) {
  // Stops at the first failure and leaves the threads already started running, for the caller to
  // clean up through destroy_service. If the third fails, the first two are joined there and the
  // null third is skipped.
  for (size_t i = 0; i < std::size(kSenders); ++i) {
    const sender_t& sender = kSenders[i];
    service->*sender.thread = sif_thread_create(service->context, kSenderThreads[i], nullptr, sender.name, service);
    if (!(service->*sender.thread)) {
      CREATION_LOG(&service->log, "%s", sender.failed);
      return false;
    }
  }
  return true;
}

// The pass, until the client-stop event is signalled. Each pass holds the
// pump mutex, so that a restart never shuts a server down under it.
void run_passes(pris_t* service) {
  // A wait of zero length polls the event; a result other than 0 means it is not signalled. The
  // lock lasts one round, which gives restart_device, pris_get_fd and pris_release_fd a chance at
  // the mutex between passes.
  while (sif_simp_event_timedwait(service->client_stop, 0, 0) != 0) {
    pr_ipc_util::scoped_lock_t pumping(service->command_pump_mutex);
    pris_process_incoming_data(service);
  }
}

// Read with the lifecycle mutex held. The first part stands for the stand-alone mode, the second
// for passes running on a caller of pris_start.
bool started(const pris_t* service) { return service->client_thread || service->passes_running; }

void client_thread(sif_thread*, const char*, void* user) {
  auto* service = static_cast<pris_t*>(user);
  SERVICE_LOG(service, PRIS_LOG_LEVEL_INFO, "Process client thread started");
  run_passes(service);
}

// Called with the lifecycle mutex held and no client thread present. A failure leaves the pointer
// null, so the service counts as not started.
bool start_client_thread(pris_t* service) {
  service->client_thread = sif_thread_create(service->context, client_thread, nullptr, "pris client thread", service);
  if (service->client_thread) return true;
  SERVICE_LOG(service, PRIS_LOG_LEVEL_ERROR, "Failed to create pris client thread");
  return false;
}

bool ends_with(const char* text, const char* end) {
  const size_t length = std::strlen(text);
  const size_t end_length = std::strlen(end);
  // The length test comes first, so that the subtraction cannot reach before the text. For
  // "a_command_request" the lengths are 17 and 16, and the comparison starts at offset 1.
  return length >= end_length && std::strcmp(text + length - end_length, end) == 0;
}

}  // namespace

pris_error_t pris_internal_create(pris_t** out, platmod_t* module, pris_log_t log, pris_custom_alloc_t allocator,
                                  pris_statistics_logger_t* statistics, bool threaded, const char* base_url) {
  if (!out || !module || !base_url) return PRIS_ERROR_INVALID_PARAMETER;
  // A URL of exactly kPrisBaseUrlCapacity characters is refused, since its terminator would not
  // fit. The unbounded copy below depends on this test.
  if (strnlen(base_url, kPrisBaseUrlCapacity) >= kPrisBaseUrlCapacity) return PRIS_ERROR_INTERNAL;
  const int version = platmod_get_api_version();
  // Checked before anything is allocated, so a mismatch leaves nothing to undo.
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
  // destroy_service and started read null and zero as "not there", so this must come before the
  // first step that can fail.
  std::memset(service, 0, sizeof *service);
  service->threaded = threaded ? 1 : 0;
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
    // Only the block itself exists at this point, so it is freed directly; later failures go
    // through destroy_service.
    allocator.free_func(allocator.user_data, service);
    return PRIS_ERROR_INTERNAL;
  }
  const auto fail = [&](const char* line) {
    CREATION_LOG(&log, "%s", line);
    destroy_service(service);
    return PRIS_ERROR_INTERNAL;
  };
  // Room for three mutexes, seven events and four threads: the three senders and the client
  // thread. Another object of any kind needs its count raised here and storage to match.
  service->context = sif_context_create(3, 7, 4, service->context_storage, sizeof service->context_storage);
  if (!service->context) return fail("Failed to create sif context");
  if (!(service->device_list_mutex = sif_mutex_create(service->context)) ||
      !(service->command_pump_mutex = sif_mutex_create(service->context)) ||
      !(service->lifecycle_mutex = sif_mutex_create(service->context)))
    return fail("Failed to create sif mutex");
  for (sif_event** event : {&service->command_wake, &service->subscription_wake, &service->timesync_wake,
                            &service->command_stop, &service->subscription_stop, &service->timesync_stop,
                            &service->client_stop})
    if (!(*event = sif_event_create(service->context, 1))) return fail("Failed to create sif event");
  // Created before platmod_start, which receives it as the callback's context and may report
  // devices from then on.
  if (!module_create(service, &service->device_list_module, threaded)) return fail("Failed to create module server");
  // Set only now, so that an earlier failure does not make destroy_service stop a platform module
  // that was not started.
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
  // The embedded mode has no sender threads; its host calls the manual functions instead. The
  // client thread is left to pris_start in either case.
  if (threaded && !start_senders(service)) {
    destroy_service(service);
    return PRIS_ERROR_INTERNAL;
  }
  *out = service;
  return PRIS_ERROR_NO_ERROR;
}

namespace {

void* default_malloc_func(void*, size_t size) { return std::malloc(size); }
void default_free_func(void*, void* block) { std::free(block); }

}  // namespace

pris_error_t pris_create(pris_t** out, platmod_t* module, pris_log_t log, pris_statistics_logger_t* statistics) {
  if (!out || !module) return PRIS_ERROR_INVALID_PARAMETER;
  // The stand-alone form: threads of its own and memory from the C heap.
  return pris_internal_create(out, module, log, {nullptr, default_malloc_func, default_free_func}, statistics, true,
                              "kavri-prp://");
}

// In the stand-alone mode this starts the client thread and returns. Otherwise it runs the passes
// on the calling thread and returns only after pris_stop.
pris_error_t pris_start(pris_t* service) {
  if (!service) return PRIS_ERROR_INVALID_PARAMETER;
  {
    // The lock ends with this block: pris_stop needs the mutex while the passes run, and
    // destroy_service below takes it in turn and destroys it.
    pr_ipc_util::scoped_lock_t lifecycle(service->lifecycle_mutex);
    if (started(service)) {
      SERVICE_LOG(service, PRIS_LOG_LEVEL_WARNING, "Service already started");
      return PRIS_ERROR_INVALID_PARAMETER;
    }
    if (service->threaded) {
      if (start_client_thread(service)) return PRIS_ERROR_NO_ERROR;
    } else {
      service->passes_running = 1;
    }
  }
  // Reached only when the client thread could not be created. The service is freed here, so the
  // caller's pointer is no longer valid after this error.
  if (service->threaded) {
    destroy_service(service);
    return PRIS_ERROR_INTERNAL;
  }
  run_passes(service);
  // Both flags are cleared under the mutex, so a later pris_stop finds nothing running and leaves
  // no signal behind for the next start.
  pr_ipc_util::scoped_lock_t lifecycle(service->lifecycle_mutex);
  service->passes_running = 0;
  service->passes_stopping = 0;
  return PRIS_ERROR_NO_ERROR;
}

// May be called repeatedly. In the stand-alone mode the client thread has ended on return;
// otherwise the passes may still be finishing, and the return of pris_start marks their end.
pris_error_t pris_stop(pris_t* service) {
  if (!service) return PRIS_ERROR_INVALID_PARAMETER;
  pr_ipc_util::scoped_lock_t lifecycle(service->lifecycle_mutex);
  stop_client_thread(service);
  return PRIS_ERROR_NO_ERROR;
}

namespace {

// Listens anew for the device's clients: the client thread that ran is
// joined and a new one replaces it; a service not started stays so.
pris_error_t restart_device(pris_t* service, device_t* device) {
  pr_ipc_util::scoped_lock_t lifecycle(service->lifecycle_mutex);
  // Read before the stop, which sets the pointer to null.
  const bool thread_ran = service->client_thread != nullptr;
  stop_client_thread(service);
  {
    // Taken only after the join, because the client thread needs this mutex to finish its pass.
    pr_ipc_util::scoped_lock_t pumping(service->command_pump_mutex);
    // Remembered, so that a server that was not listening is not opened by the restart.
    const bool listening = server_is_listening(device->server);
    server_shutdown(device->server);
    if (listening) server_listen(device->server);
  }
  if (thread_ran && !start_client_thread(service)) return PRIS_ERROR_INTERNAL;
  return PRIS_ERROR_NO_ERROR;
}

}  // namespace

pris_error_t pris_get_fd(pris_t* service, const char* name, int* fd, bool restart) {
  if (!service || !name || !fd) return PRIS_ERROR_INVALID_PARAMETER;
  *fd = -1;
  for (device_t* device = first_device(service); device; device = next_device(device)) {
    // Only a request for a command-request name restarts anything. The walk restarts each device
    // it comes to until one yields the name.
    if (restart && std::strlen(name) > 15 && ends_with(name, "_command_request")) {
      const pris_error_t restarted = restart_device(service, device);
      if (restarted != PRIS_ERROR_NO_ERROR) return restarted;
    }
    // The pass creates and destroys the transport servers under this mutex.
    pr_ipc_util::scoped_lock_t pumping(service->command_pump_mutex);
    // The lock ends with each round. Held into the next one, it would block the client thread that
    // restart_device joins.
    if (server_get_fd(device->server, name, fd)) return PRIS_ERROR_NO_ERROR;
  }
  *fd = -1;
  // A name that no device knows is not an error; the caller tells it by -1, whatever the lookups
  // may have written.
  return PRIS_ERROR_NO_ERROR;
}

pris_error_t pris_release_fd(pris_t* service, int fd) {
  if (!service) return PRIS_ERROR_INVALID_PARAMETER;
  // Held over the whole walk, so that no pass changes a server meanwhile. The first server that
  // accepts the descriptor ends the search, and an unknown one is still a success.
  pr_ipc_util::scoped_lock_t pumping(service->command_pump_mutex);
  for (device_t* device = first_device(service); device; device = next_device(device))
    if (server_release_fd(device->server, fd)) break;
  return PRIS_ERROR_NO_ERROR;
}

pris_error_t pris_enumerate_device_urls(pris_t* service, void (*receiver)(const char* url, void* context),
                                        void* context) {
  if (!service || !receiver) return PRIS_ERROR_INVALID_PARAMETER;
  // The receiver runs with no service lock held and gets the device's own string.
  for (device_t* device = first_device(service); device; device = next_device(device))
    receiver(device->command_url, context);
  return PRIS_ERROR_NO_ERROR;
}

// Serves the first device only. With no device, or a URL that is empty or does not fit, the result
// is still success and the buffer is untouched, so a caller has to set it beforehand to tell.
pris_error_t pris_retrieve_tracker_url(pris_t* service, char* buffer, size_t size) {
  if (!service || !buffer) return PRIS_ERROR_INVALID_PARAMETER;
  device_t* device = first_device(service);
  if (!device) return PRIS_ERROR_NO_ERROR;
  const size_t length = strnlen(device->command_url, sizeof device->command_url);
  // The terminator needs a place too: a URL of 20 characters is refused for a size of 20 and fits
  // in 21. A size of 0 is refused as well.
  if (length == 0 || length >= size) {
    SERVICE_LOG(service, PRIS_LOG_LEVEL_ERROR, "Failed to retrieve tracker url for android enumeration via binders");
    return PRIS_ERROR_NO_ERROR;
  }
  std::memcpy(buffer, device->command_url, length + 1);
  return PRIS_ERROR_NO_ERROR;
}

bool pris_is_ready_for_client_connections(pris_t* service) {
  // Judged by the first device alone; a null service or an empty list counts as not ready.
  device_t* device = service ? first_device(service) : nullptr;
  return device && server_is_listening(device->server);
}

pris_error_t pris_embedded_create(pris_t** out, platmod_t* module, pris_log_t log, pris_custom_alloc_t allocator) {
  if (!out || !module) return PRIS_ERROR_INVALID_PARAMETER;
  // No threads and no statistics logger; memory comes from the caller's allocator.
  return pris_internal_create(out, module, log, allocator, nullptr, false, "prp-embedded://");
}

pris_error_t pris_destroy(pris_t* service) {
  if (!service) return PRIS_ERROR_INVALID_PARAMETER;
  // Passes running on a caller of pris_start use the service until that call returns, so it must
  // have returned before this.
  destroy_service(service);
  return PRIS_ERROR_NO_ERROR;
}

// Does the subscription sender thread's work, one round per call, on the host's thread.
void pris_embedded_manually_process_subscriptions(pris_t* service) {
  if (!service) return;
  for (device_t* device = first_device(service); device; device = next_device(device))
    device_serialize_and_send_subscriptions(device);
}

// One full round on the host's thread, under the pump mutex that the pass requires. With nothing
// pending it can take the whole 0.2 s of the pass's wait.
void pris_embedded_manually_receive_and_process_commands(pris_t* service) {
  if (!service) return;
  pr_ipc_util::scoped_lock_t pumping(service->command_pump_mutex);
  // Before the pass, so that a device just reported is already in its wait set.
  manually_process_commands(service);
  pris_process_incoming_data(service);
  // The second run takes up what the pass has just read, so that the answers can leave in the
  // sends below rather than in the next call.
  manually_process_commands(service);
  for (device_t* device = first_device(service); device; device = next_device(device)) {
    device_serialize_and_send_timesync_responses(device);
    device_serialize_and_send_command_responses(device);
  }
}
