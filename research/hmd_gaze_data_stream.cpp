// Head-mounted gaze data (full library): order check on the gaze order list,
// clock conversion and one record per sample.
#include "research/stream_conversions.h"
#include "research/stream_modules.h"
#include "research/time_synchronization.h"

namespace {

// Delivers head-mounted gaze samples to subscribed callbacks, with the device time stamps
// converted to the system clock. The registry ties trackers, callbacks and callback ids together:
// subscribing fills it, and device_callback finds the tracker in it from the id that comes with
// each sample. Each device subscription also has an entry in the time stamp order list, added
// before the device stream starts and removed before it is stopped. Initialise must come before
// the first subscription and terminate after the last use.
stream_registry_t registry;

// Runs from lookup to delivery on the thread that the device library calls it on; there is no
// buffer in this path.
void device_callback(const kavri_wearable_advanced_data_t* data, void* user_data) {
  const int64_t id = stream_user_data_as_id(user_data);
  KavriOrvEyeTracker* tracker = stream_get_callback_eyetracker(&registry.head, registry.mutex, id);
  // No tracker for the id means the subscription has gone, so the sample is dropped.
  if (!tracker) return;
  if (time_synchronization_gaze_time_stamps_are_in_wrong_order(id, data->device_time_stamp, data->system_time_stamp))
    return;
  // Lives on the stack, so callbacks may use the pointer only until they return.
  KavriOrvHMDGazeData record;
  convert_hmd_gaze_data(*data,
                        time_synchronization_calculate_system_time_stamp(tracker, data->device_time_stamp,
                                                                         data->system_time_stamp),
                        &record);
  // The meta data is ignored because there is one kind of record here: each entry gets the same
  // one.
  stream_deliver_with_meta(registry, id, [&](const stream_meta_data_t*) -> void* { return &record; });
}

int subscribe_device(KavriOrvEyeTracker* tracker, kavri_device_t** device, int64_t callback_id) {
  // Comes before the device call, as a sample may arrive as soon as the device is subscribed and
  // is then checked against this entry.
  time_synchronization_gaze_time_stamps_add(callback_id, tracker);
  const int status = stream_device_result(
      tracker, kavri_wearable_advanced_data_subscribe(*device, device_callback, stream_id_as_user_data(callback_id)),
      "Failed to subscribe to HMD gaze data for eye tracker %s (%s) Error: %s", stream_module_numbers().hmd_gaze_source,
      "Failed to subscribe to HMD gaze data.");
  // A failed subscription must not leave its order entry behind, since a later attempt adds it
  // again.
  if (status != KAVRI_ORV_STATUS_OK) time_synchronization_gaze_time_stamps_remove(callback_id);
  return status;
}

// Drops the order entry even if the device then refuses to unsubscribe; the result is still that
// of the device call.
int unsubscribe_device(KavriOrvEyeTracker* tracker, kavri_device_t** device, int64_t callback_id) {
  time_synchronization_gaze_time_stamps_remove(callback_id);
  return stream_device_result(tracker, kavri_wearable_advanced_data_unsubscribe(*device),
                              "Failed to unsubscribe from HMD gaze data for eye tracker %s (%s) Error: %s", 0,
                              nullptr);
}

void release(int64_t callback_id) { stream_data_remove(&registry.head, registry.mutex, callback_id); }

}  // namespace

void hmd_gaze_data_stream_initialize() { stream_registry_initialize(registry); }
void hmd_gaze_data_stream_terminate() { stream_registry_terminate(registry); }

int hmd_gaze_data_stream_subscribe(KavriOrvEyeTracker* tracker, KavriOrvHMDGazeDataCallback callback, void* user_data,
                                   const stream_callback_key_t* key) {
  if (!tracker || !callback) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  // A key that brings a release function must also bring the user data it is meant for.
  if (key && key->release && !user_data) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  const auto function = reinterpret_cast<stream_function_t>(callback);
  // Meta data only with a key.
  stream_meta_data_t* meta = key ? stream_module_meta_data(function, user_data, key, 0) : nullptr;
  // A null meta is normal without a key and means a failed creation with one, so the key has to be
  // part of the test.
  if (key && !meta) return KAVRI_ORV_STATUS_FATAL_ERROR;
  // Stored under the key's value or, without a key, under the callback, which is what the
  // unsubscribe call below searches for.
  return stream_subscription_add_with_meta_data(&registry.head, registry.mutex, tracker, key ? key->key : function,
                                                subscribe_device, unsubscribe_device, release, user_data, meta);
}

int hmd_gaze_data_stream_unsubscribe(KavriOrvEyeTracker* tracker, KavriOrvHMDGazeDataCallback callback) {
  if (!tracker || !callback) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  return stream_subscription_remove(&registry.head, registry.mutex, tracker,
                                    reinterpret_cast<stream_function_t>(callback), unsubscribe_device);
}
