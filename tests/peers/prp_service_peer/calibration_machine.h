// The peer's calibration: one per peer process, shared by its command
// connections. Command 9 makes a connection the owner (already calibrating:
// 14); 10 to 16 and 28 to 30 from any other connection give 15; 10 ends the
// calibration, and so does the owner's connection closing. 11, 12 and 28
// record a point with the scripted per-eye statuses (default 1, "used"; an
// eye that a per-eye collect did not ask for gets -1); 13, 14 and 29 discard
// the points at that position; 15 clears them; 16 and 30 turn them into the
// current calibration (no points: 7) and raise the calibration id
// (property 6). 17 answers the current calibration (an empty block when
// none); 18 replaces it with the bytes sent, unchanged. 28 answers the
// requested eyes, 30 the eyes that have points (PRP values: 0 both, 1 left,
// 2 right).
//
// A calibration is the blob the client parses (tests/peers/calibration_blob.h).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "protocols/platform_runtime_protocol/src/prp_message.h"
#include "tests/peers/prp_service_peer/peer_types.h"

namespace kavri_test {

class DeviceScript;

class CalibrationMachine {
 public:
  static bool handles(uint32_t command);
  // Fills the answer's result and response record of a calibration command
  // from `connection` (an identity that no later connection reuses).
  void answer(DeviceScript& script, uint64_t connection, const prp_message_t& request, prp_message_t* answer);
  void connection_closed(uint64_t connection);

 private:
  struct Point {
    float x, y, z;
    uint32_t eyes;  // PRP eye value of the collect
    int32_t left_status, right_status;
  };
  uint32_t step(DeviceScript& script, uint32_t command, const prp_message_t& request,
                prp_command_response_union_t* response);
  void compute(const PrpCalibrationScript& script);
  uint32_t collected_eyes() const;
  void discard(float x, float y, const float* z);

  std::optional<uint64_t> owner_;
  std::vector<Point> points_;
  std::vector<uint8_t> current_;
};

}  // namespace kavri_test
