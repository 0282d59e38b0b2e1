// The legacy module's link to the local device-engine service: found at
// start, and sought again on a thread of the module's own whenever its
// connection breaks. A service that is gone, hung or mute costs only head
// pose, display information and statistics: the pump never waits on it.
#include <time.h>

#include "clients/velmo/src/core/internal_logging.h"
#include "clients/velmo/src/core/legacy_vlp/platmod_legacy_vlp.h"

namespace kavri_platmod {
namespace {

constexpr int kServiceAttempts = 3;
constexpr long kServiceRetryPauseNs = 50L * 1000 * 1000;
constexpr int64_t kServiceReconnectIntervalUs = 1000000;

platmod_error_t from_services_init_result(int result) {
  switch (result) {
    case SERVICES_DOES_NOT_FIT: return PLATMOD_ERROR_NOT_AVAILABLE;
    case SERVICES_TRANSPORT_FAILED:
    case SERVICES_TIMED_OUT: return PLATMOD_ERROR_CONNECTION_FAILED;
    default: return PLATMOD_ERROR_INTERNAL;
  }
}

// The stream-status ids of the filled stream slots, in announcement order.
int filled_stream_ids(platmod_t* module, vesp_stream_t* ids) {
  static constexpr struct {
    int slot;
    uint32_t id;
  } kAnnounced[] = {
      {PLATMOD_SLOT_HEAD_POSE, 13},          {PLATMOD_SLOT_GAZE_POINT, 1},
      {PLATMOD_SLOT_ADVANCED_GAZE, 4},       {PLATMOD_SLOT_GAZE_ORIGIN, 2},
      {PLATMOD_SLOT_EYE_POSITION_NORMALIZED, 3}, {PLATMOD_SLOT_USER_PRESENCE, 7},
      {PLATMOD_SLOT_WEARABLE, 10},           {PLATMOD_SLOT_DIAGNOSTICS_IMAGE, 11},
      {PLATMOD_SLOT_DIGITAL_SYNCPORT, 12},   {PLATMOD_SLOT_RAW_GAZE, 6},
      {PLATMOD_SLOT_FOVEATED_GAZE_POINT, 5}, {PLATMOD_SLOT_IMAGE, 8},
      {PLATMOD_SLOT_CLEAN_IR_IMAGE, 9},
  };
  int count = 0;
  for (const auto& stream : kAnnounced)
    if (module->slots[stream.slot].callback) ids[count++] = static_cast<vesp_stream_t>(stream.id);
  return count;
}

void set_services_lost(platmod_t* module, bool lost) {
  __atomic_store_n(&module->services_lost, static_cast<uint8_t>(lost), __ATOMIC_RELAXED);
}

bool services_lost(const platmod_t* module) { return __atomic_load_n(&module->services_lost, __ATOMIC_RELAXED) != 0; }

bool stopping(const platmod_t* module) { return __atomic_load_n(&module->services_stopping, __ATOMIC_RELAXED) != 0; }

int64_t now_us(const platmod_t* module) {
  int64_t now = 0;
  internal_system_clock(module->api, &now);
  return now;
}

// The reconnection thread: idle while the service answers; while it is lost,
// one try at once and then at most one a second. A try that meets a hung
// service waits out its deadlines here, never on the pump; the pump takes
// the rebuilt connection once the try clears the lost flag.
// Its waits keep the wake-up's count: a stop or a loss signalled after the
// flags were read and before the wait began still ends that wait (each wait
// consumes what it saw, so a wake-up seen earlier costs one more look at
// the flags, nothing else).
void seek_lost_service(sif_thread*, const char*, void* user) {
  auto* module = static_cast<platmod_t*>(user);
  constexpr int kKeepSignals = 0;
  while (!stopping(module)) {
    if (!services_lost(module)) {
      if (module->services_before_wait) module->services_before_wait(module);
      sif_simp_event_wait(module->services_wake, kKeepSignals);
      continue;
    }
    const int64_t wait_us = module->services_retry_at_us - now_us(module);
    if (wait_us > 0) {
      if (module->services_before_wait) module->services_before_wait(module);
      sif_simp_event_timedwait(module->services_wake, kKeepSignals, static_cast<uint32_t>(wait_us));
      continue;
    }
    module->services_retry_at_us = now_us(module) + kServiceReconnectIntervalUs;
    reconnect_services(module);
  }
}

}  // namespace

void start_services(platmod_t* module) {
  const uint64_t deadline_us = uint64_t{module->services_deadline_ms} * 1000;
  const services_settings_t settings{nullptr, deadline_us, deadline_us};
  int result = 0;
  for (int attempt = 0; attempt < kServiceAttempts; ++attempt) {
    result = services_init_with_settings(module->api, &module->services, module->url, receive_head_pose_data, nullptr,
                                         &settings);
    if (result == SERVICES_OK) break;
    const timespec pause{0, kServiceRetryPauseNs};
    nanosleep(&pause, nullptr);
  }
  if (result != SERVICES_OK) {
    module->services_up = 0;
    // The local service is optional: the tracker's own streams run without it.
    internal_logf(module->api, KAVRI_LOG_LEVEL_INFO,
                  "No local device-engine service for %s (%s): head pose, display information and statistics are "
                  "not available",
                  module->url, string_from_platmod_error(from_services_init_result(result)));
    return;
  }
  module->services_up = 1;
  module->services_stopping = 0;
  module->services_retry_at_us = 0;
  module->services_wake = sif_event_create(module->sif, 1);
  if (module->services_wake)
    module->services_thread =
        sif_thread_create(module->sif, seek_lost_service, nullptr, "platmod local service", module);
  // Without the thread a lost service stays lost until the next reconnection.
  if (!module->services_thread) log_platmod_error(module, PLATMOD_ERROR_INTERNAL, __func__, __LINE__);
}

void stop_services(platmod_t* module) {
  if (!module->services_up) return;
  __atomic_store_n(&module->services_stopping, uint8_t{1}, __ATOMIC_RELAXED);
  services_abandon(&module->services);
  if (module->services_thread) {
    sif_simp_event_signal(module->services_wake);
    sif_thread_join(module->services_thread);
    module->services_thread = nullptr;
  }
  if (module->services_wake) sif_event_destroy(module->services_wake);
  module->services_wake = nullptr;
  services_term(&module->services);
  module->services_up = 0;
}

bool services_reachable(const platmod_t* module) { return module->services_up && !services_lost(module); }

void lose_services(platmod_t* module, const char* function) {
  if (__atomic_exchange_n(&module->services_lost, uint8_t{1}, __ATOMIC_RELAXED) != 0) return;
  log_platmod_error(module, PLATMOD_ERROR_CONNECTION_FAILED, function, __LINE__);
  internal_logf(module->api, KAVRI_LOG_LEVEL_WARNING,
                "Legacy device %s: lost the local service (%s); head pose, display information and statistics "
                "are unavailable until it is back",
                module->url, module->services.url);
  if (module->services_wake) sif_simp_event_signal(module->services_wake);
}

bool reconnect_services(platmod_t* module) {
  sif_mutex_lock(module->callback_mutex);
  const bool head_pose = module->slots[PLATMOD_SLOT_HEAD_POSE].callback != nullptr;
  sif_mutex_unlock(module->callback_mutex);
  services_expect_headpose(&module->services, head_pose);
  if (services_reconnect(&module->services) != SERVICES_OK) {
    lose_services(module, "platmod_reconnect");
    return false;
  }
  if (services_lost(module))
    internal_logf(module->api, KAVRI_LOG_LEVEL_INFO, "Legacy device %s: the local service (%s) is back", module->url,
                  module->services.url);
  set_services_lost(module, false);
  vesp_stream_t started[PLATMOD_SLOT_COUNT];
  sif_mutex_lock(module->callback_mutex);
  const int count = filled_stream_ids(module, started);
  sif_mutex_unlock(module->callback_mutex);
  if (count > 0) services_notify_stream_status(&module->services, started, count, nullptr, 0);
  return true;
}

}  // namespace kavri_platmod
