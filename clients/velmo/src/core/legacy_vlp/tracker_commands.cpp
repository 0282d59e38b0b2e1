// Device operations that run the tracker's commands: custom commands,
// diagnostics, pause, power save, remote wake and the two test commands.
#include "clients/velmo/src/core/legacy_vlp/tracker_operation_shape.h"

using namespace kavri_tracker;

namespace {

constexpr int64_t kCustomTimeoutUs = 15000000;
constexpr uint32_t kPauseVersion = 0x00010004;
constexpr uint32_t kPowerVersion = 0x00010003;
// The same bound as in the calibration operations, but a separate copy: a change to the limit has
// to be made in both places.
constexpr size_t kMaxBlock = INT32_MAX - 2 * TRACKER_INLINE_SEND_BUFFER;

// The caller must already own the tracker, since this goes through held_request, and must have
// refused a null receiver, since the handler calls it without a check.
template <class Build>
tracker_error_t receive_blob(tracker_t* tracker, const member_t& member, tracker_blob_receiver_t receiver,
                             void* user_data, Build build) {
  return held_request(tracker, member, build, {VLP_VALUE_TYPE_BLOB}, [&](const vlp_value_t* values) {
    // Runs inside the caller's ownership scope, so the tracker stays owned for as long as the
    // receiver takes.
    receiver(values[0].value.blob.data, static_cast<size_t>(values[0].value.blob.size), user_data);
    return TRACKER_ERROR_NO_ERROR;
  });
}

}  // namespace

tracker_error_t tracker_send_custom_command(tracker_t* tracker, void* data, size_t length,
                                            tracker_blob_receiver_t receiver, void* user_data) {
  const member_t member{"tracker_send_custom_command", 0x00010002, kCustomTimeoutUs};
  // The version gate comes before the argument checks: a tracker below 0x00010002 given null data
  // answers TRACKER_ERROR_NOT_SUPPORTED, not TRACKER_ERROR_INTERNAL.
  if (below_version(tracker, member)) return TRACKER_ERROR_NOT_SUPPORTED;
  if (!data || !receiver) return fail(tracker, member, TRACKER_ERROR_INTERNAL);
  // Refused before ownership is taken or the buffer grows. Past this check the cast of length to
  // uint32_t cannot lose bits.
  if (length > kMaxBlock) return fail(tracker, member, TRACKER_ERROR_INTERNAL);
  // Covers both the buffer growth and the request that fills the buffer; every return below
  // releases it.
  scoped_tracker_ownership_t ownership(tracker);
  if (const tracker_error_t grown = ensure_send_buffer_size(tracker, length)) return grown;
  return receive_blob(tracker, member, receiver, user_data,
                      TRACKER_BUILD(vlp_custom_command(tid, data, static_cast<uint32_t>(length), buffer, size)));
}

// Both numbers are reinterpreted as unsigned, so -1 goes out as 4294967295.
tracker_error_t tracker_diagnostics_dump_images(tracker_t* tracker, int first, int second) {
  return command(tracker, {"tracker_diagnostics_dump_images", 0, kDiagnosticsTimeoutUs},
                 TRACKER_BUILD(vlp_diagnostics_dump_images(tid, static_cast<uint32_t>(first),
                                                           static_cast<uint32_t>(second), buffer, size)));
}

tracker_error_t tracker_diagnostics_get_data(tracker_t* tracker, int selector, tracker_blob_receiver_t receiver,
                                             void* user_data) {
  const member_t member{"tracker_diagnostics_get_data", 0, kDiagnosticsTimeoutUs};
  if (!receiver) return fail(tracker, member, TRACKER_ERROR_INTERNAL);
  // No buffer grows here, but receive_blob still relies on its caller for ownership.
  scoped_tracker_ownership_t ownership(tracker);
  return receive_blob(tracker, member, receiver, user_data,
                      TRACKER_BUILD(vlp_diagnostics_get_diag(tid, static_cast<uint32_t>(selector), buffer, size)));
}

// Pause and resume are one message with a different state word: 1 here, 0 in
// tracker_resume_device.
tracker_error_t tracker_pause_device(tracker_t* tracker) {
  return command(tracker, {"tracker_pause_device", kPauseVersion},
                 TRACKER_BUILD(vlp_set_tracker_pause_state(tid, 1, buffer, size)));
}

tracker_error_t tracker_resume_device(tracker_t* tracker) {
  return command(tracker, {"tracker_resume_device", kPauseVersion},
                 TRACKER_BUILD(vlp_set_tracker_pause_state(tid, 0, buffer, size)));
}

// Unlike pause, switching on and off are two separate messages, each with its own builder.
tracker_error_t tracker_power_save_activate(tracker_t* tracker) {
  return command(tracker, {"tracker_power_save_activate", kPowerVersion},
                 TRACKER_BUILD(vlp_power_save_activate(tid, buffer, size)));
}

tracker_error_t tracker_power_save_deactivate(tracker_t* tracker) {
  return command(tracker, {"tracker_power_save_deactivate", kPowerVersion},
                 TRACKER_BUILD(vlp_power_save_deactivate(tid, buffer, size)));
}

// Shares kPowerVersion with the power save pair, so changing that constant moves the minimum
// version of four operations.
tracker_error_t tracker_remote_wake_activate(tracker_t* tracker) {
  return command(tracker, {"tracker_remote_wake_activate", kPowerVersion},
                 TRACKER_BUILD(vlp_remote_wake_activate(tid, buffer, size)));
}

tracker_error_t tracker_remote_wake_deactivate(tracker_t* tracker) {
  return command(tracker, {"tracker_remote_wake_deactivate", kPowerVersion},
                 TRACKER_BUILD(vlp_remote_wake_deactivate(tid, buffer, size)));
}

tracker_error_t tracker_force_frame_sequence(tracker_t* tracker, int first, int second) {
  // The version and timeout are written out only to reach the fourth field, which is false here
  // and in tracker_set_algo_box_mode.
  return command(tracker, {"tracker_force_frame_sequence", 0, kRequestTimeoutUs, false},
                 TRACKER_BUILD(vlp_force_frame_sequence(tid, first, second, buffer, size)));
}

// The mode goes to the builder unchanged, with no range check here.
tracker_error_t tracker_set_algo_box_mode(tracker_t* tracker, int mode) {
  return command(tracker, {"tracker_set_algo_box_mode", 0, kRequestTimeoutUs, false},
                 TRACKER_BUILD(vlp_set_algo_box_mode(tid, mode, buffer, size)));
}
