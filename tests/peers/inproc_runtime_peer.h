// A runtime in the test's own process, for the lean library's in-process
// client: it answers device connect, property, enumeration and command
// requests and clock requests with the request's transaction id, from a
// thread of its own or inside send_prp_message when asked. Every buffer it
// lends with a message is overwritten and freed as soon as the callback
// returns, so a client that keeps a pointer into it shows under the
// sanitizers. It can drop a client and delay, withhold, repeat or hold back
// answers.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clients/velmo/src/core/processor_device.h"

namespace kavri_test {

// Buffers handed out with one message, taken back after its callback.
class Lender {
 public:
  ~Lender();
  // A fresh heap copy of the bytes (null for none), valid until the callback returns.
  const void* lend(const void* bytes, size_t size);
  const char* lend_text(const char* text);

 private:
  friend class InprocRuntime;
  void take_back();
  std::vector<std::pair<void*, size_t>> lent_;
};

class InprocRuntime final : public kavri_processor_t {
 public:
  // Fills the answer to a request (already a success answer with the
  // request's id, operation + 1 and kind) or the package being sent.
  using Filler = std::function<void(const prp_message_t& request, prp_message_t& answer, Lender& lender)>;
  using PackageFiller = std::function<void(prp_message_t& package, Lender& lender)>;

  InprocRuntime();
  ~InprocRuntime();

  bool is_valid() override;
  int interface_version() override;
  const char* device_url() override;
  bool wait_ready(int64_t timeout_us) override;
  int create_prp_client(const prp_client_config_t* config, void* user, kavri::hox::runtime_message_callback_t command,
                        kavri::hox::runtime_message_callback_t subscription,
                        kavri::hox::runtime_message_callback_t timesync, uint64_t* handle) override;
  int destroy_prp_client(uint64_t handle) override;
  int send_prp_message(uint64_t handle, prp_message_t* request) override;
  int process_prp_frame(uint64_t handle, prp_message_t* request) override;
  int send_prp_timesync(uint64_t handle, prp_message_t* request) override;

  // ---- Set-up (before the client uses the runtime, or between requests)
  void set_valid(bool valid);
  void set_interface_version(int version);
  void set_url(const std::string& url);
  void set_ready(bool ready);
  void set_create_result(int result);
  void set_send_result(int result);
  void set_frame_result(int result);
  // The device-connect answer: its result and its record (commands 22 and
  // 40, streams and properties listed by default).
  void set_connect_result(uint32_t result);
  prp_command_device_connect_response_t& connect_response() { return connect_response_; }
  void set_property(prp_property_enum_t property, const prp_property_union_t& value);
  void set_enumeration(prp_property_enum_t property, std::vector<prp_enumerable_property_union_t> elements);
  void set_timesync(uint32_t result, int64_t device_offset_us);
  // Called on every answer of this operation + 1 after the defaults.
  void set_filler(prp_operation_enum_t request_operation, Filler filler);
  void set_answer_inline(bool inline_answers);

  // ---- Faults, each for the next requests that have an answer
  void withhold_answers(int count);
  void hold_next_answer();  // kept until release_held()
  void release_held();      // sends it from the runtime's thread
  void repeat_next_answer();

  // ---- Posted to the runtime's thread; flush() waits for them
  void send_package(prp_operation_enum_t operation, uint32_t kind, const PackageFiller& fill);
  void send_drop_notice();
  // Waits until everything posted to the runtime's thread has run.
  void flush();

  // ---- What the runtime saw
  int requests(prp_operation_enum_t operation, uint32_t kind) const;
  int requests_total() const;
  bool every_request_handed_over() const;
  int live_clients() const;
  int created_clients() const;
  int64_t device_offset_us() const;

 private:
  struct client_t {
    void* user;
    kavri::hox::runtime_message_callback_t command;
    kavri::hox::runtime_message_callback_t subscription;
    kavri::hox::runtime_message_callback_t timesync;
  };
  using Delivery = std::function<void()>;

  void post(Delivery task);
  void run();
  // Takes a request the runtime answers: 0, or 1 for an unknown client, or
  // the set send result.
  int accept(uint64_t handle, const prp_message_t& request, bool timesync);
  // Answers (or withholds, holds, repeats) one request.
  void answer(uint64_t handle, const prp_message_t& request, bool timesync);
  void deliver(uint64_t handle, int which, const prp_message_t& message, Lender& lender);
  void note(const prp_message_t& request);

  mutable std::mutex mutex_;  // settings, counters, clients
  bool valid_ = true;
  int version_ = 6;
  std::string url_ = "kavri-inproc-prp://stand-in";
  bool ready_ = true;
  int create_result_ = 0;
  int send_result_ = 0;
  int frame_result_ = 0;
  uint32_t connect_result_ = 0;
  prp_command_device_connect_response_t connect_response_{};
  std::map<uint32_t, prp_property_union_t> properties_;
  std::map<uint32_t, std::vector<prp_enumerable_property_union_t>> enumerations_;
  uint32_t timesync_result_ = 0;
  int64_t device_offset_us_ = 0;
  std::map<uint32_t, Filler> fillers_;
  bool inline_ = false;
  int withhold_ = 0;
  bool hold_next_ = false;
  bool repeat_next_ = false;
  Delivery held_;
  std::map<uint32_t, int> seen_;
  int seen_total_ = 0;
  bool all_handed_over_ = true;
  uint64_t next_handle_ = 1;
  int created_ = 0;
  std::map<uint64_t, client_t> clients_;

  // Held while a callback runs, so that a destroyed client is never called.
  std::mutex delivery_mutex_;

  std::mutex queue_mutex_;
  std::condition_variable queue_wakeup_;
  std::deque<Delivery> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kavri_test
