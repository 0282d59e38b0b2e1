// The track box and, on head-mounted trackers, the lens configuration.
#include <cstring>

#include "kavri/kavri_device.h"
#include "kavri/kavri_orv_settings.h"
#include "kavri/kavri_subscriptions.h"
#include "research/eyetracker.h"
#include "research/kavri_orv_internal.h"
#include "research/track_box_lens.h"
#include "research/track_box_corners.h"

static_assert(sizeof(KavriOrvLensConfiguration) == 24);

namespace {

int read_track_box(KavriOrvEyeTracker*, kavri_device_t** device, void* data) {
  kavri_track_box_t box{};  // a failed read hands on zeros
  const int status = convert_ve_error_code(kavri_get_track_box(*device, &box));
  auto* out = static_cast<KavriOrvTrackBox*>(data);
  for (int i = 0; i < 8; ++i) std::memcpy(out->corners[i], box.points[track_box_device_corner[i]], sizeof out->corners[i]);
  return status;
}

int read_lens_configuration(KavriOrvEyeTracker* tracker, kavri_device_t** device, void* data) {
  if (!eyetracker_is_head_mounted(tracker)) return KAVRI_ORV_STATUS_VE_NOT_SUPPORTED;
  kavri_lens_configuration_t lens{};
  const int status = convert_ve_error_code(kavri_get_lens_configuration(*device, &lens));
  if (status == KAVRI_ORV_STATUS_OK) {
    auto* out = static_cast<KavriOrvLensConfiguration*>(data);
    const float values[6] = {lens.left_x, lens.left_y, lens.left_z, lens.right_x, lens.right_y, lens.right_z};
    std::memcpy(out, values, sizeof values);
  }
  return status;
}

int write_lens_configuration(KavriOrvEyeTracker*, kavri_device_t** device, void* data) {
  const auto* in = static_cast<const KavriOrvLensConfiguration*>(data);
  const kavri_lens_configuration_t lens{in->left[0],  in->left[1],  in->left[2],
                                        in->right[0], in->right[1], in->right[2]};
  return convert_ve_error_code(kavri_set_lens_configuration(*device, &lens));
}

}  // namespace

int track_box_get(KavriOrvEyeTracker* tracker, KavriOrvTrackBox* track_box) {
  return eyetracker_call(tracker, read_track_box, track_box, 1);
}

int lens_configuration_get(KavriOrvEyeTracker* tracker, KavriOrvLensConfiguration* configuration) {
  return eyetracker_call(tracker, read_lens_configuration, configuration, 1);
}

int lens_configuration_set(KavriOrvEyeTracker* tracker, const KavriOrvLensConfiguration* configuration) {
  KavriOrvLensConfiguration copy = *configuration;
  return eyetracker_call(tracker, write_lens_configuration, &copy, 1);
}

KAVRI_EXPORT int kavri_orv_get_track_box(KavriOrvEyeTracker* tracker, KavriOrvTrackBox* track_box) noexcept {
  if (!kavri_orv_is_initialized()) return KAVRI_ORV_STATUS_NOT_INITIALIZED;
  if (const int status = check_eyetracker(tracker, 1, track_box)) return status;
  *track_box = KavriOrvTrackBox{};
  return track_box_get(tracker, track_box);
}

KAVRI_EXPORT int kavri_orv_get_hmd_lens_configuration(KavriOrvEyeTracker* tracker,
                                                      KavriOrvLensConfiguration* configuration) noexcept {
  if (!kavri_orv_is_initialized()) return KAVRI_ORV_STATUS_NOT_INITIALIZED;
  if (const int status = check_eyetracker(tracker, 1, configuration)) return status;
  return lens_configuration_get(tracker, configuration);
}

KAVRI_EXPORT int kavri_orv_set_hmd_lens_configuration(KavriOrvEyeTracker* tracker,
                                                      const KavriOrvLensConfiguration* configuration) noexcept {
  if (!kavri_orv_is_initialized()) return KAVRI_ORV_STATUS_NOT_INITIALIZED;
  if (const int status = check_eyetracker(tracker, 1, configuration)) return status;
  return lens_configuration_set(tracker, configuration);
}
