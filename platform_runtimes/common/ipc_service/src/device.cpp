/*
 * Builds, connects, resets and destroys the devices of a service. A device is one block from the
 * service's allocator that holds its state, property cache, six rings, message pool, server and,
 * in a threaded service, a command thread. Creation goes step by step, and the device enters the
 * service's list only when it is complete; a failure after the URLs are begun and a normal destroy
 * share one release path. Messages in five of the rings belong to the device's pool, so emptying a
 * ring returns them there, and the pool must outlive the rings.
 */
#include "platform_runtimes/common/ipc_service/src/device.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "platform_runtimes/common/ipc_service/src/device_subscriptions.h"
#include "platform_runtimes/common/ipc_service/src/pr_ipc_util.h"

namespace pris {

namespace {

constexpr const char* kFile = "device";
constexpr const char* kGeneral = "GENERAL";

// The device argument is evaluated twice, so it must have no side effects.
#define DEVICE_LOG(device, level, ...) PRIS_LOGF(&(device)->log, (level), (device)->device_id, kFile, __VA_ARGS__)

// The user data is the device because build_device passes it to each ring; the pool is found
// through it. An entry without a message has nothing to return.
void return_to_pool(client_message_t* entry, void* device) {
  if (entry->message) message_pool_release_client_message(&static_cast<device_t*>(device)->pool, entry);
}

// Each ring's discard line; a dropped entry's message goes back to the pool.
template <const char* kLine>
void dropped(const client_message_t*, void* device) {
  DEVICE_LOG(static_cast<device_t*>(device), PRIS_LOG_LEVEL_WARNING, "%s", kLine);
}
// These are named arrays because a string literal cannot be a template argument. Each one makes
// its own instance of the discard callback, which leaves the user data free to carry the device.
constexpr char kDroppedSubscription[] = "Dropped subscription package";
constexpr char kDroppedRequest[] = "Dropped request package";
constexpr char kDroppedResponse[] = "Dropped response package";
constexpr char kDroppedTimesyncRequest[] = "Dropped timesync request";
constexpr char kDroppedTimesyncResponse[] = "Dropped timesync response";
constexpr char kDroppedInvalidHandle[] = "Dropped invalid handle (possible dangling subscription)";

// The pointer to member lets one table drive creation, clearing and release, so a ring added to
// the table takes part in all three. A null remove callback, as for the invalid handles, means
// that nothing goes back to the pool.
struct ring_t {
  circular_buffer_t device_t::*ring;
  circular_buffer_remove_callback_t remove;
  circular_buffer_discard_callback_t discard;
  const char* failed;
};

// In the order they are created.
const ring_t kRings[] = {
    {&device_t::subscription_packages, return_to_pool, dropped<kDroppedSubscription>,
     "Failed to create subscription buffer when creating device"},
    {&device_t::command_requests, return_to_pool, dropped<kDroppedRequest>,
     "Failed to create command request buffer when creating device"},
    {&device_t::command_responses, return_to_pool, dropped<kDroppedResponse>,
     "Failed to create command response buffer when creating device"},
    {&device_t::invalid_handles, nullptr, dropped<kDroppedInvalidHandle>,
     "Failed to create invalid handle buffer when creating device"},
    {&device_t::timesync_requests, return_to_pool, dropped<kDroppedTimesyncRequest>,
     "Failed to create timesync request buffer when creating device"},
    {&device_t::timesync_responses, return_to_pool, dropped<kDroppedTimesyncResponse>,
     "Failed to create timesync response buffer when creating device"},
};

// The rings are emptied one after another, each under its own lock, not all at one moment.
void clear_rings(device_t* device) {
  for (const ring_t& ring : kRings) circular_buffer_clear(&(device->*ring.ring));
}

// The subscription and time-sync servers live under a prefix that follows
// the command server's scheme, each with a fresh UUID.
bool make_internal_url(const device_t* device, char (&url)[kDeviceTextCapacity]) {
  // This prefix stays when the command URL begins with neither of the two schemes below.
  const char* prefix = "prp-internal://";
  for (const char* scheme : {"kavri-zel-prp://", "kavri-binders-prp://"})
    if (std::strncmp(device->command_url, scheme, std::strlen(scheme)) == 0) prefix = scheme;
  char uuid[64];
  if (!pr_ipc_util::get_uuid(uuid, sizeof uuid)) return false;
  const int length = snprintf(url, sizeof url, "%s%s", prefix, uuid);
  // snprintf returns the length the whole text needs, so a result equal to the buffer size already
  // means a cut URL and counts as a failure.
  return length > 0 && static_cast<size_t>(length) < sizeof url;
}

void command_thread(sif_thread*, const char*, void* user) {
  auto* device = static_cast<device_t*>(user);
  DEVICE_LOG(device, PRIS_LOG_LEVEL_INFO, "Command processing thread started");
  pr_ipc_util::run_until_stopped(device->stop, device->wake, [device] { device_process_commands(device); });
  DEVICE_LOG(device, PRIS_LOG_LEVEL_INFO, "Command processing thread shutting down");
}

// Destroys what a device holds, whether or not its creation completed.
void release_device(device_t* device) {
  // The thread works on the server, rings and state, so it is joined before any of them is
  // destroyed. Stop is signalled before wake, so that a thread roused by wake can already find
  // stop set. The pointer is null in an unthreaded service or after an early failure.
  if (device->command_thread) {
    sif_simp_event_signal(device->stop);
    sif_simp_event_signal(device->wake);
    sif_thread_join(device->command_thread);
    device->command_thread = nullptr;
  }
  if (device->server) server_destroy(device->server);
  // This call and the next have no guard and also run when creation failed before either object
  // was made, so both must accept zero-filled memory. The mutexes, events and server are checked
  // for null instead.
  device_state_destroy(&device->state);
  property_cache_destroy(&device->property_cache);
  for (sif_mutex* mutex : {device->subscription_mutex, device->calibration_mutex, device->field_of_use_mutex,
                           device->device_mutex})
    if (mutex) sif_mutex_destroy(mutex);
  for (sif_event* event : {device->wake, device->stop})
    if (event) sif_event_destroy(event);
  // The rings hand what they hold back to the pool, which goes last.
  for (const ring_t& ring : kRings) circular_buffer_term(&(device->*ring.ring));
  message_pool_destroy(&device->pool);
  // The context goes after the mutexes, events and thread that were created from it.
  if (device->context) sif_context_destroy(device->context);
  const pris_custom_alloc_t allocator = device->service->allocator;
  allocator.free_func(allocator.user_data, device);
}

// The steps of a creation after the URLs: each names its failure.
bool build_device(device_t* device, const device_list_change_data_t* change) {
  // Only logs and reports the failure; what was built so far is left for device_create to hand to
  // release_device.
  const auto fail = [device](const char* line) {
    DEVICE_LOG(device, PRIS_LOG_LEVEL_ERROR, "%s", line);
    return false;
  };
  // The counts must cover everything drawn from this context: this function makes four mutexes,
  // two events and at most one thread from it, and the device state and property cache are handed
  // it too.
  device->context = sif_context_create(6, 2, 1, device->context_storage, sizeof device->context_storage);
  if (!device->context) return fail("Failed to create sif_context when creating device");
  if (!device_state_create(device->context, &device->state))
    return fail("Failed to create device state when creating device");
  if (!property_cache_create(device->context, &device->property_cache))
    return fail("Failed to create property cache when creating device");
  for (sif_mutex** mutex : {&device->subscription_mutex, &device->calibration_mutex, &device->field_of_use_mutex,
                            &device->device_mutex})
    if (!(*mutex = sif_mutex_create(device->context))) return fail("Failed to create sif_mutex when creating device");
  for (sif_event** event : {&device->wake, &device->stop})
    if (!(*event = sif_event_create(device->context, 1))) return fail("Failed to create sif_event when creating device");
  // The device is the callbacks' user data. The rings exist before the pool, which works because
  // they stay empty until the pool is made.
  for (const ring_t& ring : kRings)
    if (!circular_buffer_init(&(device->*ring.ring), ring.remove, ring.discard, device)) return fail(ring.failed);
  if (!message_pool_create(&device->pool, device->service->allocator, device->device_id, device->log))
    return fail("Failed to create message pool when creating device");
  device->calibration_owner = PRIS_INVALID_HANDLE;
  device->calibration_owner_subscription = PRIS_INVALID_HANDLE;
  device_state_reset_pending_shutdown(&device->state);
  // Needs the rings, cache and state made above, and fills the state from the change before the
  // server exists.
  device_connected(device, change);
  pris_t* service = device->service;
  if (!server_create(&device->server, device->command_url, device->subscription_url, device->timesync_url,
                     &device->log, service->common_logging, service->allocator, service->statistics))
    return fail("Failed to create server");
  DEVICE_LOG(device, PRIS_LOG_LEVEL_INFO, "Server created");
  // Started once the server set exists, which the thread's work uses.
  if (service->threaded && !(device->command_thread = sif_thread_create(device->context, command_thread, nullptr,
                                                                        "device process command thread", device)))
    return fail("Failed to create command processing thread");
  // Also reached without a thread when the service is not threaded; command_thread then stays
  // null.
  return true;
}

}  // namespace

// On success the device is at the head of the service's list. On failure the list is unchanged and
// the block has been freed. The list mutex is taken here, at the end.
bool device_create(pris_t* service, const device_list_change_data_t* change) {
  if (!service || !change) return false;
  const char* id = change->data.device_id;
  // The id may fill its array without a terminator, so the length is bounded and the log lines
  // print it with an explicit precision.
  const size_t id_length = strnlen(id, sizeof change->data.device_id - 1);
  PRIS_LOGF(&service->log, PRIS_LOG_LEVEL_INFO, kGeneral, kFile, "Creating new device (device_id : '%.*s')",
            static_cast<int>(id_length), id);
  auto* device = static_cast<device_t*>(service->allocator.malloc_func(service->allocator.user_data, sizeof(device_t)));
  if (!device) {
    PRIS_LOGF(&service->log, PRIS_LOG_LEVEL_ERROR, kGeneral, kFile,
              "Failed to allocate memory for new device (device_id : '%.*s', size : %d)", static_cast<int>(id_length),
              id, static_cast<int>(sizeof(device_t)));
    return false;
  }
  // The subscription table and its snapshot are written before they are
  // read, and the pool clears its messages itself.
  pr_ipc_util::clear_except_t()
      .keep(device->pool.messages)
      .keep(device->subscriptions)
      .keep(device->send_snapshot)
      .clear(device, sizeof *device);
  // Set before the first step that can fail, since release_device finds the allocator through the
  // service and the device's log lines use its log.
  device->service = service;
  device->log = service->log;
  const size_t base_length = strnlen(service->base_url, sizeof service->base_url);
  // An equal length is refused too, because the terminator needs a byte: with a capacity of 100,
  // 99 characters would pass and 100 would not.
  if (base_length + id_length >= static_cast<size_t>(kDeviceTextCapacity)) {
    PRIS_LOGF(&service->log, PRIS_LOG_LEVEL_ERROR, kGeneral, kFile,
              "Failed to instantiate new device, server name too long (server_name : %s%.*s, length : %d, "
              "max_length : %d",
              service->base_url, static_cast<int>(id_length), id, static_cast<int>(base_length + id_length),
              kDeviceTextCapacity);
    // Nothing but the block itself exists yet, so it is freed directly and not through
    // release_device.
    service->allocator.free_func(service->allocator.user_data, device);
    return false;
  }
  // No terminator is copied here; the cleared memory behind the text supplies it.
  std::memcpy(device->command_url, service->base_url, base_length);
  std::memcpy(device->command_url + base_length, id, id_length);
  std::memcpy(device->device_id, id, id_length);
  bool built = true;
  // Must follow the copy above, because the prefix is chosen from the command URL.
  if (!make_internal_url(device, device->subscription_url)) {
    PRIS_LOGF(&service->log, PRIS_LOG_LEVEL_ERROR, kGeneral, kFile, "Failed to generate subscription server url");
    built = false;
  } else if (!make_internal_url(device, device->timesync_url)) {
    PRIS_LOGF(&service->log, PRIS_LOG_LEVEL_ERROR, kGeneral, kFile, "Failed to generate timesync server url");
    built = false;
  }
  // build_device is skipped when a URL failed; release_device copes with both cases because
  // members not yet made are still zero.
  if (!built || !build_device(device, change)) {
    release_device(device);
    return false;
  }
  // The finished device is linked in under both locks, so a thread that walks the list under its
  // mutex does not meet a half-built one.
  pr_ipc_util::scoped_multilock_t lock(service->device_list_mutex, device->device_mutex);
  device->next = service->devices;
  service->devices = device;
  return true;
}

// Returns the successor, read before the block is freed, so a caller can walk a list while
// destroying it. It takes no list lock and does not unlink the device: the pointer that led here
// must be replaced by the result.
device_t* device_destroy(device_t* device) {
  if (!device) return nullptr;
  device_t* next = device->next;
  release_device(device);
  return next;
}

// Packages and cached properties from an earlier connection are dropped before the state takes up
// the new one, so that they are not mixed with it.
void device_connected(device_t* device, const device_list_change_data_t* change) {
  if (!device) return;
  clear_rings(device);
  property_cache_remove_all(&device->property_cache);
  device_state_connect(&device->state, change);
}

void device_reset(device_t* device) {
  if (!device) return;
  bool was_active;
  {
    pr_ipc_util::scoped_lock_t lock(device->calibration_mutex);
    // The flag is read and cleared under one lock, so of two concurrent resets only one sees the
    // calibration active and stops it. The module is called after the lock is released.
    was_active = device->calibration_active != 0;
    device->calibration_owner = PRIS_INVALID_HANDLE;
    device->calibration_owner_subscription = PRIS_INVALID_HANDLE;
    device->calibration_active = 0;
  }
  platmod_t* module = device->service->module;
  // Has to come before the state reset below, which replaces the device handle that this command
  // needs.
  if (was_active) platmod_command_calibration_stop(module, device_state_get_device_handle(&device->state));
  clear_rings(device);
  {
    // The module is not told: the device is leaving.
    pr_ipc_util::scoped_lock_t lock(device->subscription_mutex);
    // Setting the count to zero is enough to empty the table; the old entries stay in memory but
    // are no longer counted.
    device->subscription_count = 0;
  }
  device_state_reset(&device->state, platmod_get_invalid_device_handle(module));
}

bool device_on_client_connected(device_t* device, client_type_t type, int client_id, int process_id) {
  return device && server_on_client_connected(device->server, type, client_id, process_id);
}

pris_handle_t device_on_client_disconnected(device_t* device, client_type_t type, int client_id) {
  if (!device) return PRIS_INVALID_HANDLE;
  // Written only when the lookup succeeds, and read only then. The lookup comes before the server
  // is told of the disconnection, while it can still map the id to a handle.
  pris_handle_t handle;
  // A client that leaves declares no field of use any more.
  if (type == CLIENT_TYPE_COMMAND && server_find_client_handle_by_id(device->server, type, client_id, &handle))
    set_field_of_use(device, handle, PRP_FIELD_OF_USE_NOT_SELECTED);
  return server_on_client_disconnected(device->server, type, client_id);
}

// The pool's release function takes a ring entry, so the bare message is wrapped in one that names
// no client. The device comes as an untyped pointer and must really be a device_t.
void release_embedded_message(prp_message_t* message, void* device) {
  if (!device || !message) return;
  client_message_t entry{PRIS_INVALID_HANDLE, message};
  message_pool_release_client_message(&static_cast<device_t*>(device)->pool, &entry);
}

}  // namespace pris
