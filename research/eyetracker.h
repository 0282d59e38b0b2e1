// The eye tracker object: one per address, with its task thread (on which
// every device-engine call for the tracker is made), its device while
// connected, and copies of its identity and capabilities. A periodic check on
// the task thread creates the device, refreshes the identity, notices a lost
// connection and tears the device down. The operations marked KAVRI_EXPORT
// leave the libraries under their own names (see kavri_time.h); the rest are
// internal.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "kavri/kavri_device.h"
#include "kavri/kavri_orv.h"
#include "kavri/kavri_orv_threads.h"
#include "kavri/kavri_streams.h"

// What runs on the task thread: the tracker, its device field (valid on the
// task thread only) and the caller's data; gives a research status code.
using eyetracker_function = int (*)(KavriOrvEyeTracker* tracker, kavri_device_t** device, void* user_data);
using eyetracker_function_no_context = int (*)(void* user_data);

struct KavriOrvEyeTracker {
  // Guarded by the field mutex.
  std::string address;
  std::string device_name;
  std::string serial_number;
  std::string model;
  std::string firmware_version;
  std::string runtime_version;
  std::string browser_name;
  int name_from_device = 0;
  int capabilities = 0;
  int status = KAVRI_ORV_STATUS_UNINITIALIZED;
  int user_position_guide_support = 0;
  int calibration_id = 0;
  int calibration_state = 0;
  kavri_display_area_t display_area{};
  int running_protocol = 3;

  kavri_threads_cond_t* initialized = nullptr;  // signalled whenever the status leaves 12
  kavri_tasks_context_t* tasks = nullptr;
  kavri_device_t* device = nullptr;  // task thread only
  uint64_t connection = 0;           // devices made so far; task thread only
  // The restored connection whose subscriptions wait until its notification
  // has been delivered (0: none); task thread only.
  uint64_t unannounced = 0;
  // The restored connection whose notification has been delivered but whose
  // hand back to the task thread could not be queued (0: none): the next
  // check takes its subscriptions back.
  std::atomic<uint64_t> announced{0};
  // The stream pump met the end of the device's connection; cleared when a
  // device is made.
  std::atomic<bool> connection_ended{false};
  kavri_threads_mutex_t* field_mutex = nullptr;
  kavri_threads_mutex_t* check_mutex = nullptr;  // guards check_task
  kavri_tasks_task_t* check_task = nullptr;
  // Written on the task thread; the cache reads it to tell whether the
  // tracker's address has stopped answering.
  std::atomic<int> last_check_result{0};
  kavri_linked_list_t* periodic_calls = nullptr;
  // Lean library: the stream buffer handles (eyetracker_stream_buffer.h),
  // made under the field mutex and read atomically, and the condition that
  // wakes the buffered delivery; released with the object.
  void** stream_buffers[6] = {};
  kavri_threads_cond_t* data_available = nullptr;
  // Lean library, per stream buffer, guarded by the field mutex: whether its
  // memory (the ring; for eye images also the copy an image is made into)
  // could not be had, when that was last tried and last reported, the
  // samples dropped since the last report, which memory it is, and the
  // callback id of the subscription whose samples were counted (0: none
  // yet). The failure is the stream's, whichever subscriptions come and go.
  struct memory_failure_t {
    bool failing = false;
    int64_t tried_ms = 0;
    int64_t reported_ms = 0;
    uint64_t dropped = 0;
    const char* what = nullptr;
    int64_t subscription = 0;
  };
  memory_failure_t memory_failures[6] = {};
  // Set once the tracker is retired or being destroyed: its check is never
  // armed again.
  std::atomic<bool> closing{false};
  int holds = 0;  // guarded by the cache mutex: callers waiting on the tracker
};

// Indices of eyetracker_get_property.
enum {
  EYETRACKER_ADDRESS = 0,
  EYETRACKER_DEVICE_NAME = 1,
  EYETRACKER_SERIAL_NUMBER = 2,
  EYETRACKER_MODEL = 3,
  EYETRACKER_FIRMWARE_VERSION = 4,
  EYETRACKER_RUNTIME_VERSION = 5,
  EYETRACKER_PROPERTY_SIZE = 256,
};

// Capability bits.
enum {
  EYETRACKER_CAPABILITY_DISPLAY_AREA_WRITABLE = 1,
  EYETRACKER_CAPABILITY_EXTERNAL_SIGNAL = 2,
  EYETRACKER_CAPABILITY_EYE_IMAGES = 4,
  EYETRACKER_CAPABILITY_GAZE_DATA = 8,
  EYETRACKER_CAPABILITY_HMD_GAZE_DATA = 16,
  EYETRACKER_CAPABILITY_CALIBRATION_2D = 32,
  EYETRACKER_CAPABILITY_CALIBRATION_3D = 64,
  EYETRACKER_CAPABILITY_LENS_CONFIGURATION_WRITABLE = 128,
  EYETRACKER_CAPABILITY_CALIBRATION_PER_EYE = 256,
  EYETRACKER_CAPABILITY_EYE_OPENNESS = 512,
  EYETRACKER_CAPABILITY_USER_POSITION_GUIDE = 1024,
};

// Internal notification types the tracker reports.
enum { EYETRACKER_NOTIFICATION_CONNECTION_LOST = 0, EYETRACKER_NOTIFICATION_CONNECTION_RESTORED = 1 };

KAVRI_EXPORT KavriOrvEyeTracker* eyetracker_create_from_browser(const char* address, const char* browser_name,
                                                              int name_flag);
KAVRI_EXPORT KavriOrvEyeTracker* eyetracker_create(const char* address);
KAVRI_EXPORT void eyetracker_destroy(KavriOrvEyeTracker* tracker);
// Stops the tracker's check, tears its device down and keeps it from being
// armed again; the object stays valid (calls give its status) until destroyed.
void eyetracker_retire(KavriOrvEyeTracker* tracker, int status);

// True when the tracker's last check found its address not answering and no
// check has connected it since.
bool eyetracker_stopped_answering(KavriOrvEyeTracker* tracker);

// Waits while the tracker's connection attempt is pending (12) and gives the
// status it then has; 217 at once on the tracker's own pump or delivery
// thread, which the attempt may have to join first.
KAVRI_EXPORT int eyetracker_ensure_initialized(KavriOrvEyeTracker* tracker);
KAVRI_EXPORT int eyetracker_get_status(KavriOrvEyeTracker* tracker);
KAVRI_EXPORT void eyetracker_set_status(KavriOrvEyeTracker* tracker, int status);
// A stream pump found the device's connection broken: the tracker's status
// becomes 204, so that its next check reports the loss and tears the device
// down. A tracker whose address was seen again meanwhile stays pending (12):
// the check that sighting armed finds the device dead and makes a new one,
// where 204 would leave it waiting for yet another sighting.
void eyetracker_mark_connection_failed(KavriOrvEyeTracker* tracker);
KAVRI_EXPORT void eyetracker_get_property(KavriOrvEyeTracker* tracker, int index, char* buffer);
// Head-mounted trackers are known by their serial number: it begins with "VR".
bool eyetracker_is_head_mounted(KavriOrvEyeTracker* tracker);
KAVRI_EXPORT int eyetracker_get_capabilities(KavriOrvEyeTracker* tracker, int* capabilities);
int eyetracker_get_name_from_device(KavriOrvEyeTracker* tracker);
KAVRI_EXPORT void eyetracker_set_device_name(KavriOrvEyeTracker* tracker, const char* name);
KAVRI_EXPORT int eyetracker_set_address(KavriOrvEyeTracker* tracker, const char* address);
KAVRI_EXPORT int eyetracker_get_calibration_id(KavriOrvEyeTracker* tracker);
KAVRI_EXPORT void eyetracker_set_calibration_id(KavriOrvEyeTracker* tracker, int id);
KAVRI_EXPORT int eyetracker_get_calibration_state(KavriOrvEyeTracker* tracker);
KAVRI_EXPORT void eyetracker_set_calibration_state(KavriOrvEyeTracker* tracker, int state);
KAVRI_EXPORT void eyetracker_get_display_area(KavriOrvEyeTracker* tracker, kavri_display_area_t* area);
KAVRI_EXPORT void eyetracker_set_display_area(KavriOrvEyeTracker* tracker, const kavri_display_area_t* area);
KAVRI_EXPORT int eyetracker_running_protocol(KavriOrvEyeTracker* tracker);
// Exported by the full library only; the lean one keeps it internal.
#if KAVRI_LEAN
int eyetracker_get_user_position_guide_stream_support(KavriOrvEyeTracker* tracker);
#else
KAVRI_EXPORT int eyetracker_get_user_position_guide_stream_support(KavriOrvEyeTracker* tracker);
#endif

// With wait 1 the caller blocks and gets the function's status (or the
// connection's when connecting failed); with wait 0 it gets 0 at once. 1 when
// the task cannot be added. A wait asked for on the tracker's own pump or
// delivery thread (from a callback) gives 217 at once and runs nothing.
KAVRI_EXPORT int eyetracker_call(KavriOrvEyeTracker* tracker, eyetracker_function function, void* user_data,
                                 int wait);
KAVRI_EXPORT int eyetracker_call_no_context(KavriOrvEyeTracker* tracker, eyetracker_function_no_context function,
                                            void* user_data, int wait);

struct eyetracker_periodic_call_t;
KAVRI_EXPORT int eyetracker_periodic_call_add(KavriOrvEyeTracker* tracker, eyetracker_function function,
                                              void* user_data, int period_ms, eyetracker_periodic_call_t** handle);
KAVRI_EXPORT void eyetracker_periodic_call_remove(KavriOrvEyeTracker* tracker, eyetracker_periodic_call_t* handle);

// Stream errors of a tracker, added and removed on its task thread.
int add_stream_error_callback(KavriOrvEyeTracker* tracker, KavriOrvStreamErrorCallback callback, void* user_data);
int remove_stream_error_callback(KavriOrvEyeTracker* tracker, KavriOrvStreamErrorCallback callback);
