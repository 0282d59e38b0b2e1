// The legacy tracker peer's timed work and its time-sync channel: streams
// started by subscriptions, the device clock, and the time-stamp answers on
// local time-sync connections and on UDP 4457.
#include <sys/socket.h>

#include <algorithm>

#include "tests/peers/legacy_tracker_peer/packages.h"
#include "tests/peers/legacy_tracker_peer/tracker_peer.h"

namespace kavri_test {

namespace {

constexpr uint32_t kSubscribe = 1220;
constexpr uint32_t kUnsubscribe = 1230;
constexpr size_t kErrorWordOffset = 16;

// Reads the four bytes with the highest first: 0, 0, 2, 1 give 2 * 256 + 1 = 513. A package
// shorter than a header gives ~0u, so that an empty answer doesn't pass for the success value 0.
uint32_t error_word_of(const std::vector<uint8_t>& package) {
  if (package.size() < WPK_HEADER_SIZE) return ~0u;
  uint32_t word = 0;
  for (size_t i = 0; i < 4; ++i) word = word << 8 | package[kErrorWordOffset + i];
  return word;
}

}  // namespace

std::vector<uint8_t> TrackerPeer::after_answer(const Connection& connection, const LegacyRequest& request,
                                               const std::vector<uint8_t>& answer) {
  // A stream starts only when the answer itself reports success, so a scripted error leaves the
  // client without one. An unsubscribe takes effect whatever its answer says.
  if (request.message_id == kSubscribe && error_word_of(answer) == 0)
    return streams_.subscribe(connection.id, request.payload, monotonic_us());
  if (request.message_id == kUnsubscribe) streams_.unsubscribe(connection.id, request.payload);
  return {};
}

void TrackerPeer::on_timesync_bytes(Connection& connection, const uint8_t* data, size_t length) {
  // Treated like an unknown mode: the descriptor is reset directly and the log shows refused, not
  // disconnected.
  if (timesync_.refusing()) {
    connection.fd.reset();
    streams_.drop(connection.id);
    log(event_of(LegacyPeerEventKind::refused, connection));
    return;
  }
  // Requests are 18 bytes; a stream socket may join several.
  const int32_t id = connection.id;
  const uint32_t mode = connection.mode;
  // Steps through joined requests: 36 bytes are handled at 0 and 18. The last piece may be short,
  // as 30 bytes give one of 18 and one of 12, and a remainder under 8 bytes ends the loop. A
  // length of 0, when the mode byte came alone, does nothing.
  for (size_t at = 0; at + 8 <= length; at += 18) {
    TimesyncChannel::Destination from;
    from.connection = id;
    const int64_t now = monotonic_us();
    // The request is judged with both clocks, the device's reading and the host time it was
    // computed from, so both must come from the same `now`. Only a request that on_request accepts
    // is logged.
    if (timesync_.on_request(from, data + at, std::min<size_t>(18, length - at), streams_.clock().at(now), now,
                             [this](const TimesyncChannel::Destination& to, const std::vector<uint8_t>& bytes) {
                               send_timesync(to, bytes);
                             })) {
      LegacyLoggedEvent event;
      event.kind = LegacyPeerEventKind::timesync_request;
      event.connection = id;
      event.mode = mode;
      event.bytes.assign(data + at, data + std::min(length, at + 18));
      log(std::move(event));
    }
  }
}

void TrackerPeer::on_timesync_datagram() {
  uint8_t datagram[64];
  TimesyncChannel::Destination from;
  socklen_t size = sizeof from.sender;
  // Takes one datagram per call; if more are waiting, the next poll returns at once. The sender's
  // address is kept in `from`, because UDP has no connection to answer on.
  const ssize_t got = recvfrom(udp_socket_.get(), datagram, sizeof datagram, MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from.sender), &size);
  // While refusing, a datagram is read and dropped without an event.
  if (got < 0 || timesync_.refusing()) return;
  const int64_t now = monotonic_us();
  if (!timesync_.on_request(from, datagram, static_cast<size_t>(got), streams_.clock().at(now), now,
                            [this](const TimesyncChannel::Destination& to, const std::vector<uint8_t>& bytes) {
                              send_timesync(to, bytes);
                            }))
    return;
  LegacyLoggedEvent event;
  event.kind = LegacyPeerEventKind::timesync_request;
  event.mode = 3;
  event.tcp = 1;
  event.bytes.assign(datagram, datagram + got);
  log(std::move(event));
}

// A negative connection means the UDP socket and the stored sender address, any other a local
// connection. Only an answer that was sent in full is logged.
void TrackerPeer::send_timesync(const TimesyncChannel::Destination& to, const std::vector<uint8_t>& bytes) {
  bool sent = false;
  if (to.connection < 0) {
    sent = udp_socket_.valid() && sendto(udp_socket_.get(), bytes.data(), bytes.size(), 0,
                                         reinterpret_cast<const sockaddr*>(&to.sender), sizeof to.sender) ==
                                      static_cast<ssize_t>(bytes.size());
  } else {
    // Looked up by id because answers may be due later than their request, and the connection may
    // have closed by then; nothing is sent or logged in that case.
    for (Connection& connection : connections_)
      if (connection.id == to.connection && connection.fd.valid()) sent = write(connection, bytes);
  }
  if (!sent) return;
  LegacyLoggedEvent event;
  event.kind = LegacyPeerEventKind::timesync_answered;
  event.connection = to.connection;
  event.mode = 3;
  event.bytes = bytes;
  log(std::move(event));
}

int64_t TrackerPeer::next_due_us() const {
  int64_t due = events_wait_.active ? events_wait_.deadline_us : -1;
  // Picks the earliest of the three, skipping the negative ones: an events deadline at 500, no
  // stream and a time-sync answer at 300 give 300. If all are negative, the result is -1 and run
  // waits without a timeout.
  for (const int64_t other : {streams_.next_due_us(), timesync_.next_due_us()})
    if (other >= 0 && (due < 0 || other < due)) due = other;
  return due;
}

void TrackerPeer::on_due(int64_t now_us) {
  // Answers the driver even though fewer events than wanted were logged, and clears the wait, so
  // its deadline no longer wakes the loop.
  if (events_wait_.active && now_us >= events_wait_.deadline_us) send_events_if_due(true);
  // The result tells the streams whether the bytes went out; it is false when the write failed and
  // also when no open connection has the id.
  streams_.on_due(now_us, [this](int32_t id, const std::vector<uint8_t>& bytes) {
    for (Connection& connection : connections_)
      if (connection.id == id && connection.fd.valid()) return write(connection, bytes);
    return false;
  });
  timesync_.on_due(now_us, [this](const TimesyncChannel::Destination& to, const std::vector<uint8_t>& bytes) {
    send_timesync(to, bytes);
  });
}

// False covers both an id that isn't handled here and a body that didn't parse. No reply has been
// sent then, so handle_control sends the error and the driver still gets exactly one.
bool TrackerPeer::handle_streams_control(uint32_t id, control::ControlReader& reader) {
  switch (id) {
    case control::kLegacyStreamScript: {
      const LegacyStreamScript script = read_stream_script(reader);
      if (!reader.ok()) return false;
      streams_.script(script);
      reply(0);
      return true;
    }
    case control::kLegacyDeviceClock: {
      const DeviceClock clock = read_device_clock(reader);
      if (!reader.ok()) return false;
      // The time-sync handlers read this same clock through streams_.clock().
      streams_.set_clock(clock);
      reply(0);
      return true;
    }
    case control::kLegacyTimesyncFault: {
      const LegacyTimesyncFault fault = read_timesync_fault(reader);
      if (!reader.ok()) return false;
      // Set before refusing() is asked, so that the socket follows the new fault and not the
      // previous one.
      timesync_.set_fault(fault);
      // A refused UDP channel: the port is closed, so the client's datagrams
      // are answered by the host as for any closed port.
      if (timesync_.refusing())
        udp_socket_.reset();
      else if (!tcp_address_.empty() && !udp_socket_.valid())
        udp_socket_ = raw_udp_bind_at(tcp_address_, 4457);
      reply(0);
      return true;
    }
    default: return false;
  }
}

}  // namespace kavri_test
