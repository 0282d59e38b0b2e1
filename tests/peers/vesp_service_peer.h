// Test-side driver of the local device-engine service peer
// (tests/peers/vesp_service_peer/peer.py): a second implementation of the
// service side of the protocol, in Python over the FlatBuffers runtime,
// written from the message tables and run as its own process by Debian's
// interpreter. It listens on an abstract unix socket, answers the connection
// handshake with the connection's id, pairs the subscription connection that
// an initialize request names, answers every request as scripted and pushes
// samples when told. The driver talks to it over pipes, one line per command.
//
// Unless scripted: no feature offered, operation error 0, an empty display
// name, no devices, no profiles. A request whose answer the peer does not know
// gets an invalid_operation answer; an initialize that names no subscription
// connection of this peer gets operation error 1.
//
// Every request is logged with its frame and what the peer decoded from it,
// so tests see what the library sent. Nothing here sleeps: waits are on the
// pipe with a deadline.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "protocols/velmo_service_protocol/src/service_protocol_parser.h"

namespace kavri_test {

struct VespPeerEvent {
  enum Kind { connected, closed, request, undecodable } kind = request;
  int slot = -1;       // the connection's id (what its handshake answered)
  int mode = 0;        // connected: the mode the client announced
  int process_id = 0;  // connected
  uint32_t tag = 0;         // request: the op_type tag
  uint32_t message_id = 0;  // request
  std::vector<uint8_t> bytes;  // request: the frame; undecodable: the bytes held
  // request: what the peer decoded, texts as written (initialize: client
  // name, subscription id; set current profile: name, first, second value;
  // stream status: started and stopped ids joined by commas; firmware
  // upgrade: 0 or 1; statistics: key, value).
  std::vector<std::string> fields;
};

class VespServicePeer {
 public:
  VespServicePeer();  // a fresh unique socket name
  explicit VespServicePeer(std::string name);
  ~VespServicePeer();
  VespServicePeer(const VespServicePeer&) = delete;
  VespServicePeer& operator=(const VespServicePeer&) = delete;

  // Spawns the peer, replays the script, then has it listen.
  bool start();
  void stop();  // kills the process: its connections drop as in a crash
  bool restart();
  bool running() const { return pid_ > 0; }
  const std::string& error() const { return error_; }
  const std::string& name() const { return name_; }
  std::string url() const { return "kavri-vesp://" + name_; }

  // ---- Script, kept and replayed at every start. Tags are op_type tags of requests.
  bool set_features(uint32_t wire_flags);  // bit n: the flag of field n (1 to 15)
  bool set_operation_error(uint32_t request_tag, uint32_t error);
  bool answer_invalid(uint32_t request_tag);
  bool answer_with_tag(uint32_t request_tag, uint32_t answer_tag);
  bool set_display(const std::string& name, uint32_t first, uint32_t second);
  bool add_device(const std::array<std::string, 6>& texts, uint32_t kind, uint32_t readiness);
  bool add_profile(const std::string& name, uint32_t first, uint32_t second);
  bool set_current_profile(const std::string& name, uint32_t first, uint32_t second);

  // ---- Faults of the running peer, each for one coming command request, in order.
  bool fault_silent();                // no answer
  bool fault_hold();                  // answered right before the next request's answer, in one write
  bool fault_wrong_id(int32_t delta); // the answer carries the request's id + delta
  bool fault_split(size_t offset);    // the answer's bytes from offset on wait for release()
  bool fault_garbage(const std::vector<uint8_t>& bytes);  // these bytes instead of the answer
  bool fault_close();                 // the command connection is closed unanswered
  // A hung service, until answering again: what the peer leaves unanswered
  // from now on (connections it accepts stay open).
  enum class Mute { none, handshakes, requests };
  bool mute(Mute what);

  // ---- Pushes to every paired subscription connection.
  bool push_headpose(int version, const vesp_op_subscription_headpose_t& sample);
  bool push_change(uint64_t device_id, const std::string& text, uint32_t kind, uint32_t readiness);
  bool push_raw(const std::vector<uint8_t>& bytes);
  bool split_next_push(size_t offset);  // the next push's bytes from offset on wait for release()
  bool release();  // writes every held rest
  bool close_all();

  // ---- Log, of this and earlier peer processes.
  std::vector<VespPeerEvent> events();
  std::vector<VespPeerEvent> requests();
  bool wait_for(const std::function<bool(const std::vector<VespPeerEvent>&)>& done, int timeout_ms = 10000);
  bool wait_for_requests(size_t count, int timeout_ms = 10000);
  void clear_events() { events_.clear(); }

  static std::string hex(const std::string& text);

 private:
  bool command(const std::string& line);
  bool script(const std::string& line);
  // Reads lines for up to timeout_ms (0: what is there); a reply line ends it.
  bool read_lines(int timeout_ms, bool until_reply, std::string* reply);
  void take_event(const std::string& line);

  std::string name_;
  pid_t pid_ = -1;
  int to_peer_ = -1;
  int from_peer_ = -1;
  std::string inbox_;
  std::string error_;
  std::vector<std::string> script_;
  std::vector<VespPeerEvent> events_;
};

}  // namespace kavri_test
