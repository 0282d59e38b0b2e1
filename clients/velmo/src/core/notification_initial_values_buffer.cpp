/*
 * Holds property values waiting for delivery in a fixed array, at most one entry per property,
 * with two flags telling which kinds of callback still want it. The entries in use fill slots 0 to
 * count - 1 without gaps, and unused slots are kept zeroed. Create must come first; adding,
 * removing, counting, clearing and popping then each take the queue's mutex for their whole run.
 */
#include "clients/velmo/src/core/notification_initial_values_buffer.h"

#include <cstring>

#include "clients/velmo/src/core/device_lock.h"

namespace {

// Takes no lock itself, so callers hold the queue's mutex, and an index stays good only while they
// do.
int32_t find(const notification_initial_values_buffer_t* queue, prp_property_enum_t property) {
  for (int32_t i = 0; i < queue->count; ++i) {
    if (queue->entries[i].property == property) return i;
  }
  return -1;
}

}  // namespace

bool notification_initial_values_buffer_create(notification_initial_values_buffer_t* queue,
                                               sif_ctx* context) {
  if (!queue || !context) return false;
  // Must precede the mutex creation, since it would wipe the stored pointer.
  std::memset(static_cast<void*>(queue), 0, sizeof *queue);
  queue->mutex = sif_mutex_create(context);
  return queue->mutex != nullptr;
}

void notification_initial_values_buffer_destroy(notification_initial_values_buffer_t* queue) {
  if (!queue || !queue->mutex) return;
  sif_mutex_destroy(queue->mutex);
  queue->mutex = nullptr;
}

bool notification_initial_values_buffer_add(notification_initial_values_buffer_t* queue,
                                            prp_property_enum_t property, const prp_property_union_t* value,
                                            bool for_property_callback) {
  if (!queue || !value) return false;
  DeviceLock lock(queue->mutex);
  int32_t index = find(queue, property);
  if (index < 0) {
    // Reached only for a property without an entry, so a full queue still accepts new values for
    // queued ones.
    if (queue->count >= NOTIFICATION_INITIAL_VALUES_CAPACITY) return false;
    index = queue->count++;
    // Both flags must start at zero, as only one is set below.
    std::memset(static_cast<void*>(&queue->entries[index]), 0, sizeof queue->entries[index]);
  }
  notification_initial_values_buffer_entry_t& entry = queue->entries[index];
  entry.property = property;
  // Both kinds share this one value: a later add for either replaces what the other will receive.
  std::memcpy(static_cast<void*>(&entry.value), value, sizeof entry.value);
  if (for_property_callback) {
    entry.for_property_callback = 1;
  } else {
    entry.for_notification = 1;
  }
  return true;
}

bool notification_initial_values_buffer_remove(notification_initial_values_buffer_t* queue,
                                               prp_property_enum_t property, bool for_property_callback) {
  if (!queue) return false;
  DeviceLock lock(queue->mutex);
  const int32_t index = find(queue, property);
  if (index < 0) return false;
  notification_initial_values_buffer_entry_t& entry = queue->entries[index];
  uint8_t& flag = for_property_callback ? entry.for_property_callback : entry.for_notification;
  const bool was_set = flag != 0;
  flag = 0;
  if (!entry.for_property_callback && !entry.for_notification) {
    const int32_t last = --queue->count;
    // The last entry fills the hole, so order is not kept. With count 4 and index 1, slot 3 is
    // copied to slot 1 and then zeroed.
    if (index != last) std::memcpy(static_cast<void*>(&entry), &queue->entries[last], sizeof entry);
    std::memset(static_cast<void*>(&queue->entries[last]), 0, sizeof entry);
  }
  // False also when the entry was queued only for the other kind.
  return was_set;
}

int32_t notification_initial_values_buffer_get_count(notification_initial_values_buffer_t* queue) {
  if (!queue) return 0;
  DeviceLock lock(queue->mutex);
  return queue->count;
}

void notification_initial_values_buffer_clear(notification_initial_values_buffer_t* queue) {
  if (!queue) return;
  DeviceLock lock(queue->mutex);
  std::memset(static_cast<void*>(queue->entries), 0, sizeof queue->entries);
  queue->count = 0;
}

bool notification_initial_values_buffer_pop(notification_initial_values_buffer_t* queue,
                                            notification_initial_values_buffer_entry_t* entry) {
  if (!queue || !entry) return false;
  DeviceLock lock(queue->mutex);
  if (queue->count <= 0) return false;
  // The slot is copied out before it is zeroed, all under the lock.
  notification_initial_values_buffer_entry_t& last = queue->entries[--queue->count];
  std::memcpy(static_cast<void*>(entry), &last, sizeof last);
  std::memset(static_cast<void*>(&last), 0, sizeof last);
  return true;
}
