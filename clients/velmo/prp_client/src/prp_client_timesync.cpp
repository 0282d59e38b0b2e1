// The time-sync channel: one time-stamp request at a time on the third
// connection, which is opened on first use and closed by the failures after
// which it cannot be trusted to be in step. Frames in both modes.
#include "clients/velmo/prp_client/src/exchange/prp_exchange.h"
#include "clients/velmo/prp_client/src/prp_client_internal.h"
#include "protocols/platform_runtime_protocol/src/prp_serialize.h"

using namespace prp_client_detail;

namespace {

constexpr unsigned long kConnectTimeoutUs = 1000000;
constexpr long kSendTimeoutUs = 100000;
constexpr unsigned long kAnswerTimeoutUs = 1000000;
constexpr size_t kRequestFrameSize = 256;

int64_t host_now(const prp_client_t* client) { return static_cast<int64_t>(sif_get_timestamp_us(client->sif)); }

void close_timesync(prp_client_t* client) {
  close_connection(&client->timesync_connection);
  if (client->timesync_accumulator.capacity) prp_accumulator_clear(&client->timesync_accumulator);
}

bool discard(const void*, unsigned long, void*) { return true; }

// Opens the connection, or drains an open one of what earlier exchanges left
// (a late answer), so that the next answer read is this exchange's.
bool ensure_timesync_connected(prp_client_t* client) {
  if (client->timesync_connection) {
    if (transport_client_receive(client->timesync_connection, discard, nullptr) == TRANSPORT_ERROR_NO_ERROR) {
      // A partial late answer kept by an earlier exchange has just lost its
      // rest: its first bytes would spoil the next answer.
      if (client->timesync_accumulator.capacity) prp_accumulator_clear(&client->timesync_accumulator);
      return true;
    }
    close_timesync(client);
  }
  const transport_error_t opened = transport_client_create(
      &client->timesync_connection, client->timesync_url, TRANSPORT_MODE_PRP_TIMESYNC, kConnectTimeoutUs, nullptr,
      nullptr, client->config.wait_hook, client->config.wait_hook_user_data, client->timesync_storage,
      sizeof client->timesync_storage, client->logging);
  if (opened == TRANSPORT_ERROR_NO_ERROR) return true;
  // A failed handshake still leaves a client to release.
  close_timesync(client);
  log_result(client, PRP_ERROR_ENUM_CONNECTION_FAILED);
  return false;
}

struct exchange_t {
  prp_client_t* client;
  uint32_t transaction_id;
  int64_t before_us;
  prp_client_timesync_data_t* out;
  prp_error_enum_t result;
  bool answered;
};

bool timesync_receiver(const void* data, unsigned long length, void* user) {
  auto& exchange = *static_cast<exchange_t*>(user);
  if (exchange.answered) return true;
  prp_client_t* client = exchange.client;
  const prp_exchange::timesync_answer_t answer = prp_exchange::read_timesync_answer(
      client->timesync_accumulator, data, length, exchange.transaction_id, client->logging);
  if (!answer.answered) return true;
  exchange.answered = true;
  exchange.result = answer.result;
  if (answer.result == PRP_ERROR_ENUM_NO_ERROR) {
    exchange.out->host_time_before_us = exchange.before_us;
    exchange.out->host_time_after_us = host_now(client);
    exchange.out->device_time_us = answer.device_time_us;
  } else {
    log_result(client, exchange.result);
  }
  return false;
}

prp_error_enum_t failed(prp_client_t* client, bool close) {
  if (close) close_timesync(client);
  log_result(client, PRP_ERROR_ENUM_OPERATION_FAILED);
  return PRP_ERROR_ENUM_OPERATION_FAILED;
}

}  // namespace

prp_error_enum_t prp_client_timesync(prp_client_t* client, prp_client_timesync_data_t* out) {
  if (!client || !out) return PRP_ERROR_ENUM_INVALID_PARAMETER;
  MutexGuard guard(client->timesync_mutex);
  if (!ensure_timesync_connected(client)) return failed(client, false);

  prp_message_t request;
  prp_init_message(&request);
  request.operation = PRP_OPERATION_ENUM_COMMAND_REQUEST;
  request.kind = PRP_COMMAND_ENUM_TIMESTAMP_GET;
  request.transaction_id = ++client->timesync_transaction;
  uint8_t frame[kRequestFrameSize];
  size_t frame_size = 0;
  if (prp_serialize(&request, sizeof frame, frame, &frame_size, client->logging) != PRP_ERROR_NO_ERROR) {
    log_result(client, PRP_ERROR_ENUM_INTERNAL);
    return PRP_ERROR_ENUM_INTERNAL;
  }

  exchange_t exchange{client, request.transaction_id, host_now(client), out, PRP_ERROR_ENUM_NO_ERROR, false};
  if (transport_client_send(client->timesync_connection, frame, frame_size, kSendTimeoutUs) != TRANSPORT_ERROR_NO_ERROR)
    return failed(client, true);

  if (client->config.wait_hook) client->config.wait_hook(client->config.wait_hook_user_data);
  transport_wait_object_t* object = transport_client_get_wait_object(client->timesync_connection);
  const transport_error_t waited = transport_wait(&object, 1, kAnswerTimeoutUs, nullptr);
  // Too late: the answer, when it comes, is drained by the next exchange.
  if (waited == TRANSPORT_ERROR_TIMED_OUT) return failed(client, false);
  if (waited != TRANSPORT_ERROR_NO_ERROR) return failed(client, true);

  const transport_error_t read = transport_client_receive(client->timesync_connection, timesync_receiver, &exchange);
  if (read != TRANSPORT_ERROR_NO_ERROR && read != TRANSPORT_ERROR_OPERATION_ABORTED) return failed(client, true);
  // Only part of the answer so far: the connection and its bytes stay.
  if (!exchange.answered) return failed(client, false);
  if (exchange.result != PRP_ERROR_ENUM_NO_ERROR) return failed(client, true);
  return PRP_ERROR_ENUM_NO_ERROR;
}
