// Name texts of the codec results.
#include "protocols/platform_runtime_protocol/src/prp_error.h"

#include <cstdio>

// Maps each codec result to its constant's name through a switch, and formats any other value in
// hexadecimal.
const char* string_from_prp_error(prp_error_t error) {
  switch (error) {
    case PRP_ERROR_NO_ERROR: return "PRP_ERROR_NO_ERROR";
    case PRP_ERROR_INTERNAL: return "PRP_ERROR_INTERNAL";
    case PRP_ERROR_NEED_MORE_DATA: return "PRP_ERROR_NEED_MORE_DATA";
    case PRP_ERROR_INVALID_PARAMETER: return "PRP_ERROR_INVALID_PARAMETER";
    case PRP_ERROR_INVALID_DATA: return "PRP_ERROR_INVALID_DATA";
    case PRP_ERROR_BUFFER_TOO_SMALL: return "PRP_ERROR_BUFFER_TOO_SMALL";
  }
  // One buffer serves all unknown values, so a later call with another unknown value overwrites
  // the text returned earlier.
  static char buffer[64];
  std::snprintf(buffer, sizeof buffer, "Undefined prp error (0x%x).", static_cast<unsigned>(error));
  return buffer;
}
