// The legacy runtime of a device whose URL is not a platform runtime
// service's: the legacy platform module and the embedded service in process.
#pragma once

#include <cstddef>

struct kavri_device_t;

#define LEGACY_RUNTIME_URL_SIZE 128

// Creates the module and the service and writes the service's in-process URL;
// false when the tracker cannot be reached (nothing is left behind).
bool legacy_runtime_create(kavri_device_t* device, char url[LEGACY_RUNTIME_URL_SIZE]);
// Nothing for a device without runtime.
void legacy_runtime_destroy(kavri_device_t* device);
// Pumps the embedded service once; nothing for a device without runtime.
void legacy_runtime_receive_and_process_commands(kavri_device_t* device);
