// One pump thread per tracker with subscriptions: it waits for device data
// and has the device engine run the stream callbacks on it.
#pragma once

#include "kavri/kavri_device.h"
#include "kavri/kavri_orv.h"

int stream_pump_start(KavriOrvEyeTracker* tracker, kavri_device_t* device);
int stream_pump_stop(KavriOrvEyeTracker* tracker);
void stream_pump_initialize();
void stream_pump_terminate();
