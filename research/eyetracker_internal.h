// What the eye tracker's files share with each other and with the cache.
#pragma once

#include <string>

#include "research/eyetracker.h"

// The identity and capabilities a successful refresh stores in one step.
struct EyeTrackerData {
  std::string device_name;
  std::string serial_number;
  std::string model;
  std::string firmware_version;
  std::string runtime_version;
  int capabilities = 0;
  int user_position_guide_support = 0;
  int name_from_device = 0;
};

// Task thread.
int ensure_connected(KavriOrvEyeTracker* tracker);
void check_connection(KavriOrvEyeTracker* tracker);

// Takes the connection check out of the queue; with wait, returns once a
// running check has ended (never from the check itself).
void remove_connection_check(KavriOrvEyeTracker* tracker, bool wait);
// Posts the device tear-down to the tracker's queue without waiting; result
// (may be null) gets 1 when it cannot be posted.
void eyetracker_post_teardown(KavriOrvEyeTracker* tracker, int* result);
void eyetracker_update_running_protocol(KavriOrvEyeTracker* tracker);
// Stores the data with status 0.
void eyetracker_set_data(KavriOrvEyeTracker* tracker, const EyeTrackerData& data);

// Marks the tracker closing (never armed again) and removes its check,
// waiting for a running one.
void eyetracker_stop_check(KavriOrvEyeTracker* tracker);
// Destruction in two steps: stop ends the check, the task thread, the pump
// and the device; free releases the object once nothing can reach it.
void eyetracker_stop(KavriOrvEyeTracker* tracker);
void eyetracker_free(KavriOrvEyeTracker* tracker);
