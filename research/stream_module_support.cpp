// See stream_module_support.h.
#include "research/stream_module_support.h"

#include "research/eyetracker.h"
#include "research/kavri_orv_internal.h"

// Run this before the registry's first subscription or delivery, since stream_deliver hands both
// head and mutex to the iteration calls.
void stream_registry_initialize(stream_registry_t& registry) {
  registry.head = nullptr;
  registry.mutex = kavri_threads_mutex_create();
}

// Destroys only the mutex and leaves head as it is, so no thread may still be iterating over the
// registry.
void stream_registry_terminate(stream_registry_t& registry) {
  kavri_threads_mutex_destroy(registry.mutex);
  registry.mutex = nullptr;
}

int stream_device_result(KavriOrvEyeTracker* tracker, kavri_error_t result, const char* log_format, int source,
                         const char* message) {
  const int status = convert_ve_error_code(result);
  if (status == KAVRI_ORV_STATUS_OK) return status;
  char address[EYETRACKER_PROPERTY_SIZE];
  char serial_number[EYETRACKER_PROPERTY_SIZE];
  eyetracker_get_property(tracker, EYETRACKER_ADDRESS, address);
  eyetracker_get_property(tracker, EYETRACKER_SERIAL_NUMBER, serial_number);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // The compiler's format check is off here, so each caller's format must take exactly three
  // strings, in this order.
  log_message(0, log_format, address, serial_number, convert_status_to_string(status));
#pragma GCC diagnostic pop
  if (message) report_stream_error(tracker, status, source, message);
  return status;
}
