/*
 * Drives a service peer that runs as a child process, by exchanging control messages with it.
 * Setters encode their values into messages kept in script_ under a key and forward them at once
 * if the peer is running. start() spawns the process, replays script_ and only then tells it to
 * listen, while packages and faults go to the current process and are not kept. In the other
 * direction, fetch_events pulls the peer's log in batches into events_, with fetched_ as the read
 * position within the current process's log. The waiting and query methods all work on events_,
 * which outlives restarts.
 */
#include "tests/peers/prp_service_peer.h"

#include <cstring>
#include <memory>

#include "protocols/platform_runtime_protocol/src/prp_deserialize.h"
#include "protocols/platform_runtime_protocol/src/prp_serialize.h"
#include "tests/peers/control_protocol.h"
#include "tests/peers/peer_process.h"
#include "tests/peers/prp_service_peer/default_device.h"
#include "tests/peers/prp_service_peer/device_clock.h"
#include "tests/peers/prp_service_peer/control_records.h"
#include "tests/peers/prp_service_peer/package_writes.h"
#include "tests/peers/prp_service_peer/peer_logging.h"
#include "tests/support/unique_names.h"

namespace kavri_test {

namespace {

// Added to the peer's own waiting time in fetch_events: a 3000 ms wait gets a 13000 ms channel
// deadline, so a peer that uses its full wait is not killed as unresponsive.
constexpr int kReplyDeadlineMs = 10000;

// Doubles the buffer (8192, 16384, ...) only while the codec reports it too small. Any other error
// gives an empty vector, which the script setters take as failure.
std::vector<uint8_t> encode(const prp_message_t& message, int32_t version = PRP_PROTOCOL_VERSION_LATEST) {
  std::vector<uint8_t> frame(8192);
  for (;;) {
    size_t size = 0;
    const prp_error_t result =
        prp_serialize_version(version, &message, frame.size(), frame.data(), &size, quiet_logging());
    if (result == PRP_ERROR_NO_ERROR) {
      frame.resize(size);
      return frame;
    }
    if (result != PRP_ERROR_BUFFER_TOO_SMALL) return {};
    frame.resize(frame.size() * 2);
  }
}

std::unique_ptr<prp_message_t> response(prp_operation_enum_t operation, uint32_t result, uint32_t kind) {
  auto message = std::make_unique<prp_message_t>();
  prp_init_message(message.get());
  message->operation = operation;
  message->result = result;
  message->response_kind = kind;
  return message;
}

// Packs the control message number into the upper 16 bits and the kind into the lower 16: message
// 3 with kind 26 gives 3 × 65536 + 26 = 196634. Kinds that differ only above bit 15 would share a
// key and replace each other.
uint32_t script_key(uint32_t message, uint32_t kind) { return message << 16 | (kind & 0xffff); }

}  // namespace

bool PrpPeerEvent::decode(prp_message_t* message) const {
  size_t consumed = 0;
  // The kind is tested first, so for events other than requests the codec is not run and `message`
  // stays untouched.
  return kind == PrpPeerEventKind::request &&
         prp_deserialize(bytes.data(), bytes.size(), message, &consumed, quiet_logging()) == PRP_ERROR_NO_ERROR;
}

std::optional<PrpDeviceConnectRequest> device_connect_of(const PrpPeerEvent& event) {
  auto message = std::make_unique<prp_message_t>();
  if (!event.decode(message.get()) || message->operation != PRP_OPERATION_ENUM_COMMAND_REQUEST ||
      message->kind != PRP_COMMAND_ENUM_DEVICE_CONNECT) {
    return std::nullopt;
  }
  const prp_command_device_connect_request_t& connect = message->payload.command_request.device_connect;
  PrpDeviceConnectRequest request;
  request.subscription_client_id = connect.subscription_client_id;
  request.client_version = connect.client_version;
  request.process_id = connect.process_id;
  request.field_of_use = connect.field_of_use;
  request.process_name_bytes = connect.process_name.length;
  const auto* characters = static_cast<const uint8_t*>(connect.process_name.data);
  // The length counts bytes, four per character. A length of 10 reads offsets 0 and 4 and ignores
  // the last two bytes; a null data pointer gives an empty name. A zero character ends the name
  // early, while process_name_bytes keeps the announced length.
  for (uint64_t offset = 0; characters && offset + 4 <= connect.process_name.length; offset += 4) {
    char32_t character;
    // Copied rather than read through a cast pointer, because the bytes need not be aligned for
    // char32_t.
    std::memcpy(&character, characters + offset, sizeof character);
    if (character == 0) break;
    request.process_name.push_back(character);
  }
  return request;
}

PrpServicePeer::PrpServicePeer() : PrpServicePeer(unique_name("peer-")) {}

PrpServicePeer::PrpServicePeer(std::string id) : id_(std::move(id)) {}

PrpServicePeer::~PrpServicePeer() { stop(); }

bool PrpServicePeer::start() {
  if (running()) {
    error_ = "already running";
    return false;
  }
  std::vector<std::string> arguments{id_};
  if (alternative_name_) arguments.push_back("--alternative-name");
  if (!process_.spawn(KAVRI_PRP_SERVICE_PEER_PATH, arguments)) {
    error_ = process_.error();
    return false;
  }
  // Starts from -1, so the first spawned process is instance 0. A spawn that succeeds uses up a
  // number even if the script is refused afterwards.
  ++instance_;
  // The new process has a log of its own, so reading begins at its first event; events_ keeps
  // those of earlier instances.
  fetched_ = 0;
  // The peer listens only once it is the scripted device: a client that
  // connected earlier (a library's local browser) would keep the default
  // device for as long as its connection lasts.
  for (const auto& entry : script_) {
    if (!send_script(entry.second)) {
      // error_ already holds a copy of the reason, so it is still there for the caller after the
      // kill.
      kill_process();
      return false;
    }
  }
  // Sent directly and not through remember_and_send: stored in script_, it would be replayed among
  // the script messages instead of after them.
  if (!send_script(control::ControlWriter(control::kListen).body())) {
    kill_process();
    return false;
  }
  error_.clear();
  return true;
}

void PrpServicePeer::stop() {
  if (!running()) return;
  // The log lives in the peer process, so it has to be read before the kill. The result is ignored
  // because the peer is killed either way.
  fetch_events(0, 0);
  kill_process();
}

bool PrpServicePeer::restart() {
  stop();
  return start();
}

void PrpServicePeer::kill_process() { process_.kill(); }

bool PrpServicePeer::exchange(const std::vector<uint8_t>& message, std::vector<uint8_t>* reply, int timeout_ms) {
  if (process_.exchange(message, reply, timeout_ms)) return true;
  error_ = process_.error();
  return false;
}

bool PrpServicePeer::send_script(const std::vector<uint8_t>& message) {
  if (process_.request(message)) return true;
  error_ = process_.error();
  return false;
}

// Stores the message before sending it, so one the running peer refuses still stays in script_ and
// is sent again at the next start. With no peer running the result is true, and a refusal shows
// only in start().
bool PrpServicePeer::remember_and_send(uint32_t key, std::vector<uint8_t> message) {
  bool replaced = false;
  for (auto& entry : script_) {
    if (entry.first == key) {
      // Replaced in place, so a key keeps the replay position of its first use.
      entry.second = message;
      replaced = true;
    }
  }
  if (!replaced) script_.emplace_back(key, message);
  return !running() || send_script(message);
}

prp_command_device_connect_response_t PrpServicePeer::default_connect_response() {
  // The qualified name reaches the free function; unqualified, it would find this member and
  // recurse without end.
  return ::kavri_test::default_connect_response();
}

prp_property_union_t PrpServicePeer::default_property(prp_property_enum_t property) {
  return ::kavri_test::default_property(property);
}

bool PrpServicePeer::set_connect_response(const prp_command_device_connect_response_t& value) {
  auto message = response(PRP_OPERATION_ENUM_COMMAND_RESPONSE, 0, PRP_COMMAND_ENUM_DEVICE_CONNECT);
  message->payload.command_response.device_connect = value;
  const std::vector<uint8_t> frame = encode(*message);
  // Leaves before script_ is touched, so a value that does not encode does not displace the
  // earlier one.
  if (frame.empty()) return false;
  return remember_and_send(script_key(control::kScriptConnect, 0),
                           control::ControlWriter(control::kScriptConnect).bytes(frame).body());
}

bool PrpServicePeer::set_property(prp_property_enum_t property, const prp_property_union_t& value) {
  auto message = response(PRP_OPERATION_ENUM_PROPERTY_GET_RESPONSE, 0, property);
  message->payload.property = value;
  const std::vector<uint8_t> frame = encode(*message);
  if (frame.empty()) return false;
  // The property is part of the key, so each property keeps its own scripted value and only a
  // second call for the same one replaces it.
  return remember_and_send(script_key(control::kScriptProperty, property),
                           control::ControlWriter(control::kScriptProperty).bytes(frame).body());
}

bool PrpServicePeer::set_enumeration(prp_property_enum_t property,
                                     const std::vector<prp_enumerable_property_union_t>& elements) {
  // Has to come before the copy, since the elements go into a fixed array in the payload. Exactly
  // the capacity is accepted, and an empty list gives an element count of 0.
  if (elements.size() > PRP_ENUMERATION_ELEMENT_CAPACITY) return false;
  auto message = response(PRP_OPERATION_ENUM_PROPERTY_ENUMERATION_RESPONSE, 0, property);
  std::copy(elements.begin(), elements.end(), message->payload.elements);
  message->element_count = static_cast<int32_t>(elements.size());
  const std::vector<uint8_t> frame = encode(*message);
  if (frame.empty()) return false;
  return remember_and_send(script_key(control::kScriptEnumeration, property),
                           control::ControlWriter(control::kScriptEnumeration).bytes(frame).body());
}

bool PrpServicePeer::set_command_response(prp_command_enum_t command, prp_error_enum_t result,
                                          const prp_command_response_union_t& value) {
  auto message = response(PRP_OPERATION_ENUM_COMMAND_RESPONSE, result, command);
  message->payload.command_response = value;
  const std::vector<uint8_t> frame = encode(*message);
  if (frame.empty()) return false;
  return remember_and_send(script_key(control::kScriptCommand, command),
                           control::ControlWriter(control::kScriptCommand).bytes(frame).body());
}

bool PrpServicePeer::set_protocol_version(int32_t version) {
  // Kept here as well because package_frame encodes with it. Frames built before this call keep
  // their old version, and the script messages are encoded with the latest one regardless.
  protocol_version_ = version;
  return remember_and_send(script_key(control::kScriptVersion, 0),
                           control::ControlWriter(control::kScriptVersion).i32(version).body());
}

bool PrpServicePeer::set_handshake(const PrpHandshakeScript& script) {
  // One bit per optional value, so that an absent value differs from an empty text or a 0. A
  // subscription URL and a client id without a time-sync URL give 1 | 4 = 5. All three values are
  // written in any case, which keeps the layout fixed.
  const uint32_t flags =
      (script.subscription_url ? 1u : 0u) | (script.timesync_url ? 2u : 0u) | (script.client_id ? 4u : 0u);
  control::ControlWriter message(control::kScriptHandshake);
  message.u32(flags)
      .text(script.subscription_url.value_or(""))
      .text(script.timesync_url.value_or(""))
      .i32(script.client_id.value_or(0));
  return remember_and_send(script_key(control::kScriptHandshake, 0), message.body());
}

bool PrpServicePeer::set_device_clock(int64_t offset_us, double drift_ppm, int64_t anchor_host_us) {
  // The driver keeps its own copy of the clock so that device_time() can answer without asking the
  // peer.
  clock_offset_us_ = offset_us;
  clock_drift_ppm_ = drift_ppm;
  clock_anchor_us_ = anchor_host_us;
  control::ControlWriter message(control::kScriptClock);
  message.i64(offset_us).f64(drift_ppm).i64(anchor_host_us);
  return remember_and_send(script_key(control::kScriptClock, 0), message.body());
}

bool PrpServicePeer::set_late_windows(const PrpLateWindows& windows) {
  control::ControlWriter message(control::kScriptLateWindows);
  // The values carry no names, so their order and widths are the format: a field added here needs
  // the same place in the code that reads the message.
  message.i64(windows.first_us).i64(windows.length_us).i64(windows.period_us).i32(windows.delay_ms).i32(windows.spread_ms);
  message.i32(windows.at_request ? 1 : 0).i64(windows.first_request).i64(windows.request_count);
  message.i64(windows.second_first_request).i64(windows.second_request_count);
  message.f64(windows.ease_factor).i64(windows.ease_step_us);
  message.i64(windows.read_hold_us).i64(static_cast<int64_t>(windows.read_seed));
  message.i64(windows.growth_first_us).i64(windows.growth_step_us).i64(windows.growth_period_us);
  message.i64(windows.growth_max_us).i64(windows.on_time_first_request).i64(windows.on_time_request_count);
  message.i64(windows.on_time_period_us).i64(windows.on_time_requests);
  return remember_and_send(script_key(control::kScriptLateWindows, 0), message.body());
}

bool PrpServicePeer::set_calibration_script(const PrpCalibrationScript& script) {
  control::ControlWriter message(control::kScriptCalibration);
  // The number of statuses precedes them, telling the reader how many groups of four values
  // follow; an empty list sends 0.
  message.i32(script.table_offset).u32(static_cast<uint32_t>(script.statuses.size()));
  for (const PrpCalibrationStatus& status : script.statuses)
    message.f64(status.x).f64(status.y).i32(status.left).i32(status.right);
  return remember_and_send(script_key(control::kScriptCalibration, 0), message.body());
}

int64_t PrpServicePeer::device_time(int64_t host_us) const {
  // With offset 500, drift 100 ppm and anchor 1000000, host time 3000000 gives 3000000 + 500 +
  // 2000000 × 100 / 1e6 = 3000700.
  return DeviceClock{clock_offset_us_, clock_drift_ppm_, clock_anchor_us_}.at(host_us);
}

bool PrpServicePeer::send_packages(const PrpPackages& packages) {
  PackageRequest request;
  for (const std::vector<uint8_t>& frame : packages.frames) {
    // An offset of -1 marks a frame that is to go out without a time stamp being written into it.
    request.templates.push_back(PackageTemplate{frame, packages.stamp ? time_stamp_offset(frame) : -1});
  }
  // A negative count means each frame once; with 2 frames, a count of 5 sends them in the order 0,
  // 1, 0, 1, 0.
  request.count = packages.count < 0 ? static_cast<int32_t>(packages.frames.size()) : packages.count;
  request.rate_hz = packages.rate_hz;
  request.joined = packages.joined;
  request.only_while_started = packages.only_while_started;
  request.split_at = packages.split_at;
  request.client_id = packages.client_id;
  request.logged = packages.logged;
  request.stamp_at_write = packages.stamp_at_write;
  control::ControlWriter message(control::kSendPackages);
  write_package_request(message, request);
  return send_script(message.body());
}

bool PrpServicePeer::release_held() { return send_script(control::ControlWriter(control::kReleaseHeld).body()); }

std::vector<uint8_t> PrpServicePeer::package_frame(prp_operation_enum_t operation, uint32_t kind,
                                                  uint32_t transaction_id,
                                                  const std::function<void(prp_payload_union_t&)>& fill) const {
  auto message = std::make_unique<prp_message_t>();
  prp_init_message(message.get());
  message->transaction_id = transaction_id;
  message->operation = operation;
  message->kind = kind;
  // Runs before this function returns, which is why the callers' lambdas may capture their record
  // by reference.
  fill(message->payload);
  return encode(*message, protocol_version_);
}

std::vector<uint8_t> PrpServicePeer::stream_package(prp_stream_enum_t kind, const prp_stream_union_t& record,
                                                    uint32_t transaction_id) const {
  return package_frame(PRP_OPERATION_ENUM_STREAM_PACKAGE, kind, transaction_id,
                       [&](prp_payload_union_t& payload) { payload.stream = record; });
}

std::vector<uint8_t> PrpServicePeer::compound_package(prp_compound_stream_enum_t kind,
                                                      const prp_compound_stream_union_t& record,
                                                      uint32_t transaction_id) const {
  return package_frame(PRP_OPERATION_ENUM_COMPOUND_STREAM_PACKAGE, kind, transaction_id,
                       [&](prp_payload_union_t& payload) { payload.compound_stream = record; });
}

std::vector<uint8_t> PrpServicePeer::notification(prp_property_enum_t property, const prp_property_union_t& value,
                                                  uint32_t transaction_id) const {
  return package_frame(PRP_OPERATION_ENUM_PROPERTY_NOTIFICATION, property, transaction_id,
                       [&](prp_payload_union_t& payload) { payload.property = value; });
}

bool PrpServicePeer::add_fault(const PrpFault& fault) {
  control::ControlWriter message(control::kAddFault);
  write_fault(message, fault);
  // Not kept in script_, so a restarted peer begins without the faults added earlier.
  return send_script(message.body());
}

bool PrpServicePeer::clear_faults() { return send_script(control::ControlWriter(control::kClearFaults).body()); }

// `wanted_total` counts events in the current process's log, not entries of events_. A true result
// means the exchange worked, not that the total was reached, so callers have to check their own
// condition again.
bool PrpServicePeer::fetch_events(int wanted_total, int timeout_ms) {
  for (;;) {
    std::vector<uint8_t> reply;
    control::ControlWriter request(control::kGetEvents);
    request.u32(static_cast<uint32_t>(fetched_)).u32(static_cast<uint32_t>(wanted_total)).i32(timeout_ms);
    if (!exchange(request.body(), &reply, timeout_ms + kReplyDeadlineMs)) return false;
    control::ControlReader reader(reply);
    const uint32_t id = reader.u32();
    const uint32_t total = reader.u32();
    const uint32_t count = reader.u32();
    if (!reader.ok() || id != control::kEvents) return false;
    for (uint32_t index = 0; index < count; ++index) {
      const LoggedEvent logged = read_event(reader);
      if (!reader.ok()) return false;
      PrpPeerEvent event;
      event.kind = logged.kind;
      event.channel = logged.channel;
      // Taken from the driver, since only it knows which start the process belongs to.
      event.instance = instance_;
      event.slot = logged.slot;
      event.process_id = logged.process_id;
      event.client_id = logged.client_id;
      event.transaction_id = logged.transaction_id;
      event.operation = logged.operation;
      event.request_kind = logged.request_kind;
      event.host_time_us = logged.host_time_us;
      event.bytes = logged.bytes;
      events_.push_back(std::move(event));
    }
    fetched_ += count;
    // With 700 events logged and 400 in the first reply, the loop asks again from 400 and ends at
    // 700. An empty batch ends it too, so a wait that ran out without news does not loop.
    if (fetched_ >= total || count == 0) return true;
    // More than one reply holds: fetch the rest at once.
    wanted_total = 0;
    timeout_ms = 0;
  }
}

std::vector<PrpPeerEvent> PrpServicePeer::events() {
  if (running()) fetch_events(0, 0);
  return events_;
}

std::vector<PrpPeerEvent> PrpServicePeer::requests(PrpChannel channel) {
  std::vector<PrpPeerEvent> found;
  for (PrpPeerEvent& event : events()) {
    // events() returns a copy, so moving out of it leaves events_ intact.
    if (event.kind == PrpPeerEventKind::request && event.channel == channel) found.push_back(std::move(event));
  }
  return found;
}

bool PrpServicePeer::wait_for(const std::function<bool(const std::vector<PrpPeerEvent>&)>& done, int timeout_ms) {
  const int64_t deadline = monotonic_us() + static_cast<int64_t>(timeout_ms) * 1000;
  // Reads what is already logged without waiting, so a condition that holds by now succeeds even
  // with a timeout of 0.
  if (running()) fetch_events(0, 0);
  for (;;) {
    if (done(events_)) return true;
    // Measured against one fixed deadline, so events that keep arriving do not extend the wait.
    // Less than a whole millisecond left rounds to 0 and counts as expired.
    const int64_t left_ms = (deadline - monotonic_us()) / 1000;
    if (left_ms <= 0 || !running()) return false;
    // Asks for one event more than already read, for example 8 after 7, so `done` is tried again
    // as soon as anything new is logged. After a failed fetch it is tried a last time, as some
    // events may have been added before the failure.
    if (!fetch_events(static_cast<int>(fetched_ + 1), static_cast<int>(left_ms))) return done(events_);
  }
}

bool PrpServicePeer::wait_for_requests(size_t count, PrpChannel channel, int timeout_ms) {
  return wait_for(
      [&](const std::vector<PrpPeerEvent>& events) {
        // Counts from the start of events_, earlier instances included, so `count` is a total and
        // not a number of further requests. clear_events() sets a new baseline.
        size_t seen = 0;
        for (const PrpPeerEvent& event : events) {
          if (event.kind == PrpPeerEventKind::request && event.channel == channel) ++seen;
        }
        return seen >= count;
      },
      timeout_ms);
}

void PrpServicePeer::clear_events() {
  // Reads first, so that events already logged are forgotten too instead of turning up in the next
  // fetch. fetched_ keeps its value, because it follows the peer's log and a reset would bring the
  // old events back.
  if (running()) fetch_events(0, 0);
  events_.clear();
}

}  // namespace kavri_test
