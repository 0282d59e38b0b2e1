// User position guide: the device's own stream where the tracker has one,
// else derived from gaze data through the gaze registry (kind 6 entries that
// share gaze data's device subscription and subscriber item).
#include "research/eyetracker.h"
#include "research/eyetracker_stream_buffer.h"
#include "research/research_flavor.h"
#include "research/stream_conversions.h"
#include "research/stream_modules.h"
#include "research/stream_pump_buffered.h"

namespace {

stream_registry_t registry;

// Shared by subscribe_device and subscribe_derived, so a failure reads the same whichever source
// the guide comes from.
constexpr const char* subscribe_failed = "Failed to subscribe to user position guide for eye tracker %s (%s) Error: %s";
constexpr const char* subscribe_message = "Failed to subscribe to user position guide.";

void device_callback(const kavri_user_position_guide_t* guide, void* user_data) {
  // The callback id itself travels in the user data pointer, put there by subscribe_device. It
  // points to nothing and must not be dereferenced.
  const int64_t id = stream_user_data_as_id(user_data);
  if constexpr (kavri::flavor::lean) {
    // In the lean flavor the sample goes into the tracker's buffer and no subscriber is called
    // from here. If the id no longer leads to a tracker, the sample is dropped.
    if (KavriOrvEyeTracker* tracker = stream_get_callback_eyetracker(&registry.head, registry.mutex, id))
      eyetracker_user_position_guide_buffer_put(tracker, guide, user_data);
    return;
  }
  user_position_guide_callback_buffered(guide, id);
}

int subscribe_device(KavriOrvEyeTracker* tracker, kavri_device_t** device, int64_t callback_id) {
  return stream_device_result(
      tracker, kavri_user_position_guide_subscribe(*device, device_callback, stream_id_as_user_data(callback_id)),
      subscribe_failed, stream_module_numbers().user_position_guide_source, subscribe_message);
}

int unsubscribe_device(KavriOrvEyeTracker* tracker, kavri_device_t** device, int64_t) {
  return stream_device_result(tracker, kavri_user_position_guide_unsubscribe(*device),
                              "Failed to unsubscribe from user position guide for eye tracker %s (%s) Error: %s", 0,
                              nullptr);
}

// Derived from gaze data: no entry in the gaze order list.
int subscribe_derived(KavriOrvEyeTracker* tracker, kavri_device_t** device, int64_t callback_id) {
  // Subscribes to the device's gaze data with the gaze module's own callback, but reports a
  // failure with the source number and message of the user position guide, which is what the
  // caller asked for.
  return stream_device_result(
      tracker, kavri_gaze_data_subscribe(*device, gaze_data_device_callback, stream_id_as_user_data(callback_id)),
      subscribe_failed, stream_module_numbers().user_position_guide_source, subscribe_message);
}

// Handed to the registry with each subscription on the device's own stream. Derived subscriptions
// use gaze_data_release instead, since their entries are in the gaze registry.
void release(int64_t callback_id) { stream_data_remove(&registry.head, registry.mutex, callback_id); }

bool own_stream(KavriOrvEyeTracker* tracker) {
  // With the flag off the device's own stream is used for every tracker; with it on, the tracker's
  // support decides. Subscribe and unsubscribe both ask this, and the answer must be the same both
  // times, or unsubscribe searches the wrong registry.
  return !kavri::research_flavor::user_position_guide_flag || eyetracker_get_user_position_guide_stream_support(tracker);
}

}  // namespace

void user_position_guide_callback_buffered(const kavri_user_position_guide_t* guide, int64_t callback_id) {
  // Drops a sample whose subscription is gone before any work is spent on converting it.
  if (!stream_get_callback_eyetracker(&registry.head, registry.mutex, callback_id)) return;
  KavriOrvUserPositionGuide record;
  convert_user_position_guide(*guide, &record);
  // One conversion serves all subscribers: the lambda ignores the meta data and returns the same
  // record each time. The record is on this function's stack, so a callback must copy whatever it
  // wants to keep.
  stream_deliver_with_meta(registry, callback_id, [&](const stream_meta_data_t*) -> void* { return &record; });
}

void user_position_guide_stream_initialize() { stream_registry_initialize(registry); }
void user_position_guide_stream_terminate() { stream_registry_terminate(registry); }

int user_position_guide_stream_subscribe(KavriOrvEyeTracker* tracker, KavriOrvUserPositionGuideCallback callback,
                                         void* user_data, const stream_callback_key_t* key) {
  if (!tracker || !callback) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  // A key with a release function is accepted only together with user data.
  if (key && key->release && !user_data) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  const auto function = reinterpret_cast<stream_function_t>(callback);
  // Made before the choice of registry because both paths need it. Its kind marks the entry as a
  // user position guide, which matters in the gaze registry, where entries of other kinds stand
  // beside it.
  stream_meta_data_t* meta =
      stream_module_meta_data(function, user_data, key, stream_module_numbers().user_position_guide_kind);
  if (!meta) return KAVRI_ORV_STATUS_FATAL_ERROR;
  // Without a key the entry is filed under the callback itself, the same value that
  // user_position_guide_stream_unsubscribe searches for.
  const stream_function_t filed = key ? key->key : function;
  if (own_stream(tracker)) {
    const int status = stream_subscription_add_with_meta_data(&registry.head, registry.mutex, tracker, filed,
                                                              subscribe_device, unsubscribe_device, release,
                                                              user_data, meta);
    // Only the lean flavor needs the buffer, as device_callback fills it there instead of calling
    // subscribers. It is set up only once the subscription has succeeded.
    if constexpr (kavri::flavor::lean)
      if (status == KAVRI_ORV_STATUS_OK) eyetracker_ensure_user_position_guide_buffer_handle(tracker);
    return status;
  }
  // The entry shares gaze data's device subscription, so it must be unsubscribed and released by
  // the gaze module's functions, not by those of this file.
  return stream_subscription_add_with_meta_data(&gaze_data_registry().head, gaze_data_registry().mutex, tracker, filed,
                                                subscribe_derived, gaze_data_unsubscribe_device, gaze_data_release,
                                                user_data, meta);
}

int user_position_guide_stream_unsubscribe(KavriOrvEyeTracker* tracker, KavriOrvUserPositionGuideCallback callback) {
  if (!tracker || !callback) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  const auto function = reinterpret_cast<stream_function_t>(callback);
  if (own_stream(tracker))
    return stream_subscription_remove(&registry.head, registry.mutex, tracker, function, unsubscribe_device);
  return stream_subscription_remove(&gaze_data_registry().head, gaze_data_registry().mutex, tracker, function,
                                    gaze_data_unsubscribe_device);
}
