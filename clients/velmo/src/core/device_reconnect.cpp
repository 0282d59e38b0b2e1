// Reconnection: the PRP connections again, a fresh clock, then everything the
// device's record names restarted in a fixed order.
#include <cstring>
#include <initializer_list>

#include "clients/velmo/src/core/device_lock.h"
#include "clients/velmo/src/core/device_operations.h"
#include "clients/velmo/src/core/internal_device.h"
#include "clients/velmo/src/core/internal_logging.h"
#if !KAVRI_LEAN
#include "clients/velmo/src/core/legacy_runtime.h"
#endif

namespace {

// A start that the runtime already knows of counts as done.
bool restarted(prp_error_enum_t result) {
  return result == PRP_ERROR_ENUM_NO_ERROR || result == PRP_ERROR_ENUM_ALREADY_SUBSCRIBED;
}

// Notifications, streams, compound streams, custom streams, algorithm-debug
// streams; the first start that fails ends the restart. `callbacks` is a copy
// of the device's: the starts' round trips run without the callback mutex, so
// what is restarted first is delivered while the rest starts.
bool restart_subscriptions(kavri_device_t* device, const kavri_device_callbacks_t& callbacks) {
  prp_client_t* client = device->client;
  for (uint32_t p = 0; p < PRP_PROPERTYCOUNT; ++p) {
    const auto property = static_cast<prp_property_enum_t>(p);
    const kavri_device_notification_flags_t& flags = device->notification_flags[p];
    for (const bool for_property_callback : {false, true}) {
      if (!(for_property_callback ? flags.for_property_callback : flags.for_notifications)) continue;
      kavri_initial_value_target_t target{device, property, for_property_callback};
      if (!restarted(prp_client_property_notification_start(client, property, kavri_queue_initial_value, &target))) return false;
    }
  }
  for (uint32_t s = 0; s < PRP_STREAMCOUNT; ++s) {
    const kavri_stream_slot_t& slot = callbacks.streams[s];
    if (slot.function && !restarted(prp_client_stream_start(client, static_cast<prp_stream_enum_t>(slot.stream_id))))
      return false;
  }
  for (uint32_t c = 1; c < PRP_COMPOUNDSTREAMCOUNT; ++c) {
    const kavri_stream_slot_t& slot = callbacks.streams[KAVRI_DEVICE_COMPOUND_SLOT_BASE + c];
    if (slot.function &&
        !restarted(prp_client_compound_stream_start(client, static_cast<prp_compound_stream_enum_t>(slot.stream_id))))
      return false;
  }
  for (int32_t i = 0; i < callbacks.custom_streams.count && i < KAVRI_DEVICE_KEYED_STREAM_CAPACITY; ++i) {
    const kavri_keyed_stream_entry_t& entry = callbacks.custom_streams.entries[i];
    if (entry.function && !restarted(prp_client_custom_stream_start(client, entry.stream_id))) return false;
  }
  for (int32_t i = 0; i < callbacks.algo_debug_streams.count && i < KAVRI_DEVICE_KEYED_STREAM_CAPACITY; ++i) {
    const kavri_keyed_stream_entry_t& entry = callbacks.algo_debug_streams.entries[i];
    if (entry.function && !restarted(prp_client_algo_debug_stream_start(client, entry.stream_id))) return false;
  }
  return true;
}

}  // namespace

device_error_t device_reconnect(kavri_device_t* device) {
#if !KAVRI_LEAN
  if (device->legacy_runtime) legacy_runtime_receive_and_process_commands(device);
#endif
  if (!device->client ||
      prp_client_reconnect(device->client, device_receive_on_connected, device) != PRP_ERROR_ENUM_NO_ERROR) {
    INTERNAL_LOG_DEVICE_ERROR(device->api, DEVICE_ERROR_CONNECTION_FAILED);
    return DEVICE_ERROR_CONNECTION_FAILED;
  }
  device_clock_reset_and_sync(device);
  if (device->connect_response.firmware_upgrade_in_progress) {
    INTERNAL_LOG_DEVICE_ERROR(device->api, DEVICE_ERROR_FIRMWARE_UPGRADE_IN_PROGRESS);
    return DEVICE_ERROR_FIRMWARE_UPGRADE_IN_PROGRESS;
  }
  // The caller holds the API mutex, so nothing subscribes or unsubscribes
  // meanwhile and the copy stays true; about 13 KiB, as clearing takes too.
  kavri_device_callbacks_t callbacks;
  {
    DeviceLock lock(device->callback_mutex);
    std::memcpy(&callbacks, &device->callbacks, sizeof callbacks);
  }
  if (!restart_subscriptions(device, callbacks)) {
    INTERNAL_LOG_DEVICE_ERROR(device->api, DEVICE_ERROR_CONNECTION_FAILED);
    return DEVICE_ERROR_CONNECTION_FAILED;
  }
  return DEVICE_ERROR_NO_ERROR;
}
