// The notifications subscription: one callback per device, fed by the PRP
// notifications of every property the device lists as notifiable, except
// those that reach the application through their own property callbacks.
#include "kavri/kavri_subscriptions.h"

#include "clients/velmo/src/core/device_lock.h"
#include "clients/velmo/src/core/device_operations.h"
#include "clients/velmo/src/core/prp_lists.h"
#include "flavor/flavor.h"
#if !KAVRI_LEAN
#include "clients/velmo/src/core/legacy_vlp/platmod_stream_subscriptions.h"
#endif

namespace {

uint32_t listed_count(const kavri_device_t* device) {
  const uint32_t count = device->connect_response.property_notification_count;
  return count < PRP_CONNECT_PROPERTY_CAPACITY ? count : PRP_CONNECT_PROPERTY_CAPACITY;
}

prp_property_enum_t listed(const kavri_device_t* device, uint32_t index) {
  return device->connect_response.property_notifications[index];
}

bool for_notifications(prp_property_enum_t property) {
  return property != static_cast<prp_property_enum_t>(0) && !internal_notification_is_implemented_as_property(property);
}

// Withdraws what a failed subscription started, up to and including the
// property whose start failed: no callback is kept, so no unsubscribe would
// ever send the stop its flag stands for, and a retry must start it anew.
void roll_back(kavri_device_t* device, uint32_t failed) {
  for (uint32_t i = 0; i <= failed; ++i) {
    const prp_property_enum_t property = listed(device, i);
    if (for_notifications(property) && static_cast<uint32_t>(property) < PRP_PROPERTYCOUNT)
      kavri_property_notification_stop(device, property, false);
  }
}

}  // namespace

#if KAVRI_LEAN
bool kavri_notifications_supported(kavri_device_t* device) {
  for (uint32_t i = 0; i < listed_count(device); ++i)
    if (for_notifications(listed(device, i))) return true;
  return false;
}
#endif

KAVRI_EXPORT kavri_error_t kavri_notifications_subscribe(kavri_device_t* device,
                                                         kavri_notifications_callback_t callback, void* user_data) KAVRI_NOEXCEPT {
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  if (!callback) return DEVICE_REFUSE(device, KAVRI_ERROR_INVALID_PARAMETER);
  DEVICE_REFUSE_IN_CALLBACK(device);
  DeviceLock api_lock(device->api_mutex);
#if KAVRI_LEAN
  if (!kavri_notifications_supported(device)) return DEVICE_REFUSE(device, KAVRI_ERROR_NOT_SUPPORTED);
#endif
  kavri_callback_slot_t& slot = device->callbacks.notifications;
  if (!claim_slot(device, slot,
                  kavri_callback_slot_t{reinterpret_cast<kavri_generic_callback_t>(callback), user_data}))
    return DEVICE_REFUSE(device, KAVRI_ERROR_ALREADY_SUBSCRIBED);
  // A legacy device reports its current state through its own module, which
  // also delivers the notifications of its own (track box, power save,
  // enabled eye, face type).
#if KAVRI_LEAN
  constexpr bool skip_initial_value = false;
#else
  platmod_t* module = device->legacy_module;
  const bool skip_initial_value = module != nullptr;
  if (module) {
    const kavri_error_t legacy = platmod_vlp_notifications_subscribe(module, callback, user_data);
    if (legacy != KAVRI_ERROR_NO_ERROR) {
      INTERNAL_LOG_KAVRI_ERROR(device->api, legacy);
      // A tracker out of reach comes back with the reconnection.
      if (legacy == KAVRI_ERROR_CONNECTION_FAILED) return KAVRI_ERROR_NO_ERROR;
      release_slot(device, slot);
      return DEVICE_REFUSE(device, legacy);
    }
  }
#endif
  bool started = false;
  for (uint32_t i = 0; i < listed_count(device); ++i) {
    const prp_property_enum_t property = listed(device, i);
    if (!for_notifications(property)) continue;
    started = true;
    const kavri_error_t result = kavri_property_notification_start(device, property, false, skip_initial_value);
    // A runtime out of reach gets every notification back at the reconnection.
    if (result == KAVRI_ERROR_NO_ERROR || result == KAVRI_ERROR_CONNECTION_FAILED) continue;
    release_slot(device, slot);
#if !KAVRI_LEAN
    if (module) {
      const kavri_error_t withdrawn = platmod_vlp_notifications_unsubscribe(module);
      if (withdrawn != KAVRI_ERROR_NO_ERROR) INTERNAL_LOG_KAVRI_ERROR(device->api, withdrawn);
    }
#endif
    roll_back(device, i);
    // The device listed a property it then does not offer.
    if (result == KAVRI_ERROR_NOT_SUPPORTED) return DEVICE_REFUSE(device, KAVRI_ERROR_INTERNAL);
    return DEVICE_REFUSE(device, result);
  }
  if (started) return KAVRI_ERROR_NO_ERROR;
  release_slot(device, slot);
  return DEVICE_REFUSE(device, KAVRI_ERROR_NOT_SUPPORTED);
}

KAVRI_EXPORT kavri_error_t kavri_notifications_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT {
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  DEVICE_REFUSE_IN_CALLBACK(device);
  DeviceLock api_lock(device->api_mutex);
#if KAVRI_LEAN
  if (!kavri_notifications_supported(device)) return DEVICE_REFUSE(device, KAVRI_ERROR_NOT_SUPPORTED);
#endif
#if !KAVRI_LEAN
  // The module's answer does not matter: the device's slot decides.
  if (device->legacy_module) platmod_vlp_notifications_unsubscribe(device->legacy_module);
#endif
  if (!release_slot(device, device->callbacks.notifications)) return DEVICE_REFUSE(device, KAVRI_ERROR_NOT_SUBSCRIBED);
  for (uint32_t i = 0; i < listed_count(device); ++i) {
    if (!for_notifications(listed(device, i))) continue;
    const kavri_error_t stopped = kavri_property_notification_stop(device, listed(device, i), false);
    // The lean library names every failing stop; the full one a lost connection only.
    if (stopped == KAVRI_ERROR_CONNECTION_FAILED || (kavri::flavor::lean && stopped != KAVRI_ERROR_NO_ERROR))
      INTERNAL_LOG_KAVRI_ERROR(device->api, stopped);
  }
  return KAVRI_ERROR_NO_ERROR;
}
