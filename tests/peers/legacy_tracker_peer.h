// Test-side driver of the legacy tracker peer: a simulated legacy eye tracker
// run as its own process (tests/peers/legacy_tracker_peer/).
//
// What the peer does unless told otherwise:
// - listens on the abstract socket "KAVRI-<id>" ("kavri-vlp://<id>"); a
//   connection's first byte is its mode: 1 main channel, 3 time sync, any
//   other is closed (logged as refused). With listen_on_tcp() before start,
//   also on TCP 4455 ("qev-tcp://<address>", main channel) and UDP 4457 of a
//   loopback address 127.x.y.z of its own (never 127.0.0.1 unless set_address says so).
// - answers every request on a main channel with an R package of the
//   request's transaction id and message id: the scripted error word and
//   payload (set_answer), else for negotiation (1000) the scripted version
//   (default 0x00010008), else the answer of a simulated device with state
//   (legacy_tracker_peer/device.h: the catalogue, a calibration machine, and
//   the notifications it sends before the answer that changed its state),
//   else an empty answer.
// - sends nothing else unless a fault or the test asks (send_raw).
// - streams: a subscription (1220) to a scripted stream starts its S
//   packages at the scripted rate (the first `behind_answer` of them in the
//   answer's own write) until the unsubscription (1230) or the
//   connection's end; time stamps come from the device clock (host
//   monotonic time plus a scripted offset and drift).
// - time sync on mode 3 and UDP 4457: a timestamp request is answered with
//   its sequence number and the device clock, unless a time-sync fault says
//   otherwise.
//
// Every request and connection change is logged (with the request's payload
// bytes, what its answer wrote, notifications first, and the host time); tests wait on the log with a deadline. Scripts
// are kept by the driver and replayed at every start; faults and the log
// belong to one peer process (the log read before a stop stays in events()).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/peers/legacy_tracker_peer/packages.h"
#include "tests/peers/legacy_tracker_peer/peer_types.h"
#include "tests/peers/legacy_tracker_peer/streams.h"
#include "tests/peers/legacy_tracker_peer/timesync_channel.h"
#include "tests/peers/peer_process.h"

namespace kavri_test {

struct LegacyPeerEvent : LegacyLoggedEvent {
  int32_t instance = 0;  // 0 for the first start, 1 after the first restart, ...
};

class LegacyTrackerPeer {
 public:
  // A fresh unique id.
  LegacyTrackerPeer();
  ~LegacyTrackerPeer() { stop(); }
  LegacyTrackerPeer(const LegacyTrackerPeer&) = delete;
  LegacyTrackerPeer& operator=(const LegacyTrackerPeer&) = delete;

  // From the next start on, also listen on TCP 4455 and UDP 4457 of address().
  void listen_on_tcp(bool on) { tcp_ = on; }
  // Listens there at this address instead, such as 127.0.0.1 where the local
  // browser probes, in a test's own network namespace.
  void set_address(const std::string& address) { address_ = address; }
  // From the next start on, with false and TCP on: no "KAVRI-<id>" socket,
  // so that only the TCP address reaches the tracker.
  void listen_on_unix(bool on) { unix_ = on; }
  bool start();
  void stop();  // kills the peer process (its connections drop as in a crash); its log is read first
  bool restart();
  bool running() const { return process_.running(); }
  const std::string& error() const { return process_.error(); }

  const std::string& id() const { return id_; }
  const std::string& address() const { return address_; }
  std::string url() const { return "kavri-vlp://" + id_; }
  std::string tcp_url() const { return "qev-tcp://" + address_; }

  // ---- Script; works before or after start.
  bool set_answer(uint32_t message_id, uint32_t error_word, const LegacyPayload& payload = {});
  bool set_answer_bytes(uint32_t message_id, uint32_t error_word, const std::vector<uint8_t>& payload);
  bool set_version(uint32_t version);
  bool script_stream(const LegacyStreamScript& script);
  bool set_device_clock(int64_t offset_us, double drift_ppm = 0);

  // ---- Streams and time sync of the running peer.
  // An N package of the message with these values, to every main channel.
  bool notify(uint32_t message_id, const LegacyPayload& values = {});
  bool timesync_fault(const LegacyTimesyncFault& fault);

  // The payload a read of the device answers (message id of the read), kept
  // until the device's own writes change it; faults (3200) and warnings
  // (3210) take one text and are notified at once.
  bool set_device_value(uint32_t message_id, const LegacyPayload& payload);
  bool set_notifications(bool on);

  // ---- The running peer.
  bool add_fault(const LegacyFault& fault);
  bool clear_faults();
  bool release_held();                                                             // false when nothing was held
  bool send_raw(const std::vector<uint8_t>& bytes, bool one_byte_writes = false);  // to every main channel
  bool close_connections();
  bool refuse_connections(bool refuse);

  // ---- Log.
  std::vector<LegacyPeerEvent> events();
  std::vector<LegacyPeerEvent> requests();
  bool wait_for(const std::function<bool(const std::vector<LegacyPeerEvent>&)>& done, int timeout_ms = 10000);
  bool wait_for_requests(size_t count, int timeout_ms = 10000);
  bool wait_for_event(LegacyPeerEventKind kind, size_t count = 1, int timeout_ms = 10000);
  void clear_events();

 private:
  bool remember_and_send(uint32_t key, const std::vector<uint8_t>& message);
  bool fetch_events(uint32_t wanted_total, int timeout_ms);

  std::string id_;
  std::string address_;
  bool tcp_ = false;
  bool unix_ = true;
  PeerProcess process_;
  int instance_ = -1;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> script_;
  std::vector<LegacyPeerEvent> events_;
  size_t fetched_ = 0;
};

}  // namespace kavri_test
