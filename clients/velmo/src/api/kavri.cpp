// The exported API context operations: argument checks, then the core.
#include "kavri/kavri.h"
#include "kavri/kavri_device.h"

#include "clients/velmo/src/core/c_edge.h"
#include "clients/velmo/src/core/internal.h"
#include "clients/velmo/src/core/internal_logging.h"
#include "flavor/flavor.h"

KAVRI_EXPORT kavri_error_t kavri_get_api_version(kavri_version_t* version) KAVRI_NOEXCEPT {
  if (!version) return KAVRI_ERROR_INVALID_PARAMETER;
  constexpr auto v = kavri::flavor::version;
  *version = kavri_version_t{static_cast<int32_t>(v.major), static_cast<int32_t>(v.minor),
                             static_cast<int32_t>(v.revision), static_cast<int32_t>(v.build)};
  return KAVRI_ERROR_NO_ERROR;
}

KAVRI_EXPORT kavri_error_t kavri_api_create(kavri_api_t** api, const kavri_custom_alloc_t* custom_alloc,
                                                       const kavri_custom_log_t* custom_log) KAVRI_NOEXCEPT {
  // No context yet, so nothing to log these refusals through.
  if (!api) return KAVRI_ERROR_INVALID_PARAMETER;
  if (custom_alloc && (!custom_alloc->alloc_func || !custom_alloc->free_func)) return KAVRI_ERROR_INVALID_PARAMETER;
  if (custom_log && !custom_log->log_func) return KAVRI_ERROR_INVALID_PARAMETER;
  // The caller's allocator may be C++ and throw std::bad_alloc; nothing is held yet.
  return c_edge(KAVRI_ERROR_INTERNAL, [&] { return internal_api_context_create(api, custom_alloc, custom_log); });
}

KAVRI_EXPORT kavri_error_t kavri_api_destroy(kavri_api_t* api) KAVRI_NOEXCEPT {
  if (!api) return KAVRI_ERROR_INVALID_PARAMETER;
  if (is_callback_in_progress(api)) {
    INTERNAL_LOG_KAVRI_ERROR(api, KAVRI_ERROR_CALLBACK_IN_PROGRESS);
    return KAVRI_ERROR_CALLBACK_IN_PROGRESS;
  }
  return internal_api_context_destroy(api);
}

KAVRI_EXPORT const char* kavri_error_message(kavri_error_t error) KAVRI_NOEXCEPT { return internal_error_message(error); }

// Needs only the API context, so both libraries have it.
KAVRI_EXPORT kavri_error_t kavri_system_clock(kavri_api_t* api, int64_t* time_stamp_us) KAVRI_NOEXCEPT {
  if (!api) return KAVRI_ERROR_INVALID_PARAMETER;
  if (!time_stamp_us) {
    INTERNAL_LOG_KAVRI_ERROR(api, KAVRI_ERROR_INVALID_PARAMETER);
    return KAVRI_ERROR_INVALID_PARAMETER;
  }
  internal_system_clock(api, time_stamp_us);
  return KAVRI_ERROR_NO_ERROR;
}
