// The buffered delivery thread of the lean library: the only consumer of a
// tracker's stream buffers. A pass takes at most one item of every stream, so
// a backlog of one stream holds the others back by one item each; it waits
// for the pump's data-available signal only when a pass found nothing.
#include "research/stream_pump_buffered.h"

#include "kavri/kavri_orv_threads.h"
#include "research/eyetracker_stream_buffer.h"
#include "research/pump_thread.h"
#include "research/stream_module_support.h"

namespace {

using thread_parameters_t = pump_thread_t;

kavri_linked_list_t* thread_parameters = nullptr;

// One item of every stream, in the fixed order; false when all were empty.
// Each item stays valid until the next get of its stream, that is past its
// body's return.
bool deliver_one_of_each(KavriOrvEyeTracker* tracker) {
  bool found = false;
  void* user_data = nullptr;
  if (kavri_gaze_data_t* gaze = nullptr; eyetracker_gaze_buffer_get(tracker, &gaze, &user_data)) {
    found = true;
    gaze_data_callback_buffered(gaze, stream_user_data_as_id(user_data));
  }
  if (kavri_absolute_eye_openness_t* openness = nullptr;
      eyetracker_eye_openness_buffer_get(tracker, &openness, &user_data)) {
    found = true;
    eye_openness_data_callback_buffered(openness, stream_user_data_as_id(user_data));
  }
  if (kavri_user_position_guide_t* guide = nullptr;
      eyetracker_user_position_guide_buffer_get(tracker, &guide, &user_data)) {
    found = true;
    user_position_guide_callback_buffered(guide, stream_user_data_as_id(user_data));
  }
  if (kavri_notification_t* notification = nullptr;
      eyetracker_notification_buffer_get(tracker, &notification, &user_data)) {
    found = true;
    notification_callback_ve_buffered(notification, stream_user_data_as_id(user_data));
  }
  if (external_signal_t* signal = nullptr; eyetracker_external_signal_buffer_get(tracker, &signal, &user_data)) {
    found = true;
    external_signal_data_callback_buffered(signal->value, signal->device_time_stamp, signal->system_time_stamp,
                                           stream_user_data_as_id(user_data));
  }
  if (eye_image_t* image = nullptr; eyetracker_eye_image_buffer_get(tracker, &image, &user_data)) {
    found = true;
    image->image.data = image->pixels;
    eye_image_callback_buffered(image, stream_user_data_as_id(user_data));
  }
  return found;
}

void* stream_pump_buffered(void* argument) {
  auto* parameters = static_cast<thread_parameters_t*>(argument);
  while (!kavri_threads_cond_is_signaled(parameters->stop))
    if (!deliver_one_of_each(parameters->tracker)) eyetracker_stream_buffer_data_wait(parameters->tracker);
  // Whatever is left belongs to subscriptions that are going.
  eyetracker_reset_stream_buffer(parameters->tracker);
  return nullptr;
}

}  // namespace

int stream_pump_buffered_start(KavriOrvEyeTracker* tracker, kavri_device_t* device) {
  return pump_thread_start(thread_parameters, tracker, device, stream_pump_buffered);
}

// The thread may be waiting for data: woken, it sees the stop at once, and a
// reconnection's tear-down does not wait out that wait.
int stream_pump_buffered_stop(KavriOrvEyeTracker* tracker) {
  return pump_thread_stop(thread_parameters, tracker, eyetracker_stream_buffer_data_available);
}

void stream_pump_buffered_initialize() {
  if (!thread_parameters) thread_parameters = kavri_linked_list_create();
}

void stream_pump_buffered_terminate() {
  kavri_linked_list_destroy(thread_parameters);
  thread_parameters = nullptr;
}
