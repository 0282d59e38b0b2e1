// Calibration points on the display area for both eyes.
#include "kavri/kavri_config.h"
#include "research/calibration.h"
#include "research/calibration_step.h"

int screen_based_calibration_collect_data(KavriOrvEyeTracker* tracker, float x, float y) {
  return calibration_step<kavri_calibration_collect_data_2d>(tracker, x, y);
}

int screen_based_calibration_discard_data(KavriOrvEyeTracker* tracker, float x, float y) {
  return calibration_step<kavri_calibration_discard_data_2d>(tracker, x, y);
}
