// External signal: the device's sync port values with a change type. The
// module keeps a notification subscription per tracker that has callbacks,
// so that the first sample after a restored connection is marked.
#include <mutex>
#include <vector>

#include "research/eyetracker_stream_buffer.h"
#include "research/research_flavor.h"
#include "research/stream_conversions.h"
#include "research/stream_modules.h"
#include "research/stream_pump_buffered.h"
#include "research/time_synchronization.h"

namespace {

stream_registry_t registry;

// The nodes are keyed by tracker pointer: subscribing adds one when find_node has no match, and
// later callbacks of the same tracker share it. All fields are read and written under nodes_mutex.
struct subscriber_node_t {
  KavriOrvEyeTracker* tracker;
  int64_t callback_id;  // 0 until the device subscription is made
  // A one-shot mark for the next sample: change_first when the node is made, change_restored after
  // a restored connection, and change_value once take_change_type has read it.
  int32_t pending_change_type;
};

enum { change_value = 0, change_first = 1, change_restored = 2 };
constexpr int32_t notification_connection_restored = 1;

// Guards the list and the fields of its nodes. It is separate from registry.mutex, which guards
// the callback entries.
std::mutex nodes_mutex;
std::vector<subscriber_node_t> nodes;  // newest first

// The caller must hold nodes_mutex and may use the pointer only while holding it, because an
// insert or erase moves the vector's elements.
subscriber_node_t* find_node(KavriOrvEyeTracker* tracker) {
  for (subscriber_node_t& node : nodes)
    if (node.tracker == tracker) return &node;
  return nullptr;
}

// The user data is the tracker given at subscription. A notification that comes after the node was
// erased finds no match and changes nothing.
void notification_callback(KavriOrvNotification* notification, void* tracker) {
  if (notification->notification_type != notification_connection_restored) return;
  std::lock_guard lock(nodes_mutex);
  if (subscriber_node_t* node = find_node(static_cast<KavriOrvEyeTracker*>(tracker)))
    node->pending_change_type = change_restored;
}

// Reads and resets the mark under one lock, so a single sample carries it. For a new subscription
// the samples get 1, 0, 0; after a restored connection the next gets 2, then 0 again. A
// restoration before the first sample replaces the 1 with 2. An id without a node gives
// change_value.
int32_t take_change_type(int64_t callback_id) {
  std::lock_guard lock(nodes_mutex);
  for (subscriber_node_t& node : nodes) {
    if (node.callback_id != callback_id) continue;
    const int32_t type = node.pending_change_type;
    node.pending_change_type = change_value;
    return type;
  }
  return change_value;
}

}  // namespace

void external_signal_device_callback(uint32_t value, int64_t device_time_stamp, int64_t system_time_stamp,
                                     void* user_data) {
  // The user data is the callback id itself packed into a pointer, so nothing is dereferenced and
  // a late call cannot touch freed memory through it.
  const int64_t id = stream_user_data_as_id(user_data);
  // The lean flavor only stores the sample here, and the change type is taken later, at delivery.
  // The other flavor runs the delivery body directly on the calling thread.
  if constexpr (kavri::flavor::lean) {
    if (KavriOrvEyeTracker* tracker = stream_get_callback_eyetracker(&registry.head, registry.mutex, id)) {
      const external_signal_t signal{value, device_time_stamp, system_time_stamp};
      eyetracker_external_signal_buffer_put(tracker, &signal, user_data);
    }
    return;
  }
  external_signal_data_callback_buffered(value, device_time_stamp, system_time_stamp, id);
}

void external_signal_data_callback_buffered(uint32_t value, int64_t device_time_stamp, int64_t system_time_stamp,
                                            int64_t callback_id) {
  KavriOrvEyeTracker* tracker = stream_get_callback_eyetracker(&registry.head, registry.mutex, callback_id);
  // An id that no longer resolves to a tracker ends here, before take_change_type, so a sample
  // that is not delivered does not use up the mark.
  if (!tracker) return;
  KavriOrvExternalSignalData record{
      device_time_stamp, time_synchronization_calculate_system_time_stamp(tracker, device_time_stamp, system_time_stamp),
      value, take_change_type(callback_id)};
  stream_deliver(registry, callback_id, &record);
}

namespace {

int subscribe_device(KavriOrvEyeTracker* tracker, kavri_device_t** device, int64_t callback_id) {
  {
    // The id is stored before the device call, since a sample may arrive before that call returns
    // and must already find its node. The inner block releases the mutex first, so the device call
    // is made without it.
    std::lock_guard lock(nodes_mutex);
    if (subscriber_node_t* node = find_node(tracker)) node->callback_id = callback_id;
  }
  return stream_device_result(
      tracker, kavri_digital_syncport_subscribe(*device, external_signal_device_callback, stream_id_as_user_data(callback_id)),
      "Failed to subscribe to external signal for eye tracker %s (%s) Error: %s",
      stream_module_numbers().external_signal_source, "Failed to subscribe to external signal.");
}

int unsubscribe_device(KavriOrvEyeTracker* tracker, kavri_device_t** device, int64_t) {
  return stream_device_result(tracker, kavri_digital_syncport_unsubscribe(*device),
                              "Failed to unsubscribe from external signal for eye tracker %s (%s) Error: %s", 0,
                              nullptr);
}

// Drops the tracker's notification subscription once it has no external
// signal callback left. The unsubscription waits for a notification callback
// in progress on another thread, which takes the node mutex: it runs after
// the node mutex is released.
void drop_notification_subscription(KavriOrvEyeTracker* tracker) {
  // Other callbacks of the tracker still need the mark, so the node and its notification
  // subscription stay until the last one is gone.
  if (stream_eyetracker_has_callbacks(&registry.head, registry.mutex, tracker)) return;
  {
    std::lock_guard lock(nodes_mutex);
    auto node = nodes.begin();
    while (node != nodes.end() && node->tracker != tracker) ++node;
    if (node == nodes.end()) return;
    // The caller that erases the node is the one that unsubscribes. A second caller finds no node
    // and returns above, so the subscription is dropped once.
    nodes.erase(node);
  }
  notification_stream_unsubscribe(tracker, notification_callback);
}

void release(int64_t callback_id) {
  // The tracker must be looked up before the removal, as the id leads to it through the entry
  // being removed. The drop comes last, so that its callback check no longer counts this entry.
  KavriOrvEyeTracker* tracker = stream_get_callback_eyetracker(&registry.head, registry.mutex, callback_id);
  stream_data_remove(&registry.head, registry.mutex, callback_id);
  if (tracker) drop_notification_subscription(tracker);
}

}  // namespace

stream_registry_t& external_signal_stream_registry() { return registry; }

void external_signal_stream_initialize() { stream_registry_initialize(registry); }

void external_signal_stream_terminate() {
  {
    std::lock_guard lock(nodes_mutex);
    nodes.clear();
  }
  stream_registry_terminate(registry);
}

int external_signal_stream_subscribe(KavriOrvEyeTracker* tracker, KavriOrvExternalSignalDataCallback callback,
                                     void* user_data) {
  if (!tracker || !callback) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  bool out_of_memory = false;
  {
    std::lock_guard lock(nodes_mutex);
    // The node must exist before the registry call below, because subscribe_device writes the
    // callback id into it. Holding the mutex from the search to the insert keeps two concurrent
    // subscribers from adding two nodes for one tracker.
    if (!find_node(tracker)) {
      const int status = notification_stream_subscribe(tracker, notification_callback, tracker);
      if (status != KAVRI_ORV_STATUS_OK) return status;
      try {
        nodes.insert(nodes.begin(), subscriber_node_t{tracker, 0, change_first});
      } catch (const std::bad_alloc&) {
        out_of_memory = true;
      }
    }
  }
  // The rollback waits until the mutex is released, for the same reason as in
  // drop_notification_subscription: a running notification callback may be waiting for it.
  if (out_of_memory) {
    notification_stream_unsubscribe(tracker, notification_callback);
    return KAVRI_ORV_STATUS_FATAL_ERROR;
  }
  const int status = stream_subscription_add(&registry.head, registry.mutex, tracker,
                                             reinterpret_cast<stream_function_t>(callback), subscribe_device,
                                             unsubscribe_device, release, user_data);
  if constexpr (kavri::flavor::lean)
    if (status == KAVRI_ORV_STATUS_OK) eyetracker_ensure_external_signal_buffer_handle(tracker);
  return status;
}

int external_signal_stream_unsubscribe(KavriOrvEyeTracker* tracker, KavriOrvExternalSignalDataCallback callback) {
  if (!tracker || !callback) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  const int status = stream_subscription_remove(&registry.head, registry.mutex, tracker,
                                                reinterpret_cast<stream_function_t>(callback), unsubscribe_device);
  // Runs whatever the status was. It does nothing while the tracker has other callbacks, or when
  // release has already erased the node.
  drop_notification_subscription(tracker);
  return status;
}
