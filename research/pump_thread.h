// A thread per tracker kept in a list of records (the stream pump's, the
// buffered delivery's): start stops the tracker's running thread first, stop
// signals the record's stop condition, joins the thread and removes the record.
#pragma once

#include <cstdint>

#include "kavri/kavri_device.h"
#include "kavri/kavri_orv.h"
#include "kavri/kavri_orv_threads.h"

struct pump_thread_t {
  KavriOrvEyeTracker* tracker;  // the list's key
  kavri_device_t* device;
  kavri_threads_cond_t* stop;
  int32_t last_status;  // the thread's own
  kavri_threads_t* thread;
  kavri_threads_function_t function;
};

// 10 for a null tracker or device; 1 when the list is missing; 206 when the
// record or thread cannot be made, out of memory or threads, with errno
// saying why (nothing is left behind); else the result of stopping the
// running thread, or 0. The thread gets the record.
int pump_thread_start(kavri_linked_list_t* list, KavriOrvEyeTracker* tracker, kavri_device_t* device,
                      kavri_threads_function_t function);
// For tests: a thread to be made fails with the error number `refuse` gives
// (0: it does not fail); null refuses nothing.
void pump_thread_set_refusal(int (*refuse)());
// 10 for a null tracker; 0 also when the tracker has no thread. `wake` (may
// be null) ends a wait of the thread's own once the stop is signalled, so
// that the stop takes effect at once rather than after that wait.
int pump_thread_stop(kavri_linked_list_t* list, KavriOrvEyeTracker* tracker,
                     void (*wake)(KavriOrvEyeTracker*) = nullptr);
// The tracker whose pump or delivery thread the caller is; null on any other
// thread. The tracker's task thread joins these threads, so nothing on them
// may wait for that task thread.
KavriOrvEyeTracker* pump_thread_current_tracker();
