// The research interface's process-wide calls: forwards to the orv layer and
// the list of connected trackers.
#include <cstdlib>

#include "kavri/kavri_research.h"
#include "research/kavri_research_two_call.h"

// Passes logging, clock, version and single-tracker lookup straight to the orv layer, whose status
// comes back as it is. The tracker list is the one thing allocated here: a record from the C heap
// that points to a separate array. Both parts go together through the matching free call, since
// freeing the record alone would lose the array.
KAVRI_EXPORT int kavri_research_logging_subscribe(KavriOrvLogger logger) noexcept {
  return kavri_orv_logging_subscribe(logger);
}
KAVRI_EXPORT int kavri_research_logging_unsubscribe(void) noexcept { return kavri_orv_logging_unsubscribe(); }
KAVRI_EXPORT int kavri_research_get_system_time_stamp(int64_t* time_stamp_us) noexcept {
  return kavri_orv_get_system_time_stamp(time_stamp_us);
}
KAVRI_EXPORT int kavri_research_get_sdk_version(KavriOrvSdkVersion* version) noexcept {
  return kavri_orv_get_sdk_version(version);
}
KAVRI_EXPORT int kavri_research_get_eyetracker(const char* address, KavriResearchEyeTracker** eyetracker) noexcept {
  return kavri_orv_get_eyetracker(address, eyetracker);
}

KAVRI_EXPORT int kavri_research_find_all_eyetrackers(KavriResearchEyeTrackers** eyetrackers) noexcept {
  if (!eyetrackers) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  auto* record = static_cast<KavriResearchEyeTrackers*>(std::calloc(1, sizeof(KavriResearchEyeTrackers)));
  *eyetrackers = record;
  if (!record) return KAVRI_ORV_STATUS_VE_ALLOCATION_FAILED;
  // No tracker found is a success: the record is still handed out, with a NULL array and count 0.
  const int status = research_two_call(kavri_orv_find_all_eyetrackers, &record->eyetrackers, &record->count);
  if (status != KAVRI_ORV_STATUS_OK) {
    std::free(record);
    *eyetrackers = nullptr;
  }
  return status;
}

KAVRI_EXPORT void kavri_research_free_eyetrackers(KavriResearchEyeTrackers* eyetrackers) noexcept {
  if (!eyetrackers) return;
  std::free(eyetrackers->eyetrackers);
  std::free(eyetrackers);
}
