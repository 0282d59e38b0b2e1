// The driver's part for the legacy tracker peer's streams, device clock,
// notifications and time-sync channel.
#include "tests/peers/control_protocol.h"
#include "tests/peers/legacy_tracker_peer.h"

namespace kavri_test {

bool LegacyTrackerPeer::script_stream(const LegacyStreamScript& script) {
  control::ControlWriter message(control::kLegacyStreamScript);
  write_stream_script(message, script);
  // The key joins the control id, from bit 20 up, with the low 20 bits of the message id, so
  // scripts for different streams get different keys. Message 1280 adds 0x500.
  return remember_and_send(control::kLegacyStreamScript << 20 | (script.message_id & 0xfffff), message.body());
}

bool LegacyTrackerPeer::set_device_clock(int64_t offset_us, double drift_ppm) {
  control::ControlWriter message(control::kLegacyDeviceClock);
  write_device_clock(message, DeviceClock{offset_us, drift_ppm, 0});
  // A peer has one device clock, so the control id alone is the key.
  return remember_and_send(control::kLegacyDeviceClock << 20, message.body());
}

bool LegacyTrackerPeer::notify(uint32_t message_id, const LegacyPayload& values) {
  // A notification answers no request, hence transaction id 0.
  return send_raw(legacy_package(kPackageNotification, 0, message_id, 0, values));
}

bool LegacyTrackerPeer::timesync_fault(const LegacyTimesyncFault& fault) {
  control::ControlWriter message(control::kLegacyTimesyncFault);
  write_timesync_fault(message, fault);
  // Sent directly, not through remember_and_send as the scripts above are.
  return process_.request(message.body());
}

}  // namespace kavri_test
