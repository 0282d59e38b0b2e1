/*
 * Answers calibration commands as a small state machine: answer() decides whether the connection
 * may act, then step() carries the command out and returns the result code. Collects append to
 * points_, discards and clears remove from it, and a compute turns what is left into the blob held
 * in current_. owner_ is set by a start and guards the points. current_ belongs to no connection:
 * it outlives a stop or the owner's closing, and changes only through a compute or an apply.
 */
#include "tests/peers/prp_service_peer/calibration_machine.h"

#include <algorithm>

#include "tests/peers/calibration_blob.h"
#include "tests/peers/prp_service_peer/device_script.h"

namespace kavri_test {

namespace {

constexpr uint32_t kBothEyes = 0, kLeftEye = 1, kRightEye = 2;

bool uses_left(uint32_t eyes) { return eyes == kBothEyes || eyes == kLeftEye; }
bool uses_right(uint32_t eyes) { return eyes == kBothEyes || eyes == kRightEye; }

}  // namespace

// Tests two closed ranges, 9 to 18 and 28 to 30, so it relies on the enum values between the named
// ends being calibration commands too.
bool CalibrationMachine::handles(uint32_t command) {
  return (command >= PRP_COMMAND_ENUM_CALIBRATION_START && command <= PRP_COMMAND_ENUM_CALIBRATION_APPLY) ||
         (command >= PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_PER_EYE_2D &&
          command <= PRP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY_PER_EYE);
}

void CalibrationMachine::answer(DeviceScript& script, uint64_t connection, const prp_message_t& request,
                                prp_message_t* answer) {
  const uint32_t command = request.kind;
  // Retrieve and apply work on current_ alone, so they are open to any connection, even while
  // another one is calibrating.
  const bool owner_only = command != PRP_COMMAND_ENUM_CALIBRATION_START &&
                          command != PRP_COMMAND_ENUM_CALIBRATION_RETRIEVE &&
                          command != PRP_COMMAND_ENUM_CALIBRATION_APPLY;
  if (command == PRP_COMMAND_ENUM_CALIBRATION_START) {
    // The owner itself is refused here as well: a second start does not restart the collection.
    if (owner_) {
      answer->result = PRP_ERROR_ENUM_CALIBRATION_INPROGRESS;
      return;
    }
    owner_ = connection;
    points_.clear();
    answer->result = PRP_ERROR_ENUM_NO_ERROR;
    return;
  }
  // An empty optional differs from every connection number, so this also refuses when no
  // calibration is running.
  if (owner_only && owner_ != connection) {
    answer->result = PRP_ERROR_ENUM_CALIBRATION_NOT_STARTED;
    return;
  }
  answer->result = step(script, command, request, &answer->payload.command_response);
}

uint32_t CalibrationMachine::step(DeviceScript& script, uint32_t command, const prp_message_t& request,
                                  prp_command_response_union_t* response) {
  const prp_command_request_union_t& in = request.payload.command_request;
  const PrpCalibrationScript& calibration = script.calibration();
  // Looks the statuses up by x and y only, at collect time, so a later calibration script does not
  // change points already recorded. A left-eye collect with scripted statuses 1 and 1 is stored as
  // 1 and -1.
  const auto record = [&](float x, float y, float z, uint32_t eyes) {
    const PrpCalibrationStatus statuses = calibration.statuses_at(x, y);
    points_.push_back(
        Point{x, y, z, eyes, uses_left(eyes) ? statuses.left : -1, uses_right(eyes) ? statuses.right : -1});
  };
  switch (command) {
    case PRP_COMMAND_ENUM_CALIBRATION_STOP:
      owner_.reset();
      points_.clear();
      return PRP_ERROR_ENUM_NO_ERROR;
    case PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_2D:
      record(in.calibration_collect_data_2d.x, in.calibration_collect_data_2d.y, 0.0f, kBothEyes);
      return PRP_ERROR_ENUM_NO_ERROR;
    case PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_3D:
      record(in.calibration_collect_data_3d.x, in.calibration_collect_data_3d.y, in.calibration_collect_data_3d.z,
             kBothEyes);
      return PRP_ERROR_ENUM_NO_ERROR;
    case PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_PER_EYE_2D: {
      const prp_command_calibration_point_per_eye_2d_t& p = in.calibration_collect_data_per_eye_2d;
      // Checked before recording, so an eye value such as 3 leaves points_ as it was.
      if (p.eye > kRightEye) return PRP_ERROR_ENUM_INVALID_PARAMETER;
      record(p.x, p.y, 0.0f, p.eye);
      response->calibration_collect_data_per_eye_2d.value = p.eye;
      return PRP_ERROR_ENUM_NO_ERROR;
    }
    case PRP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_2D:
      discard(in.calibration_discard_data_2d.x, in.calibration_discard_data_2d.y, nullptr);
      return PRP_ERROR_ENUM_NO_ERROR;
    case PRP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_3D:
      discard(in.calibration_discard_data_3d.x, in.calibration_discard_data_3d.y, &in.calibration_discard_data_3d.z);
      return PRP_ERROR_ENUM_NO_ERROR;
    case PRP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_PER_EYE_2D:
      discard(in.calibration_discard_data_per_eye_2d.x, in.calibration_discard_data_per_eye_2d.y, nullptr);
      return PRP_ERROR_ENUM_NO_ERROR;
    case PRP_COMMAND_ENUM_CALIBRATION_CLEAR: points_.clear(); return PRP_ERROR_ENUM_NO_ERROR;
    case PRP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY:
    case PRP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY_PER_EYE: {
      // Returns before compute(), so a refused compute keeps the previous calibration and its id.
      if (points_.empty()) return PRP_ERROR_ENUM_OPERATION_FAILED;
      compute(calibration);
      // value() points into the script's own property table, so the raised id is what later reads
      // of that property see. The points stay too: another compute uses them again together with
      // newer ones.
      if (prp_property_union_t* id = script.value(PRP_PROPERTY_ENUM_CALIBRATION_ID)) ++id->calibration_id;
      response->calibration_compute_and_apply_per_eye.value = collected_eyes();
      return PRP_ERROR_ENUM_NO_ERROR;
    }
    case PRP_COMMAND_ENUM_CALIBRATION_RETRIEVE:
      // Lent to the encoder, which runs before anything changes current_.
      response->calibration_retrieve.data =
          prp_command_data_block_t{current_.empty() ? nullptr : current_.data(), current_.size()};
      return PRP_ERROR_ENUM_NO_ERROR;
    case PRP_COMMAND_ENUM_CALIBRATION_APPLY: {
      const prp_command_data_block_t& data = in.calibration_apply.data;
      const auto* bytes = static_cast<const uint8_t*>(data.data);
      // A null block becomes the empty range from null to null, whatever its length says, and so
      // clears the current calibration.
      current_.assign(bytes, bytes ? bytes + data.length : bytes);
      return PRP_ERROR_ENUM_NO_ERROR;
    }
    default: return PRP_ERROR_ENUM_NOT_SUPPORTED;
  }
}

void CalibrationMachine::compute(const PrpCalibrationScript& script) {
  std::vector<CalibrationBlobPoint> points;
  for (const Point& point : points_) points.push_back({point.x, point.y, point.left_status, point.right_status});
  current_ = calibration_blob(points, script.table_offset);
}

uint32_t CalibrationMachine::collected_eyes() const {
  bool left = false, right = false;
  for (const Point& point : points_) {
    left = left || uses_left(point.eyes);
    right = right || uses_right(point.eyes);
  }
  // A single point for both eyes gives 0, and so do one left and one right point together. With no
  // points this would answer right, so the caller rules that out first.
  return left && right ? kBothEyes : left ? kLeftEye : kRightEye;
}

void CalibrationMachine::discard(float x, float y, const float* z) {
  // Compares floats exactly, so the client has to send the coordinates it collected with. Every
  // point at the position goes, duplicates included; a null z matches any depth.
  std::erase_if(points_, [&](const Point& p) { return p.x == x && p.y == y && (!z || p.z == *z); });
}

void CalibrationMachine::connection_closed(uint64_t connection) {
  // Only the owner's closing ends the calibration; after it another connection can start one.
  if (owner_ != connection) return;
  owner_.reset();
  points_.clear();
}

}  // namespace kavri_test
