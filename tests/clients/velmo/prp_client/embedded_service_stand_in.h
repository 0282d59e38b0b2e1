// Stands in for the embedded platform runtime service's side of the record
// hand-over until the real service exists: a command server at
// "prp-embedded://<name>" and a subscription server at "prp-internal://...",
// both carrying 24-byte message records, pumped on the client's own thread
// from its wait hook. Each request record is copied at once into a message of
// the stand-in's own; each answer is a message handed over with a release
// function, and every release is counted so tests can assert that each
// handed-over message came back exactly once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "clients/velmo/prp_client/src/prp_client.h"

namespace kavri_test {

class EmbeddedServiceStandIn {
 public:
  EmbeddedServiceStandIn();
  ~EmbeddedServiceStandIn();
  EmbeddedServiceStandIn(const EmbeddedServiceStandIn&) = delete;
  EmbeddedServiceStandIn& operator=(const EmbeddedServiceStandIn&) = delete;

  bool ok() const { return command_ && subscription_; }
  std::string url() const { return "prp-embedded://" + name_; }
  std::string subscription_url() const { return "prp-internal://" + name_ + "-sub"; }
  std::string timesync_url() const { return "prp-internal://" + name_ + "-ts"; }

  // The client's wait hook: handles everything pending on both servers.
  static void pump(void* stand_in);
  void process();
  // Closes every command connection, as a service that went away.
  void drop_command_clients();
  // Closes every subscription connection.
  void drop_subscription_clients();

  // ---- Script. The answers to one request, in order; the default is
  // default_answers. Every answer goes out as a handed-over message.
  std::function<std::vector<prp_message_t>(const prp_message_t& request)> responder;
  std::vector<prp_message_t> default_answers(const prp_message_t& request);
  prp_command_device_connect_response_t connect_response{};
  prp_property_union_t property_value{};
  std::vector<prp_enumerable_property_union_t> elements;
  // Sends each answer record in two parts, the second at the next pump.
  bool split_answers = false;
  size_t split_sent() const { return split_sent_; }

  // ---- Subscription packages. Each message is handed over in a record with
  // release_message; the records go out back to back on the subscription
  // connection, the first `first` bytes in one write now and the rest when
  // send_subscription_rest() is called.
  bool send_subscription(const std::vector<prp_message_t>& messages, size_t first = SIZE_MAX);
  bool send_subscription_rest();

  // ---- What happened.
  std::vector<prp_message_t> requests;  // the copies, in arrival order
  size_t requests_with_release = 0;     // request records that tried to hand a message over
  size_t handed_over() const { return handed_over_; }
  size_t released() const { return released_; }
  size_t unknown_releases() const { return unknown_releases_; }
  size_t outstanding() const { return outstanding_.size(); }
  int32_t subscription_client_id = -1;  // the id the last subscription client got

  // The release function of every answer; the context is the stand-in.
  static void release_message(prp_message_t* message, void* context);

 private:
  static transport_callback_result_t on_command_event(const transport_server_event_t* event,
                                                      transport_handshake_data_t* data, void* user);
  static transport_callback_result_t on_subscription_event(const transport_server_event_t* event,
                                                           transport_handshake_data_t* data, void* user);
  void on_record(int client, const embedded_message_record& record);
  void answer(int client, const prp_message_t& answer);

  std::string name_;
  std::string command_url_, subscription_url_, timesync_url_;
  std::vector<uint64_t> command_storage_, subscription_storage_;
  transport_server_t* command_ = nullptr;
  transport_server_t* subscription_ = nullptr;
  struct area_t {
    uint8_t bytes[sizeof(embedded_message_record)];
    size_t count = 0;
  };
  std::vector<area_t> areas_;  // one per command slot
  std::set<prp_message_t*> outstanding_;
  std::vector<std::pair<int, std::vector<uint8_t>>> tails_;  // second parts of split records
  std::vector<uint8_t> subscription_rest_;
  size_t split_sent_ = 0;
  size_t handed_over_ = 0, released_ = 0, unknown_releases_ = 0;
};

}  // namespace kavri_test
