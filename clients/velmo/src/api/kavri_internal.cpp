// The internal interface: internal device information, device commands,
// and the internal and keyed streams. Every failure is logged once more
// here, in the operation's own name.
#include "kavri/kavri_internal.h"

#include <cstring>
#include <initializer_list>

#include "clients/velmo/src/api/internal_operation.h"
#include "clients/velmo/src/api/subscription_wrapper.h"
#include "clients/velmo/src/core/command_records.h"
#include "clients/velmo/src/core/device_keyed_streams.h"
#include "clients/velmo/src/core/device_lock.h"
#include "clients/velmo/src/core/device_operations.h"
#include "clients/velmo/src/core/device_support.h"

// ==== Internal device information and device commands ====

namespace {

// Most operations run through internal_operation, which takes the exported function's name, the
// device, a list of argument conditions and the work as a lambda. Command operations build a
// request and, where an answer is wanted, add a second lambda that translates the response and
// passes it to the application before the call returns. Internal device information needs no
// command, as it is copied from the stored connect response. Stream pairs call their helper first
// and send the finished result through pair_result, while keyed streams are addressed by a table
// and a stream number.
kavri_error_t copy_device_info_internal(kavri_device_t* device, kavri_device_info_internal_t* out) {
  DEVICE_REFUSE_IN_CALLBACK(device);
  // Held over both passes below, so the texts that were measured are the texts that get copied.
  DeviceLock lock(device->api_mutex);
  const prp_type_device_info_internal_t& info = device->connect_response.device_info_internal;
  // Measured on the caller's field, which need not be as large as the field in the response.
  constexpr size_t kField = sizeof out->texts[0];
  // All texts are measured before the first one is written, so a text that does not fit leaves the
  // caller's structure untouched.
  for (const auto& text : info.texts) {
    // Equality is refused as well, because the terminator needs one byte: a text may have at most
    // kField - 1 characters. An unterminated text measures as its full field size.
    if (strnlen(text, sizeof text) >= kField) return DEVICE_REFUSE(device, KAVRI_ERROR_INTERNAL);
  }
  for (size_t i = 0; i < 2; ++i) {
    const size_t length = strnlen(info.texts[i], kField);
    std::memcpy(out->texts[i], info.texts[i], length);
    // Only the text and its terminator are written; bytes behind them keep what the caller had
    // there.
    out->texts[i][length] = '\0';
  }
  return KAVRI_ERROR_NO_ERROR;
}

// Shifts the PRP values 1 to 4 down to 0 to 3 and folds the rest into 4: 1 gives 0, 4 gives 3, and
// both 0 and 5 give 4. A zero from the service is thus not mistaken for the result 0.
kavri_face_id_enroll_result_t enroll_result_from_prp(uint32_t value) {
  return value >= 1 && value <= 4 ? value - 1 : 4;
}

}  // namespace

KAVRI_EXPORT kavri_error_t kavri_get_device_info_internal(kavri_device_t* device, kavri_device_info_internal_t* out) KAVRI_NOEXCEPT {
  return internal_operation(__func__, device, {out != nullptr}, [&] { return copy_device_info_internal(device, out); });
}

KAVRI_EXPORT kavri_error_t kavri_send_custom_command(kavri_device_t* device, int32_t command_id, const void* data,
                                                     size_t size, kavri_data_receiver_t receiver, void* user_data) KAVRI_NOEXCEPT {
  // An empty payload is refused just like a null one, so a custom command always carries at least
  // one byte.
  return internal_operation(__func__, device, {data != nullptr, size != 0, receiver != nullptr}, [&] {
    prp_command_request_union_t request{};
    // Holds the caller's pointer rather than a copy, so the data must stay valid until the command
    // has finished. A negative id keeps its bits: -1 is sent as 0xFFFFFFFF.
    request.custom = {static_cast<uint32_t>(command_id), {data, size}};
    // Captures by reference, which holds because the lambda is used only while command runs. The
    // receiver gets the response's own memory and should copy what it wants to keep.
    auto deliver = [&](const prp_command_response_union_t& response) {
      receiver(response.custom.data.data, response.custom.data.length, user_data);
    };
    return command(device, PRP_COMMAND_ENUM_CUSTOM, request, deliver);
  });
}

KAVRI_EXPORT kavri_error_t kavri_force_frame_sequence(kavri_device_t* device, int32_t first, int32_t second) KAVRI_NOEXCEPT {
  // The list is empty because any pair of integers is accepted here; the device's answer decides
  // about them.
  return internal_operation(__func__, device, {}, [&] {
    prp_command_request_union_t request{};
    request.force_frame_sequence = {static_cast<uint32_t>(first), static_cast<uint32_t>(second)};
    // No response lambda: the caller learns only whether the command succeeded.
    return command(device, PRP_COMMAND_ENUM_FORCE_FRAME_SEQUENCE, request);
  });
}

KAVRI_EXPORT kavri_error_t kavri_set_algo_box_mode(kavri_device_t* device, int32_t mode) KAVRI_NOEXCEPT {
  return internal_operation(__func__, device, {}, [&] {
    prp_command_request_union_t request{};
    // The mode is passed on without a range check.
    request.set_algo_box_mode.mode = static_cast<uint32_t>(mode);
    return command(device, PRP_COMMAND_ENUM_SET_ALGO_BOX_MODE, request);
  });
}

KAVRI_EXPORT kavri_error_t kavri_diagnostic_images_retrieve(kavri_device_t* device,
                                                            kavri_diagnostic_images_receiver_t receiver,
                                                            void* user_data) KAVRI_NOEXCEPT {
  return internal_operation(__func__, device, {receiver != nullptr}, [&] {
    auto deliver = [&](const prp_command_response_union_t& response) {
      // The array lives in this lambda, so the images passed to the receiver are gone once it
      // returns.
      kavri_diagnostic_image_t images[KAVRI_MAX_DIAGNOSTIC_IMAGES];
      // The count limits what the receiver may read; entries behind it are not filled in.
      const uint32_t count = diagnostic_images_from_prp(response.diagnostic_images_retrieve, images);
      receiver(static_cast<int>(count), images, user_data);
    };
    return command(device, PRP_COMMAND_ENUM_DIAGNOSTIC_IMAGES_RETRIEVE, prp_command_request_union_t{}, deliver);
  });
}

KAVRI_EXPORT kavri_error_t kavri_logs_retrieve(kavri_device_t* device, kavri_logs_receiver_t receiver,
                                               void* user_data) KAVRI_NOEXCEPT {
  return internal_operation(__func__, device, {receiver != nullptr}, [&] {
    auto deliver = [&](const prp_command_response_union_t& response) {
      const prp_command_logs_retrieve_response_t& logs = response.logs_retrieve;
      // The receiver runs once for each file and not at all when there are none, which is not
      // treated as an error.
      for (uint32_t i = 0; i < log_file_count(logs); ++i) {
        // Scratch space for the conversion of one file. It is declared in the loop body so that it
        // still exists while the receiver looks at that file.
        char cut[PRP_TEXT_256_CAPACITY];
        const kavri_log_file_t file = log_file_from_prp(logs.logs[i], cut);
        receiver(&file, user_data);
      }
    };
    return command(device, PRP_COMMAND_ENUM_LOGS_RETRIEVE, prp_command_request_union_t{}, deliver);
  });
}

KAVRI_EXPORT kavri_error_t kavri_face_id_enroll(kavri_device_t* device, const kavri_face_id_parameters_t* parameters,
                                                kavri_face_id_enroll_result_t* result) KAVRI_NOEXCEPT {
  return internal_operation(__func__, device, {parameters != nullptr, result != nullptr}, [&] {
    prp_command_request_union_t request{};
    request.face_id_enroll.value = parameters->value;
    // The enrolment outcome and the returned error are separate: the outcome is written only when
    // a response arrives, so the caller should look at it only after KAVRI_ERROR_NO_ERROR.
    auto deliver = [&](const prp_command_response_union_t& response) {
      *result = enroll_result_from_prp(response.face_id_enroll.value);
    };
    return command(device, PRP_COMMAND_ENUM_FACE_ID_ENROLL, request, deliver);
  });
}

KAVRI_EXPORT kavri_error_t kavri_face_id_enroll_clear(kavri_device_t* device,
                                                      const kavri_face_id_parameters_t* parameters) KAVRI_NOEXCEPT {
  return internal_operation(__func__, device, {parameters != nullptr}, [&] {
    prp_command_request_union_t request{};
    request.face_id_enroll_clear.value = parameters->value;
    return command(device, PRP_COMMAND_ENUM_FACE_ID_ENROLL_CLEAR, request);
  });
}

// The flag is unnamed because it has no effect: true and false give the same error, and nothing is
// changed.
KAVRI_EXPORT kavri_error_t kavri_set_fw_upgrade_allowed(kavri_api_t* api, bool) KAVRI_NOEXCEPT {
  INTERNAL_LOG_KAVRI_ERROR(api, KAVRI_ERROR_NOT_SUPPORTED);
  return KAVRI_ERROR_NOT_SUPPORTED;
}

// ==== Internal streams and keyed stream tables ====

namespace {

// The convention's last step for a pair whose helper made the checks.
kavri_error_t pair_result(kavri_device_t* device, kavri_error_t result, const char* function) {
  // The helper has already run when this is called; the lambda merely hands back its result, so
  // that a failure is logged under the exported function's name. The condition list is empty for
  // the same reason.
  return internal_operation(function, device, {}, [&] { return result; });
}

}  // namespace

// Fixes pair_result as the reporter, so a use names only the stream, its helper and its callback
// type.
#define INTERNAL_STREAM_PAIR(name, helper, stream, callback_type) \
  STREAM_PAIR_REPORTED_BY(pair_result, name, helper, stream, callback_type)

// Both head streams share one callback type, so only the stream constant tells them apart. The
// helper must fit the constant: internal_stream goes with the KAVRI_INTERNAL_STREAM values, while
// the last pair, diagnostics_image, uses stream with a KAVRI_STREAM value.
INTERNAL_STREAM_PAIR(low_frequency_head_rotation, internal_stream, KAVRI_INTERNAL_STREAM_LOW_FREQUENCY_HEAD_ROTATION,
                     kavri_low_frequency_head_pose_callback_t)
INTERNAL_STREAM_PAIR(low_frequency_head_position, internal_stream, KAVRI_INTERNAL_STREAM_LOW_FREQUENCY_HEAD_POSITION,
                     kavri_low_frequency_head_pose_callback_t)
INTERNAL_STREAM_PAIR(multiple_faces, internal_stream, KAVRI_INTERNAL_STREAM_MULTIPLE_FACES,
                     kavri_multiple_faces_callback_t)
INTERNAL_STREAM_PAIR(image_collection, internal_stream, KAVRI_INTERNAL_STREAM_IMAGE_COLLECTION,
                     kavri_image_collection_callback_t)
INTERNAL_STREAM_PAIR(wearable_limited_image, internal_stream, KAVRI_INTERNAL_STREAM_WEARABLE_LIMITED_IMAGE,
                     kavri_wearable_limited_image_callback_t)
INTERNAL_STREAM_PAIR(proximity_data_collection, internal_stream, KAVRI_INTERNAL_STREAM_PROXIMITY_DATA_COLLECTION,
                     kavri_proximity_data_collection_callback_t)
INTERNAL_STREAM_PAIR(wearable_entrance_pupil_position, internal_stream,
                     KAVRI_INTERNAL_STREAM_WEARABLE_ENTRANCE_PUPIL_POSITION,
                     kavri_wearable_entrance_pupil_position_callback_t)
INTERNAL_STREAM_PAIR(wearable_diagnostics_image, internal_stream, KAVRI_INTERNAL_STREAM_WEARABLE_DIAGNOSTICS_IMAGE,
                     kavri_wearable_image_callback_t)
INTERNAL_STREAM_PAIR(wearable_image, internal_stream, KAVRI_INTERNAL_STREAM_WEARABLE_IMAGE,
                     kavri_wearable_image_callback_t)
INTERNAL_STREAM_PAIR(device_log, internal_stream, KAVRI_INTERNAL_STREAM_DEVICE_LOG, kavri_device_log_callback_t)
INTERNAL_STREAM_PAIR(absolute_eye_openness, internal_stream, KAVRI_INTERNAL_STREAM_ABSOLUTE_EYE_OPENNESS,
                     kavri_absolute_eye_openness_callback_t)
INTERNAL_STREAM_PAIR(diagnostics_image, stream, KAVRI_STREAM_DIAGNOSTICS_IMAGE, kavri_diagnostics_image_callback_t)

KAVRI_EXPORT kavri_error_t kavri_custom_stream_subscribe(kavri_device_t* device,
                                                         kavri_custom_stream_callback_t callback, uint32_t stream_id,
                                                         void* user_data) KAVRI_NOEXCEPT {
  // No condition is listed, so a null callback is passed on and the keyed subscription's own
  // result decides.
  return internal_operation(__func__, device, {}, [&] {
    // The callback is stored under a generic type. The table constant is what identifies its real
    // signature, to which it must be cast back before it is called.
    return device_keyed_stream_subscribe(device, KAVRI_KEYED_STREAM_CUSTOM,
                                         reinterpret_cast<kavri_generic_callback_t>(callback), stream_id, user_data);
  });
}

KAVRI_EXPORT kavri_error_t kavri_custom_stream_unsubscribe(kavri_device_t* device, uint32_t stream_id) KAVRI_NOEXCEPT {
  return internal_operation(__func__, device, {}, [&] {
    // Table and stream number are enough to find the subscription; the callback is not needed
    // again.
    return device_keyed_stream_unsubscribe(device, KAVRI_KEYED_STREAM_CUSTOM, stream_id);
  });
}

KAVRI_EXPORT kavri_error_t kavri_algodbg_stream_subscribe(kavri_device_t* device,
                                                          kavri_custom_stream_callback_t callback, uint32_t stream_id,
                                                          void* user_data) KAVRI_NOEXCEPT {
  return internal_operation(__func__, device, {}, [&] {
    // Same callback type as the custom streams but a different table, so stream 5 here and custom
    // stream 5 are separate subscriptions.
    return device_keyed_stream_subscribe(device, KAVRI_KEYED_STREAM_ALGO_DEBUG,
                                         reinterpret_cast<kavri_generic_callback_t>(callback), stream_id, user_data);
  });
}

KAVRI_EXPORT kavri_error_t kavri_algodbg_stream_unsubscribe(kavri_device_t* device, uint32_t stream_id) KAVRI_NOEXCEPT {
  return internal_operation(__func__, device, {}, [&] {
    // Has to name the same table as the subscribe function above, or the number would be looked up
    // among the custom streams.
    return device_keyed_stream_unsubscribe(device, KAVRI_KEYED_STREAM_ALGO_DEBUG, stream_id);
  });
}
