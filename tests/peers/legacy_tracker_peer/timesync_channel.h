// The legacy tracker peer's time-sync channel, on "KAVRI-<id>" mode 3 and on
// UDP 4457: a timestamp request (kind 1) is answered with its sequence
// number and the device clock as seconds and microseconds, in 18 bytes in
// the host's byte order. Faults make it stay silent, answer late, answer
// with the previous sequence number, in 17 bytes or with kind 2, or refuse
// the channel.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "tests/peers/control_protocol.h"
#include "tests/peers/prp_service_peer/device_clock.h"

namespace kavri_test {

enum class LegacyTimesyncFaultAction : uint32_t {
  none = 0,
  silence = 1,            // the next `count` requests get no answer
  previous_sequence = 2,  // the next `count` answers carry the sequence number minus 1
  short_answer = 3,       // ... are 17 bytes
  other_kind = 4,         // ... are of kind 2
  late = 5,               // every answer goes out `delay_ms` after its request, until cleared
  refuse = 6,             // time-sync connections are closed as they come, until cleared
  fixed_time = 7,         // the next `count` answers carry `device_us` instead of the clock
};

struct LegacyTimesyncFault {
  LegacyTimesyncFaultAction action = LegacyTimesyncFaultAction::none;
  uint32_t count = 1;
  uint32_t delay_ms = 0;
  int64_t device_us = 0;
};

void write_timesync_fault(control::ControlWriter& writer, const LegacyTimesyncFault& fault);
LegacyTimesyncFault read_timesync_fault(control::ControlReader& reader);

class TimesyncChannel {
 public:
  // Where an answer goes: a connection of the peer, or a datagram's sender.
  struct Destination {
    int32_t connection = -1;
    sockaddr_in sender{};
  };
  using Sender = std::function<void(const Destination& to, const std::vector<uint8_t>& bytes)>;

  void set_fault(const LegacyTimesyncFault& fault);
  bool refusing() const { return refuse_; }
  // One request (or what arrived of it); gives true when it was a request.
  bool on_request(const Destination& from, const uint8_t* data, size_t length, int64_t device_us, int64_t now_us,
                  const Sender& send);
  int64_t next_due_us() const;
  void on_due(int64_t now_us, const Sender& send);

 private:
  struct Pending {
    Destination to;
    std::vector<uint8_t> bytes;
    int64_t due_us;
  };
  uint32_t silent_ = 0;
  uint32_t previous_ = 0;
  uint32_t short_ = 0;
  uint32_t other_kind_ = 0;
  uint32_t fixed_ = 0;
  int64_t fixed_us_ = 0;
  int64_t delay_us_ = 0;
  bool refuse_ = false;
  std::vector<Pending> pending_;
};

}  // namespace kavri_test
