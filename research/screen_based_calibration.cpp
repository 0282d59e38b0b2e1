// Calibration points on the display area for both eyes.
#include "kavri/kavri_config.h"
#include "research/calibration.h"
#include "research/eyetracker.h"
#include "research/kavri_orv_internal.h"

namespace {

struct point_call_t {
  float x, y;
};

}  // namespace

int screen_based_calibration_collect_data(KavriOrvEyeTracker* tracker, float x, float y) {
  point_call_t call{x, y};
  return eyetracker_call(
      tracker,
      [](KavriOrvEyeTracker*, kavri_device_t** device, void* data) {
        const auto* p = static_cast<point_call_t*>(data);
        return convert_ve_error_code(kavri_calibration_collect_data_2d(*device, p->x, p->y));
      },
      &call, 1);
}

int screen_based_calibration_discard_data(KavriOrvEyeTracker* tracker, float x, float y) {
  point_call_t call{x, y};
  return eyetracker_call(
      tracker,
      [](KavriOrvEyeTracker*, kavri_device_t** device, void* data) {
        const auto* p = static_cast<point_call_t*>(data);
        return convert_ve_error_code(kavri_calibration_discard_data_2d(*device, p->x, p->y));
      },
      &call, 1);
}
