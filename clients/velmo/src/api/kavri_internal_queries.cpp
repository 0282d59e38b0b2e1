// The internal device queries: internal capabilities and streams, and the
// fault and warning texts, which the state queries read too.
#include <cstring>

#include "clients/velmo/src/api/support_query.h"
#include "clients/velmo/src/core/device_operations.h"
#include "clients/velmo/src/core/device_support.h"
#include "kavri/kavri_internal.h"

namespace {

// This must equal the 512 in the signatures of the two text queries: receive_text sees a bare
// pointer and has no other knowledge of the caller's buffer.
constexpr size_t kStateTextSize = 512;

void receive_text(const prp_property_union_t* value, void* user_data) {
  // Faults and warnings carry the same text record.
  const char* text = value->faults.text;
  // The search stops at the end of the field, so a text without a zero is not read beyond it.
  const size_t length = strnlen(text, sizeof value->faults.text);
  // One place is kept for the zero. A text of 20 characters ends with the zero at index 20; one of
  // 511 or more is cut to 511, with the zero at index 511.
  const size_t kept = length < kStateTextSize - 1 ? length : kStateTextSize - 1;
  auto* out = static_cast<char*>(user_data);
  std::memcpy(out, text, kept);
  out[kept] = '\0';
}

kavri_error_t get_state_text(kavri_device_t* device, prp_property_enum_t property, char* out, const char* function) {
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  // A null buffer skips the read but still reaches the log below, unlike a null device, which has
  // no `api` to log with.
  kavri_error_t result = out ? kavri_property_get(device, property, receive_text, out) : KAVRI_ERROR_INVALID_PARAMETER;
  if (result != KAVRI_ERROR_NO_ERROR)
    INTERNAL_LOG_FAILURE_IN(device->api, string_from_kavri_error(result), result, function);
  return result;
}

}  // namespace

KAVRI_EXPORT kavri_error_t kavri_get_faults(kavri_device_t* device, char faults[512]) KAVRI_NOEXCEPT {
  return get_state_text(device, PRP_PROPERTY_ENUM_FAULTS, faults, __func__);
}

KAVRI_EXPORT kavri_error_t kavri_get_warnings(kavri_device_t* device, char warnings[512]) KAVRI_NOEXCEPT {
  return get_state_text(device, PRP_PROPERTY_ENUM_WARNINGS, warnings, __func__);
}

KAVRI_EXPORT kavri_error_t kavri_internal_capability_supported(kavri_device_t* device,
                                                               kavri_internal_capability_t capability,
                                                               kavri_supported_t* supported) KAVRI_NOEXCEPT {
  // The capability check is passed as a function, so support_query can serve both this query and
  // the stream query.
  return support_query(__func__, device, capability, supported, internal_capability_supported);
}

KAVRI_EXPORT kavri_error_t kavri_internal_stream_supported(kavri_device_t* device, kavri_internal_stream_t stream,
                                                           kavri_supported_t* supported) KAVRI_NOEXCEPT {
  // The lambda brings supports_internal_stream into the form support_query expects: the stream
  // arrives as an int and is cast back, and the bool becomes one of two constants.
  return support_query(__func__, device, stream, supported, [](const kavri_device_t* d, int s, kavri_supported_t* out) {
    *out = supports_internal_stream(d, static_cast<kavri_internal_stream_t>(s)) ? KAVRI_SUPPORTED : KAVRI_NOT_SUPPORTED;
    // An unsupported stream is an answer and not a failure, so the call succeeds either way and
    // `supported` carries the difference.
    return KAVRI_ERROR_NO_ERROR;
  });
}
