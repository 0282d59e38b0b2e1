// The PRP properties whose notifications reach the application through their
// own property callbacks rather than through the notifications callback.
#pragma once

#include "protocols/platform_runtime_protocol/src/prp_enums.h"

// True for 11, 13, 14, 17, 18, 20, 24 and 25; false for every other value.
bool kavri_notification_is_implemented_as_property(prp_property_enum_t property);
