// The PRP client the device layer talks to: the full library's request
// engine, or the lean library's front over its client objects. Both offer
// the same prp_client_* requests on a prp_client_t.
#pragma once

#if KAVRI_LEAN
#include "clients/velmo/prp_client/src/lean/prp_client_lean.h"
#else
#include "clients/velmo/prp_client/src/prp_client.h"
#endif
