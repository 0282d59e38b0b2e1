// Gaze data: order check, clock conversion, and per sample one gaze record
// and (full library) one user position guide record for the callbacks whose
// meta data asks for it. The lean library's device callback only buffers the
// sample; its delivery thread runs the same body later.
#include "research/eyetracker.h"
#include "research/eyetracker_stream_buffer.h"
#include "research/research_flavor.h"
#include "research/kavri_orv_internal.h"
#include "research/stream_conversions.h"
#include "research/stream_modules.h"
#include "research/stream_pump_buffered.h"
#include "research/time_synchronization.h"

namespace {
// Takes device gaze samples, puts their time stamps on the system clock and hands out records to
// the subscribed callbacks. Subscribing adds an entry to this registry, and subscribe_device opens
// the device stream under a callback id. A sample comes back with that id, which is looked up here
// to find its tracker before the order check, the conversion and the delivery. Both library
// flavors share this path; the lean one puts a buffer between the device callback and the rest.
stream_registry_t registry;  // shared with the derived user position guide
}  // namespace

// Gives code outside this file the registry, which the unnamed namespace hides from it.
stream_registry_t& gaze_data_registry() { return registry; }

namespace {

int subscribe_device(KavriOrvEyeTracker* tracker, kavri_device_t** device, int64_t callback_id) {
  // The order entry has to exist before the device is asked for samples, since each sample is
  // checked against it under this id.
  time_synchronization_gaze_time_stamps_add(callback_id, tracker);
  const int status = stream_device_result(
      tracker, kavri_gaze_data_subscribe(*device, gaze_data_device_callback, stream_id_as_user_data(callback_id)),
      "Failed to subscribe to gaze data for eye tracker %s (%s) Error: %s", stream_module_numbers().gaze_source,
      "Failed to subscribe to gaze data.");
  // Tried again after the next reconnection, which adds the entry again.
  if (status != KAVRI_ORV_STATUS_OK) time_synchronization_gaze_time_stamps_remove(callback_id);
  // The status is that of the device call; a failure has already taken the order entry back, so a
  // failed attempt leaves none behind.
  return status;
}

}  // namespace

// user_data holds the callback id as a number, not a pointer. The tracker is looked up from it for
// each sample, and a sample whose id no longer leads to a tracker is dropped.
void gaze_data_device_callback(const kavri_gaze_data_t* gaze, void* user_data) {
  const int64_t id = stream_user_data_as_id(user_data);
  if constexpr (kavri::flavor::lean) {
    if (KavriOrvEyeTracker* tracker =
            stream_get_callback_eyetracker(&gaze_data_registry().head, gaze_data_registry().mutex, id))
      eyetracker_gaze_buffer_put(tracker, gaze, user_data);
    return;
  }
  // The full library goes on at once on the calling thread, so the device's sample needs no copy
  // here.
  gaze_data_callback_buffered(gaze, id);
}

void gaze_data_callback_buffered(const kavri_gaze_data_t* gaze, int64_t callback_id) {
  KavriOrvEyeTracker* tracker =
      stream_get_callback_eyetracker(&gaze_data_registry().head, gaze_data_registry().mutex, callback_id);
  // The entry may have gone between the sample's arrival and this call, above all when the sample
  // waited in a buffer.
  if (!tracker) return;
  // Checked before the conversion, so a rejected sample neither enters the time stamp calculation
  // nor reaches a callback.
  if (time_synchronization_gaze_time_stamps_are_in_wrong_order(callback_id, gaze->device_time_stamp,
                                                               gaze->system_time_stamp))
    return;
  // Both records live on this stack frame: the pointers handed out below end with this call, and a
  // callback that needs the values later has to copy them.
  KavriOrvGazeData record;
  convert_gaze_data(*gaze,
                    time_synchronization_calculate_system_time_stamp(tracker, gaze->device_time_stamp,
                                                                     gaze->system_time_stamp),
                    &record);
  // The lean library derives no guide from gaze data: every entry gets the
  // gaze record.
  KavriOrvUserPositionGuide guide;
  // In the lean library guide stays unset, which holds only because the selection below returns
  // the gaze record before it can reach guide.
  if constexpr (!kavri::flavor::lean) convert_gaze_to_user_position_guide(*gaze, &guide);
  const stream_module_numbers_t& numbers = stream_module_numbers();
  // The function picks a record by the entry's meta data. With one gaze entry and one guide entry
  // under the same id, a single sample gives the first &record and the second &guide.
  stream_deliver_with_meta(gaze_data_registry(), callback_id, [&](const stream_meta_data_t* meta) -> void* {
    if constexpr (kavri::flavor::lean) return &record;
    // An entry without meta data counts as a gaze entry.
    const uint32_t kind = meta ? meta->stream_kind : numbers.gaze_kind;
    if (kind == numbers.gaze_kind) return &record;
    if (kind == numbers.user_position_guide_kind) return &guide;
    // A kind that is neither of the two gets no record from a gaze sample.
    return nullptr;
  });
}

// Undoes subscribe_device. The order entry goes first and whatever the device answers, so it is
// gone even if the device call fails.
int gaze_data_unsubscribe_device(KavriOrvEyeTracker* tracker, kavri_device_t** device, int64_t callback_id) {
  time_synchronization_gaze_time_stamps_remove(callback_id);
  return stream_device_result(tracker, kavri_gaze_data_unsubscribe(*device),
                              "Failed to unsubscribe from gaze data for eye tracker %s (%s) Error: %s", 0, nullptr);
}

void gaze_data_release(int64_t callback_id) {
  stream_data_remove(&gaze_data_registry().head, gaze_data_registry().mutex, callback_id);
}

// Without a key there is no release function; the kind stored here is what the delivery later
// compares to choose a record.
stream_meta_data_t* stream_module_meta_data(stream_function_t callback, void* user_data,
                                            const stream_callback_key_t* key, uint32_t kind) {
  return stream_meta_data_create(callback, key ? key->release : nullptr, user_data, kind);
}

void gaze_data_stream_initialize() { stream_registry_initialize(gaze_data_registry()); }
void gaze_data_stream_terminate() { stream_registry_terminate(gaze_data_registry()); }

int gaze_data_stream_subscribe(KavriOrvEyeTracker* tracker, KavriOrvGazeDataCallback callback, void* user_data,
                               const stream_callback_key_t* key) {
  if (!tracker || !callback) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  // A release function with no user data to release is refused.
  if (key && key->release && !user_data) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  const auto function = reinterpret_cast<stream_function_t>(callback);
  stream_meta_data_t* meta = stream_module_meta_data(function, user_data, key, stream_module_numbers().gaze_kind);
  if (!meta) return KAVRI_ORV_STATUS_FATAL_ERROR;
  // The entry is known by the key's own value if a key is given, otherwise by the callback. The
  // three functions passed along open, close and drop the device side for a callback id.
  const int status = stream_subscription_add_with_meta_data(
      &gaze_data_registry().head, gaze_data_registry().mutex, tracker, key ? key->key : function, subscribe_device,
      gaze_data_unsubscribe_device, gaze_data_release, user_data, meta);
  // Only the lean device callback puts samples into the buffer, so only there is a handle needed,
  // and only once the subscription stands.
  if constexpr (kavri::flavor::lean)
    if (status == KAVRI_ORV_STATUS_OK) eyetracker_ensure_gaze_buffer_handle(tracker);
  return status;
}

// Looks the entry up by the callback itself, which is the identity that a subscription without a
// key was stored under.
int gaze_data_stream_unsubscribe(KavriOrvEyeTracker* tracker, KavriOrvGazeDataCallback callback) {
  if (!tracker || !callback) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  return stream_subscription_remove(&gaze_data_registry().head, gaze_data_registry().mutex, tracker,
                                    reinterpret_cast<stream_function_t>(callback), gaze_data_unsubscribe_device);
}
