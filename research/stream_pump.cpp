// The stream pump: one thread per tracker that waits for the device's data
// and has the device engine run the stream callbacks on it. Failures are
// logged and reported as stream errors when the status changes.
#include "research/stream_pump.h"

#include <string>

#include "kavri/kavri_orv_threads.h"
#include "kavri/kavri_streams.h"
#include "research/eyetracker.h"
#include "research/eyetracker_stream_buffer.h"
#include "research/research_flavor.h"
#include "research/kavri_orv_internal.h"
#include "research/pump_thread.h"

namespace {

using thread_parameters_t = pump_thread_t;

constexpr int source_stream_pump = 1;

kavri_linked_list_t* thread_parameters = nullptr;

std::string property(KavriOrvEyeTracker* tracker, int index) {
  char text[EYETRACKER_PROPERTY_SIZE];
  eyetracker_get_property(tracker, index, text);
  return text;
}

void if_new_error_report(kavri_error_t result, thread_parameters_t* parameters, const char* message) {
  const int status = convert_ve_error_code(result);
  // Every time: the connection check tears down the device of a tracker marked so.
  if (status == KAVRI_ORV_STATUS_VE_CONNECTION_FAILED) eyetracker_mark_connection_failed(parameters->tracker);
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
  return pump_thread_start(thread_parameters, tracker, device, stream_pump);
}

int stream_pump_stop(KavriOrvEyeTracker* tracker) { return pump_thread_stop(thread_parameters, tracker); }

void stream_pump_initialize() { thread_parameters = kavri_linked_list_create(); }

void stream_pump_terminate() {
  kavri_linked_list_destroy(thread_parameters);
  thread_parameters = nullptr;
}
