// The subscription side of the PRP client: the try-lock wait object the owner
// waits on, and the processing that hands every complete stream package,
// compound stream package and property notification to the receivers.
// Nothing here allocates in the steady state: frames decode into one message
// on this stack, and in embedded mode each record is dispatched and released
// in place.
//
// One call is bounded twice: it reads only what was pending when it began
// (plus what completes a frame or record already started), and it stops
// dispatching once its budget is spent, leaving the rest in the accumulator
// for the next call. A receiver slower than the data rate then slows
// delivery but never keeps the caller inside the library.
#include <atomic>

#include "clients/velmo/prp_client/src/exchange/prp_exchange.h"
#include "clients/velmo/prp_client/src/prp_client_internal.h"

using namespace prp_client_detail;

namespace {

constexpr int64_t kDispatchBudgetUs = 200000;
// Read when the socket reports nothing pending, so that an ended connection
// still shows.
constexpr unsigned long kProbeBytes = 4096;

using prp_exchange::now_us;

struct process_context_t {
  prp_client_t* client;
  prp_error_enum_t result;
  int64_t deadline_us;
  bool stopped;  // the budget ran out; what is left stays for the next call
};

// Checked after every dispatch.
bool budget_spent(process_context_t& context) {
  if (now_us() < context.deadline_us) return false;
  context.stopped = true;
  return true;
}

void store_flag(uint8_t& flag, bool value) {
  std::atomic_ref<uint8_t>(flag).store(value ? 1 : 0, std::memory_order_release);
}

bool load_flag(const uint8_t& flag) {
  return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(flag)).load(std::memory_order_acquire) != 0;
}

void dispatch(const prp_client_config_t& config, const prp_message_t& message) {
  const prp_exchange::receivers_t receivers{config.stream_receiver,          config.stream_user_data,
                                            config.compound_stream_receiver, config.compound_stream_user_data,
                                            config.notification_receiver,    config.notification_user_data};
  prp_exchange::dispatch(receivers, message);
}

// ---- Frame mode: the drain both libraries' clients share.

void dispatch_message(const prp_message_t& message, void* user) {
  dispatch(*static_cast<const prp_client_config_t*>(user), message);
}

prp_exchange::drain_t frame_drain(const process_context_t& context) {
  prp_client_t* client = context.client;
  return {&client->subscription_accumulator, client->logging, &client->subscription_skipped, context.deadline_us,
          dispatch_message, &client->config, false, false};
}

// What the drain met becomes the call's.
void absorb(process_context_t& context, const prp_exchange::drain_t& drain) {
  context.stopped = context.stopped || drain.stopped;
  if (!drain.broken) return;
  log_result(context.client, PRP_ERROR_ENUM_INTERNAL);
  context.result = PRP_ERROR_ENUM_INTERNAL;
}

bool drain_held_frames(process_context_t& context) {
  prp_exchange::drain_t drain = frame_drain(context);
  const bool done = prp_exchange::drain_held_frames(drain);
  absorb(context, drain);
  return done;
}

transport_error_t read_frames(process_context_t& context) {
  prp_exchange::drain_t drain = frame_drain(context);
  const transport_error_t read = prp_exchange::read_subscription(context.client->subscription_connection, drain);
  absorb(context, drain);
  return read;
}

// ---- Embedded mode: 24-byte records, gathered across chunks; each
// handed-over message is released once, after its receiver returned or unread.

void deliver_record(const prp_client_t* client, const embedded_message_record& record) {
  if (record.message) dispatch(client->config, *record.message);
  if (record.release) record.release(record.message, record.context);
}

bool record_receiver(const void* data, unsigned long length, void* user) {
  auto& context = *static_cast<process_context_t*>(user);
  prp_client_t* client = context.client;
  const auto* bytes = static_cast<const uint8_t*>(data);
  embedded_message_record record;
  while (gather_record(client->subscription_record, bytes, length, &record)) {
    deliver_record(client, record);
    if (length == 0 || !budget_spent(context)) continue;
    // The chunk's other records wait, whole, for the next call.
    if (prp_accumulator_add_data(&client->subscription_accumulator, bytes, length) != PRP_ERROR_NO_ERROR) {
      log_result(client, PRP_ERROR_ENUM_INTERNAL);
      context.result = PRP_ERROR_ENUM_INTERNAL;
    }
    return false;
  }
  return true;
}

// The records an earlier call kept back, delivered first; a partial one at
// their end moves into the record area.
bool drain_held_records(process_context_t& context) {
  prp_client_t* client = context.client;
  prp_accumulator_t& held = client->subscription_accumulator;
  const uint8_t* bytes = held.data;
  unsigned long length = held.used;
  embedded_message_record record;
  bool stopped = false;
  while (!stopped && gather_record(client->subscription_record, bytes, length, &record)) {
    deliver_record(client, record);
    stopped = length > 0 && budget_spent(context);
  }
  prp_accumulator_consume_data(&held, held.used - length);
  return !stopped;
}

unsigned long missing_record_bytes(const prp_client_t* client) {
  const uint64_t count = client->subscription_record.count;
  return count ? static_cast<unsigned long>(sizeof(embedded_message_record) - count) : 0;
}

// ---- Processing

// Reads what was pending when the call began, plus the rest of a record
// already started.
transport_error_t read_records(process_context_t& context) {
  prp_client_t* client = context.client;
  transport_client_t* connection = client->subscription_connection;
  unsigned long pending = 0;
  transport_client_pending(connection, &pending);
  transport_error_t read =
      transport_client_receive_at_most(connection, pending ? pending : kProbeBytes, record_receiver, &context);
  if (read == TRANSPORT_ERROR_NO_ERROR && !context.stopped) {
    if (const unsigned long missing = missing_record_bytes(client))
      read = transport_client_receive_at_most(connection, missing, record_receiver, &context);
  }
  return read;
}

struct mode_t {
  transport_error_t (*read)(process_context_t& context);
  bool (*drain_held)(process_context_t& context);
};
constexpr mode_t kFrames{read_frames, drain_held_frames};
constexpr mode_t kRecords{read_records, drain_held_records};

prp_error_enum_t process(prp_client_t* client, const mode_t& mode) {
  if (!client || !client->subscription_mutex || !sif_mutex_try_lock(client->subscription_mutex))
    return PRP_ERROR_ENUM_NO_ERROR;
  process_context_t context{client, PRP_ERROR_ENUM_NO_ERROR, now_us() + kDispatchBudgetUs, false};
  bool read_failed = false;
  if (!prp_client_subscription_broken(client)) {
    // What an earlier call left undelivered goes first.
    const bool held_done = !load_flag(client->subscription_backlog) || mode.drain_held(context);
    if (context.result != PRP_ERROR_ENUM_NO_ERROR) {
      read_failed = true;
    } else if (held_done) {
      const transport_error_t read = mode.read(context);
      // A receiver that stopped for the budget ends the read as an abort.
      const bool budget_stop = context.stopped && context.result == PRP_ERROR_ENUM_NO_ERROR &&
                               (read == TRANSPORT_ERROR_NO_ERROR || read == TRANSPORT_ERROR_OPERATION_ABORTED);
      read_failed = read != TRANSPORT_ERROR_NO_ERROR && !budget_stop;
    }
  }
  if (read_failed) store_flag(client->subscription_broken, true);
  store_flag(client->subscription_backlog, context.stopped && !read_failed);
  // Once broken, every call fails until a reconnection: the bytes that broke
  // the stream are still there, and an ended socket may have nothing new.
  const bool broken = prp_client_subscription_broken(client);
  sif_mutex_unlock(client->subscription_mutex);
  if (!broken) return PRP_ERROR_ENUM_NO_ERROR;
  log_result(client, PRP_ERROR_ENUM_CONNECTION_FAILED);
  return PRP_ERROR_ENUM_CONNECTION_FAILED;
}

}  // namespace

void prp_client_detail::release_held_records(prp_client_t* client) {
  prp_accumulator_t& held = client->subscription_accumulator;
  if (!client->embedded || held.used == 0) return;
  const uint8_t* bytes = held.data;
  unsigned long length = held.used;
  prp_client_record_area_t area{};
  embedded_message_record record;
  while (gather_record(area, bytes, length, &record))
    if (record.release) record.release(record.message, record.context);
  prp_accumulator_consume_data(&held, held.used);
}

void prp_client_detail::release_pending_records(prp_client_t* client, transport_client_t* connection,
                                                prp_client_record_area_t& area) {
  if (client->embedded && connection) {
    const auto release = [](const void* data, unsigned long length, void* user) {
      auto& gathered = *static_cast<prp_client_record_area_t*>(user);
      const auto* bytes = static_cast<const uint8_t*>(data);
      embedded_message_record record;
      while (gather_record(gathered, bytes, length, &record))
        if (record.release) record.release(record.message, record.context);
      return true;
    };
    transport_client_receive(connection, release, &area);
  }
  area.count = 0;
}

transport_wait_object_t* prp_client_acquire_wait_object(prp_client_t* client) {
  if (!client || !client->subscription_mutex || !sif_mutex_try_lock(client->subscription_mutex)) return nullptr;
  transport_wait_object_t* object = transport_client_get_wait_object(client->subscription_connection);
  // Nothing to hand out: a caller that gets null does not release.
  if (!object) sif_mutex_unlock(client->subscription_mutex);
  return object;
}

void prp_client_release_wait_object(prp_client_t* client) {
  if (client && client->subscription_mutex) sif_mutex_unlock(client->subscription_mutex);
}

prp_error_enum_t prp_client_process_subscriptions(prp_client_t* client) {
  if (!client) return PRP_ERROR_ENUM_NO_ERROR;
  return process(client, client->embedded ? kRecords : kFrames);
}

prp_error_enum_t prp_client_process_subscriptions_embedded(prp_client_t* client) {
  return process(client, kRecords);
}

bool prp_client_subscription_broken(const prp_client_t* client) {
  return client && load_flag(client->subscription_broken);
}

bool prp_client_subscription_backlog(const prp_client_t* client) {
  return client && load_flag(client->subscription_backlog);
}

uint32_t prp_client_subscription_skipped(const prp_client_t* client) {
  return client ? std::atomic_ref<uint32_t>(const_cast<uint32_t&>(client->subscription_skipped)).load() : 0;
}
