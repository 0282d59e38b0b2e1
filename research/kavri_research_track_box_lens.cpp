// The research interface's track box and head-mounted lens configuration
// (full library) over the checked orv calls.
#include "kavri/kavri_research.h"
#include "kavri/kavri_research_settings.h"

// Converts the track box and the lens positions between the orv layer's float arrays and the
// research interface's points with x, y and z. Each call works on a local orv record and returns
// the orv status. The research pointer is checked here because it is dereferenced; the tracker
// goes on unchecked.
KAVRI_EXPORT int kavri_research_get_track_box(KavriOrvEyeTracker* tracker, KavriResearchTrackBox* track_box) noexcept {
  if (!track_box) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  KavriOrvTrackBox local{};
  const int status = kavri_orv_get_track_box(tracker, &local);
  // Runs after an error too: the corners then become zero, except where the call stored values.
  for (int i = 0; i < 8; ++i) track_box->corners[i] = {local.corners[i][0], local.corners[i][1], local.corners[i][2]};
  return status;
}

KAVRI_EXPORT int kavri_research_get_hmd_lens_configuration(KavriOrvEyeTracker* tracker,
                                                           KavriResearchLensConfiguration* configuration) noexcept {
  if (!configuration) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  KavriOrvLensConfiguration local{};
  const int status = kavri_orv_get_hmd_lens_configuration(tracker, &local);
  // Index 0, 1 and 2 are x, y and z, the same order the setter uses, so a configuration read here
  // can be written back unchanged.
  configuration->left = {local.left[0], local.left[1], local.left[2]};
  configuration->right = {local.right[0], local.right[1], local.right[2]};
  return status;
}

KAVRI_EXPORT int kavri_research_set_hmd_lens_configuration(KavriOrvEyeTracker* tracker,
                                                           const KavriResearchLensConfiguration* configuration) noexcept {
  if (!configuration) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  const KavriResearchLensConfiguration& c = *configuration;
  const KavriOrvLensConfiguration local{{c.left.x, c.left.y, c.left.z}, {c.right.x, c.right.y, c.right.z}};
  return kavri_orv_set_hmd_lens_configuration(tracker, &local);
}
