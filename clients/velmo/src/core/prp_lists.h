// What the core passes on from the PRP client's lists, so that the exported
// layer never reaches the PRP client itself.
#pragma once

#include "kavri/kavri_discovery.h"
#include "logging/logging_route.h"
#include "protocols/platform_runtime_protocol/src/prp_enums.h"

// The local platform runtime services as "kavri-prp://" URLs. False when the
// listing failed (the PRP layer has logged it); what it found was reported.
bool internal_list_local_services(logging_setup logging, kavri_device_url_receiver_t receiver, void* user_data);

// The user data of a listing for the application: its receiver and user data.
struct prp_context_t {
  kavri_device_url_receiver_t receiver;
  void* user_data;

  static void receiver_callback(const char* url, void* user_data) {
    auto* self = static_cast<prp_context_t*>(user_data);
    self->receiver(url, self->user_data);
  }
};

// True for the properties whose notifications reach the application through
// their own property callbacks rather than through the notifications callback.
bool internal_notification_is_implemented_as_property(prp_property_enum_t property);
