// The enumerations of a property's values (gaze output frequencies, remote
// cameras): a null device gives 8 without a line; a null receiver 8, a
// thread inside a callback 16 and a property the device does not list as
// enumerable 3, each logged in the name of `function`. The element receiver
// runs with the API mutex held and the thread's callback flag set, so a
// device call from the application's receiver is refused with 16 instead of
// waiting on that mutex. `deliver(element, receiver, user_data)` turns each
// element into what the application's receiver takes and calls it.
#pragma once

#include "clients/velmo/src/core/device_lock.h"
#include "clients/velmo/src/core/device_support.h"
#include "clients/velmo/src/core/internal_logging.h"

template <auto deliver, class Receiver>
kavri_error_t enumerate_property(const char* function, kavri_device_t* device, prp_property_enum_t property,
                                 Receiver receiver, void* user_data) {
  struct Target {
    Receiver receiver;
    void* user_data;
  } target{receiver, user_data};
  const auto element_receiver = [](const prp_enumerable_property_union_t* element, void* context, int) {
    const auto* t = static_cast<const Target*>(context);
    deliver(*element, t->receiver, t->user_data);
  };
  const bool has_receiver = receiver != nullptr;
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  kavri_error_t result = KAVRI_ERROR_NO_ERROR;
  if (!has_receiver) {
    result = KAVRI_ERROR_INVALID_PARAMETER;
  } else if (is_callback_in_progress(device->api)) {
    result = KAVRI_ERROR_CALLBACK_IN_PROGRESS;
  } else {
    DeviceLock lock(device->api_mutex);
    if (!property_enumerate_supported(device, property)) {
      result = KAVRI_ERROR_NOT_SUPPORTED;
    } else {
      set_callback_in_progress(device->api, true);
      const prp_error_enum_t prp_result =
          prp_client_property_enumerate(device->client, property, element_receiver, &target);
      set_callback_in_progress(device->api, false);
      result = kavri_error_from_prp_error_enum(prp_result);
    }
  }
  if (result != KAVRI_ERROR_NO_ERROR)
    INTERNAL_LOG_FAILURE_IN(device->api, string_from_kavri_error(result), result,
                            KAVRI_LEAN ? "kavri_property_enumerate" : function);
  return result;
}
