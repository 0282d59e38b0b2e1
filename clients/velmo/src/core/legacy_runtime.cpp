// The legacy path is not part of this library yet: every legacy URL is
// answered as a tracker that cannot be reached.
#include "clients/velmo/src/core/legacy_runtime.h"

bool legacy_runtime_create(kavri_device_t*, char url[LEGACY_RUNTIME_URL_SIZE]) {
  if (url) url[0] = '\0';
  return false;
}

void legacy_runtime_destroy(kavri_device_t*) {}

void legacy_runtime_receive_and_process_commands(kavri_device_t*) {}
