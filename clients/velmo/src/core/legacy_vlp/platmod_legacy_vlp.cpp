// The legacy platform module's instance and lifecycle: creation, start and
// stop with the tracker client and the local service client, reconnection,
// the wait objects of the device engine, the UUID text and failure logging.
#include "clients/velmo/src/core/legacy_vlp/platmod_legacy_vlp.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>

#include "clients/velmo/src/core/internal_logging.h"

namespace kavri_platmod {
namespace {

// Runs the module inside a block of memory that the caller supplies. platmod_create fills the
// block, platmod_start makes the locks, connects the tracker, starts the local service and reports
// the device, and platmod_stop takes these down before platmod_destroy clears the block. A
// reconnection restores the tracker first, then the service, and reports the device again. Tracker
// errors are narrowed to platmod errors on the way out, and failures reach the log of the module's
// api. The table itself is indexed by error code, so its order must follow the enum.
const char* const kPlatmodErrorNames[] = {
    "PLATMOD_ERROR_NO_ERROR",
    "PLATMOD_ERROR_INTERNAL",
    "PLATMOD_ERROR_INVALID_PARAMETER",
    "PLATMOD_ERROR_NOT_SUPPORTED",
    "PLATMOD_ERROR_NOT_AVAILABLE",
    "PLATMOD_ERROR_ALREADY_SUBSCRIBED",
    "PLATMOD_ERROR_NOT_SUBSCRIBED",
    "PLATMOD_ERROR_CONNECTION_FAILED",
    "PLATMOD_ERROR_CALIBRATION_IN_PROGRESS",
    "PLATMOD_ERROR_CALIBRATION_NOT_STARTED",
    "PLATMOD_ERROR_OPERATION_FAILED",
};

void log_failure(platmod_t* module, const char* name, uint32_t code, const char* function, int line) {
  INTERNAL_LOG_FAILURE_FROM(module->api, name, code, function, kFileName, line);
}

// These two let the tracker client use the module's allocator: the tracker hands back the module
// pointer given in its allocation record, and the cast restores its type.
void* allocate_for_tracker(void* module, size_t size) { return allocate(static_cast<platmod_t*>(module), size); }
void release_for_tracker(void* module, void* block) { release(static_cast<platmod_t*>(module), block); }

// Only bad parameters and lost connections keep their meaning. Other failures become internal, so
// an unsupported operation cannot be told from an internal fault afterwards.
platmod_error_t from_tracker_error(tracker_error_t error) {
  switch (error) {
    case TRACKER_ERROR_NO_ERROR: return PLATMOD_ERROR_NO_ERROR;
    case TRACKER_ERROR_INVALID_PARAMETER: return PLATMOD_ERROR_INVALID_PARAMETER;
    case TRACKER_ERROR_CONNECTION_FAILED:
    case TRACKER_ERROR_FIRMWARE_NO_RESPONSE: return PLATMOD_ERROR_CONNECTION_FAILED;
    default: return PLATMOD_ERROR_INTERNAL;
  }
}

// The device and what this connection learned of it, to the device-list
// callback given at start. A connection that ended while it was probed
// reports no device: the start or reconnection fails as it would have a
// moment earlier, rather than leaving a device that nothing reaches.
platmod_error_t report_device(platmod_t* module, const char* function) {
  // The record is large (about 14 kB): built on the heap of the module's allocator.
  auto* record =
      static_cast<platmod_device_list_changed_data_t*>(allocate(module, sizeof(platmod_device_list_changed_data_t)));
  // Nothing has been probed yet, so a failed allocation ends the report without the callback being
  // called.
  if (!record) {
    log_platmod_error(module, PLATMOD_ERROR_INTERNAL, function, __LINE__);
    return PLATMOD_ERROR_INTERNAL;
  }
  // Loaded once into a local, so the pointer tested is the pointer called even if another thread
  // clears the hook in between.
  if (auto* hook = platmod_before_device_report.load()) hook(module);
  const tracker_error_t probed = build_device_list_record(module, record);
  // The callback may be null, in which case the probe still decides the result. The record is
  // released right after the callback, so the receiver must copy what it wants to keep.
  if (probed == TRACKER_ERROR_NO_ERROR && module->device_list_callback)
    module->device_list_callback(module, 0, record, module->device_list_user_data);
  release(module, record);
  // Whatever the probe failed with, the caller gets a connection failure; the exact tracker code
  // is only in the log.
  if (probed != TRACKER_ERROR_NO_ERROR) {
    log_tracker_error(module, probed, function, __LINE__);
    return PLATMOD_ERROR_CONNECTION_FAILED;
  }
  return PLATMOD_ERROR_NO_ERROR;
}

// The mutexes were created from the context, so they go before it. The null checks let this run
// after a start that got only part of the way, and clearing the pointers keeps a second call from
// destroying them twice.
void destroy_locks(platmod_t* module) {
  if (module->callback_mutex) sif_mutex_destroy(module->callback_mutex);
  if (module->data_mutex) sif_mutex_destroy(module->data_mutex);
  if (module->state_mutex) sif_mutex_destroy(module->state_mutex);
  if (module->sif) sif_context_destroy(module->sif);
  module->callback_mutex = module->data_mutex = module->state_mutex = nullptr;
  module->sif = nullptr;
}

// A buffer that was never allocated is fine, since release ignores null. The size is cleared with
// the pointer so that the two never disagree.
void release_frames(platmod_t* module, platmod_frame_buffer_t* frames) {
  release(module, frames->frames);
  frames->frames = nullptr;
  frames->frame_size = 0;
}

}  // namespace

// Null by default, which makes report_device skip it; when set, it runs just before the device is
// probed.
std::atomic<void (*)(platmod_t* module)> platmod_before_device_report{nullptr};

// The cast turns a negative code into a large index, so codes below and above the table both get
// the internal name. Code 3 gives "PLATMOD_ERROR_NOT_SUPPORTED", and 11 is the first past the end.
const char* string_from_platmod_error(platmod_error_t error) {
  return static_cast<uint32_t>(error) < sizeof kPlatmodErrorNames / sizeof kPlatmodErrorNames[0]
             ? kPlatmodErrorNames[error]
             : "PLATMOD_ERROR_INTERNAL";
}

void log_platmod_error(platmod_t* module, platmod_error_t error, const char* function, int line) {
  log_failure(module, string_from_platmod_error(error), error, function, line);
}

void log_tracker_error(platmod_t* module, tracker_error_t error, const char* function, int line) {
  // Unknown codes are named in a buffer of this call's own, not the shared one.
  char undefined[64];
  // The range test relies on these being the first and last tracker codes. A code added after the
  // last one would be logged as undefined until this line follows.
  const bool known = error >= TRACKER_ERROR_NO_ERROR && error <= TRACKER_ERROR_TOO_MANY_SUBSCRIBERS;
  // The longest text, with eight hex digits, is 37 characters, so it fits the buffer.
  if (!known) snprintf(undefined, sizeof undefined, "Undefined tracker error (0x%x).", static_cast<unsigned>(error));
  log_failure(module, known ? tracker_string_from_error(error) : undefined, static_cast<uint32_t>(error), function,
              line);
}

// An unknown code is logged under the internal name, but its number is passed on unchanged, so the
// log still shows what was returned.
void log_kavri_error(platmod_t* module, kavri_error_t error, const char* function, int line) {
  const bool known = error >= KAVRI_ERROR_NO_ERROR && error <= KAVRI_ERROR_INCOMPATIBLE_API_VERSION;
  log_failure(module, known ? string_from_kavri_error(error) : "KAVRI_ERROR_INTERNAL", static_cast<uint32_t>(error),
              function, line);
}

// Without an allocator the result is null, the same as a failed allocation, so callers need just
// one check.
void* allocate(platmod_t* module, size_t size) {
  return module->allocate ? module->allocate(module->alloc_user_data, size) : nullptr;
}

// Accepts null blocks, which the cleanup in platmod_stop relies on for frames that were never
// allocated.
void release(platmod_t* module, void* block) {
  if (block && module->release) module->release(module->alloc_user_data, block);
}

void platmod_tracker_log(logging_level level, void* context, const char*, const char* message, logging_tag_list,
                         const logging_metadata*) {
  // Levels 1 to 4 carry over by number. Any other level, such as 0 or 5, is logged as an error
  // rather than dropped.
  const int value = static_cast<int>(level);
  const auto kavri_level = value >= 1 && value <= 4 ? static_cast<kavri_log_level_t>(value) : KAVRI_LOG_LEVEL_ERROR;
  internal_api_log(static_cast<platmod_t*>(context)->api, kavri_level, message);
}

}  // namespace kavri_platmod

using namespace kavri_platmod;

int platmod_get_api_version() { return PLATMOD_API_VERSION; }

platmod_error_t platmod_create(platmod_t** out, const platmod_create_params_t* params) {
  // Checks everything before the storage is touched, so a refused call leaves both the block and
  // the out pointer as they were. A text that fills platmod_text_size has no room for its
  // terminator and is refused instead of being cut short.
  if (!out || !params || !params->storage || params->storage_size < platmod_block_size || !params->url ||
      !params->device_id || strnlen(params->url, platmod_text_size) >= platmod_text_size ||
      strnlen(params->device_id, platmod_text_size) >= platmod_text_size)
    return PLATMOD_ERROR_INVALID_PARAMETER;
  // The zeroes are the starting state that later code depends on: null tracker, null locks and
  // services_up unset all mean not started.
  memset(params->storage, 0, platmod_block_size);
  auto* module = static_cast<platmod_t*>(params->storage);
  module->api = params->api;
  module->alloc_user_data = params->alloc_user_data;
  module->allocate = params->allocate;
  module->release = params->release;
  snprintf(module->url, sizeof module->url, "%s", params->url);
  snprintf(module->device_id, sizeof module->device_id, "%s", params->device_id);
  *out = module;
  return PLATMOD_ERROR_NO_ERROR;
}

// Only clears the block, which stays the caller's to free. platmod_stop has to run first, because
// the pointers to the tracker and the locks are wiped here.
platmod_error_t platmod_destroy(void* storage) {
  if (storage) memset(storage, 0, platmod_block_size);
  return PLATMOD_ERROR_NO_ERROR;
}

platmod_error_t platmod_get_build_version(platmod_t*, char* version) {
  if (!version) return PLATMOD_ERROR_INVALID_PARAMETER;
  // The caller's buffer must hold 256 bytes, as its size is not passed in.
  snprintf(version, 256, "Legacy VLP (%d.%d.%d/%d)", platmod_build_version[0], platmod_build_version[1],
           platmod_build_version[2], platmod_build_version[3]);
  return PLATMOD_ERROR_NO_ERROR;
}

uint64_t platmod_get_invalid_device_handle(platmod_t*) { return UINT64_MAX; }

// The module has a single device with handle 0, so the UINT64_MAX given out as the invalid handle
// is refused here like any other number.
bool platmod_is_valid_device_handle(platmod_t*, uint64_t handle) { return handle == 0; }

platmod_error_t platmod_start(platmod_t* module, platmod_device_list_callback_t callback, void* user_data,
                              platmod_logging_t logging) {
  // Tested before the module, and nothing is stored until both checks have passed.
  if (!logging.log) return PLATMOD_ERROR_INVALID_PARAMETER;
  if (!module) return PLATMOD_ERROR_INVALID_PARAMETER;
  module->logging = logging;
  module->device_list_callback = callback;
  module->device_list_user_data = user_data;

  // Three mutexes, and the local service's reconnection thread with its wake-up.
  module->sif = sif_context_create(3, 1, 1, module->sif_storage, sizeof module->sif_storage);
  // Each step runs only if the one before it succeeded, so a non-null state_mutex proves that the
  // context and all three mutexes exist. That is why a single check follows. Whatever was created
  // before a failure stays in the module for platmod_stop.
  if (module->sif) module->data_mutex = sif_mutex_create(module->sif);
  if (module->data_mutex) module->callback_mutex = sif_mutex_create(module->sif);
  if (module->callback_mutex) module->state_mutex = sif_mutex_create(module->sif);
  if (!module->state_mutex) {
    log_platmod_error(module, PLATMOD_ERROR_INTERNAL, __func__, __LINE__);
    return PLATMOD_ERROR_INTERNAL;
  }

  // Reset before the tracker is created, because its callbacks may deliver data from then on.
  module->last_delivered_presence = 0;
  module->foveated_point[0] = module->foveated_point[1] = __FLT_MAX__;

  tracker_config_t config{};
  snprintf(config.url, sizeof config.url, "%s", module->url);
  // Comes back to each receiver as its user data, which is how the receivers find the module.
  config.user_data = module;
  config.gaze = receive_gaze_data_tracker;
  config.presence = receive_presence_data_tracker;
  config.image = receive_image_tracker;
  config.clean_ir = receive_clean_ir_tracker;
  config.wearable = receive_wearable_data_tracker;
  config.diagnostics_image = receive_diagnostics_image_tracker;
  config.digital_syncport = receive_digital_syncport_data_tracker;
  config.notification = receive_notification_tracker;
  config.image_collection = receive_image_collection_tracker;
  config.custom = receive_custom_data_tracker;
  // One module deadline bounds both the wait for a response and a single time synchronization try.
  config.response_timeout_ms = module->tracker_deadline_ms;
  config.timesync_try_timeout_ms = module->tracker_deadline_ms;
  const tracker_custom_alloc_t alloc{module, allocate_for_tracker, release_for_tracker};
  // The last field becomes the context of platmod_tracker_log, which casts it back to the module
  // to reach its api.
  const logging_setup route{platmod_tracker_log, nullptr, "legacy-tracker", module};
  tracker_t* tracker = nullptr;
  // The tracker is built inside the module's own block, so that block must stay in place until
  // tracker_destroy has run.
  const tracker_error_t created = tracker_create(&tracker, &config, &alloc, route, module->tracker_storage,
                                                 sizeof module->tracker_storage, on_connected_init, module);
  // module->tracker is still null at this point, so platmod_stop skips the tracker and takes down
  // only the rest.
  if (created != TRACKER_ERROR_NO_ERROR) {
    const platmod_error_t error = from_tracker_error(created);
    log_platmod_error(module, error, __func__, __LINE__);
    return error;
  }
  module->tracker = tracker;

  // Its outcome does not decide the start: without the local service the tracker still works. It
  // runs before the report, because the record includes the service's head pose.
  start_services(module);

  // If this fails, the start fails with the tracker and the service client still set up, and
  // platmod_stop is what takes them down.
  return report_device(module, __func__);
}

platmod_error_t platmod_stop(platmod_t* module) {
  if (!module) return PLATMOD_ERROR_INVALID_PARAMETER;
  // The sources of data go first, the service and then the tracker, so that nothing is delivered
  // while the rings and frames are emptied. The locks go last, since emptying the rings still
  // needs data_mutex.
  stop_services(module);
  if (module->tracker) {
    tracker_destroy(module->tracker);
    module->tracker = nullptr;
  }
  // A start that failed before this mutex existed has no rings to empty.
  if (module->data_mutex) {
    sif_mutex_lock(module->data_mutex);
    empty_rings(module);
    sif_mutex_unlock(module->data_mutex);
  }
  release_frames(module, &module->image_frames);
  release_frames(module, &module->clean_ir_frames);
  release_frames(module, &module->diagnostics_frames);
  destroy_locks(module);
  return PLATMOD_ERROR_NO_ERROR;
}

platmod_error_t platmod_reconnect(platmod_t* module) {
  if (!module || !module->tracker) return PLATMOD_ERROR_INVALID_PARAMETER;
  const tracker_error_t reconnected = tracker_reconnect(module->tracker, restart_after_reconnect, module);
  if (reconnected != TRACKER_ERROR_NO_ERROR) {
    // Only a lost connection keeps its own code here. An invalid parameter from the tracker
    // becomes an internal error, since the caller's argument was already checked.
    const platmod_error_t error =
        from_tracker_error(reconnected) == PLATMOD_ERROR_CONNECTION_FAILED ? PLATMOD_ERROR_CONNECTION_FAILED
                                                                           : PLATMOD_ERROR_INTERNAL;
    log_platmod_error(module, error, __func__, __LINE__);
    return error;
  }
  // The tracker is back whatever the local service does: without it, only
  // what it serves is missing (reported once), and the module seeks it again.
  if (module->services_up) reconnect_services(module);
  // What this connection learned (the device name answered, the status
  // read, the service's head pose) replaces what the last one did.
  return report_device(module, __func__);
}

platmod_error_t platmod_get_wait_objects(platmod_t* module, platmod_transports_t* transports) {
  if (!module || !transports || !module->tracker) return PLATMOD_ERROR_INVALID_PARAMETER;
  tracker_transports_t tracker_transports{};
  // On failure the caller's structure is left unwritten.
  if (tracker_acquire_transports(module->tracker, &tracker_transports) != TRACKER_ERROR_NO_ERROR)
    return PLATMOD_ERROR_INTERNAL;
  transports->main_channel = tracker_transports.main_channel;
  transports->wanted = tracker_transports.wanted;
  transports->released = tracker_transports.released;
  transports->data_processed = tracker_transports.data_processed;
  transports->lock_obtained = tracker_transports.lock_obtained;
  // Null when the service cannot be reached, so the caller has to be ready to wait without this
  // one.
  transports->services_subscription =
      services_reachable(module) ? services_acquire_subscription_transport(&module->services) : nullptr;
  return PLATMOD_ERROR_NO_ERROR;
}

void platmod_release_wait_objects(platmod_t* module) {
  if (!module || !module->tracker) return;
  const tracker_error_t released = tracker_release_transports(module->tracker);
  // The caller gets no result, so a failed release shows only in the log, and the service's
  // transport is still released afterwards.
  if (released != TRACKER_ERROR_NO_ERROR) log_tracker_error(module, released, __func__, __LINE__);
  if (module->services_up) services_release_subscription_transport(&module->services);
}

// Prefers the kernel's random UUID and builds one itself if that cannot be read. The result is 1
// on every path, so it does not tell which way was taken or whether the text was cut.
int platmod_get_uuid(char* buffer, size_t size) {
  if (!buffer || size == 0) return 1;
  memset(buffer, 0, size);
  constexpr size_t kUuidLength = 36;
  // The text has 36 characters, so the kernel's UUID is used only from a size of 37 up. A smaller
  // buffer goes to the fallback, where snprintf cuts the text to fit.
  if (size > kUuidLength) {
    const int fd = open("/proc/sys/kernel/random/uuid", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      const ssize_t got = read(fd, buffer, kUuidLength);
      close(fd);
      if (got > 0) {
        buffer[kUuidLength] = '\0';
        return 1;
      }
    }
  }
  // A generator of the module's own, so the application's rand() sequence
  // stays untouched; drawn in the C generator's range.
  const unsigned pid = static_cast<unsigned>(getpid());
  // The process and thread ids go into the text directly, so two processes or threads that happen
  // to draw the same seed still differ.
  const unsigned tid = static_cast<unsigned>(syscall(SYS_gettid));
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // Adds seconds to nanoseconds and keeps the low 32 bits, so the seed changes between calls
  // within the same second.
  std::minstd_rand generator(static_cast<uint32_t>(now.tv_nsec + time(nullptr)));
  const unsigned r1 = generator(), r2 = generator(), r3 = generator(), r4 = generator();
  // The masks give the text the shape of a version 4 UUID. With r3 = 0x12345 the third group is
  // 0x345 | 0x4000 = 4345, and the fourth runs from 8000 to bffe, since r2 % 16383 is at most
  // 0x3ffe. The last twelve digits are the process id and four digits from r1.
  snprintf(buffer, size, "%08x-%04x-%04x-%04x-%08x%04x", r4, tid & 0xffff, (r3 & 0xfff) | 0x4000,
           (r2 % 16383) + 0x8000, pid, r1 % 65535);
  return 1;
}
