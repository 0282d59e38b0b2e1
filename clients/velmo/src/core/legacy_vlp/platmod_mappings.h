// Result tables the module's operations share.
#pragma once

#include "clients/velmo/src/core/legacy_vlp/platmod_legacy_vlp.h"

namespace kavri_platmod {

// The common table of the service's operations: a tracker that is gone,
// silent or failing inside is a connection failure.
platmod_error_t map_a(tracker_error_t error);

}  // namespace kavri_platmod
