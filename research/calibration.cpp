// Calibration mode, compute and apply, and the calibration as a block: read
// into the caller's buffer, applied, and parsed into sorted points.
#include "research/calibration.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kavri/kavri_config.h"
#include "research/calibration_step.h"
#include "research/eyetracker.h"
#include "research/kavri_orv_internal.h"

// Runs the calibration operations on the tracker's task thread through eyetracker_call and turns
// engine errors into research statuses. Arguments travel as a pointer to the waiting caller's
// stack. Block reads go through data_receiver_t, which only measures the block when it has no
// buffer. The result call builds on that: it measures the block, reads it, parses it once to count
// and again to fill, then sorts and converts the points.
static_assert(sizeof(KavriOrvCalibrationPoint) == 32);

namespace {

int ve(kavri_error_t error) { return convert_ve_error_code(error); }

// A block this short holds no calibration (an uncalibrated device answers an
// empty one).
constexpr size_t kNoCalibration = 8;

int enter(KavriOrvEyeTracker* tracker, kavri_device_t** device, void*) {
  int capabilities = 0;
  if (const int status = eyetracker_get_capabilities(tracker, &capabilities)) return status;
  // Head-mounted trackers calibrate in space; the others need a display area.
  if (!(capabilities & EYETRACKER_CAPABILITY_CALIBRATION_3D)) {
    kavri_display_area_t area{};
    // Only an area that reads back and fails the check stops calibration; when the read itself
    // fails, the start goes ahead.
    if (kavri_get_display_area(*device, &area) == KAVRI_ERROR_NO_ERROR && !calibration_display_area_valid(area))
      return KAVRI_ORV_STATUS_DISPLAY_AREA_NOT_VALID;
  }
  if (const int status = ve(kavri_calibration_start(*device, KAVRI_ENABLED_EYE_BOTH))) return status;
  KavriOrvNotification notification{};
  notification.notification_type = CALIBRATION_NOTIFICATION_MODE_ENTERED;
  // This needs only a successful start: if the clear below fails, its error is returned with the
  // mode already entered and reported.
  report_notification(tracker, notification);
  return ve(kavri_calibration_clear(*device));
}

int leave(KavriOrvEyeTracker* tracker, kavri_device_t** device, void*) {
  const int status = ve(kavri_calibration_stop(*device));
  // A failed stop reports nothing, so listeners are not told the mode was left when the device did
  // not confirm it.
  if (status == KAVRI_ORV_STATUS_OK) {
    KavriOrvNotification notification{};
    notification.notification_type = CALIBRATION_NOTIFICATION_MODE_LEFT;
    report_notification(tracker, notification);
  }
  return status;
}

// What the device engine hands the block to: copied when it fits; its
// length is always kept (0 for no calibration).
struct data_receiver_t {
  void* buffer;
  size_t capacity;  // 0 when there is no buffer
  size_t length;
  int too_small;
};

// Without a buffer the capacity becomes 0 whatever size says, so receive_block measures without
// raising too_small.
data_receiver_t receiver_for(void* buffer, size_t size) { return {buffer, buffer ? size : 0, 0, 0}; }

void receive_block(const void* data, size_t length, void* user_data) {
  auto* receiver = static_cast<data_receiver_t*>(user_data);
  if (length <= kNoCalibration) {
    receiver->length = 0;
    return;
  }
  // For a 600-byte block, capacity 600 copies it, capacity 500 copies nothing and sets too_small,
  // and capacity 0 is a plain length query; length ends as 600 in all three.
  if (receiver->capacity >= length)
    std::memcpy(receiver->buffer, data, length);
  else if (receiver->capacity != 0)
    receiver->too_small = 1;
  receiver->length = length;
}

// Reads the block on the task thread.
int read_block(kavri_device_t* device, data_receiver_t* receiver) {
  // receive_block cannot return an error, so it leaves too_small behind, and that flag takes
  // precedence over the engine's own status.
  const int status = ve(kavri_calibration_retrieve(device, receive_block, receiver));
  return receiver->too_small ? KAVRI_ORV_STATUS_BUFFER_TOO_SMALL : status;
}

// Counts the parsed points, copying them while the array has room.
struct point_counter_t {
  int count;
  int filled;
  kavri_calibration_point_data_t* points;
};

// A null points array selects the counting pass. In the filling pass count stays fixed as the
// array's limit, so extra points from a second parse are dropped.
void receive_point(const kavri_calibration_point_data_t* point, void* user_data) {
  auto* counter = static_cast<point_counter_t*>(user_data);
  if (counter->points && counter->filled < counter->count) counter->points[counter->filled++] = *point;
  if (!counter->points) ++counter->count;
}

// Points of one position lie together: ordered by the position's raw bytes.
int by_position(const void* a, const void* b) { return std::memcmp(a, b, 2 * sizeof(float)); }

struct result_call_t {
  KavriOrvCalibrationPoint* points;
  size_t capacity;
  size_t* count;
};

int result_points(KavriOrvEyeTracker*, kavri_device_t** device, void* user_data) {
  auto* call = static_cast<result_call_t*>(user_data);
  data_receiver_t receiver = receiver_for(nullptr, 0);
  if (const int status = read_block(*device, &receiver)) return status;
  if (receiver.length == 0) return KAVRI_ORV_STATUS_OK;
  auto* block = static_cast<uint8_t*>(std::malloc(receiver.length));
  if (!block) return KAVRI_ORV_STATUS_VE_ALLOCATION_FAILED;
  // A fresh receiver drops the measured length. If the block has grown since, this read ends as
  // too small and nothing is parsed.
  receiver = receiver_for(block, receiver.length);
  int status = read_block(*device, &receiver);
  if (status == KAVRI_ORV_STATUS_OK && receiver.length == 0) {  // gone in between
    std::free(block);
    return KAVRI_ORV_STATUS_OK;
  }
  point_counter_t counter{0, 0, nullptr};
  if (status == KAVRI_ORV_STATUS_OK)
    status = ve(kavri_calibration_parse(kavri_orv_get_api(), block, receiver.length, receive_point, &counter));
  if (status != KAVRI_ORV_STATUS_OK) {
    std::free(block);
    return status;
  }
  *call->count = static_cast<size_t>(counter.count);
  const size_t capacity = call->points ? call->capacity : 0;
  // With 5 points, a capacity of 3 gives the too-small status, while capacity 0 or a null array
  // gives OK as a count query; the caller's count is 5 either way.
  if (counter.count == 0 || capacity < *call->count) {
    std::free(block);
    return counter.count > 0 && capacity != 0 ? KAVRI_ORV_STATUS_BUFFER_TOO_SMALL : KAVRI_ORV_STATUS_OK;
  }
  counter.points = static_cast<kavri_calibration_point_data_t*>(
      std::calloc(static_cast<size_t>(counter.count), sizeof(kavri_calibration_point_data_t)));
  if (!counter.points) {
    std::free(block);
    return KAVRI_ORV_STATUS_VE_ALLOCATION_FAILED;
  }
  status = ve(kavri_calibration_parse(kavri_orv_get_api(), block, receiver.length, receive_point, &counter));
  std::free(block);
  // Byte order groups equal positions but is not numeric order: on a little-endian machine 0.5 (00
  // 00 00 3F) sorts before 0.1 (CD CC CC 3D). The comparison reads the first 8 bytes of each
  // element, so the position has to stay at the front of the struct.
  std::qsort(counter.points, static_cast<size_t>(counter.filled), sizeof *counter.points, by_position);
  // filled is at most count, and count at most capacity by now, so the writes stay inside the
  // caller's array.
  for (int i = 0; i < counter.filled; ++i) {
    const kavri_calibration_point_data_t& in = counter.points[i];
    KavriOrvCalibrationPoint& out = call->points[i];
    std::memcpy(out.position, in.point_xy, sizeof out.position);
    std::memcpy(out.left, in.left_xy, sizeof out.left);
    out.left_validity = convert_ve_calibration_eye_validity(in.left_validity);
    std::memcpy(out.right, in.right_xy, sizeof out.right);
    out.right_validity = convert_ve_calibration_eye_validity(in.right_validity);
  }
  std::free(counter.points);
  return status;
}

}  // namespace

// One coordinate of the three corners is enough, and exactly 10 does not count: an all-zero area
// fails, while a corner at x = -250 passes.
bool calibration_display_area_valid(const kavri_display_area_t& area) {
  for (const float* corner : {area.top_left, area.top_right, area.bottom_left})
    for (int i = 0; i < 3; ++i)
      if (std::fabs(corner[i]) > 10.0f) return true;
  return false;
}

int calibration_enter_calibration_mode(KavriOrvEyeTracker* tracker) {
  return eyetracker_call(tracker, enter, nullptr, 1);
}

int calibration_leave_calibration_mode(KavriOrvEyeTracker* tracker) {
  return eyetracker_call(tracker, leave, nullptr, 1);
}

int calibration_compute_and_apply(KavriOrvEyeTracker* tracker) {
  return calibration_step<kavri_calibration_compute_and_apply>(tracker);
}

int calibration_monocular_compute_and_apply(KavriOrvEyeTracker* tracker, kavri_enabled_eye_t* calibrated_eyes) {
  return calibration_step<kavri_calibration_compute_and_apply_per_eye>(tracker, calibrated_eyes);
}

// out_size is written whatever the status, so after a too-small result it tells the caller how
// large a buffer to bring.
int calibration_retrieve(KavriOrvEyeTracker* tracker, void* buffer, size_t size, size_t* out_size) {
  data_receiver_t receiver = receiver_for(buffer, size);
  const int status = eyetracker_call(
      tracker,
      [](KavriOrvEyeTracker*, kavri_device_t** device, void* data) {
        return read_block(*device, static_cast<data_receiver_t*>(data));
      },
      &receiver, 1);
  *out_size = receiver.length;
  return status;
}

int calibration_apply(KavriOrvEyeTracker* tracker, const void* data, size_t size) {
  return calibration_step<kavri_calibration_apply>(tracker, data, size);
}

int calibration_get_calibration_result(KavriOrvEyeTracker* tracker, KavriOrvCalibrationPoint* points,
                                       size_t capacity, size_t* count) {
  *count = 0;
  // count is zeroed before the call because result_points returns early, without writing it, on
  // errors and when there is no calibration.
  result_call_t call{points, capacity, count};
  return eyetracker_call(tracker, result_points, &call, 1);
}
