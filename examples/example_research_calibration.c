/* Calibrates the screen-based eye tracker at an address with five points,
 * prints where each eye looked at each point, and saves the calibration to a
 * file that a later run can apply instead.
 *
 *   example_research_calibration <file> <address>           calibrate, save
 *   example_research_calibration apply <file> <address>     apply the saved one
 *
 * A real application shows a stimulus at each point and waits until the
 * participant looks at it before collecting; here the points are collected
 * at once. The library initialises itself when it is loaded; the program
 * terminates it before it ends. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kavri/kavri_research.h"

static int fail(const char* what, int status) {
  fprintf(stderr, "%s failed: %s\n", what, convert_status_to_string(status));
  return 1;
}

static void print_result(const KavriResearchCalibrationResult* result) {
  printf("calibration %s, %zu points\n", result->status ? "succeeded" : "failed", result->calibration_point_count);
  for (size_t i = 0; i < result->calibration_point_count; ++i) {
    const KavriResearchCalibrationPoint* point = &result->calibration_points[i];
    printf("(%.2f, %.2f):\n", point->position_on_display_area.x, point->position_on_display_area.y);
    for (size_t j = 0; j < point->calibration_sample_count; ++j) {
      const KavriResearchCalibrationSample* sample = &point->calibration_samples[j];
      printf("  left (%.3f, %.3f) %s, right (%.3f, %.3f) %s\n", sample->left_position_on_display_area.x,
             sample->left_position_on_display_area.y, convert_calibration_eye_validity_to_string(sample->left_validity),
             sample->right_position_on_display_area.x, sample->right_position_on_display_area.y,
             convert_calibration_eye_validity_to_string(sample->right_validity));
    }
  }
}

static int calibrate(KavriResearchEyeTracker* tracker) {
  static const float points[5][2] = {{0.5f, 0.5f}, {0.1f, 0.1f}, {0.1f, 0.9f}, {0.9f, 0.1f}, {0.9f, 0.9f}};
  int status = kavri_research_screen_based_calibration_enter_calibration_mode(tracker);
  if (status != KAVRI_ORV_STATUS_OK) return fail("Entering calibration mode", status);
  for (int i = 0; i < 5 && status == KAVRI_ORV_STATUS_OK; ++i)
    status = kavri_research_screen_based_calibration_collect_data(tracker, points[i][0], points[i][1]);
  KavriResearchCalibrationResult* result = NULL;
  if (status == KAVRI_ORV_STATUS_OK) status = kavri_research_screen_based_calibration_compute_and_apply(tracker, &result);
  if (result) print_result(result);
  kavri_research_free_screen_based_calibration_result(result);
  /* Leave calibration mode whatever happened. */
  const int left = kavri_research_screen_based_calibration_leave_calibration_mode(tracker);
  if (status != KAVRI_ORV_STATUS_OK) return fail("Calibrating", status);
  return left == KAVRI_ORV_STATUS_OK ? 0 : fail("Leaving calibration mode", left);
}

static int save(KavriResearchEyeTracker* tracker, const char* path) {
  KavriResearchCalibrationData* data = NULL;
  const int status = kavri_research_retrieve_calibration_data(tracker, &data);
  if (status != KAVRI_ORV_STATUS_OK) return fail("Retrieving the calibration", status);
  FILE* file = fopen(path, "wb");
  const int written = file && fwrite(data->data, 1, data->size, file) == data->size;
  if (file) fclose(file);
  printf("%zu bytes of calibration %s %s\n", data->size, written ? "saved to" : "could not be saved to", path);
  kavri_research_free_calibration_data(data);
  return written ? 0 : 1;
}

static int apply(KavriResearchEyeTracker* tracker, const char* path) {
  FILE* file = fopen(path, "rb");
  if (!file) {
    fprintf(stderr, "cannot open %s\n", path);
    return 1;
  }
  static unsigned char bytes[1 << 20];
  KavriResearchCalibrationData data = {bytes, fread(bytes, 1, sizeof bytes, file)};
  fclose(file);
  const int status = kavri_research_apply_calibration_data(tracker, &data);
  if (status != KAVRI_ORV_STATUS_OK) return fail("Applying the calibration", status);
  printf("%zu bytes of calibration applied\n", data.size);
  return 0;
}

int main(int argc, char** argv) {
  const int applying = argc == 4 && strcmp(argv[1], "apply") == 0;
  if (argc != 3 && !applying) {
    fprintf(stderr, "usage: %s [apply] <file> <address>\n", argv[0]);
    kavri_orv_terminate();
    return 2;
  }
  const char* path = argv[argc - 2];
  KavriResearchEyeTracker* tracker = NULL;
  const int status = kavri_research_get_eyetracker(argv[argc - 1], &tracker);
  if (status != KAVRI_ORV_STATUS_OK) {
    kavri_orv_terminate();
    return fail("Getting the eye tracker", status);
  }
  const int result = applying ? apply(tracker, path) : calibrate(tracker) || save(tracker, path);
  kavri_orv_terminate();
  return result;
}
