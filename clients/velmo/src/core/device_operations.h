// The generic operations every exported stream, property and command
// operation is a thin wrapper around: argument and thread checks, the support
// check against the connect response, the device's locks, the PRP request,
// the translation and logging of its result, and the device's record of what
// is subscribed (stream slots, property callbacks, notification flags and
// the calibrating flag).
//
// Checks, in order: a null device gives 8 without a log line; a named null
// argument 8; a thread inside a callback of the device's API context 16; an
// item the device does not offer 3. Every refusal but the first is logged.
// Lock order: API mutex, callback mutex, initial-values queue mutex.
#pragma once

#include "clients/velmo/src/core/device_lock.h"
#include "clients/velmo/src/core/internal_device.h"
#include "clients/velmo/src/core/internal_logging.h"

// The property receiver that queues a value as the initial value of one
// property for one kind; its user data is a kavri_initial_value_target_t.
typedef struct kavri_initial_value_target_t {
  kavri_device_t* device;
  prp_property_enum_t property;
  bool for_property_callback;
} kavri_initial_value_target_t;
void kavri_queue_initial_value(const prp_property_union_t* value, void* user_data);

// The translation the property read and write apply after logging.
kavri_error_t kavri_property_map_error(kavri_error_t error);

kavri_error_t kavri_stream_subscribe(kavri_device_t* device, kavri_stream_t stream, kavri_generic_callback_t callback,
                                     void* user_data);
kavri_error_t kavri_stream_unsubscribe(kavri_device_t* device, kavri_stream_t stream);
kavri_error_t kavri_internal_stream_subscribe(kavri_device_t* device, kavri_internal_stream_t stream,
                                              kavri_generic_callback_t callback, void* user_data);
kavri_error_t kavri_internal_stream_unsubscribe(kavri_device_t* device, kavri_internal_stream_t stream);
kavri_error_t kavri_compound_stream_subscribe(kavri_device_t* device, kavri_stream_t stream,
                                              kavri_generic_callback_t callback, void* user_data);
kavri_error_t kavri_compound_stream_unsubscribe(kavri_device_t* device, kavri_stream_t stream);

// The receiver runs before the call returns, with the value.
kavri_error_t kavri_property_get(kavri_device_t* device, prp_property_enum_t property,
                                 prp_client_property_receiver_t receiver, void* user_data);
kavri_error_t kavri_property_set(kavri_device_t* device, prp_property_enum_t property,
                                 const prp_property_union_t* value);
kavri_error_t kavri_property_subscribe(kavri_device_t* device, prp_property_enum_t property,
                                       kavri_generic_callback_t callback, void* user_data);
kavri_error_t kavri_property_unsubscribe(kavri_device_t* device, prp_property_enum_t property);

// Calibration-gated command; the response receiver runs on this thread with
// the callback-in-progress flag set.
kavri_error_t kavri_command(kavri_device_t* device, prp_command_enum_t command,
                            const prp_command_request_union_t* request, prp_client_command_receiver_t receiver,
                            void* user_data);

// Shared start and stop of a property's PRP notification; no checks, no
// locks of their own (the callers hold the API mutex).
kavri_error_t kavri_property_notification_start(kavri_device_t* device, prp_property_enum_t property,
                                                bool for_property_callback, bool skip_initial_value);
kavri_error_t kavri_property_notification_stop(kavri_device_t* device, prp_property_enum_t property,
                                               bool for_property_callback);

#if KAVRI_LEAN
// True when the device lists a notifiable property that reaches the
// notifications callback (not one served by its own property callback).
bool kavri_notifications_supported(kavri_device_t* device);
#endif

#if !KAVRI_LEAN
// A legacy-only operation with the device's platform module, under the API
// mutex and with the calling thread's callback flag set (receivers it calls
// cannot re-enter the device); a device without one gives 3.
typedef kavri_error_t (*kavri_legacy_operation_t)(platmod_t* module, void* context);
kavri_error_t kavri_perform_with_legacy_vlp_platmod(kavri_device_t* device, kavri_legacy_operation_t operation,
                                                    void* context);
#endif

// The slot store (see claim_slot); the callers hold the API mutex.
kavri_error_t device_stream_subscribe(kavri_device_t* device, prp_stream_enum_t stream,
                                      kavri_generic_callback_t callback, void* user_data);
kavri_error_t device_stream_unsubscribe(kavri_device_t* device, prp_stream_enum_t stream);
kavri_error_t device_compound_stream_subscribe(kavri_device_t* device, prp_compound_stream_enum_t stream,
                                               kavri_generic_callback_t callback, void* user_data);
kavri_error_t device_compound_stream_unsubscribe(kavri_device_t* device, prp_compound_stream_enum_t stream);

// A subscription fills its callback slot under the callback mutex before its
// start request and empties it again when the start fails; an unsubscription
// empties it before its stop request. No round trip to the service runs under
// the callback mutex, which every delivery takes, so the streams already
// running keep flowing meanwhile; the API mutex, held by the caller, keeps
// other subscribers out. A package that follows the start closely finds its
// callback, and none reaches a callback once its unsubscription has begun.
// False when the slot is taken (or, for release, was empty).
template <class Slot>
bool claim_slot(kavri_device_t* device, Slot& slot, const Slot& value) {
  DeviceLock lock(device->callback_mutex);
  if (slot.function) return false;
  slot = value;
  return true;
}
template <class Slot>
bool release_slot(kavri_device_t* device, Slot& slot) {
  DeviceLock lock(device->callback_mutex);
  const bool was_set = slot.function != nullptr;
  slot = Slot{};
  return was_set;
}

// Logs a refusal in the calling function's name and gives it back.
#define DEVICE_REFUSE(device, error) (INTERNAL_LOG_KAVRI_ERROR((device)->api, (error)), (error))
// Leaves the calling function with 16, logged, on a thread inside a callback.
#define DEVICE_REFUSE_IN_CALLBACK(device)                              \
  do {                                                                 \
    if (is_callback_in_progress((device)->api))                        \
      return DEVICE_REFUSE(device, KAVRI_ERROR_CALLBACK_IN_PROGRESS);  \
  } while (0)
