// Calibration points on the display area for a chosen eye or both.
#include "kavri/kavri_config.h"
#include "research/calibration.h"
#include "research/calibration_step.h"

// Both entry points run through calibration_step, which takes the per-eye engine call as a
// template argument and the remaining arguments after the point; its result is returned unchanged.
int screen_based_monocular_calibration_collect_data(KavriOrvEyeTracker* tracker, float x, float y,
                                                    kavri_enabled_eye_t eyes, kavri_enabled_eye_t* collected_eyes) {
  return calibration_step<kavri_calibration_collect_data_per_eye_2d>(tracker, x, y, eyes, collected_eyes);
}

// Has no counterpart to collected_eyes: the return value is all the caller learns.
int screen_based_monocular_calibration_discard_data(KavriOrvEyeTracker* tracker, float x, float y,
                                                    kavri_enabled_eye_t eyes) {
  return calibration_step<kavri_calibration_discard_data_per_eye_2d>(tracker, x, y, eyes);
}
