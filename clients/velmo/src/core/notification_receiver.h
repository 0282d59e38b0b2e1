// The notification receiver of a device's PRP client: a property change
// becomes a call of the property's own callback, a public notification, or
// both, as the property's row in the tables says. Queued initial values are
// delivered through the same path. The records the per-property callbacks
// receive are public (kavri_internal.h).
#pragma once

#include "clients/velmo/src/core/internal_device.h"

// The receiver given to the PRP client: delivers to both kinds of callback.
void receive_notification_prp(const prp_property_notification_t* notification, void* device);

// Delivers to the per-property callback and/or the notifications callback,
// as the flags allow; each call under the callback mutex.
void receive_notification_prp(const prp_property_notification_t* notification, bool to_property_callback,
                              bool to_notifications, kavri_device_t* device);

// Face-identification state as reads and notifications give it: PRP status
// 2 → 1, 3 → 2, 4 → 3, 5 → 4, any other → 0; the parameters unchanged.
kavri_face_id_state_t kavri_face_id_state_from_prp(const prp_property_face_id_state_t& value);
