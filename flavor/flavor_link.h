// Per-library values that common code reads at run time. Each core links the
// definitions of its own flavor (flavor_full.cpp or flavor_lean.cpp), so code
// that differs only in such a value is compiled once for both libraries.
#pragma once

namespace kavri::flavor_link {

// The lean library's transport logs the failures its C interface detects.
extern const bool transport_logs_failures;

}  // namespace kavri::flavor_link
