// The eye tracker object: fields, status, task-thread calls and periodic
// calls. The connection lifecycle is in eyetracker_connection.cpp.
#include "research/eyetracker.h"

#include <cstring>
#include <new>

#include "research/eyetracker_internal.h"
#include "research/eyetracker_stream_buffer.h"
#include "research/research_flavor.h"
#include "research/kavri_orv_internal.h"
#include "research/kavri_threads_lock.h"
#include "research/pump_thread.h"
#include "research/subscription.h"

struct eyetracker_periodic_call_t {
  KavriOrvEyeTracker* tracker;
  eyetracker_function function;
  void* user_data;
  kavri_tasks_task_t* task;
};

namespace {

struct CallRecord {
  KavriOrvEyeTracker* tracker;
  eyetracker_function function;
  eyetracker_function_no_context function_no_context;
  void* user_data;
  int result;
  int free_after_run;
};

constexpr int check_period_ms = 2000;

void run_call(void* data) {
  auto* record = static_cast<CallRecord*>(data);
  if (record->function_no_context) {
    record->result = record->function_no_context(record->user_data);
  } else {
    KavriOrvEyeTracker* tracker = record->tracker;
    record->result = ensure_connected(tracker);
    if (record->result == KAVRI_ORV_STATUS_OK) record->result = record->function(tracker, &tracker->device, record->user_data);
  }
  if (record->free_after_run) delete record;
}

int post_call(KavriOrvEyeTracker* tracker, CallRecord* record, int wait) {
  // A callback on the tracker's own pump or delivery thread: the task thread
  // may be about to join this thread, or (full library) wait for the device's
  // callback lock that this thread holds while the callback runs.
  if (wait && pump_thread_current_tracker() == tracker) {
    delete record;
    return KAVRI_ORV_STATUS_VE_CALLBACK_IN_PROGRESS;
  }
  record->free_after_run = wait ? 0 : 1;
  kavri_tasks_task_t* task = kavri_tasks_task_add(tracker->tasks, run_call, record);
  if (!task) {
    delete record;
    return KAVRI_ORV_STATUS_FATAL_ERROR;
  }
  if (!wait) {
    kavri_tasks_task_release(tracker->tasks, task);
    return KAVRI_ORV_STATUS_OK;
  }
  kavri_tasks_task_wait(task);
  kavri_tasks_task_release(tracker->tasks, task);
  const int result = record->result;
  delete record;
  return result;
}

void run_periodic(void* data) {
  auto* call = static_cast<eyetracker_periodic_call_t*>(data);
  call->function(call->tracker, &call->tracker->device, call->user_data);
}

// The list's free function: takes the task out of the queue (a running one
// ends after its run) and drops the reference. Once the queue is gone, its
// reference to a periodic task is the holder's to drop too.
void free_periodic(void* data) {
  auto* call = static_cast<eyetracker_periodic_call_t*>(data);
  kavri_tasks_context_t* tasks = call->tracker->tasks;
  if (tasks)
    kavri_tasks_task_remove(tasks, call->task);
  else
    kavri_tasks_task_release(nullptr, call->task);
  kavri_tasks_task_release(tasks, call->task);
  delete call;
}

void check_connection_task(void* data) { check_connection(static_cast<KavriOrvEyeTracker*>(data)); }

// Under the check mutex, unless the tracker is closing. False when the check
// cannot be queued.
bool add_check(KavriOrvEyeTracker* tracker) {
  KavriMutexLock lock(tracker->check_mutex);
  if (tracker->closing.load() || tracker->check_task) return true;
  tracker->check_task = kavri_tasks_task_add_periodic(tracker->tasks, check_connection_task, tracker, check_period_ms);
  return tracker->check_task != nullptr;
}

void reset_connection_check(void* data) {
  auto* tracker = static_cast<KavriOrvEyeTracker*>(data);
  remove_connection_check(tracker, true);
  add_check(tracker);
}

int running_protocol_of(const std::string& address) {
  if (address.find("prp") != std::string::npos) return 2;
  if (address.find("tcp") != std::string::npos) return 0;
  if (address.find("vlp") != std::string::npos) return 1;
  return 3;
}

void read_for_stream_errors(KavriOrvEyeTracker* tracker, int index, char* out) {
  eyetracker_get_property(tracker, index, out);
}

}  // namespace

void remove_connection_check(KavriOrvEyeTracker* tracker, bool wait) {
  kavri_tasks_task_t* task;
  {
    KavriMutexLock lock(tracker->check_mutex);
    task = tracker->check_task;
    tracker->check_task = nullptr;
    kavri_tasks_task_remove(tracker->tasks, task);
  }
  if (wait) kavri_tasks_task_wait(task);
  kavri_tasks_task_release(tracker->tasks, task);
}

void eyetracker_post_teardown(KavriOrvEyeTracker* tracker, int* result) {
  const int posted = eyetracker_call_no_context(
      tracker,
      [](void* data) {
        auto* self = static_cast<KavriOrvEyeTracker*>(data);
        subscription_destroy_context(self, &self->device);
        return 0;
      },
      tracker, 0);
  if (result) *result = posted;
}

void eyetracker_update_running_protocol(KavriOrvEyeTracker* tracker) {
  KavriMutexLock lock(tracker->field_mutex);
  tracker->running_protocol = running_protocol_of(tracker->address);
}

void eyetracker_set_data(KavriOrvEyeTracker* tracker, const EyeTrackerData& data) {
  KavriMutexLock lock(tracker->field_mutex);
  tracker->device_name = data.device_name;
  tracker->serial_number = data.serial_number;
  tracker->model = data.model;
  tracker->firmware_version = data.firmware_version;
  tracker->runtime_version = data.runtime_version;
  tracker->capabilities = data.capabilities;
  tracker->user_position_guide_support = data.user_position_guide_support;
  tracker->name_from_device = data.name_from_device;
  eyetracker_set_status(tracker, KAVRI_ORV_STATUS_OK);
}

KavriOrvEyeTracker* eyetracker_create_from_browser(const char* address, const char* browser_name, int name_flag) {
  stream_errors_set_tracker_reader(read_for_stream_errors);
  auto* tracker = new (std::nothrow) KavriOrvEyeTracker;
  if (!tracker) return nullptr;
  try {
    tracker->address = address ? address : "";
    tracker->browser_name = browser_name ? browser_name : "";
  } catch (...) {
    delete tracker;
    return nullptr;
  }
  tracker->name_from_device = name_flag;
  tracker->field_mutex = kavri_threads_mutex_create();
  tracker->check_mutex = kavri_threads_mutex_create();
  tracker->initialized = kavri_threads_cond_create();
  tracker->periodic_calls = kavri_linked_list_create();
  bool ready = tracker->field_mutex && tracker->check_mutex && tracker->initialized && tracker->periodic_calls;
  if constexpr (kavri::flavor::lean) ready = ready && eyetracker_stream_buffers_create(tracker);
  // The task thread comes last: a tracker that cannot be made whole goes
  // without a flush or a join of a thread that has run anything, as its maker
  // holds the cache mutex, which a callback on another thread may be waiting
  // for. A tracker without its check would never connect, and a caller would
  // wait for its attempt for ever.
  if (ready) tracker->tasks = kavri_tasks_context_create();
  if (!tracker->tasks || !add_check(tracker)) {
    kavri_tasks_context_destroy(tracker->tasks);
    tracker->tasks = nullptr;
    kavri_linked_list_destroy(tracker->periodic_calls);
    eyetracker_free(tracker);
    return nullptr;
  }
  return tracker;
}

KavriOrvEyeTracker* eyetracker_create(const char* address) { return eyetracker_create_from_browser(address, "", 1); }

void eyetracker_stop_check(KavriOrvEyeTracker* tracker) {
  tracker->closing.store(true);
  remove_connection_check(tracker, true);
}

void eyetracker_stop(KavriOrvEyeTracker* tracker) {
  if (!tracker) return;
  eyetracker_stop_check(tracker);
  // Ends the task thread after the calls already posted (which may still
  // remove periodic calls); nothing else uses the device once the pump is
  // stopped below.
  kavri_tasks_context_destroy(tracker->tasks);
  tracker->tasks = nullptr;
  kavri_linked_list_destroy(tracker->periodic_calls);  // releases the periodic tasks the queue left
  tracker->periodic_calls = nullptr;
  subscription_destroy_context(tracker, &tracker->device);
  subscription_destroy(tracker);
  {
    // Waiters of the first connection attempt return.
    KavriMutexLock lock(tracker->field_mutex);
    if (tracker->status == KAVRI_ORV_STATUS_UNINITIALIZED) eyetracker_set_status(tracker, KAVRI_ORV_STATUS_VE_CONNECTION_FAILED);
  }
}

void eyetracker_free(KavriOrvEyeTracker* tracker) {
  if (!tracker) return;
  stream_error_list_remove_tracker(tracker);
  // The tracker's threads have stopped: nothing puts or takes any more.
  if constexpr (kavri::flavor::lean) eyetracker_stream_buffers_release(tracker);
  kavri_threads_mutex_destroy(tracker->field_mutex);
  kavri_threads_mutex_destroy(tracker->check_mutex);
  kavri_threads_cond_destroy(tracker->initialized);
  delete tracker;
}

void eyetracker_destroy(KavriOrvEyeTracker* tracker) {
  eyetracker_stop(tracker);
  // A stream error queued for this tracker reads it when delivered.
  execution_thread_flush();
  eyetracker_free(tracker);
}

void eyetracker_retire(KavriOrvEyeTracker* tracker, int status) {
  tracker->closing.store(true);
  // The check may be the caller: it ends after its run.
  remove_connection_check(tracker, false);
  eyetracker_set_status(tracker, status);
  eyetracker_post_teardown(tracker, nullptr);
}

bool eyetracker_stopped_answering(KavriOrvEyeTracker* tracker) {
  return eyetracker_get_status(tracker) != KAVRI_ORV_STATUS_OK && tracker->last_check_result.load() != KAVRI_ORV_STATUS_OK;
}

int eyetracker_ensure_initialized(KavriOrvEyeTracker* tracker) {
  for (;;) {
    const int status = eyetracker_get_status(tracker);
    if (status != KAVRI_ORV_STATUS_UNINITIALIZED) {
      // The condition wakes one waiter; pass the wake-up on to the next.
      kavri_threads_cond_signal(tracker->initialized);
      return status;
    }
    // The tracker's own pump or delivery thread (a stream callback): the
    // attempt may come only after the task thread has joined this thread,
    // tearing the old connection down.
    if (pump_thread_current_tracker() == tracker) return KAVRI_ORV_STATUS_VE_CALLBACK_IN_PROGRESS;
    kavri_threads_cond_wait_infinite(tracker->initialized);
  }
}

int eyetracker_get_status(KavriOrvEyeTracker* tracker) {
  KavriMutexLock lock(tracker->field_mutex);
  return tracker->status;
}

void eyetracker_set_status(KavriOrvEyeTracker* tracker, int status) {
  KavriMutexLock lock(tracker->field_mutex);
  // A retired tracker keeps its last status: no attempt would end a pending one.
  if (status == KAVRI_ORV_STATUS_UNINITIALIZED && tracker->closing.load()) return;
  const int old = tracker->status;
  tracker->status = status;
  if (status != KAVRI_ORV_STATUS_UNINITIALIZED) {
    kavri_threads_cond_signal(tracker->initialized);
  } else if (old != KAVRI_ORV_STATUS_UNINITIALIZED) {
    kavri_threads_cond_is_signaled(tracker->initialized);
    if (kavri_tasks_task_t* task = kavri_tasks_task_add(tracker->tasks, reset_connection_check, tracker))
      kavri_tasks_task_release(tracker->tasks, task);
  }
}

void eyetracker_mark_connection_failed(KavriOrvEyeTracker* tracker) {
  tracker->connection_ended.store(true);
  KavriMutexLock lock(tracker->field_mutex);
  if (tracker->status != KAVRI_ORV_STATUS_UNINITIALIZED)
    eyetracker_set_status(tracker, KAVRI_ORV_STATUS_VE_CONNECTION_FAILED);
}

void eyetracker_get_property(KavriOrvEyeTracker* tracker, int index, char* buffer) {
  KavriMutexLock lock(tracker->field_mutex);
  const std::string* texts[] = {&tracker->address, &tracker->device_name, &tracker->serial_number,
                                &tracker->model, &tracker->firmware_version, &tracker->runtime_version};
  const char* text = index >= 0 && index < 6 ? texts[index]->c_str() : "";
  std::strncpy(buffer, text, EYETRACKER_PROPERTY_SIZE - 1);
  buffer[EYETRACKER_PROPERTY_SIZE - 1] = '\0';
}

bool eyetracker_is_head_mounted(KavriOrvEyeTracker* tracker) {
  KavriMutexLock lock(tracker->field_mutex);
  return tracker->serial_number.starts_with("VR");
}

int eyetracker_get_capabilities(KavriOrvEyeTracker* tracker, int* capabilities) {
  KavriMutexLock lock(tracker->field_mutex);
  *capabilities = tracker->capabilities;
  return KAVRI_ORV_STATUS_OK;
}

int eyetracker_get_name_from_device(KavriOrvEyeTracker* tracker) {
  KavriMutexLock lock(tracker->field_mutex);
  return tracker->name_from_device;
}

void eyetracker_set_device_name(KavriOrvEyeTracker* tracker, const char* name) {
  KavriMutexLock lock(tracker->field_mutex);
  tracker->device_name = name ? name : "";
}

int eyetracker_set_address(KavriOrvEyeTracker* tracker, const char* address) {
  {
    KavriMutexLock lock(tracker->field_mutex);
    tracker->address = address ? address : "";
  }
  int posted = KAVRI_ORV_STATUS_OK;
  eyetracker_post_teardown(tracker, &posted);
  return posted;
}

int eyetracker_get_calibration_id(KavriOrvEyeTracker* tracker) {
  KavriMutexLock lock(tracker->field_mutex);
  return tracker->calibration_id;
}

void eyetracker_set_calibration_id(KavriOrvEyeTracker* tracker, int id) {
  KavriMutexLock lock(tracker->field_mutex);
  tracker->calibration_id = id;
}

int eyetracker_get_calibration_state(KavriOrvEyeTracker* tracker) {
  KavriMutexLock lock(tracker->field_mutex);
  return tracker->calibration_state;
}

void eyetracker_set_calibration_state(KavriOrvEyeTracker* tracker, int state) {
  KavriMutexLock lock(tracker->field_mutex);
  tracker->calibration_state = state;
}

void eyetracker_get_display_area(KavriOrvEyeTracker* tracker, kavri_display_area_t* area) {
  KavriMutexLock lock(tracker->field_mutex);
  *area = tracker->display_area;
}

void eyetracker_set_display_area(KavriOrvEyeTracker* tracker, const kavri_display_area_t* area) {
  KavriMutexLock lock(tracker->field_mutex);
  std::memcpy(&tracker->display_area, area, sizeof tracker->display_area);
}

int eyetracker_running_protocol(KavriOrvEyeTracker* tracker) {
  if (!tracker) return 3;
  KavriMutexLock lock(tracker->field_mutex);
  return tracker->running_protocol;
}

int eyetracker_get_user_position_guide_stream_support(KavriOrvEyeTracker* tracker) {
  KavriMutexLock lock(tracker->field_mutex);
  return tracker->user_position_guide_support;
}

int eyetracker_call(KavriOrvEyeTracker* tracker, eyetracker_function function, void* user_data, int wait) {
  auto* record = new (std::nothrow) CallRecord{tracker, function, nullptr, user_data, 0, 0};
  if (!record) return KAVRI_ORV_STATUS_FATAL_ERROR;
  return post_call(tracker, record, wait);
}

int eyetracker_call_no_context(KavriOrvEyeTracker* tracker, eyetracker_function_no_context function,
                               void* user_data, int wait) {
  auto* record = new (std::nothrow) CallRecord{tracker, nullptr, function, user_data, 0, 0};
  if (!record) return KAVRI_ORV_STATUS_FATAL_ERROR;
  return post_call(tracker, record, wait);
}

int eyetracker_periodic_call_add(KavriOrvEyeTracker* tracker, eyetracker_function function, void* user_data,
                                 int period_ms, eyetracker_periodic_call_t** handle) {
  *handle = nullptr;
  auto* call = new (std::nothrow) eyetracker_periodic_call_t{tracker, function, user_data, nullptr};
  if (!call) return KAVRI_ORV_STATUS_FATAL_ERROR;
  call->task = kavri_tasks_task_add_periodic(tracker->tasks, run_periodic, call, period_ms);
  if (!call->task) {
    delete call;
    return KAVRI_ORV_STATUS_FATAL_ERROR;
  }
  // A call the list cannot hold would run on with nobody to remove it.
  if (kavri_linked_list_add(tracker->periodic_calls, call, free_periodic) != 0) {
    free_periodic(call);
    return KAVRI_ORV_STATUS_FATAL_ERROR;
  }
  *handle = call;
  return KAVRI_ORV_STATUS_OK;
}

void eyetracker_periodic_call_remove(KavriOrvEyeTracker* tracker, eyetracker_periodic_call_t* handle) {
  kavri_linked_list_remove(tracker->periodic_calls, handle);
}

namespace {

struct StreamErrorCall {
  KavriOrvEyeTracker* tracker;
  KavriOrvStreamErrorCallback callback;
  void* user_data;
};

}  // namespace

int add_stream_error_callback(KavriOrvEyeTracker* tracker, KavriOrvStreamErrorCallback callback, void* user_data) {
  StreamErrorCall call{tracker, callback, user_data};
  return eyetracker_call_no_context(
      tracker,
      [](void* data) {
        auto* c = static_cast<StreamErrorCall*>(data);
        return stream_error_list_insert(c->tracker, c->callback, c->user_data);
      },
      &call, 1);
}

// The node is unlinked on the task thread and retired here, so that waiting
// for a stream-error callback in progress never holds up the task thread
// that callback may itself be waiting for.
int remove_stream_error_callback(KavriOrvEyeTracker* tracker, KavriOrvStreamErrorCallback callback) {
  struct Removal {
    StreamErrorCall call;
    callback_gate_t* removed;
  } removal{{tracker, callback, nullptr}, nullptr};
  const int status = eyetracker_call_no_context(
      tracker,
      [](void* data) {
        auto* r = static_cast<Removal*>(data);
        char address[EYETRACKER_PROPERTY_SIZE];
        eyetracker_get_property(r->call.tracker, EYETRACKER_ADDRESS, address);
        r->removed = stream_error_list_remove(address, r->call.callback);
        return 0;
      },
      &removal, 1);
  callback_gate_retire(removal.removed);
  return status;
}
