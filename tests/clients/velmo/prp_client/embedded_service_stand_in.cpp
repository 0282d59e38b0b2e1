/*
 * Runs a command server and a subscription server inside the test process and exchanges messages
 * as pointers in small fixed-size records. Each process() call sends the second halves left from
 * the call before, then handles subscription events, then command events. A complete command
 * record is copied into requests and passed to the responder, and what that returns goes out
 * through answer(). Handed-over messages stay in outstanding_ until release_message removes and
 * deletes them. Nothing here is locked, so pumping, scripting and releasing must not overlap on
 * different threads.
 */
#include "tests/clients/velmo/prp_client/embedded_service_stand_in.h"

#include <algorithm>
#include <cstring>

#include "tests/support/unique_names.h"

namespace kavri_test {

namespace {

constexpr int kSlots = 4;
const logging_setup kNoLog{nullptr, nullptr, "stand-in", nullptr};

// Relies on each response operation being numbered one above its request. The transaction id and
// kind are carried over so that the client can match the answer to its request.
prp_message_t response_to(const prp_message_t& request, prp_error_enum_t result) {
  prp_message_t answer;
  prp_init_message(&answer);
  answer.transaction_id = request.transaction_id;
  answer.operation = prp_operation_enum_t{request.operation + 1};
  answer.result = result;
  answer.response_kind = request.kind;
  return answer;
}

}  // namespace

// name_ is declared first in the class and so is ready when the URL helpers read it. The storage
// is counted in 8-byte words, which aligns it, and the division is rounded up by the extra word:
// 100 bytes would give 13 words, or 104 bytes.
EmbeddedServiceStandIn::EmbeddedServiceStandIn()
    : name_(unique_name("kavri-embedded-")),
      command_url_("prp-embedded://" + name_),
      subscription_url_(subscription_url()),
      timesync_url_(timesync_url()),
      command_storage_(TRANSPORT_SERVER_STORAGE_SIZE(kSlots) / 8 + 1),
      subscription_storage_(TRANSPORT_SERVER_STORAGE_SIZE(kSlots) / 8 + 1),
      areas_(kSlots) {
  // The default responder captures this, which fits a class that cannot be copied. A test may
  // replace it at any point between requests.
  responder = [this](const prp_message_t& request) { return default_answers(request); };
  std::strcpy(connect_response.runtime_build_version, "stand-in 1.0");
  // The member is set only when creation returns 0, so a failed start leaves it null and ok()
  // reports false.
  transport_server_t* server = nullptr;
  if (transport_server_create(&server, command_url_.c_str(), TRANSPORT_MODE_PRP_COMMAND, kSlots,
                              command_storage_.data(), command_storage_.size() * 8, kNoLog) == 0)
    command_ = server;
  server = nullptr;
  // Its connections carry records too: this process only.
  if (transport_server_create(&server, subscription_url_.c_str(), TRANSPORT_MODE_PRP_SUBSCRIPTION, kSlots,
                              subscription_storage_.data(), subscription_storage_.size() * 8, kNoLog) == 0 &&
      transport_server_accept_own_process_only(server) == 0)
    subscription_ = server;
}

EmbeddedServiceStandIn::~EmbeddedServiceStandIn() {
  if (command_) transport_server_destroy(command_);
  if (subscription_) transport_server_destroy(subscription_);
  // Messages never released stay allocated, so a sanitizer run reports them.
}

void EmbeddedServiceStandIn::pump(void* stand_in) { static_cast<EmbeddedServiceStandIn*>(stand_in)->process(); }

void EmbeddedServiceStandIn::process() {
  // These tails come from the previous call. Answers split during this call are queued further
  // down, after the clear, so their second part waits for the next pump and the client sees a
  // record that is incomplete in between.
  for (const auto& [client, tail] : tails_) {
    transport_server_send(command_, tail.data(), tail.size(), client, 1000);
    ++split_sent_;
  }
  tails_.clear();
  // Subscriptions go first: a subscription client that connects in this same pass has its id
  // stored before a connect command is compared with it.
  if (subscription_) transport_server_process(subscription_, on_subscription_event, this);
  if (command_) transport_server_process(command_, on_command_event, this);
}

void EmbeddedServiceStandIn::drop_command_clients() {
  for (int slot = 0; slot < kSlots; ++slot) transport_server_disconnect_client(command_, slot);
}

void EmbeddedServiceStandIn::drop_subscription_clients() {
  for (int slot = 0; slot < kSlots; ++slot) transport_server_disconnect_client(subscription_, slot);
}

transport_callback_result_t EmbeddedServiceStandIn::on_command_event(const transport_server_event_t* event,
                                                                     transport_handshake_data_t* data, void* user) {
  auto* self = static_cast<EmbeddedServiceStandIn*>(user);
  switch (event->kind) {
    case TRANSPORT_SERVER_EVENT_HANDSHAKE_ITEM_REQUEST:
      if (event->item_request.item == 0) data->value.integer = event->item_request.client;
      if (event->item_request.item == 1) data->value.text = self->subscription_url_.c_str();
      if (event->item_request.item == 2) data->value.text = self->timesync_url_.c_str();
      break;
    case TRANSPORT_SERVER_EVENT_CLIENT_CONNECTED:
      // Slots are reused. Without this reset, bytes of an unfinished record from the previous
      // client would shift every record of the new one.
      self->areas_[event->connected.client].count = 0;
      break;
    case TRANSPORT_SERVER_EVENT_CLIENT_DISCONNECTED:
      transport_server_disconnect_client(self->command_, event->disconnected.client);
      break;
    case TRANSPORT_SERVER_EVENT_DATA: {
      // Records may arrive split: gather 24 bytes before acting on one.
      area_t& area = self->areas_[event->data.client];
      const auto* bytes = static_cast<const uint8_t*>(event->data.data);
      // One event can hold part of a record or several. Of 30 bytes, the first 24 complete a
      // record and the other 6 wait in the area until 18 more arrive.
      for (uint64_t i = 0; i < event->data.length; ++i) {
        area.bytes[area.count++] = bytes[i];
        if (area.count < sizeof area.bytes) continue;
        area.count = 0;
        embedded_message_record record;
        // Copied out because the byte array is not guaranteed to have the alignment that the
        // record's pointers need.
        std::memcpy(&record, area.bytes, sizeof record);
        self->on_record(event->data.client, record);
      }
      break;
    }
  }
  return 1;
}

transport_callback_result_t EmbeddedServiceStandIn::on_subscription_event(const transport_server_event_t* event,
                                                                          transport_handshake_data_t* data,
                                                                          void* user) {
  auto* self = static_cast<EmbeddedServiceStandIn*>(user);
  if (event->kind == TRANSPORT_SERVER_EVENT_HANDSHAKE_ITEM_REQUEST && event->item_request.item == 0) {
    data->value.integer = event->item_request.client;
    // The last client to connect wins; default_answers checks this id and send_subscription sends
    // to it.
    self->subscription_client_id = event->item_request.client;
  }
  if (event->kind == TRANSPORT_SERVER_EVENT_CLIENT_DISCONNECTED)
    transport_server_disconnect_client(self->subscription_, event->disconnected.client);
  return 1;
}

void EmbeddedServiceStandIn::on_record(int client, const embedded_message_record& record) {
  // The client's message is copied at once and never touched again.
  requests.push_back(*record.message);
  if (record.release) ++requests_with_release;
  // A copy of its own, so that a responder which changes requests cannot invalidate the reference
  // it was given.
  const prp_message_t request = requests.back();
  // A responder that returns an empty list leaves the request unanswered; several messages go out
  // in list order.
  for (const prp_message_t& message : responder(request)) answer(client, message);
}

// The answer starts as a success of the matching response operation, and each case changes only
// what differs. Commands other than the device connect are therefore acknowledged without a
// payload of their own.
std::vector<prp_message_t> EmbeddedServiceStandIn::default_answers(const prp_message_t& request) {
  prp_message_t answer = response_to(request, PRP_ERROR_ENUM_NO_ERROR);
  switch (request.operation) {
    case PRP_OPERATION_ENUM_COMMAND_REQUEST:
      if (request.kind == PRP_COMMAND_ENUM_DEVICE_CONNECT) {
        // Pairs the command client with the subscription client it names.
        if (request.payload.command_request.device_connect.subscription_client_id != subscription_client_id)
          answer.result = PRP_ERROR_ENUM_CONNECTION_FAILED;
        else
          answer.payload.command_response.device_connect = connect_response;
      }
      break;
    case PRP_OPERATION_ENUM_PROPERTY_GET_REQUEST:
      // One value serves all property kinds: whatever the last set request stored is returned by
      // the next get, whichever property it names.
      answer.payload.property = property_value;
      break;
    case PRP_OPERATION_ENUM_PROPERTY_SET_REQUEST:
      property_value = request.payload.property;
      break;
    case PRP_OPERATION_ENUM_PROPERTY_ENUMERATION_REQUEST:
      answer.element_count = static_cast<int32_t>(elements.size());
      for (size_t i = 0; i < elements.size() && i < PRP_ENUMERATION_ELEMENT_CAPACITY; ++i)
        answer.payload.elements[i] = elements[i];
      break;
    default:
      answer.operation = PRP_OPERATION_ENUM_INVALID_OPERATION;
      answer.result = PRP_ERROR_ENUM_UNKNOWN_OPERATION;
      break;
  }
  return {answer};
}

void EmbeddedServiceStandIn::answer(int client, const prp_message_t& answer) {
  auto* message = new prp_message_t(answer);
  // Registered before the send, so that a release is matched however soon it comes after the
  // record arrives.
  outstanding_.insert(message);
  ++handed_over_;
  const embedded_message_record record{message, release_message, this};
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
  // A split sends 10 of the 24 bytes now and keeps 14 in tails_. The cut falls inside the record's
  // second pointer, so the first part cannot be used alone.
  const size_t now = split_answers ? 10 : sizeof record;
  if (transport_server_send(command_, bytes, now, client, 1000) == TRANSPORT_ERROR_NO_ERROR) {
    if (now < sizeof record) tails_.emplace_back(client, std::vector<uint8_t>(bytes + now, bytes + sizeof record));
  } else {
    // Never handed over: it stays ours.
    outstanding_.erase(message);
    --handed_over_;
    delete message;
  }
}

bool EmbeddedServiceStandIn::send_subscription(const std::vector<prp_message_t>& messages, size_t first) {
  std::vector<uint8_t> bytes;
  for (const prp_message_t& message : messages) {
    auto* copy = new prp_message_t(message);
    outstanding_.insert(copy);
    ++handed_over_;
    const embedded_message_record record{copy, release_message, this};
    const auto* at = reinterpret_cast<const uint8_t*>(&record);
    bytes.insert(bytes.end(), at, at + sizeof record);
  }
  // Clamps the default SIZE_MAX to the full length. For two records, 48 bytes, a first of 30 sends
  // one record and 6 bytes of the second, and 18 bytes wait for send_subscription_rest().
  first = std::min(first, bytes.size());
  subscription_rest_.assign(bytes.begin() + static_cast<long>(first), bytes.end());
  return subscription_ && subscription_client_id >= 0 &&
         transport_server_send(subscription_, bytes.data(), first, subscription_client_id, 1000) ==
             TRANSPORT_ERROR_NO_ERROR;
}

bool EmbeddedServiceStandIn::send_subscription_rest() {
  const bool sent = !subscription_rest_.empty() &&
                    transport_server_send(subscription_, subscription_rest_.data(), subscription_rest_.size(),
                                          subscription_client_id, 1000) == TRANSPORT_ERROR_NO_ERROR;
  // Cleared whether or not the send worked, so a second call returns false instead of sending the
  // same bytes again.
  subscription_rest_.clear();
  return sent;
}

void EmbeddedServiceStandIn::release_message(prp_message_t* message, void* context) {
  auto* self = static_cast<EmbeddedServiceStandIn*>(context);
  if (!self) return;
  // The set is searched by pointer value alone, so a message released twice is counted as unknown
  // without being read or deleted again.
  if (self->outstanding_.erase(message) == 0) {
    ++self->unknown_releases_;
    return;
  }
  ++self->released_;
  delete message;
}

}  // namespace kavri_test
