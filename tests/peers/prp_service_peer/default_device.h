// The device the PRP service peer plays until a test scripts another one.
// Compiled into the peer and into each flavor's driver, so that tests can
// start from these values and change what they need.
#pragma once

#include <vector>

#include "protocols/platform_runtime_protocol/src/prp_message.h"

namespace kavri_test {

// Build "peer-1"; device "PEER0001", model "Peer", generation "G1", firmware
// "1.0", every other text empty; property gets and sets {1, 8, 9},
// notifications {8, 9}, enumerations {9, 26}; streams {3, 4}; commands
// {1, 3, 4, 5, 6, 7, 8, 9, 10, 22, 23, 24, 33, 34}; compound stream 2 with
// streams {17, 18}; geometry and reserved values zero.
prp_command_device_connect_response_t default_connect_response();

// Display area (-0.25, 0.15, 0), (-0.25, 0, 0.1), (0.25, 0, 0.1); device name
// "peer"; gaze output frequency 60; every other property zero.
prp_property_union_t default_property(prp_property_enum_t property);

// Frequencies {30, 60, 120} for property 9; nothing for the others.
std::vector<prp_enumerable_property_union_t> default_enumeration(prp_property_enum_t property);

}  // namespace kavri_test
