// The simulated legacy eye tracker's device: the state behind the request
// catalogue and the answers it gives, with the notifications a tracker sends
// when its state changes.
//
// Settings are kept as the payload their read answers with, keyed by the
// read's message id; a write stores what it sent there (display area 1430,
// lens 1480, name 1700, frequencies 1650 or output frequency 1610, low-blink
// mode 1920, illumination mode 2010, face type 3300, eye selection 3170,
// calibration block 1100), and a test replaces any of them while the peer
// runs. Frequency pairs (1650, 1660, 1670) are served from version
// 0x00010006 on, single output frequencies (1610 to 1630) below it; the other
// side answers 0x20000500. Low-blink mode answers 0x20000500 until extension 1
// is enabled. The display area is written only while 1460 answers 1.
//
// Calibration is a machine: start (1010, 1011) from idle; points (1030 to
// 1032), removal (1080, 1081), clear (1060) and compute (1070, 1071) while
// calibrating; stop (1020) back to idle. A request out of order answers
// 0x20000508; compute without points 0x20000502. Compute stores the points
// as the calibration blob the client parses (tests/peers/calibration_blob.h;
// an eye the point's selection left out has status -1) and raises the
// calibration id; apply (1110) stores the bytes sent, retrieve (1100)
// answers the stored block.
//
// Custom commands (5000) answer the bytes sent; diagnostics get data (1510)
// answers a block of the selector's value. Pause (3100), power save and
// remote wake are kept and reported by the status answer (1490).
//
// Notifications, unless turned off: calibration started (1040) and stopped
// (1050), paused (3110), display area (1450), output frequency (1640),
// frequencies (1680), eye selection (3180), power save entered and left
// (3020, 3030), calibration id (3220), face type (3330), and faults (3200)
// and warnings (3210) when a test sets them. They go out before the answer
// of the request that caused them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kavri_test {

struct LegacyRequest;

struct DeviceAnswer {
  uint32_t error_word = 0;
  std::vector<uint8_t> payload;                     // with its prefix; empty: none
  std::vector<std::vector<uint8_t>> notifications;  // whole N packages, sent first
};

class LegacyDevice {
 public:
  static constexpr uint32_t kFaults = 3200;    // set_value: the faults text
  static constexpr uint32_t kWarnings = 3210;  // set_value: the warnings text

  LegacyDevice();
  // False for a message the device does not serve.
  bool answer(const LegacyRequest& request, uint32_t version, DeviceAnswer* out);
  // Replaces a stored value (a read's answer payload); faults and warnings
  // take a payload of one text and give their notification.
  void set_value(uint32_t message_id, std::vector<uint8_t> payload, std::vector<std::vector<uint8_t>>* notifications);
  void set_notifications(bool on) { notifications_on_ = on; }

 private:
  struct Point {
    double x, y, z;
    uint32_t eye;
  };
  uint32_t calibration_step(const LegacyRequest& request, DeviceAnswer* out);
  void notify(DeviceAnswer* out, uint32_t message_id, const std::vector<uint8_t>& payload = {});
  std::vector<uint8_t> status_payload() const;
  std::string text_value(uint32_t message_id) const;

  std::map<uint32_t, std::vector<uint8_t>> values_;
  bool notifications_on_ = true;
  bool calibrating_ = false;
  std::vector<Point> points_;
  uint32_t calibration_id_ = 0;
  bool paused_ = false;
  bool power_save_ = false;
  bool remote_wake_ = false;
  std::vector<uint32_t> enabled_extensions_;
};

}  // namespace kavri_test
