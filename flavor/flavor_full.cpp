#include "flavor/flavor_link.h"

// The marker that only the full library's core defines (see flavor.h).
extern "C" const char kavri_flavor_marker_full = 'F';

namespace kavri::flavor_link {
const bool transport_logs_failures = false;
}
