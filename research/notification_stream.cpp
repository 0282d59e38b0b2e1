// Notifications: the device's (repeats of a PRP tracker dropped, converted
// to the library's numbering) and the research layer's own, with the host
// clock's time stamp; type 11 is never delivered.
#include <cstring>

#include "clients/velmo/src/core/device_support.h"
#include "research/eyetracker.h"
#include "research/eyetracker_stream_buffer.h"
#include "research/research_flavor.h"
#include "research/kavri_orv_internal.h"
#include "research/kavri_threads_lock.h"
#include "research/stream_conversions.h"
#include "research/stream_modules.h"
#include "research/stream_pump_buffered.h"

namespace {

stream_registry_t registry;

constexpr int32_t never_delivered = 11;
constexpr int prp_protocol = 2;

void deliver(KavriOrvNotification* notification, int64_t callback_id) {
  if (kavri_system_clock(kavri_orv_get_api(), &notification->system_time_stamp) != KAVRI_ERROR_NO_ERROR) {
    notification->system_time_stamp = 0;
    log_message(0, "Failed to get system time stamp in notification callback!");
  }
  if (notification->notification_type == never_delivered) return;
  stream_deliver(registry, callback_id, notification);
}

// A PRP tracker repeats the values it already told; each new one is kept.
bool is_repeat(KavriOrvEyeTracker* tracker, const kavri_notification_t& notification) {
  switch (notification.type) {
    case KAVRI_NOTIFICATION_TYPE_CALIBRATION_ID_CHANGED:
      if (eyetracker_get_calibration_id(tracker) == static_cast<int>(notification.value.uint_value)) return true;
      eyetracker_set_calibration_id(tracker, static_cast<int>(notification.value.uint_value));
      return false;
    case KAVRI_NOTIFICATION_TYPE_DISPLAY_AREA_CHANGED: {
      kavri_display_area_t stored{};
      eyetracker_get_display_area(tracker, &stored);
      if (!std::memcmp(&stored, &notification.value.display_area, sizeof stored)) return true;
      eyetracker_set_display_area(tracker, &notification.value.display_area);
      return false;
    }
    case KAVRI_NOTIFICATION_TYPE_CALIBRATION_STATE_CHANGED:
      if (eyetracker_get_calibration_state(tracker) == static_cast<int>(notification.value.state)) return true;
      eyetracker_set_calibration_state(tracker, static_cast<int>(notification.value.state));
      return false;
    default:
      return false;
  }
}

void device_callback(const kavri_notification_t* notification, void* user_data) {
  const int64_t id = stream_user_data_as_id(user_data);
  if constexpr (kavri::flavor::lean) {
    if (KavriOrvEyeTracker* tracker = stream_get_callback_eyetracker(&registry.head, registry.mutex, id))
      eyetracker_notification_buffer_put(tracker, notification, user_data);
    return;
  }
  notification_callback_ve_buffered(notification, id);
}

void internal_callback(KavriOrvNotification* notification, int32_t key) { deliver(notification, key); }

// The internal callback goes with the last unsubscription (on the caller's
// thread) or the release: it is added only while the record of its id is
// there, under the registry's lock, so a subscription withdrawn before this
// task ran leaves nothing behind.
void add_internal_callback(KavriOrvEyeTracker* tracker, int64_t callback_id) {
  KavriMutexLock lock(registry.mutex);
  if (stream_get_callback_eyetracker(&registry.head, nullptr, callback_id) != tracker) return;
  add_internal_notification_callback(static_cast<int32_t>(callback_id), tracker, internal_callback);
}

int subscribe_device(KavriOrvEyeTracker* tracker, kavri_device_t** device, int64_t callback_id) {
  add_internal_callback(tracker, callback_id);
  // What a read cannot tell keeps the tracker's previous value.
  // Only states the device has are asked, so a device without them logs no failure.
  uint32_t value = 0;
  if (state_supported(*device, KAVRI_STATE_CALIBRATION_ID) &&
      kavri_get_state_uint32(*device, KAVRI_STATE_CALIBRATION_ID, &value) == KAVRI_ERROR_NO_ERROR)
    eyetracker_set_calibration_id(tracker, static_cast<int>(value));
  if (state_supported(*device, KAVRI_STATE_CALIBRATION_ACTIVE) &&
      kavri_get_state_bool(*device, KAVRI_STATE_CALIBRATION_ACTIVE, &value) == KAVRI_ERROR_NO_ERROR)
    eyetracker_set_calibration_state(tracker, static_cast<int>(value));
  kavri_display_area_t area{};
  if (kavri_get_display_area(*device, &area) == KAVRI_ERROR_NO_ERROR) eyetracker_set_display_area(tracker, &area);
  return stream_device_result(
      tracker, kavri_notifications_subscribe(*device, device_callback, stream_id_as_user_data(callback_id)),
      "Failed to subscribe to notifications for eye tracker %s (%s) Error: %s",
      stream_module_numbers().notification_source, "Failed to subscribe to notifications.");
}

int unsubscribe_device(KavriOrvEyeTracker* tracker, kavri_device_t** device, int64_t) {
  return stream_device_result(tracker, kavri_notifications_unsubscribe(*device),
                              "Failed to unsubscribe from notifications for eye tracker %s (%s) Error: %s", 0,
                              nullptr);
}

void release(int64_t callback_id) {
  stream_data_remove(&registry.head, registry.mutex, callback_id);
  remove_internal_notification_callback(static_cast<int32_t>(callback_id));
}

}  // namespace

// A notification whose subscription has gone finds no tracker: the lean
// library still converts it (and finds no callback), the full one stops.
void notification_callback_ve_buffered(const kavri_notification_t* notification, int64_t callback_id) {
  KavriOrvEyeTracker* tracker = stream_get_callback_eyetracker(&registry.head, registry.mutex, callback_id);
  if (!tracker && !kavri::flavor::lean) return;
  if (tracker && eyetracker_running_protocol(tracker) == prp_protocol && is_repeat(tracker, *notification)) return;
  KavriOrvNotification record;
  convert_ve_notification(*notification, &record);
  deliver(&record, callback_id);
}

void notification_stream_initialize() { stream_registry_initialize(registry); }
void notification_stream_terminate() { stream_registry_terminate(registry); }

int notification_stream_subscribe(KavriOrvEyeTracker* tracker, KavriOrvNotificationCallback callback,
                                  void* user_data) {
  if (!tracker || !callback) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  const int status = stream_subscription_add(&registry.head, registry.mutex, tracker,
                                             reinterpret_cast<stream_function_t>(callback), subscribe_device,
                                             unsubscribe_device, release, user_data);
  if constexpr (kavri::flavor::lean)
    if (status == KAVRI_ORV_STATUS_OK) eyetracker_ensure_notification_buffer_handle(tracker);
  return status;
}

int notification_stream_unsubscribe(KavriOrvEyeTracker* tracker, KavriOrvNotificationCallback callback) {
  if (!tracker || !callback) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  // The lookup gives -1 for a tracker without a record: the last
  // unsubscription takes the tracker's internal notification callback along.
  const int64_t before = stream_get_callback_id(&registry.head, registry.mutex, tracker);
  const int status = stream_subscription_remove(&registry.head, registry.mutex, tracker,
                                                reinterpret_cast<stream_function_t>(callback), unsubscribe_device);
  if (before != -1 && stream_get_callback_id(&registry.head, registry.mutex, tracker) != before)
    remove_internal_notification_callback(static_cast<int32_t>(before));
  return status;
}
