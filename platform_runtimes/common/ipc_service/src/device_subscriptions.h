// The subscription table of a service device: who receives which streams,
// compound streams, custom and algorithm-debug streams and property
// notifications. The first subscriber of a kind subscribes the platform
// module, the last one to leave unsubscribes it; the sender hands every
// queued package to the clients whose entries match it. Also the field of
// use each command client declared, whose largest value is a property.
#pragma once

#include "platform_runtimes/common/ipc_service/src/device.h"

namespace pris {

prp_error_enum_t subscribe(device_t* device, pris_handle_t subscriber, subscription_type_t type, uint32_t id);
prp_error_enum_t unsubscribe(device_t* device, pris_handle_t subscriber, subscription_type_t type, uint32_t id);
// Drops every subscription of one client (command processing only).
void unsubscribe_all(device_t* device, pris_handle_t subscriber);
// Stores the client's declared use; a change of the value over all clients
// is notified to the subscribers of the field-of-use property.
void set_field_of_use(device_t* device, pris_handle_t command_client, prp_field_of_use_t use);
// "custom stream id 5", a property, stream or compound stream name, ...
const char* string_from_subscription(uint32_t type, uint32_t id);

}  // namespace pris
