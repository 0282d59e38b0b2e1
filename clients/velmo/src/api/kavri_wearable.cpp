// Head-mounted devices: foveated gaze, the consumer and advanced wearable
// records, and the lens configuration.
//
// A device that offers only the older wearable compound stream (1) feeds both
// records from it: the stream is started by the first of the two records to
// be subscribed and stopped when the second is unsubscribed. The slots then
// carry stream id 1, so a reconnection restarts that stream for them.
#include "kavri/kavri_subscriptions.h"

#include <cstring>

#include "clients/velmo/src/api/subscription_wrapper.h"
#include "clients/velmo/src/core/device_lock.h"
#include "clients/velmo/src/core/device_operations.h"
#include "clients/velmo/src/core/device_support.h"

// This stream has no fallback: unlike the two records below, it is not fed from the older compound
// stream.
STREAM_PAIR(wearable_foveated_gaze, stream, KAVRI_STREAM_WEARABLE_FOVEATED_GAZE,
            kavri_wearable_foveated_gaze_callback_t)

namespace {

// Describes one of the two records, so that subscribing and unsubscribing are written once for
// both. The two slots point at each other, which lets either record see whether the other still
// needs the shared stream.
struct WearableRecord {
  kavri_stream_t stream;           // the public stream of the record
  prp_compound_stream_enum_t own;  // the record's own compound stream
  uint32_t slot;                   // its slot, also when fed by compound stream 1
  uint32_t other_slot;             // the other record's slot
};

// Slot numbers are the base plus the number of the record's own compound stream. Both records
// therefore keep separate slots even while one stream feeds them.
constexpr uint32_t kConsumerSlot = KAVRI_DEVICE_COMPOUND_SLOT_BASE + PRP_COMPOUND_STREAM_ENUM_WEARABLE_CONSUMER;
constexpr uint32_t kAdvancedSlot = KAVRI_DEVICE_COMPOUND_SLOT_BASE + PRP_COMPOUND_STREAM_ENUM_WEARABLE_ADVANCED;
// The last two values are swapped between the two constants. Were both records to name the same
// `other_slot`, one of them would stop the stream while the other still uses it.
constexpr WearableRecord kConsumer{KAVRI_STREAM_WEARABLE_CONSUMER, PRP_COMPOUND_STREAM_ENUM_WEARABLE_CONSUMER,
                                   kConsumerSlot, kAdvancedSlot};
constexpr WearableRecord kAdvanced{KAVRI_STREAM_WEARABLE_ADVANCED, PRP_COMPOUND_STREAM_ENUM_WEARABLE_ADVANCED,
                                   kAdvancedSlot, kConsumerSlot};

// The record's own stream has priority, so the older one is used only where the own one is
// missing. A device with neither gives false and takes the generic path, as does a device with
// both.
bool fed_by_older_stream(const kavri_device_t* device, const WearableRecord& record) {
  return !supports_compound_stream_internal(device, record.own) &&
         supports_compound_stream_internal(device, PRP_COMPOUND_STREAM_ENUM_WEARABLE);
}

// The client's error codes are a separate enumeration, so they are translated before they can be
// logged and returned as the library's own.
kavri_error_t translated_and_logged(kavri_device_t* device, prp_error_enum_t result, const char* function) {
  return wrapper_result(device, kavri_error_from_prp_error_enum(result), function);
}

// Follows two paths: with the record's own stream everything is left to the generic subscription,
// otherwise the slot and the older stream are handled here.
kavri_error_t wearable_subscribe(kavri_device_t* device, const WearableRecord& record,
                                 kavri_generic_callback_t callback, void* user_data, const char* function) {
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  if (!fed_by_older_stream(device, record))
    return wrapper_result(device, kavri_compound_stream_subscribe(device, record.stream, callback, user_data),
                          function);
  // From here on the generic helper is not involved, so its work, namely the argument check, the
  // callback check, the lock and the slot, has to be done in this function.
  if (!callback) return wrapper_result(device, KAVRI_ERROR_INVALID_PARAMETER, function);
  // Tested before the lock, so a call made from within a callback is refused without waiting for
  // the mutex.
  if (is_callback_in_progress(device->api)) return wrapper_result(device, KAVRI_ERROR_CALLBACK_IN_PROGRESS, function);
  DeviceLock api_lock(device->api_mutex);
  kavri_stream_slot_t& slot = device->callbacks.streams[record.slot];
  // The slot is claimed before the start, so a record that arrives as soon as the stream runs
  // already finds its callback. The third value is the older stream's id and not `record.own`.
  if (!claim_slot(device, slot, kavri_stream_slot_t{callback, user_data, PRP_COMPOUND_STREAM_ENUM_WEARABLE}))
    return wrapper_result(device, KAVRI_ERROR_ALREADY_SUBSCRIBED, function);
  // The start is requested for each record. Say the consumer record is first and gets no error;
  // the advanced one then gets "already subscribed", which is a success because its slot is
  // filled. A failed connection also keeps the slot, since the reconnection restarts the stream
  // from it.
  const prp_error_enum_t result = prp_client_compound_stream_start(device->client, PRP_COMPOUND_STREAM_ENUM_WEARABLE);
  // Already subscribed: the other record runs the stream.
  if (result == PRP_ERROR_ENUM_NO_ERROR || result == PRP_ERROR_ENUM_CONNECTION_FAILED ||
      result == PRP_ERROR_ENUM_ALREADY_SUBSCRIBED)
    return KAVRI_ERROR_NO_ERROR;
  // Without this the slot would stay taken, and a retry would be refused as already subscribed
  // although no stream runs.
  release_slot(device, slot);
  return translated_and_logged(device, result, function);
}

// The path is chosen by the same test as in wearable_subscribe, so a record is released the way it
// was claimed as long as the device's support stays the same.
kavri_error_t wearable_unsubscribe(kavri_device_t* device, const WearableRecord& record, const char* function) {
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  if (!fed_by_older_stream(device, record))
    return wrapper_result(device, kavri_compound_stream_unsubscribe(device, record.stream), function);
  if (is_callback_in_progress(device->api)) return wrapper_result(device, KAVRI_ERROR_CALLBACK_IN_PROGRESS, function);
  DeviceLock api_lock(device->api_mutex);
  // The record's own slot is emptied first. With both records subscribed, the first unsubscription
  // ends at the check of the other slot and leaves the stream running; the second finds that slot
  // empty and goes on to the stop.
  if (!release_slot(device, device->callbacks.streams[record.slot]))
    return wrapper_result(device, KAVRI_ERROR_NOT_SUBSCRIBED, function);
  // Only this thread changes slots (the API mutex), so the other one reads still.
  if (device->callbacks.streams[record.other_slot].function) return KAVRI_ERROR_NO_ERROR;
  const prp_error_enum_t result = prp_client_compound_stream_stop(device->client, PRP_COMPOUND_STREAM_ENUM_WEARABLE);
  // With the connection lost there is no stream left to stop, and the emptied slot no longer asks
  // for a restart, so this counts as success.
  if (result == PRP_ERROR_ENUM_CONNECTION_FAILED) return KAVRI_ERROR_NO_ERROR;
  // The slot is already free at this point, so the subscription is over even when the stop reports
  // another error.
  return translated_and_logged(device, result, function);
}

// ---- Lens configuration: property 10 (six floats) and 23 (twelve values).

void receive_lens_configuration(const prp_property_union_t* value, void* out) {
  // The first lens is the left one and the second the right one, as in
  // kavri_set_lens_configuration. The structure is filled by position, so the order of its fields
  // matters: left x, y, z, then right x, y, z.
  const prp_property_point3_t* lenses = value->lens_configuration.lenses;
  *static_cast<kavri_lens_configuration_t*>(out) =
      kavri_lens_configuration_t{lenses[0].x, lenses[0].y, lenses[0].z, lenses[1].x, lenses[1].y, lenses[1].z};
}

void receive_lens_configuration_extended(const prp_property_union_t* value, void* out) {
  // A plain byte copy whose size is taken from the property's array. The public array must have
  // the same element type and count, or the values would be shifted or overrun.
  std::memcpy(static_cast<kavri_lens_configuration_extended_t*>(out)->values, value->lens_configuration_extended.values,
              sizeof value->lens_configuration_extended.values);
}

kavri_error_t get_property(kavri_device_t* device, prp_property_enum_t property,
                           prp_client_property_receiver_t receiver, void* out, const char* function) {
  // A null device is returned without a log entry, because logging needs the device.
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  return wrapper_result(device, kavri_property_get(device, property, receiver, out), function);
}

kavri_error_t set_property(kavri_device_t* device, prp_property_enum_t property, const prp_property_union_t* value,
                           const char* function) {
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  return wrapper_result(device, kavri_property_set(device, property, value), function);
}

// Answers whether the property can be written, without writing it. The value goes to `out`, and
// the returned error tells only whether the question could be answered.
kavri_error_t writable(kavri_device_t* device, prp_property_enum_t property, uint32_t* out, const char* function) {
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  if (!out) return wrapper_result(device, KAVRI_ERROR_INVALID_PARAMETER, function);
  if (is_callback_in_progress(device->api)) return wrapper_result(device, KAVRI_ERROR_CALLBACK_IN_PROGRESS, function);
  // The lock is held while the support is looked up and is released by its destructor on return.
  DeviceLock api_lock(device->api_mutex);
  *out = property_set_supported(device, property) ? 1 : 0;
  // A property that cannot be written is no error: the caller gets success with 0 in `out`, and 1
  // when it is writable.
  return KAVRI_ERROR_NO_ERROR;
}

}  // namespace

KAVRI_EXPORT kavri_error_t kavri_wearable_consumer_data_subscribe(kavri_device_t* device,
                                                                  kavri_wearable_consumer_data_callback_t callback,
                                                                  void* user_data) KAVRI_NOEXCEPT {
  // generic_callback erases the type, so the pairing of this callback type with kConsumer is not
  // checked by the compiler; kAdvanced goes with the advanced callback in the same way.
  return wearable_subscribe(device, kConsumer, generic_callback(callback), user_data, __func__);
}

KAVRI_EXPORT kavri_error_t kavri_wearable_consumer_data_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT {
  // The constant must be the one used for subscribing, because it decides which slot is emptied.
  return wearable_unsubscribe(device, kConsumer, __func__);
}

KAVRI_EXPORT kavri_error_t kavri_wearable_advanced_data_subscribe(kavri_device_t* device,
                                                                  kavri_wearable_advanced_data_callback_t callback,
                                                                  void* user_data) KAVRI_NOEXCEPT {
  return wearable_subscribe(device, kAdvanced, generic_callback(callback), user_data, __func__);
}

KAVRI_EXPORT kavri_error_t kavri_wearable_advanced_data_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT {
  return wearable_unsubscribe(device, kAdvanced, __func__);
}

KAVRI_EXPORT kavri_error_t kavri_get_lens_configuration(kavri_device_t* device,
                                                        kavri_lens_configuration_t* lens_configuration) KAVRI_NOEXCEPT {
  return get_property(device, PRP_PROPERTY_ENUM_LENS_CONFIGURATION, receive_lens_configuration, lens_configuration,
                      __func__);
}

KAVRI_EXPORT kavri_error_t kavri_set_lens_configuration(kavri_device_t* device,
                                                        const kavri_lens_configuration_t* lens_configuration) KAVRI_NOEXCEPT {
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  // Both pointers are tested here because the fields are read before set_property runs; its own
  // device check would come too late for the log call on this line.
  if (!lens_configuration) return wrapper_result(device, KAVRI_ERROR_INVALID_PARAMETER, __func__);
  prp_property_union_t value{};
  prp_property_point3_t* lenses = value.lens_configuration.lenses;
  // The six public fields become two points, left lens first. A left lens of 1, 2, 3 is stored as
  // x 1, y 2, z 3 in `lenses[0]`, where receive_lens_configuration reads it back.
  lenses[0] = prp_property_point3_t{lens_configuration->left_x, lens_configuration->left_y, lens_configuration->left_z};
  lenses[1] =
      prp_property_point3_t{lens_configuration->right_x, lens_configuration->right_y, lens_configuration->right_z};
  return set_property(device, PRP_PROPERTY_ENUM_LENS_CONFIGURATION, &value, __func__);
}

KAVRI_EXPORT kavri_error_t kavri_lens_configuration_writable(kavri_device_t* device, uint32_t* writable_out) KAVRI_NOEXCEPT {
  // Uses the same property as the getter and setter above, so the answer applies to
  // kavri_set_lens_configuration.
  return writable(device, PRP_PROPERTY_ENUM_LENS_CONFIGURATION, writable_out, __func__);
}

KAVRI_EXPORT kavri_error_t kavri_get_lens_configuration_extended(kavri_device_t* device,
                                                                 kavri_lens_configuration_extended_t* configuration) KAVRI_NOEXCEPT {
  return get_property(device, PRP_PROPERTY_ENUM_LENS_CONFIGURATION_EXTENDED, receive_lens_configuration_extended,
                      configuration, __func__);
}

KAVRI_EXPORT kavri_error_t kavri_set_lens_configuration_extended(
    kavri_device_t* device, const kavri_lens_configuration_extended_t* configuration) KAVRI_NOEXCEPT {
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  if (!configuration) return wrapper_result(device, KAVRI_ERROR_INVALID_PARAMETER, __func__);
  prp_property_union_t value{};
  // The size comes from the public array here and from the property's array when reading, so the
  // two must stay equal in size for a value to survive a round trip.
  std::memcpy(value.lens_configuration_extended.values, configuration->values, sizeof configuration->values);
  return set_property(device, PRP_PROPERTY_ENUM_LENS_CONFIGURATION_EXTENDED, &value, __func__);
}

KAVRI_EXPORT kavri_error_t kavri_lens_configuration_extended_writable(kavri_device_t* device, uint32_t* writable_out) KAVRI_NOEXCEPT {
  // The extended configuration is a property of its own, so its answer can differ from that of the
  // six-value one.
  return writable(device, PRP_PROPERTY_ENUM_LENS_CONFIGURATION_EXTENDED, writable_out, __func__);
}
