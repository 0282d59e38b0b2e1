// Answers a test scripts into the legacy tracker peer: the stream type and
// column listings and the device information, and the message id of a
// tracker stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "clients/velmo/src/core/legacy_vlp/tracker_records.h"
#include "tests/peers/legacy_tracker_peer/packages.h"

namespace kavri_test {

// The stream message of a tracker stream id.
uint32_t stream_message(tracker_stream_id_t id);
LegacyPayload stream_types_payload(const std::vector<tracker_stream_id_t>& ids);
LegacyPayload stream_columns_payload(const std::vector<uint32_t>& columns);
// Serial number, model "model", generation, firmware "1.2.3".
LegacyPayload device_info_payload(const std::string& serial, const std::string& generation);

// Gaze columns of a stream script (LegacyStreamScript::extra_columns), both
// eyes found and looking at the middle of the display: per eye the origin
// (left at x 30, right at x -30, 600 mm away), the normalized eye position,
// the gaze point in 3D and on the display, the pupil (3.5 mm) and the
// validity (0).
constexpr uint32_t kGazeEyeColumnCount = 12;
std::vector<uint8_t> gaze_eye_columns();

}  // namespace kavri_test
