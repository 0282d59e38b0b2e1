// The control channel between a test's driver and its peer process (the PRP
// service peer, the legacy tracker peer, the threaded service peer): a unix stream socket that carries messages of a 32-bit length and a body.
// A body starts with a 32-bit message id; the fields follow as written by
// ControlWriter (native byte order: both ends run on this machine).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kavri_test::control {

enum Message : uint32_t {
  kReady = 1,              // peer → driver, once it serves the control channel: pid
  kReply = 2,              // peer → driver: status (0 done, 1 refused), then a text
  kScriptConnect = 3,      // a frame: command response 1 with the connect response
  kScriptProperty = 4,     // a frame: property get response with the value
  kScriptEnumeration = 5,  // a frame: enumeration response with the elements
  kScriptCommand = 6,      // a frame: command response with result and record
  kScriptVersion = 7,      // i32 protocol version
  kScriptHandshake = 8,    // u32 flags (1 sub url, 2 time-sync url, 4 client id), text, text, i32
  kScriptClock = 9,        // i64 offset µs, f64 drift ppm, i64 anchor µs
  kAddFault = 10,          // the PrpFault fields
  kClearFaults = 11,
  kGetEvents = 12,         // u32 first, u32 wanted total, i32 timeout ms → kEvents
  kEvents = 13,            // u32 total logged, u32 count, the events
  kSendPackages = 14,      // a PackageRequest (package_writes.h)
  kReleaseHeld = 15,
  kScriptCalibration = 16, // i32 table offset, u32 count, count × (f64 x, f64 y, i32 left, i32 right)
  kListen = 17,            // the servers listen from now on (after the scripts of a start)
  kScriptLateWindows = 18, // i64 first, i64 length, i64 period (µs), i32 delay, i32 spread (ms),
                           // i32 at request (0 or 1), i64 first request, i64 request count,
                           // i64 second first request, i64 second request count,
                           // f64 ease factor, i64 ease step (µs)

  // The legacy tracker peer (kReady, kReply, kGetEvents, kEvents and kListen as above).
  kLegacyScriptAnswer = 100,   // u32 message id, u32 error word, bytes payload (empty: no payload)
  kLegacyScriptVersion = 101,  // u32 the version negotiation answers
  kLegacyAddFault = 102,       // the LegacyFault fields
  kLegacyClearFaults = 103,
  kLegacyReleaseHeld = 104,
  kLegacySendRaw = 105,        // bytes, u32 1 to write them one byte at a time
  kLegacyCloseConnections = 106,
  kLegacyRefuseConnections = 107,  // u32 1 refuse, 0 accept again
  // The legacy tracker peer's streams, device clock and time-sync channel.
  kLegacyStreamScript = 120,    // the LegacyStreamScript fields
  kLegacyDeviceClock = 121,     // i64 offset, f64 drift (ppm)
  kLegacyTimesyncFault = 122,   // the LegacyTimesyncFault fields
  // The legacy tracker peer's device with state.
  kLegacyDeviceValue = 123,          // u32 message id, bytes the payload its read answers
  kLegacyDeviceNotifications = 124,  // u32 1 send notifications, 0 none

  // The threaded service peer (kReady and kReply as above).
  kServiceSendGaze = 200,     // u32 count, u32 interval µs: gaze samples once the stream is subscribed
  kServiceReport = 201,       // → kServiceReportReply
  kServiceReportReply = 202,  // u32 count, the module calls' names; u32 count, the statistics calls
  kServiceSendStamps = 203,   // u32 count, u32 interval µs, text name: time stamps over a bare unix socket to "name"
};

class ControlWriter {
 public:
  explicit ControlWriter(uint32_t message) { u32(message); }
  ControlWriter& u32(uint32_t value) { return raw(&value, sizeof value); }
  ControlWriter& i32(int32_t value) { return raw(&value, sizeof value); }
  ControlWriter& i64(int64_t value) { return raw(&value, sizeof value); }
  ControlWriter& f64(double value) { return raw(&value, sizeof value); }
  ControlWriter& bytes(const std::vector<uint8_t>& value);
  ControlWriter& text(const std::string& value);
  ControlWriter& raw(const void* data, size_t size);
  const std::vector<uint8_t>& body() const { return body_; }

 private:
  std::vector<uint8_t> body_;
};

// Reads fields in order; a read past the end fails every later read.
class ControlReader {
 public:
  explicit ControlReader(const std::vector<uint8_t>& body) : body_(body) {}
  uint32_t u32() { return value<uint32_t>(); }
  int32_t i32() { return value<int32_t>(); }
  int64_t i64() { return value<int64_t>(); }
  double f64() { return value<double>(); }
  std::vector<uint8_t> bytes();
  std::string text();
  bool ok() const { return ok_; }

 private:
  bool raw(void* out, size_t size);
  template <class T>
  T value() {
    T read;
    raw(&read, sizeof read);
    return read;
  }
  const std::vector<uint8_t>& body_;
  size_t position_ = 0;
  bool ok_ = true;
};

// One whole message on a blocking descriptor; false when the other end is gone.
bool send_message(int fd, const std::vector<uint8_t>& body);
// Reads one message; timeout_ms < 0 waits without a deadline. False at the
// deadline, at end of stream or on an error.
bool receive_message(int fd, std::vector<uint8_t>* body, int timeout_ms);

}  // namespace kavri_test::control
