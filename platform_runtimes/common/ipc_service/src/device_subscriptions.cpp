// The subscription table and the subscription sender of a service device.
// The table's mutex is held only while scanning or changing the table, never
// across a module call, a send or a ring write; the sender works on a
// snapshot, so subscriptions made meanwhile count from its next call.
#include "platform_runtimes/common/ipc_service/src/device_subscriptions.h"

#include <cstdio>
#include <cstring>

#include "platform_runtimes/common/ipc_service/src/device_callbacks.h"
#include "platform_runtimes/common/ipc_service/src/pr_ipc_util.h"
#include "platform_runtimes/common/ipc_service/src/statistics.h"

namespace pris {

namespace {

constexpr const char* kFile = "device_subscriptions";
// Bounds the work of one call and the array of this size on its stack.
constexpr int kBatch = 128;
constexpr long kSendTimeoutUs = 15000;

// Evaluates `device` twice, so pass a plain pointer, not an expression with a side effect.
#define DEVICE_LOG(device, level, ...) PRIS_LOGF(&(device)->log, (level), (device)->device_id, kFile, __VA_ARGS__)

// ---- The module operations of a first subscription and a last unsubscription, one row per (type, id).

struct module_operation_t {
  // `type` and `id` are the numbers of the subscription table, not the module's own. The
  // operations are plain function pointers, so the lambdas below cannot capture; what they need
  // arrives as arguments, and `device` is passed on to the module for the callback.
  uint32_t type;
  uint32_t id;  // any id for custom and algorithm-debug streams
  platmod_error_t (*subscribe)(platmod_t* module, uint64_t handle, uint32_t id, device_t* device);
  platmod_error_t (*unsubscribe)(platmod_t* module, uint64_t handle, uint32_t id);
};

// The `##` builds both module functions from one stem: platmod_stream_gaze_point gives
// platmod_stream_gaze_point_subscribe and platmod_stream_gaze_point_unsubscribe. The id parameter
// stays unnamed because the function already fixes the stream or property.
#define PRIS_OPERATION(type, id, operation, callback)                                                          \
  module_operation_t {                                                                                         \
    type, id,                                                                                                  \
        [](platmod_t* module, uint64_t handle, uint32_t, device_t* device) {                                   \
          return operation##_subscribe(module, handle, callback, device);                                      \
        },                                                                                                     \
        [](platmod_t* module, uint64_t handle, uint32_t) { return operation##_unsubscribe(module, handle); } \
  }
#define PRIS_PROPERTY(id, operation, callback) \
  PRIS_OPERATION(SUBSCRIPTION_TYPE_PROPERTY_NOTIFICATION, id, operation, callback)
#define PRIS_STREAM(id, operation, callback) PRIS_OPERATION(SUBSCRIPTION_TYPE_STREAM, id, operation, callback)
#define PRIS_COMPOUND(id, operation, callback) \
  PRIS_OPERATION(SUBSCRIPTION_TYPE_COMPOUND_STREAM, id, operation, callback)

// A pair without a row, such as compound stream 5, is answered with "not supported". The id of a
// row must equal the kind its packages carry, or matches finds no subscriber for them. Property 11
// is the one property row served by a module stream.
const module_operation_t kOperations[] = {
    PRIS_PROPERTY(1, platmod_property_display_area, display_area_changed_callback),
    PRIS_PROPERTY(2, platmod_property_power_save_active, power_save_active_callback),
    PRIS_PROPERTY(4, platmod_property_device_paused, device_paused_changed_callback),
    PRIS_PROPERTY(5, platmod_property_exclusive_mode, exclusive_mode_callback),
    PRIS_PROPERTY(6, platmod_property_calibration_id, calibration_id_callback),
    PRIS_PROPERTY(7, platmod_property_calibration_active, calibration_active_callback),
    PRIS_PROPERTY(9, platmod_property_advanced_gaze_output_frequency, advanced_gaze_output_frequency_callback),
    PRIS_PROPERTY(11, platmod_stream_user_presence, user_presence_callback),
    PRIS_PROPERTY(13, platmod_property_face_id_status, face_id_state_callback),
    PRIS_PROPERTY(14, platmod_property_face_id_parameters, face_id_parameters_callback),
    PRIS_PROPERTY(15, platmod_property_track_box, track_box_combined_gaze_callback),
    PRIS_PROPERTY(16, platmod_property_enabled_eye, enabled_eye_callback),
    PRIS_PROPERTY(18, platmod_property_display_id, display_id_callback),
    PRIS_PROPERTY(20, platmod_property_presence, presence_callback),
    PRIS_PROPERTY(21, platmod_property_faults, faults_callback),
    PRIS_PROPERTY(22, platmod_property_warnings, warnings_callback),
    PRIS_PROPERTY(24, platmod_property_ambient_light_level, ambient_light_level_callback),
    PRIS_PROPERTY(25, platmod_property_remote_camera_listener, remote_camera_listener_callback),
    PRIS_STREAM(2, platmod_stream_head_pose, head_pose_callback),
    PRIS_STREAM(3, platmod_stream_gaze_point, gaze_point_callback),
    PRIS_STREAM(4, platmod_stream_gaze_origin, gaze_origin_callback),
    PRIS_STREAM(5, platmod_stream_eye_position_normalized, eye_position_normalized_callback),
    PRIS_STREAM(6, platmod_stream_advanced_gaze, advanced_gaze_callback),
    PRIS_STREAM(7, platmod_stream_image_collection, image_collection_callback),
    PRIS_STREAM(8, platmod_stream_low_freq_head_position, low_frequency_head_position_callback),
    PRIS_STREAM(9, platmod_stream_low_freq_head_rotation, low_frequency_head_rotation_callback),
    PRIS_STREAM(10, platmod_stream_multiple_faces, multiple_faces_callback),
    PRIS_STREAM(11, platmod_stream_wearable_limited_image, wearable_limited_image_callback),
    PRIS_STREAM(19, platmod_stream_wearable_foveated_gaze, wearable_foveated_callback),
    PRIS_STREAM(22, platmod_stream_diagnostics_image, diagnostics_image_callback),
    PRIS_STREAM(23, platmod_stream_secondary_camera_image, secondary_camera_image_callback),
    PRIS_STREAM(26, platmod_stream_proximity_data_collection, proximity_data_collection_callback),
    PRIS_STREAM(27, platmod_stream_wearable_entrance_pupil_position, wearable_entrance_pupil_position_callback),
    PRIS_STREAM(28, platmod_stream_primary_camera_image, primary_camera_image_callback),
    PRIS_STREAM(29, platmod_stream_remote_gaze_point_responsive_combined, responsive_gaze_point_callback),
    PRIS_STREAM(30, platmod_stream_wearable_diagnostics_image, wearable_diagnostics_image_callback),
    PRIS_STREAM(31, platmod_stream_wearable_image, wearable_image_callback),
    PRIS_STREAM(32, platmod_stream_device_log, device_log_callback),
    PRIS_STREAM(33, platmod_stream_absolute_eye_openness, absolute_eye_openness_callback),
    PRIS_COMPOUND(1, platmod_compound_stream_wearable, wearable_callback),
    PRIS_COMPOUND(2, platmod_compound_stream_user_position_guide, user_position_guide_callback),
    PRIS_COMPOUND(3, platmod_compound_stream_wearable_consumer, wearable_consumer_callback),
    PRIS_COMPOUND(4, platmod_compound_stream_wearable_advanced, wearable_advanced_callback),
    {SUBSCRIPTION_TYPE_CUSTOM_STREAM, 0,
     [](platmod_t* module, uint64_t handle, uint32_t id, device_t* device) {
       // One callback serves all custom streams, so the id tells the module which one to start
       // and, in matches, who receives a package.
       return platmod_stream_custom_subscribe(module, handle, id, custom_callback, device);
     },
     [](platmod_t* module, uint64_t handle, uint32_t id) { return platmod_stream_custom_unsubscribe(module, handle, id); }},
    {SUBSCRIPTION_TYPE_ALGO_DEBUG_STREAM, 0,
     [](platmod_t* module, uint64_t handle, uint32_t id, device_t* device) {
       return platmod_stream_algo_debug_subscribe(module, handle, id, algo_debug_callback, device);
     },
     [](platmod_t* module, uint64_t handle, uint32_t id) {
       return platmod_stream_algo_debug_unsubscribe(module, handle, id);
     }},
};
#undef PRIS_PROPERTY
#undef PRIS_STREAM
#undef PRIS_COMPOUND
#undef PRIS_OPERATION

const module_operation_t* operation_of(uint32_t type, uint32_t id) {
  for (const module_operation_t& row : kOperations) {
    if (row.type != type) continue;
    // For custom and algorithm-debug streams the type alone picks the row and the id travels on to
    // the module; for the other types both must agree. The null result below means that there is
    // no module function for the pair.
    if (type == SUBSCRIPTION_TYPE_CUSTOM_STREAM || type == SUBSCRIPTION_TYPE_ALGO_DEBUG_STREAM || row.id == id)
      return &row;
  }
  return nullptr;
}

platmod_t* module_of(device_t* device) { return device->service->module; }
uint64_t handle_of(device_t* device) { return device_state_get_device_handle(&device->state); }

// Packages of these two kinds are told apart by an id in their payload, which a plain stream
// subscription has no way to name. Clients have to use the custom and algorithm-debug types
// instead.
bool is_stream_served_by_another_type(uint32_t type, uint32_t id) {
  return type == SUBSCRIPTION_TYPE_STREAM && (id == PRP_STREAM_ENUM_CUSTOM || id == PRP_STREAM_ENUM_ALGO_DEBUG);
}

// Removes the first entry of this client, type and id (the last entry takes its place).
void remove_entry(device_t* device, pris_handle_t subscriber, uint32_t type, uint32_t id) {
  // Takes back the entry that subscribe has just made when a later step fails. One match is
  // enough, because subscribe refuses a second equal entry under the same mutex.
  pr_ipc_util::scoped_lock_t lock(device->subscription_mutex);
  for (int32_t i = 0; i < device->subscription_count; ++i) {
    const subscription_entry_t& entry = device->subscriptions[i];
    if (entry.subscriber == subscriber && entry.type == type && entry.id == id) {
      // Overwrites the place `entry` refers to, so nothing may read `entry` after this. Removing B
      // from A, B, C, D leaves A, D, C: the table's order means nothing.
      device->subscriptions[i] = device->subscriptions[--device->subscription_count];
      return;
    }
  }
}

void log_subscribe_failure(device_t* device, uint32_t type, uint32_t id, const char* error) {
  DEVICE_LOG(device, PRIS_LOG_LEVEL_WARNING, "Failed to subscribe to %s with error %s",
             string_from_subscription(type, id), error);
}

// Unsubscribe from step 2 on: the entries of this client are removed here.
prp_error_enum_t unsubscribe_entries(device_t* device, pris_handle_t subscriber, uint32_t type, uint32_t id) {
  // One pass under one lock finds both whether this client had the subscription and whether
  // someone else still has it. Only when the last subscriber leaves does the code go on to the
  // module, after the lock is released.
  bool removed = false;
  bool others = false;
  {
    pr_ipc_util::scoped_lock_t lock(device->subscription_mutex);
    for (int32_t i = 0; i < device->subscription_count;) {
      const subscription_entry_t& entry = device->subscriptions[i];
      if (entry.type != type || entry.id != id) {
        ++i;
      } else if (entry.subscriber == subscriber) {
        // The index stays put, since the entry moved here has not been examined yet. Removing X
        // from X, Y, X first moves the last X to the front, removes that one in turn, and leaves
        // Y.
        device->subscriptions[i] = device->subscriptions[--device->subscription_count];
        removed = true;
      } else {
        others = true;
        ++i;
      }
    }
  }
  if (!removed) return PRP_ERROR_ENUM_NOT_SUBSCRIBED;
  if (others) {
    statistics_log_subscription(device->server, subscriber, type, id, false);
    return PRP_ERROR_ENUM_NO_ERROR;
  }

  if (type > SUBSCRIPTION_TYPE_ALGO_DEBUG_STREAM || is_stream_served_by_another_type(type, id))
    return PRP_ERROR_ENUM_INTERNAL;
  platmod_error_t error;
  // Field of use belongs to the service, not the module, so a flag stands in for the module's
  // subscription and yields the same two answers. Flag and cached value change under
  // field_of_use_mutex, which subscribe also holds while it raises the flag and queues the current
  // value.
  if (type == SUBSCRIPTION_TYPE_PROPERTY_NOTIFICATION && id == PRP_PROPERTY_ENUM_FIELD_OF_USE) {
    pr_ipc_util::scoped_lock_t lock(device->field_of_use_mutex);
    error = device->field_of_use_notification ? PLATMOD_ERROR_NO_ERROR : PLATMOD_ERROR_NOT_SUBSCRIBED;
    device->field_of_use_notification = 0;
    property_cache_remove(&device->property_cache, PRP_PROPERTY_ENUM_FIELD_OF_USE);
  } else if (const module_operation_t* operation = operation_of(type, id)) {
    error = operation->unsubscribe(module_of(device), handle_of(device), id);
    // Depends on the type, not on the module's answer: the cached value goes even when the
    // unsubscription failed.
    if (type == SUBSCRIPTION_TYPE_PROPERTY_NOTIFICATION)
      property_cache_remove(&device->property_cache, static_cast<prp_property_enum_t>(id));
  } else {
    // Compound streams and ids beyond the enumerations get no log line, just the result. Custom
    // and algorithm-debug streams do not come here, as operation_of finds their row for any id.
    const bool named = (type == SUBSCRIPTION_TYPE_PROPERTY_NOTIFICATION && id < PRP_PROPERTYCOUNT) ||
                       (type == SUBSCRIPTION_TYPE_STREAM && id < PRP_STREAMCOUNT);
    if (named)
      DEVICE_LOG(device, PRIS_LOG_LEVEL_INFO, "Device failed to unsubscribe to %s, no matching platmod function",
                 string_from_subscription(type, id));
    return PRP_ERROR_ENUM_NOT_SUPPORTED;
  }
  // Module and table disagree, but the client has what it asked for, so this counts as success
  // with a warning in the log.
  if (error == PLATMOD_ERROR_NOT_SUBSCRIBED) {
    DEVICE_LOG(device, PRIS_LOG_LEVEL_WARNING, "Attempt to unsubscribe from %s while not subscribed",
               string_from_subscription(type, id));
    return PRP_ERROR_ENUM_NO_ERROR;
  }
  if (error == PLATMOD_ERROR_NO_ERROR) {
    DEVICE_LOG(device, PRIS_LOG_LEVEL_INFO, "Device unsubscribed to %s", string_from_subscription(type, id));
    statistics_log_subscription(device->server, subscriber, type, id, false);
    return PRP_ERROR_ENUM_NO_ERROR;
  }
  // The entry is gone in spite of the error, so a repeated call is answered with "not subscribed"
  // and does not reach the module again.
  return prp_error_from_platmod(error);
}

// Frees a subscription client whose package could not be sent, with its
// command client; its subscriptions go at the next command processing.
void drop_failed_subscriber(device_t* device, pris_handle_t handle, subscription_client_t* client,
                            transport_error_t error) {
  // Takes over the slot the caller acquired: the caller must neither release it nor use `client`
  // afterwards.
  server_t* server = device->server;
  DEVICE_LOG(device, PRIS_LOG_LEVEL_INFO, "Connection failed (client %d, reason: %s)", client->client_id,
             string_from_transport_error(error));
  // Saved before the client is torn down, since the command side is dealt with after that.
  const pris_handle_t paired = client->paired_command;
  server_destroy_acquired_subscription_handle(server, handle, client);
  handles_destroy_acquired(&server->subscription_handles, handle);
  device_unsubscribe_all(device, handle);
  // Outside the subscription client's slot: the command pump takes the two
  // kinds of slot in the other order.
  set_field_of_use(device, paired, PRP_FIELD_OF_USE_NOT_SELECTED);
  // Comes last, because set_field_of_use has to acquire this handle to withdraw the client's
  // choice and announce a changed result.
  server_destroy_handle(server, paired, CLIENT_TYPE_COMMAND);
}

// Looks at the operation first, since one number can name a stream, a property and a compound
// stream. A custom package with custom_stream_id 7 fits an entry of custom type with id 7; its
// kind alone does not decide.
bool matches(const subscription_entry_t& entry, const prp_message_t& package) {
  switch (package.operation) {
    case PRP_OPERATION_ENUM_STREAM_PACKAGE:
      if (package.kind == PRP_STREAM_ENUM_CUSTOM)
        return entry.type == SUBSCRIPTION_TYPE_CUSTOM_STREAM && entry.id == package.payload.stream.custom.custom_stream_id;
      if (package.kind == PRP_STREAM_ENUM_ALGO_DEBUG)
        return entry.type == SUBSCRIPTION_TYPE_ALGO_DEBUG_STREAM &&
               entry.id == package.payload.stream.algo_debug.algorithm_box_id;
      return entry.type == SUBSCRIPTION_TYPE_STREAM && entry.id == package.kind;
    case PRP_OPERATION_ENUM_PROPERTY_NOTIFICATION:
      return entry.type == SUBSCRIPTION_TYPE_PROPERTY_NOTIFICATION && entry.id == package.kind;
    case PRP_OPERATION_ENUM_COMPOUND_STREAM_PACKAGE:
      return entry.type == SUBSCRIPTION_TYPE_COMPOUND_STREAM && entry.id == package.kind;
    default:
      return false;
  }
}

// The stand-alone mode: the package serialized once, its frame sent to every
// subscriber of it.
void send_frame(device_t* device, const prp_message_t& package, int32_t entries) {
  server_t* server = device->server;
  size_t size = 0;
  // On failure the package is lost to all its subscribers, who stay subscribed. The caller
  // releases the message either way.
  if (!server_serialize(server, CLIENT_TYPE_SUBSCRIPTION, &package, device->service->prp_logging, &size)) {
    DEVICE_LOG(device, PRIS_LOG_LEVEL_WARNING, "Failed to serialize stream package (%s), dropping it",
               string_from_prp_stream_enum(static_cast<prp_stream_enum_t>(package.kind)));
    return;
  }
  // Points to the server's buffer, not to a copy, so nothing else may serialize for subscription
  // clients until the loop is through.
  const uint8_t* frame = server_outgoing_buffer(server, CLIENT_TYPE_SUBSCRIPTION);
  for (int32_t i = 0; i < entries; ++i) {
    const subscription_entry_t& subscription = device->send_snapshot[i];
    if (!matches(subscription, package)) continue;
    // The snapshot may name a client that has gone since, so a handle that yields no slot is
    // skipped. The slot is held during the send because client_id is read from it.
    subscription_client_t* client = handles_acquire(&server->subscription_handles, subscription.subscriber);
    if (!client) continue;
    const transport_error_t sent = transport_server_send(server_transport(server, CLIENT_TYPE_SUBSCRIPTION), frame,
                                                         size, client->client_id, kSendTimeoutUs);
    // The slot is released here on success only; after a failed send drop_failed_subscriber
    // destroys it, and a release as well would give it back twice.
    if (sent == TRANSPORT_ERROR_NO_ERROR)
      handles_release(&server->subscription_handles, subscription.subscriber);
    else
      drop_failed_subscriber(device, subscription.subscriber, client, sent);
  }
}

// Hands one package to its subscriber: true when it was handed over.
bool send_package(device_t* device, client_message_t& entry, int32_t entries) {
  server_t* server = device->server;
  const prp_message_t& package = *entry.message;
  // Handed over, never lent: the client may keep it past this call.
  const embedded_message_record record{entry.message, release_embedded_message, device};
  // Once true, the message belongs to the receiver, which returns it through
  // release_embedded_message. The caller must therefore release it on false and leave it alone on
  // true.
  bool handed = false;
  for (int32_t i = 0; i < entries; ++i) {
    const subscription_entry_t& subscription = device->send_snapshot[i];
    if (!matches(subscription, package)) continue;
    subscription_client_t* client = handles_acquire(&server->subscription_handles, subscription.subscriber);
    if (!client) continue;
    // Tested after the acquire, so the warning appears only for a further subscriber that still
    // has a slot. Sending the record again would have two receivers release one message.
    if (handed) {
      DEVICE_LOG(device, PRIS_LOG_LEVEL_WARNING, "Embedded streams (%s) only supports 1 subscriber, dropping package",
                 string_from_prp_stream_enum(static_cast<prp_stream_enum_t>(package.kind)));
      handles_release(&server->subscription_handles, subscription.subscriber);
      continue;
    }
    // What travels is the record itself, with the message pointer, the release function and the
    // device, so the receiver has to share this address space. If the send fails, `handed` stays
    // false and the next matching subscriber gets its chance.
    const transport_error_t sent = transport_server_send(server_transport(server, CLIENT_TYPE_SUBSCRIPTION), &record,
                                                         sizeof record, client->client_id, kSendTimeoutUs);
    if (sent == TRANSPORT_ERROR_NO_ERROR) {
      handles_release(&server->subscription_handles, subscription.subscriber);
      handed = true;
    } else {
      drop_failed_subscriber(device, subscription.subscriber, client, sent);
    }
  }
  return handed;
}

}  // namespace

const char* string_from_subscription(uint32_t type, uint32_t id) {
  // One buffer per thread: a formatted text lasts until the next one on the same thread, so two of
  // them cannot go into one log line. The enumeration names do not use the buffer.
  thread_local char text[64];
  switch (type) {
    case SUBSCRIPTION_TYPE_PROPERTY_NOTIFICATION:
      return string_from_prp_property_enum(static_cast<prp_property_enum_t>(id));
    case SUBSCRIPTION_TYPE_STREAM:
      return string_from_prp_stream_enum(static_cast<prp_stream_enum_t>(id));
    case SUBSCRIPTION_TYPE_CUSTOM_STREAM:
      std::snprintf(text, sizeof text, "custom stream id %u", id);
      return text;
    case SUBSCRIPTION_TYPE_COMPOUND_STREAM:
      return string_from_prp_compound_stream_enum(static_cast<prp_compound_stream_enum_t>(id));
    case SUBSCRIPTION_TYPE_ALGO_DEBUG_STREAM:
      std::snprintf(text, sizeof text, "algodbg algobox id %u", id);
      return text;
    default:
      std::snprintf(text, sizeof text, "Undefined subscription (0x%x).", type);
      return text;
  }
}

prp_error_enum_t subscribe(device_t* device, pris_handle_t subscriber, subscription_type_t type, uint32_t id) {
  if (!device) return PRP_ERROR_ENUM_INVALID_PARAMETER;
  bool first = true;
  {
    // Scans to the end, because this client's own entry may stand behind another's. Check and
    // insertion share one lock, so two equal requests at the same time cannot both get in.
    pr_ipc_util::scoped_lock_t lock(device->subscription_mutex);
    for (int32_t i = 0; i < device->subscription_count; ++i) {
      const subscription_entry_t& entry = device->subscriptions[i];
      if (entry.type != type || entry.id != id) continue;
      if (entry.subscriber == subscriber) return PRP_ERROR_ENUM_ALREADY_SUBSCRIBED;
      first = false;
    }
    if (device->subscription_count >= kSubscriptionCapacity) {
      DEVICE_LOG(device, PRIS_LOG_LEVEL_ERROR, "Failed to subscribe to stream/property, too many subscribers");
      return PRP_ERROR_ENUM_TOO_MANY_SUBSCRIBERS;
    }
    // Entered before the module is asked, so packages it delivers at once find their subscriber,
    // and of two clients arriving together only one counts as first. The failure paths below have
    // to take the entry out again.
    device->subscriptions[device->subscription_count++] = {subscriber, type, id};
  }
  if (!first) {
    statistics_log_subscription(device->server, subscriber, type, id, true);
    return PRP_ERROR_ENUM_NO_ERROR;
  }

  platmod_error_t error;
  if (is_stream_served_by_another_type(type, id)) {
    remove_entry(device, subscriber, type, id);
    return PRP_ERROR_ENUM_INTERNAL;
  }
  // The invalid property asks nothing of the module: its entry in the table is the whole
  // subscription.
  if (type == SUBSCRIPTION_TYPE_PROPERTY_NOTIFICATION && id == PRP_PROPERTY_ENUM_INVALID) {
    error = PLATMOD_ERROR_NO_ERROR;
  } else if (type == SUBSCRIPTION_TYPE_PROPERTY_NOTIFICATION && id == PRP_PROPERTY_ENUM_FIELD_OF_USE) {
    pr_ipc_util::scoped_lock_t lock(device->field_of_use_mutex);
    if (device->field_of_use_notification) {
      error = PLATMOD_ERROR_ALREADY_SUBSCRIBED;
    } else {
      device->field_of_use_notification = 1;
      // Under the mutex: the current value is queued at once.
      field_of_use_callback(device, static_cast<prp_field_of_use_t>(server_get_field_of_use(device->server)));
      error = PLATMOD_ERROR_NO_ERROR;
    }
  } else if (const module_operation_t* operation = operation_of(type, id)) {
    error = operation->subscribe(module_of(device), handle_of(device), id, device);
  } else {
    log_subscribe_failure(device, type, id, "PLATMOD_ERROR_NOT_SUPPORTED");
    remove_entry(device, subscriber, type, id);
    return PRP_ERROR_ENUM_NOT_SUPPORTED;
  }
  if (error == PLATMOD_ERROR_NO_ERROR) {
    DEVICE_LOG(device, PRIS_LOG_LEVEL_INFO, "Device subscribed to %s", string_from_subscription(type, id));
    statistics_log_subscription(device->server, subscriber, type, id, true);
    return PRP_ERROR_ENUM_NO_ERROR;
  }
  // The module is already subscribed, so the entry stays and the client is told of success; this
  // goes to the log but not to the statistics.
  if (error == PLATMOD_ERROR_ALREADY_SUBSCRIBED) {
    log_subscribe_failure(device, type, id, "PLATMOD_ERROR_ALREADY_SUBSCRIBED");
    return PRP_ERROR_ENUM_NO_ERROR;
  }
  // The entry is undone before the error is passed on. Otherwise the next client would not count
  // as first, and the module would not be asked again.
  log_subscribe_failure(device, type, id, string_from_platmod_error(error));
  remove_entry(device, subscriber, type, id);
  return prp_error_from_platmod(error);
}

prp_error_enum_t unsubscribe(device_t* device, pris_handle_t subscriber, subscription_type_t type, uint32_t id) {
  if (!device) return PRP_ERROR_ENUM_INTERNAL;
  return unsubscribe_entries(device, subscriber, type, id);
}

void unsubscribe_all(device_t* device, pris_handle_t subscriber) {
  if (!device) return;
  // The table does not limit one client's entries: gather them 77 at a time
  // until none is left.
  for (;;) {
    // Holds copies, not indexes, because removal reorders the table and unsubscribe_entries takes
    // the mutex itself. A round removes what it gathered whatever the module answers, so the loop
    // ends: 100 entries go as 77, then 23, then a round that finds none.
    subscription_entry_t mine[kSubscriptionsPerClient];
    int count = 0;
    {
      pr_ipc_util::scoped_lock_t lock(device->subscription_mutex);
      for (int32_t i = 0; i < device->subscription_count && count < kSubscriptionsPerClient; ++i)
        if (device->subscriptions[i].subscriber == subscriber) mine[count++] = device->subscriptions[i];
    }
    if (count == 0) return;
    for (int i = 0; i < count; ++i) unsubscribe_entries(device, subscriber, mine[i].type, mine[i].id);
  }
}

void set_field_of_use(device_t* device, pris_handle_t handle, prp_field_of_use_t use) {
  if (!device) return;
  // Read before the client's value changes. The result belongs to the server, not to one client,
  // so a new choice need not alter it, and the callback runs only when it did.
  const int before = server_get_field_of_use(device->server);
  // The upper 32 bits are checked as the client's slot number: handle 0x300000001 gives 3. A
  // number out of range is refused before the lookup.
  if ((handle >> 32) >= static_cast<uint64_t>(kServerClients)) return;
  command_client_t* client = handles_acquire(&device->server->command_handles, handle);
  if (!client) return;
  client->field_of_use = static_cast<int>(use);
  handles_release(&device->server->command_handles, handle);
  const int after = server_get_field_of_use(device->server);
  if (after != before) field_of_use_callback(device, static_cast<prp_field_of_use_t>(after));
}

void device_serialize_and_send_subscriptions(device_t* device) {
  if (!device) return;
  int32_t entries;
  {
    // send_snapshot belongs to the device and is read without a lock below, so only one thread at
    // a time may run this function.
    pr_ipc_util::scoped_lock_t lock(device->subscription_mutex);
    entries = device->subscription_count;
    if (entries > 0)
      std::memcpy(device->send_snapshot, device->subscriptions, sizeof(subscription_entry_t) * entries);
  }
  client_message_t batch[kBatch];
  const int count = circular_buffer_read_multiple(&device->subscription_packages, batch, kBatch);
  for (int i = 0; i < count; ++i) {
    // From here each message has to be settled once: released to the pool, or handed to a client
    // that returns it later.
    client_message_t& entry = batch[i];
    const prp_message_t& package = *entry.message;
    if (package.operation != PRP_OPERATION_ENUM_STREAM_PACKAGE &&
        package.operation != PRP_OPERATION_ENUM_PROPERTY_NOTIFICATION &&
        package.operation != PRP_OPERATION_ENUM_COMPOUND_STREAM_PACKAGE) {
      DEVICE_LOG(device, PRIS_LOG_LEVEL_INFO, "Non-subscription package in subscription buffer (%s), dropping it",
                 string_from_prp_stream_enum(static_cast<prp_stream_enum_t>(package.kind)));
      message_pool_release_client_message(&device->pool, &entry);
      continue;
    }
    // The snapshot is fixed for this call, so when it is empty no later package has a receiver
    // either, and the whole rest is released: with 5 read and i = 0, messages 0 to 4. Reading them
    // even so takes them out of the buffer while nobody is subscribed.
    if (entries <= 0) {
      for (int rest = i; rest < count; ++rest) message_pool_release_client_message(&device->pool, &batch[rest]);
      return;
    }
    // Chooses how packages travel: as serialized bytes, after which the message is free again, or
    // as a pointer, whose message stays out until the client returns it.
    if (device->service->threaded) {
      send_frame(device, package, entries);
      message_pool_release_client_message(&device->pool, &entry);
      continue;
    }
    // A package handed over comes back through the record's release function.
    if (!send_package(device, entry, entries)) message_pool_release_client_message(&device->pool, &entry);
  }
}

}  // namespace pris
