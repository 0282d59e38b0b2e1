// The exported device operations: creation and destruction, device
// information, state values and capability queries.
#include <cstring>

#include "clients/velmo/src/core/device_lock.h"
#include "clients/velmo/src/core/device_operations.h"
#include "clients/velmo/src/core/device_support.h"
#include "clients/velmo/src/api/support_query.h"
#include "kavri/kavri_device.h"
#include "kavri/kavri_internal.h"
#if !KAVRI_LEAN
#include "clients/velmo/src/api/legacy_operation.h"
#endif

namespace {

// Exported calls check their arguments, hand the work to the core layer and log a failing result
// through the api's log. The boolean and integer state getters share one path: the state is mapped
// to a PRP property, the property read calls a receiver, and the receiver either writes the
// caller's variable or records that the state does not fit the requested type. Text states go
// through a local buffer of this size, which must equal the 512 characters the string getter's
// caller provides. Device information is answered from the stored connect response under the
// device's api_mutex, while support questions go through one shared query helper.
constexpr size_t kStateTextSize = 512;

// The PRP property behind a state; 0 for the text states and unknown ones.
// What a state read's receiver writes, and what it reports.
struct StateRead {
  kavri_state_t state;
  // True for kavri_get_state_bool, false for kavri_get_state_uint32; the receiver compares it with
  // the kind of the state.
  bool as_bool;
  // The caller's own variable; it stays untouched when the receiver refuses the state.
  uint32_t* out;
  // Carries the receiver's verdict back, because the receiver itself returns void. It starts as
  // KAVRI_ERROR_NO_ERROR and changes only on a mismatch.
  kavri_error_t result;
};

void receive_state(const prp_property_union_t* value, void* user_data) {
  auto* read = static_cast<StateRead*>(user_data);
  switch (read->state) {
    case KAVRI_STATE_POWER_SAVE_ACTIVE:
    case KAVRI_STATE_REMOTE_WAKE_ACTIVE:
    case KAVRI_STATE_DEVICE_PAUSED:
    case KAVRI_STATE_EXCLUSIVE_MODE:
    case KAVRI_STATE_CALIBRATION_ACTIVE:
      // An integer read of a boolean state leaves the switch and ends in the error below it.
      if (!read->as_bool) break;
      // Every boolean property shares the union's first byte.
      *read->out = value->power_save_active ? 1u : 0u;
      return;
    case KAVRI_STATE_CALIBRATION_ID:
      // The identifier is a full number, so the boolean getter is refused instead of being handed
      // a value other than 0 or 1.
      if (read->as_bool) break;
      *read->out = value->calibration_id;
      return;
    default:
      break;
  }
  // Reached only through a break; the successful cases return before it.
  read->result = KAVRI_ERROR_INVALID_PARAMETER;
}

kavri_error_t get_state_value(kavri_device_t* device, kavri_state_t state, uint32_t* out, bool as_bool) {
  // Without a device there is no api to log through, so this refusal is silent.
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  const prp_property_enum_t property = prp_property_from_kavri_state(state);
  // A state with no property behind it is refused here, before any property read is started.
  if (!out || property == PRP_PROPERTY_ENUM_INVALID) return DEVICE_REFUSE(device, KAVRI_ERROR_INVALID_PARAMETER);
  // Lives on this stack frame, so the receiver has to run before kavri_property_get returns; the
  // result is read right after that call.
  StateRead read{state, as_bool, out, KAVRI_ERROR_NO_ERROR};
  kavri_error_t result = kavri_property_get(device, property, receive_state, &read);
  // An error of the property read wins; the receiver's verdict counts only when the read
  // succeeded. Asking kavri_get_state_uint32 for KAVRI_STATE_DEVICE_PAUSED, for example, reads the
  // property without error, then returns KAVRI_ERROR_INVALID_PARAMETER from the receiver.
  if (result == KAVRI_ERROR_NO_ERROR) result = read.result;
  if (result != KAVRI_ERROR_NO_ERROR) INTERNAL_LOG_KAVRI_ERROR(device->api, result);
  return result;
}

// Copies one text of the connect response; false when it is not terminated in its field.
template <size_t N, size_t M>
bool copy_text(char (&to)[N], const char (&from)[M]) {
  static_assert(N == M, "fields of the same size");
  // The search stays within the M bytes of the field. On failure the target is not written.
  if (!std::memchr(from, '\0', M)) return false;
  std::memcpy(to, from, M);
  return true;
}

}  // namespace

KAVRI_EXPORT kavri_error_t kavri_device_create(kavri_api_t* api, const char* url, kavri_field_of_use_t field_of_use,
                                               kavri_device_t** device) KAVRI_NOEXCEPT {
  if (!api) return KAVRI_ERROR_INVALID_PARAMETER;
  // Only these two fields of use are accepted; any other value is refused before a device is
  // created.
  if (!device || (field_of_use != KAVRI_FIELD_OF_USE_INTERACTIVE && field_of_use != KAVRI_FIELD_OF_USE_ANALYTICAL)) {
    INTERNAL_LOG_KAVRI_ERROR(api, KAVRI_ERROR_INVALID_PARAMETER);
    return KAVRI_ERROR_INVALID_PARAMETER;
  }
  // The flag is also set while the legacy pass of the URL enumeration runs, so a URL receiver that
  // calls this function from there gets this error.
  if (is_callback_in_progress(api)) {
    INTERNAL_LOG_KAVRI_ERROR(api, KAVRI_ERROR_CALLBACK_IN_PROGRESS);
    return KAVRI_ERROR_CALLBACK_IN_PROGRESS;
  }
#if KAVRI_LEAN
  const kavri_error_t result =
      kavri_error_from_device_create(device_create(api, nullptr, device, url, nullptr, field_of_use));
#else
  const kavri_error_t result = kavri_error_from_device_create(device_create(api, device, url, field_of_use));
#endif
  // Logged at info level rather than as an error, but still returned to the caller as a failure.
  if (result == KAVRI_ERROR_FIRMWARE_UPGRADE_IN_PROGRESS) {
    internal_logf(api, KAVRI_LOG_LEVEL_INFO, "%s(%i): error \"%s\" (%08x) in function \"%s\"", __FILE_NAME__,
                  __LINE__, string_from_kavri_error(result), static_cast<unsigned>(result), __func__);
  } else if (result != KAVRI_ERROR_NO_ERROR) {
    INTERNAL_LOG_KAVRI_ERROR(api, result);
  }
  return result;
}

KAVRI_EXPORT kavri_error_t kavri_device_destroy(kavri_device_t* device) KAVRI_NOEXCEPT {
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  // Has to precede the destruction: a callback in progress still works with the device.
  DEVICE_REFUSE_IN_CALLBACK(device);
  device_destroy(device);
  return KAVRI_ERROR_NO_ERROR;
}

KAVRI_EXPORT kavri_error_t kavri_get_device_info(kavri_device_t* device, kavri_device_info_t* device_info) KAVRI_NOEXCEPT {
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  if (!device_info) return DEVICE_REFUSE(device, KAVRI_ERROR_INVALID_PARAMETER);
  DEVICE_REFUSE_IN_CALLBACK(device);
  DeviceLock lock(device->api_mutex);
  const prp_command_device_connect_response_t& response = device->connect_response;
  const prp_type_device_info_t& from = response.device_info;
  // Filled completely before anything reaches the caller, so the caller's structure is either
  // replaced whole or left as it was.
  kavri_device_info_t info;
  // The chain stops at the first unterminated text. The build version comes from the connect
  // response itself, the other texts from its device_info part.
  bool terminated = copy_text(info.serial_number, from.serial_number) && copy_text(info.model, from.model) &&
                    copy_text(info.generation, from.generation) &&
                    copy_text(info.firmware_version, from.firmware_version) &&
                    copy_text(info.further_text, from.fifth_text) &&
                    copy_text(info.runtime_build_version, response.runtime_build_version);
  // With a failure above, the condition is false at once and no short text is copied.
  for (size_t i = 0; terminated && i < 4; ++i) terminated = copy_text(info.short_texts[i], from.short_texts[i]);
  if (!terminated) return DEVICE_REFUSE(device, KAVRI_ERROR_INTERNAL);
  *device_info = info;
  return KAVRI_ERROR_NO_ERROR;
}

KAVRI_EXPORT kavri_error_t kavri_get_track_box(kavri_device_t* device, kavri_track_box_t* track_box) KAVRI_NOEXCEPT {
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  if (!track_box) return DEVICE_REFUSE(device, KAVRI_ERROR_INVALID_PARAMETER);
#if KAVRI_LEAN
  // The lean library has no legacy devices, the only ones that know a track box.
  const kavri_error_t result = KAVRI_ERROR_NOT_SUPPORTED;
#else
  // Only a legacy device's module knows its track box.
  const kavri_error_t result =
      with_legacy_module(device, [=](platmod_t* module) { return platmod_vlp_get_track_box(module, track_box); });
#endif
  if (result != KAVRI_ERROR_NO_ERROR) INTERNAL_LOG_KAVRI_ERROR(device->api, result);
  return result;
}

KAVRI_EXPORT kavri_error_t kavri_get_state_bool(kavri_device_t* device, kavri_state_t state, uint32_t* value) KAVRI_NOEXCEPT {
  return get_state_value(device, state, value, true);
}

KAVRI_EXPORT kavri_error_t kavri_get_state_uint32(kavri_device_t* device, kavri_state_t state, uint32_t* value) KAVRI_NOEXCEPT {
  return get_state_value(device, state, value, false);
}

KAVRI_EXPORT kavri_error_t kavri_get_state_string(kavri_device_t* device, kavri_state_t state, char value[512]) KAVRI_NOEXCEPT {
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  if (!value) return DEVICE_REFUSE(device, KAVRI_ERROR_INVALID_PARAMETER);
  // Zeroed so that a getter that fails without writing gives the caller an empty text.
  char text[kStateTextSize] = {};
  kavri_error_t result;
  if (state == KAVRI_STATE_FAULT) {
    result = kavri_get_faults(device, text);
  } else if (state == KAVRI_STATE_WARNING) {
    result = kavri_get_warnings(device, text);
  } else {
    // Returns before the copy below, so the caller's buffer keeps its contents for a state that
    // has no text.
    return DEVICE_REFUSE(device, KAVRI_ERROR_INVALID_PARAMETER);
  }
  // Ends the text whatever the getter wrote; at most 511 characters remain.
  text[kStateTextSize - 1] = '\0';
  // Runs on failure too and writes all 512 bytes, not just the text. The array size in the
  // signature is not enforced by the compiler, so the caller must really provide that much.
  std::memcpy(value, text, kStateTextSize);
  if (result != KAVRI_ERROR_NO_ERROR) INTERNAL_LOG_KAVRI_ERROR(device->api, result);
  return result;
}

KAVRI_EXPORT kavri_error_t kavri_capability_supported(kavri_device_t* device, kavri_capability_t capability,
                                                      kavri_supported_t* supported) KAVRI_NOEXCEPT {
  return support_query(__func__, device, capability, supported, capability_supported);
}

KAVRI_EXPORT kavri_error_t kavri_stream_supported(kavri_device_t* device, kavri_stream_t stream,
                                                  kavri_supported_t* supported) KAVRI_NOEXCEPT {
  // Adapts the yes-or-no answer of supports_stream to the form support_query takes. An unsupported
  // stream is an answer in the output, not an error.
  return support_query(__func__, device, stream, supported, [](const kavri_device_t* d, int s, kavri_supported_t* out) {
    *out = supports_stream(d, static_cast<kavri_stream_t>(s)) ? KAVRI_SUPPORTED : KAVRI_NOT_SUPPORTED;
    return KAVRI_ERROR_NO_ERROR;
  });
}
