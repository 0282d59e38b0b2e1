// The exported URL enumeration: local legacy trackers first (with the
// callback flag set, so the receiver cannot open them from inside the
// enumeration), then the local platform runtime services. A device that both
// announce under one name is reported once, by its "kavri-prp://" URL.
#include "kavri/kavri_discovery.h"

#include <cstring>

#include "clients/velmo/src/core/discovery.h"
#include "clients/velmo/src/core/internal.h"
#include "clients/velmo/src/core/internal_logging.h"
#include "clients/velmo/src/core/prp_lists.h"

namespace {

constexpr uint32_t kDefaultFlags = 0xFFFFFFFCu;
constexpr const char kLegacySocketScheme[] = "kavri-vlp://";
// "kavri-vlp://" and "kavri-prp://" have the same length: names compare behind it.
constexpr size_t kSchemeLength = sizeof kLegacySocketScheme - 1;

// The duplicate check of one legacy URL against the listed services.
struct duplicate_check_t {
  const char* legacy_url;
  uint8_t found;

  static void check_duplicates(const char* url, void* user_data) {
    auto* self = static_cast<duplicate_check_t*>(user_data);
    if (std::strlen(url) >= kSchemeLength && std::strcmp(url + kSchemeLength, self->legacy_url + kSchemeLength) == 0)
      self->found = 1;
  }
};

// The user data of the legacy pass.
struct context_t {
  kavri_api_t* api;
  logging_setup logging;
  kavri_device_url_receiver_t receiver;
  void* user_data;
  uint32_t flags;

  static void receiver_callback(const char* url, void* user_data) {
    auto* self = static_cast<context_t*>(user_data);
    if (std::strncmp(url, kLegacySocketScheme, kSchemeLength) == 0) {
      duplicate_check_t check{url, 0};
      // A failed listing was logged by the PRP layer; what it found still counts.
      (void)internal_list_local_services(self->logging, duplicate_check_t::check_duplicates, &check);
      if (check.found) return;  // the PRP pass reports this device
    }
    self->receiver(url, self->user_data);
  }
};

// The legacy pass with the calling thread's callback flag set. The flag's
// previous value comes back afterwards: an enumeration from inside a device
// callback must not clear the flag of that callback.
int internal_enumerate_devices(kavri_api_t* api, kavri_device_url_receiver_t receiver, void* user_data,
                               unsigned flags) {
  const discovery_custom_log_t log{api, discovery_log};
  const bool was_in_callback = is_callback_in_progress(api);
  set_callback_in_progress(api, true);
  const discovery_error_t result = discovery_enumerate_devices(&log, receiver, user_data, flags);
  set_callback_in_progress(api, was_in_callback);
  return result;
}

}  // namespace

KAVRI_EXPORT kavri_error_t kavri_enumerate_local_device_urls(kavri_api_t* api, kavri_device_url_receiver_t receiver,
                                                             void* user_data) KAVRI_NOEXCEPT {
  return kavri_enumerate_local_device_urls_ex(api, receiver, user_data, kDefaultFlags);
}

KAVRI_EXPORT kavri_error_t kavri_enumerate_local_device_urls_ex(kavri_api_t* api,
                                                                kavri_device_url_receiver_t receiver,
                                                                void* user_data, uint32_t flags) KAVRI_NOEXCEPT {
  if (!api) return KAVRI_ERROR_INVALID_PARAMETER;
  if (!receiver || flags == 0) {
    INTERNAL_LOG_KAVRI_ERROR(api, KAVRI_ERROR_INVALID_PARAMETER);
    return KAVRI_ERROR_INVALID_PARAMETER;
  }

  context_t legacy{api, internal_logging_setup(api), receiver, user_data, flags};
  if (internal_enumerate_devices(api, context_t::receiver_callback, &legacy, flags) != 0) {
    INTERNAL_LOG_KAVRI_ERROR(api, KAVRI_ERROR_INTERNAL);
    return KAVRI_ERROR_INTERNAL;
  }

  prp_context_t services{receiver, user_data};
  // The PRP layer has logged its failure.
  return internal_list_local_services(legacy.logging, prp_context_t::receiver_callback, &services)
             ? KAVRI_ERROR_NO_ERROR
             : KAVRI_ERROR_INTERNAL;
}
