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

std::future<prp_message_unique_ptr> PrpClientInproc::await_command(uint32_t id) {
  std::lock_guard lock(answer_mutex_);
  command_promise_ = {};
  awaited_command_ = id;
  awaiting_command_ = true;
  return command_promise_.get_future();
}

std::future<PrpClientInproc::timesync_answer_t> PrpClientInproc::await_timesync(uint32_t id) {
  std::lock_guard lock(answer_mutex_);
  timesync_promise_ = {};
  awaited_timesync_ = id;
  awaiting_timesync_ = true;
  return timesync_promise_.get_future();
}

void PrpClientInproc::stop_awaiting(bool* awaiting) {
  std::lock_guard lock(answer_mutex_);
  *awaiting = false;
}

template <class T>
PrpClientInproc::waited_t PrpClientInproc::wait(std::future<T>& future, bool* awaiting, T* out) {
  if (future.wait_for(std::chrono::microseconds(response_timeout_us())) != std::future_status::ready) {
    // An answer that comes later finds nothing awaited and is dropped.
    stop_awaiting(awaiting);
    if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return waited_t::timed_out;
  }
  try {
    *out = future.get();
    return waited_t::answered;
  } catch (const std::future_error&) {
    return waited_t::broken;
  }
}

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
  std::future<prp_message_unique_ptr> future = await_command(request->transaction_id);
  if (runtime_->send_prp_message(handle_, request) != 0) {
    stop_awaiting(&awaiting_command_);
    log_result(PRP_ERROR_ENUM_INTERNAL, __LINE__);
    return PRP_ERROR_ENUM_INTERNAL;
  }
  prp_message_unique_ptr response;
  switch (wait(future, &awaiting_command_, &response)) {
    case waited_t::answered: break;
    case waited_t::timed_out:
      log_result(PRP_ERROR_ENUM_CONNECTION_FAILED, __LINE__);
      return PRP_ERROR_ENUM_CONNECTION_FAILED;
    case waited_t::broken: log_result(PRP_ERROR_ENUM_INTERNAL, __LINE__); return PRP_ERROR_ENUM_INTERNAL;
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
  std::future<timesync_answer_t> future = await_timesync(request->transaction_id);
  if (runtime_->send_prp_timesync(handle_, request) != 0) {
    stop_awaiting(&awaiting_timesync_);
    log_result(PRP_ERROR_ENUM_INTERNAL, __LINE__);
    return PRP_ERROR_ENUM_INTERNAL;
  }
  timesync_answer_t answer{};
  switch (wait(future, &awaiting_timesync_, &answer)) {
    case waited_t::answered: break;
    case waited_t::timed_out:
      log_result(PRP_ERROR_ENUM_CONNECTION_FAILED, __LINE__);
      return PRP_ERROR_ENUM_CONNECTION_FAILED;
    case waited_t::broken: log_result(PRP_ERROR_ENUM_INTERNAL, __LINE__); return PRP_ERROR_ENUM_INTERNAL;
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
  return signal_ ? transport_signal_get_wait_object(signal_) : nullptr;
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
