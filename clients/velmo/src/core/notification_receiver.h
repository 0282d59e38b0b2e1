// The notification receiver of a device's PRP client: a property change
// becomes a call of the property's own callback, a public notification, or
// both, as the property's row in the tables says. Queued initial values are
// delivered through the same path.
#pragma once

#include "clients/velmo/src/core/internal_device.h"

extern "C" {

// Per-property callback records (the properties whose callback takes a pointer).
typedef struct kavri_face_identification_state_t {
  uint32_t state;  // PRP 2 → 1, 3 → 2, 4 → 3, 5 → 4, any other → 0
  uint32_t value;
} kavri_face_identification_state_t;
// Presence (20) and ambient light level (24): host time and state 0, 1 or 2.
typedef struct kavri_timed_state_t {
  int64_t system_time_stamp;
  uint32_t state;
} kavri_timed_state_t;

// The receiver given to the PRP client: delivers to both kinds of callback.
void receive_notification_prp(const prp_property_notification_t* notification, void* device);

}  // extern "C"

// Delivers to the per-property callback and/or the notifications callback,
// as the flags allow; each call under the callback mutex.
void receive_notification_prp(const prp_property_notification_t* notification, bool to_property_callback,
                              bool to_notifications, kavri_device_t* device);
