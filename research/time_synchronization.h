// Per tracker clock synchronisation: measurements against the device on the
// tracker's task thread, conversion of sample time stamps on the delivering
// threads, and the order checks of gaze and eye-openness subscriptions.
#pragma once

#include <cstdint>

#include "kavri/kavri_device.h"
#include "kavri/kavri_orv.h"

void time_synchronization_initialize();
void time_synchronization_terminate();

// Task thread: a new clock state in place of the tracker's earlier one,
// with its initial measurements still to make. Until its line rests on two
// measurements, conversions give the fallback (the device engine's host time
// stamp), so samples can be delivered from the start. Measures nothing.
int time_synchronization_eyetracker_initialize(KavriOrvEyeTracker* tracker, kavri_device_t* device);
// Task thread: one measurement when due; 0 when none is. The first is due at
// once, and the initial ones are made like the later ones, one per call, so
// the task thread is never held for more than one measurement. *starting
// (may be null) tells whether the synchronisation was still starting: an
// initial measurement still to make and fewer than two stored, so that a
// failure ends the start.
int time_synchronization_eyetracker_synchronize(KavriOrvEyeTracker* tracker, bool* starting);
void time_synchronization_eyetracker_terminate(KavriOrvEyeTracker* tracker);
// How many measurements the tracker's line did not rest on when they came,
// far slower than the fastest it held; 0 without a clock state.
uint64_t time_synchronization_eyetracker_kept_out(KavriOrvEyeTracker* tracker);
// How many times the tracker's schedule started again from a measurement far
// faster than every one held, each as at a start; 0 without a clock state.
uint64_t time_synchronization_eyetracker_restarts(KavriOrvEyeTracker* tracker);
// Whether the tracker's clock state has a line (two measurements it rests on since its
// start or reset): its stamps are then its own, not the device engine's.
bool time_synchronization_eyetracker_has_line(KavriOrvEyeTracker* tracker);
int64_t time_synchronization_calculate_system_time_stamp(KavriOrvEyeTracker* tracker, int64_t device_time_stamp,
                                                         int64_t fallback);

void time_synchronization_gaze_time_stamps_add(int64_t callback_id, KavriOrvEyeTracker* tracker);
void time_synchronization_gaze_time_stamps_remove(int64_t callback_id);
// 1 (drop, logged) when the device time stamp is below the last accepted one;
// equal stamps pass. The host time stamp is stored, never compared.
int time_synchronization_gaze_time_stamps_are_in_wrong_order(int64_t callback_id, int64_t device_time_stamp,
                                                             int64_t host_time_stamp);
void time_synchronization_eye_openness_time_stamps_add(int64_t callback_id, KavriOrvEyeTracker* tracker);
void time_synchronization_eye_openness_time_stamps_remove(int64_t callback_id);
int time_synchronization_eye_openness_time_stamps_are_in_wrong_order(int64_t callback_id, int64_t device_time_stamp,
                                                                     int64_t host_time_stamp);
