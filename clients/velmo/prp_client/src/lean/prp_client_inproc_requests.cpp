// The in-process client's exchanges: commands and clock round trips, each
// one at a time under its own mutex and answered through the answer mutex,
// frame hand-overs, and the pump that drains the package queue.
#include <chrono>

#include "clients/velmo/prp_client/src/exchange/prp_exchange.h"
#include "clients/velmo/prp_client/src/lean/prp_client_inproc.h"
#include "clients/velmo/prp_client/src/lean/prp_client_ipc.h"

namespace prp_client {

namespace {

// A pump call delivers for at most this long; the rest is the next call's.
constexpr int64_t kPumpBudgetUs = 200000;

void dispatch(const prp_client_config_t& config, const prp_message_t& message, int* result) {
  const prp_exchange::receivers_t receivers{config.stream_receiver,       config.stream_user_data,
                                            config.compound_receiver,     config.compound_user_data,
                                            config.notification_receiver, config.notification_user_data};
  if (!prp_exchange::dispatch(receivers, message)) *result = PRP_ERROR_ENUM_INTERNAL;
}

}  // namespace

template <class Answer>
void PrpClientInproc::arm(slot_t<Answer>& slot, uint32_t id) {
  std::lock_guard lock(answer_mutex_);
  slot.id = id;
  slot.awaiting = true;
  slot.answered = false;
  slot.answer = Answer{};
}

template <class Answer>
void PrpClientInproc::disarm(slot_t<Answer>& slot) {
  std::lock_guard lock(answer_mutex_);
  slot.awaiting = false;
}

template <class Answer>
bool PrpClientInproc::wait(slot_t<Answer>& slot, Answer* out) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(response_timeout_us());
  std::unique_lock lock(answer_mutex_);
  answer_changed_.wait_until(lock, deadline, [&slot] { return slot.answered; });
  // An answer that comes later finds nothing awaited and is dropped.
  slot.awaiting = false;
  if (!slot.answered) return false;
  slot.answered = false;
  *out = std::move(slot.answer);
  return true;
}

template <class Answer>
bool PrpClientInproc::offer(slot_t<Answer>& slot, uint32_t id, Answer&& answer) {
  {
    std::lock_guard lock(answer_mutex_);
    if (!slot.awaiting || slot.answered || slot.id != id) return false;
    slot.answer = std::move(answer);
    slot.answered = true;
    slot.awaiting = false;
  }
  answer_changed_.notify_all();
  return true;
}

template bool PrpClientInproc::offer(slot_t<prp_message_unique_ptr>&, uint32_t, prp_message_unique_ptr&&);
template bool PrpClientInproc::offer(slot_t<timesync_answer_t>&, uint32_t, timesync_answer_t&&);
template void PrpClientInproc::arm(slot_t<prp_message_unique_ptr>&, uint32_t);
template void PrpClientInproc::disarm(slot_t<prp_message_unique_ptr>&);
template bool PrpClientInproc::wait(slot_t<prp_message_unique_ptr>&, prp_message_unique_ptr*);

int PrpClientInproc::settle_command(const prp_message_t& request, const prp_message_t& response) {
  prp_error_enum_t service_result = PRP_ERROR_ENUM_NO_ERROR;
  switch (prp_exchange::settle(request, response, PrpClientIPC::command_callback, &stored_, &service_result)) {
    case prp_exchange::settled_t::answered: return service_result;
    case prp_exchange::settled_t::pass_over:
    case prp_exchange::settled_t::wrong: break;
  }
  log_result(PRP_ERROR_ENUM_INTERNAL, __LINE__);
  return PRP_ERROR_ENUM_INTERNAL;
}

int PrpClientInproc::command(prp_message_t* request, command_context* context) {
  if (!connected_.load()) return PRP_ERROR_ENUM_CONNECTION_FAILED;
  std::lock_guard lock(command_mutex_);
  // Once more under the mutex: a request that waited for it while the
  // client reconnected must not take over the connection's exchange.
  if (!connected_.load()) return PRP_ERROR_ENUM_CONNECTION_FAILED;
  request->transaction_id = ++command_counter_;
  request->handed_over = 1;
  stored_ = *context;
  arm(command_slot_, request->transaction_id);
  if (runtime_->send_prp_message(handle_, request) != 0) {
    disarm(command_slot_);
    log_result(PRP_ERROR_ENUM_INTERNAL, __LINE__);
    return PRP_ERROR_ENUM_INTERNAL;
  }
  prp_message_unique_ptr response;
  if (!wait(command_slot_, &response)) {
    log_result(PRP_ERROR_ENUM_CONNECTION_FAILED, __LINE__);
    return PRP_ERROR_ENUM_CONNECTION_FAILED;
  }
  const int result = settle_command(*request, *response);
  stored_.result = static_cast<uint32_t>(result);
  context->result = stored_.result;
  return result;
}

int PrpClientInproc::process_frame(prp_message_t* request, command_context*) {
  if (!connected_.load()) return PRP_ERROR_ENUM_CONNECTION_FAILED;
  std::lock_guard lock(frame_mutex_);
  if (!connected_.load()) return PRP_ERROR_ENUM_CONNECTION_FAILED;
  request->handed_over = 1;
  return runtime_->process_prp_frame(handle_, request);
}

int PrpClientInproc::timesync(prp_message_t* request, prp_client_timesync_data_t* out) {
  if (!connected_.load()) return PRP_ERROR_ENUM_CONNECTION_FAILED;
  std::lock_guard lock(timesync_mutex_);
  if (!connected_.load()) return PRP_ERROR_ENUM_CONNECTION_FAILED;
  const int64_t before_us = prp_exchange::now_us();
  request->transaction_id = ++timesync_counter_;
  request->handed_over = 1;
  arm(timesync_slot_, request->transaction_id);
  if (runtime_->send_prp_timesync(handle_, request) != 0) {
    disarm(timesync_slot_);
    log_result(PRP_ERROR_ENUM_INTERNAL, __LINE__);
    return PRP_ERROR_ENUM_INTERNAL;
  }
  timesync_answer_t answer{};
  if (!wait(timesync_slot_, &answer)) {
    log_result(PRP_ERROR_ENUM_CONNECTION_FAILED, __LINE__);
    return PRP_ERROR_ENUM_CONNECTION_FAILED;
  }
  if (answer.kind != PRP_COMMAND_ENUM_TIMESTAMP_GET) {
    log_result(PRP_ERROR_ENUM_INTERNAL, __LINE__);
    return PRP_ERROR_ENUM_INTERNAL;
  }
  // The device's own refusal is the caller's to report.
  if (answer.result != PRP_ERROR_ENUM_NO_ERROR) return static_cast<int>(answer.result);
  *out = {before_us, prp_exchange::now_us(), answer.device_time_us};
  return PRP_ERROR_ENUM_NO_ERROR;
}

transport_wait_object_t* PrpClientInproc::acquire_wait_object() {
  // Once the runtime dropped the client, the pump only reports that: a wait
  // with nothing to wait on sleeps out its time-out and lets it, where a
  // raised signal would end every wait at once.
  if (!signal_ || !connected_.load()) return nullptr;
  return transport_signal_get_wait_object(signal_);
}

int PrpClientInproc::process_subscription() {
  if (!connected_.load()) return PRP_ERROR_ENUM_CONNECTION_FAILED;
  int result = PRP_ERROR_ENUM_NO_ERROR;
  const int64_t deadline_us = prp_exchange::now_us() + kPumpBudgetUs;
  for (;;) {
    prp_message_unique_ptr message;
    {
      std::lock_guard lock(queue_mutex_);
      if (queue_count_ == 0) {
        if (signal_) transport_signal_reset(signal_);
        return result;
      }
      message = std::move(queue_[queue_head_]);
      queue_head_ = static_cast<uint8_t>((queue_head_ + 1) % kQueueCapacity);
      --queue_count_;
    }
    dispatch(config_, *message, &result);
    message.reset();
    if (prp_exchange::now_us() >= deadline_us) {
      // A wait resets the signal it reports: what stays queued raises it again.
      std::lock_guard lock(queue_mutex_);
      if (queue_count_ && signal_) transport_signal_raise(signal_);
      return result;
    }
  }
}

}  // namespace prp_client
