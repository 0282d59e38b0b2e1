// The research interface's screen-based calibration: forwards of the steps,
// compute and apply with the points grouped by position, and the
// calibration as a heap block.
#include "kavri/kavri_research_calibration.h"

#include <algorithm>
#include <cstdlib>

#include "research/kavri_research_two_call.h"

namespace {

// Runs a screen-based calibration on a tracker and turns what the orv layer reports into heap
// records. Entering, collecting, discarding and leaving are plain forwards; both compute calls
// meet in one helper that applies the calibration, asks for the number of points, reads them and
// groups them. The result is a tree of record, points and samples per point, released from the
// leaves up by its free call. The calibration as a block of bytes takes a separate path, with its
// own record and free call.
bool same_position(const KavriOrvCalibrationPoint& a, const KavriOrvCalibrationPoint& b) {
  return a.position[0] == b.position[0] && a.position[1] == b.position[1];  // NaN never matches
}

// The end of the run of points at the position of points[first].
size_t group_end(const KavriOrvCalibrationPoint* points, size_t count, size_t first) {
  // Starting one past `first` makes each run at least one point long, so the loops over runs move
  // on even when a position is NaN and does not equal itself.
  size_t end = first + 1;
  while (end < count && same_position(points[first], points[end])) ++end;
  return end;
}

// Keeps the position out of the sample: it is stored once, on the point that owns the run.
KavriResearchCalibrationSample sample_of(const KavriOrvCalibrationPoint& point) {
  return {{point.left[0], point.left[1]}, point.left_validity, {point.right[0], point.right[1]}, point.right_validity};
}

// One research point per run of equal positions in the sorted orv points.
int group_points(const KavriOrvCalibrationPoint* points, size_t count, KavriResearchCalibrationResult* result) {
  size_t groups = 0;
  // Counts the runs first so that the array can be allocated in one piece. Positions A, A, B give
  // ends 2 and 3, hence 2 groups. Only neighbours are compared, so A, B, A would give 3 groups,
  // with A appearing twice.
  for (size_t first = 0; first < count; first = group_end(points, count, first)) ++groups;
  result->calibration_points =
      static_cast<KavriResearchCalibrationPoint*>(std::calloc(groups, sizeof(KavriResearchCalibrationPoint)));
  if (!result->calibration_points) return KAVRI_ORV_STATUS_VE_ALLOCATION_FAILED;
  // Set before any samples exist, so that the free call can walk the array after a failure
  // halfway: calloc left the points not yet reached with NULL samples, which free accepts.
  result->calibration_point_count = groups;
  KavriResearchCalibrationPoint* out = result->calibration_points;
  for (size_t first = 0, end = 0; first < count; first = end, ++out) {
    // `end` is kept for the loop step, which starts the next run there without searching again.
    end = group_end(points, count, first);
    out->position_on_display_area = {points[first].position[0], points[first].position[1]};
    out->calibration_samples =
        static_cast<KavriResearchCalibrationSample*>(std::calloc(end - first, sizeof(KavriResearchCalibrationSample)));
    if (!out->calibration_samples) return KAVRI_ORV_STATUS_VE_ALLOCATION_FAILED;
    out->calibration_sample_count = end - first;
    // `i` indexes the whole orv array and `i - first` the run: for a run from 2 to 5, points 2, 3
    // and 4 become samples 0, 1 and 2.
    for (size_t i = first; i < end; ++i) out->calibration_samples[i - first] = sample_of(points[i]);
  }
  return KAVRI_ORV_STATUS_OK;
}

// Reads the `count` points of the calibration just computed into the result.
int read_points(KavriOrvEyeTracker* tracker, size_t count, KavriResearchCalibrationResult* result) {
  auto* points = static_cast<KavriOrvCalibrationPoint*>(std::calloc(count, sizeof(KavriOrvCalibrationPoint)));
  if (!points) return KAVRI_ORV_STATUS_VE_ALLOCATION_FAILED;
  size_t filled = 0;
  int status = kavri_orv_screen_based_calibration_get_calibration_points(tracker, points, count, &filled);
  // The tracker may report another number than at the count; the smaller one keeps the grouping
  // inside the array allocated here.
  if (status == KAVRI_ORV_STATUS_OK) status = group_points(points, std::min(filled, count), result);
  // The orv points are only a staging copy: the samples were copied by value, so the array goes on
  // success and on failure alike.
  std::free(points);
  return status;
}

// Compute and apply, binocular or per eye. A calibration that cannot be
// computed (214) is a result with the failure status, not an error.
int compute_and_apply(KavriOrvEyeTracker* tracker, KavriResearchCalibrationResult** out, bool per_eye) {
  if (!out) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  *out = nullptr;
  if (!tracker) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  // The zeroed record already describes a failed calibration: status 0, no points and count 0.
  // Later steps only add to it.
  auto* result = static_cast<KavriResearchCalibrationResult*>(std::calloc(1, sizeof(KavriResearchCalibrationResult)));
  if (!result) return KAVRI_ORV_STATUS_VE_ALLOCATION_FAILED;
  *out = result;
  // The binocular call does not take this variable, so it stays at both eyes and ends in the plain
  // success status below. Only the per-eye call can change it.
  kavri_enabled_eye_t eyes = KAVRI_ENABLED_EYE_BOTH;
  const int status = per_eye ? kavri_orv_monocular_calibration_compute_and_apply(tracker, &eyes)
                             : kavri_orv_calibration_compute_and_apply(tracker);
  // A failed computation returns 0 to the caller, who must therefore read the record's status and
  // not only the return value. Other errors keep their own code.
  if (status != KAVRI_ORV_STATUS_OK) return status == KAVRI_ORV_STATUS_VE_OPERATION_FAILED ? 0 : status;
  result->status = eyes == KAVRI_ENABLED_EYE_LEFT    ? KAVRI_RESEARCH_CALIBRATION_SUCCESS_LEFT_EYE
                   : eyes == KAVRI_ENABLED_EYE_RIGHT ? KAVRI_RESEARCH_CALIBRATION_SUCCESS_RIGHT_EYE
                                                     : KAVRI_RESEARCH_CALIBRATION_SUCCESS;
  size_t count = 0;
  // A failed count leaves the successful result without points.
  if (const int counted = kavri_orv_screen_based_calibration_get_calibration_points(tracker, nullptr, 0, &count))
    return counted;
  // No points is a valid outcome; returning here also avoids a zero-sized allocation in the read.
  if (count == 0) return KAVRI_ORV_STATUS_OK;
  if (const int read = read_points(tracker, count, result)) {
    // Frees a partly built tree too, so `*out` is cleared afterwards to leave the caller no
    // dangling pointer.
    kavri_research_free_screen_based_calibration_result(result);
    *out = nullptr;
    return read;
  }
  return KAVRI_ORV_STATUS_OK;
}

}  // namespace

KAVRI_EXPORT int kavri_research_screen_based_calibration_enter_calibration_mode(KavriOrvEyeTracker* tracker) noexcept {
  return kavri_orv_calibration_enter_calibration_mode(tracker);
}

KAVRI_EXPORT int kavri_research_screen_based_calibration_leave_calibration_mode(KavriOrvEyeTracker* tracker) noexcept {
  return kavri_orv_calibration_leave_calibration_mode(tracker);
}

KAVRI_EXPORT int kavri_research_screen_based_calibration_collect_data(KavriOrvEyeTracker* tracker, float x,
                                                                     float y) noexcept {
  return kavri_orv_screen_based_calibration_collect_data(tracker, x, y);
}

KAVRI_EXPORT int kavri_research_screen_based_calibration_discard_data(KavriOrvEyeTracker* tracker, float x,
                                                                     float y) noexcept {
  return kavri_orv_screen_based_calibration_discard_data(tracker, x, y);
}

KAVRI_EXPORT int kavri_research_screen_based_monocular_calibration_collect_data(
    KavriOrvEyeTracker* tracker, float x, float y, kavri_enabled_eye_t eyes,
    kavri_enabled_eye_t* collected_eyes) noexcept {
  return kavri_orv_screen_based_monocular_calibration_collect_data(tracker, x, y, eyes, collected_eyes);
}

KAVRI_EXPORT int kavri_research_screen_based_monocular_calibration_discard_data(KavriOrvEyeTracker* tracker, float x,
                                                                               float y,
                                                                               kavri_enabled_eye_t eyes) noexcept {
  return kavri_orv_screen_based_monocular_calibration_discard_data(tracker, x, y, eyes);
}

KAVRI_EXPORT int kavri_research_screen_based_calibration_compute_and_apply(
    KavriOrvEyeTracker* tracker, KavriResearchCalibrationResult** result) noexcept {
  return compute_and_apply(tracker, result, false);
}

KAVRI_EXPORT int kavri_research_screen_based_monocular_calibration_compute_and_apply(
    KavriOrvEyeTracker* tracker, KavriResearchCalibrationResult** result) noexcept {
  return compute_and_apply(tracker, result, true);
}

KAVRI_EXPORT void kavri_research_free_screen_based_calibration_result(KavriResearchCalibrationResult* result) noexcept {
  if (!result) return;
  // The check on the array matters when allocation stopped before it existed; samples must go
  // before the array that holds their pointers.
  for (size_t i = 0; result->calibration_points && i < result->calibration_point_count; ++i)
    std::free(result->calibration_points[i].calibration_samples);
  std::free(result->calibration_points);
  std::free(result);
}

KAVRI_EXPORT int kavri_research_retrieve_calibration_data(KavriOrvEyeTracker* tracker,
                                                          KavriResearchCalibrationData** data) noexcept {
  if (!data) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  *data = nullptr;
  if (!tracker) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  unsigned char* bytes = nullptr;
  size_t size = 0;
  // The lambda binds the tracker, so that the call gets the buffer, capacity and length form the
  // helper expects.
  const int status = research_two_call<unsigned char>(
      [tracker](unsigned char* buffer, size_t capacity, size_t* length) {
        return kavri_orv_retrieve_calibration_data(tracker, buffer, capacity, length);
      },
      &bytes, &size);
  if (status) return status;
  auto* record = static_cast<KavriResearchCalibrationData*>(std::calloc(1, sizeof(KavriResearchCalibrationData)));
  if (!record) {
    // From the helper's success on, the bytes belong to this function, until the record takes them
    // over.
    std::free(bytes);
    return KAVRI_ORV_STATUS_VE_ALLOCATION_FAILED;
  }
  record->data = bytes;
  // An empty calibration gives a record with NULL data and size 0, not an error.
  record->size = size;
  *data = record;
  return KAVRI_ORV_STATUS_OK;
}

KAVRI_EXPORT void kavri_research_free_calibration_data(KavriResearchCalibrationData* data) noexcept {
  if (!data) return;
  std::free(data->data);
  std::free(data);
}

KAVRI_EXPORT int kavri_research_apply_calibration_data(KavriOrvEyeTracker* tracker,
                                                       const KavriResearchCalibrationData* data) noexcept {
  // Only the record is checked here, because it is dereferenced below; tracker, bytes and size go
  // to the orv call as they are.
  if (!data) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  return kavri_orv_apply_calibration_data(tracker, data->data, data->size);
}
