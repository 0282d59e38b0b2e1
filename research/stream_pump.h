// One pump thread per tracker with subscriptions: it waits for device data
// and has the device engine run the stream callbacks on it.
#pragma once

#include "kavri/kavri_device.h"
#include "kavri/kavri_orv.h"

// 10 for a null argument; 206 when the thread cannot be made, out of memory
// or threads (errno says why); 1 before the module was initialised. A running
// pump of the tracker is stopped first.
int stream_pump_start(KavriOrvEyeTracker* tracker, kavri_device_t* device);
int stream_pump_stop(KavriOrvEyeTracker* tracker);
void stream_pump_initialize();
void stream_pump_terminate();
