// What the peer plays: the connect response with the device's capabilities,
// property values, enumerations, command answers, the protocol version, the
// handshake items and the device clock. Script messages from the driver
// carry values as PRP frames, so both ends need nothing but the wire format.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "protocols/platform_runtime_protocol/src/prp_message.h"
#include "tests/peers/control_protocol.h"
#include "tests/peers/prp_service_peer/device_clock.h"
#include "tests/peers/prp_service_peer/peer_types.h"

namespace kavri_test {

// A scripted command answer. The record's byte blocks point into `frame`.
struct CommandAnswer {
  std::vector<uint8_t> frame;
  std::unique_ptr<prp_message_t> message;
};

class DeviceScript {
 public:
  DeviceScript();

  int32_t version() const { return version_; }
  const prp_command_device_connect_response_t& connect() const { return *connect_; }
  // Null for a property outside the enumeration.
  prp_property_union_t* value(uint32_t property);
  const std::vector<prp_enumerable_property_union_t>& enumeration(uint32_t property) const;
  const CommandAnswer* command_answer(uint32_t command) const;
  const PrpHandshakeScript& handshake() const { return handshake_; }
  const DeviceClock& clock() const { return clock_; }
  const PrpLateWindows& late_windows() const { return late_windows_; }
  // Counts the settings of the late windows, so that their requests are counted anew.
  uint64_t late_windows_set() const { return late_windows_set_; }
  const PrpCalibrationScript& calibration() const { return calibration_; }

  bool offers_get(uint32_t property) const;
  bool offers_set(uint32_t property) const;
  bool offers_notification(uint32_t property) const;
  bool offers_enumeration(uint32_t property) const;
  bool offers_stream(uint32_t stream) const;
  bool offers_compound_stream(uint32_t compound) const;
  bool offers_command(uint32_t command) const;

  // Applies one script message; false with a reason when it is refused.
  bool apply(uint32_t message, control::ControlReader& reader, std::string* reason);

 private:
  bool apply_frame(uint32_t message, const std::vector<uint8_t>& frame, std::string* reason);

  int32_t version_;
  std::unique_ptr<prp_command_device_connect_response_t> connect_;
  std::vector<prp_property_union_t> values_;
  std::map<uint32_t, std::vector<prp_enumerable_property_union_t>> enumerations_;
  std::map<uint32_t, CommandAnswer> commands_;
  PrpHandshakeScript handshake_;
  DeviceClock clock_;
  PrpLateWindows late_windows_;
  uint64_t late_windows_set_ = 0;
  PrpCalibrationScript calibration_;
};

}  // namespace kavri_test
