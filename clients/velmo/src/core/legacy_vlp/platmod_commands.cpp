// The module's commands: calibration, custom commands, the device clock and
// the tracker's test switches. Each calls one tracker operation without the
// module's mutexes held and maps its result by the command's own table.
#include <cstdio>

#include "clients/velmo/src/core/internal_logging.h"
#include "clients/velmo/src/core/legacy_vlp/platmod_mappings.h"

using namespace kavri_platmod;

namespace kavri_platmod {

// Carries out the calibration, custom, clock and test-switch commands by checking the arguments,
// making one tracker call and translating its result. Three mapping functions and one lookup table
// differ in how they treat bad state, internal and parameter errors, so a command must keep to its
// own. Data the tracker hands back passes through a small forwarder to the caller's receiver
// during the call. A successful calibration start or stop also updates the cached active flag,
// under the state mutex and after the tracker call has returned. Failures are logged where the
// command returns them, except in the test switches and the face id stubs.
platmod_error_t map_a(tracker_error_t error) {
  switch (error) {
    case TRACKER_ERROR_NO_ERROR: return PLATMOD_ERROR_NO_ERROR;
    case TRACKER_ERROR_INTERNAL:
    case TRACKER_ERROR_CONNECTION_FAILED:
    case TRACKER_ERROR_FIRMWARE_NO_RESPONSE: return PLATMOD_ERROR_CONNECTION_FAILED;
    case TRACKER_ERROR_NOT_SUPPORTED: return PLATMOD_ERROR_NOT_SUPPORTED;
    case TRACKER_ERROR_INVALID_PARAMETER: return PLATMOD_ERROR_INVALID_PARAMETER;
    case TRACKER_ERROR_OPERATION_FAILED: return PLATMOD_ERROR_OPERATION_FAILED;
    default: return PLATMOD_ERROR_INTERNAL;
  }
}

}  // namespace kavri_platmod

namespace {

// The calibration steps' table: a bad state means no calibration runs.
platmod_error_t map_c(tracker_error_t error) {
  // Unlike map_a, an INTERNAL or NOT_SUPPORTED tracker error falls to the default here and comes
  // out as INTERNAL.
  switch (error) {
    case TRACKER_ERROR_NO_ERROR: return PLATMOD_ERROR_NO_ERROR;
    case TRACKER_ERROR_INVALID_PARAMETER: return PLATMOD_ERROR_INVALID_PARAMETER;
    case TRACKER_ERROR_CONNECTION_FAILED:
    case TRACKER_ERROR_FIRMWARE_NO_RESPONSE: return PLATMOD_ERROR_CONNECTION_FAILED;
    case TRACKER_ERROR_OPERATION_FAILED: return PLATMOD_ERROR_OPERATION_FAILED;
    case TRACKER_ERROR_BAD_STATE: return PLATMOD_ERROR_CALIBRATION_NOT_STARTED;
    default: return PLATMOD_ERROR_INTERNAL;
  }
}

// Start, stop, clear and apply: bad state is "in progress" or "not started"
// as the command says; a connection fault is a connection failure.
platmod_error_t map_calibration_state(tracker_error_t error, platmod_error_t bad_state) {
  // INVALID_PARAMETER and OPERATION_FAILED have no case and become INTERNAL, which is why apply
  // handles those two before it comes here.
  switch (error) {
    case TRACKER_ERROR_NO_ERROR: return PLATMOD_ERROR_NO_ERROR;
    case TRACKER_ERROR_CONNECTION_FAILED:
    case TRACKER_ERROR_FIRMWARE_NO_RESPONSE: return PLATMOD_ERROR_CONNECTION_FAILED;
    case TRACKER_ERROR_BAD_STATE: return bad_state;
    default: return PLATMOD_ERROR_INTERNAL;
  }
}

// The silent table of the test switches.
platmod_error_t map_switch(tracker_error_t error) {
  // Indexed by the tracker error's numeric value, so the order of the entries is the mapping:
  // inserting or moving one changes the result of every code after it.
  static constexpr platmod_error_t kTable[] = {
      PLATMOD_ERROR_NO_ERROR,          PLATMOD_ERROR_CONNECTION_FAILED,  PLATMOD_ERROR_NOT_SUPPORTED,
      PLATMOD_ERROR_INVALID_PARAMETER, PLATMOD_ERROR_CONNECTION_FAILED,  PLATMOD_ERROR_INTERNAL,
      PLATMOD_ERROR_OPERATION_FAILED,  PLATMOD_ERROR_OPERATION_FAILED,   PLATMOD_ERROR_CONNECTION_FAILED,
      PLATMOD_ERROR_OPERATION_FAILED,
  };
  // The unsigned cast lets one comparison cover both ends: -1 becomes 4294967295, fails the bound
  // and gives INTERNAL, as does 10, the first value past the ten entries.
  const auto index = static_cast<uint32_t>(error);
  return index < sizeof kTable / sizeof kTable[0] ? kTable[index] : PLATMOD_ERROR_INTERNAL;
}

// Hands the error back unchanged so that it can wrap a return expression; success writes no log
// line.
platmod_error_t logged(platmod_t* module, platmod_error_t error, const char* function, int line) {
  if (error != PLATMOD_ERROR_NO_ERROR) log_platmod_error(module, error, function, line);
  return error;
}

// A macro because __func__ and __LINE__ must expand in the command that failed. The argument is
// evaluated once, which matters since it often contains the tracker call itself.
#define LOGGED(error) logged(module, (error), __func__, __LINE__)

// Only the value: whether the tracker reports it at all is what its status
// said at connection.
void set_calibration_active(platmod_t* module, uint8_t active) {
  // Held for this one write only; the flag's present half stays as read_state left it.
  sif_mutex_lock(module->state_mutex);
  module->calibration_active.value = active;
  sif_mutex_unlock(module->state_mutex);
}

// The two eye numberings differ by one: platmod 0, 1, 2 are tracker 1, 2, 3. A value above 2 is
// refused and *out is left alone.
bool tracker_eye_from(platmod_enabled_eye_t eye, tracker_enabled_eye_t* out) {
  if (eye > 2) return false;
  *out = eye + 1;
  return true;
}

// The inverse shift, 3 back to 2. Tracker value 0 is refused, so a result variable that still
// holds its initial 0 after a successful call is reported as an error and not as an eye.
bool platmod_eye_from(tracker_enabled_eye_t eye, platmod_enabled_eye_t* out) {
  if (eye < 1 || eye > 3) return false;
  *out = eye - 1;
  return true;
}

// Packs the receiver and its user data behind the single pointer a tracker call takes. It lives on
// the command's stack, so the pointer is valid only until that command returns.
struct data_forward_t {
  platmod_data_receiver_t receiver;
  void* user_data;
};

// Calls the receiver without a null check; both commands that use it refuse a null receiver first.
void forward_data(const void* data, size_t length, void* user_data) {
  const auto* forward = static_cast<const data_forward_t*>(user_data);
  forward->receiver(data, length, forward->user_data);
}

}  // namespace

platmod_error_t platmod_command_calibration_retrieve(platmod_t* module, uint64_t, platmod_data_receiver_t receiver,
                                                     void* user_data) {
  if (!receiver) return LOGGED(PLATMOD_ERROR_INVALID_PARAMETER);
  data_forward_t forward{receiver, user_data};
  return LOGGED(map_a(tracker_calibration_retrieve(module->tracker, forward_data, &forward)));
}

platmod_error_t platmod_command_calibration_apply(platmod_t* module, uint64_t, const void* data, uint64_t size) {
  if (!data || size == 0) return LOGGED(PLATMOD_ERROR_INVALID_PARAMETER);
  const tracker_error_t error = tracker_calibration_apply(module->tracker, data, size);
  // Apply folds these three errors into OPERATION_FAILED before the shared table can turn them
  // into INTERNAL; the remaining codes go on to that table.
  switch (error) {
    case TRACKER_ERROR_NO_ERROR: return PLATMOD_ERROR_NO_ERROR;
    case TRACKER_ERROR_INTERNAL:
    case TRACKER_ERROR_INVALID_PARAMETER:
    case TRACKER_ERROR_OPERATION_FAILED: return LOGGED(PLATMOD_ERROR_OPERATION_FAILED);
    default: return LOGGED(map_calibration_state(error, PLATMOD_ERROR_CALIBRATION_IN_PROGRESS));
  }
}

platmod_error_t platmod_command_calibration_clear(platmod_t* module, uint64_t) {
  // Bad state means "not started" here, while for apply and start the same code means "in
  // progress".
  return LOGGED(map_calibration_state(tracker_calibration_clear(module->tracker), PLATMOD_ERROR_CALIBRATION_NOT_STARTED));
}

platmod_error_t platmod_command_calibration_start(platmod_t* module, uint64_t) {
  const tracker_error_t error = tracker_calibration_start(module->tracker);
  // The cached flag follows the tracker's answer: a refused start leaves it as it was, so a
  // calibration already running is not marked anew.
  if (error == TRACKER_ERROR_NO_ERROR) set_calibration_active(module, 1);
  return LOGGED(map_calibration_state(error, PLATMOD_ERROR_CALIBRATION_IN_PROGRESS));
}

platmod_error_t platmod_command_calibration_stop(platmod_t* module, uint64_t) {
  const tracker_error_t error = tracker_calibration_stop(module->tracker);
  // Cleared only once the tracker confirms the stop; after a failure the flag keeps its earlier
  // value.
  if (error == TRACKER_ERROR_NO_ERROR) set_calibration_active(module, 0);
  return LOGGED(map_calibration_state(error, PLATMOD_ERROR_CALIBRATION_NOT_STARTED));
}

platmod_error_t platmod_command_calibration_collect_data_2d(platmod_t* module, uint64_t, float x, float y) {
  // The coordinates go through unchecked; a range error can come only from the tracker, as
  // INVALID_PARAMETER.
  return LOGGED(map_c(tracker_calibration_add_point(module->tracker, x, y)));
}

platmod_error_t platmod_command_calibration_discard_data_2d(platmod_t* module, uint64_t, float x, float y) {
  return LOGGED(map_c(tracker_calibration_remove_point(module->tracker, x, y)));
}

platmod_error_t platmod_command_calibration_collect_data_3d(platmod_t* module, uint64_t, float x, float y, float z) {
  return LOGGED(map_c(tracker_calibration_add_point_3d(module->tracker, x, y, z)));
}

platmod_error_t platmod_command_calibration_discard_data_3d(platmod_t* module, uint64_t, float x, float y, float z) {
  return LOGGED(map_c(tracker_calibration_remove_point_3d(module->tracker, x, y, z)));
}

platmod_error_t platmod_command_calibration_compute_and_apply(platmod_t* module, uint64_t) {
  // With this table a computation that fails stays OPERATION_FAILED; the start and stop table
  // would report it as INTERNAL.
  return LOGGED(map_c(tracker_calibration_compute_and_apply(module->tracker)));
}

platmod_error_t platmod_command_calibration_collect_data_per_eye_2d(platmod_t* module, uint64_t,
                                                                    platmod_enabled_eye_t eye, float x, float y,
                                                                    platmod_enabled_eye_t* result) {
  tracker_enabled_eye_t wanted = 0;
  // An eye outside 0 to 2 ends the command as INTERNAL before the tracker is called.
  if (!tracker_eye_from(eye, &wanted)) return LOGGED(PLATMOD_ERROR_INTERNAL);
  tracker_enabled_eye_t collected = 0;
  const tracker_error_t error = tracker_calibration_add_point_per_eye(module->tracker, x, y, wanted, &collected);
  if (error != TRACKER_ERROR_NO_ERROR) return LOGGED(map_c(error));
  platmod_enabled_eye_t mapped = 0;
  // By now the tracker has accepted the point, so INTERNAL here concerns the eye it reported and
  // does not mean the point was refused.
  if (!platmod_eye_from(collected, &mapped)) return LOGGED(PLATMOD_ERROR_INTERNAL);
  // The result pointer is optional and is written only when every step has succeeded.
  if (result) *result = mapped;
  return PLATMOD_ERROR_NO_ERROR;
}

platmod_error_t platmod_command_calibration_discard_data_per_eye_2d(platmod_t* module, uint64_t,
                                                                    platmod_enabled_eye_t eye, float x, float y) {
  tracker_enabled_eye_t wanted = 0;
  if (!tracker_eye_from(eye, &wanted)) return LOGGED(PLATMOD_ERROR_INTERNAL);
  return LOGGED(map_c(tracker_calibration_remove_point_per_eye(module->tracker, x, y, wanted)));
}

platmod_error_t platmod_command_calibration_compute_and_apply_per_eye(platmod_t* module, uint64_t,
                                                                      platmod_enabled_eye_t* result) {
  tracker_enabled_eye_t computed = 0;
  const tracker_error_t error = tracker_calibration_compute_and_apply_per_eye(module->tracker, &computed);
  // The eye value is looked at only after success; on failure the caller's result stays untouched.
  if (error != TRACKER_ERROR_NO_ERROR) return LOGGED(map_c(error));
  platmod_enabled_eye_t mapped = 0;
  if (!platmod_eye_from(computed, &mapped)) return LOGGED(PLATMOD_ERROR_INTERNAL);
  if (result) *result = mapped;
  return PLATMOD_ERROR_NO_ERROR;
}

platmod_error_t platmod_command_custom_command(platmod_t* module, uint64_t, uint32_t command_id, const void* data,
                                               uint64_t size, platmod_data_receiver_t receiver, void* user_data) {
  // Command id 0 is the only one accepted, and this is tested before the receiver is.
  if (command_id != 0) return LOGGED(PLATMOD_ERROR_NOT_SUPPORTED);
  if (!receiver) return LOGGED(PLATMOD_ERROR_INVALID_PARAMETER);
  data_forward_t forward{receiver, user_data};
  // The const_cast only fits the tracker's parameter type. Data and size are passed on unchecked,
  // null data included.
  const tracker_error_t error =
      tracker_send_custom_command(module->tracker, const_cast<void*>(data), size, forward_data, &forward);
  // Taken out before map_a, whose default would turn it into INTERNAL.
  if (error == TRACKER_ERROR_ALLOCATION_FAILED) {
    // Its own line, without a code, before the usual one.
    internal_logf(module->api, KAVRI_LOG_LEVEL_ERROR, "%s(%i): error \"%s\" in function \"%s\"", kFileName,
                  __LINE__, "ALLOCATION FAILED", __func__);
    return LOGGED(PLATMOD_ERROR_OPERATION_FAILED);
  }
  return LOGGED(map_a(error));
}

platmod_error_t platmod_command_timestamp_get(platmod_t* module, uint64_t, uint64_t* timestamp_us) {
  if (!timestamp_us) return LOGGED(PLATMOD_ERROR_INVALID_PARAMETER);
  tracker_timesync_t exchange{};
  const tracker_error_t error = tracker_timesync(module->tracker, &exchange);
  // Only the device's time is used from the exchange, and the caller's value is not touched on
  // failure.
  if (error == TRACKER_ERROR_NO_ERROR) *timestamp_us = static_cast<uint64_t>(exchange.device_time_us);
  return LOGGED(map_a(error));
}

platmod_error_t platmod_command_force_frame_sequence(platmod_t* module, uint64_t, uint32_t first, uint32_t second) {
  // Returned without LOGGED, so a failure shows only in the result. The casts keep the bits:
  // 0xFFFFFFFF reaches the tracker as -1.
  return map_switch(
      tracker_force_frame_sequence(module->tracker, static_cast<int32_t>(first), static_cast<int32_t>(second)));
}

platmod_error_t platmod_command_set_algo_box_mode(platmod_t* module, uint64_t, uint32_t mode) {
  return map_switch(tracker_set_algo_box_mode(module->tracker, static_cast<int32_t>(mode)));
}

platmod_error_t platmod_command_diagnostic_images_retrieve(platmod_t* module, uint64_t,
                                                           platmod_diagnostic_images_receiver_t, void*) {
  // Refused without a tracker call, and the receiver is never invoked.
  return LOGGED(PLATMOD_ERROR_NOT_SUPPORTED);
}

platmod_error_t platmod_command_log_files_retrieve(platmod_t* module, uint64_t, platmod_log_file_receiver_t, void*) {
  return LOGGED(PLATMOD_ERROR_NOT_SUPPORTED);
}

platmod_error_t platmod_command_face_id_enroll_clear(platmod_t*, uint64_t, const uint32_t*) {
  return PLATMOD_ERROR_NOT_SUPPORTED;
}

platmod_error_t platmod_command_face_id_enroll(platmod_t*, uint64_t, const uint32_t*, uint32_t*) {
  // Neither the module nor the output pointer is used, so nothing is logged or written.
  return PLATMOD_ERROR_NOT_SUPPORTED;
}
