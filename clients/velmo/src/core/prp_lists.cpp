/*
 * Passes device listing and a property query on to the PRP client's code, reducing the listing's
 * result to success or failure.
 */
#include "clients/velmo/src/core/prp_lists.h"

#include "clients/velmo/prp_client/src/notification_properties.h"
#include "clients/velmo/src/core/prp_client_front.h"

bool internal_list_local_services(logging_setup logging, kavri_device_url_receiver_t receiver,
                                  void* user_data) {
  // 1 to 5 are the listing's own failures, in either library's result type.
  const int listed = static_cast<int>(prp_client_enumerate_devices(logging, receiver, user_data));
  // Results outside 1 to 5 count as success: 0 and 6 both give true.
  return !(listed >= 1 && listed <= 5);
}

bool internal_notification_is_implemented_as_property(prp_property_enum_t property) {
  return kavri_notification_is_implemented_as_property(property);
}
