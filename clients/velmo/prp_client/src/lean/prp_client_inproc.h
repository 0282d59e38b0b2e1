// The client that serves a device through a runtime object in the same
// process: requests go to the runtime by pointer, answers come back through
// three callbacks on the runtime's threads. A request's waiter and the
// runtime's thread meet only in an answer slot under the answer mutex, which
// takes the awaited transaction id's answer and drops any other; packages
// are copied into a queue of at most 64 that the device's pump drains.
#pragma once

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "clients/velmo/prp_client/src/lean/hox_runtime.h"
#include "clients/velmo/prp_client/src/lean/prp_client_interface.h"

namespace prp_client {

// Owns a heap-allocated message and the buffers it references.
class prp_message_unique_ptr {
 public:
  struct prp_message_deleter {
    void operator()(prp_message_t* message) const noexcept;
  };

  prp_message_unique_ptr() = default;
  explicit prp_message_unique_ptr(prp_message_t* message) : owned_(message) {}
  prp_message_t* get() const { return owned_.get(); }
  prp_message_t* operator->() const { return owned_.get(); }
  prp_message_t& operator*() const { return *owned_; }
  explicit operator bool() const { return owned_ != nullptr; }
  void reset() { owned_.reset(); }

 private:
  std::unique_ptr<prp_message_t, prp_message_deleter> owned_;
};

// An owning copy of a message the runtime lends; null when it cannot be made.
prp_message_unique_ptr owning_copy(const prp_message_t& source);

class PrpClientInproc final : public IPrpClient {
 public:
  static constexpr int kQueueCapacity = 64;

  ~PrpClientInproc() override;

  transport_wait_object_t* acquire_wait_object() override;
  void release_wait_object() override {}
  int process_subscription() override;
  int timesync(prp_message_t* request, prp_client_timesync_data_t* out) override;
  int command(prp_message_t* request, command_context* context) override;
  int process_frame(prp_message_t* request, command_context* context) override;
  int initialize(const prp_client_config_t* config, logging_setup logging, prp_accumulator_alloc_t allocator,
                 kavri::hox::IRuntime* runtime) override;
  int connect(prp_message_t* device_connect_request, connect_receiver_t receiver, void* user) override;
  int reconnect(prp_message_t* device_connect_request, connect_receiver_t receiver, void* user) override;
  void destroy() override;

  static void command_response_callback(prp_message_t* message, void* user) noexcept;
  static void subscription_callback(prp_message_t* message, void* user) noexcept;
  static void timesync_response_callback(prp_message_t* message, void* user) noexcept;

 private:
  // What a clock answer carries that a round trip uses.
  struct timesync_answer_t {
    uint32_t result;
    uint32_t kind;
    int64_t device_time_us;
  };
  // An exchange's answer: awaited from arm() until the answer or the end of
  // the wait, whichever comes first.
  template <class Answer>
  struct slot_t {
    uint32_t id = 0;
    bool awaiting = false;
    bool answered = false;
    Answer answer{};
  };

  void log_result(prp_error_enum_t result, int line) const;
  void destroy_client();
  void clear_queue();
  long long response_timeout_us() const;
  // Under the answer mutex: the slot awaits request `id` from now on.
  template <class Answer>
  void arm(slot_t<Answer>& slot, uint32_t id);
  template <class Answer>
  void disarm(slot_t<Answer>& slot);
  // Under the answer mutex: true with the answer taken, false once the wait
  // is over without one (the slot no longer awaits it).
  template <class Answer>
  bool wait(slot_t<Answer>& slot, Answer* out);
  // Hands an answer to the slot when it awaits this id; false otherwise.
  template <class Answer>
  bool offer(slot_t<Answer>& slot, uint32_t id, Answer&& answer);
  // The answer to a request: matched, refused or wrong (1, logged).
  int settle_command(const prp_message_t& request, const prp_message_t& response);

  kavri::hox::IRuntime* runtime_ = nullptr;
  uint64_t handle_ = 0;
  prp_client_config_t config_{};
  logging_setup logging_{};
  command_context stored_{};
  std::atomic<bool> connected_{false};
  uint32_t command_counter_ = 0;
  uint32_t timesync_counter_ = 0;
  std::mutex command_mutex_;
  std::mutex frame_mutex_;
  std::mutex timesync_mutex_;
  std::mutex queue_mutex_;
  // Guards both answer slots; the condition tells a waiter its slot changed.
  std::mutex answer_mutex_;
  std::condition_variable answer_changed_;
  slot_t<prp_message_unique_ptr> command_slot_;
  slot_t<timesync_answer_t> timesync_slot_;
  // A ring of kQueueCapacity slots, made by initialize.
  uint8_t queue_head_ = 0;
  uint8_t queue_count_ = 0;
  prp_message_unique_ptr* queue_ = nullptr;
  alignas(8) uint8_t signal_storage_[TRANSPORT_SIGNAL_STORAGE_SIZE];
  transport_signal_t* signal_ = nullptr;
};

}  // namespace prp_client
