// Test-side driver of the PRP service peer: a platform runtime service that
// runs as its own process (tests/peers/prp_service_peer/), listens on the
// abstract socket "KAVRIPRP-<id>", speaks the transport handshakes and PRP
// frames over real sockets, and answers as a scripted device.
//
// What the peer does unless told otherwise:
// - Command connection ("kavri-prp://<id>"): its handshake reply carries the
//   integer 0 (the slot index), the subscription URL and the time-sync URL.
//   The device-connect request (command 1) is answered with the scripted
//   connect response when its subscription client id names a subscription
//   connection of this peer, else with result 3. Property get (5), set (3)
//   and enumeration (7) requests and commands (9) are answered from the
//   script; a property, command or stream the connect response does not list
//   gets result 2. Stream, compound-stream, custom-stream, algorithm-debug
//   and notification starts answer 4 when already started, stops 5 when not
//   started (per command connection). Command 22 gets result 2 here; anything
//   that is not a request gets an operation-0 answer with result 6.
// - Subscription connection ("prp-internal://prp-peer-subscription-<id>"):
//   its handshake reply carries the client id (1, 2, ... per peer process).
// - Time-sync connection ("prp-internal://prp-peer-timesync-<id>"): command
//   22 is answered with the device clock (set_device_clock), late within
//   the windows of set_late_windows (which also hold every answer and read
//   the clock within the hold, as a device behind a bus, or delay answers
//   by a growing delay); anything else gets an operation-0 answer with
//   result 6.
// - Packages (stream, compound-stream and notification frames) go out on the
//   subscription connections only when a test sends them (send_packages),
//   and only to subscription connections that are paired: a command
//   connection's device connect named their client id.
// - Bytes that do not decode are logged (PrpPeerEvent::undecodable) and the
//   connection is closed.
//
// Every received request and every connection change is logged with the
// frame's bytes, so tests can assert what was sent and what was not. Nothing
// here sleeps: waits are on events with a deadline.
//
// Scripts (device, values, protocol version, handshake, clock) are kept by
// the driver and applied again at every start, before the peer listens; faults
// and the log belong to one peer process (the log read before a stop stays in
// events()).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "protocols/platform_runtime_protocol/src/prp_message.h"
#include "tests/peers/peer_process.h"
#include "tests/peers/prp_service_peer/peer_types.h"

namespace kavri_test {

struct PrpPeerEvent {
  PrpPeerEventKind kind = PrpPeerEventKind::request;
  PrpChannel channel = PrpChannel::command;
  int32_t instance = 0;      // 0 for the first start, 1 after the first restart, ...
  int32_t slot = -1;         // the server's client slot
  int32_t process_id = 0;    // connected: the process id the client announced
  int32_t client_id = 0;     // connected, subscription channel: the id handed out
  uint32_t transaction_id = 0;  // request
  int32_t operation = -1;       // request; sent, dropped: of the write's first package
  int32_t request_kind = -1;    // request: property, command or stream id (the first kind word); sent, dropped: as operation
  int64_t host_time_us = 0;     // monotonic clock when the peer took the event
  std::vector<uint8_t> bytes;   // request: the whole frame; undecodable: the bytes held; sent: the bytes written

  // Decodes `bytes` (a request) with this library's codec; false if it does not decode.
  bool decode(prp_message_t* message) const;
};

// The fields of a logged device-connect request.
struct PrpDeviceConnectRequest {
  int32_t subscription_client_id = 0;
  prp_command_version_t client_version{};
  uint32_t process_id = 0;
  std::u32string process_name;  // without the zero character
  uint64_t process_name_bytes = 0;  // the announced length, terminator included
  uint32_t field_of_use = 0;
};
std::optional<PrpDeviceConnectRequest> device_connect_of(const PrpPeerEvent& event);

// What send_packages sends on the paired subscription connections.
//
// Writes: the packages are cut into writes of `joined` packages each (the
// last may hold fewer); with rate_hz 0 every write goes out at once, else
// write k is due k × joined / rate_hz seconds after the call. Each write is
// one send of the frames back to back.
//
// Split points: `split_at` holds offsets into the whole byte sequence of the
// call (every package's frame in order). At each offset the peer stops
// writing and holds the rest, and every later write to that connection,
// until release_held(); then it goes on up to the next split point. A split
// point also ends a write there, so the bytes on both sides of it never
// arrive in one read. Nothing here depends on timing.
//
// Time stamps: with `stamp` the peer writes its device clock
// (set_device_clock) into the time stamp of every package that has one
// (stream kinds with a leading time stamp, compound kinds 1 to 4): with a
// rate, the device time of the write's place on the rate's grid (write k at
// k × joined / rate_hz after the call, the first included), however late the
// peer gets to send it; without one, of the moment of the write. Under the
// default clock that is CLOCK_MONOTONIC in µs, so a receiver measures the
// delay from the write's due moment to its delivery by it.
// Without `stamp` the frames go out as given.
struct PrpPackages {
  std::vector<std::vector<uint8_t>> frames;  // see stream_package(), compound_package(), notification()
  int32_t count = -1;        // packages in all, cycling through `frames`; -1: each frame once
  double rate_hz = 0;        // packages per second; 0: all at once
  int32_t joined = 1;        // packages per write
  bool stamp = true;
  // A write goes out only while a command connection paired with the
  // subscription connection has started the stream, compound stream,
  // custom or algorithm-debug stream, or notifications of the property of
  // its first package; else it is dropped (logged as `dropped`). False:
  // regardless of starts.
  bool only_while_started = false;
  std::vector<uint64_t> split_at;
  int32_t client_id = -1;    // one subscription client id; -1: every paired one
  // Each write is logged (sent or dropped, with its bytes). False: not at
  // all, for recordings of minutes, whose writes would fill both logs.
  bool logged = true;
  // A paced stream's packages carry the device time of their place on the
  // rate's grid; true: of their actual write, so that the sender's own
  // pauses show in the stamps.
  bool stamp_at_write = false;
};

class PrpServicePeer {
 public:
  // A fresh unique id ("peer-<pid>-<n>-<salt>").
  PrpServicePeer();
  explicit PrpServicePeer(std::string id);
  ~PrpServicePeer();  // stops the peer
  PrpServicePeer(const PrpServicePeer&) = delete;
  PrpServicePeer& operator=(const PrpServicePeer&) = delete;

  // Spawns the peer and returns once all three servers listen and the
  // script is applied; false (with error()) if it fails within the deadline.
  bool start();
  // From the next start on, the command socket is "KAVRIPRPX-<id>" only (the
  // lean library's peer only).
  void listen_under_alternative_name(bool alternative) { alternative_name_ = alternative; }
  // Kills the peer process (its connections drop as in a crash) and reaps
  // it; the events it logged up to then are read first and kept.
  void stop();
  bool restart();
  bool running() const { return process_.running(); }
  pid_t pid() const { return process_.pid(); }
  const std::string& error() const { return error_; }

  const std::string& id() const { return id_; }
  std::string url() const { return "kavri-prp://" + id_; }            // what a client connects to
  std::string socket_name() const { return "KAVRIPRP-" + id_; }        // the command socket
  std::string subscription_url() const { return "prp-internal://" + subscription_name(); }
  std::string timesync_url() const { return "prp-internal://" + timesync_name(); }
  std::string subscription_name() const { return "prp-peer-subscription-" + id_; }
  std::string timesync_name() const { return "prp-peer-timesync-" + id_; }

  // ---- Script; each setter works before or after start and returns false
  // when the running peer refused it.
  static prp_command_device_connect_response_t default_connect_response();
  static prp_property_union_t default_property(prp_property_enum_t property);
  bool set_connect_response(const prp_command_device_connect_response_t& response);
  // The value a get answers, a set replaces and a notifications start carries.
  bool set_property(prp_property_enum_t property, const prp_property_union_t& value);
  // The elements of an enumeration response (properties 9 and 26).
  bool set_enumeration(prp_property_enum_t property, const std::vector<prp_enumerable_property_union_t>& elements);
  // The answer to a command (not 1, 22 or the start/stop commands, which the
  // peer answers itself): result and response record. Byte blocks are copied.
  bool set_command_response(prp_command_enum_t command, prp_error_enum_t result,
                            const prp_command_response_union_t& response);
  // The version the peer encodes its answers and decodes requests with.
  bool set_protocol_version(int32_t version);
  bool set_handshake(const PrpHandshakeScript& script);
  // Device clock: host + offset + (host − anchor) × drift_ppm / 1e6, host
  // being CLOCK_MONOTONIC in µs (the same clock in every process).
  bool set_device_clock(int64_t offset_us, double drift_ppm, int64_t anchor_host_us);
  // Time-stamp requests that arrive within the windows are answered late;
  // see PrpLateWindows for the hold, the growing delay and on-time answers.
  bool set_late_windows(const PrpLateWindows& windows);
  // The table offset and point statuses of the calibrations the peer computes.
  bool set_calibration_script(const PrpCalibrationScript& script);
  int64_t device_time(int64_t host_us) const;

  // ---- Packages, sent by the running peer.
  // Queues the packages. False (with error()) when the peer refused them:
  // no frames, no paired subscription connection (of `client_id`), or a
  // frame too short to be one. With rate_hz 0 the call returns after every
  // byte up to the first split point has been written to the socket(s).
  bool send_packages(const PrpPackages& packages);
  // Sends what is held (split rests and `hold` answers of every connection)
  // up to each connection's next split point or hold, and returns after
  // writing it. False when nothing was held.
  bool release_held();
  // One package frame at the scripted protocol version with the given
  // transaction id; empty if the record does not encode.
  std::vector<uint8_t> stream_package(prp_stream_enum_t kind, const prp_stream_union_t& record,
                                      uint32_t transaction_id = 0) const;
  std::vector<uint8_t> compound_package(prp_compound_stream_enum_t kind, const prp_compound_stream_union_t& record,
                                        uint32_t transaction_id = 0) const;
  std::vector<uint8_t> notification(prp_property_enum_t property, const prp_property_union_t& value,
                                    uint32_t transaction_id = 0) const;

  // ---- Misbehaviour of the running peer.
  // Time-sync connection: PrpFault{channel = timesync} with delay_ms (answer
  // late after a delay), action hold (answer late when the test says so),
  // silence, close (value 0: close without answering), wrong_id, result.
  bool add_fault(const PrpFault& fault);
  bool clear_faults();

  // ---- Log.
  // Every event so far, of this and earlier peer processes, in order.
  std::vector<PrpPeerEvent> events();
  // The request events of one channel.
  std::vector<PrpPeerEvent> requests(PrpChannel channel = PrpChannel::command);
  // Waits until `done` holds for events(); false at the deadline.
  bool wait_for(const std::function<bool(const std::vector<PrpPeerEvent>&)>& done, int timeout_ms = 10000);
  // Waits until `count` requests of the channel were logged.
  bool wait_for_requests(size_t count, PrpChannel channel = PrpChannel::command, int timeout_ms = 10000);
  // Forgets the events read so far (the peer keeps counting).
  void clear_events();

 private:
  bool send_script(const std::vector<uint8_t>& message);
  bool remember_and_send(uint32_t key, std::vector<uint8_t> message);
  std::vector<uint8_t> package_frame(prp_operation_enum_t operation, uint32_t kind, uint32_t transaction_id,
                                     const std::function<void(prp_payload_union_t&)>& fill) const;
  bool exchange(const std::vector<uint8_t>& message, std::vector<uint8_t>* reply, int timeout_ms = 10000);
  bool fetch_events(int wait_for_total, int timeout_ms);
  void kill_process();

  std::string id_;
  bool alternative_name_ = false;
  PeerProcess process_;
  int instance_ = -1;
  std::string error_;
  // Script messages by key (later ones replace earlier ones of the same key), replayed at start.
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> script_;
  int64_t clock_offset_us_ = 0;
  double clock_drift_ppm_ = 0;
  int32_t protocol_version_ = PRP_PROTOCOL_VERSION_LATEST;
  int64_t clock_anchor_us_ = 0;
  std::vector<PrpPeerEvent> events_;
  size_t fetched_ = 0;  // events of the running instance already read
};

}  // namespace kavri_test
