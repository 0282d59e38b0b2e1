#include "clients/velmo/src/core/prp_lists.h"

#include "clients/velmo/prp_client/src/notification_properties.h"
#include "clients/velmo/prp_client/src/prp_client.h"

bool internal_list_local_services(logging_setup logging, kavri_device_url_receiver_t receiver,
                                  void* user_data) {
  const prp_error_t listed = prp_client_enumerate_devices(logging, receiver, user_data);
  return !(listed >= PRP_ERROR_INTERNAL && listed <= PRP_ERROR_BUFFER_TOO_SMALL);
}

bool internal_notification_is_implemented_as_property(prp_property_enum_t property) {
  return kavri_notification_is_implemented_as_property(property);
}
