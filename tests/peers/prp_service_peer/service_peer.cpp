/*
 * Plays a scripted device's runtime service to clients and lets a test driver steer it while it
 * runs. Bytes from a client are gathered per connection, decoded into requests, answered from the
 * script and any matching fault, and put in a queue ordered by due time. The loop in run() handles
 * driver messages, then the servers, then whatever has fallen due, so script, sessions, queues and
 * event log belong to the loop's thread. The control thread shares just the message queue and its
 * closed flag, both under a mutex. A slot's generation number ties queued writes to the client
 * they were made for.
 */
#include "tests/peers/prp_service_peer/service_peer.h"

#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "protocols/platform_runtime_protocol/src/prp_deserialize.h"
#include "tests/peers/prp_service_peer/peer_logging.h"

namespace kavri_test {

namespace {

// Size of each server's connection table. The transport gets the same number, and the callbacks
// check their slot against it before indexing.
constexpr int kSlots = 8;
// Upper bound on one sleep of the loop; due writes and a pending event wait shorten it.
constexpr int64_t kIdleWaitUs = 1000000;
// Generous: the answer must go out whole even to a client that reads slowly.
constexpr long kSendTimeoutUs = 2000000;
// Events per reply to the driver, so that one message stays small.
constexpr size_t kEventReplyBytes = 1 << 20;

// The accumulator's allocator callbacks. The context argument is ignored, and listen() passes null
// for it.
void* heap_allocate(void*, size_t size) { return std::malloc(size); }
void heap_release(void*, void* block) { std::free(block); }

}  // namespace

// The URLs are built from the member id_, not from the parameter, which has already been moved
// from. This relies on id_ being declared before them in the class.
ServicePeer::ServicePeer(std::string id, int control_fd, bool alternative_name)
    : id_(std::move(id)),
      control_fd_(control_fd),
      alternative_name_(alternative_name),
      subscription_url_("prp-internal://prp-peer-subscription-" + id_),
      timesync_url_("prp-internal://prp-peer-timesync-" + id_),
      request_(std::make_unique<prp_message_t>()),
      answer_(std::make_unique<prp_message_t>()) {}

// The shutdown makes the control thread's blocking receive fail, so the join can finish. The join
// has to come before the signal is destroyed, because the thread raises that signal on its way
// out.
ServicePeer::~ServicePeer() {
  if (control_.joinable()) {
    shutdown(control_fd_, SHUT_RDWR);
    control_.join();
  }
  for (Server& server : servers_) {
    // Null when listen() was not called or did not get as far as this server; the accumulators
    // below are tested for the same reason.
    if (server.server) transport_server_destroy(server.server);
    for (Connection& connection : server.connections) {
      if (connection.accumulator) prp_accumulator_term(connection.accumulator.get());
    }
  }
  if (signal_) transport_signal_destroy(signal_);
}

bool ServicePeer::start(std::string* error) {
  // The signal must exist before the thread starts, since the thread raises it after each receive.
  // If creation fails no thread runs, and the null pointer tells the destructor to skip it.
  if (transport_signal_create(&signal_, signal_storage_, sizeof signal_storage_, quiet_logging()) !=
      TRANSPORT_ERROR_NO_ERROR) {
    signal_ = nullptr;
    *error = "cannot create the control signal";
    return false;
  }
  control_ = std::thread([this] { control_thread(); });
  return control::send_message(control_fd_, control::ControlWriter(control::kReady).u32(getpid()).body());
}

// Brings up command, subscription and time sync at indexes 0, 1 and 2. Other methods rely on that
// order: servers_[0] is searched for sessions and servers_[1] for subscription clients. Returns
// false with a reason if already listening or if a server cannot be created.
bool ServicePeer::listen(std::string* error) {
  if (listening_) {
    *error = "already listening";
    return false;
  }
  const std::string urls[] = {"kavri-prp://" + id_, subscription_url_, timesync_url_};
  for (int index = 0; index < 3; ++index) {
    Server& server = servers_[index];
    server.owner = this;
    server.channel = static_cast<PrpChannel>(index);
    // Storage is counted in 8-byte words, which also aligns it. The added word covers the
    // remainder lost in the division: 100 bytes would give 100 / 8 + 1 = 13 words, or 104 bytes.
    server.storage.assign(TRANSPORT_SERVER_STORAGE_SIZE(kSlots) / sizeof(uint64_t) + 1, 0);
    // The table keeps this size from here on, so references to a connection stay valid while the
    // peer runs.
    server.connections.resize(kSlots);
    for (Connection& connection : server.connections) {
      connection.accumulator = std::make_unique<prp_accumulator_t>();
      prp_accumulator_init(connection.accumulator.get(), prp_accumulator_alloc_t{nullptr, heap_allocate, heap_release});
    }
#if KAVRI_LEAN
    const transport_error_t created = transport_server_create(
        &server.server, urls[index].c_str(), TRANSPORT_MODE_PRP_COMMAND, kSlots, server.storage.data(),
        server.storage.size() * sizeof(uint64_t), quiet_logging(), index == 0 && alternative_name_);
#else
    if (alternative_name_) {
      *error = "only the lean library's server listens under the alternative name";
      return false;
    }
    const transport_error_t created =
        transport_server_create(&server.server, urls[index].c_str(), TRANSPORT_MODE_PRP_COMMAND, kSlots,
                                server.storage.data(), server.storage.size() * sizeof(uint64_t), quiet_logging());
#endif
    if (created != TRANSPORT_ERROR_NO_ERROR) {
      server.server = nullptr;
      *error = std::string("cannot listen on ") + urls[index] + " (" + std::to_string(created) + ")";
      return false;
    }
  }
  // Set once all three servers exist, because run() then uses all three pointers without testing
  // them.
  listening_ = true;
  return true;
}

// Each pass handles control messages first, so a script change or fault that came in before a
// request applies to it. Then it sleeps until something is ready or due, processes the servers,
// sends and reports.
void ServicePeer::run() {
  for (;;) {
    {
      std::deque<std::vector<uint8_t>> messages;
      bool closed = false;
      {
        // Messages are swapped out under the lock and handled without it, so the control thread
        // can keep receiving meanwhile. The closed flag is read under the same lock, so messages
        // queued ahead of the close are still handled before the loop returns.
        std::lock_guard<std::mutex> lock(control_mutex_);
        messages.swap(control_messages_);
        closed = control_closed_;
      }
      for (const std::vector<uint8_t>& message : messages) handle_control(message);
      if (closed) return;
    }
    if (!listening_) {
      // Nothing to serve before the driver's scripts are in place.
      transport_wait_object_t* control_signal = transport_signal_get_wait_object(signal_);
      int ready = -1;
      transport_wait(&control_signal, 1, static_cast<unsigned long>(kIdleWaitUs), &ready);
      continue;
    }
    const int64_t now = monotonic_us();
    // The sleep is the shortest of the idle limit, the time to the next queued write and the time
    // to the event deadline. With a write due in 3000 us and a deadline 500000 us away it is 3000;
    // a time already past counts as 0.
    int64_t wait_us = kIdleWaitUs;
    if (!outgoing_.empty()) wait_us = std::min(wait_us, std::max<int64_t>(next_due_us() - now, 0));
    if (event_wait_) wait_us = std::min(wait_us, std::max<int64_t>(event_wait_->deadline_us - now, 0));
    // The signal is in the set so that a driver message ends the sleep. Which object became ready
    // is not looked at, since every pass serves all three servers.
    transport_wait_object_t* objects[4] = {transport_server_get_wait_object(servers_[0].server),
                                           transport_server_get_wait_object(servers_[1].server),
                                           transport_server_get_wait_object(servers_[2].server),
                                           transport_signal_get_wait_object(signal_)};
    int ready = -1;
    // A clock answer due within a millisecond goes out on time: a wait
    // counts whole milliseconds, and the answer's place in its round trip
    // is what a test scripted. Whatever arrives meanwhile waits that long.
    const int64_t clock_due = next_clock_answer_us(now + 1000);
    // The zero-length wait only probes. If something is ready already, neither branch sleeps and
    // the pass goes straight on to the servers.
    if (clock_due >= 0 && transport_wait(objects, 4, 0, &ready) == TRANSPORT_ERROR_TIMED_OUT) {
      // Splits microseconds into seconds and nanoseconds: 12345678 us becomes 12 s and 345678000
      // ns. The sleep is to an absolute time, so one already past returns at once.
      const timespec until{static_cast<time_t>(clock_due / 1000000), static_cast<long>(clock_due % 1000000) * 1000};
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
    } else if (clock_due < 0) {
      transport_wait(objects, 4, static_cast<unsigned long>(wait_us), &ready);
    }
    for (Server& server : servers_) {
      // Callbacks run inside this call and merely note the slots to drop; the drop itself follows
      // once the call has returned.
      transport_server_process(server.server, on_event, &server);
      disconnect_pending(server);
    }
    // Comes after the servers so that answers without a delay leave in the same pass. The event
    // wait is checked last and so sees what this pass has logged.
    send_due(monotonic_us());
    answer_event_wait();
  }
}

// The transport hands back the Server given to transport_server_process, and its owner pointer
// leads from this static function to the peer.
transport_callback_result_t ServicePeer::on_event(const transport_server_event_t* event,
                                                  transport_handshake_data_t* data, void* user) {
  Server& server = *static_cast<Server*>(user);
  ServicePeer& peer = *server.owner;
  switch (event->kind) {
    case TRANSPORT_SERVER_EVENT_HANDSHAKE_ITEM_REQUEST:
      return peer.on_item_request(server, event->item_request.client, event->item_request.item, data);
    case TRANSPORT_SERVER_EVENT_CLIENT_CONNECTED:
      peer.on_connected(server, event->connected.client, event->connected.process_id);
      return 1;
    case TRANSPORT_SERVER_EVENT_CLIENT_DISCONNECTED:
      peer.on_disconnected(server, event->disconnected.client);
      return 1;
    case TRANSPORT_SERVER_EVENT_DATA:
      peer.on_data(server, event->data.client, event->data.data, static_cast<size_t>(event->data.length));
      return 1;
    default:
      return 1;
  }
}

// Supplies one handshake value per call; a slot out of range gets 0. Item 0 is an integer, items 1
// and 2 are texts, and other items leave the data untouched.
transport_callback_result_t ServicePeer::on_item_request(Server& server, int slot, int item,
                                                         transport_handshake_data_t* data) {
  if (slot < 0 || slot >= kSlots) return 0;
  if (item == 0) {
    if (server.channel == PrpChannel::subscription) {
      const PrpHandshakeScript& script = script_.handshake();
      // A scripted id does not advance the counter. The id is stored before the connection goes
      // live, and on_connected() leaves it alone for that reason.
      server.connections[slot].client_id = script.client_id ? *script.client_id : next_client_id_++;
      data->value.integer = server.connections[slot].client_id;
    } else {
      data->value.integer = slot;
    }
    return 1;
  }
  // Only the command server hands out the URLs of the other two.
  if (server.channel != PrpChannel::command) return 1;
  const PrpHandshakeScript& script = script_.handshake();
  if (item == 1) {
    // The text is kept in a member because the transport receives just a pointer, which must
    // outlive this call.
    handshake_text_1_ = script.subscription_url ? *script.subscription_url : subscription_url_;
    data->value.text = handshake_text_1_.c_str();
  } else if (item == 2) {
    handshake_text_2_ = script.timesync_url ? *script.timesync_url : timesync_url_;
    data->value.text = handshake_text_2_.c_str();
  }
  return 1;
}

// Readies a slot for a new client. The higher generation makes writes still queued for the slot's
// former client stale, and clearing the accumulator keeps that client's partial message from
// running into the new one's first.
void ServicePeer::on_connected(Server& server, int slot, int process_id) {
  if (slot < 0 || slot >= kSlots) return;
  Connection& connection = server.connections[slot];
  connection.live = true;
  ++connection.generation;
  connection.session = Session{};
  prp_accumulator_clear(connection.accumulator.get());
  LoggedEvent event;
  event.kind = PrpPeerEventKind::connected;
  event.channel = server.channel;
  event.slot = slot;
  event.process_id = process_id;
  event.client_id = server.channel == PrpChannel::subscription ? connection.client_id : 0;
  log(std::move(event));
}

void ServicePeer::on_disconnected(Server& server, int slot) {
  if (slot < 0 || slot >= kSlots) return;
  close_connection(server, slot);
}

// Common path for a client that left and for one the peer drops. The live flag makes a second call
// do nothing, so a connection is logged as disconnected once. Writes still in the timed queue are
// not removed here: send_due() discards them when they fall due.
void ServicePeer::close_connection(Server& server, int slot) {
  Connection& connection = server.connections[slot];
  if (!connection.live) return;
  held_.erase({static_cast<int32_t>(server.channel), slot});
  connection.live = false;
  connection.session = Session{};
  // The identity joins slot and generation, so it must match what handle_request() passed. The
  // generation does not change until the next client connects, so it still does here.
  if (server.channel == PrpChannel::command) calibration_.connection_closed(identity(slot, connection));
  prp_accumulator_clear(connection.accumulator.get());
  server.to_disconnect.push_back(slot);
  LoggedEvent event;
  event.kind = PrpPeerEventKind::disconnected;
  event.channel = server.channel;
  event.slot = slot;
  event.client_id = server.channel == PrpChannel::subscription ? connection.client_id : 0;
  log(std::move(event));
}

void ServicePeer::disconnect_pending(Server& server) {
  for (int slot : server.to_disconnect) transport_server_disconnect_client(server.server, slot);
  server.to_disconnect.clear();
}

// One delivery may hold part of a message or several, so the loop decodes until the bytes run out.
// An incomplete message stays in the accumulator for the next call. Bytes that cannot be added or
// decoded end the connection.
void ServicePeer::on_data(Server& server, int slot, const void* data, size_t length) {
  if (slot < 0 || slot >= kSlots || length == 0) return;
  Connection& connection = server.connections[slot];
  if (!connection.live) return;
  prp_accumulator_t* accumulator = connection.accumulator.get();
  bool broken = prp_accumulator_add_data(accumulator, data, length) != PRP_ERROR_NO_ERROR;
  while (!broken && accumulator->used > 0) {
    size_t consumed = 0;
    const prp_error_t decoded = prp_deserialize_version(script_.version(), accumulator->data, accumulator->used,
                                                        request_.get(), &consumed, quiet_logging());
    if (decoded == PRP_ERROR_NEED_MORE_DATA) return;
    if (decoded != PRP_ERROR_NO_ERROR) {
      broken = true;
      break;
    }
    LoggedEvent event;
    event.kind = PrpPeerEventKind::request;
    event.channel = server.channel;
    event.slot = slot;
    event.transaction_id = request_->transaction_id;
    event.operation = static_cast<int32_t>(request_->operation);
    event.request_kind = static_cast<int32_t>(request_->kind);
    // The raw bytes are copied for the log before they are consumed below.
    event.bytes.assign(accumulator->data, accumulator->data + consumed);
    log(std::move(event));
    handle_request(server, slot, *request_);
    prp_accumulator_consume_data(accumulator, consumed);
  }
  if (!broken) return;
  // Logs all that the accumulator still holds, and does so before the close clears it.
  LoggedEvent event;
  event.kind = PrpPeerEventKind::undecodable;
  event.channel = server.channel;
  event.slot = slot;
  event.bytes.assign(accumulator->data, accumulator->data + accumulator->used);
  log(std::move(event));
  close_connection(server, slot);
}

bool ServicePeer::subscription_connected(int32_t client_id) const {
  // The live test matters because a slot keeps its client id after its client has gone.
  for (const Connection& connection : servers_[1].connections) {
    if (connection.live && connection.client_id == client_id) return true;
  }
  return false;
}

// Builds the answer at once but only queues it: plan_answer() turns it into pieces, shaped by the
// fault if there is one, and send_due() writes them later.
void ServicePeer::handle_request(Server& server, int slot, const prp_message_t& request) {
  // A service sends nothing back for what arrives on a subscription connection.
  if (server.channel == PrpChannel::subscription) return;
  Connection& connection = server.connections[slot];
  RequestContext context;
  context.channel = server.channel;
  context.session = &connection.session;
  context.subscription_connected = [this](int32_t client_id) { return subscription_connected(client_id); };
  context.host_now_us = monotonic_us();
  context.calibration = &calibration_;
  context.connection = identity(slot, connection);
  int64_t late_us = 0;
  if (server.channel == PrpChannel::timesync) {
    // Requests are counted anew from each setting of the windows.
    if (late_windows_seen_ != script_.late_windows_set()) {
      // Remembering which setting was seen lets the count run on between requests and start over
      // when the windows are set again.
      late_windows_seen_ = script_.late_windows_set();
      clock_answers_ = ClockAnswers(script_.late_windows());
    }
    const ClockAnswerTiming timing = clock_answers_.next(context.host_now_us);
    // The answer is built as if the clock were read at this time, while the delay is added to the
    // due time further down. The two can thus be set apart from each other.
    context.host_now_us = timing.read_us;
    late_us = timing.delay_us;
  }
  const std::optional<PrpFault> fault = faults_.take(server.channel, request.operation, request.kind);
  // A set the device answers but does not take: the value is put back.
  prp_property_union_t* value = request.operation == PRP_OPERATION_ENUM_PROPERTY_SET_REQUEST ? script_.value(request.kind) : nullptr;
  std::optional<prp_property_union_t> kept;
  // The old value has to be copied before answer_request() stores the new one. The client gets its
  // normal answer, and the script then returns to the old value.
  if (fault && fault->action == PrpFaultAction::unapplied && value) kept = *value;
  answer_request(script_, context, request, answer_.get());
  if (kept) *value = *kept;
  const int64_t now = monotonic_us();
  for (Outgoing& piece : plan_answer(script_.version(), request, *answer_, fault)) {
    // A piece delayed by 5 ms, with late_us at 250, is due 5250 us after now.
    const int64_t due = now + static_cast<int64_t>(piece.delay_ms) * 1000 + late_us;
    // The sequence number makes each key unique, so pieces due at the same microsecond are all
    // kept and leave in the order they were queued.
    outgoing_.emplace(std::make_pair(due, outgoing_sequence_++),
                      Pending{&server, slot, connection.generation, std::move(piece)});
  }
}

// The queue must not be empty; run() tests that first.
int64_t ServicePeer::next_due_us() const { return outgoing_.begin()->first.first; }

int64_t ServicePeer::next_clock_answer_us(int64_t before_us) const {
  // The queue is sorted by due time, so the search can stop at the first entry at or beyond the
  // limit.
  for (auto it = outgoing_.begin(); it != outgoing_.end() && it->first.first < before_us; ++it)
    if (it->second.server->channel == PrpChannel::timesync) return it->first.first;
  return -1;
}

// Takes entries off the front until one lies in the future. An entry whose client has gone is
// dropped before the next write of its run is queued, which ends that run as well.
void ServicePeer::send_due(int64_t now_us) {
  while (!outgoing_.empty() && outgoing_.begin()->first.first <= now_us) {
    Pending pending = std::move(outgoing_.begin()->second);
    outgoing_.erase(outgoing_.begin());
    const Connection& connection = pending.server->connections[pending.slot];
    if (!connection.live || connection.generation != pending.generation) continue;
    // Must precede the moves below, which empty `pending`. If the next write is already due, this
    // same loop sends it.
    if (pending.run) queue_run_write(pending);
    // Nothing overtakes a held piece on its connection.
    const auto held = held_.find({static_cast<int32_t>(pending.server->channel), pending.slot});
    if (pending.piece.hold || (held != held_.end() && !held->second.empty())) {
      held_[{static_cast<int32_t>(pending.server->channel), pending.slot}].push_back(std::move(pending));
      continue;
    }
    send_piece(std::move(pending));
  }
}

// Takes its argument by value because closing a connection erases that connection's held queue.
// Pieces come here from the timed queue or from release_held(), so the client is checked again.
void ServicePeer::send_piece(Pending pending) {
  Connection& connection = pending.server->connections[pending.slot];
  // The client it was meant for is gone: nothing goes to a newcomer in its slot.
  if (!connection.live || connection.generation != pending.generation) return;
  Outgoing& piece = pending.piece;
  // A first member of 0 means no condition. The check is made at sending, not at queueing, so it
  // reflects the sessions as they are now. A package held back this way is logged as dropped.
  if (piece.needs_started.first != 0 && !started(connection.client_id, piece.needs_started)) {
    if (piece.package) log_package(PrpPeerEventKind::dropped, pending, nullptr, 0);
    return;
  }
  if (!piece.stamp_at.empty()) {
    // A negative host time means the moment of sending. Either way the script's clock turns host
    // time into device time.
    const int64_t host_us = piece.stamp_host_us >= 0 ? piece.stamp_host_us : monotonic_us();
    const int64_t device_us = script_.clock().at(host_us);
    for (uint32_t offset : piece.stamp_at) write_time_stamp(piece.bytes.data() + offset, device_us);
  }
  // With 100 bytes and splits at 30 and 70, 30 bytes go now. The remaining 70 are held with their
  // split moved to 70 - 30 = 40, so two releases send 40 and then 30.
  const size_t end = piece.split_at.empty() ? piece.bytes.size() : piece.split_at.front();
  if (end > 0) transport_server_send(pending.server->server, piece.bytes.data(), end, pending.slot, kSendTimeoutUs);
  if (piece.package) log_package(PrpPeerEventKind::sent, pending, piece.bytes.data(), end);
  if (end < piece.bytes.size()) {
    Pending rest = pending;
    rest.piece.bytes.assign(piece.bytes.begin() + static_cast<std::ptrdiff_t>(end), piece.bytes.end());
    rest.piece.split_at.erase(rest.piece.split_at.begin());
    for (uint32_t& offset : rest.piece.split_at) offset -= static_cast<uint32_t>(end);
    // All stamps were written before the split and their offsets no longer fit the shortened
    // bytes. The start condition is cleared too, so that a write once begun can be finished.
    rest.piece.stamp_at.clear();
    rest.piece.needs_started = {0, 0};
    rest.piece.hold = true;
    // Goes to the front, ahead of pieces already waiting on this connection, or they would land in
    // the middle of this write. The early return leaves any close_after to the last part.
    held_[{static_cast<int32_t>(pending.server->channel), pending.slot}].push_front(std::move(rest));
    return;
  }
  if (piece.close_after) {
    close_connection(*pending.server, pending.slot);
    // Sending happens outside the transport's callbacks, so the client can be dropped right here
    // instead of on the next pass.
    disconnect_pending(*pending.server);
  }
}

// Sends, per connection, the first waiting piece and those behind it up to the next one marked as
// held. From A (held), B, C (held), one call sends A and B and the next sends C. Returns false if
// nothing was waiting.
bool ServicePeer::release_held() {
  bool released = false;
  // Collected first: sending may close a connection and so change held_.
  std::vector<std::pair<int32_t, int>> keys;
  for (const auto& entry : held_) {
    if (!entry.second.empty()) keys.push_back(entry.first);
  }
  for (const auto& key : keys) {
    bool first = true;
    for (;;) {
      // Looked up afresh on each turn, because the last send may have erased the queue or put the
      // rest of a split write at its front.
      const auto queue = held_.find(key);
      if (queue == held_.end() || queue->second.empty() || (!first && queue->second.front().piece.hold)) break;
      Pending pending = std::move(queue->second.front());
      queue->second.pop_front();
      first = false;
      released = true;
      send_piece(std::move(pending));
    }
  }
  return released;
}

// True when the subscription client is live and some live command connection has named it in its
// session. Both ends are needed before packages are sent to it.
bool ServicePeer::paired(int32_t client_id) const {
  if (!subscription_connected(client_id)) return false;
  for (const Connection& connection : servers_[0].connections) {
    if (connection.live && connection.session.paired_client_id == client_id) return true;
  }
  return false;
}

// The pairing and the start must belong to the same command connection; a start made by another
// client does not count.
bool ServicePeer::started(int32_t client_id, const std::pair<uint32_t, uint32_t>& start) const {
  for (const Connection& connection : servers_[0].connections) {
    if (connection.live && connection.session.paired_client_id == client_id &&
        connection.session.started.count(start) != 0) {
      return true;
    }
  }
  return false;
}

// Queues the requested packages for each paired subscription connection, or for one client when
// client_id is not negative. Fails with a reason if the request is faulty or no connection
// matches.
bool ServicePeer::queue_packages(const PackageRequest& request, std::string* reason) {
  *reason = package_request_problem(request);
  if (!reason->empty()) return false;
  Server& server = servers_[1];
  std::vector<int> targets;
  for (int slot = 0; slot < kSlots; ++slot) {
    const Connection& connection = server.connections[slot];
    if (!connection.live || !paired(connection.client_id)) continue;
    if (request.client_id >= 0 && connection.client_id != request.client_id) continue;
    targets.push_back(slot);
  }
  if (targets.empty()) {
    *reason = "no paired subscription connection";
    return false;
  }
  PackageRun writes = plan_package_writes(request);
  // A paced stream's samples carry the device times of their grid, the first
  // included, whenever the loop gets to send them, unless asked to carry
  // those of their writes. The grid starts once the writes are made, which
  // for minutes of them takes long enough that every write whose place
  // passed meanwhile would otherwise go out in one burst.
  const int64_t now = monotonic_us();
  if (request.rate_hz > 0 && !request.stamp_at_write) {
    // With now at 10000000 and a write due at 5000, the stamp is fixed at host time 10005000,
    // however late the write leaves.
    for (auto& [due_us, write] : writes) write.stamp_host_us = now + due_us;
  }
  // One read-only run serves all targets; each queued entry keeps its own position in it.
  const auto run = std::make_shared<const PackageRun>(std::move(writes));
  for (int slot : targets)
    queue_run_write(Pending{&server, slot, server.connections[slot].generation, {}, run, 0, now});
  // What is due at once is written before the driver hears back.
  send_due(now);
  return true;
}

// Copies the write, as the run is shared, and stores the index of the one after it. Past the end
// it does nothing, which finishes the run. The caller must know that `run` is set.
void ServicePeer::queue_run_write(const Pending& at) {
  if (at.next >= at.run->size()) return;
  const auto& [due_us, write] = (*at.run)[at.next];
  outgoing_.emplace(std::make_pair(at.start_us + due_us, outgoing_sequence_++),
                    Pending{at.server, at.slot, at.generation, write, at.run, at.next + 1, at.start_us});
}

// `bytes` is null for a dropped package, whose event then carries none. A split write gets one
// event for each part, with that part's bytes.
void ServicePeer::log_package(PrpPeerEventKind kind, const Pending& pending, const uint8_t* bytes, size_t size) {
  LoggedEvent event;
  event.kind = kind;
  event.channel = pending.server->channel;
  event.slot = pending.slot;
  event.client_id = pending.server->connections[pending.slot].client_id;
  event.operation = static_cast<int32_t>(pending.piece.operation);
  event.request_kind = static_cast<int32_t>(pending.piece.kind);
  if (bytes) event.bytes.assign(bytes, bytes + size);
  log(std::move(event));
}

// Receives until the channel fails or closes, and leaves all handling to the loop. The signal is
// raised after the closed flag is set too, so a sleeping loop wakes and ends.
void ServicePeer::control_thread() {
  std::vector<uint8_t> message;
  bool open = true;
  while (open) {
    open = control::receive_message(control_fd_, &message, -1);
    {
      std::lock_guard<std::mutex> lock(control_mutex_);
      if (open) {
        control_messages_.push_back(message);
      } else {
        control_closed_ = true;
      }
    }
    transport_signal_raise(signal_);
  }
}

void ServicePeer::reply(uint32_t status, const std::string& text) {
  control::send_message(control_fd_, control::ControlWriter(control::kReply).u32(status).text(text).body());
}

// Runs on the loop's thread, so scripts and faults change between requests and need no lock.
// Status 0 means done and 1 refused, with the reason as text. Records are checked for completeness
// after reading and before use. Ids not listed here go to the script.
void ServicePeer::handle_control(const std::vector<uint8_t>& message) {
  control::ControlReader reader(message);
  const uint32_t id = reader.u32();
  switch (id) {
    case control::kAddFault: {
      const PrpFault fault = read_fault(reader);
      if (!reader.ok()) return reply(1, "fault cut short");
      faults_.add(fault);
      return reply(0, "");
    }
    case control::kListen: {
      std::string error;
      return listen(&error) ? reply(0, "") : reply(1, error);
    }
    case control::kClearFaults:
      faults_.clear();
      return reply(0, "");
    case control::kSendPackages: {
      const PackageRequest request = read_package_request(reader);
      if (!reader.ok()) return reply(1, "packages cut short");
      std::string reason;
      const bool queued = queue_packages(request, &reason);
      return reply(queued ? 0 : 1, reason);
    }
    case control::kReleaseHeld:
      return release_held() ? reply(0, "") : reply(1, "nothing is held");
    case control::kGetEvents: {
      // Braced initialisers are evaluated left to right, so `first` is read before `wanted`, as
      // the message has them.
      EventWait wait{reader.u32(), reader.u32(), 0};
      const int32_t timeout_ms = reader.i32();
      if (!reader.ok()) return reply(1, "event request cut short");
      // A negative timeout counts as 0, so the request is answered at once with whatever is
      // logged.
      wait.deadline_us = monotonic_us() + static_cast<int64_t>(std::max(timeout_ms, 0)) * 1000;
      event_wait_ = std::make_unique<EventWait>(wait);
      return answer_event_wait();
    }
    default: {
      std::string reason;
      const bool applied = script_.apply(id, reader, &reason);
      return reply(applied ? 0 : 1, reason);
    }
  }
}

// Answers a pending event request once the log is long enough or the deadline has passed. `wanted`
// is the length of the whole log, not the number of events after `first`: with first 3, wanted 5
// and 7 logged, events 3 to 6 are sent.
void ServicePeer::answer_event_wait() {
  if (!event_wait_) return;
  const bool due = events_.size() >= event_wait_->wanted || monotonic_us() >= event_wait_->deadline_us;
  if (!due) return;
  // A start beyond the log is pulled back to its end, which gives a reply with no events.
  const uint32_t first = std::min<uint32_t>(event_wait_->first, static_cast<uint32_t>(events_.size()));
  event_wait_.reset();
  control::ControlWriter body(0);
  uint32_t count = 0;
  // The size is tested before each event, so the last one may pass the limit. The reply gives the
  // total and the count sent, from which the driver can tell what is left to ask for.
  for (size_t index = first; index < events_.size() && body.body().size() < kEventReplyBytes; ++index, ++count) {
    write_event(body, events_[index]);
  }
  control::ControlWriter whole(control::kEvents);
  whole.u32(static_cast<uint32_t>(events_.size())).u32(count);
  // Leaves out the body writer's own leading id word, as `whole` already has one.
  whole.raw(body.body().data() + sizeof(uint32_t), body.body().size() - sizeof(uint32_t));
  control::send_message(control_fd_, whole.body());
}

// Stamps the event when it is logged. Events are appended and not removed, so the indexes the
// driver uses stay valid.
void ServicePeer::log(LoggedEvent event) {
  event.host_time_us = monotonic_us();
  events_.push_back(std::move(event));
}

}  // namespace kavri_test
