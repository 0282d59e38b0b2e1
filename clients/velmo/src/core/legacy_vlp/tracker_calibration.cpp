// Device operations of calibration: start and stop, points in 2D, 3D and per
// eye, clear, compute and apply, and the calibration data block.
#include <climits>

#include "clients/velmo/src/core/legacy_vlp/tracker_operation_shape.h"

using namespace kavri_tracker;

namespace {

// Sent as the eye argument by the four point operations that take no eye from the caller: the 2D
// and 3D adds and the 2D and 3D removes.
constexpr uint32_t kBothEyes = 3;
// Timeouts are in microseconds, so 15000000 is 15 s.
constexpr int64_t kPointTimeoutUs = 15000000;
constexpr int64_t kPoint3dTimeoutUs = 10000000;
constexpr int64_t kComputeTimeoutUs = 30000000;
constexpr int64_t kApplyTimeoutUs = 15000000;
constexpr int64_t kRetrieveTimeoutUs = 45000000;
constexpr uint32_t kPerEyeVersion = 0x00010008;
constexpr uint32_t k3dVersion = 0x00010004;
// Leaves room for two inline send buffers below INT32_MAX, and makes the later narrowing of the
// length to uint32_t lossless.
constexpr size_t kMaxBlock = INT32_MAX - 2 * TRACKER_INLINE_SEND_BUFFER;

// Fills member_t with false as its fourth field. An operation with its own timeout but no version
// limit has to pass the 0 explicitly to reach the third argument. The per-eye operations that
// answer and the retrieve fill member_t directly and leave that field at its default.
member_t quiet(const char* name, uint32_t min_version = 0, int64_t timeout_us = kRequestTimeoutUs) {
  return {name, min_version, timeout_us, false};
}

// The eye the tracker answered; a null output is not written.
template <class Build>
tracker_error_t per_eye(tracker_t* tracker, const member_t& member, tracker_enabled_eye_t* out, Build build) {
  // Stops before a message is built, so on an older tracker the output keeps its former value.
  if (below_version(tracker, member)) return TRACKER_ERROR_NOT_SUPPORTED;
  // The handler reads values[0].value.u32 without a check of its own, so the type list given to
  // request must stay in step with the union member read here.
  return request(tracker, member, build, {VLP_VALUE_TYPE_U32}, [&](const vlp_value_t* values) {
    if (out) *out = eye_selection(values[0].value.u32);
    return TRACKER_ERROR_NO_ERROR;
  });
}

}  // namespace

tracker_error_t tracker_calibration_start(tracker_t* tracker) {
  // tid, buffer and size are not declared here: TRACKER_BUILD supplies them and turns the builder
  // call into something the request engine can run.
  return command(tracker, quiet("tracker_calibration_start"), TRACKER_BUILD(vlp_calibration_start(tid, buffer, size)));
}

tracker_error_t tracker_calibration_start_ex(tracker_t* tracker, tracker_enabled_eye_t eye) {
  return command(tracker, quiet("tracker_calibration_start_ex"),
                 TRACKER_BUILD(vlp_calibration_start_enabled_eye(tid, eye_selection(eye), buffer, size)));
}

// The coordinates go to the builder as given, neither scaled nor clamped here.
tracker_error_t tracker_calibration_add_point(tracker_t* tracker, float x, float y) {
  return command(tracker, quiet("tracker_calibration_add_point", 0, kPointTimeoutUs),
                 TRACKER_BUILD(vlp_calibration_add_point(tid, x, y, kBothEyes, buffer, size)));
}

tracker_error_t tracker_calibration_add_point_3d(tracker_t* tracker, float x, float y, float z) {
  return command(tracker, quiet("tracker_calibration_add_point_3d", k3dVersion, kPoint3dTimeoutUs),
                 TRACKER_BUILD(vlp_calibration_add_point_3d(tid, x, y, z, kBothEyes, buffer, size)));
}

// The eye argument goes out in the request, while collected receives the eye in the tracker's
// answer. The timeout is the 10 s of the 3D add, not the 15 s of the 2D one, so changing that
// constant affects both.
tracker_error_t tracker_calibration_add_point_per_eye(tracker_t* tracker, float x, float y, tracker_enabled_eye_t eye,
                                                      tracker_enabled_eye_t* collected) {
  return per_eye(tracker, {"tracker_calibration_add_point_per_eye", kPerEyeVersion, kPoint3dTimeoutUs}, collected,
                 TRACKER_BUILD(vlp_calibration_add_point_per_eye(tid, x, y, eye_selection(eye), buffer, size)));
}

// A point is named by its coordinates and eye value, not by an index.
tracker_error_t tracker_calibration_remove_point(tracker_t* tracker, float x, float y) {
  return command(tracker, quiet("tracker_calibration_remove_point"),
                 TRACKER_BUILD(vlp_calibration_remove_point(tid, x, y, kBothEyes, buffer, size)));
}

tracker_error_t tracker_calibration_remove_point_3d(tracker_t* tracker, float x, float y, float z) {
  return command(tracker, quiet("tracker_calibration_remove_point_3d", k3dVersion),
                 TRACKER_BUILD(vlp_calibration_remove_point_3d(tid, x, y, z, kBothEyes, buffer, size)));
}

// The tracker removes a point of one eye with the 2D remove message.
tracker_error_t tracker_calibration_remove_point_per_eye(tracker_t* tracker, float x, float y,
                                                         tracker_enabled_eye_t eye) {
  // Uses command rather than per_eye because no eye is read back. Only the eye value and the
  // minimum version set this apart from tracker_calibration_remove_point.
  return command(tracker, quiet("tracker_calibration_remove_point_per_eye", kPerEyeVersion),
                 TRACKER_BUILD(vlp_calibration_remove_point(tid, x, y, eye_selection(eye), buffer, size)));
}

tracker_error_t tracker_calibration_clear(tracker_t* tracker) {
  return command(tracker, quiet("tracker_calibration_clear"), TRACKER_BUILD(vlp_calibration_clear(tid, buffer, size)));
}

tracker_error_t tracker_calibration_compute_and_apply(tracker_t* tracker) {
  return command(tracker, quiet("tracker_calibration_compute_and_apply", 0, kComputeTimeoutUs),
                 TRACKER_BUILD(vlp_calibration_calculate_and_set(tid, buffer, size)));
}

// Has the same 30 s limit as the plain form, but the answer also carries one eye value.
tracker_error_t tracker_calibration_compute_and_apply_per_eye(tracker_t* tracker, tracker_enabled_eye_t* computed) {
  return per_eye(tracker, {"tracker_calibration_compute_and_apply_per_eye", kPerEyeVersion, kComputeTimeoutUs},
                 computed, TRACKER_BUILD(vlp_calibration_calculate_and_set_per_eye(tid, buffer, size)));
}

tracker_error_t tracker_calibration_stop(tracker_t* tracker) {
  return command(tracker, quiet("tracker_calibration_stop"), TRACKER_BUILD(vlp_calibration_stop(tid, buffer, size)));
}

tracker_error_t tracker_calibration_apply(tracker_t* tracker, const void* data, size_t length) {
  const member_t member = quiet("tracker_calibration_apply", 0, kApplyTimeoutUs);
  // A null block is refused even when length is 0; a non-null block of length 0 goes on to the
  // builder.
  if (!data) return fail(tracker, member, TRACKER_ERROR_INTERNAL);
  // A block the size word of the send buffer cannot describe fails as a
  // builder that cannot fit it, before any buffer grows for it.
  if (length > kMaxBlock) return fail(tracker, member, TRACKER_ERROR_INTERNAL);
  // Held from the growth of the send buffer to the end of the request, so that no other owner can
  // use or resize the buffer in between. This is why held_request follows instead of request.
  scoped_tracker_ownership_t ownership(tracker);
  // Despite its name, grown is an error code: TRACKER_ERROR_NO_ERROR is 0 and falls through to the
  // request.
  if (const tracker_error_t grown = ensure_send_buffer_size(tracker, length)) return grown;
  // A builder that still gives 0 is refused by the request engine, unsent.
  return held_request(tracker, member,
                      TRACKER_BUILD(vlp_calibration_set_data(tid, data, static_cast<uint32_t>(length), buffer, size)),
                      {}, no_values);
}

tracker_error_t tracker_calibration_retrieve(tracker_t* tracker, tracker_blob_receiver_t receiver, void* user_data) {
  const member_t member{"tracker_calibration_retrieve", 0, kRetrieveTimeoutUs};
  // Checked before anything is sent, because the handler calls the receiver unconditionally.
  if (!receiver) return fail(tracker, member, TRACKER_ERROR_INTERNAL);
  return request(tracker, member, TRACKER_BUILD(vlp_calibration_get_data(tid, buffer, size)), {VLP_VALUE_TYPE_BLOB},
                 [&](const vlp_value_t* values) {
                   // The data lies in memory that is reused for later responses, so a receiver
                   // must copy what it wants to keep. An empty blob, which capture_response leaves
                   // with null data, still reaches the receiver, with size 0.
                   receiver(values[0].value.blob.data, static_cast<size_t>(values[0].value.blob.size), user_data);
                   return TRACKER_ERROR_NO_ERROR;
                 });
}
