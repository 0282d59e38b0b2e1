/*
 * Drives a simulated tracker in a child process by sending it control messages and pulling its log
 * back. Setters such as set_answer go through remember_and_send, which keeps the latest message
 * per key in script_; start() replays script_ before it lets the new process listen. Faults, raw
 * bytes and connection commands go straight to the process and are not kept. The log arrives
 * through fetch_events, which appends to events_ and advances fetched_, the position in the
 * current process's log.
 */
#include "tests/peers/legacy_tracker_peer.h"

#include <unistd.h>

#include <atomic>

#include "tests/peers/control_protocol.h"
#include "tests/peers/prp_service_peer/device_clock.h"
#include "tests/support/unique_names.h"

namespace kavri_test {

namespace {

// 127.<pid>.<n>, never 127.0.0.1: the discovery tests bind that one's 4455.
std::string fresh_loopback_address() {
  static std::atomic<uint32_t> counter{0};
  const uint32_t n = counter++;
  const uint32_t pid = static_cast<uint32_t>(getpid());
  // The pid separates test processes, and n the peers within one. Pid 12345 gives 12345 % 150 = 45
  // and 12345 / 150 = 82, so its first peer gets 127.145.82.2. The last part runs from 2 to 251,
  // so the 251st peer of a process gets the first one's address again.
  return "127." + std::to_string(100 + pid % 150) + "." + std::to_string((pid / 150) % 256) + "." +
         std::to_string(2 + n % 250);
}

// The detail takes the low 20 bits and the control message those above, so an answer and a device
// value for the same message id keep separate entries in script_.
uint32_t script_key(uint32_t message, uint32_t detail) { return message << 20 | (detail & 0xfffff); }

}  // namespace

LegacyTrackerPeer::LegacyTrackerPeer() : id_(unique_name("legacy-")), address_(fresh_loopback_address()) {}

bool LegacyTrackerPeer::start() {
  // The id is withheld only when TCP is on and the unix socket is off; with both off it is still
  // passed.
  std::vector<std::string> arguments{unix_ || !tcp_ ? id_ : std::string()};
  if (tcp_) arguments.push_back(address_);
  if (!process_.spawn(KAVRI_LEGACY_TRACKER_PEER_PATH, arguments)) return false;
  ++instance_;
  // Positions count within one process's log, so they restart here, while events_ keeps what
  // earlier instances logged.
  fetched_ = 0;
  // The peer listens only once it is the scripted tracker.
  for (const auto& entry : script_) {
    if (!process_.request(entry.second)) {
      process_.kill();
      return false;
    }
  }
  if (!process_.request(control::ControlWriter(control::kListen).body())) {
    process_.kill();
    return false;
  }
  return true;
}

void LegacyTrackerPeer::stop() {
  if (!running()) return;
  // What was not read is lost with the process. A failed fetch does not hold up the kill.
  fetch_events(0, 0);
  process_.kill();
}

bool LegacyTrackerPeer::restart() {
  stop();
  return start();
}

bool LegacyTrackerPeer::remember_and_send(uint32_t key, const std::vector<uint8_t>& message) {
  bool replaced = false;
  for (auto& entry : script_) {
    if (entry.first == key) {
      // Replaced in place, so a replay keeps the order in which the keys were first set.
      entry.second = message;
      replaced = true;
    }
  }
  if (!replaced) script_.emplace_back(key, message);
  // Without a running process, storing alone counts as success. A message the running peer refuses
  // stays in script_ too and is sent again at the next start.
  return !running() || process_.request(message);
}

bool LegacyTrackerPeer::set_answer(uint32_t message_id, uint32_t error_word, const LegacyPayload& payload) {
  return set_answer_bytes(message_id, error_word, payload.bytes());
}

bool LegacyTrackerPeer::set_answer_bytes(uint32_t message_id, uint32_t error_word,
                                         const std::vector<uint8_t>& payload) {
  control::ControlWriter message(control::kLegacyScriptAnswer);
  message.u32(message_id).u32(error_word).bytes(payload);
  return remember_and_send(script_key(control::kLegacyScriptAnswer, message_id), message.body());
}

bool LegacyTrackerPeer::set_version(uint32_t version) {
  return remember_and_send(script_key(control::kLegacyScriptVersion, 0),
                           control::ControlWriter(control::kLegacyScriptVersion).u32(version).body());
}

bool LegacyTrackerPeer::set_device_value(uint32_t message_id, const LegacyPayload& payload) {
  control::ControlWriter message(control::kLegacyDeviceValue);
  message.u32(message_id).bytes(payload.bytes());
  return remember_and_send(script_key(control::kLegacyDeviceValue, message_id), message.body());
}

bool LegacyTrackerPeer::set_notifications(bool on) {
  return remember_and_send(script_key(control::kLegacyDeviceNotifications, 0),
                           control::ControlWriter(control::kLegacyDeviceNotifications).u32(on).body());
}

bool LegacyTrackerPeer::add_fault(const LegacyFault& fault) {
  control::ControlWriter message(control::kLegacyAddFault);
  write_fault(message, fault);
  return process_.request(message.body());
}

bool LegacyTrackerPeer::clear_faults() {
  return process_.request(control::ControlWriter(control::kLegacyClearFaults).body());
}

bool LegacyTrackerPeer::release_held() {
  return process_.request(control::ControlWriter(control::kLegacyReleaseHeld).body());
}

bool LegacyTrackerPeer::send_raw(const std::vector<uint8_t>& bytes, bool one_byte_writes) {
  return process_.request(control::ControlWriter(control::kLegacySendRaw).bytes(bytes).u32(one_byte_writes).body());
}

bool LegacyTrackerPeer::close_connections() {
  return process_.request(control::ControlWriter(control::kLegacyCloseConnections).body());
}

bool LegacyTrackerPeer::refuse_connections(bool refuse) {
  return process_.request(control::ControlWriter(control::kLegacyRefuseConnections).u32(refuse).body());
}

bool LegacyTrackerPeer::fetch_events(uint32_t wanted_total, int timeout_ms) {
  std::vector<uint8_t> reply;
  control::ControlWriter request(control::kGetEvents);
  request.u32(static_cast<uint32_t>(fetched_)).u32(wanted_total).i32(timeout_ms);
  // The peer may use up the whole timeout before it replies, so the exchange allows that plus the
  // usual reply deadline.
  if (!process_.exchange(request.body(), &reply, timeout_ms + PeerProcess::kReplyDeadlineMs)) return false;
  control::ControlReader reader(reply);
  const uint32_t id = reader.u32();
  reader.u32();  // total
  const uint32_t count = reader.u32();
  if (!reader.ok() || id != control::kEvents) return false;
  for (uint32_t i = 0; i < count; ++i) {
    LegacyPeerEvent event;
    static_cast<LegacyLoggedEvent&>(event) = read_legacy_event(reader);
    if (!reader.ok()) return false;
    event.instance = instance_;
    events_.push_back(std::move(event));
  }
  fetched_ += count;
  return true;
}

std::vector<LegacyPeerEvent> LegacyTrackerPeer::events() {
  if (running()) fetch_events(0, 0);
  return events_;
}

std::vector<LegacyPeerEvent> LegacyTrackerPeer::requests() {
  std::vector<LegacyPeerEvent> found;
  // events() returns a copy, so moving out of it leaves events_ intact.
  for (LegacyPeerEvent& event : events())
    if (event.kind == LegacyPeerEventKind::request) found.push_back(std::move(event));
  return found;
}

bool LegacyTrackerPeer::wait_for(const std::function<bool(const std::vector<LegacyPeerEvent>&)>& done, int timeout_ms) {
  const int64_t deadline = monotonic_us() + static_cast<int64_t>(timeout_ms) * 1000;
  if (running()) fetch_events(0, 0);
  for (;;) {
    if (done(events_)) return true;
    const int64_t left_ms = (deadline - monotonic_us()) / 1000;
    if (left_ms <= 0 || !running()) return false;
    // With 5 events fetched this asks for a total of 6, so each round waits for something new.
    // When the fetch fails, the events read so far decide the result.
    if (!fetch_events(static_cast<uint32_t>(fetched_ + 1), static_cast<int>(left_ms))) return done(events_);
  }
}

bool LegacyTrackerPeer::wait_for_event(LegacyPeerEventKind kind, size_t count, int timeout_ms) {
  return wait_for(
      [&](const std::vector<LegacyPeerEvent>& events) {
        size_t seen = 0;
        for (const LegacyPeerEvent& event : events) seen += event.kind == kind;
        // Counts the whole kept log, not just arrivals during the wait: with one request already
        // logged, a count of 2 needs one more.
        return seen >= count;
      },
      timeout_ms);
}

bool LegacyTrackerPeer::wait_for_requests(size_t count, int timeout_ms) {
  return wait_for_event(LegacyPeerEventKind::request, count, timeout_ms);
}

void LegacyTrackerPeer::clear_events() {
  // Events the peer has already logged are pulled in first, or a later fetch would bring them
  // back. fetched_ is not reset, because it is a position in the peer's log and not the size of
  // events_.
  if (running()) fetch_events(0, 0);
  events_.clear();
}

}  // namespace kavri_test
