// The module's properties: subscriptions that report at once, gets from the
// cached device state, and setters and reads that go to the tracker.
// Slots are filled under the callback mutex and every immediate report is
// made while it is held; tracker requests are made with no mutex held.
#include <cmath>
#include <cstring>

#include "clients/velmo/src/core/legacy_vlp/platmod_mappings.h"

using namespace kavri_platmod;

namespace {

// Hands the error back unchanged, so a return statement can log and return in one expression.
// Success writes no line.
platmod_error_t logged(platmod_t* module, platmod_error_t error, const char* function, int line) {
  if (error != PLATMOD_ERROR_NO_ERROR) log_platmod_error(module, error, function, line);
  return error;
}

// It is a macro so that the function name and line are those of the place of use. It needs a
// variable called module in scope, and it evaluates its argument once, so a tracker request can
// stand inside it.
#define LOGGED(error) logged(module, (error), __func__, __LINE__)

// Lens configuration and track box reads: what the tracker cannot do, or a
// lost tracker, by name; everything else internal.
platmod_error_t map_lens(tracker_error_t error, platmod_error_t bad_state) {
  switch (error) {
    case TRACKER_ERROR_NO_ERROR: return PLATMOD_ERROR_NO_ERROR;
    case TRACKER_ERROR_NOT_SUPPORTED: return PLATMOD_ERROR_NOT_SUPPORTED;
    case TRACKER_ERROR_CONNECTION_FAILED:
    case TRACKER_ERROR_FIRMWARE_NO_RESPONSE: return PLATMOD_ERROR_CONNECTION_FAILED;
    // The same tracker answer means different things to different callers: the lens getter passes
    // an internal error here, and the lens setter passes calibration in progress.
    case TRACKER_ERROR_BAD_STATE: return bad_state;
    default: return PLATMOD_ERROR_INTERNAL;
  }
}

// The frequency listing's table.
platmod_error_t map_enumerate(tracker_error_t error) {
  switch (error) {
    case TRACKER_ERROR_NO_ERROR: return PLATMOD_ERROR_NO_ERROR;
    case TRACKER_ERROR_NOT_SUPPORTED: return PLATMOD_ERROR_NOT_SUPPORTED;
    case TRACKER_ERROR_INVALID_PARAMETER: return PLATMOD_ERROR_INVALID_PARAMETER;
    case TRACKER_ERROR_OPERATION_FAILED: return PLATMOD_ERROR_OPERATION_FAILED;
    // An internal tracker error counts as a lost connection in this table, whereas map_lens
    // reports it as internal.
    case TRACKER_ERROR_INTERNAL:
    case TRACKER_ERROR_CONNECTION_FAILED:
    case TRACKER_ERROR_FIRMWARE_NO_RESPONSE: return PLATMOD_ERROR_CONNECTION_FAILED;
    default: return PLATMOD_ERROR_INTERNAL;
  }
}

template <class Callback>
void fill(platmod_t* module, platmod_slot_index_t index, Callback callback, void* user_data) {
  // The type of the callback is lost here. The pump casts the pointer back to the type it expects
  // for this index, so the callback must have that very type. The caller holds the callback mutex.
  module->slots[index].callback = reinterpret_cast<void (*)()>(callback);
  module->slots[index].user_data = user_data;
}

bool filled(platmod_t* module, platmod_slot_index_t index) { return module->slots[index].callback != nullptr; }

// Fills an empty slot and reports the value at once, under the callback mutex.
template <class Callback, class Value>
platmod_error_t subscribe_reporting(platmod_t* module, platmod_slot_index_t index, Callback callback,
                                    void* user_data, const Value& value, const char* function) {
  // A missing callback is refused before the lock, because a null in the slot would read as empty.
  if (!callback) return logged(module, PLATMOD_ERROR_INVALID_PARAMETER, function, __LINE__);
  sif_mutex_lock(module->callback_mutex);
  // A slot has one subscriber. A second attempt fails and leaves the first callback and its user
  // data untouched. The mutex is released before the failure is logged.
  if (filled(module, index)) {
    sif_mutex_unlock(module->callback_mutex);
    return logged(module, PLATMOD_ERROR_ALREADY_SUBSCRIBED, function, __LINE__);
  }
  fill(module, index, callback, user_data);
  // The first report is made before the mutex is released. The pump delivers under the same mutex,
  // so the subscriber gets this value before any change. The value is what the caller of this
  // helper chose, not something read here.
  callback(value, user_data);
  sif_mutex_unlock(module->callback_mutex);
  return PLATMOD_ERROR_NO_ERROR;
}

void clear_slot(platmod_t* module, platmod_slot_index_t index) {
  sif_mutex_lock(module->callback_mutex);
  // Clearing a slot that is already empty does no harm, so unsubscribing twice succeeds. Taking
  // the mutex also waits for a pump on another thread to finish its deliveries, so once this
  // returns the pump no longer calls the old callback.
  module->slots[index] = platmod_slot_t{};
  sif_mutex_unlock(module->callback_mutex);
}

// A cached flag of the status, when the status was read and held it.
platmod_error_t cached_flag(platmod_t* module, const platmod_status_flag_t& flag, platmod_bool_t* value,
                            const char* function) {
  // On this and the other failure path the caller's value is left as it was.
  if (!value) return logged(module, PLATMOD_ERROR_INVALID_PARAMETER, function, __LINE__);
  sif_mutex_lock(module->state_mutex);
  // Both conditions are needed: the status must have been read at all, and it must have contained
  // this flag. The flag comes in by reference so that it is read here, under the state mutex.
  const bool present = module->status_read && flag.present;
  if (present) *value = flag.value ? 1 : 0;
  sif_mutex_unlock(module->state_mutex);
  return present ? PLATMOD_ERROR_NO_ERROR : logged(module, PLATMOD_ERROR_NOT_SUPPORTED, function, __LINE__);
}

// Faults and warnings: the cached text, at most 511 characters, terminated.
platmod_error_t cached_text(platmod_t* module, const char (&text)[512], const uint8_t& present_flag, char* out,
                            const char* function) {
  if (!out) return logged(module, PLATMOD_ERROR_INVALID_PARAMETER, function, __LINE__);
  sif_mutex_lock(module->state_mutex);
  const bool present = module->status_read && present_flag;
  if (present) {
    // The length is bounded by the cache array, so a text that fills it entirely is cut at 511
    // characters and the terminator still fits. The destination must have room for 512 bytes.
    const size_t length = strnlen(text, sizeof text - 1);
    memcpy(out, text, length);
    out[length] = '\0';
  }
  sif_mutex_unlock(module->state_mutex);
  // The log line is written after the state mutex is released. On failure the destination is
  // untouched, which subscribe_text relies on.
  return present ? PLATMOD_ERROR_NO_ERROR : logged(module, PLATMOD_ERROR_NOT_SUPPORTED, function, __LINE__);
}

template <class Record, class Callback>
platmod_error_t subscribe_text(platmod_t* module, platmod_slot_index_t index, Callback callback, void* user_data,
                               const char (&text)[512], const uint8_t& present_flag, const char* function,
                               const char* get_function) {
  if (!callback) return logged(module, PLATMOD_ERROR_INVALID_PARAMETER, function, __LINE__);
  // The state mutex is taken inside cached_text while this one is held, so the order is callback
  // mutex, then state mutex. Code that needs both must not take them the other way round.
  sif_mutex_lock(module->callback_mutex);
  if (filled(module, index)) {
    sif_mutex_unlock(module->callback_mutex);
    return logged(module, PLATMOD_ERROR_ALREADY_SUBSCRIBED, function, __LINE__);
  }
  fill(module, index, callback, user_data);
  // The record starts out zeroed, so a failed cache read leaves a valid empty string in it. The
  // result of that read is ignored on purpose: the subscription succeeds even when no text is
  // cached.
  Record record{};
  // An absent text is reported empty, with the get's failure line.
  cached_text(module, text, present_flag, record.text, get_function);
  callback(&record, user_data);
  sif_mutex_unlock(module->callback_mutex);
  return PLATMOD_ERROR_NO_ERROR;
}

bool enabled_eye_offered(platmod_t* module) {
  sif_mutex_lock(module->state_mutex);
  // Capabilities that have not been read yet count as not offering the choice, so the enabled eye
  // calls answer "not supported" until then.
  const bool offered = module->capabilities_read && module->enabled_eye_supported;
  sif_mutex_unlock(module->state_mutex);
  return offered;
}

// The tracker's 1, 2 and anything else become 0, 1 and 2. The setter further down applies the
// inverse.
platmod_enabled_eye_t eye_from_tracker(tracker_enabled_eye_t eye) { return eye == 1 ? 0 : eye == 2 ? 1 : 2; }

// Trackers above this protocol version speak in frequency pairs.
constexpr uint32_t kLastSingleFrequencyVersion = 0x00010005;

// The version is asked for on each call and not remembered. The comparison is strict: 0x00010005
// itself still uses single rates, and 0x00010006 is the first to use pairs. On failure the output
// is not set.
platmod_error_t speaks_pairs(platmod_t* module, bool* pairs) {
  uint32_t version = 0;
  if (tracker_get_protocol_version(module->tracker, &version) != TRACKER_ERROR_NO_ERROR)
    return PLATMOD_ERROR_CONNECTION_FAILED;
  *pairs = version > kLastSingleFrequencyVersion;
  return PLATMOD_ERROR_NO_ERROR;
}

platmod_error_t read_frequency(platmod_t* module, float* value) {
  bool pairs = false;
  if (const platmod_error_t error = speaks_pairs(module, &pairs)) return error;
  // The two protocols need different requests for the same question, so the version has to be
  // known before the rate can be read.
  if (!pairs) return map_a(tracker_get_output_frequency(module->tracker, value));
  uint32_t output = 0, paired = 0;
  const tracker_error_t error = tracker_get_frequencies(module->tracker, &output, &paired);
  // Only the output half of the pair is the value of this property. On failure the caller's value
  // stays as it was.
  if (error == TRACKER_ERROR_NO_ERROR) *value = static_cast<float>(output);
  return map_a(error);
}

// The size of the fixed table in which the frequency listing collects distinct rates. Further
// distinct rates are left out of the listing.
constexpr int kMaxFrequencies = 64;

// Carries the search through the tracker's listing callback, which offers nothing but a user data
// pointer. The paired rate means something only when found is true.
struct pair_match_t {
  uint32_t wanted;
  bool found;
  uint32_t paired;
};

// Gathers the output rates of a pair listing so that each is reported once. The first count values
// are in use.
struct distinct_frequencies_t {
  float values[kMaxFrequencies];
  int count;
};

// Bundles the caller's receiver with its user data, so that both fit through the tracker's single
// user data pointer.
struct frequency_forward_t {
  platmod_frequency_receiver_t receiver;
  void* user_data;
};

}  // namespace

// ---- State properties: reported at once, read from the cache.

platmod_error_t platmod_property_device_paused_subscribe(platmod_t* module, uint64_t, platmod_bool_callback_t on_change,
                                                         void* user_data) {
  // A subscriber hears "paused" first, whatever the cache holds.
  return subscribe_reporting(module, PLATMOD_SLOT_DEVICE_PAUSED, on_change, user_data, platmod_bool_t{1}, __func__);
}
platmod_error_t platmod_property_device_paused_unsubscribe(platmod_t* module, uint64_t) {
  // An empty slot is cleared just the same, so this also succeeds for a caller that never
  // subscribed.
  clear_slot(module, PLATMOD_SLOT_DEVICE_PAUSED);
  return PLATMOD_ERROR_NO_ERROR;
}
platmod_error_t platmod_property_device_paused_get(platmod_t* module, uint64_t, platmod_bool_t* value) {
  // Answers from the cached status without asking the tracker, so it returns quickly and fails as
  // not supported while no status has been read.
  return cached_flag(module, module->device_paused, value, __func__);
}
platmod_error_t platmod_property_device_paused_set(platmod_t* module, uint64_t, platmod_bool_t value) {
  // Only the value 1 pauses; 0 and every other number resume. The request goes straight to the
  // tracker, and neither the cache nor the subscriber is touched here.
  return LOGGED(map_a(value == 1 ? tracker_pause_device(module->tracker) : tracker_resume_device(module->tracker)));
}

platmod_error_t platmod_property_calibration_active_subscribe(platmod_t* module, uint64_t,
                                                              platmod_bool_callback_t on_change, void* user_data) {
  // The first report is a fixed 0, whatever the cache holds. A subscriber that needs the present
  // state has to call the getter.
  return subscribe_reporting(module, PLATMOD_SLOT_CALIBRATION_ACTIVE, on_change, user_data, platmod_bool_t{0},
                             __func__);
}
platmod_error_t platmod_property_calibration_active_unsubscribe(platmod_t* module, uint64_t) {
  clear_slot(module, PLATMOD_SLOT_CALIBRATION_ACTIVE);
  return PLATMOD_ERROR_NO_ERROR;
}
platmod_error_t platmod_property_calibration_active_get(platmod_t* module, uint64_t, platmod_bool_t* value) {
  return cached_flag(module, module->calibration_active, value, __func__);
}

platmod_error_t platmod_property_calibration_id_subscribe(platmod_t* module, uint64_t,
                                                          platmod_u32_callback_t on_change, void* user_data) {
  // The first report is the placeholder 0, not the cached id.
  return subscribe_reporting(module, PLATMOD_SLOT_CALIBRATION_ID, on_change, user_data, uint32_t{0}, __func__);
}
platmod_error_t platmod_property_calibration_id_unsubscribe(platmod_t* module, uint64_t) {
  clear_slot(module, PLATMOD_SLOT_CALIBRATION_ID);
  return PLATMOD_ERROR_NO_ERROR;
}
platmod_error_t platmod_property_calibration_id_get(platmod_t* module, uint64_t, uint32_t* value) {
  if (!value) return LOGGED(PLATMOD_ERROR_INVALID_PARAMETER);
  sif_mutex_lock(module->state_mutex);
  // The id has its own presence mark, so an id of 0 can be told from one the status did not hold.
  const bool present = module->status_read && module->calibration_id_present;
  if (present) *value = static_cast<uint32_t>(module->calibration_id);
  sif_mutex_unlock(module->state_mutex);
  return present ? PLATMOD_ERROR_NO_ERROR : LOGGED(PLATMOD_ERROR_NOT_SUPPORTED);
}

platmod_error_t platmod_property_remote_wake_active_get(platmod_t* module, uint64_t, platmod_bool_t* value) {
  return cached_flag(module, module->remote_wake, value, __func__);
}
platmod_error_t platmod_property_remote_wake_active_set(platmod_t* module, uint64_t, platmod_bool_t value) {
  // As with pausing, 1 activates and any other value deactivates.
  return LOGGED(map_a(value == 1 ? tracker_remote_wake_activate(module->tracker)
                                 : tracker_remote_wake_deactivate(module->tracker)));
}

platmod_error_t platmod_property_power_save_active_subscribe(platmod_t* module, uint64_t,
                                                             platmod_bool_callback_t on_change, void* user_data) {
  // The first report is a fixed 0 and does not reflect the cached power save state.
  return subscribe_reporting(module, PLATMOD_SLOT_POWER_SAVE_ACTIVE, on_change, user_data, platmod_bool_t{0},
                             __func__);
}
platmod_error_t platmod_property_power_save_active_unsubscribe(platmod_t* module, uint64_t) {
  clear_slot(module, PLATMOD_SLOT_POWER_SAVE_ACTIVE);
  return PLATMOD_ERROR_NO_ERROR;
}
platmod_error_t platmod_property_power_save_active_get(platmod_t* module, uint64_t, platmod_bool_t* value) {
  return cached_flag(module, module->power_save, value, __func__);
}
platmod_error_t platmod_property_power_save_active_set(platmod_t* module, uint64_t, platmod_bool_t value) {
  // Only 1 activates power save. The answer tells how the tracker took the request, and the cached
  // flag is not changed here.
  return LOGGED(map_a(value == 1 ? tracker_power_save_activate(module->tracker)
                                 : tracker_power_save_deactivate(module->tracker)));
}

platmod_error_t platmod_property_exclusive_mode_subscribe(platmod_t* module, uint64_t,
                                                          platmod_bool_callback_t on_change, void* user_data) {
  // Reports 0 first, whatever the cached exclusive mode flag says.
  return subscribe_reporting(module, PLATMOD_SLOT_EXCLUSIVE_MODE, on_change, user_data, platmod_bool_t{0}, __func__);
}
platmod_error_t platmod_property_exclusive_mode_unsubscribe(platmod_t* module, uint64_t) {
  clear_slot(module, PLATMOD_SLOT_EXCLUSIVE_MODE);
  return PLATMOD_ERROR_NO_ERROR;
}
platmod_error_t platmod_property_exclusive_mode_get(platmod_t* module, uint64_t, platmod_bool_t* value) {
  return cached_flag(module, module->exclusive_mode, value, __func__);
}

platmod_error_t platmod_property_faults_subscribe(platmod_t* module, uint64_t, platmod_faults_callback_t on_change,
                                                  void* user_data) {
  // The getter's name is passed as a literal because __func__ here names the subscription. If the
  // cache holds no text, that log line reads as though the getter had failed.
  return subscribe_text<platmod_faults_t>(module, PLATMOD_SLOT_FAULTS, on_change, user_data, module->faults,
                                          module->faults_present, __func__,
                                          "platmod_property_faults_get");
}
platmod_error_t platmod_property_faults_unsubscribe(platmod_t* module, uint64_t) {
  clear_slot(module, PLATMOD_SLOT_FAULTS);
  return PLATMOD_ERROR_NO_ERROR;
}
platmod_error_t platmod_property_faults_get(platmod_t* module, uint64_t, platmod_faults_t* value) {
  // A null record is turned into a null text, so that cached_text refuses it and logs the failure
  // under this function's name.
  return cached_text(module, module->faults, module->faults_present, value ? value->text : nullptr, __func__);
}

platmod_error_t platmod_property_warnings_subscribe(platmod_t* module, uint64_t, platmod_warnings_callback_t on_change,
                                                    void* user_data) {
  // Works as the faults subscription does, on the warnings text and its own presence mark.
  return subscribe_text<platmod_warnings_t>(module, PLATMOD_SLOT_WARNINGS, on_change, user_data, module->warnings,
                                            module->warnings_present, __func__,
                                            "platmod_property_warnings_get");
}
platmod_error_t platmod_property_warnings_unsubscribe(platmod_t* module, uint64_t) {
  clear_slot(module, PLATMOD_SLOT_WARNINGS);
  return PLATMOD_ERROR_NO_ERROR;
}
platmod_error_t platmod_property_warnings_get(platmod_t* module, uint64_t, platmod_warnings_t* value) {
  return cached_text(module, module->warnings, module->warnings_present, value ? value->text : nullptr, __func__);
}

// ---- Geometry.

platmod_error_t platmod_property_display_area_subscribe(platmod_t* module, uint64_t,
                                                        platmod_display_area_callback_t on_change, void* user_data) {
  const platmod_display_area_t zeros{};
  // The callback takes a pointer, so the address of the zeroed area is the value passed on. The
  // area is a local variable: the subscriber must copy it during the call.
  return subscribe_reporting(module, PLATMOD_SLOT_DISPLAY_AREA, on_change, user_data, &zeros, __func__);
}
platmod_error_t platmod_property_display_area_unsubscribe(platmod_t* module, uint64_t) {
  clear_slot(module, PLATMOD_SLOT_DISPLAY_AREA);
  return PLATMOD_ERROR_NO_ERROR;
}
platmod_error_t platmod_property_display_area_get(platmod_t* module, uint64_t, platmod_display_area_t* value) {
  if (!value) return LOGGED(PLATMOD_ERROR_INVALID_PARAMETER);
  tracker_display_area_t area{};
  // Unlike the flags, the area is read from the tracker on each call, so the caller waits for its
  // answer.
  const tracker_error_t error = tracker_get_display_area(module->tracker, &area);
  static_assert(sizeof area == sizeof *value, "nine floats each");
  // The copy is bytewise, so it needs equal sizes, which the assertion checks, and the same order
  // of the corners, which it cannot check. On failure the caller's area is left unchanged.
  if (error == TRACKER_ERROR_NO_ERROR) memcpy(value, &area, sizeof area);
  return LOGGED(map_a(error));
}
platmod_error_t platmod_property_display_area_set(platmod_t* module, uint64_t, const platmod_display_area_t* value) {
  if (!value) return LOGGED(PLATMOD_ERROR_INVALID_PARAMETER);
  tracker_display_area_t area{};
  memcpy(&area, value, sizeof area);
  const tracker_error_t error = tracker_set_display_area(module->tracker, &area);
  // A bad state means a calibration is running in this request, so it is translated before the
  // common table sees it. The other errors go through map_a.
  return LOGGED(error == TRACKER_ERROR_BAD_STATE ? PLATMOD_ERROR_CALIBRATION_IN_PROGRESS : map_a(error));
}

platmod_error_t platmod_property_lens_configuration_get(platmod_t* module, uint64_t,
                                                        platmod_lens_configuration_t* value) {
  if (!value) return LOGGED(PLATMOD_ERROR_INVALID_PARAMETER);
  tracker_lens_configuration_t lens{};
  const tracker_error_t error = tracker_get_lens_configuration(module->tracker, &lens);
  static_assert(sizeof lens == sizeof *value, "six floats each");
  if (error == TRACKER_ERROR_NO_ERROR) memcpy(value, &lens, sizeof lens);
  // A bad state has no special meaning when reading, so it is reported as an internal error.
  return LOGGED(map_lens(error, PLATMOD_ERROR_INTERNAL));
}
platmod_error_t platmod_property_lens_configuration_set(platmod_t* module, uint64_t,
                                                        const platmod_lens_configuration_t* value) {
  if (!value) return LOGGED(PLATMOD_ERROR_INVALID_PARAMETER);
  tracker_lens_configuration_t lens{};
  memcpy(&lens, value, sizeof lens);
  // The same tracker answer that the getter calls internal is reported here as calibration in
  // progress.
  return LOGGED(map_lens(tracker_set_lens_configuration(module->tracker, &lens), PLATMOD_ERROR_CALIBRATION_IN_PROGRESS));
}

platmod_error_t platmod_property_track_box_subscribe(platmod_t* module, uint64_t,
                                                     platmod_track_box_callback_t on_change, void* user_data) {
  // This subscription checks the module as well and returns its failures without a log line,
  // unlike subscribe_reporting. The remaining steps are the same: refuse a filled slot, fill it,
  // then report zeros under the mutex.
  if (!module || !on_change) return PLATMOD_ERROR_INVALID_PARAMETER;
  sif_mutex_lock(module->callback_mutex);
  if (filled(module, PLATMOD_SLOT_TRACK_BOX)) {
    sif_mutex_unlock(module->callback_mutex);
    return PLATMOD_ERROR_ALREADY_SUBSCRIBED;
  }
  fill(module, PLATMOD_SLOT_TRACK_BOX, on_change, user_data);
  const platmod_track_box_t zeros{};
  on_change(&zeros, user_data);
  sif_mutex_unlock(module->callback_mutex);
  return PLATMOD_ERROR_NO_ERROR;
}
platmod_error_t platmod_property_track_box_unsubscribe(platmod_t* module, uint64_t) {
  if (!module) return PLATMOD_ERROR_INVALID_PARAMETER;
  clear_slot(module, PLATMOD_SLOT_TRACK_BOX);
  return PLATMOD_ERROR_NO_ERROR;
}
platmod_error_t platmod_property_track_box_get(platmod_t* module, uint64_t, platmod_track_box_t* value) {
  if (!value) return LOGGED(PLATMOD_ERROR_INVALID_PARAMETER);
  tracker_track_box_t box{};
  const tracker_error_t error = tracker_get_track_box(module->tracker, &box);
  static_assert(sizeof box == sizeof *value, "24 floats each");
  if (error == TRACKER_ERROR_NO_ERROR) {
    memcpy(value, &box, sizeof box);
    return PLATMOD_ERROR_NO_ERROR;
  }
  // The track box has its own short table. An error without a case, such as "not supported", comes
  // back as internal.
  switch (error) {
    case TRACKER_ERROR_INVALID_PARAMETER: return LOGGED(PLATMOD_ERROR_INVALID_PARAMETER);
    case TRACKER_ERROR_CONNECTION_FAILED:
    case TRACKER_ERROR_FIRMWARE_NO_RESPONSE: return LOGGED(PLATMOD_ERROR_CONNECTION_FAILED);
    default: return LOGGED(PLATMOD_ERROR_INTERNAL);
  }
}

// ---- Name.

platmod_error_t platmod_property_device_name_get(platmod_t* module, uint64_t, char* name) {
  if (!name) return LOGGED(PLATMOD_ERROR_INVALID_PARAMETER);
  char read[TRACKER_NAME_SIZE] = {};
  const tracker_error_t error = tracker_get_device_name(module->tracker, &read);
  if (error == TRACKER_ERROR_NO_ERROR) {
    // The length is bounded by the local buffer, so a name that fills it without a terminator is
    // cut by one character. The caller's buffer gets no size with it and must have room for
    // TRACKER_NAME_SIZE bytes.
    const size_t length = strnlen(read, TRACKER_NAME_SIZE - 1);
    memcpy(name, read, length);
    name[length] = '\0';
  }
  return LOGGED(map_a(error));
}
platmod_error_t platmod_property_device_name_set(platmod_t* module, uint64_t, const char* name) {
  if (!name) return LOGGED(PLATMOD_ERROR_INVALID_PARAMETER);
  // The tracker holds 63 characters: a longer name is cut there.
  char cut[TRACKER_NAME_SIZE] = {};
  // The buffer is zeroed and at most TRACKER_NAME_SIZE - 1 bytes are copied, so the last byte
  // stays zero and ends the name.
  memcpy(cut, name, strnlen(name, TRACKER_NAME_SIZE - 1));
  return LOGGED(map_a(tracker_set_device_name(module->tracker, cut)));
}

// ---- Eye selection, offered only when the capabilities say so.

platmod_error_t platmod_property_enabled_eye_subscribe(platmod_t* module, uint64_t,
                                                       platmod_enabled_eye_callback_t on_change, void* user_data) {
  // Support is checked before the arguments, so a null callback on a tracker without the choice
  // gets "not supported" and not "invalid parameter".
  if (!enabled_eye_offered(module)) return LOGGED(PLATMOD_ERROR_NOT_SUPPORTED);
  if (!on_change) return LOGGED(PLATMOD_ERROR_INVALID_PARAMETER);
  sif_mutex_lock(module->callback_mutex);
  // An early look that spares a needless tracker request. It settles nothing, because the mutex is
  // released again before the slot is filled.
  const bool taken = filled(module, PLATMOD_SLOT_ENABLED_EYE);
  sif_mutex_unlock(module->callback_mutex);
  if (taken) return LOGGED(PLATMOD_ERROR_ALREADY_SUBSCRIBED);
  // The tracker is read before the callback mutex is taken: the pump needs it.
  tracker_enabled_eye_t eye = 3;
  const tracker_error_t error = tracker_get_enabled_eye(module->tracker, &eye);
  if (error != TRACKER_ERROR_NO_ERROR) return LOGGED(map_a(error));
  sif_mutex_lock(module->callback_mutex);
  // Another thread may have subscribed while the tracker was answering, so the slot is checked
  // once more. This check and the fill share one lock, which makes this one decisive.
  if (filled(module, PLATMOD_SLOT_ENABLED_EYE)) {
    sif_mutex_unlock(module->callback_mutex);
    return LOGGED(PLATMOD_ERROR_ALREADY_SUBSCRIBED);
  }
  fill(module, PLATMOD_SLOT_ENABLED_EYE, on_change, user_data);
  // Unlike the flag subscriptions, the first report here is the eye the tracker has just named.
  on_change(eye_from_tracker(eye), user_data);
  sif_mutex_unlock(module->callback_mutex);
  return PLATMOD_ERROR_NO_ERROR;
}
platmod_error_t platmod_property_enabled_eye_unsubscribe(platmod_t* module, uint64_t) {
  if (!enabled_eye_offered(module)) return LOGGED(PLATMOD_ERROR_NOT_SUPPORTED);
  sif_mutex_lock(module->callback_mutex);
  // Whether the slot was filled is noted under the same lock that clears it, so of two threads
  // unsubscribing together exactly one succeeds. The other gets "not subscribed", an answer the
  // other unsubscribe functions do not give.
  const bool was = filled(module, PLATMOD_SLOT_ENABLED_EYE);
  module->slots[PLATMOD_SLOT_ENABLED_EYE] = platmod_slot_t{};
  sif_mutex_unlock(module->callback_mutex);
  return was ? PLATMOD_ERROR_NO_ERROR : LOGGED(PLATMOD_ERROR_NOT_SUBSCRIBED);
}
platmod_error_t platmod_property_enabled_eye_get(platmod_t* module, uint64_t, platmod_enabled_eye_t* value) {
  if (!enabled_eye_offered(module)) return LOGGED(PLATMOD_ERROR_NOT_SUPPORTED);
  if (!value) return LOGGED(PLATMOD_ERROR_INVALID_PARAMETER);
  tracker_enabled_eye_t eye = 3;
  const tracker_error_t error = tracker_get_enabled_eye(module->tracker, &eye);
  // The caller's value is written only after a successful read, so the initial 3 does not reach it
  // on failure.
  if (error == TRACKER_ERROR_NO_ERROR) *value = eye_from_tracker(eye);
  return LOGGED(map_a(error));
}
platmod_error_t platmod_property_enabled_eye_set(platmod_t* module, uint64_t, platmod_enabled_eye_t value) {
  if (!enabled_eye_offered(module)) return LOGGED(PLATMOD_ERROR_NOT_SUPPORTED);
  // The inverse of eye_from_tracker: 0, 1 and 2 become 1, 2 and 3, and an unknown value is treated
  // like 2.
  const tracker_enabled_eye_t eye = value == 0 ? 1 : value == 1 ? 2 : 3;
  return LOGGED(map_a(tracker_set_enabled_eye(module->tracker, eye)));
}

// ---- Output frequency: frequency pairs on newer trackers, one rate before.

platmod_error_t platmod_property_advanced_gaze_output_frequency_get(platmod_t* module, uint64_t, float* value) {
  if (!value) return LOGGED(PLATMOD_ERROR_INVALID_PARAMETER);
  return LOGGED(read_frequency(module, value));
}

platmod_error_t platmod_property_advanced_gaze_output_frequency_set(platmod_t* module, uint64_t, float value) {
  bool pairs = false;
  if (const platmod_error_t error = speaks_pairs(module, &pairs)) return LOGGED(error);
  // In this setter a bad state is reported as a failed operation, and the other errors use the
  // common table.
  const auto mapped = [](tracker_error_t error) {
    return error == TRACKER_ERROR_BAD_STATE ? PLATMOD_ERROR_OPERATION_FAILED : map_a(error);
  };
  // A single-rate tracker gets the value as it is, fractions included, and judges it itself.
  if (!pairs) return LOGGED(mapped(tracker_set_output_frequency(module->tracker, value)));
  // A value that is no number or lies outside the unsigned range matches no
  // pair (converting it would be undefined).
  if (!(value >= 0.0f && value < 4294967296.0f)) return LOGGED(PLATMOD_ERROR_INVALID_PARAMETER);
  // Pairs are listed in whole numbers, so the fraction is dropped before the search: 90.7 looks
  // for 90.
  pair_match_t match{static_cast<uint32_t>(value), false, 0};
  const tracker_error_t listed = tracker_enumerate_frequencies(
      module->tracker,
      [](uint32_t output, uint32_t paired, void* user_data) {
        auto* m = static_cast<pair_match_t*>(user_data);
        // The first pair with the wanted output rate wins. If the listing holds 90 with 30 and
        // later 90 with 60, then 90 is set together with 30.
        if (!m->found && output == m->wanted) m->found = true, m->paired = paired;
      },
      &match);
  // A failed listing is reported before the search result is looked at, since an incomplete
  // listing could miss a rate the tracker has.
  if (listed != TRACKER_ERROR_NO_ERROR) return LOGGED(mapped(listed));
  if (!match.found) return LOGGED(PLATMOD_ERROR_INVALID_PARAMETER);
  // The request needs both halves of a pair, which is why the listing had to be searched for the
  // partner first.
  return LOGGED(mapped(tracker_set_frequencies(module->tracker, match.wanted, match.paired)));
}

platmod_error_t platmod_property_advanced_gaze_output_frequency_enumerate(platmod_t* module, uint64_t,
                                                                          platmod_frequency_receiver_t receiver,
                                                                          void* user_data) {
  if (!receiver) return LOGGED(PLATMOD_ERROR_INVALID_PARAMETER);
  bool pairs = false;
  if (const platmod_error_t error = speaks_pairs(module, &pairs)) return LOGGED(error);
  if (!pairs) {
    // The bundle lives on this function's stack, so the tracker must have made its last callback
    // when the listing call returns. Rates go to the receiver as they arrive, so it may have seen
    // some before an error is returned.
    frequency_forward_t forward{receiver, user_data};
    return LOGGED(map_enumerate(tracker_enumerate_output_frequencies(
        module->tracker,
        [](float frequency, void* forward_data) {
          auto* f = static_cast<frequency_forward_t*>(forward_data);
          f->receiver(frequency, f->user_data);
        },
        &forward)));
  }
  // Several pairs can share an output rate, so the rates are collected first. The pairs 90/30,
  // 90/60 and 120/60 are reported as 90 and 120, in the order they were first listed.
  distinct_frequencies_t distinct{};
  const tracker_error_t error = tracker_enumerate_frequencies(
      module->tracker,
      [](uint32_t output, uint32_t, void* distinct_data) {
        auto* d = static_cast<distinct_frequencies_t*>(distinct_data);
        const auto value = static_cast<float>(output);
        for (int i = 0; i < d->count; ++i)
          if (d->values[i] == value) return;
        // When the table is full, further new rates are passed over silently and the listing still
        // succeeds.
        if (d->count < kMaxFrequencies) d->values[d->count++] = value;
      },
      &distinct);
  if (error != TRACKER_ERROR_NO_ERROR) return LOGGED(map_enumerate(error));
  // The receiver is called only after the whole listing has succeeded, so on this path an error
  // means it was not called at all.
  for (int i = 0; i < distinct.count; ++i) receiver(distinct.values[i], user_data);
  return PLATMOD_ERROR_NO_ERROR;
}

platmod_error_t platmod_property_advanced_gaze_output_frequency_subscribe(platmod_t* module, uint64_t,
                                                                          platmod_u32_callback_t on_change,
                                                                          void* user_data) {
  if (!on_change) return LOGGED(PLATMOD_ERROR_INVALID_PARAMETER);
  sif_mutex_lock(module->callback_mutex);
  // An early refusal that saves the tracker request. The slot is checked again below, once the
  // rate is known.
  const bool taken = filled(module, PLATMOD_SLOT_OUTPUT_FREQUENCY);
  sif_mutex_unlock(module->callback_mutex);
  if (taken) return LOGGED(PLATMOD_ERROR_ALREADY_SUBSCRIBED);
  // Read with no mutex held: the pump needs the callback mutex to deliver,
  // and the tracker may take seconds to answer.
  float frequency = 0;
  // A failed read does not fail the subscription. It is logged under the getter's name, and the
  // subscriber hears 0 first.
  if (const platmod_error_t error = read_frequency(module, &frequency)) {
    log_platmod_error(module, error, "platmod_property_advanced_gaze_output_frequency_get", __LINE__);
    frequency = 0;
  }
  // The callback takes whole hertz, so 59.9 is reported as 59. A negative rate, a NaN or one of
  // 2^32 and more becomes 0, because converting it would be undefined.
  const uint32_t hertz =
      frequency >= 0.0f && frequency < 4294967296.0f ? static_cast<uint32_t>(frequency) : 0;
  sif_mutex_lock(module->callback_mutex);
  // The slot may have been taken while the tracker was being read. The rate just read is then
  // discarded, and the first subscriber stays.
  if (filled(module, PLATMOD_SLOT_OUTPUT_FREQUENCY)) {
    sif_mutex_unlock(module->callback_mutex);
    return LOGGED(PLATMOD_ERROR_ALREADY_SUBSCRIBED);
  }
  fill(module, PLATMOD_SLOT_OUTPUT_FREQUENCY, on_change, user_data);
  on_change(hertz, user_data);
  sif_mutex_unlock(module->callback_mutex);
  return PLATMOD_ERROR_NO_ERROR;
}
platmod_error_t platmod_property_advanced_gaze_output_frequency_unsubscribe(platmod_t* module, uint64_t) {
  clear_slot(module, PLATMOD_SLOT_OUTPUT_FREQUENCY);
  return PLATMOD_ERROR_NO_ERROR;
}

// ---- Properties a legacy tracker does not have.

platmod_error_t platmod_property_hardware_configuration_get(platmod_t* module, uint64_t,
                                                            platmod_hardware_configuration_t*) {
  // Needs the module for the log line. The refusals below leave the module unnamed and so return
  // without logging.
  return LOGGED(PLATMOD_ERROR_NOT_SUPPORTED);
}
platmod_error_t platmod_property_lens_configuration_extended_get(platmod_t*, uint64_t,
                                                                 platmod_lens_configuration_extended_t*) {
  return PLATMOD_ERROR_NOT_SUPPORTED;
}
platmod_error_t platmod_property_lens_configuration_extended_set(platmod_t*, uint64_t,
                                                                 const platmod_lens_configuration_extended_t*) {
  // The value is not looked at, so a null pointer gets the same answer as a filled record.
  return PLATMOD_ERROR_NOT_SUPPORTED;
}
platmod_error_t platmod_property_face_id_status_get(platmod_t*, uint64_t, platmod_face_id_status_t*) {
  return PLATMOD_ERROR_NOT_SUPPORTED;
}
platmod_error_t platmod_property_face_id_parameters_get(platmod_t*, uint64_t, platmod_face_id_parameters_t*) {
  return PLATMOD_ERROR_NOT_SUPPORTED;
}
platmod_error_t platmod_property_face_id_parameters_set(platmod_t*, uint64_t, const platmod_face_id_parameters_t*) {
  return PLATMOD_ERROR_NOT_SUPPORTED;
}
platmod_error_t platmod_property_calibration_stimulus_points_get(platmod_t*, uint64_t,
                                                                 platmod_calibration_stimulus_points_t*) {
  // The caller's record is not written, here or in the other unsupported getters, so its contents
  // mean nothing after the call.
  return PLATMOD_ERROR_NOT_SUPPORTED;
}
platmod_error_t platmod_property_display_id_get(platmod_t*, uint64_t, platmod_display_id_t*) {
  return PLATMOD_ERROR_NOT_SUPPORTED;
}
platmod_error_t platmod_property_display_id_set(platmod_t*, uint64_t, const platmod_display_id_t*) {
  return PLATMOD_ERROR_NOT_SUPPORTED;
}
platmod_error_t platmod_property_remote_camera_set(platmod_t*, uint64_t, const char*) {
  return PLATMOD_ERROR_NOT_SUPPORTED;
}
platmod_error_t platmod_property_remote_cameras_enumerate(platmod_t*, uint64_t, platmod_remote_camera_receiver_t,
                                                          void*) {
  // The receiver is not called, so the caller learns from the result and not from an empty
  // listing.
  return PLATMOD_ERROR_NOT_SUPPORTED;
}

// Defines the subscribe and unsubscribe functions of one property from its name. Neither touches a
// slot, so no callback is stored, no first report is made, and unsubscribing is refused just as
// subscribing is.
#define PLATMOD_SILENT_SUBSCRIPTION(name, callback)                                                   \
  platmod_error_t name##_subscribe(platmod_t*, uint64_t, callback, void*) {                           \
    return PLATMOD_ERROR_NOT_SUPPORTED;                                                               \
  }                                                                                                   \
  platmod_error_t name##_unsubscribe(platmod_t*, uint64_t) { return PLATMOD_ERROR_NOT_SUPPORTED; }
// The callback type is given for each property because the generated signature has to match that
// property's declaration.
PLATMOD_SILENT_SUBSCRIPTION(platmod_property_face_id_status, platmod_face_id_state_callback_t)
PLATMOD_SILENT_SUBSCRIPTION(platmod_property_face_id_parameters, platmod_face_id_parameters_callback_t)
PLATMOD_SILENT_SUBSCRIPTION(platmod_property_display_id, platmod_display_id_callback_t)
PLATMOD_SILENT_SUBSCRIPTION(platmod_property_presence, platmod_presence_callback_t)
PLATMOD_SILENT_SUBSCRIPTION(platmod_property_ambient_light_level, platmod_ambient_light_level_callback_t)
PLATMOD_SILENT_SUBSCRIPTION(platmod_property_remote_camera_listener, platmod_remote_camera_listener_callback_t)
#undef PLATMOD_SILENT_SUBSCRIPTION
