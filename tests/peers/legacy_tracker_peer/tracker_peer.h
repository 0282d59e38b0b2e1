// The legacy tracker peer's process: one poll loop over its control channel,
// its listeners and its connections. A main channel's requests are answered
// by the responder, with the scripted faults applied around it. Streams,
// the device clock and the time-sync channel are in tracker_peer_streams.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/peers/legacy_tracker_peer/peer_types.h"
#include "tests/peers/legacy_tracker_peer/responder.h"
#include "tests/peers/legacy_tracker_peer/streams.h"
#include "tests/peers/legacy_tracker_peer/timesync_channel.h"
#include "tests/peers/raw_socket_peer.h"

namespace kavri_test {

class TrackerPeer {
 public:
  // `tcp_address`: also listen on its TCP 4455 and UDP 4457 ("" for none).
  TrackerPeer(std::string id, int control_fd, std::string tcp_address);
  bool start();  // serves the control channel
  bool serve(std::string* error);  // listens for clients (the driver's kListen)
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

  static LegacyLoggedEvent event_of(LegacyPeerEventKind kind, const Connection& connection, uint32_t transaction_id = 0,
                                    uint32_t message_id = 0);
  bool listen();
  void stop_listening();
  void accept_from(int listener, bool tcp);
  void read_from(Connection& connection);
  void close_connection(Connection& connection);
  void handle_requests(Connection& connection);
  void answer(Connection& connection, const LegacyRequest& request);
  void on_timesync_bytes(Connection& connection, const uint8_t* data, size_t length);
  void on_timesync_datagram();  // reads one from the UDP socket
  void send_timesync(const TimesyncChannel::Destination& to, const std::vector<uint8_t>& bytes);
  // Starts or ends a stream as a subscription's answer goes out; gives the
  // packages that go out right behind the answer, in its write.
  std::vector<uint8_t> after_answer(const Connection& connection, const LegacyRequest& request,
                                    const std::vector<uint8_t>& answer);
  // The streams' and time-sync channel's control messages; false: not one of them.
  bool handle_streams_control(uint32_t id, control::ControlReader& reader);
  // The earliest moment something timed is due (-1: nothing), and doing it.
  int64_t next_due_us() const;
  void on_due(int64_t now_us);
  bool write(Connection& connection, const std::vector<uint8_t>& bytes, bool one_byte_at_a_time = false);
  const LegacyFault* take_fault(uint32_t message_id, LegacyFault* storage);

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
  Responder responder_;
  std::vector<LegacyFault> faults_;
  std::vector<LegacyLoggedEvent> events_;
  EventsWait events_wait_;
  PeerStreams streams_;
  TimesyncChannel timesync_;
};

}  // namespace kavri_test
