// The subscription pump: packages the service pushed go to the receivers of
// the configuration, within a budget per call, and a stream that has ended or
// fallen out of step is reported until a reconnection.
#include <atomic>

#include "clients/velmo/prp_client/src/lean/prp_client_ipc.h"

namespace prp_client {

namespace {

// A call delivers for at most this long; the rest is the next call's.
constexpr int64_t kBudgetUs = 199000;

void dispatch(const prp_message_t& message, void* user) {
  const auto& config = *static_cast<const prp_client_config_t*>(user);
  const prp_exchange::receivers_t receivers{config.stream_receiver,       config.stream_user_data,
                                            config.compound_receiver,     config.compound_user_data,
                                            config.notification_receiver, config.notification_user_data};
  prp_exchange::dispatch(receivers, message);
}

}  // namespace

transport_wait_object_t* PrpClientIPC::acquire_wait_object() {
  // A broken connection stays readable at its end: waiting on it would spin.
  if (!subscription_connection_ || subscription_broken()) return nullptr;
  return transport_client_get_wait_object(subscription_connection_);
}

int PrpClientIPC::process_subscription() {
  if (!subscription_connection_ || subscription_broken()) {
    log_result(PRP_ERROR_ENUM_CONNECTION_FAILED);
    return PRP_ERROR_ENUM_CONNECTION_FAILED;
  }
  prp_exchange::drain_t drain{&subscription_accumulator_, logging_, &subscription_skipped_,
                              prp_exchange::now_us() + kBudgetUs, dispatch, &config_, false, false};
  transport_error_t read = TRANSPORT_ERROR_NO_ERROR;
  // What an earlier call left undelivered goes first.
  const bool held_done = !subscription_backlog() || prp_exchange::drain_held_frames(drain);
  if (held_done && !drain.broken) read = prp_exchange::read_subscription(subscription_connection_, drain);
  if (drain.broken) log_result(PRP_ERROR_ENUM_INTERNAL);
  const bool failed = drain.broken || read != TRANSPORT_ERROR_NO_ERROR;
  std::atomic_ref<uint8_t>(subscription_backlog_).store(drain.stopped && !failed, std::memory_order_release);
  if (!failed) return PRP_ERROR_ENUM_NO_ERROR;
  std::atomic_ref<uint8_t>(subscription_broken_).store(1, std::memory_order_release);
  log_result(PRP_ERROR_ENUM_CONNECTION_FAILED);
  return PRP_ERROR_ENUM_CONNECTION_FAILED;
}

}  // namespace prp_client
