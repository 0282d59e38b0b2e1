// The legacy runtime of a device whose URL is not a platform runtime
// service's: the legacy platform module and the embedded service in process.
#pragma once

#include <cstddef>

#include "clients/velmo/src/core/device_error.h"
#include "kavri/kavri.h"
#include "platform_runtimes/common/ipc_service/src/pr_ipc_service.h"

struct kavri_device_t;

// Holds "prp-embedded://" and a UUID text.
#define LEGACY_RUNTIME_URL_SIZE 128

// Builds the module and the service that hosts it and writes the service's
// in-process URL; 5 when the service could not be created (what was built is
// recorded on the device, and legacy_runtime_destroy releases it).
kavri_error_t legacy_runtime_create(kavri_device_t* device, char url[LEGACY_RUNTIME_URL_SIZE]);
// Destroys the service (which stops the module) and releases the module's
// block; nothing for a device without runtime.
void legacy_runtime_destroy(kavri_device_t* device);
// One command pump of the device's service; nothing for a device without runtime.
void legacy_runtime_receive_and_process_commands(kavri_device_t* device);
// One subscription pump of the device's service; nothing without runtime.
void legacy_runtime_process_subscriptions(kavri_device_t* device);

// The legacy step of a processing pass: pumps the module with the device's
// clock offset (its samples go to the device engine's callbacks and to the
// service) with the calling thread's callback flag set, then lets the service
// send what it queued. 4 (logged) when the module's pump failed: the device
// is then marked as having lost its tracker (see legacy_runtime_failed).
device_error_t legacy_runtime_process(kavri_device_t* device);
// Drops what the module's rings hold.
void legacy_runtime_clear_buffers(kavri_device_t* device);
// Reconnects the module (tracker and local service client): 0, or 5 when that
// failed. Success clears the lost-tracker mark.
kavri_error_t legacy_runtime_reconnect(kavri_device_t* device);
// True from a failed pump of the module until a reconnection succeeds: the
// tracker's socket, closed or at its end, would poll readable forever, so
// waits leave the module out meanwhile.
bool legacy_runtime_failed(const kavri_device_t* device);

// The service's log sink: the user data is the API context's log record.
// Failures (level 0, or anything above 3) reach it as errors; the service's
// warnings, information and detail are dropped.
void pris_log(void* user_data, pris_log_level_t level, const char* text);
