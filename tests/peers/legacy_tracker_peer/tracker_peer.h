// The legacy tracker peer's process: one poll loop over its control channel,
// its listeners and its connections. A connection's requests are answered
// from the script by the responder; what later parts add (streams at a rate,
// a device clock, notifications, the time-sync channel, a device with state)
// hooks in as further handlers of the loop and the responder.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/peers/legacy_tracker_peer/peer_types.h"
#include "tests/peers/raw_socket_peer.h"

namespace kavri_test {

// What the script says about one message.
struct ScriptedAnswer {
  uint32_t error_word = 0;
  std::vector<uint8_t> payload;  // with its prefix; empty: no payload
};

class TrackerPeer {
 public:
  // `tcp_address`: also listen on its TCP 4455 and UDP 4457 ("" for none).
  TrackerPeer(std::string id, int control_fd, std::string tcp_address);
  bool start(std::string* error);
  void run();  // until the control channel closes

 private:
  struct Connection {
    Fd fd;
    int32_t id = -1;
    uint32_t mode = 0;  // 0 until a local socket's first byte came
    bool tcp = false;
    std::vector<uint8_t> input;
    std::vector<std::vector<uint8_t>> held;  // answers waiting for release_held
    uint32_t requests = 0;
  };
  struct EventsWait {
    uint32_t first = 0;
    uint32_t wanted = 0;
    int64_t deadline_us = 0;
    bool active = false;
  };

  static LegacyLoggedEvent event_of(LegacyPeerEventKind kind, const Connection& connection,
                                    uint32_t transaction_id = 0, uint32_t message_id = 0);
  bool listen();
  void stop_listening();
  void accept_from(int listener, bool tcp);
  void read_from(Connection& connection);
  void close_connection(Connection& connection);
  void handle_requests(Connection& connection);
  void answer(Connection& connection, uint32_t transaction_id, uint32_t message_id);
  bool write(Connection& connection, const std::vector<uint8_t>& bytes, bool one_byte_at_a_time = false);
  const LegacyFault* take_fault(uint32_t message_id, LegacyFault* storage);
  std::vector<uint8_t> answer_package(uint32_t transaction_id, uint32_t message_id) const;

  bool handle_control();
  void reply(uint32_t status, const std::string& text = "");
  void send_events_if_due(bool timed_out);
  void log(LegacyLoggedEvent event);

  std::string id_;
  int control_fd_;
  std::string tcp_address_;
  Fd unix_listener_;
  Fd tcp_listener_;
  Fd udp_socket_;
  bool refusing_ = false;
  std::vector<Connection> connections_;
  int32_t next_connection_ = 0;
  uint32_t version_ = 0x00010008;
  std::map<uint32_t, ScriptedAnswer> answers_;
  std::vector<LegacyFault> faults_;
  std::vector<LegacyLoggedEvent> events_;
  EventsWait events_wait_;
};

}  // namespace kavri_test
