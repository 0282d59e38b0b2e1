// Callback delivery on the application's own thread: the wait over a set of
// devices, the processing pass that drains one device into its callbacks
// (queued initial values first, then the subscription connection), and the
// pass that drops whatever is pending while keeping every subscription.
#pragma once

#include "clients/velmo/src/core/internal_device.h"

// Entries of the waiting thread's table: one per device taking part.
#if KAVRI_LEAN
#define KAVRI_WAIT_TABLE_CAPACITY 512
#else
#define KAVRI_WAIT_TABLE_CAPACITY 256
#endif

// The device's client pointer, read under its client mutex: a reconnection on
// another thread rewrites it through the on-connected receiver.
prp_client_t* device_client_of(kavri_device_t* device);

// 0: something may be waiting (or a connection is known to be broken, found
// only after the time-out has been slept out); 1: timed out. The caller has
// checked the arguments; count is at most KAVRI_WAIT_TABLE_CAPACITY. A
// negative timeout does not wait.
int wait_for_callbacks(int count, kavri_device_t* const* devices, int64_t timeout_us, kavri_api_t* api);

// Runs on the calling thread with its callback-in-progress flag set (cleared
// however the pass ends). 0, 4 connection failed, 8 driver connection
// failure, 1 anything else; failures are logged.
device_error_t process_callbacks(kavri_device_t* device);

// Moves the callback area aside, drains the device without calling anything,
// and puts it back. The caller holds the API mutex.
void clear_callback_buffers(kavri_device_t* device);
