// Stream subscriptions of the legacy platform module, for the embedded
// service (platmod_error_t) and for the device engine (kavri_error_t). One
// tracker gaze stream feeds every gaze-based subscription: the gaze start
// count starts it for the first and stops it after the last. Slots are
// filled and cleared under the callback mutex; a subscribe fills its slot
// before it starts anything, an unsubscribe clears it before it stops
// anything.
#include <cstring>

#include "clients/velmo/src/core/legacy_vlp/platmod_stream_subscriptions.h"

namespace kavri_platmod {
namespace {

// These ids are used in two ways: supports_stream is asked about them before a start, and a
// refusal there leaves slot and tracker untouched. They are a separate numbering from the ids that
// announce sends to the services, so the wearable stream is 5 here and 10 there.
constexpr tracker_stream_id_t kImageStream = 2;
constexpr tracker_stream_id_t kCleanIrStream = 3;
constexpr tracker_stream_id_t kWearableStream = 5;
constexpr tracker_stream_id_t kCustomStream = 7;
constexpr tracker_stream_id_t kImageCollectionStream = 11;
// Zero marks a stream whose starts and stops the services are not told about. announce returns
// early on it, so callers pass it through without a test of their own.
constexpr vesp_stream_t kNoAnnouncement = 0;

// Holds the module's callback mutex for the length of a scope, so an early return such as the one
// in clear_slot still unlocks it. It cannot be copied, because a second owner would unlock the
// same mutex twice.
class callback_lock_t {
 public:
  explicit callback_lock_t(platmod_t* module) : mutex_(module->callback_mutex) { sif_mutex_lock(mutex_); }
  ~callback_lock_t() { sif_mutex_unlock(mutex_); }
  callback_lock_t(const callback_lock_t&) = delete;
  callback_lock_t& operator=(const callback_lock_t&) = delete;

 private:
  sif_mutex* mutex_;
};

// A non-null callback is the only mark of a filled slot; user data may be null in a live
// subscription. That is why the subscribe functions refuse a null callback before they fill
// anything.
bool filled(const platmod_t* module, int slot) { return module->slots[slot].callback != nullptr; }

// The callback is stored atomically: the gaze receiver looks at the sync
// port slot without the callback mutex (it may not take it).
template <class Callback>
void fill_slot(platmod_t* module, int slot, Callback callback, void* user_data) {
  callback_lock_t lock(module);
  // User data goes in before the callback, whose release store publishes it: a reader that loads
  // the callback with acquire order also sees the user data that belongs to it. The callback loses
  // its type in the cast, so it must be cast back to its own type before it is called.
  module->slots[slot].user_data = user_data;
  __atomic_store_n(&module->slots[slot].callback, reinterpret_cast<void (*)()>(callback), __ATOMIC_RELEASE);
}

// The callback mutex is held.
void empty_slot(platmod_t* module, int slot) {
  // The callback goes first, the reverse of fill_slot, so the slot already counts as empty when
  // its user data is wiped.
  __atomic_store_n(&module->slots[slot].callback, static_cast<void (*)()>(nullptr), __ATOMIC_RELEASE);
  module->slots[slot].user_data = nullptr;
}

// Clears the slot; false when it was empty.
bool clear_slot(platmod_t* module, int slot) {
  // Test and clear happen under one lock, so when two threads unsubscribe the same slot only one
  // gets true. Callers stop the stream on true alone, which keeps a single subscription from
  // lowering the gaze start count twice.
  callback_lock_t lock(module);
  if (!filled(module, slot)) return false;
  empty_slot(module, slot);
  return true;
}

// The tracker may send a stream's first samples right behind its answer to
// the start; they are parsed on this thread, and a pump on another may take
// them from the ring before the start returns, emptying a ring that has no
// subscriber. So the slot is filled first, and emptied again when the start
// does not subscribe.
template <class Callback, class Start, class Subscribed>
auto fill_then_start(platmod_t* module, int slot, Callback callback, void* user_data, Start start,
                     Subscribed subscribed) {
  // The caller supplies both the start and the test of its answer, since streams differ in what
  // they accept: most use started_ok, the custom stream accepts plain success only, and head pose
  // has service codes of its own. The raw answer is returned, so the caller can still tell plain
  // success from a start that was merely accepted.
  fill_slot(module, slot, callback, user_data);
  const auto result = start();
  // By the time a caller sees a refused answer its slot is empty again, so error paths need no
  // cleanup and a new subscribe is not met with "already subscribed".
  if (!subscribed(result)) clear_slot(module, slot);
  return result;
}

// Tells the services that one stream started or stopped. The notification takes two lists, started
// ids first and stopped ids second, and one of them is empty here. With no reachable services it
// does nothing, and the subscription itself goes on unaffected.
void announce(platmod_t* module, vesp_stream_t id, bool started) {
  if (!services_reachable(module) || id == kNoAnnouncement) return;
  if (started)
    services_notify_stream_status(&module->services, &id, 1, nullptr, 0);
  else
    services_notify_stream_status(&module->services, nullptr, 0, &id, 1);
}

// A lost connection or a silent firmware counts as started as well as plain success: the
// subscription stays in place and the caller is told there was no error. Subscribe functions that
// announce compare with TRACKER_ERROR_NO_ERROR separately, so such a start is kept but not
// announced. The stop mappings use the same test.
bool started_ok(tracker_error_t e) {
  return e == TRACKER_ERROR_NO_ERROR || e == TRACKER_ERROR_CONNECTION_FAILED || e == TRACKER_ERROR_FIRMWARE_NO_RESPONSE;
}

// The embedded service gets "operation failed" for too many subscribers, where
// engine_start_mapping has a code of its own for the device engine. Other refusals, such as a
// failed allocation, become an internal error.
platmod_error_t start_mapping(tracker_error_t e) {
  if (started_ok(e)) return PLATMOD_ERROR_NO_ERROR;
  if (e == TRACKER_ERROR_NOT_SUPPORTED) return PLATMOD_ERROR_NOT_SUPPORTED;
  if (e == TRACKER_ERROR_TOO_MANY_SUBSCRIBERS) return PLATMOD_ERROR_OPERATION_FAILED;
  return PLATMOD_ERROR_INTERNAL;
}

platmod_error_t stop_mapping(tracker_error_t e) {
  if (started_ok(e)) return PLATMOD_ERROR_NO_ERROR;
  return e == TRACKER_ERROR_NOT_SUPPORTED ? PLATMOD_ERROR_NOT_SUPPORTED : PLATMOD_ERROR_INTERNAL;
}

// Passes the error through and logs it on the way, so callers can return it in one statement;
// success is not logged. The line number logged is the one in this helper, so the function name is
// what tells the callers apart.
platmod_error_t failed(platmod_t* module, platmod_error_t error, const char* function) {
  if (error != PLATMOD_ERROR_NO_ERROR) log_platmod_error(module, error, function, __LINE__);
  return error;
}

// Steps 2 and 3 of a gaze-based start: the tracker's gaze stream starts for
// the first user only, and the count rises only on success.
tracker_error_t gaze_start(platmod_t* module) {
  tracker_error_t result = TRACKER_ERROR_NO_ERROR;
  // Later users skip the tracker and get plain success. With a count of 0 the stream is started
  // and the count becomes 1; a second subscribe only makes it 2.
  if (module->gaze_start_count == 0) {
    // Armed before the start, because the first samples may be handled before tracker_gaze_start
    // returns.
    arm_presence_warm_up(module);
    result = tracker_gaze_start(module->tracker);
    // A refused start leaves the count at 0, so the next subscribe tries the tracker again. A lost
    // connection passes this test and is counted, and its unsubscribe must then give that count
    // back through gaze_stop.
    if (!started_ok(result)) return result;
  }
  ++module->gaze_start_count;
  return result;
}

tracker_error_t gaze_stop(platmod_t* module) {
  // The count cannot go below zero, so a stop without a matching start does not make a later first
  // user look like a second one.
  if (module->gaze_start_count <= 0) return TRACKER_ERROR_NO_ERROR;
  // From 2 the count drops to 1 and the tracker keeps streaming for the remaining user; from 1 it
  // drops to 0 and the stream is stopped. The count falls before the tracker answers, so after a
  // failed stop the next subscribe starts the stream afresh.
  if (--module->gaze_start_count > 0) return TRACKER_ERROR_NO_ERROR;
  return tracker_gaze_stop(module->tracker);
}

// Common path of the service's gaze streams: check, fill the slot, join the shared gaze stream,
// announce. Each slot takes one subscriber, and a second one is refused without touching the
// count.
template <class Callback>
platmod_error_t gaze_based_subscribe(platmod_t* module, int slot, vesp_stream_t id, Callback callback,
                                     void* user_data, const char* function) {
  if (!module || !callback) return failed(module, PLATMOD_ERROR_INVALID_PARAMETER, function);
  if (filled(module, slot)) return failed(module, PLATMOD_ERROR_ALREADY_SUBSCRIBED, function);
  const tracker_error_t result =
      fill_then_start(module, slot, callback, user_data, [module] { return gaze_start(module); }, started_ok);
  if (!started_ok(result)) return failed(module, start_mapping(result), function);
  // The result is also plain success when the gaze stream was already running, so each stream
  // announces its own id although the tracker was started just once.
  if (result == TRACKER_ERROR_NO_ERROR) announce(module, id, true);
  return PLATMOD_ERROR_NO_ERROR;
}

platmod_error_t gaze_based_unsubscribe(platmod_t* module, int slot, vesp_stream_t id, const char* function) {
  if (!module) return PLATMOD_ERROR_INVALID_PARAMETER;
  // Unsubscribing an empty slot is a success without effect. It must return before gaze_stop,
  // which would otherwise take away the count held by another gaze-based stream.
  if (!clear_slot(module, slot)) return PLATMOD_ERROR_NO_ERROR;
  announce(module, id, false);
  return failed(module, stop_mapping(gaze_stop(module)), function);
}

// A tracker stream of its own: start, announce on plain success, fill.
template <class Callback>
platmod_error_t tracker_stream_subscribe(platmod_t* module, int slot, tracker_stream_id_t needed, vesp_stream_t id,
                                         tracker_error_t (*start)(tracker_t*), Callback callback, void* user_data,
                                         const char* function) {
  if (!module || !callback) return failed(module, PLATMOD_ERROR_INVALID_PARAMETER, function);
  if (filled(module, slot)) return failed(module, PLATMOD_ERROR_ALREADY_SUBSCRIBED, function);
  // A needed id of zero skips the support test. The test stands before the slot is filled, so an
  // unsupported stream leaves no trace.
  if (needed && !supports_stream(module, needed)) return failed(module, PLATMOD_ERROR_NOT_SUPPORTED, function);
  // The slot is filled inside this call, ahead of the tracker's start. No count is kept: the
  // stream has one slot and one user, so each accepted subscribe is one start.
  const tracker_error_t result =
      fill_then_start(module, slot, callback, user_data, [&] { return start(module->tracker); }, started_ok);
  if (!started_ok(result)) return failed(module, start_mapping(result), function);
  if (result == TRACKER_ERROR_NO_ERROR) announce(module, id, true);
  return PLATMOD_ERROR_NO_ERROR;
}

// The caller chooses the answer for an empty slot through when_empty: diagnostics images report
// "not subscribed", while the wearable, image collection and custom streams treat it as success.
// Either way the tracker is not asked to stop.
platmod_error_t tracker_stream_unsubscribe(platmod_t* module, int slot, vesp_stream_t id,
                                           tracker_error_t (*stop)(tracker_t*), platmod_error_t when_empty,
                                           const char* function) {
  if (!module) return PLATMOD_ERROR_INVALID_PARAMETER;
  if (!clear_slot(module, slot)) return failed(module, when_empty, function);
  // The stop is announced before the tracker is asked, and whatever it answers, because the
  // cleared slot has already ended the subscription.
  announce(module, id, false);
  return failed(module, stop_mapping(stop(module->tracker)), function);
}

// Works without a module too: the log is skipped and the answer stays the same.
platmod_error_t not_supported(platmod_t* module, const char* function) {
  if (module) log_platmod_error(module, PLATMOD_ERROR_NOT_SUPPORTED, function, __LINE__);
  return PLATMOD_ERROR_NOT_SUPPORTED;
}

// --- Device engine ---

kavri_error_t kavri_failed(platmod_t* module, kavri_error_t error, const char* function) {
  if (error != KAVRI_ERROR_NO_ERROR) log_kavri_error(module, error, function, __LINE__);
  return error;
}

// Mapping K.
kavri_error_t mapping_k(tracker_error_t e) {
  switch (e) {
    case TRACKER_ERROR_NO_ERROR: return KAVRI_ERROR_NO_ERROR;
    case TRACKER_ERROR_INTERNAL:
    case TRACKER_ERROR_CONNECTION_FAILED:
    case TRACKER_ERROR_FIRMWARE_NO_RESPONSE: return KAVRI_ERROR_CONNECTION_FAILED;
    case TRACKER_ERROR_NOT_SUPPORTED: return KAVRI_ERROR_NOT_SUPPORTED;
    case TRACKER_ERROR_INVALID_PARAMETER: return KAVRI_ERROR_INVALID_PARAMETER;
    case TRACKER_ERROR_ALLOCATION_FAILED: return KAVRI_ERROR_ALLOCATION_FAILED;
    case TRACKER_ERROR_OPERATION_FAILED: return KAVRI_ERROR_OPERATION_FAILED;
    default: return KAVRI_ERROR_INTERNAL;
  }
}

kavri_error_t engine_start_mapping(tracker_error_t e) {
  if (started_ok(e)) return KAVRI_ERROR_NO_ERROR;
  if (e == TRACKER_ERROR_NOT_SUPPORTED) return KAVRI_ERROR_NOT_SUPPORTED;
  if (e == TRACKER_ERROR_TOO_MANY_SUBSCRIBERS) return KAVRI_ERROR_TOO_MANY_SUBSCRIBERS;
  return KAVRI_ERROR_INTERNAL;
}

kavri_error_t engine_stop_mapping(tracker_error_t e) {
  if (started_ok(e)) return KAVRI_ERROR_NO_ERROR;
  return e == TRACKER_ERROR_NOT_SUPPORTED ? KAVRI_ERROR_NOT_SUPPORTED : KAVRI_ERROR_INTERNAL;
}

// The device engine's counterpart of gaze_based_subscribe. It joins the same gaze start count, so
// an engine subscription and a service subscription keep one tracker stream alive between them.
// Nothing is announced to the services, and invalid parameters are returned without a log entry.
template <class Callback>
kavri_error_t engine_gaze_subscribe(platmod_t* module, int slot, Callback callback, void* user_data,
                                    const char* function) {
  if (!module || !callback) return KAVRI_ERROR_INVALID_PARAMETER;
  if (filled(module, slot)) return kavri_failed(module, KAVRI_ERROR_ALREADY_SUBSCRIBED, function);
  const tracker_error_t result =
      fill_then_start(module, slot, callback, user_data, [module] { return gaze_start(module); }, started_ok);
  if (!started_ok(result)) return kavri_failed(module, engine_start_mapping(result), function);
  return KAVRI_ERROR_NO_ERROR;
}

kavri_error_t engine_gaze_unsubscribe(platmod_t* module, int slot, const char* function) {
  if (!module) return KAVRI_ERROR_INVALID_PARAMETER;
  // Unlike the service's gaze streams, an empty slot is an error here. The count is left alone in
  // that case, since this slot holds no share of it.
  if (!clear_slot(module, slot)) return kavri_failed(module, KAVRI_ERROR_NOT_SUBSCRIBED, function);
  return kavri_failed(module, engine_stop_mapping(gaze_stop(module)), function);
}

template <class Callback>
kavri_error_t engine_image_subscribe(platmod_t* module, int slot, tracker_stream_id_t stream,
                                     tracker_error_t (*start)(tracker_t*), Callback callback, void* user_data,
                                     const char* function) {
  if (!module || !callback) return KAVRI_ERROR_INVALID_PARAMETER;
  if (filled(module, slot)) return kavri_failed(module, KAVRI_ERROR_ALREADY_SUBSCRIBED, function);
  // Compares the first five characters only, so every serial number that begins with QV501 is
  // refused, whatever supports_stream would say.
  if (strncmp(module->serial_number, "QV501", 5) == 0 || !supports_stream(module, stream))
    return kavri_failed(module, KAVRI_ERROR_NOT_SUPPORTED, function);
  const tracker_error_t result =
      fill_then_start(module, slot, callback, user_data, [&] { return start(module->tracker); }, started_ok);
  // Too many subscribers is handled before mapping_k, which would turn it into an internal error.
  // Connection loss and firmware silence do not get here, because started_ok accepts them.
  if (!started_ok(result))
    return kavri_failed(
        module, result == TRACKER_ERROR_TOO_MANY_SUBSCRIBERS ? KAVRI_ERROR_TOO_MANY_SUBSCRIBERS : mapping_k(result),
        function);
  return KAVRI_ERROR_NO_ERROR;
}

kavri_error_t engine_image_unsubscribe(platmod_t* module, int slot, tracker_error_t (*stop)(tracker_t*),
                                       const char* function) {
  if (!module) return KAVRI_ERROR_INVALID_PARAMETER;
  if (!clear_slot(module, slot)) return kavri_failed(module, KAVRI_ERROR_NOT_SUBSCRIBED, function);
  const tracker_error_t result = stop(module->tracker);
  // A stop that meets a lost connection is a success here, although mapping_k alone would report
  // it as a failed connection.
  return kavri_failed(module, started_ok(result) ? KAVRI_ERROR_NO_ERROR : mapping_k(result), function);
}

}  // namespace
}  // namespace kavri_platmod

using namespace kavri_platmod;

// --- The service's gaze-based streams ---

#define GAZE_BASED(name, slot, id, callback_type)                                                           \
  platmod_error_t name##_subscribe(platmod_t* module, uint64_t, callback_type on_data, void* user_data) {  \
    return gaze_based_subscribe(module, slot, id, on_data, user_data, #name "_subscribe");                  \
  }                                                                                                         \
  platmod_error_t name##_unsubscribe(platmod_t* module, uint64_t) {                                        \
    return gaze_based_unsubscribe(module, slot, id, #name "_unsubscribe");                                  \
  }
// Each line defines a subscribe and unsubscribe pair that shares one slot and one id, so the stop
// announced always matches the start. The unnamed uint64_t argument is ignored. With gaze point
// and gaze origin both subscribed the gaze count is 2, and the tracker's stream ends only when
// both are gone.
GAZE_BASED(platmod_stream_gaze_point, PLATMOD_SLOT_GAZE_POINT, 1, platmod_stream_gaze_point_callback_t)
GAZE_BASED(platmod_stream_gaze_origin, PLATMOD_SLOT_GAZE_ORIGIN, 2, platmod_stream_eye_points_callback_t)
GAZE_BASED(platmod_stream_eye_position_normalized, PLATMOD_SLOT_EYE_POSITION_NORMALIZED, 3,
           platmod_stream_eye_points_callback_t)
GAZE_BASED(platmod_stream_advanced_gaze, PLATMOD_SLOT_ADVANCED_GAZE, kNoAnnouncement,
           platmod_stream_advanced_gaze_callback_t)
GAZE_BASED(platmod_stream_absolute_eye_openness, PLATMOD_SLOT_ABSOLUTE_EYE_OPENNESS, kNoAnnouncement,
           platmod_stream_absolute_eye_openness_callback_t)
#undef GAZE_BASED

// --- User presence: the tracker's stream, or derived from gaze ---

platmod_error_t platmod_stream_user_presence_subscribe(platmod_t* module, uint64_t,
                                                       platmod_stream_user_presence_callback_t on_data,
                                                       void* user_data) {
  static constexpr const char* kName = "platmod_stream_user_presence_subscribe";
  if (!module || !on_data) return failed(module, PLATMOD_ERROR_INVALID_PARAMETER, kName);
  if (filled(module, PLATMOD_SLOT_USER_PRESENCE)) return failed(module, PLATMOD_ERROR_ALREADY_SUBSCRIBED, kName);
  // Filled before the start, as every stream is (fill_then_start), but
  // held: the pump keeps the presence values for after undetermined, which
  // is told only once the start is accepted. A refused subscription calls
  // nothing back.
  {
    // Slot, hold flag and derivation restart change under one lock, so a thread that takes the
    // callback mutex cannot find the new slot without its hold.
    callback_lock_t lock(module);
    module->slots[PLATMOD_SLOT_USER_PRESENCE] = {reinterpret_cast<void (*)()>(on_data), user_data};
    __atomic_store_n(&module->presence_held, uint8_t{1}, __ATOMIC_RELEASE);
    restart_presence_derivation(module);
  }
  // Mode 1 uses the tracker's own presence stream. In other modes presence is one more user of the
  // gaze stream and takes part in its start count.
  const tracker_error_t result =
      module->presence_mode == 1 ? tracker_presence_start(module->tracker) : gaze_start(module);
  {
    // The hold is lifted and the first value delivered before the mutex is released, so a pump
    // that needs the mutex cannot slip a later presence value in front of undetermined. The
    // callback therefore runs on the subscribing thread with the callback mutex held.
    callback_lock_t lock(module);
    __atomic_store_n(&module->presence_held, uint8_t{0}, __ATOMIC_RELEASE);
    if (started_ok(result)) {
      const platmod_stream_user_presence_t undetermined{};
      on_data(&undetermined, user_data);
    } else {
      // empty_slot is called directly because the lock is already held here; clear_slot would take
      // it a second time.
      empty_slot(module, PLATMOD_SLOT_USER_PRESENCE);
    }
  }
  if (!started_ok(result)) return failed(module, start_mapping(result), kName);
  if (result == TRACKER_ERROR_NO_ERROR) announce(module, 7, true);
  return PLATMOD_ERROR_NO_ERROR;
}

platmod_error_t platmod_stream_user_presence_unsubscribe(platmod_t* module, uint64_t) {
  static constexpr const char* kName = "platmod_stream_user_presence_unsubscribe";
  if (!module) return PLATMOD_ERROR_INVALID_PARAMETER;
  if (!clear_slot(module, PLATMOD_SLOT_USER_PRESENCE)) return PLATMOD_ERROR_NO_ERROR;
  announce(module, 7, false);
  // The mode is read again rather than remembered, so it must be the same as at the subscribe. If
  // it changed from 1 in between, gaze_stop would lower a count that presence never raised.
  const tracker_error_t result =
      module->presence_mode == 1 ? tracker_presence_stop(module->tracker) : gaze_stop(module);
  return failed(module, stop_mapping(result), kName);
}

// --- Head pose, from the local service ---

platmod_error_t platmod_stream_head_pose_subscribe(platmod_t* module, uint64_t,
                                                   platmod_stream_head_pose_callback_t on_data, void* user_data) {
  static constexpr const char* kName = "platmod_stream_head_pose_subscribe";
  if (!module || !on_data) return failed(module, PLATMOD_ERROR_INVALID_PARAMETER, kName);
  if (filled(module, PLATMOD_SLOT_HEAD_POSE)) return failed(module, PLATMOD_ERROR_ALREADY_SUBSCRIBED, kName);
  // Head pose comes from the services and not from the tracker, so without them, or without the
  // feature, it is refused before the slot is filled.
  if (!module->services_up || !services_supports_feature(&module->services, SERVICES_FEATURE_HEAD_POSE))
    return failed(module, PLATMOD_ERROR_NOT_SUPPORTED, kName);
  // A lost service keeps the subscription: head pose starts again with it.
  const int result = fill_then_start(
      module, PLATMOD_SLOT_HEAD_POSE, on_data, user_data, [module] { return services_headpose_start(&module->services); },
      [](int r) { return r == 0 || r == 2 || r == 8 || r == 11; });
  // The four codes that return no error here are the ones the test above accepts, and the two
  // lists must stay in step: a code in only one of them would report success with an empty slot,
  // or an error with a filled one. For example, 8 keeps the slot without an announcement, while 5
  // has emptied it and becomes "not supported".
  switch (result) {
    case 0:
      announce(module, 13, true);
      return PLATMOD_ERROR_NO_ERROR;
    case 2:
    case 8:
    case 11: return PLATMOD_ERROR_NO_ERROR;
    case 5: return failed(module, PLATMOD_ERROR_NOT_SUPPORTED, kName);
    case 1: return failed(module, PLATMOD_ERROR_NOT_AVAILABLE, kName);
    default: return failed(module, PLATMOD_ERROR_INTERNAL, kName);
  }
}

platmod_error_t platmod_stream_head_pose_unsubscribe(platmod_t* module, uint64_t) {
  static constexpr const char* kName = "platmod_stream_head_pose_unsubscribe";
  if (!module) return PLATMOD_ERROR_INVALID_PARAMETER;
  if (!clear_slot(module, PLATMOD_SLOT_HEAD_POSE)) return PLATMOD_ERROR_NO_ERROR;
  // The slot is already empty at this point, so the subscription has ended even though an error is
  // returned; there is just no service to stop.
  if (!module->services_up) return failed(module, PLATMOD_ERROR_NOT_SUPPORTED, kName);
  announce(module, 13, false);
  // The codes accepted for a stop are not those of the start: 9 counts as stopped, while 8 falls
  // to the default and becomes an internal error.
  switch (services_headpose_stop(&module->services)) {
    case 0:
    case 2:
    case 9:
    case 11: return PLATMOD_ERROR_NO_ERROR;
    case 5: return failed(module, PLATMOD_ERROR_NOT_SUPPORTED, kName);
    case 1: return failed(module, PLATMOD_ERROR_NOT_AVAILABLE, kName);
    default: return failed(module, PLATMOD_ERROR_INTERNAL, kName);
  }
}

// --- The tracker's other streams ---

platmod_error_t platmod_compound_stream_wearable_subscribe(platmod_t* module, uint64_t,
                                                           platmod_compound_stream_wearable_callback_t on_data,
                                                           void* user_data) {
  // The 10 is the id announced to the services and must match the one in the unsubscribe below.
  return tracker_stream_subscribe(module, PLATMOD_SLOT_WEARABLE, kWearableStream, 10, tracker_wearable_start, on_data,
                                  user_data, __func__);
}
platmod_error_t platmod_compound_stream_wearable_unsubscribe(platmod_t* module, uint64_t) {
  return tracker_stream_unsubscribe(module, PLATMOD_SLOT_WEARABLE, 10, tracker_wearable_stop, PLATMOD_ERROR_NO_ERROR,
                                    __func__);
}

platmod_error_t platmod_stream_image_collection_subscribe(platmod_t* module, uint64_t,
                                                          platmod_stream_image_collection_callback_t on_data,
                                                          void* user_data) {
  return tracker_stream_subscribe(module, PLATMOD_SLOT_IMAGE_COLLECTION, kImageCollectionStream, kNoAnnouncement,
                                  tracker_image_collection_start, on_data, user_data, __func__);
}
platmod_error_t platmod_stream_image_collection_unsubscribe(platmod_t* module, uint64_t) {
  return tracker_stream_unsubscribe(module, PLATMOD_SLOT_IMAGE_COLLECTION, kNoAnnouncement,
                                    tracker_image_collection_stop, PLATMOD_ERROR_NO_ERROR, __func__);
}

platmod_error_t platmod_stream_diagnostics_image_subscribe(platmod_t* module, uint64_t,
                                                           platmod_stream_diagnostics_image_callback_t on_data,
                                                           void* user_data) {
  static constexpr const char* kName = "platmod_stream_diagnostics_image_subscribe";
  if (!module || !on_data) return failed(module, PLATMOD_ERROR_INVALID_PARAMETER, kName);
  if (filled(module, PLATMOD_SLOT_DIAGNOSTICS_IMAGE)) return failed(module, PLATMOD_ERROR_ALREADY_SUBSCRIBED, kName);
  // Diagnostics images go through no supports_stream test; the tracker's own answer decides. No
  // start is announced either.
  const tracker_error_t result =
      fill_then_start(module, PLATMOD_SLOT_DIAGNOSTICS_IMAGE, on_data, user_data,
                      [module] { return tracker_diagnostics_image_start(module->tracker); }, started_ok);
  // "Operation failed" is kept as it is, since start_mapping would turn it into an internal error.
  if (!started_ok(result))
    return failed(module,
                  result == TRACKER_ERROR_OPERATION_FAILED ? PLATMOD_ERROR_OPERATION_FAILED : start_mapping(result),
                  kName);
  return PLATMOD_ERROR_NO_ERROR;
}
platmod_error_t platmod_stream_diagnostics_image_unsubscribe(platmod_t* module, uint64_t) {
  return tracker_stream_unsubscribe(module, PLATMOD_SLOT_DIAGNOSTICS_IMAGE, kNoAnnouncement,
                                    tracker_diagnostics_image_stop, PLATMOD_ERROR_NOT_SUBSCRIBED, __func__);
}

platmod_error_t platmod_stream_custom_subscribe(platmod_t* module, uint64_t, uint32_t custom_stream_id,
                                               platmod_stream_custom_callback_t on_data, void* user_data) {
  static constexpr const char* kName = "platmod_stream_custom_subscribe";
  if (!module || !on_data) return failed(module, PLATMOD_ERROR_INVALID_PARAMETER, kName);
  if (filled(module, PLATMOD_SLOT_CUSTOM)) return failed(module, PLATMOD_ERROR_ALREADY_SUBSCRIBED, kName);
  // Only custom stream id 0 is accepted. Any other id is refused before the slot is filled.
  if (!supports_stream(module, kCustomStream) || custom_stream_id != 0)
    return failed(module, PLATMOD_ERROR_NOT_SUPPORTED, kName);
  // Stricter than the other tracker streams: only plain success keeps the slot. A lost connection,
  // which started_ok would accept, empties it and is reported as a failed connection.
  const tracker_error_t result = fill_then_start(
      module, PLATMOD_SLOT_CUSTOM, on_data, user_data, [module] { return tracker_custom_stream_start(module->tracker); },
      [](tracker_error_t e) { return e == TRACKER_ERROR_NO_ERROR; });
  switch (result) {
    case TRACKER_ERROR_NO_ERROR: return PLATMOD_ERROR_NO_ERROR;
    case TRACKER_ERROR_FIRMWARE_NO_RESPONSE: return PLATMOD_ERROR_CONNECTION_FAILED;  // silent
    case TRACKER_ERROR_INTERNAL:
    case TRACKER_ERROR_CONNECTION_FAILED: return failed(module, PLATMOD_ERROR_CONNECTION_FAILED, kName);
    case TRACKER_ERROR_NOT_SUPPORTED: return failed(module, PLATMOD_ERROR_NOT_SUPPORTED, kName);
    case TRACKER_ERROR_INVALID_PARAMETER: return failed(module, PLATMOD_ERROR_INVALID_PARAMETER, kName);
    case TRACKER_ERROR_OPERATION_FAILED:
    case TRACKER_ERROR_TOO_MANY_SUBSCRIBERS: return failed(module, PLATMOD_ERROR_OPERATION_FAILED, kName);
    default: return failed(module, PLATMOD_ERROR_INTERNAL, kName);
  }
}
platmod_error_t platmod_stream_custom_unsubscribe(platmod_t* module, uint64_t, uint32_t custom_stream_id) {
  static constexpr const char* kName = "platmod_stream_custom_unsubscribe";
  if (!module) return PLATMOD_ERROR_INVALID_PARAMETER;
  // The slot is tested before the id. With nothing subscribed any id succeeds, while with a live
  // subscription an id such as 3 is refused and the subscription stays.
  if (!filled(module, PLATMOD_SLOT_CUSTOM)) return PLATMOD_ERROR_NO_ERROR;
  if (custom_stream_id != 0) return failed(module, PLATMOD_ERROR_NOT_SUPPORTED, kName);
  return tracker_stream_unsubscribe(module, PLATMOD_SLOT_CUSTOM, kNoAnnouncement, tracker_custom_stream_stop,
                                    PLATMOD_ERROR_NO_ERROR, kName);
}

// --- Streams a legacy tracker does not have ---

#define NOT_SUPPORTED_LOGGED(name, callback_type)                                                \
  platmod_error_t name##_subscribe(platmod_t* module, uint64_t, callback_type, void*) {          \
    return not_supported(module, #name "_subscribe");                                            \
  }                                                                                              \
  platmod_error_t name##_unsubscribe(platmod_t* module, uint64_t) {                              \
    return not_supported(module, #name "_unsubscribe");                                          \
  }
// These ignore all their arguments, so they leave no log entry, unlike the logged variant. Neither
// variant fills or clears a slot.
#define NOT_SUPPORTED_SILENT(name, callback_type)                                                                  \
  platmod_error_t name##_subscribe(platmod_t*, uint64_t, callback_type, void*) { return PLATMOD_ERROR_NOT_SUPPORTED; } \
  platmod_error_t name##_unsubscribe(platmod_t*, uint64_t) { return PLATMOD_ERROR_NOT_SUPPORTED; }
NOT_SUPPORTED_LOGGED(platmod_stream_low_freq_head_position, platmod_stream_head_position_callback_t)
NOT_SUPPORTED_LOGGED(platmod_stream_low_freq_head_rotation, platmod_stream_head_position_callback_t)
NOT_SUPPORTED_LOGGED(platmod_stream_proximity_data_collection, platmod_stream_proximity_data_collection_callback_t)
NOT_SUPPORTED_LOGGED(platmod_stream_multiple_faces, platmod_stream_multiple_faces_callback_t)
NOT_SUPPORTED_LOGGED(platmod_compound_stream_user_position_guide, platmod_stream_eye_points_callback_t)
NOT_SUPPORTED_LOGGED(platmod_stream_wearable_limited_image, platmod_stream_wearable_limited_image_callback_t)
NOT_SUPPORTED_LOGGED(platmod_stream_wearable_foveated_gaze, platmod_stream_wearable_foveated_gaze_callback_t)
NOT_SUPPORTED_LOGGED(platmod_stream_wearable_entrance_pupil_position, platmod_stream_eye_points_callback_t)
NOT_SUPPORTED_LOGGED(platmod_stream_primary_camera_image, platmod_stream_camera_image_callback_t)
NOT_SUPPORTED_LOGGED(platmod_stream_secondary_camera_image, platmod_stream_camera_image_callback_t)
NOT_SUPPORTED_LOGGED(platmod_stream_wearable_diagnostics_image, platmod_stream_wearable_image_callback_t)
NOT_SUPPORTED_LOGGED(platmod_stream_wearable_image, platmod_stream_wearable_image_callback_t)
NOT_SUPPORTED_SILENT(platmod_stream_remote_gaze_point_responsive_combined, platmod_stream_gaze_point_callback_t)
NOT_SUPPORTED_SILENT(platmod_compound_stream_wearable_consumer, platmod_compound_stream_wearable_consumer_callback_t)
NOT_SUPPORTED_SILENT(platmod_compound_stream_wearable_advanced, platmod_compound_stream_wearable_advanced_callback_t)
NOT_SUPPORTED_SILENT(platmod_stream_device_log, platmod_stream_device_log_callback_t)
#undef NOT_SUPPORTED_LOGGED
#undef NOT_SUPPORTED_SILENT

platmod_error_t platmod_stream_algo_debug_subscribe(platmod_t*, uint64_t, uint32_t,
                                                   platmod_stream_algo_debug_callback_t, void*) {
  return PLATMOD_ERROR_NOT_SUPPORTED;
}
platmod_error_t platmod_stream_algo_debug_unsubscribe(platmod_t*, uint64_t, uint32_t) {
  return PLATMOD_ERROR_NOT_SUPPORTED;
}

// --- The device engine's streams ---

kavri_error_t platmod_vlp_digital_syncport_subscribe(platmod_t* module, platmod_vlp_syncport_callback_t callback,
                                                     void* user_data) {
  static constexpr const char* kName = "platmod_vlp_digital_syncport_subscribe";
  if (!module || !callback) return KAVRI_ERROR_INVALID_PARAMETER;
  if (filled(module, PLATMOD_SLOT_DIGITAL_SYNCPORT)) return kavri_failed(module, KAVRI_ERROR_ALREADY_SUBSCRIBED, kName);
  // The mode decides where sync port data comes from: 2 has no source, 0 takes it from the gaze
  // stream and so joins the gaze start count, and the rest start a tracker stream of their own.
  if (module->syncport_mode == 2) return kavri_failed(module, KAVRI_ERROR_NOT_SUPPORTED, kName);
  if (module->syncport_mode == 0) return engine_gaze_subscribe(module, PLATMOD_SLOT_DIGITAL_SYNCPORT, callback, user_data, kName);
  const tracker_error_t result =
      fill_then_start(module, PLATMOD_SLOT_DIGITAL_SYNCPORT, callback, user_data,
                      [module] { return tracker_digital_syncport_data_start(module->tracker); }, started_ok);
  if (!started_ok(result)) return kavri_failed(module, engine_start_mapping(result), kName);
  return KAVRI_ERROR_NO_ERROR;
}

kavri_error_t platmod_vlp_digital_syncport_unsubscribe(platmod_t* module) {
  static constexpr const char* kName = "platmod_vlp_digital_syncport_unsubscribe";
  if (!module) return KAVRI_ERROR_INVALID_PARAMETER;
  // Mirrors the subscribe: in mode 0 the subscription holds a share of the gaze count, which must
  // be given back through gaze_stop. The mode must not have changed since the subscribe, or the
  // wrong stream would be stopped.
  if (module->syncport_mode == 0) return engine_gaze_unsubscribe(module, PLATMOD_SLOT_DIGITAL_SYNCPORT, kName);
  if (!clear_slot(module, PLATMOD_SLOT_DIGITAL_SYNCPORT)) return kavri_failed(module, KAVRI_ERROR_NOT_SUBSCRIBED, kName);
  // Only mode 1 goes on to stop the tracker's sync port stream; otherwise clearing the slot is all
  // that is done.
  if (module->syncport_mode != 1) return KAVRI_ERROR_NO_ERROR;
  return kavri_failed(module, engine_stop_mapping(tracker_digital_syncport_data_stop(module->tracker)), kName);
}

kavri_error_t platmod_vlp_gaze_raw_subscribe(platmod_t* module, platmod_vlp_gaze_raw_callback_t callback,
                                             void* user_data) {
  // Raw gaze has its own slot but no tracker stream of its own, so it can run beside the foveated
  // gaze point below and the service's gaze streams on the one shared start.
  return engine_gaze_subscribe(module, PLATMOD_SLOT_RAW_GAZE, callback, user_data, __func__);
}
kavri_error_t platmod_vlp_gaze_raw_unsubscribe(platmod_t* module) {
  return engine_gaze_unsubscribe(module, PLATMOD_SLOT_RAW_GAZE, __func__);
}
kavri_error_t platmod_vlp_foveated_rendering_gaze_point_subscribe(platmod_t* module,
                                                                  platmod_vlp_foveated_callback_t callback,
                                                                  void* user_data) {
  return engine_gaze_subscribe(module, PLATMOD_SLOT_FOVEATED_GAZE_POINT, callback, user_data, __func__);
}
kavri_error_t platmod_vlp_foveated_rendering_gaze_point_unsubscribe(platmod_t* module) {
  return engine_gaze_unsubscribe(module, PLATMOD_SLOT_FOVEATED_GAZE_POINT, __func__);
}

kavri_error_t platmod_vlp_image_subscribe(platmod_t* module, platmod_vlp_image_callback_t callback, void* user_data) {
  // The plain image and clean IR streams differ only in slot, stream id and start and stop
  // functions. They are independent of each other and of the gaze count, so both can be subscribed
  // at once.
  return engine_image_subscribe(module, PLATMOD_SLOT_IMAGE, kImageStream, tracker_image_start, callback, user_data,
                                __func__);
}
kavri_error_t platmod_vlp_image_unsubscribe(platmod_t* module) {
  return engine_image_unsubscribe(module, PLATMOD_SLOT_IMAGE, tracker_image_stop, __func__);
}
kavri_error_t platmod_vlp_clean_ir_subscribe(platmod_t* module, platmod_vlp_clean_ir_callback_t callback,
                                             void* user_data) {
  return engine_image_subscribe(module, PLATMOD_SLOT_CLEAN_IR_IMAGE, kCleanIrStream, tracker_clean_ir_start, callback,
                                user_data, __func__);
}
kavri_error_t platmod_vlp_clean_ir_unsubscribe(platmod_t* module) {
  return engine_image_unsubscribe(module, PLATMOD_SLOT_CLEAN_IR_IMAGE, tracker_clean_ir_stop, __func__);
}

kavri_error_t platmod_vlp_notifications_subscribe(platmod_t* module, kavri_notifications_callback_t callback,
                                                  void* user_data) {
  if (!module || !callback) return KAVRI_ERROR_INVALID_PARAMETER;
  // No stream has to be started for notifications, so the test and the fill share one lock and
  // there is nothing to undo. The slot is written directly because fill_slot would take the mutex
  // again.
  callback_lock_t lock(module);
  if (filled(module, PLATMOD_SLOT_NOTIFICATIONS)) return kavri_failed(module, KAVRI_ERROR_ALREADY_SUBSCRIBED, __func__);
  module->slots[PLATMOD_SLOT_NOTIFICATIONS] = {reinterpret_cast<void (*)()>(callback), user_data};
  return KAVRI_ERROR_NO_ERROR;
}
kavri_error_t platmod_vlp_notifications_unsubscribe(platmod_t* module) {
  if (!module) return KAVRI_ERROR_INVALID_PARAMETER;
  callback_lock_t lock(module);
  if (!filled(module, PLATMOD_SLOT_NOTIFICATIONS)) return kavri_failed(module, KAVRI_ERROR_NOT_SUBSCRIBED, __func__);
  // Callback and user data are reset together under the lock, and there is no stream to stop
  // afterwards.
  module->slots[PLATMOD_SLOT_NOTIFICATIONS] = {};
  return KAVRI_ERROR_NO_ERROR;
}
