// The research layer's lifecycle and its process-wide calls: initialisation
// and termination of every module in their fixed orders, versions, logging,
// and finding and getting eye trackers.
#include "browser/eyetrackerbrowser.h"
#include "kavri/kavri.h"
#include "research/callback_gate.h"
#include "research/diagnostics.h"
#include "research/eyetracker.h"
#include "research/eyetrackercache.h"
#include "research/kavri_orv_internal.h"
#include "research/kavri_time.h"
#include "research/research_flavor.h"
#include "research/stream_modules.h"
#include "research/stream_pump.h"
#include "research/stream_pump_buffered.h"
#include "research/subscription.h"
#include "research/time_synchronization.h"
#include "research/time_synchronization_data_stream.h"

static_assert(sizeof(KavriOrvSdkVersion) == 16 && sizeof(KavriOrvApiVersion) == sizeof(kavri_version_t));

namespace {

namespace rf = kavri::research_flavor;

// Trackers get the first 2000 ms after initialisation to connect before a
// search reports them.
constexpr uint64_t kFirstSearchWaitMs = 2000;
uint64_t initialization_time_ms = 0;

const kavri_custom_log_t& research_log_bridge() {
  static const kavri_custom_log_t bridge{nullptr, velmo_log_callback};
  return bridge;
}

}  // namespace

KAVRI_EXPORT int kavri_orv_initialize(void) noexcept {
  if (kavri_orv_is_initialized()) return KAVRI_ORV_STATUS_ALREADY_INITIALIZED;
  kavri_api_t* api = nullptr;
  // Everything below runs whatever the context's creation gave: the library
  // still counts as initialised, and device creation then fails below us.
  const kavri_error_t created = kavri_api_create(&api, nullptr, &research_log_bridge());
  gaze_data_stream_initialize();
  user_position_guide_stream_initialize();
  if constexpr (rf::has_hmd_gaze) hmd_gaze_data_stream_initialize();
  time_synchronization_data_stream_initialize();
  external_signal_stream_initialize();
  notification_stream_initialize();
  // (eye image stream module: joins here)
  eye_image_stream_initialize();
  time_synchronization_initialize();
  eye_openness_stream_initialize();
  kavri_orv_internal_initialize();
  stream_pump_initialize();
  if constexpr (kavri::flavor::lean) stream_pump_buffered_initialize();
  diagnostics_initialize();
  subscription_initialize();
  eyetrackerbrowser_initialize();
  initialization_time_ms = get_time_ms();
  kavri_orv_set_lifecycle_state(created == KAVRI_ERROR_NO_ERROR ? api : nullptr, 1);
  return convert_ve_error_code(created);
}

KAVRI_EXPORT int kavri_orv_terminate(void) noexcept {
  if (!kavri_orv_is_initialized()) return KAVRI_ORV_STATUS_NOT_INITIALIZED;
  // Termination joins or flushes every thread that calls the application,
  // the caller's own among them.
  if (callback_gate_in_callback()) return KAVRI_ORV_STATUS_VE_CALLBACK_IN_PROGRESS;
  eyetrackerbrowser_terminate();
  eyetrackercache_clear();
  clear_stream_error_callbacks();
  kavri_api_t* api = kavri_orv_get_api();
  const int destroyed = api ? convert_ve_error_code(kavri_api_destroy(api)) : KAVRI_ORV_STATUS_OK;
  kavri_orv_set_lifecycle_state(nullptr, 1);
  gaze_data_stream_terminate();
  user_position_guide_stream_terminate();
  if constexpr (rf::has_hmd_gaze) hmd_gaze_data_stream_terminate();
  time_synchronization_data_stream_terminate();
  external_signal_stream_terminate();
  notification_stream_terminate();
  // (eye image stream module)
  eye_image_stream_terminate();
  time_synchronization_terminate();
  eye_openness_stream_terminate();
  kavri_orv_internal_terminate();
  stream_pump_terminate();
  if constexpr (kavri::flavor::lean) stream_pump_buffered_terminate();
  diagnostics_terminate();
  subscription_terminate();
  kavri_orv_set_lifecycle_state(nullptr, 0);
  return destroyed;
}

KAVRI_EXPORT int kavri_orv_logging_subscribe(KavriOrvLogger logger) noexcept {
  if (!logger) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  return set_logger(logger);
}

KAVRI_EXPORT int kavri_orv_logging_unsubscribe(void) noexcept {
  set_logger(nullptr);
  return KAVRI_ORV_STATUS_OK;
}

KAVRI_EXPORT int kavri_orv_get_sdk_version(KavriOrvSdkVersion* version) noexcept {
  if (!version) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  *version = {rf::sdk_version[0], rf::sdk_version[1], rf::sdk_version[2], rf::sdk_version[3]};
  return KAVRI_ORV_STATUS_OK;
}

KAVRI_EXPORT int kavri_orv_get_ve_api_version(KavriOrvApiVersion* version) noexcept {
  if (!kavri_orv_is_initialized()) return KAVRI_ORV_STATUS_NOT_INITIALIZED;
  if (!version) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  kavri_version_t engine{};
  const kavri_error_t result = kavri_get_api_version(&engine);
  *version = {engine.major, engine.minor, engine.revision, engine.build};
  return convert_ve_error_code(result);
}

KAVRI_EXPORT int kavri_orv_find_all_eyetrackers(KavriOrvEyeTracker** trackers, size_t capacity,
                                                size_t* count) noexcept {
  if (!kavri_orv_is_initialized()) return KAVRI_ORV_STATUS_NOT_INITIALIZED;
  if (!count) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  const uint64_t since = get_time_ms() - initialization_time_ms;
  if (since < kFirstSearchWaitMs) sleep_ms(static_cast<uint32_t>(kFirstSearchWaitMs - since));
  eyetrackercache_get_eyetrackers(trackers, trackers ? capacity : 0, count);
  return KAVRI_ORV_STATUS_OK;
}

KAVRI_EXPORT int kavri_orv_get_eyetracker(const char* address, KavriOrvEyeTracker** tracker) noexcept {
  if (!kavri_orv_is_initialized()) return KAVRI_ORV_STATUS_NOT_INITIALIZED;
  if (!address || !tracker) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  *tracker = nullptr;
  // Refused before anything is made or tried: the device engine refuses such
  // a URL as well. The cache refuses it too, which would read as 1 below.
  if (eyetrackercache_address_too_long(address)) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  // A tracker made for the address may give way to one already connected to
  // the same device: the address then leads to that one, asked once more.
  int status = KAVRI_ORV_STATUS_FATAL_ERROR;
  for (int attempt = 0; attempt < 2; ++attempt) {
    KavriOrvEyeTracker* found = eyetrackercache_hold_by_address(address);
    if (!found) return KAVRI_ORV_STATUS_FATAL_ERROR;
    // Status 12 re-arms the connection check of a tracker that failed before.
    // A connected tracker stays connected: made pending, it would vanish from
    // searches and start the clock synchronisation of a subscription posted
    // meanwhile on a tracker that is not connected.
    if (eyetracker_get_status(found) != KAVRI_ORV_STATUS_OK)
      eyetracker_set_status(found, KAVRI_ORV_STATUS_UNINITIALIZED);
    status = eyetracker_ensure_initialized(found);
    const bool dropped = eyetrackercache_release(found);
    if (status == KAVRI_ORV_STATUS_OK) *tracker = found;
    if (!dropped) break;
  }
  return status;
}
