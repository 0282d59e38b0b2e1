// The legacy tracker peer's streams: from a subscription (1220) to its
// unsubscription (1230) or the connection's end, a scripted stream sends S
// packages at its rate, several per write, each a row of a time stamp
// (column 1: the device clock at the write), a running sequence number in a pass-through column, and
// the scripted columns as they were encoded (known, unknown, or of a wrong
// kind). Its first packages may go out in the same write as the
// subscription's answer, right behind it. Paced as the PRP peer paces its packages: by due times, never by
// sleeping.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "tests/peers/control_protocol.h"
#include "tests/peers/prp_service_peer/device_clock.h"

namespace kavri_test {

struct LegacyStreamScript {
  uint32_t message_id = 0;  // the stream's message id (1280 gaze, ...)
  uint32_t rate_hz = 0;     // 0: the stream sends nothing
  uint32_t per_write = 1;
  uint32_t limit = 0;              // packages per subscription; 0: no end
  uint32_t behind_answer = 0;      // the first packages, sent in the subscription answer's own write
  uint32_t sequence_column = 0;    // 0: none
  uint32_t timestamp_column = 1;   // 0: none
  uint32_t extra_column_count = 0;
  std::vector<uint8_t> extra_columns;  // column nodes and values, without a payload prefix
};

void write_stream_script(control::ControlWriter& writer, const LegacyStreamScript& script);
LegacyStreamScript read_stream_script(control::ControlReader& reader);
void write_device_clock(control::ControlWriter& writer, const DeviceClock& clock);
DeviceClock read_device_clock(control::ControlReader& reader);

class PeerStreams {
 public:
  using Writer = std::function<bool(int32_t connection, const std::vector<uint8_t>& bytes)>;

  void script(const LegacyStreamScript& script) { scripts_[script.message_id] = script; }
  void set_clock(const DeviceClock& clock) { clock_ = clock; }
  const DeviceClock& clock() const { return clock_; }

  // A subscribe or unsubscribe request's payload on a connection. A
  // subscription gives the packages that go out behind its answer.
  std::vector<uint8_t> subscribe(int32_t connection, const std::vector<uint8_t>& payload, int64_t now_us);
  void unsubscribe(int32_t connection, const std::vector<uint8_t>& payload);
  void drop(int32_t connection);

  int64_t next_due_us() const;
  // Sends what is due; a write that fails ends the connection's streams.
  void on_due(int64_t now_us, const Writer& write);

 private:
  struct Running {
    int32_t connection;
    uint32_t message_id;
    int64_t due_us;
    uint32_t sent;
  };
  std::vector<uint8_t> package(const LegacyStreamScript& script, uint32_t sequence, int64_t host_us) const;
  // The next package of a running stream, counted and its due time advanced.
  std::vector<uint8_t> next_package(Running& running, const LegacyStreamScript& script, int64_t now_us) const;

  std::map<uint32_t, LegacyStreamScript> scripts_;
  std::vector<Running> running_;
  DeviceClock clock_;
};

}  // namespace kavri_test
