/*
 * Queues the device arrivals and removals that the platform module reports and applies them to the
 * service's device list. The callback only copies a change into a bounded ring and signals the
 * wake event; module_process_device_changes later takes the changes out in order, creates,
 * reconnects or resets the device concerned, and raises the transport signal. This runs on the
 * module's own thread in threaded mode, otherwise on the thread that calls it. One mutex guards
 * the ring, and another, taken first, lets a single thread apply changes at a time. Callbacks may
 * arrive only between creation and destruction.
 */
#include "platform_runtimes/common/ipc_service/src/module.h"

#include <cstring>
#include <initializer_list>

#include "platform_runtimes/common/ipc_service/src/device.h"
#include "platform_runtimes/common/ipc_service/src/pr_ipc_util.h"
#include "platform_runtimes/common/ipc_service/src/statistics.h"

namespace pris {

namespace {

constexpr const char* kFile = "module";
constexpr const char* kGeneral = "GENERAL";
constexpr const char* kModule = "MODULE";

const char* yes_no(bool value) { return value ? "true" : "false"; }

void on_dropped_device_change(const device_list_change_data_t* change, module_t* module) {
  PRIS_LOGF(&module->log, PRIS_LOG_LEVEL_WARNING, kModule, kFile,
            "Dropped device change package regarding device '%s'", change->data.device_id);
}

// Walks the list without ever holding two locks: the list mutex covers reading the head, and each
// device's own mutex covers reading its next pointer. Devices that a removal reset are found too,
// which is how they can be re-added. Null when the id is not in the list.
device_t* find_device(pris_t* service, const char* id) {
  device_t* device;
  {
    pr_ipc_util::scoped_lock_t lock(service->device_list_mutex);
    device = service->devices;
  }
  while (device && std::strncmp(device->device_id, id, kDeviceTextCapacity) != 0) {
    pr_ipc_util::scoped_lock_t lock(device->device_mutex);
    // The lock belongs to the device being left and is released at the end of this pass, after the
    // pointer has moved on.
    device = device->next;
  }
  return device;
}

// Counts every linked device, including those that a removal reset, so a removed device still
// takes up one of the kPrisServedDevices places.
int count_devices(pris_t* service) {
  device_t* device;
  {
    pr_ipc_util::scoped_lock_t lock(service->device_list_mutex);
    device = service->devices;
  }
  int count = 0;
  for (; device; ++count) {
    pr_ipc_util::scoped_lock_t lock(device->device_mutex);
    device = device->next;
  }
  return count;
}

// The outcome depends on whether the id is known, the kind of change and the handle. Take a device
// held under handle 7: added again with 7 it reconnects, added with 9 it is refused, and removed
// with 7 it is reset. After that reset an addition with 9 is accepted as a re-add.
void apply_change(module_t* module, const device_list_change_data_t& change) {
  pris_t* service = module->service;
  const pris_log_t* log = &service->log;
  const char* id = change.data.device_id;
  const uint64_t invalid = platmod_get_invalid_device_handle(service->module);
  // Must come before the handle comparisons below. A reset device holds the invalid handle itself,
  // so a removal carrying that handle would match it and reset it again, and an addition would
  // connect it under a handle that stands for no device.
  if (change.device_handle == invalid) {
    PRIS_LOGF(log, PRIS_LOG_LEVEL_ERROR, kGeneral, kFile, "Bad device '%s' change request, invalid handle", id);
    return;
  }
  device_t* device = find_device(service, id);
  const uint32_t kind = change.data.change;
  if (device && kind == PLATMOD_DEVICE_ADDED) {
    // A device that a removal reset holds the invalid handle and comes back;
    // one reported again under its own handle reconnected, and what it
    // reports now replaces its capabilities; any other one exists already.
    const uint64_t handle = device_state_get_device_handle(&device->state);
    if (handle != invalid && handle == change.device_handle) {
      PRIS_LOGF(log, PRIS_LOG_LEVEL_INFO, kGeneral, kFile, "Device '%s' reconnected", id);
      device_connected(device, &change);
      return;
    }
    if (handle != invalid) {
      PRIS_LOGF(log, PRIS_LOG_LEVEL_ERROR, kGeneral, kFile,
                "Failed to add device '%s', device with same unique identifier already exists", id);
      return;
    }
    PRIS_LOGF(log, PRIS_LOG_LEVEL_INFO, kGeneral, kFile, "Device '%s' re-added (fw_upgrading : %s, pending_shutdown %s)",
              id, yes_no(change.data.firmware_upgrading == 1),
              yes_no(device_state_get_pending_shutdown(&device->state)));
    device_connected(device, &change);
  } else if (device && kind == PLATMOD_DEVICE_REMOVED) {
    // A removal counts only for the handle the device has now. If it came back under 9, a late
    // removal for 7 leaves it connected.
    if (device_state_get_device_handle(&device->state) == change.device_handle) {
      PRIS_LOGF(log, PRIS_LOG_LEVEL_INFO, kGeneral, kFile, "Device '%s' removed", id);
      device_reset(device);
    } else {
      PRIS_LOGF(log, PRIS_LOG_LEVEL_INFO, kGeneral, kFile, "Device '%s' removal failed, handle mismatch", id);
    }
  } else if (!device && kind == PLATMOD_DEVICE_ADDED) {
    // The limit applies to new ids only; a known device that comes back already has its place and
    // never gets here.
    if (count_devices(service) >= kPrisServedDevices) {
      PRIS_LOGF(log, PRIS_LOG_LEVEL_ERROR, kGeneral, kFile, "Failed to add device '%s', the service serves at most %d devices",
                id, kPrisServedDevices);
    } else if (device_create(service, &change)) {
      PRIS_LOGF(log, PRIS_LOG_LEVEL_INFO, kGeneral, kFile, "Device '%s' added (fw_upgrading : %s)", id,
                yes_no(change.data.firmware_upgrading == 1));
      device_t* added = service->devices;  // linked at the head
      statistics_log_tracker_id(added->server, added->command_url);
    } else
      PRIS_LOGF(log, PRIS_LOG_LEVEL_ERROR, kGeneral, kFile, "Failed to add device '%s'", id);
  } else if (kind == PLATMOD_DEVICE_REMOVED) {
    PRIS_LOGF(log, PRIS_LOG_LEVEL_WARNING, kGeneral, kFile, "Device '%s' removed, but device was unknown to the runtime.",
              id);
  } else {
    // Reached for a kind that is neither added nor removed, whether or not the device is known.
    PRIS_LOGF(log, PRIS_LOG_LEVEL_WARNING, kGeneral, kFile, "Device '%s' reported unknown state (0x%x).", id, kind);
  }
}

// Wraps at the end of the ring: with a capacity of 4, index 3 is followed by 0. The capacity must
// be set before this is called, or the remainder divides by zero.
int next_index(const module_t* module, int index) { return (index + 1) % module->capacity; }

void device_manager_thread(sif_thread*, const char*, void* user) {
  auto* module = static_cast<module_t*>(user);
  PRIS_LOGF(&module->log, PRIS_LOG_LEVEL_INFO, kModule, kFile, "Device manager thread started");
  pr_ipc_util::run_until_stopped(module->stop, module->wake, [module] { module_process_device_changes(module); });
  PRIS_LOGF(&module->log, PRIS_LOG_LEVEL_INFO, kModule, kFile, "Device manager thread shutting down");
}

}  // namespace

// Builds the parts in order of dependence and starts the thread last, when all it uses exists.
// `out` is written only on success; on a failure the partly built module is destroyed here, so the
// caller has nothing to free.
bool module_create(pris_t* service, module_t** out, bool threaded) {
  if (!service) return false;
  if (!out) {
    PRIS_LOGF(&service->log, PRIS_LOG_LEVEL_ERROR, kGeneral, kFile, "Invalid parameter (module)");
    return false;
  }
  auto* module = static_cast<module_t*>(service->allocator.malloc_func(service->allocator.user_data, sizeof(module_t)));
  if (!module) {
    PRIS_LOGF(&service->log, PRIS_LOG_LEVEL_ERROR, kGeneral, kFile, "Failed to allocate data for module! (size : %d)",
              static_cast<int>(sizeof(module_t)));
    return false;
  }
  // The change slots are written before they are read.
  pr_ipc_util::clear_except_t().keep(module->slots).keep(module->applying).clear(module, sizeof *module);
  // The service and the log are set before anything can fail, because `fail` logs through the
  // module and module_destroy takes the allocator from the service.
  module->service = service;
  module->log = service->log;
  module->common_logging = service->common_logging;
  const auto fail = [&](const char* line) {
    PRIS_LOGF(&module->log, PRIS_LOG_LEVEL_ERROR, kModule, kFile, "%s", line);
    module_destroy(module);
    return false;
  };
  // Room for one mutex, two events and one thread: apply_mutex, wake, stop and the optional
  // thread. Another object in this context needs a higher count here and storage to match.
  module->context = sif_context_create(1, 2, 1, module->context_storage, sizeof module->context_storage);
  if (!module->context) return fail("Failed to create sif context");
  module->wake = sif_event_create(module->context, 1);
  module->stop = sif_event_create(module->context, 1);
  if (!module->wake || !module->stop) return fail("Failed to create sif_event when creating module");
  if (!(module->apply_mutex = sif_mutex_create(module->context))) return fail("Failed to create sif context");
  module->capacity = kDeviceChangeSlots;
  // The ring's mutex has a context of its own, so module_destroy can end the thread's context
  // first and still drain the ring before this one goes.
  module->ring_context =
      sif_context_create(1, 0, 0, module->ring_context_storage, sizeof module->ring_context_storage);
  module->ring_mutex = module->ring_context ? sif_mutex_create(module->ring_context) : nullptr;
  if (!module->ring_mutex) return fail("Failed to create device_list_change buffer");
  module->drop = on_dropped_device_change;
  module->drop_context = module;
  if (transport_signal_create(&module->signal, module->signal_storage, sizeof module->signal_storage,
                              module->common_logging) != TRANSPORT_ERROR_NO_ERROR) {
    // Set to null so that module_destroy does not destroy a signal that was never made.
    module->signal = nullptr;
    return fail("Failed to create device_list_change event");
  }
  // The stand-alone mode applies changes on a thread of its own.
  if (threaded &&
      !(module->thread = sif_thread_create(module->context, device_manager_thread, nullptr, "device manager thread",
                                           module)))
    return fail("Failed to create device manager thread");
  *out = module;
  return true;
}

// Also cleans up after a failed module_create, hence the test before each part. The service must
// still exist, since its allocator frees the module.
void module_destroy(module_t* module) {
  if (!module) return;
  // Stop is signalled before wake, so a thread roused by the wake event finds the stop already
  // set.
  if (module->stop) sif_simp_event_signal(module->stop);
  if (module->wake) sif_simp_event_signal(module->wake);
  // Joined before the events and mutexes are destroyed, because the thread uses them until it
  // returns.
  if (module->thread) sif_thread_join(module->thread);
  for (sif_event* event : {module->wake, module->stop})
    if (event) sif_event_destroy(event);
  if (module->apply_mutex) sif_mutex_destroy(module->apply_mutex);
  if (module->context) sif_context_destroy(module->context);
  // What is still queued is dropped, oldest first.
  while (module->ring_mutex && module->read_index != module->write_index) {
    module->drop(&module->slots[module->read_index], module->drop_context);
    module->read_index = next_index(module, module->read_index);
  }
  if (module->ring_mutex) sif_mutex_destroy(module->ring_mutex);
  if (module->ring_context) sif_context_destroy(module->ring_context);
  if (module->signal) transport_signal_destroy(module->signal);
  const pris_custom_alloc_t allocator = module->service->allocator;
  allocator.free_func(allocator.user_data, module);
}

// Does no device work on the reporting thread: it copies the change, so `change` need not outlive
// the call, and leaves the rest to module_process_device_changes.
void platmod_device_list_change_callback(platmod_t*, uint64_t device_handle,
                                         const platmod_device_list_changed_data_t* change, void* user) {
  auto* module = static_cast<module_t*>(user);
  if (!module || !change) return;
  bool dropped = false;
  int dropped_index = 0;
  {
    pr_ipc_util::scoped_lock_t lock(module->ring_mutex);
    device_list_change_data_t& slot = module->slots[module->write_index];
    slot.device_handle = device_handle;
    std::memcpy(&slot.data, change, sizeof slot.data);
    module->write_index = next_index(module, module->write_index);
    // Equal indices mean an empty ring, so when a write makes them equal the oldest change has to
    // go, or a full ring would look empty. One slot thus stays unused: with a capacity of 4, the
    // fourth unread change pushes out the first and three remain.
    if (module->write_index == module->read_index) {
      dropped = true;
      dropped_index = module->read_index;
      module->read_index = next_index(module, module->read_index);
    }
  }
  // The dropped slot is the next to be written, after 14 more changes.
  if (dropped) module->drop(&module->slots[dropped_index], module->drop_context);
  if (module->wake) sif_simp_event_signal(module->wake);
}

void module_process_device_changes(module_t* module) {
  if (!module) return;
  // Held until the ring is empty, so that two callers cannot apply changes out of order or
  // overwrite the shared `applying` copy.
  pr_ipc_util::scoped_lock_t applying(module->apply_mutex);
  // One change at a time leaves the ring, copied out under its mutex.
  for (;;) {
    {
      pr_ipc_util::scoped_lock_t lock(module->ring_mutex);
      // The only way out of the loop, so changes queued while an earlier one is being applied are
      // handled in the same call.
      if (module->read_index == module->write_index) return;
      device_list_change_data_t& slot = module->slots[module->read_index];
      std::memcpy(&module->applying, &slot, sizeof slot);
      std::memset(&slot, 0, sizeof slot);
      module->read_index = next_index(module, module->read_index);
    }
    // Runs with the ring mutex released, so the callback can queue further changes while a device
    // is being created or reset.
    apply_change(module, module->applying);
    // Raised once per change and after it was applied, so whoever waits on the signal finds the
    // list up to date. Refused changes raise it too.
    transport_signal_raise(module->signal);
  }
}

}  // namespace pris
