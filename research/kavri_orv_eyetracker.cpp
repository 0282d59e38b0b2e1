// The checked calls on one eye tracker's identity and its stream errors.
#include "research/eyetracker.h"
#include "research/kavri_orv_internal.h"

// Gives the application guarded access to one tracker's texts, capabilities and stream-error
// subscriptions. Each entry refuses an uninitialised library first, then bad arguments, and then
// hands over to the internal function that does the work. The size assertion keeps the public
// buffer length equal to the internal one, so a caller who allocates KAVRI_ORV_PROPERTY_SIZE bytes
// matches it.
static_assert(KAVRI_ORV_PROPERTY_SIZE == EYETRACKER_PROPERTY_SIZE);

// The identity getters test the flag and the tracker as every other call
// does: they read the tracker's own fields, which are freed with it.
KAVRI_EXPORT int kavri_orv_get_property(KavriOrvEyeTracker* tracker, int index, char* buffer) noexcept {
  if (!kavri_orv_is_initialized()) return KAVRI_ORV_STATUS_NOT_INITIALIZED;
  // The range is tested here because nothing that eyetracker_get_property might return is looked
  // at below.
  if (index < EYETRACKER_ADDRESS || index > EYETRACKER_RUNTIME_VERSION) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  if (const int status = check_eyetracker(tracker, 1, buffer)) return status;
  eyetracker_get_property(tracker, index, buffer);
  return KAVRI_ORV_STATUS_OK;
}

KAVRI_EXPORT int kavri_orv_get_capabilities(KavriOrvEyeTracker* tracker, int* capabilities) noexcept {
  if (!kavri_orv_is_initialized()) return KAVRI_ORV_STATUS_NOT_INITIALIZED;
  if (const int status = check_eyetracker(tracker, 1, capabilities)) return status;
  eyetracker_get_capabilities(tracker, capabilities);
  return KAVRI_ORV_STATUS_OK;
}

KAVRI_EXPORT int kavri_orv_report_stream_error(KavriOrvEyeTracker* tracker, const char* message) noexcept {
  if (!kavri_orv_is_initialized()) return KAVRI_ORV_STATUS_NOT_INITIALIZED;
  if (const int status = check_eyetracker(tracker, 1, message)) return status;
  // Status OK with source 0 marks an error the application raised itself. The message is copied
  // and delivered later; OK comes back even when the report had to be dropped for lack of memory.
  report_stream_error(tracker, KAVRI_ORV_STATUS_OK, 0, message);
  return KAVRI_ORV_STATUS_OK;
}

KAVRI_EXPORT int kavri_orv_subscribe_to_stream_errors(KavriOrvEyeTracker* tracker,
                                                      KavriOrvStreamErrorCallback callback,
                                                      void* user_data) noexcept {
  if (!kavri_orv_is_initialized()) return KAVRI_ORV_STATUS_NOT_INITIALIZED;
  // The check takes its pointers as variable arguments, so the function pointer is passed as a
  // data pointer.
  if (const int status = check_eyetracker(tracker, 1, reinterpret_cast<const void*>(callback))) return status;
  return add_stream_error_callback(tracker, callback, user_data);
}

KAVRI_EXPORT int kavri_orv_unsubscribe_from_stream_errors(KavriOrvEyeTracker* tracker,
                                                          KavriOrvStreamErrorCallback callback) noexcept {
  if (!kavri_orv_is_initialized()) return KAVRI_ORV_STATUS_NOT_INITIALIZED;
  if (const int status = check_eyetracker(tracker, 1, reinterpret_cast<const void*>(callback))) return status;
  // user_data plays no part in finding the subscription.
  return remove_stream_error_callback(tracker, callback);
}
