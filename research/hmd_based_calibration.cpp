// Calibration points in space for head-mounted trackers (libkavri_research
// only).
#include "kavri/kavri_config.h"
#include "research/calibration.h"
#include "research/eyetracker.h"
#include "research/kavri_orv_internal.h"

namespace {

struct space_point_call_t {
  float x, y, z;
};

}  // namespace

int hmd_based_calibration_collect_data(KavriOrvEyeTracker* tracker, float x, float y, float z) {
  space_point_call_t call{x, y, z};
  return eyetracker_call(
      tracker,
      [](KavriOrvEyeTracker*, kavri_device_t** device, void* data) {
        const auto* p = static_cast<space_point_call_t*>(data);
        return convert_ve_error_code(kavri_calibration_collect_data_3d(*device, p->x, p->y, p->z));
      },
      &call, 1);
}
