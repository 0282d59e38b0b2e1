// The time-synchronisation data stream: every measurement of a tracker goes
// to the tracker's subscribers, in measurement order, on the stream's one
// delivery thread.
#pragma once

#include "kavri/kavri_orv.h"

void time_synchronization_data_stream_initialize();
// Delivers what is queued, then ends the delivery thread.
void time_synchronization_data_stream_terminate();
int time_synchronization_data_stream_subscribe(KavriOrvEyeTracker* tracker,
                                               KavriOrvTimeSynchronizationDataCallback callback, void* user_data);
int time_synchronization_data_stream_unsubscribe(KavriOrvEyeTracker* tracker,
                                                 KavriOrvTimeSynchronizationDataCallback callback);
// Queues the package for the tracker's subscribers, if any, without waiting.
void time_synchronization_data_call_callbacks(KavriOrvEyeTracker* tracker,
                                              const KavriOrvTimeSynchronizationData& package);
