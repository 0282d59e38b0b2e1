// The research layer's process-wide state that the rest of the layer reads:
// the initialised flag and the device-engine API context, with the system
// time stamp taken from that context's host clock.
#include <atomic>

#include "kavri/kavri_device.h"
#include "research/kavri_orv_internal.h"

// Records the application holds: the display area is 14 floats; the
// notification is its time stamp, its type and a 512-byte value.
static_assert(sizeof(KavriResearchDisplayArea) == 56);
static_assert(sizeof(KavriOrvNotification::value) == 512 && sizeof(KavriOrvNotification) == 528);

int kavri_orv_initialized = 0;

namespace {

// Atomic: the browser thread reads it from its start on, which comes before
// the initialisation stores it.
std::atomic<kavri_api_t*> orv_api{nullptr};

}  // namespace

// The flag is a plain int of the C interface; the threads that initialisation
// starts before it sets the flag read it through atomic accesses.
void kavri_orv_set_lifecycle_state(kavri_api_t* api, int initialized) {
  orv_api = api;
  __atomic_store_n(&kavri_orv_initialized, initialized, __ATOMIC_RELEASE);
}

int kavri_orv_is_initialized() { return __atomic_load_n(&kavri_orv_initialized, __ATOMIC_ACQUIRE); }

kavri_api_t* kavri_orv_get_api() { return orv_api; }

KAVRI_EXPORT int kavri_orv_get_system_time_stamp(int64_t* time_stamp_us) KAVRI_NOEXCEPT {
  // Also called on the library's threads, to stamp log lines.
  if (!kavri_orv_is_initialized()) return KAVRI_ORV_STATUS_NOT_INITIALIZED;
  if (!time_stamp_us) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  return convert_ve_error_code(kavri_system_clock(orv_api, time_stamp_us));
}
