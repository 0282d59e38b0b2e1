/*
 * Plays a tracker for tests from a single poll loop that a driver steers through a control
 * descriptor. Client bytes go from read_from, which settles the connection's mode, into a
 * per-connection buffer; handle_requests cuts whole packages out of it, and answer sends the
 * responder's package, bent by a scripted fault if one matches. These steps log events, which the
 * driver fetches later with kGetEvents. The order is start, then run; clients can connect only
 * once a kListen message has led to serve.
 */
#include "tests/peers/legacy_tracker_peer/tracker_peer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "tests/peers/legacy_tracker_peer/packages.h"

namespace kavri_test {

namespace {

constexpr uint32_t kGazeMessage = 1280;
constexpr uint32_t kModeMain = 1;
constexpr uint32_t kModeTimesync = 3;
constexpr uint32_t kOtherIdDistance = 1000;

}  // namespace

// Leaves host_time_us to log and the payload bytes to the caller.
LegacyLoggedEvent TrackerPeer::event_of(LegacyPeerEventKind kind, const Connection& connection, uint32_t transaction_id,
                                        uint32_t message_id) {
  LegacyLoggedEvent event;
  event.kind = kind;
  event.connection = connection.id;
  event.mode = connection.mode;
  event.tcp = connection.tcp ? 1 : 0;
  event.transaction_id = transaction_id;
  event.message_id = message_id;
  return event;
}

TrackerPeer::TrackerPeer(std::string id, int control_fd, std::string tcp_address)
    : id_(std::move(id)), control_fd_(control_fd), tcp_address_(std::move(tcp_address)) {}

bool TrackerPeer::listen() {
  // Without an id the tracker is reached over TCP only, as one that only an
  // announcement names.
  if (!id_.empty()) {
    unix_listener_ = raw_unix_listen("KAVRI-" + id_, 16);
    if (!unix_listener_.valid()) return false;
  }
  // With no TCP address the result rests on the id alone, so a peer with neither reports failure
  // instead of listening nowhere.
  if (tcp_address_.empty()) return !id_.empty();
  tcp_listener_ = raw_tcp_listen_at(tcp_address_, 4455, 16);
  return tcp_listener_.valid();
}

// Accepted connections and the UDP socket stay open; only new connections are turned away.
void TrackerPeer::stop_listening() {
  unix_listener_.reset();
  tcp_listener_.reset();
}

bool TrackerPeer::start() {
  // PeerProcess::spawn waits for this message before it returns, so the driver can send commands
  // as soon as it has a peer.
  return control::send_message(control_fd_, control::ControlWriter(control::kReady).i32(getpid()).body());
}

// Once the driver has replayed its scripts: a client that connected sooner
// (a library's local browser polls for the socket) would meet the tracker
// with its default answers.
bool TrackerPeer::serve(std::string* error) {
  if (unix_listener_.valid() || tcp_listener_.valid()) {
    *error = "already listening";
    return false;
  }
  if (!listen()) {
    *error = "cannot listen on KAVRI-" + id_ + (tcp_address_.empty() ? "" : " or " + tcp_address_ + ":4455");
    return false;
  }
  if (!tcp_address_.empty()) {
    udp_socket_ = raw_udp_bind_at(tcp_address_, 4457);
    if (!udp_socket_.valid()) {
      *error = "cannot bind " + tcp_address_ + ":4457";
      return false;
    }
  }
  return true;
}

// The time stamp is taken here, so events_ is ordered by the moment of logging. The new event may
// be the one a pending kGetEvents waits for, hence the check right after it is stored.
void TrackerPeer::log(LegacyLoggedEvent event) {
  event.host_time_us = monotonic_us();
  events_.push_back(std::move(event));
  send_events_if_due(false);
}

void TrackerPeer::run() {
  for (;;) {
    // Rebuilt in each round, because control messages, accepts and closes change the set of
    // descriptors.
    std::vector<pollfd> entries{{control_fd_, POLLIN, 0}};
    const size_t fixed = 4;
    // poll ignores an entry with descriptor -1 and clears its revents. Closed listeners therefore
    // keep their places, and the indexes 1 to 3 below and `fixed` hold in either case.
    entries.push_back({unix_listener_.valid() ? unix_listener_.get() : -1, POLLIN, 0});
    entries.push_back({tcp_listener_.valid() ? tcp_listener_.get() : -1, POLLIN, 0});
    entries.push_back({udp_socket_.valid() ? udp_socket_.get() : -1, POLLIN, 0});
    for (const Connection& connection : connections_) entries.push_back({connection.fd.get(), POLLIN, 0});
    const int64_t due = next_due_us();
    // Rounded up to whole milliseconds: 1500 us left give (1500 + 999) / 1000 = 2 ms. Rounding
    // down would turn the last fraction of a millisecond into a busy loop of zero timeouts. A
    // moment already past gives 0, and nothing due (-1) waits without limit.
    const int timeout_ms = due < 0 ? -1 : static_cast<int>(std::max<int64_t>(0, (due - monotonic_us() + 999) / 1000));
    const int ready = poll(entries.data(), entries.size(), timeout_ms);
    if (ready < 0 && errno != EINTR) return;
    // Timed work runs after a timeout or an interrupted poll as well, so it comes before the
    // `ready` check.
    on_due(monotonic_us());
    if (ready <= 0) continue;
    if (entries[0].revents && !handle_control()) return;
    // The listener is checked again because the control message handled just above may have closed
    // it; the same goes for the TCP listener and the UDP socket.
    if (entries[1].revents && unix_listener_.valid()) accept_from(unix_listener_.get(), false);
    if (entries[2].revents && tcp_listener_.valid()) accept_from(tcp_listener_.get(), true);
    if (entries[3].revents && udp_socket_.valid()) on_timesync_datagram();
    for (size_t i = fixed; i < entries.size(); ++i) {
      if (!entries[i].revents) continue;
      // Looked up by descriptor, not by index: since the entries were built, accept_from may have
      // appended connections and other handlers may have closed some.
      for (Connection& connection : connections_)
        if (connection.fd.get() == entries[i].fd) read_from(connection);
    }
    // The only place that removes connections. Closing one merely invalidates its descriptor, so
    // the references and loops over connections_ in the handlers stay valid until the round is
    // over.
    connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                      [](const Connection& connection) { return !connection.fd.valid(); }),
                       connections_.end());
    send_events_if_due(false);
  }
}

void TrackerPeer::accept_from(int listener, bool tcp) {
  Fd fd(accept(listener, nullptr, nullptr));
  if (!fd.valid()) return;
  Connection connection;
  connection.fd = std::move(fd);
  // Ids count up and are not reused, so events and streams of a closed connection can't be
  // mistaken for those of a later one.
  connection.id = next_connection_++;
  connection.tcp = tcp;
  // qev-tcp speaks no handshake: its port says the mode.
  if (tcp) {
    // A local connection keeps mode 0 instead, and its connected event waits for the first byte in
    // read_from.
    connection.mode = kModeMain;
    log(event_of(LegacyPeerEventKind::connected, connection));
  }
  connections_.push_back(std::move(connection));
}

void TrackerPeer::close_connection(Connection& connection) {
  // Makes a second close a no-op, so one connection logs a single disconnected event even if a
  // failed write and a control message both close it.
  if (!connection.fd.valid()) return;
  connection.fd.reset();
  streams_.drop(connection.id);
  log(event_of(LegacyPeerEventKind::disconnected, connection));
}

void TrackerPeer::read_from(Connection& connection) {
  uint8_t chunk[4096];
  // MSG_DONTWAIT keeps a wakeup without data from stalling the whole loop; EAGAIN then leaves the
  // connection as it was.
  const ssize_t got = recv(connection.fd.get(), chunk, sizeof chunk, MSG_DONTWAIT);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
  // 0 means the client closed its end; other errors end the connection the same way.
  if (got <= 0) {
    close_connection(connection);
    return;
  }
  size_t used = 0;
  // The first byte of a local connection names its channel and isn't part of a package. Whatever
  // came with it in the same read is handled below from chunk + 1.
  if (connection.mode == 0) {
    connection.mode = chunk[0];
    used = 1;
    if (connection.mode != kModeMain && connection.mode != kModeTimesync) {
      // Reset directly and not through close_connection, so that the log shows refused alone,
      // without a disconnected event.
      connection.fd.reset();
      log(event_of(LegacyPeerEventKind::refused, connection));
      return;
    }
    log(event_of(LegacyPeerEventKind::connected, connection));
  }
  if (connection.mode == kModeTimesync) {
    on_timesync_bytes(connection, chunk + used, static_cast<size_t>(got) - used);
    return;
  }
  connection.input.insert(connection.input.end(), chunk + used, chunk + got);
  handle_requests(connection);
}

void TrackerPeer::handle_requests(Connection& connection) {
  // One read may bring several packages or part of one. Whole ones are answered in order and a
  // partial one stays in the buffer for the next read. The descriptor is checked in each round
  // because answer may close the connection.
  while (connection.fd.valid() && connection.input.size() >= WPK_HEADER_SIZE) {
    wpk_header_t header{};
    if (wpk_get_header_from_raw_buffer(&header, connection.input.data(), WPK_HEADER_SIZE) != 0) {
      close_connection(connection);
      return;
    }
    const size_t whole = WPK_HEADER_SIZE + static_cast<size_t>(header.payload_length);
    if (connection.input.size() < whole) return;
    // The payload is copied out before the erase below, which would overwrite the bytes it came
    // from.
    LegacyRequest request{header.transaction_id,
                          header.message_id,
                          {connection.input.begin() + WPK_HEADER_SIZE, connection.input.begin() + whole}};
    connection.input.erase(connection.input.begin(), connection.input.begin() + whole);
    ++connection.requests;
    LegacyLoggedEvent event =
        event_of(LegacyPeerEventKind::request, connection, request.transaction_id, request.message_id);
    event.bytes = request.payload;
    // Logged before answering, so a request is on record even when its fault is silence or close.
    log(std::move(event));
    answer(connection, request);
  }
}

// The first fault that matches decides, and a negative message_id matches any request. With skip 1
// and times 2, the first matching request goes unharmed, the next two get the fault, and the
// second of those removes it. A times of 0 isn't counted down, so that fault stays until
// kLegacyClearFaults. The caller gets a copy in `storage`, as the entry itself may be erased here.
const LegacyFault* TrackerPeer::take_fault(uint32_t message_id, LegacyFault* storage) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->message_id >= 0 && static_cast<uint32_t>(it->message_id) != message_id) continue;
    if (it->skip > 0) {
      --it->skip;
      // A skipped request ends the search, so later faults in the list don't get a turn at it.
      return nullptr;
    }
    *storage = *it;
    if (it->times == 1)
      faults_.erase(it);
    else if (it->times > 1)
      --it->times;
    return storage;
  }
  return nullptr;
}

void TrackerPeer::answer(Connection& connection, const LegacyRequest& request) {
  const uint32_t transaction_id = request.transaction_id;
  const uint32_t message_id = request.message_id;
  LegacyFault storage;
  const LegacyFault* fault = take_fault(message_id, &storage);
  // Without a fault the action is a value that the switch below handles in its default branch,
  // leaving the answer as it is.
  const LegacyFaultAction action = fault ? fault->action : static_cast<LegacyFaultAction>(~0u);
  std::vector<std::vector<uint8_t>> notifications;
  // Asked before the fault applies, so the responder also processes requests whose answer is then
  // dropped or held.
  std::vector<uint8_t> package = responder_.answer(request, &notifications);
  std::vector<uint8_t> before;
  // The device's notifications precede the answer, as a tracker's do.
  if (action != LegacyFaultAction::silence && action != LegacyFaultAction::close) {
    for (const auto& notification : notifications)
      if (!write(connection, notification)) return;
  }
  switch (action) {
    case LegacyFaultAction::silence: return;
    case LegacyFaultAction::close: close_connection(connection); return;
    // Returns before after_answer and the answered event; the package goes out unchanged on
    // kLegacyReleaseHeld.
    case LegacyFaultAction::hold: connection.held.push_back(std::move(package)); return;
    case LegacyFaultAction::other_id_first:
      // A response to a request nobody made: for transaction 7 the client first sees 1007, then
      // its own answer.
      before = legacy_package(kPackageResponse, transaction_id + kOtherIdDistance, message_id);
      break;
    case LegacyFaultAction::stream_first:
      before = legacy_package(kPackageStream, transaction_id, kGazeMessage, 0, LegacyPayload().row(0));
      break;
    case LegacyFaultAction::malformed_first:
      before = malformed_package(kPackageStream, transaction_id, kGazeMessage);
      break;
    case LegacyFaultAction::malformed: package = malformed_package(kPackageResponse, transaction_id, message_id); break;
    case LegacyFaultAction::joined:
      before = legacy_package(kPackageResponse, transaction_id + kOtherIdDistance, message_id);
      // Both packages leave in one write, so the client may receive them in a single read.
      before.insert(before.end(), package.begin(), package.end());
      package.clear();
      break;
    default: break;
  }
  const bool one_byte = action == LegacyFaultAction::one_byte_writes;
  if (!before.empty() && !write(connection, before)) return;
  // `package` stays apart from what is written, because the event below records the answer without
  // the stream packages behind it.
  std::vector<uint8_t> written = package;
  const std::vector<uint8_t> behind = after_answer(connection, request, package);
  written.insert(written.end(), behind.begin(), behind.end());
  if (!written.empty() && !write(connection, written, one_byte)) return;
  LegacyLoggedEvent event = event_of(LegacyPeerEventKind::answered, connection, transaction_id, message_id);
  for (const auto& notification : notifications)
    event.bytes.insert(event.bytes.end(), notification.begin(), notification.end());
  event.bytes.insert(event.bytes.end(), before.begin(), before.end());
  event.bytes.insert(event.bytes.end(), package.begin(), package.end());
  log(std::move(event));
}

// On failure the connection is already closed when this returns false, so callers stop using it.
// Byte-wise sending makes one send per byte, to exercise a client that reads partial packages.
bool TrackerPeer::write(Connection& connection, const std::vector<uint8_t>& bytes, bool one_byte_at_a_time) {
  if (!one_byte_at_a_time) {
    if (raw_send_all(connection.fd.get(), bytes.data(), bytes.size())) return true;
    close_connection(connection);
    return false;
  }
  for (const uint8_t byte : bytes) {
    if (!raw_send_all(connection.fd.get(), &byte, 1)) {
      close_connection(connection);
      return false;
    }
  }
  return true;
}

// Status 0 means success; PeerProcess::request turns any other into an error with this text.
void TrackerPeer::reply(uint32_t status, const std::string& text) {
  control::send_message(control_fd_, control::ControlWriter(control::kReply).u32(status).text(text).body());
}

void TrackerPeer::send_events_if_due(bool timed_out) {
  if (!events_wait_.active) return;
  // `wanted` counts all events since the start, not those past `first`: first 3 and wanted 5 wait
  // until five are logged, then send the last two. When the deadline passes, whatever is there
  // goes out.
  if (events_.size() < events_wait_.wanted && !timed_out && monotonic_us() < events_wait_.deadline_us) return;
  events_wait_.active = false;
  // A `first` past the end is cut to the size, so the message carries the total and zero events.
  const uint32_t first = std::min<uint32_t>(events_wait_.first, static_cast<uint32_t>(events_.size()));
  control::ControlWriter message(control::kEvents);
  message.u32(static_cast<uint32_t>(events_.size())).u32(static_cast<uint32_t>(events_.size() - first));
  for (size_t i = first; i < events_.size(); ++i) write_event(message, events_[i]);
  control::send_message(control_fd_, message.body());
}

// Returns false only when no message could be received, which ends run. A malformed or unknown
// message breaks out of the switch to the error reply at the end, and the peer lives on.
bool TrackerPeer::handle_control() {
  std::vector<uint8_t> body;
  if (!control::receive_message(control_fd_, &body, 10000)) return false;
  control::ControlReader reader(body);
  const uint32_t id = reader.u32();
  switch (id) {
    case control::kGetEvents: {
      events_wait_.first = reader.u32();
      events_wait_.wanted = reader.u32();
      // The driver sends milliseconds: 250 become 250000 us from now. The answer is a kEvents
      // message, sent at once or later from log, on_due or run.
      events_wait_.deadline_us = monotonic_us() + static_cast<int64_t>(reader.i32()) * 1000;
      events_wait_.active = true;
      send_events_if_due(false);
      return true;
    }
    case control::kLegacyScriptAnswer: {
      const uint32_t message_id = reader.u32();
      ScriptedAnswer scripted;
      scripted.error_word = reader.u32();
      scripted.payload = reader.bytes();
      if (!reader.ok()) break;
      responder_.set_answer(message_id, std::move(scripted));
      reply(0);
      return true;
    }
    case control::kLegacyDeviceValue: {
      const uint32_t message_id = reader.u32();
      std::vector<uint8_t> payload = reader.bytes();
      if (!reader.ok()) break;
      std::vector<std::vector<uint8_t>> notifications;
      responder_.device().set_value(message_id, std::move(payload), &notifications);
      for (Connection& connection : connections_)
        if (connection.fd.valid() && connection.mode == kModeMain)
          for (const auto& notification : notifications) write(connection, notification);
      reply(0);
      return true;
    }
    case control::kLegacyDeviceNotifications:
      responder_.device().set_notifications(reader.u32() == 1);
      reply(0);
      return true;
    case control::kListen: {
      std::string error;
      const bool serving = serve(&error);
      reply(serving ? 0 : 1, error);
      return true;
    }
    case control::kLegacyScriptVersion:
      responder_.set_version(reader.u32());
      reply(0);
      return true;
    case control::kLegacyAddFault:
      faults_.push_back(read_legacy_fault(reader));
      reply(reader.ok() ? 0 : 1, reader.ok() ? "" : "bad fault");
      return true;
    case control::kLegacyClearFaults:
      faults_.clear();
      reply(0);
      return true;
    case control::kLegacyReleaseHeld: {
      bool any = false;
      for (Connection& connection : connections_) {
        std::vector<std::vector<uint8_t>> held;
        // Emptied before sending, so no held package can go out twice.
        held.swap(connection.held);
        for (const auto& package : held) {
          any = true;
          if (connection.fd.valid()) write(connection, package);
        }
      }
      reply(any ? 0 : 1, any ? "" : "nothing held");
      return true;
    }
    case control::kLegacySendRaw: {
      const std::vector<uint8_t> bytes = reader.bytes();
      const bool one_byte = reader.u32() == 1;
      bool any = false;
      for (Connection& connection : connections_) {
        if (!connection.fd.valid() || connection.mode != kModeMain) continue;
        // write stands first so that it runs for each main connection; the other way round, `||`
        // would stop after the first success.
        any = write(connection, bytes, one_byte) || any;
      }
      reply(any ? 0 : 1, any ? "" : "no main connection");
      return true;
    }
    case control::kLegacyCloseConnections:
      for (Connection& connection : connections_) close_connection(connection);
      reply(0);
      return true;
    case control::kLegacyRefuseConnections:
      // Refusing closes the listeners but leaves established connections alone. Ending it listens
      // again only if neither listener is open.
      refusing_ = reader.u32() == 1;
      if (refusing_)
        stop_listening();
      else if (!unix_listener_.valid() && !tcp_listener_.valid() && !listen()) {
        reply(1, "cannot listen again");
        return true;
      }
      reply(0);
      return true;
    default:
      // Also false for a stream message that didn't parse, which then gets the error reply below.
      if (handle_streams_control(id, reader)) return true;
      break;
  }
  reply(1, "unknown or malformed control message");
  return true;
}

}  // namespace kavri_test
