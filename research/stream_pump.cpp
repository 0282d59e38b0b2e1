// The stream pump: one thread per tracker that waits for the device's data
// and has the device engine run the stream callbacks on it. Failures are
// logged and reported as stream errors when the status changes.
#include "research/stream_pump.h"

#include <new>
#include <string>

#include "kavri/kavri_orv_threads.h"
#include "kavri/kavri_streams.h"
#include "research/eyetracker.h"
#include "research/eyetracker_stream_buffer.h"
#include "research/research_flavor.h"
#include "research/kavri_orv_internal.h"

namespace {

struct thread_parameters_t {
  KavriOrvEyeTracker* tracker;
  kavri_device_t* device;
  kavri_threads_cond_t* stop;
  kavri_threads_t* thread;
  int32_t last_status;  // pump thread only
};

constexpr int source_stream_pump = 1;

kavri_linked_list_t* thread_parameters = nullptr;

void free_parameters(void* data) {
  auto* parameters = static_cast<thread_parameters_t*>(data);
  kavri_threads_cond_destroy(parameters->stop);
  delete parameters;
}

thread_parameters_t* thread_parameters_get(KavriOrvEyeTracker* tracker) {
  return static_cast<thread_parameters_t*>(kavri_linked_list_get(
      thread_parameters,
      [](void* data, void* argument) { return static_cast<thread_parameters_t*>(data)->tracker == argument ? 1 : 0; },
      tracker));
}

std::string property(KavriOrvEyeTracker* tracker, int index) {
  char text[EYETRACKER_PROPERTY_SIZE];
  eyetracker_get_property(tracker, index, text);
  return text;
}

void if_new_error_report(kavri_error_t result, thread_parameters_t* parameters, const char* message) {
  const int status = convert_ve_error_code(result);
  // Every time: the connection check rebuilds the device of a tracker marked so.
  if (status == KAVRI_ORV_STATUS_VE_CONNECTION_FAILED) eyetracker_set_status(parameters->tracker, status);
  if (status == parameters->last_status) return;
  if (status != KAVRI_ORV_STATUS_OK) {
    log_message(0, "Error in stream pump for eye tracker %s (%s) Error: %s Message: %s",
                property(parameters->tracker, EYETRACKER_ADDRESS).c_str(),
                property(parameters->tracker, EYETRACKER_SERIAL_NUMBER).c_str(), convert_status_to_string(status),
                message);
    report_stream_error(parameters->tracker, status, source_stream_pump, message);
  }
  parameters->last_status = status;
}

void* stream_pump(void* argument) {
  auto* parameters = static_cast<thread_parameters_t*>(argument);
  while (!kavri_threads_cond_is_signaled(parameters->stop)) {
    const kavri_error_t waited = kavri_wait_for_callbacks(1, &parameters->device);
    // The lean library processes only what a wait found, and then wakes the
    // tracker's buffered delivery.
    if (kavri::flavor::lean && waited != KAVRI_ERROR_NO_ERROR) continue;
    if_new_error_report(kavri_device_process_callbacks(parameters->device), parameters,
                        "Stream pump failed to process callbacks.");
    if constexpr (kavri::flavor::lean) eyetracker_stream_buffer_data_available(parameters->tracker);
  }
  return nullptr;
}

}  // namespace

int stream_pump_start(KavriOrvEyeTracker* tracker, kavri_device_t* device) {
  if (!tracker || !device) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  stream_pump_stop(tracker);
  auto* parameters = new (std::nothrow) thread_parameters_t{tracker, device, kavri_threads_cond_create(), nullptr, 0};
  if (!parameters) return KAVRI_ORV_STATUS_FATAL_ERROR;
  if (!parameters->stop) {
    free_parameters(parameters);
    return KAVRI_ORV_STATUS_FATAL_ERROR;
  }
  kavri_linked_list_add(thread_parameters, parameters, free_parameters);
  parameters->thread = kavri_threads_create(stream_pump, parameters);
  if (!parameters->thread) {
    kavri_linked_list_remove(thread_parameters, parameters);
    return KAVRI_ORV_STATUS_FATAL_ERROR;
  }
  return KAVRI_ORV_STATUS_OK;
}

int stream_pump_stop(KavriOrvEyeTracker* tracker) {
  if (!tracker) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  thread_parameters_t* parameters = thread_parameters_get(tracker);
  if (!parameters) return KAVRI_ORV_STATUS_OK;
  kavri_threads_cond_signal(parameters->stop);
  kavri_threads_join(parameters->thread);
  kavri_threads_release(parameters->thread);
  kavri_linked_list_remove(thread_parameters, parameters);
  return KAVRI_ORV_STATUS_OK;
}

void stream_pump_initialize() { thread_parameters = kavri_linked_list_create(); }

void stream_pump_terminate() {
  kavri_linked_list_destroy(thread_parameters);
  thread_parameters = nullptr;
}
