// Calibration points on the display area for a chosen eye or both.
#include "kavri/kavri_config.h"
#include "research/calibration.h"
#include "research/eyetracker.h"
#include "research/kavri_orv_internal.h"

namespace {

struct eye_point_call_t {
  float x, y;
  kavri_enabled_eye_t eyes;
  kavri_enabled_eye_t* collected_eyes;
};

}  // namespace

int screen_based_monocular_calibration_collect_data(KavriOrvEyeTracker* tracker, float x, float y,
                                                    kavri_enabled_eye_t eyes, kavri_enabled_eye_t* collected_eyes) {
  eye_point_call_t call{x, y, eyes, collected_eyes};
  return eyetracker_call(
      tracker,
      [](KavriOrvEyeTracker*, kavri_device_t** device, void* data) {
        const auto* p = static_cast<eye_point_call_t*>(data);
        return convert_ve_error_code(
            kavri_calibration_collect_data_per_eye_2d(*device, p->x, p->y, p->eyes, p->collected_eyes));
      },
      &call, 1);
}

int screen_based_monocular_calibration_discard_data(KavriOrvEyeTracker* tracker, float x, float y,
                                                    kavri_enabled_eye_t eyes) {
  eye_point_call_t call{x, y, eyes, nullptr};
  return eyetracker_call(
      tracker,
      [](KavriOrvEyeTracker*, kavri_device_t** device, void* data) {
        const auto* p = static_cast<eye_point_call_t*>(data);
        return convert_ve_error_code(kavri_calibration_discard_data_per_eye_2d(*device, p->x, p->y, p->eyes));
      },
      &call, 1);
}
