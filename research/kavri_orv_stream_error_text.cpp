// The text of a delivered stream error, from the library's error and source tables.
#include <cstdio>
#include <iterator>

#include "research/kavri_orv_internal.h"
#include "research/research_flavor.h"

namespace rf = kavri::research_flavor;

int stream_error_index(int source, int status) {
  if (source == 0) return rf::error_user;
  switch (status) {
    case KAVRI_ORV_STATUS_VE_CONNECTION_FAILED:
      return rf::error_connection_lost;
    case KAVRI_ORV_STATUS_VE_NOT_SUPPORTED:
      return rf::error_not_supported;
    case KAVRI_ORV_STATUS_VE_TOO_MANY_SUBSCRIBERS:
      return rf::error_too_many_subscribers;
    case KAVRI_ORV_STATUS_VE_NOT_AVAILABLE:
      return rf::error_not_available;
    default:
      return rf::error_internal;
  }
}

namespace {

template <size_t N>
const char* text_at(const char* const (&texts)[N], int index) {
  return index >= 0 && index < static_cast<int>(N) ? texts[index] : "";
}

}  // namespace

void format_stream_error(char* out, size_t size, int source, int error_index, const char* address,
                         const char* serial_number, int status, const char* message) {
  const char* error = text_at(rf::error_texts, error_index);
  if (source == 0) {
    std::snprintf(out, size, "%s: %s\nEye Tracker Address: %s\nEye Tracker Serial Number: %s\nMessage: %s",
                  rf::source_texts[0], error, address, serial_number, message);
    return;
  }
  std::snprintf(out, size, "%s: %s\nEye Tracker Address: %s\nEye Tracker Serial Number: %s\nError: %s\nMessage: %s",
                text_at(rf::source_texts, source), error, address, serial_number, convert_status_to_string(status),
                message);
}
