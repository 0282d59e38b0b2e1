// The research interface's calls on one tracker's identity: its texts as
// heap copies the application frees, and its capabilities.
#include <cstdlib>
#include <cstring>

#include "kavri/kavri_research.h"

namespace {

// Reads one text property of a tracker into a fixed buffer and gives the caller a heap copy of it.
// The getters differ only in the property index they pass. The caller owns each text and returns
// it through the string free call, which matches the malloc-based strdup.
int property_copy(KavriResearchEyeTracker* eyetracker, int index, char** text) {
  if (!eyetracker || !text) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  char buffer[KAVRI_ORV_PROPERTY_SIZE];
  if (const int status = kavri_orv_get_property(eyetracker, index, buffer)) return status;
  // Ends the text within the buffer even if the property fills all of it, since strdup reads up to
  // the first zero byte.
  buffer[sizeof buffer - 1] = '\0';
  *text = strdup(buffer);
  // `*text` is written only after a successful read; when the copy fails it is NULL.
  return *text ? KAVRI_ORV_STATUS_OK : KAVRI_ORV_STATUS_VE_ALLOCATION_FAILED;
}

}  // namespace

KAVRI_EXPORT int kavri_research_get_address(KavriResearchEyeTracker* eyetracker, char** text) noexcept {
  return property_copy(eyetracker, KAVRI_ORV_PROPERTY_ADDRESS, text);
}
KAVRI_EXPORT int kavri_research_get_serial_number(KavriResearchEyeTracker* eyetracker, char** text) noexcept {
  return property_copy(eyetracker, KAVRI_ORV_PROPERTY_SERIAL_NUMBER, text);
}
KAVRI_EXPORT int kavri_research_get_device_name(KavriResearchEyeTracker* eyetracker, char** text) noexcept {
  return property_copy(eyetracker, KAVRI_ORV_PROPERTY_DEVICE_NAME, text);
}
KAVRI_EXPORT int kavri_research_get_model(KavriResearchEyeTracker* eyetracker, char** text) noexcept {
  return property_copy(eyetracker, KAVRI_ORV_PROPERTY_MODEL, text);
}
KAVRI_EXPORT int kavri_research_get_firmware_version(KavriResearchEyeTracker* eyetracker, char** text) noexcept {
  return property_copy(eyetracker, KAVRI_ORV_PROPERTY_FIRMWARE_VERSION, text);
}
KAVRI_EXPORT int kavri_research_get_runtime_version(KavriResearchEyeTracker* eyetracker, char** text) noexcept {
  return property_copy(eyetracker, KAVRI_ORV_PROPERTY_RUNTIME_VERSION, text);
}
// NULL is accepted, as by std::free.
KAVRI_EXPORT void kavri_research_free_string(char* text) noexcept { std::free(text); }

KAVRI_EXPORT int kavri_research_get_capabilities(KavriResearchEyeTracker* eyetracker, int* capabilities) noexcept {
  return kavri_orv_get_capabilities(eyetracker, capabilities);
}
