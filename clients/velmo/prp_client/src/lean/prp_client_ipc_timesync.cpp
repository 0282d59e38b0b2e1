// Clock round trips on the time-sync connection: opened by the first one,
// drained of what earlier round trips left before each request, and dropped
// when it cannot be trusted to be in step.
#include "clients/velmo/prp_client/src/lean/prp_client_ipc.h"
#include "protocols/platform_runtime_protocol/src/prp_serialize.h"

namespace prp_client {

namespace {

constexpr unsigned long kConnectTimeoutUs = 1000000;
constexpr long kSendTimeoutUs = 100000;
constexpr unsigned long kAnswerTimeoutUs = 1000000;
constexpr size_t kRequestFrameSize = 256;

transport_receive_result_t count_bytes(const void*, unsigned long length, int*, void* user) {
  *static_cast<unsigned long*>(user) += length;
  return TRANSPORT_RECEIVE_CONTINUE;
}

struct context_t {
  PrpClientIPC* client;
  prp_accumulator_t* accumulator;
  logging_setup logging;
  uint32_t transaction_id;
  prp_error_enum_t result;
  bool done;
  int64_t before_us;
  sif_ctx* sif;
  prp_client_timesync_data_t* out;
};

transport_receive_result_t answer_receiver(const void* data, unsigned long length, int*, void* user) {
  auto& context = *static_cast<context_t*>(user);
  if (context.done || context.result != PRP_ERROR_ENUM_NO_ERROR) return TRANSPORT_RECEIVE_CONTINUE;
  const prp_exchange::timesync_answer_t answer =
      prp_exchange::read_timesync_answer(*context.accumulator, data, length, context.transaction_id, context.logging);
  if (!answer.answered) return TRANSPORT_RECEIVE_CONTINUE;
  context.result = answer.result;
  if (answer.result != PRP_ERROR_ENUM_NO_ERROR) {
    context.client->log_result(answer.result);
    return TRANSPORT_RECEIVE_ABORT;
  }
  *context.out = {context.before_us, static_cast<int64_t>(sif_get_timestamp_us(context.sif)), answer.device_time_us};
  context.done = true;
  return TRANSPORT_RECEIVE_ABORT;
}

using prp_exchange::MutexGuard;

}  // namespace

int PrpClientIPC::ensure_timesync_connected() {
  if (timesync_connection_) {
    unsigned long thrown_away = 0;
    if (transport_client_receive(timesync_connection_, count_bytes, &thrown_away) == TRANSPORT_ERROR_NO_ERROR) {
      // The head of a late or partial answer would spoil every later one.
      if (timesync_accumulator_.capacity) prp_accumulator_clear(&timesync_accumulator_);
      return PRP_ERROR_ENUM_NO_ERROR;
    }
    disconnect_timesync();
  }
  const transport_fd source = fd_source();
  if (transport_client_create(&timesync_connection_, timesync_url_, TRANSPORT_MODE_PRP_TIMESYNC, &source,
                              kConnectTimeoutUs, nullptr, nullptr, timesync_storage_, kTransportStorageSize,
                              logging_) == TRANSPORT_ERROR_NO_ERROR)
    return PRP_ERROR_ENUM_NO_ERROR;
  // A failed handshake still hands a connection out.
  disconnect_timesync();
  log_result(PRP_ERROR_ENUM_CONNECTION_FAILED);
  return PRP_ERROR_ENUM_CONNECTION_FAILED;
}

int PrpClientIPC::timesync(prp_message_t* request, prp_client_timesync_data_t* out) {
  MutexGuard guard(timesync_mutex_);
  request->transaction_id = ++timesync_counter_;
  const auto failed = [this](bool drop) {
    if (drop) disconnect_timesync();
    log_result(PRP_ERROR_ENUM_OPERATION_FAILED);
    return PRP_ERROR_ENUM_OPERATION_FAILED;
  };
  if (ensure_timesync_connected() != PRP_ERROR_ENUM_NO_ERROR) return failed(false);

  uint8_t frame[kRequestFrameSize];
  size_t frame_size = 0;
  if (prp_serialize(request, sizeof frame, frame, &frame_size, logging_) != PRP_ERROR_NO_ERROR) {
    log_result(PRP_ERROR_ENUM_INTERNAL);
    return PRP_ERROR_ENUM_INTERNAL;
  }
  context_t context{this,     &timesync_accumulator_, logging_, request->transaction_id, PRP_ERROR_ENUM_NO_ERROR,
                    false,    static_cast<int64_t>(sif_get_timestamp_us(sif_)), sif_, out};
  if (transport_client_send(timesync_connection_, frame, frame_size, kSendTimeoutUs) != TRANSPORT_ERROR_NO_ERROR)
    return failed(true);

  transport_wait_object_t* object = transport_client_get_wait_object(timesync_connection_);
  const transport_error_t waited = transport_wait(&object, 1, kAnswerTimeoutUs, nullptr);
  // Too late: the answer, when it comes, is thrown away by the next round trip.
  if (waited == TRANSPORT_ERROR_TIMED_OUT) return failed(false);
  if (waited != TRANSPORT_ERROR_NO_ERROR) return failed(true);

  const transport_error_t read = transport_client_receive(timesync_connection_, answer_receiver, &context);
  if (read != TRANSPORT_ERROR_NO_ERROR && read != TRANSPORT_ERROR_OPERATION_ABORTED) return failed(true);
  // Half an answer, or a wrong one: the connection stays; its bytes are
  // thrown away before the next request.
  if (!context.done) return failed(false);
  return PRP_ERROR_ENUM_NO_ERROR;
}

}  // namespace prp_client
