// The initial-values queue of a device: the current value of each property
// whose notification was just started waits here until the next delivery
// pass hands it to the application. At most one entry per property; the last
// queued entry leaves first.
#pragma once

#include <cstdint>

#include "protocols/platform_runtime_protocol/src/prp_message.h"
#include "sif/sif_posix.h"

#define NOTIFICATION_INITIAL_VALUES_CAPACITY static_cast<int32_t>(PRP_PROPERTYCOUNT)

typedef struct notification_initial_values_buffer_entry_t {
  prp_property_enum_t property;
  prp_property_union_t value;
  uint8_t for_property_callback;
  uint8_t for_notification;
} notification_initial_values_buffer_entry_t;

typedef struct notification_initial_values_buffer_t {
  sif_mutex* mutex;  // null: operations run without a lock
  notification_initial_values_buffer_entry_t entries[NOTIFICATION_INITIAL_VALUES_CAPACITY];
  int32_t count;
} notification_initial_values_buffer_t;

// Takes a mutex from the context: false for a null argument or a full pool.
bool notification_initial_values_buffer_create(notification_initial_values_buffer_t* queue, sif_ctx* context);
void notification_initial_values_buffer_destroy(notification_initial_values_buffer_t* queue);
// False when the queue is full (nothing stored) or null. An existing entry of
// the property is overwritten in place and keeps the other kind's flag.
bool notification_initial_values_buffer_add(notification_initial_values_buffer_t* queue, prp_property_enum_t property,
                                            const prp_property_union_t* value, bool for_property_callback);
// Clears the kind's flag and reports its previous value; the entry goes when
// neither flag is left. False when the property has no entry.
bool notification_initial_values_buffer_remove(notification_initial_values_buffer_t* queue,
                                               prp_property_enum_t property, bool for_property_callback);
int32_t notification_initial_values_buffer_get_count(notification_initial_values_buffer_t* queue);
void notification_initial_values_buffer_clear(notification_initial_values_buffer_t* queue);
// Moves the last entry out; false when empty.
bool notification_initial_values_buffer_pop(notification_initial_values_buffer_t* queue,
                                            notification_initial_values_buffer_entry_t* entry);
