// The running peer: three PRP servers (command, subscription, time sync) on
// the project's transport, one event loop on the main thread, and a control
// thread that hands the driver's messages to the loop through a signal.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "protocols/platform_runtime_protocol/src/prp_accumulator.h"
#include "protocols/platform_runtime_protocol/src/prp_message.h"
#include "protocols/transport/src/transport.h"
#include "tests/peers/prp_service_peer/clock_answers.h"
#include "tests/peers/prp_service_peer/device_script.h"
#include "tests/peers/prp_service_peer/control_records.h"
#include "tests/peers/prp_service_peer/fault_rules.h"
#include "tests/peers/prp_service_peer/package_writes.h"
#include "tests/peers/prp_service_peer/responder.h"

namespace kavri_test {

class ServicePeer {
 public:
  // With `alternative_name` the command server listens under
  // "KAVRIPRPX-<id>" only (the lean library's server flag).
  ServicePeer(std::string id, int control_fd, bool alternative_name = false);
  ~ServicePeer();
  ServicePeer(const ServicePeer&) = delete;
  ServicePeer& operator=(const ServicePeer&) = delete;

  // Starts the control thread, then tells the driver; the servers listen
  // only once the driver asks (kListen), after its scripts, so that no
  // client (a library's local browser among them) meets the peer before it
  // is the device the test describes.
  bool start(std::string* error);
  // Serves until the control channel closes.
  void run();

 private:
  struct Connection {
    bool live = false;
    uint32_t generation = 0;
    int32_t client_id = 0;
    std::unique_ptr<prp_accumulator_t> accumulator;
    Session session;
  };
  struct Server {
    ServicePeer* owner = nullptr;
    PrpChannel channel = PrpChannel::command;
    std::vector<uint64_t> storage;
    transport_server_t* server = nullptr;
    std::vector<Connection> connections;
    std::vector<int> to_disconnect;
  };
  // A request's package writes, made before their grid starts.
  using PackageRun = std::vector<std::pair<int64_t, Outgoing>>;
  struct Pending {
    Server* server;
    int slot;
    uint32_t generation;
    Outgoing piece;
    // A write of a run queues the run's next when it falls due: the queue
    // holds one write per run and connection, however long the run.
    std::shared_ptr<const PackageRun> run = nullptr;
    size_t next = 0;
    int64_t start_us = 0;
  };
  struct EventWait {
    uint32_t first;
    uint32_t wanted;
    int64_t deadline_us;
  };

  static transport_callback_result_t on_event(const transport_server_event_t* event, transport_handshake_data_t* data,
                                              void* user);
  transport_callback_result_t on_item_request(Server& server, int slot, int item, transport_handshake_data_t* data);
  void on_connected(Server& server, int slot, int process_id);
  void on_disconnected(Server& server, int slot);
  void on_data(Server& server, int slot, const void* data, size_t length);
  void handle_request(Server& server, int slot, const prp_message_t& request);
  void close_connection(Server& server, int slot);
  void disconnect_pending(Server& server);
  bool subscription_connected(int32_t client_id) const;
  static uint64_t identity(int slot, const Connection& connection) {
    return (static_cast<uint64_t>(slot) << 32) | connection.generation;
  }
  bool paired(int32_t client_id) const;
  bool started(int32_t client_id, const std::pair<uint32_t, uint32_t>& start) const;

  // Queues the write at `at.next` of its run, if there is one, at its place
  // after the run's start.
  void queue_run_write(const Pending& at);
  void send_due(int64_t now_us);
  int64_t next_due_us() const;
  // When the first time-sync piece due before `before_us` is due; -1 for none.
  int64_t next_clock_answer_us(int64_t before_us) const;
  // Sends one piece now (stamped, up to its first split point); the rest of a split write is held.
  void send_piece(Pending pending);
  bool release_held();
  bool queue_packages(const PackageRequest& request, std::string* reason);
  void log_package(PrpPeerEventKind kind, const Pending& pending, const uint8_t* bytes, size_t size);

  // Creates the three servers (kListen).
  bool listen(std::string* error);
  void control_thread();
  void handle_control(const std::vector<uint8_t>& message);
  void reply(uint32_t status, const std::string& text);
  void answer_event_wait();
  void log(LoggedEvent event);

  std::string id_;
  int control_fd_;
  bool alternative_name_;
  Server servers_[3];
  bool listening_ = false;
  std::string subscription_url_;
  std::string timesync_url_;
  std::string handshake_text_1_;
  std::string handshake_text_2_;
  int32_t next_client_id_ = 1;

  DeviceScript script_;
  CalibrationMachine calibration_;
  FaultRules faults_;
  // The timing of time-stamp answers since the late windows were last set.
  uint64_t late_windows_seen_ = 0;
  ClockAnswers clock_answers_;
  std::vector<LoggedEvent> events_;
  std::unique_ptr<EventWait> event_wait_;
  std::unique_ptr<prp_message_t> request_;
  std::unique_ptr<prp_message_t> answer_;
  std::map<std::pair<int64_t, uint64_t>, Pending> outgoing_;
  uint64_t outgoing_sequence_ = 0;
  // Per connection {channel, slot}: pieces that wait for release_held(), in order.
  std::map<std::pair<int32_t, int>, std::deque<Pending>> held_;

  alignas(8) uint8_t signal_storage_[TRANSPORT_SIGNAL_STORAGE_SIZE];
  transport_signal_t* signal_ = nullptr;
  std::thread control_;
  std::mutex control_mutex_;
  std::deque<std::vector<uint8_t>> control_messages_;
  bool control_closed_ = false;
};

}  // namespace kavri_test
