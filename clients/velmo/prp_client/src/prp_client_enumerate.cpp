// The local platform runtime services, as the device engine lists them.
#include "clients/velmo/prp_client/src/platform_hooks.h"
#include "clients/velmo/prp_client/src/prp_client.h"

prp_error_t prp_client_enumerate_devices(logging_setup logging, prp_client_url_receiver_t receiver,
                                         void* user_data) {
  const prp_error_t result = platform_enumerate_devices(logging, receiver, user_data);
  // The result goes back to the caller unchanged whether or not it was logged. The line gives the
  // error's name, then its code as eight hex digits, so code 3 ends in (00000003).
  if (result != PRP_ERROR_NO_ERROR)
    LOG_BUILD_IN(logging, LOGGING_LEVEL_ERROR, create_tags(1, "prp-client", static_cast<const char*>(nullptr)),
                 "operator()", "%s (%08x)", string_from_prp_error(result), static_cast<unsigned>(result));
  return result;
}
