// Eye openness: order check, clock conversion and one record per sample; the
// lean library's device callback only buffers the sample for its delivery
// thread, which runs the same body.
#include "research/eyetracker_stream_buffer.h"
#include "research/research_flavor.h"
#include "research/stream_conversions.h"
#include "research/stream_modules.h"
#include "research/stream_pump_buffered.h"
#include "research/time_synchronization.h"

namespace {

// Holds the callback entries of this stream. Its mutex goes with each lookup, so the functions
// here take no lock of their own.
stream_registry_t registry;

void device_callback(const kavri_absolute_eye_openness_t* openness, void* user_data) {
  // The user data carries the callback id as a number, not a pointer to a record, so a late call
  // with a removed id just fails its lookup.
  const int64_t id = stream_user_data_as_id(user_data);
  if constexpr (kavri::flavor::lean) {
    // The buffer belongs to a tracker, so the id is resolved here already; a sample whose entry is
    // gone is dropped. The user data goes along so that the id is known again at delivery.
    if (KavriOrvEyeTracker* tracker = stream_get_callback_eyetracker(&registry.head, registry.mutex, id))
      eyetracker_eye_openness_buffer_put(tracker, openness, user_data);
    return;
  }
  eye_openness_data_callback_buffered(openness, id);
}

int subscribe_device(KavriOrvEyeTracker* tracker, kavri_device_t** device, int64_t callback_id) {
  // The order check keeps its state per callback id. It is added before the device call because
  // the first sample may arrive before that call returns.
  time_synchronization_eye_openness_time_stamps_add(callback_id, tracker);
  const int status = stream_device_result(
      tracker, kavri_absolute_eye_openness_subscribe(*device, device_callback, stream_id_as_user_data(callback_id)),
      "Failed to subscribe to eye openness for eye tracker %s (%s) Error: %s",
      stream_module_numbers().eye_openness_source, "Failed to subscribe to eye openness.");
  // A failed device subscription takes its order state back, so none is left behind for an id that
  // will get no samples.
  if (status != KAVRI_ORV_STATUS_OK) time_synchronization_eye_openness_time_stamps_remove(callback_id);
  return status;
}

int unsubscribe_device(KavriOrvEyeTracker* tracker, kavri_device_t** device, int64_t callback_id) {
  // The order state goes first and whatever the device answers, so a failed unsubscription does
  // not leave it behind.
  time_synchronization_eye_openness_time_stamps_remove(callback_id);
  return stream_device_result(tracker, kavri_absolute_eye_openness_unsubscribe(*device),
                              "Failed to unsubscribe from eye openness for eye tracker %s (%s) Error: %s", 0, nullptr);
}

// Given to the registry at subscription as the way to drop an entry by its id.
void release(int64_t callback_id) { stream_data_remove(&registry.head, registry.mutex, callback_id); }

}  // namespace

// The shared delivery body: the device callback calls it directly in one flavor, the delivery
// thread in the other. An id without a tracker ends it, which covers samples that were still on
// their way when the callback was removed.
void eye_openness_data_callback_buffered(const kavri_absolute_eye_openness_t* openness, int64_t callback_id) {
  KavriOrvEyeTracker* tracker = stream_get_callback_eyetracker(&registry.head, registry.mutex, callback_id);
  if (!tracker) return;
  // The check uses the raw device and system stamps, before any conversion, and a sample out of
  // order is dropped whole: no record is built and no callback runs.
  if (time_synchronization_eye_openness_time_stamps_are_in_wrong_order(callback_id, openness->device_time_stamp,
                                                                       openness->system_time_stamp))
    return;
  KavriOrvEyeOpennessData record;
  convert_eye_openness(*openness,
                       time_synchronization_calculate_system_time_stamp(tracker, openness->device_time_stamp,
                                                                        openness->system_time_stamp),
                       &record);
  stream_deliver(registry, callback_id, &record);
}

void eye_openness_stream_initialize() { stream_registry_initialize(registry); }
void eye_openness_stream_terminate() { stream_registry_terminate(registry); }

int eye_openness_stream_subscribe(KavriOrvEyeTracker* tracker, KavriOrvEyeOpennessDataCallback callback,
                                  void* user_data) {
  if (!tracker || !callback) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  const auto function = reinterpret_cast<stream_function_t>(callback);
  // The two nulls mean that the entry owns no extra data that would need freeing, unlike the eye
  // image stream with its subscriber records. The kind number comes from the module numbers rather
  // than a constant here.
  stream_meta_data_t* meta =
      stream_meta_data_create(function, nullptr, nullptr, stream_module_numbers().eye_openness_kind);
  if (!meta) return KAVRI_ORV_STATUS_FATAL_ERROR;
  // The meta data is handed over with this call, so it is not freed here even when the status is
  // an error.
  const int status = stream_subscription_add_with_meta_data(&registry.head, registry.mutex, tracker, function,
                                                            subscribe_device, unsubscribe_device, release, user_data,
                                                            meta);
  // The buffer is wanted only for a stream that was registered, so a failed subscription does not
  // create one.
  if constexpr (kavri::flavor::lean)
    if (status == KAVRI_ORV_STATUS_OK) eyetracker_ensure_eye_openness_buffer_handle(tracker);
  return status;
}

int eye_openness_stream_unsubscribe(KavriOrvEyeTracker* tracker, KavriOrvEyeOpennessDataCallback callback) {
  if (!tracker || !callback) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  // The callback pointer identifies the entry, so it must be the same function that was
  // subscribed. The device function is passed along for the registry to call when the device
  // stream has to stop.
  return stream_subscription_remove(&registry.head, registry.mutex, tracker,
                                    reinterpret_cast<stream_function_t>(callback), unsubscribe_device);
}
