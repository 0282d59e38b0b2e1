// The device engine's direct operations on a legacy tracker. Results are
// kavri_error_t; the tracker's own pass through one table (map_k) unless an
// operation says otherwise.
#include "clients/velmo/src/core/legacy_vlp/platmod_extensions.h"

#include <cstring>
#include <initializer_list>

using namespace kavri_platmod;

namespace {

// Answers the device engine's queries and settings for a legacy tracker by calling the tracker
// client, or the local service for head pose, display info and statistics, and turning each answer
// into a kavri_error_t. Text, track box and key reads land in a local first and reach the caller
// only on success. Listings pack the caller's receiver and user data into a forward_t on the
// stack, and a small callback passes each tracker item on, converting records on the way. Failures
// are logged at the return statement through LOGGED, except in the display query. Two id tables
// translate streams between the engine's numbering and the tracker's.
kavri_error_t map_k(tracker_error_t error) {
  switch (error) {
    case TRACKER_ERROR_NO_ERROR: return KAVRI_ERROR_NO_ERROR;
    // Three tracker failures fold into one, so an internal tracker error reads as a lost
    // connection. The track box and face type queries do not use this table and report the same
    // error as KAVRI_ERROR_INTERNAL.
    case TRACKER_ERROR_INTERNAL:
    case TRACKER_ERROR_CONNECTION_FAILED:
    case TRACKER_ERROR_FIRMWARE_NO_RESPONSE: return KAVRI_ERROR_CONNECTION_FAILED;
    case TRACKER_ERROR_NOT_SUPPORTED: return KAVRI_ERROR_NOT_SUPPORTED;
    case TRACKER_ERROR_INVALID_PARAMETER: return KAVRI_ERROR_INVALID_PARAMETER;
    case TRACKER_ERROR_ALLOCATION_FAILED: return KAVRI_ERROR_ALLOCATION_FAILED;
    case TRACKER_ERROR_OPERATION_FAILED: return KAVRI_ERROR_OPERATION_FAILED;
    // Codes without a case end up here, TRACKER_ERROR_BAD_STATE among them. Operations that have a
    // more precise answer for that code test for it before calling map_k.
    default: return KAVRI_ERROR_INTERNAL;
  }
}

// Hands the error back unchanged, so one return statement can both log and return; success passes
// through without a log entry.
kavri_error_t logged(platmod_t* module, kavri_error_t error, const char* function, int line) {
  if (error != KAVRI_ERROR_NO_ERROR) log_kavri_error(module, error, function, line);
  return error;
}

// Has to be a macro: __func__ and __LINE__ expand where it is used, so the log names the operation
// and line that returned the error rather than the helper.
#define LOGGED(error) logged(module, (error), __func__, __LINE__)

// Comparing only strlen(prefix) characters lets the rest of the text vary, so a serial number
// "QV506-12" matches "QV506". A text shorter than the prefix differs at its terminator and does
// not match.
bool starts_with(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// Trackers of these models have no illumination modes of their own; the
// module offers two over their low-blink mode.
bool low_blink_model(platmod_t* module) {
  // The model is taken from the start of the serial number. An empty serial number matches none of
  // these, and the module then treats the tracker as one with illumination modes of its own.
  for (const char* model : {"QV506", "QV507", "QV509", "QV510"})
    if (starts_with(module->serial_number, model)) return true;
  return false;
}

// On the low-blink models these names stand for the tracker's low-blink values zero and nonzero.
// The listing, the setter and the getter share the constants, so a name that was listed is also
// understood when it is set.
constexpr const char* kDefaultMode = "Default";
constexpr const char* kLowBlinkMode = "LOWBLINK";

// Carries a typed receiver and its user data through the single void pointer of a tracker
// callback. It lives on the stack of the listing function, which is long enough because receivers
// run before the tracker call returns; no callback may keep a pointer to it.
template <class Receiver>
struct forward_t {
  Receiver receiver;
  void* user_data;
};

// Copies at most size - 1 characters and then terminates: with a size of 64, a 70-character name
// keeps its first 63. The size must be at least 1, since size - 1 would wrap around for 0. Bytes
// after the terminator keep their old content.
void copy_text(char* to, const char* from, size_t size) {
  const size_t length = strnlen(from, size - 1);
  memcpy(to, from, length);
  to[length] = '\0';
}

kavri_supported_t supported_if(bool yes) { return yes ? KAVRI_SUPPORTED : KAVRI_NOT_SUPPORTED; }

}  // namespace

namespace kavri_platmod {

// A result of 0 means there is no tracker stream to ask for. Id 12 gives 7 and 15 gives 13, while
// ids from 16 up give 0; a negative engine id becomes a large number in the callers' cast and also
// gives 0.
tracker_stream_id_t tracker_stream_from_kavri(uint32_t id) {
  // 10 is the local service's head pose, 13 and 14 ask for nothing, 12 is
  // the custom stream again.
  static constexpr tracker_stream_id_t kAsks[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 11, 7, 0, 0, 13};
  return id < 16 ? kAsks[id] : 0;
}

// Not the inverse of the table above: tracker streams 12 and 13 are reported as 14 and 15, yet
// asking for 14 gives 0, and stream 7 is reported as 7 although both 7 and 12 ask for it. Check
// both tables when changing either.
uint32_t kavri_stream_from_tracker(tracker_stream_id_t id) {
  static constexpr uint32_t kReported[14] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 15};
  return id < 14 ? kReported[id] : 0;
}

}  // namespace kavri_platmod

// ---- Queries.

kavri_error_t platmod_vlp_get_track_box(platmod_t* module, kavri_track_box_t* box) {
  if (!box) return LOGGED(KAVRI_ERROR_INVALID_PARAMETER);
  // Read into a local, so a failed call leaves the caller's box untouched.
  tracker_track_box_t read{};
  const tracker_error_t error = tracker_get_track_box(module->tracker, &read);
  if (error == TRACKER_ERROR_NO_ERROR) {
    // The copy is byte for byte between two separately declared types, so the build stops if their
    // sizes part. The order of the fields is not checked here and has to match too.
    static_assert(sizeof read == sizeof *box, "24 floats each");
    memcpy(box, &read, sizeof read);
    return KAVRI_ERROR_NO_ERROR;
  }
  // Narrower than map_k: an unsupported or failed operation counts as internal here.
  switch (error) {
    case TRACKER_ERROR_INVALID_PARAMETER: return LOGGED(KAVRI_ERROR_INVALID_PARAMETER);
    case TRACKER_ERROR_CONNECTION_FAILED:
    case TRACKER_ERROR_FIRMWARE_NO_RESPONSE: return LOGGED(KAVRI_ERROR_CONNECTION_FAILED);
    default: return LOGGED(KAVRI_ERROR_INTERNAL);
  }
}

kavri_error_t platmod_vlp_capability_supported_face_type(platmod_t* module, kavri_supported_t* supported) {
  if (!supported) return LOGGED(KAVRI_ERROR_INVALID_PARAMETER);
  *supported = KAVRI_NOT_SUPPORTED;
  // Asked each time: the cached capabilities do not keep this word.
  tracker_capabilities_t capabilities{};
  const tracker_error_t error = tracker_get_capabilities(module->tracker, &capabilities);
  if (error == TRACKER_ERROR_NO_ERROR) {
    *supported = supported_if(capabilities.flags[4] == 1);
    return KAVRI_ERROR_NO_ERROR;
  }
  // A tracker that does not support the question lacks the feature, so the call succeeds and the
  // answer stays at the KAVRI_NOT_SUPPORTED written at the start.
  if (error == TRACKER_ERROR_NOT_SUPPORTED) return KAVRI_ERROR_NO_ERROR;
  if (error == TRACKER_ERROR_CONNECTION_FAILED || error == TRACKER_ERROR_FIRMWARE_NO_RESPONSE)
    return LOGGED(KAVRI_ERROR_CONNECTION_FAILED);
  return LOGGED(KAVRI_ERROR_INTERNAL);
}

kavri_error_t platmod_vlp_capability_supported_combined_gaze_vr(platmod_t* module, kavri_supported_t* supported) {
  if (!supported) return LOGGED(KAVRI_ERROR_INVALID_PARAMETER);
  // The stream alone is not enough, as a tracker may offer it without these columns. The count
  // passed below must follow the length of this array.
  static constexpr uint32_t kColumns[] = {18, 19, 20, 21};
  constexpr tracker_stream_id_t kWearable = 5;
  *supported = supported_if(supports_stream(module, kWearable) && supports_columns(module, kWearable, kColumns, 4));
  return KAVRI_ERROR_NO_ERROR;
}

kavri_error_t platmod_vlp_internal_capability_supported_eyeball_center(platmod_t* module,
                                                                       kavri_supported_t* supported) {
  if (!supported) return LOGGED(KAVRI_ERROR_INVALID_PARAMETER);
  // As with the combined gaze query, both the stream and these columns are needed, and the count
  // below must match the array.
  static constexpr uint32_t kColumns[] = {23, 24};
  constexpr tracker_stream_id_t kGaze = 1;
  *supported = supported_if(supports_stream(module, kGaze) && supports_columns(module, kGaze, kColumns, 2));
  return KAVRI_ERROR_NO_ERROR;
}

// Only the value 1 denies support, so the zero that platmod_create leaves in the field answers as
// supported.
kavri_error_t platmod_vlp_stream_supported_absolute_eye_openness(platmod_t* module, kavri_supported_t* supported) {
  if (!supported) return LOGGED(KAVRI_ERROR_INVALID_PARAMETER);
  *supported = supported_if(module->absolute_eye_openness_unsupported != 1);
  return KAVRI_ERROR_NO_ERROR;
}

// Mode 2 is the one that denies the syncport. platmod_vlp_supports_stream makes the same test for
// the syncport stream, so the two have to change together.
kavri_error_t platmod_vlp_stream_supported_digital_syncport(platmod_t* module, kavri_supported_t* supported) {
  if (!supported) return LOGGED(KAVRI_ERROR_INVALID_PARAMETER);
  *supported = supported_if(module->syncport_mode != 2);
  return KAVRI_ERROR_NO_ERROR;
}

bool platmod_vlp_supports_stream(platmod_t* module, kavri_stream_id_t id) {
  // Has to be answered before the id table is used, since the table gives 0 for head pose. The
  // service client is asked only while services_up is set.
  if (id == KAVRI_STREAM_ID_HEAD_POSE)
    return module->services_up && services_supports_feature(&module->services, SERVICES_FEATURE_HEAD_POSE);
  if (id == KAVRI_STREAM_ID_DIGITAL_SYNCPORT) return module->syncport_mode != 2;
  // The image streams of "QV501" trackers are refused there too.
  return supports_stream(module, tracker_stream_from_kavri(static_cast<uint32_t>(id)));
}

kavri_error_t platmod_vlp_get_gaze_hid_enabled(platmod_t* module, kavri_gaze_hid_t* value) {
  if (!value) return LOGGED(KAVRI_ERROR_INVALID_PARAMETER);
  // Presence and value are read under one lock so that they belong to the same state. The failure
  // is logged only after the unlock, which keeps the logging out of the locked section.
  sif_mutex_lock(module->state_mutex);
  const bool present = module->properties_read && module->gaze_hid.present;
  if (present) value->value = module->gaze_hid.value;
  sif_mutex_unlock(module->state_mutex);
  return present ? KAVRI_ERROR_NO_ERROR : LOGGED(KAVRI_ERROR_NOT_SUPPORTED);
}

kavri_error_t platmod_vlp_get_display_info(platmod_t* module, kavri_display_info_t* info) {
  // None of these results is logged: the device engine asks on its own.
  if (!info) return KAVRI_ERROR_INVALID_PARAMETER;
  if (!module->services_up) return KAVRI_ERROR_NOT_AVAILABLE;
  services_display_info_t read{};
  switch (const int result = services_get_display_info(&module->services, &read)) {
    case 0:
      copy_text(info->name, read.name, sizeof info->name);
      info->first_value = static_cast<int32_t>(read.first_value);
      info->second_value = static_cast<int32_t>(read.second_value);
      return KAVRI_ERROR_NO_ERROR;
    case 1: return KAVRI_ERROR_NOT_AVAILABLE;
    case 5: return KAVRI_ERROR_NOT_SUPPORTED;
    case 8: return KAVRI_ERROR_ALREADY_SUBSCRIBED;
    case 9: return KAVRI_ERROR_NOT_SUBSCRIBED;
    case 10: return KAVRI_ERROR_OPERATION_FAILED;
    // Codes without a case split at 11: a result of 3 or 11 gives a connection failure, and 12
    // gives an internal error.
    default: return result > 11 ? KAVRI_ERROR_INTERNAL : KAVRI_ERROR_CONNECTION_FAILED;
  }
}

kavri_error_t platmod_vlp_get_configuration_key(platmod_t* module, uint8_t* value, const char* key) {
  if (!value || !key) return LOGGED(KAVRI_ERROR_INVALID_PARAMETER);
  // This generation is refused without asking the tracker.
  if (strcmp(module->generation, "KZ3") == 0) return LOGGED(KAVRI_ERROR_NOT_SUPPORTED);
  uint8_t read[TRACKER_CONFIGURATION_KEY_SIZE] = {};
  const tracker_error_t error = tracker_get_configuration_key(module->tracker, read, key);
  // Copies the full fixed size whatever the key holds, so the caller's buffer needs room for all
  // of it; on failure nothing is written.
  if (error == TRACKER_ERROR_NO_ERROR) memcpy(value, read, sizeof read);
  return LOGGED(map_k(error));
}

// ---- Listings.

kavri_error_t platmod_vlp_enumerate_stream_types(platmod_t* module, kavri_stream_type_receiver_t receiver,
                                                 void* user_data) {
  if (!receiver) return LOGGED(KAVRI_ERROR_INVALID_PARAMETER);
  forward_t<kavri_stream_type_receiver_t> forward{receiver, user_data};
  // The lambda captures nothing, so it can serve as a plain function pointer; whatever it needs
  // has to come through data.
  return LOGGED(map_k(tracker_enumerate_stream_types(
      module->tracker,
      [](const tracker_stream_type_t* type, void* data) {
        const auto* f = static_cast<const forward_t<kavri_stream_type_receiver_t>*>(data);
        // Lives for one receiver call only, so a receiver that wants to keep the record must copy
        // it. Zeroing it also clears the bytes after each copied text.
        kavri_stream_type_t record{};
        // The engine sees its own numbering here: tracker stream 12 is listed as 14.
        record.stream_id = kavri_stream_from_tracker(type->id);
        record.value = type->value;
        copy_text(record.name, type->name, sizeof record.name);
        copy_text(record.second_text, type->second_text, sizeof record.second_text);
        f->receiver(&record, f->user_data);
      },
      &forward)));
}

kavri_error_t platmod_vlp_enumerate_stream_type_columns(platmod_t* module, kavri_stream_id_t id,
                                                        kavri_stream_type_column_receiver_t receiver,
                                                        void* user_data) {
  // Checked ahead of the receiver, so head pose gives this error even when the receiver is null.
  // Its id would otherwise go to the tracker as 0.
  if (id == KAVRI_STREAM_ID_HEAD_POSE) return LOGGED(KAVRI_ERROR_NOT_SUPPORTED);
  if (!receiver) return LOGGED(KAVRI_ERROR_INVALID_PARAMETER);
  forward_t<kavri_stream_type_column_receiver_t> forward{receiver, user_data};
  return LOGGED(map_k(tracker_enumerate_stream_type_columns(
      module->tracker, tracker_stream_from_kavri(static_cast<uint32_t>(id)),
      [](const tracker_stream_type_column_t* column, void* data) {
        const auto* f = static_cast<const forward_t<kavri_stream_type_column_receiver_t>*>(data);
        kavri_stream_type_column_t record{};
        record.column_id = column->id;
        record.first_value = column->first_value;
        record.second_value = column->second_value;
        copy_text(record.name, column->first_text, sizeof record.name);
        copy_text(record.second_text, column->second_text, sizeof record.second_text);
        f->receiver(&record, f->user_data);
      },
      &forward)));
}

namespace {

// Shared by the listings of available and enabled extensions, so both report the same fields. The
// record is gone once the receiver returns.
void forward_extension(const tracker_extension_t* extension, void* data) {
  const auto* f = static_cast<const forward_t<kavri_extension_receiver_t>*>(data);
  kavri_extension_t record{};
  record.first = extension->first;
  record.second = extension->second;
  copy_text(record.name, extension->name, sizeof record.name);
  record.third = extension->third;
  f->receiver(&record, f->user_data);
}

// Serves both illumination modes and face types. The text is passed on without a copy or a length
// limit.
void forward_text(const char* text, void* data) {
  const auto* f = static_cast<const forward_t<kavri_text_receiver_t>*>(data);
  f->receiver(text, f->user_data);
}

}  // namespace

kavri_error_t platmod_vlp_enumerate_extensions(platmod_t* module, kavri_extension_receiver_t receiver,
                                               void* user_data) {
  if (!receiver) return LOGGED(KAVRI_ERROR_INVALID_PARAMETER);
  forward_t<kavri_extension_receiver_t> forward{receiver, user_data};
  return LOGGED(map_k(tracker_enumerate_extensions(module->tracker, forward_extension, &forward)));
}

kavri_error_t platmod_vlp_enumerate_enabled_extensions(platmod_t* module, kavri_extension_receiver_t receiver,
                                                       void* user_data) {
  if (!receiver) return LOGGED(KAVRI_ERROR_INVALID_PARAMETER);
  forward_t<kavri_extension_receiver_t> forward{receiver, user_data};
  return LOGGED(map_k(tracker_enumerate_enabled_extensions(module->tracker, forward_extension, &forward)));
}

kavri_error_t platmod_vlp_enable_extension(platmod_t* module, int32_t extension) {
  // The cast keeps the bit pattern, so an unsigned tracker id above INT32_MAX that the engine
  // holds as a negative number arrives intact.
  return LOGGED(map_k(tracker_enable_extension(module->tracker, static_cast<uint32_t>(extension))));
}

// ---- Illumination modes and face types.

kavri_error_t platmod_vlp_enumerate_illumination_modes(platmod_t* module, kavri_text_receiver_t receiver,
                                                       void* user_data) {
  if (!receiver) return LOGGED(KAVRI_ERROR_INVALID_PARAMETER);
  // Both names come from the module itself, so this listing needs no tracker call and cannot fail
  // on these models.
  if (low_blink_model(module)) {
    receiver(kDefaultMode, user_data);
    receiver(kLowBlinkMode, user_data);
    return KAVRI_ERROR_NO_ERROR;
  }
  forward_t<kavri_text_receiver_t> forward{receiver, user_data};
  return LOGGED(map_k(tracker_enumerate_illumination_modes(module->tracker, forward_text, &forward)));
}

kavri_error_t platmod_vlp_set_illumination_mode(platmod_t* module, const char* mode) {
  if (!mode) return LOGGED(KAVRI_ERROR_INVALID_PARAMETER);
  // Any name other than the low-blink one switches the mode off here: "Default" sends 0, and so
  // does a name that was never listed.
  if (low_blink_model(module))
    return LOGGED(map_k(tracker_set_lowblinkmode(module->tracker, strcmp(mode, kLowBlinkMode) == 0 ? 1 : 0)));
  // On other models the name does not belong to the tracker's own modes, so it is refused before
  // the tracker is asked.
  if (strcmp(mode, kLowBlinkMode) == 0) return LOGGED(KAVRI_ERROR_NOT_SUPPORTED);
  return LOGGED(map_k(tracker_set_illumination_mode(module->tracker, mode)));
}

kavri_error_t platmod_vlp_get_illumination_mode(platmod_t* module, char* mode) {
  if (!mode) return LOGGED(KAVRI_ERROR_INVALID_PARAMETER);
  if (low_blink_model(module)) {
    uint32_t low_blink = 0;
    const tracker_error_t error = tracker_get_lowblinkmode(module->tracker, &low_blink);
    // Any nonzero value reads as low blink. The buffer is written only when the tracker answered,
    // and must hold TRACKER_NAME_SIZE characters.
    if (error == TRACKER_ERROR_NO_ERROR) copy_text(mode, low_blink ? kLowBlinkMode : kDefaultMode, TRACKER_NAME_SIZE);
    return LOGGED(map_k(error));
  }
  char read[TRACKER_NAME_SIZE] = {};
  const tracker_error_t error = tracker_get_illumination_mode(module->tracker, &read);
  if (error == TRACKER_ERROR_NO_ERROR) copy_text(mode, read, TRACKER_NAME_SIZE);
  return LOGGED(map_k(error));
}

kavri_error_t platmod_vlp_enumerate_face_types(platmod_t* module, kavri_text_receiver_t receiver, void* user_data) {
  if (!receiver) return LOGGED(KAVRI_ERROR_INVALID_PARAMETER);
  forward_t<kavri_text_receiver_t> forward{receiver, user_data};
  return LOGGED(map_k(tracker_enumerate_face_types(module->tracker, forward_text, &forward)));
}

kavri_error_t platmod_vlp_set_face_type(platmod_t* module, const char* face_type) {
  if (!face_type) return LOGGED(KAVRI_ERROR_INVALID_PARAMETER);
  const tracker_error_t error = tracker_set_face_type(module->tracker, face_type);
  // map_k would turn a bad state into an internal error; here the engine is told that the
  // operation failed.
  return LOGGED(error == TRACKER_ERROR_BAD_STATE ? KAVRI_ERROR_OPERATION_FAILED : map_k(error));
}

kavri_error_t platmod_vlp_get_face_type(platmod_t* module, char* face_type) {
  if (!face_type) return LOGGED(KAVRI_ERROR_INVALID_PARAMETER);
  char read[TRACKER_NAME_SIZE] = {};
  const tracker_error_t error = tracker_get_face_type(module->tracker, &read);
  if (error == TRACKER_ERROR_NO_ERROR) copy_text(face_type, read, TRACKER_NAME_SIZE);
  return LOGGED(map_k(error));
}

// ---- Diagnostics and statistics.

kavri_error_t platmod_vlp_diagnostics_dump_images(platmod_t* module, int32_t first, int32_t second) {
  const tracker_error_t error = tracker_diagnostics_dump_images(module->tracker, first, second);
  // For this operation a bad state is reported as a calibration in progress, unlike in
  // platmod_vlp_set_face_type, where the same tracker code means a failed operation.
  return LOGGED(error == TRACKER_ERROR_BAD_STATE ? KAVRI_ERROR_CALIBRATION_BUSY : map_k(error));
}

kavri_error_t platmod_vlp_diagnostics_get_data(platmod_t* module, int32_t selector, kavri_data_receiver_t receiver,
                                               void* user_data) {
  if (!receiver) return LOGGED(KAVRI_ERROR_INVALID_PARAMETER);
  forward_t<kavri_data_receiver_t> forward{receiver, user_data};
  // The data goes to the receiver as the tracker delivered it, uncopied, and the receiver may run
  // more than once if the tracker delivers in parts.
  return LOGGED(map_k(tracker_diagnostics_get_data(
      module->tracker, selector,
      [](const void* data, size_t length, void* forward_data) {
        const auto* f = static_cast<const forward_t<kavri_data_receiver_t>*>(forward_data);
        f->receiver(data, length, f->user_data);
      },
      &forward)));
}

kavri_error_t platmod_vlp_send_statistics(platmod_t* module, const char* key, const char* value) {
  constexpr size_t kLongest = 255;
  // strnlen looks at no more than 256 characters, enough to tell a text of 255, which is accepted,
  // from a longer one without scanning it to the end.
  if (!key || !value || strnlen(key, kLongest + 1) > kLongest || strnlen(value, kLongest + 1) > kLongest)
    return LOGGED(KAVRI_ERROR_INVALID_PARAMETER);
  if (!module->services_up) return LOGGED(KAVRI_ERROR_NOT_AVAILABLE);
  // Fewer codes are told apart than in the display query: 8, 9 and 10 have their own errors there
  // but are internal here.
  switch (services_send_statistics(&module->services, key, value)) {
    case 0: return KAVRI_ERROR_NO_ERROR;
    case 1: return LOGGED(KAVRI_ERROR_NOT_AVAILABLE);
    case 5: return LOGGED(KAVRI_ERROR_NOT_SUPPORTED);
    default: return LOGGED(KAVRI_ERROR_INTERNAL);
  }
}
