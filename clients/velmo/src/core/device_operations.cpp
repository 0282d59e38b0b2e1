/*
 * Carries out the device operations behind stream subscriptions, properties and commands. An
 * operation checks its arguments, refuses a thread that is inside a callback, takes the API mutex,
 * checks support and then sends its PRP request through device->client. Subscriptions claim a
 * callback slot before the request and give it back if the request is refused, while a lost
 * connection keeps the slot. The slot store and the notification start and stop take no API mutex
 * themselves and rely on a caller that holds it. The calibration flag and the notification flags
 * are kept under that mutex too.
 */
#include "clients/velmo/src/core/device_operations.h"

#include "clients/velmo/src/core/device_lock.h"
#include "clients/velmo/src/core/device_support.h"

namespace {

// Calibration steps that need a running calibration: 11 to 16 and 28 to 30.
constexpr uint32_t kCalibrationStepMask = 0x7001F800u;

// Bit n of the mask stands for command n: for 12 the shift gives 0x7001F, whose lowest bit is 1,
// so a calibration must be running; for 10 that bit is 0. The bound of 31 keeps the shift within
// the 32-bit width, beyond which it would be undefined.
bool needs_calibration(prp_command_enum_t command) {
  const auto value = static_cast<uint32_t>(command);
  // Stopping is not covered by the mask's steps and is tested by name: it too makes no sense
  // without a running calibration.
  if (command == PRP_COMMAND_ENUM_CALIBRATION_STOP) return true;
  return value < 31 && ((kCalibrationStepMask >> value) & 1u) != 0;
}

// A PRP result as a kavri_error_t, logged in the calling operation's name when not 0.
kavri_error_t translate_and_log(const kavri_device_t* device, prp_error_enum_t prp_result, const char* function,
                                int line) {
  const kavri_error_t translated = kavri_error_from_prp_error_enum(prp_result);
  if (translated != KAVRI_ERROR_NO_ERROR)
    INTERNAL_LOG_FAILURE_AT(device->api, string_from_kavri_error(translated), translated, function, line);
  return translated;
}
// A macro so that __func__ and __LINE__ are those of the operation using it, not of the helper.
#define TRANSLATE_AND_LOG(device, prp_result) translate_and_log((device), (prp_result), __func__, __LINE__)

kavri_stream_slot_t& stream_slot(kavri_device_t* device, uint32_t index) { return device->callbacks.streams[index]; }

// Guards the arrays indexed by property. The unsigned cast lets one comparison reject negative
// values as well.
bool valid_property(prp_property_enum_t property) {
  return static_cast<uint32_t>(property) < PRP_PROPERTYCOUNT;
}

}  // namespace

// Receives a property's current value during a request and puts it in the initial values buffer
// instead of calling the subscriber, whose callback would otherwise run while the API mutex is
// held.
void kavri_queue_initial_value(const prp_property_union_t* value, void* user_data) {
  const auto* target = static_cast<const kavri_initial_value_target_t*>(user_data);
  notification_initial_values_buffer_add(&target->device->initial_values, target->property, value,
                                         target->for_property_callback);
}

// Narrows a translated error to the ones property operations report: not available becomes
// operation failed, a driver connection failure a plain connection failure, and codes outside the
// list, such as already subscribed, become internal.
kavri_error_t kavri_property_map_error(kavri_error_t error) {
  switch (error) {
    case KAVRI_ERROR_NO_ERROR:
    case KAVRI_ERROR_INTERNAL:
    case KAVRI_ERROR_NOT_SUPPORTED:
    case KAVRI_ERROR_CONNECTION_FAILED:
    case KAVRI_ERROR_INVALID_PARAMETER:
    case KAVRI_ERROR_OPERATION_FAILED:
    case KAVRI_ERROR_CALIBRATION_BUSY:
    case KAVRI_ERROR_CALLBACK_IN_PROGRESS:
    case KAVRI_ERROR_UNAUTHORIZED:
      return error;
    case KAVRI_ERROR_NOT_AVAILABLE:
      return KAVRI_ERROR_OPERATION_FAILED;
    case KAVRI_ERROR_CONNECTION_FAILED_DRIVER:
      return KAVRI_ERROR_CONNECTION_FAILED;
    default:
      return KAVRI_ERROR_INTERNAL;
  }
}

// ---- Slot store

kavri_error_t device_stream_subscribe(kavri_device_t* device, prp_stream_enum_t stream,
                                      kavri_generic_callback_t callback, void* user_data) {
  kavri_stream_slot_t& slot = stream_slot(device, stream);
  // Claimed before the request, so that the callback is in place when the first package arrives. A
  // slot already taken is refused without asking the runtime.
  if (!claim_slot(device, slot, kavri_stream_slot_t{callback, user_data, static_cast<uint32_t>(stream)}))
    return DEVICE_REFUSE(device, KAVRI_ERROR_ALREADY_SUBSCRIBED);
  const prp_error_enum_t result = prp_client_stream_start(device->client, stream);
  if (result == PRP_ERROR_ENUM_CONNECTION_FAILED) {
    // Kept, so that the next reconnection starts it.
    INTERNAL_LOG_KAVRI_ERROR(device->api, KAVRI_ERROR_CONNECTION_FAILED);
  } else if (result != PRP_ERROR_ENUM_NO_ERROR) {
    // Without this the slot would stay occupied and a retry would be refused as already
    // subscribed.
    release_slot(device, slot);
    return TRANSLATE_AND_LOG(device, result);
  }
  return KAVRI_ERROR_NO_ERROR;
}

// The slot is released first and stays released whatever the runtime answers, so calling again
// after an error gives not subscribed and sends nothing.
kavri_error_t device_stream_unsubscribe(kavri_device_t* device, prp_stream_enum_t stream) {
  if (!release_slot(device, stream_slot(device, stream))) return DEVICE_REFUSE(device, KAVRI_ERROR_NOT_SUBSCRIBED);
  const prp_error_enum_t result = prp_client_stream_stop(device->client, stream);
  // With the slot empty there is nothing left for a reconnection to start, so a lost connection
  // counts as success here and is merely logged.
  if (result == PRP_ERROR_ENUM_CONNECTION_FAILED) {
    INTERNAL_LOG_KAVRI_ERROR(device->api, KAVRI_ERROR_CONNECTION_FAILED);
    return KAVRI_ERROR_NO_ERROR;
  }
  return TRANSLATE_AND_LOG(device, result);
}

// Compound streams share the slot array with plain ones, shifted by
// KAVRI_DEVICE_COMPOUND_SLOT_BASE. Compound stream 2 takes slot base + 2, while the id stored in
// the slot stays 2, without the base.
kavri_error_t device_compound_stream_subscribe(kavri_device_t* device, prp_compound_stream_enum_t stream,
                                               kavri_generic_callback_t callback, void* user_data) {
  kavri_stream_slot_t& slot = stream_slot(device, KAVRI_DEVICE_COMPOUND_SLOT_BASE + stream);
  if (!claim_slot(device, slot, kavri_stream_slot_t{callback, user_data, static_cast<uint32_t>(stream)}))
    return DEVICE_REFUSE(device, KAVRI_ERROR_ALREADY_SUBSCRIBED);
  const prp_error_enum_t result = prp_client_compound_stream_start(device->client, stream);
  // A connection failure keeps the slot and returns success, as for plain streams, but writes no
  // log line.
  if (result != PRP_ERROR_ENUM_NO_ERROR && result != PRP_ERROR_ENUM_CONNECTION_FAILED) {
    release_slot(device, slot);
    return TRANSLATE_AND_LOG(device, result);
  }
  return KAVRI_ERROR_NO_ERROR;
}

kavri_error_t device_compound_stream_unsubscribe(kavri_device_t* device,
                                                 prp_compound_stream_enum_t stream) {
  // Uses the same shifted index as the subscribe; the unshifted one would release the slot of a
  // plain stream.
  if (!release_slot(device, stream_slot(device, KAVRI_DEVICE_COMPOUND_SLOT_BASE + stream)))
    return DEVICE_REFUSE(device, KAVRI_ERROR_NOT_SUBSCRIBED);
  const prp_error_enum_t result = prp_client_compound_stream_stop(device->client, stream);
  // The callback is already gone, so a lost connection leaves nothing to report to the caller.
  if (result == PRP_ERROR_ENUM_CONNECTION_FAILED) return KAVRI_ERROR_NO_ERROR;
  return TRANSLATE_AND_LOG(device, result);
}

// ---- Stream helpers

namespace {

// Takes the name as a parameter because the shared template below would otherwise log its own name
// for every helper.
kavri_error_t refuse_in(const kavri_device_t* device, kavri_error_t error, const char* function) {
  INTERNAL_LOG_FAILURE_IN(device->api, string_from_kavri_error(error), error, function);
  return error;
}

// The checks and locks every stream helper shares, then the slot operation on
// the mapped PRP id. A subscribe checks its callback first; lines name `function`.
template <class Stream, class Prp, class SlotOperation>
kavri_error_t stream_operation(const char* function, kavri_device_t* device, Stream stream, bool subscribing,
                               kavri_generic_callback_t callback, bool (*supported)(const kavri_device_t*, Stream),
                               Prp (*map)(Stream), SlotOperation slot_operation) {
  // Returned without a log line, since logging needs the device's api.
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  if (subscribing && !callback) return refuse_in(device, KAVRI_ERROR_INVALID_PARAMETER, function);
  // Tested before locking: a command's response receiver runs on a thread that already holds the
  // API mutex, and waiting for it there would never end.
  if (is_callback_in_progress(device->api)) return refuse_in(device, KAVRI_ERROR_CALLBACK_IN_PROGRESS, function);
  DeviceLock lock(device->api_mutex);
  if (!supported(device, stream)) return refuse_in(device, KAVRI_ERROR_NOT_SUPPORTED, function);
  const Prp id = map(stream);
  // The value-initialised id, 0, is the mapping's answer for a stream without a PRP counterpart of
  // this kind. It must not reach the slot operation, where it would index a real slot.
  if (id == Prp{}) return refuse_in(device, KAVRI_ERROR_INVALID_PARAMETER, function);
  const kavri_error_t result = slot_operation(id);
  // The slot operation reports under its own name; this failure line adds the name of the
  // operation the caller used.
  return result == KAVRI_ERROR_NO_ERROR ? result : refuse_in(device, result, function);
}

}  // namespace

// The lambda carries the callback and its user data to the slot store, so stream_operation needs
// to know only the mapped id.
kavri_error_t kavri_stream_subscribe(kavri_device_t* device, kavri_stream_t stream,
                                     kavri_generic_callback_t callback, void* user_data) {
  return stream_operation(__func__, device, stream, true, callback, supports_stream, prp_stream_enum_from_stream,
                          [&](prp_stream_enum_t id) { return device_stream_subscribe(device, id, callback, user_data); });
}

// Passes no callback; with subscribing false, the template does not check it.
kavri_error_t kavri_stream_unsubscribe(kavri_device_t* device, kavri_stream_t stream) {
  return stream_operation(__func__, device, stream, false, nullptr, supports_stream, prp_stream_enum_from_stream,
                          [&](prp_stream_enum_t id) { return device_stream_unsubscribe(device, id); });
}

// Internal streams use the same slots as public ones, chosen by the mapped PRP id: two streams
// that map to one id exclude each other, and the second subscribe is refused.
kavri_error_t kavri_internal_stream_subscribe(kavri_device_t* device, kavri_internal_stream_t stream,
                                              kavri_generic_callback_t callback, void* user_data) {
  return stream_operation(__func__, device, stream, true, callback, supports_internal_stream,
                          prp_stream_enum_from_internal_stream,
                          [&](prp_stream_enum_t id) { return device_stream_subscribe(device, id, callback, user_data); });
}

// Has to go through the same mapping as the internal subscribe, or it would release a different
// slot from the one claimed.
kavri_error_t kavri_internal_stream_unsubscribe(kavri_device_t* device, kavri_internal_stream_t stream) {
  return stream_operation(__func__, device, stream, false, nullptr, supports_internal_stream,
                          prp_stream_enum_from_internal_stream,
                          [&](prp_stream_enum_t id) { return device_stream_unsubscribe(device, id); });
}

// Takes the public stream id and applies the same support check as a plain subscription; the
// different mapping and slot range make it compound. A stream without a compound form ends as an
// invalid parameter.
kavri_error_t kavri_compound_stream_subscribe(kavri_device_t* device, kavri_stream_t stream,
                                              kavri_generic_callback_t callback, void* user_data) {
  return stream_operation(__func__, device, stream, true, callback, supports_stream,
                          prp_compound_stream_enum_from_stream, [&](prp_compound_stream_enum_t id) {
                            return device_compound_stream_subscribe(device, id, callback, user_data);
                          });
}

kavri_error_t kavri_compound_stream_unsubscribe(kavri_device_t* device, kavri_stream_t stream) {
  return stream_operation(__func__, device, stream, false, nullptr, supports_stream,
                          prp_compound_stream_enum_from_stream,
                          [&](prp_compound_stream_enum_t id) { return device_compound_stream_unsubscribe(device, id); });
}

// ---- Properties

kavri_error_t kavri_property_get(kavri_device_t* device, prp_property_enum_t property,
                                 prp_client_property_receiver_t receiver, void* user_data) {
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  // The receiver's user data is required as well, since the value comes back to the caller through
  // the receiver alone.
  if (!receiver || !user_data) return DEVICE_REFUSE(device, KAVRI_ERROR_INVALID_PARAMETER);
  DEVICE_REFUSE_IN_CALLBACK(device);
  DeviceLock lock(device->api_mutex);
  if (!property_get_supported(device, property)) return DEVICE_REFUSE(device, KAVRI_ERROR_NOT_SUPPORTED);
  const prp_error_enum_t result = prp_client_property_get(device->client, property, receiver, user_data);
  // The error is logged before it is narrowed: the log may say not available while the caller gets
  // operation failed.
  return kavri_property_map_error(TRANSLATE_AND_LOG(device, result));
}

kavri_error_t kavri_property_set(kavri_device_t* device, prp_property_enum_t property,
                                 const prp_property_union_t* value) {
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  if (!value) return DEVICE_REFUSE(device, KAVRI_ERROR_INVALID_PARAMETER);
  DEVICE_REFUSE_IN_CALLBACK(device);
  DeviceLock lock(device->api_mutex);
  // Reading and writing are checked separately, as a property may support one and not the other.
  if (!property_set_supported(device, property)) return DEVICE_REFUSE(device, KAVRI_ERROR_NOT_SUPPORTED);
  const prp_error_enum_t result = prp_client_property_set(device->client, property, value);
  // Narrowed like a get, so both operations report from the same set of errors.
  return kavri_property_map_error(TRANSLATE_AND_LOG(device, result));
}

kavri_error_t kavri_property_notification_start(kavri_device_t* device, prp_property_enum_t property,
                                                bool for_property_callback, bool skip_initial_value) {
  // Checked before the property is used as an index into the notification flags.
  if (!valid_property(property)) return DEVICE_REFUSE(device, KAVRI_ERROR_INVALID_PARAMETER);
  kavri_device_notification_flags_t& flags = device->notification_flags[property];
  // Lives on this stack frame, so kavri_queue_initial_value has to be run before the request
  // returns.
  kavri_initial_value_target_t target{device, property, for_property_callback};
  prp_error_enum_t result = PRP_ERROR_ENUM_NO_ERROR;
  // Two users, the notification queue and the property callback, share one PRP notification per
  // property. The first one sends the start; a second one needs at most a get for the current
  // value, and with skip_initial_value sends nothing.
  if (!flags.for_notifications && !flags.for_property_callback) {
    // A null receiver asks for the notification without its initial value.
    result = prp_client_property_notification_start(device->client, property,
                                                    skip_initial_value ? nullptr : kavri_queue_initial_value, &target);
  } else if (!skip_initial_value) {
    // The runtime notifies this property already: only its current value is new to the caller.
    result = prp_client_property_get(device->client, property, kavri_queue_initial_value, &target);
  }
  // Set whatever the result, so that the matching stop sends a PRP stop.
  (for_property_callback ? flags.for_property_callback : flags.for_notifications) = 1;
  return TRANSLATE_AND_LOG(device, result);
}

// Mirrors the start: the PRP stop goes out once neither user is left. With both flags set,
// stopping the property callback clears its flag, finds for_notifications still 1 and sends
// nothing.
kavri_error_t kavri_property_notification_stop(kavri_device_t* device, prp_property_enum_t property,
                                               bool for_property_callback) {
  if (!valid_property(property)) return DEVICE_REFUSE(device, KAVRI_ERROR_INVALID_PARAMETER);
  kavri_device_notification_flags_t& flags = device->notification_flags[property];
  (for_property_callback ? flags.for_property_callback : flags.for_notifications) = 0;
  if (flags.for_notifications || flags.for_property_callback) {
    // Drops values queued for this user and not yet delivered; those meant for the other user
    // stay, as the flag is part of the key.
    notification_initial_values_buffer_remove(&device->initial_values, property, for_property_callback);
    return KAVRI_ERROR_NO_ERROR;
  }
  const prp_error_enum_t result = prp_client_property_notification_stop(device->client, property);
  // Done before the answer is translated, so that queued values go even when the stop failed.
  notification_initial_values_buffer_remove(&device->initial_values, property, for_property_callback);
  return TRANSLATE_AND_LOG(device, result);
}

kavri_error_t kavri_property_subscribe(kavri_device_t* device, prp_property_enum_t property,
                                       kavri_generic_callback_t callback, void* user_data) {
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  if (!callback) return DEVICE_REFUSE(device, KAVRI_ERROR_INVALID_PARAMETER);
  DEVICE_REFUSE_IN_CALLBACK(device);
  DeviceLock api_lock(device->api_mutex);
  // The range check has to pass before the property indexes the callback slots below.
  if (!property_notification_supported(device, property) || !valid_property(property))
    return DEVICE_REFUSE(device, KAVRI_ERROR_NOT_SUPPORTED);
  kavri_callback_slot_t& slot = device->callbacks.properties[property];
  // The slot is filled before the start, so the initial value queued by the start already has a
  // callback to go to.
  if (!claim_slot(device, slot, kavri_callback_slot_t{callback, user_data}))
    return DEVICE_REFUSE(device, KAVRI_ERROR_ALREADY_SUBSCRIBED);
  const kavri_error_t result = kavri_property_notification_start(device, property, true, false);
  // A connection failure keeps both slot and flag, and the subscription counts as made.
  if (result != KAVRI_ERROR_NO_ERROR && result != KAVRI_ERROR_CONNECTION_FAILED) {
    release_slot(device, slot);
    // No callback is kept, so no unsubscribe will ever send the stop that
    // the start's flag stands for: send it now, so that a retry starts anew.
    kavri_property_notification_stop(device, property, true);
    // Reports the error of the start; the result of the clean-up stop is ignored.
    return DEVICE_REFUSE(device, result);
  }
  return KAVRI_ERROR_NO_ERROR;
}

kavri_error_t kavri_property_unsubscribe(kavri_device_t* device, prp_property_enum_t property) {
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  DEVICE_REFUSE_IN_CALLBACK(device);
  DeviceLock api_lock(device->api_mutex);
  if (!property_notification_supported(device, property) || !valid_property(property))
    return DEVICE_REFUSE(device, KAVRI_ERROR_NOT_SUPPORTED);
  // Releasing first ends deliveries to the callback even if the stop below fails; an empty slot is
  // refused and leaves the flags alone.
  if (!release_slot(device, device->callbacks.properties[property]))
    return DEVICE_REFUSE(device, KAVRI_ERROR_NOT_SUBSCRIBED);
  const kavri_error_t result = kavri_property_notification_stop(device, property, true);
  // A lost connection is success here, because the callback and the flag are already cleared on
  // this side.
  if (result == KAVRI_ERROR_CONNECTION_FAILED || result == KAVRI_ERROR_NO_ERROR) return KAVRI_ERROR_NO_ERROR;
  return DEVICE_REFUSE(device, result);
}

// ---- Commands

kavri_error_t kavri_command(kavri_device_t* device, prp_command_enum_t command,
                            const prp_command_request_union_t* request,
                            prp_client_command_receiver_t receiver, void* user_data) {
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  DEVICE_REFUSE_IN_CALLBACK(device);
  DeviceLock lock(device->api_mutex);
  if (!command_supported(device, command)) return DEVICE_REFUSE(device, KAVRI_ERROR_NOT_SUPPORTED);
  // Answered from the device's own flag without a request. The API mutex covers both this test and
  // the update below, so two threads cannot both start a calibration.
  if (command == PRP_COMMAND_ENUM_CALIBRATION_START && device->calibrating)
    return DEVICE_REFUSE(device, KAVRI_ERROR_CALIBRATION_ALREADY_STARTED);
  if (needs_calibration(command) && !device->calibrating)
    return DEVICE_REFUSE(device, KAVRI_ERROR_CALIBRATION_NOT_STARTED);
  // The response receiver runs on this thread: what it calls is refused with 16.
  prp_error_enum_t result;
  {
    // Confined to the request, so the thread counts as inside a callback no longer than the
    // receiver can run.
    CallbackInProgress flag(device->api);
    result = prp_client_command(device->client, command, request, receiver, user_data);
  }
  // Returns before the flag is touched: after a failed start the device still counts as not
  // calibrating, and after a failed stop it still counts as calibrating, so the stop can be
  // repeated.
  if (result != PRP_ERROR_ENUM_NO_ERROR) return TRANSLATE_AND_LOG(device, result);
  if (command == PRP_COMMAND_ENUM_CALIBRATION_START) device->calibrating = 1;
  if (command == PRP_COMMAND_ENUM_CALIBRATION_STOP) device->calibrating = 0;
  return KAVRI_ERROR_NO_ERROR;
}

#if !KAVRI_LEAN
// Runs the caller's operation directly on the legacy tracker's module, bypassing the PRP client
// but under the same callback check and API mutex as the other operations.
kavri_error_t kavri_perform_with_legacy_vlp_platmod(kavri_device_t* device,
                                                    kavri_legacy_operation_t operation, void* context) {
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  if (!operation) return DEVICE_REFUSE(device, KAVRI_ERROR_INVALID_PARAMETER);
  DEVICE_REFUSE_IN_CALLBACK(device);
  DeviceLock lock(device->api_mutex);
  // Without a legacy module, as on a device opened by a PRP URL, there is nothing to operate on.
  if (!device->legacy_module) return DEVICE_REFUSE(device, KAVRI_ERROR_NOT_SUPPORTED);
  // Listings and the diagnostics data reach their receivers on this thread,
  // with the API mutex held: a device call from one is refused with 16
  // instead of waiting on that mutex forever.
  CallbackInProgress flag(device->api);
  // The operation finishes before the locals are destroyed, and they go in reverse order: the
  // callback flag is cleared first, then the API mutex is unlocked.
  return operation(device->legacy_module, context);
}
#endif
