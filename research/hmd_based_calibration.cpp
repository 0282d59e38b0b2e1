// Calibration points in space for head-mounted trackers (libkavri_research
// only).
#include "kavri/kavri_config.h"
#include "research/calibration.h"
#include "research/calibration_step.h"

int hmd_based_calibration_collect_data(KavriOrvEyeTracker* tracker, float x, float y, float z) {
  return calibration_step<kavri_calibration_collect_data_3d>(tracker, x, y, z);
}
