// The lean library's URL enumeration: the local platform runtime services
// only, with no flags and no extended form.
#include "kavri/kavri_discovery.h"

#include "clients/velmo/src/core/internal.h"
#include "clients/velmo/src/core/internal_logging.h"
#include "clients/velmo/src/core/prp_lists.h"

KAVRI_EXPORT kavri_error_t kavri_enumerate_local_device_urls(kavri_api_t* api, kavri_device_url_receiver_t receiver,
                                                             void* user_data) KAVRI_NOEXCEPT {
  if (!api) return KAVRI_ERROR_INVALID_PARAMETER;
  if (!receiver) {
    INTERNAL_LOG_KAVRI_ERROR(api, KAVRI_ERROR_INVALID_PARAMETER);
    return KAVRI_ERROR_INVALID_PARAMETER;
  }
  prp_context_t services{receiver, user_data};
  return internal_list_local_services(internal_logging_setup(api), prp_context_t::receiver_callback, &services)
             ? KAVRI_ERROR_NO_ERROR
             : KAVRI_ERROR_INTERNAL;
}
