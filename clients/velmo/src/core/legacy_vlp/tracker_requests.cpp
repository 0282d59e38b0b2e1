// The request engine and the package dispatcher: requests go out on the main
// channel and the requesting thread waits for its response, dispatching
// every other package that arrives meanwhile; the pump entry dispatches what
// arrives between requests.
#include <cstring>

#include "clients/velmo/src/core/legacy_vlp/tracker.h"
#include "clients/velmo/src/core/legacy_vlp/tracker_records.h"

namespace kavri_tracker {

namespace {

constexpr uint64_t kWaitSliceUs = 50000;
// One receive reads at most this much, so that a tracker that keeps sending
// never holds a request past its deadline: the deadline is checked between
// such reads.
constexpr unsigned long kReadSliceBytes = 65536;
// The pump reads at most what was pending when it came (a tracker that keeps
// sending cannot keep it reading), and gives up the tracker after this long
// even then; the rest is the next pass's.
constexpr uint64_t kPumpBudgetUs = 200000;

// Parser results 0 to 21 (7 to 21 from the tracker's error word).
constexpr tracker_error_t kParseResultErrors[] = {
    TRACKER_ERROR_NO_ERROR,          TRACKER_ERROR_INTERNAL,
    TRACKER_ERROR_INTERNAL,          TRACKER_ERROR_INTERNAL,
    TRACKER_ERROR_INTERNAL,          TRACKER_ERROR_INTERNAL,
    TRACKER_ERROR_INTERNAL,          TRACKER_ERROR_INTERNAL,
    TRACKER_ERROR_INTERNAL,          TRACKER_ERROR_NOT_SUPPORTED,
    TRACKER_ERROR_NOT_SUPPORTED,     TRACKER_ERROR_OPERATION_FAILED,
    TRACKER_ERROR_INTERNAL,          TRACKER_ERROR_NOT_SUPPORTED,
    TRACKER_ERROR_INTERNAL,          TRACKER_ERROR_NOT_SUPPORTED,
    TRACKER_ERROR_INTERNAL,          TRACKER_ERROR_BAD_STATE,
    TRACKER_ERROR_INVALID_PARAMETER, TRACKER_ERROR_INTERNAL,
    TRACKER_ERROR_INTERNAL,          TRACKER_ERROR_TOO_MANY_SUBSCRIBERS,
};

struct response_context_t {
  tracker_t* tracker;
  tracker_error_t status;
  tracker_error_t* response_error;
  uint32_t transaction_id;
  vlp_package_t* response;

  static bool on_response_data(const void* data, unsigned long length, void* user);
};

bool awaited_response_captured(const vlp_package_t* response, uint32_t transaction_id) {
  return response->kind == VLP_PACKAGE_KIND_R && response->transaction_id == transaction_id;
}

bool response_context_t::on_response_data(const void* data, unsigned long length, void* user) {
  auto* context = static_cast<response_context_t*>(user);
  tracker_t* tracker = context->tracker;
  if (vlp_parser_add_data(tracker->parser, data, length) != 0) {
    context->status = TRACKER_FAIL(tracker->logging, TRACKER_ERROR_INTERNAL, "on_response_data");
    return false;
  }
  const tracker_error_t result =
      parse_all_added_data(tracker, context->transaction_id, context->response, context->response_error);
  if (context->status == TRACKER_ERROR_NO_ERROR)
    context->status = TRACKER_FAIL(tracker->logging, result, "on_response_data");
  return !awaited_response_captured(context->response, context->transaction_id);
}

struct pump_context_t {
  tracker_t* tracker;
  unsigned long bytes;  // read in this pass
};

bool on_subscription_data(const void* data, unsigned long length, void* user) {
  auto* context = static_cast<pump_context_t*>(user);
  tracker_t* tracker = context->tracker;
  context->bytes += length;
  if (vlp_parser_add_data(tracker->parser, data, length) != 0) {
    TRACKER_FAIL(tracker->logging, TRACKER_ERROR_INTERNAL, "on_subscription_data");
    return false;
  }
  return TRACKER_FAIL(tracker->logging, parse_all_added_data(tracker, 0, nullptr, nullptr), "on_subscription_data") ==
         TRACKER_ERROR_NO_ERROR;
}

// A package that is not the awaited response: its decoder's result.
tracker_error_t decode(tracker_t* tracker, const vlp_package_t& package) {
  switch (package.kind) {
    case VLP_PACKAGE_KIND_S: return decode_stream(tracker, package);
    case VLP_PACKAGE_KIND_N: return process_notification(tracker, package);
    default: return TRACKER_ERROR_NO_ERROR;
  }
}

// The same with the decoder's own failure lines kept to one a second: a
// tracker that repeats a malformed package must not fill the log.
tracker_error_t dispatch(tracker_t* tracker, const vlp_package_t& package) {
  tracker_log_throttles_t& throttles = tracker->log_throttles;
  const auto now = static_cast<int64_t>(sif_get_timestamp_us(tracker->sif));
  throttles.decoders_quiet = !log_throttle_open(&throttles.decoder_detail, now);
  const tracker_error_t decoded = decode(tracker, package);
  if (decoded != TRACKER_ERROR_NO_ERROR && !throttles.decoders_quiet) {
    log_throttle_count(&throttles.decoder_detail);
    log_throttle_take(&throttles.decoder_detail, now);
  }
  throttles.decoders_quiet = 0;
  return decoded;
}

// The throttle of one kind of failure (a tracker error) in a table of them.
log_throttle_t* throttle_of(log_throttle_t (&table)[TRACKER_ERROR_TOO_MANY_SUBSCRIBERS + 1], tracker_error_t error) {
  const auto index = static_cast<uint32_t>(error);
  return &table[index <= TRACKER_ERROR_TOO_MANY_SUBSCRIBERS ? index : uint32_t{TRACKER_ERROR_INTERNAL}];
}

}  // namespace

tracker_error_t error_from_parse_result(int result) {
  if (result < 0 || result >= static_cast<int>(sizeof kParseResultErrors / sizeof kParseResultErrors[0]))
    return TRACKER_ERROR_INTERNAL;
  return kParseResultErrors[result];
}

uint32_t next_transaction_id(tracker_t* tracker) { return ++tracker->request_counter; }

tracker_error_t ensure_send_buffer_size(tracker_t* tracker, size_t length) {
  const size_t wanted = length + TRACKER_INLINE_SEND_BUFFER;
  if (tracker->send_buffer_size >= wanted) return TRACKER_ERROR_NO_ERROR;
  auto* grown = static_cast<uint8_t*>(allocate(tracker, wanted));
  if (!grown) return TRACKER_FAIL(tracker->logging, TRACKER_ERROR_ALLOCATION_FAILED, "ensure_send_buffer_size");
  if (tracker->send_buffer != tracker->inline_send_buffer) release(tracker, tracker->send_buffer);
  tracker->send_buffer = grown;
  tracker->send_buffer_size = wanted;
  return TRACKER_ERROR_NO_ERROR;
}

tracker_error_t parse_all_added_data(tracker_t* tracker, uint32_t transaction_id, vlp_package_t* response,
                                     tracker_error_t* response_error) {
  tracker_error_t first = TRACKER_ERROR_NO_ERROR;
  for (;;) {
    vlp_package_t package{};
    const int parsed = vlp_parser_parse(tracker->parser, &package);
    if (parsed == VLP_PARSER_ERROR_NEED_MORE_DATA) return first;
    const tracker_error_t error = error_from_parse_result(parsed);
    // Only the R package of the awaited id is the request's answer; anything
    // else (stream data or a notification carrying that id, a late answer to
    // an earlier request) costs itself only.
    const bool awaited =
        response && response_error && package.kind == VLP_PACKAGE_KIND_R && package.transaction_id == transaction_id;
    if (awaited) {
      tracker_error_t captured = error;
      if (parsed == 0) {
        captured = capture_response(tracker, &package);
      } else {
        package.value_count = 0;
        package.values = nullptr;
      }
      *response = package;
      *response_error = captured;
      if (!first) first = TRACKER_FAIL(tracker->logging, captured, "parse_all_added_data");
      continue;
    }
    // What the tracker sends at its own pace is logged once, then counted.
    if (error) {
      TRACKER_FAIL_REPEATED(tracker, throttle_of(tracker->log_throttles.parse, error), error, "parse_all_added_data");
      continue;
    }
    if (package.kind == VLP_PACKAGE_KIND_R) continue;
    const tracker_error_t decoded = dispatch(tracker, package);
    transport_signal_raise(tracker->data_processed_signal);
    TRACKER_FAIL_REPEATED(tracker, throttle_of(tracker->log_throttles.decode, decoded), decoded,
                          "parse_all_added_data");
  }
}

tracker_error_t validate_package(tracker_t* tracker, const vlp_package_t* package, const vlp_value_type_t* expected,
                                 uint32_t count) {
  if (!package || package->value_count < 0 || static_cast<uint32_t>(package->value_count) != count)
    return TRACKER_FAIL(tracker->logging, TRACKER_ERROR_INTERNAL, "validate_package");
  for (uint32_t i = 0; i < count; ++i) {
    if (package->values[i].type != expected[i])
      return TRACKER_FAIL(tracker->logging, TRACKER_ERROR_INTERNAL, "validate_package");
  }
  return TRACKER_ERROR_NO_ERROR;
}

tracker_error_t process_until_response(tracker_t* tracker, int64_t timeout_us, uint32_t transaction_id,
                                       vlp_package_t* response, tracker_error_t* response_error) {
  if (!connected(tracker)) return TRACKER_ERROR_CONNECTION_FAILED;
  *response = vlp_package_t{};
  response_context_t context{tracker, TRACKER_ERROR_NO_ERROR, response_error, transaction_id, response};
  const uint64_t deadline = sif_get_timestamp_us(tracker->sif) + static_cast<uint64_t>(timeout_us);
  transport_wait_object_t* main = transport_client_get_wait_object(tracker->main_client);
  for (;;) {
    if (timeout_us != 0 && sif_get_timestamp_us(tracker->sif) >= deadline)
      return TRACKER_FAIL(tracker->logging, TRACKER_ERROR_FIRMWARE_NO_RESPONSE, "process_until_response");
    int ready = -1;
    const transport_error_t waited = transport_wait(&main, 1, kWaitSliceUs, &ready);
    if (waited == TRANSPORT_ERROR_TIMED_OUT) continue;
    if (waited != TRANSPORT_ERROR_NO_ERROR)
      return TRACKER_FAIL(tracker->logging, TRACKER_ERROR_CONNECTION_FAILED, "process_until_response");
    const transport_error_t received = transport_client_receive_at_most(
        tracker->main_client, kReadSliceBytes, response_context_t::on_response_data, &context);
    if (context.status != TRACKER_ERROR_NO_ERROR)
      return TRACKER_FAIL(tracker->logging, context.status, "process_until_response");
    if (received == TRANSPORT_ERROR_OPERATION_ABORTED) return TRACKER_ERROR_NO_ERROR;
    if (received != TRANSPORT_ERROR_NO_ERROR)
      return TRACKER_FAIL(tracker->logging, TRACKER_ERROR_CONNECTION_FAILED, "process_until_response");
  }
}

tracker_error_t send_and_retrieve_response(tracker_t* tracker, const void* request, size_t length,
                                           vlp_package_t* response, int64_t timeout_us) {
  if (length == 0) return TRACKER_FAIL(tracker->logging, TRACKER_ERROR_INTERNAL, "send_and_retrieve_response");
  if (!connected(tracker))
    return TRACKER_FAIL(tracker->logging, TRACKER_ERROR_CONNECTION_FAILED, "send_and_retrieve_response");
  if (timeout_us != 0 && tracker->config.response_timeout_ms != 0)
    timeout_us = static_cast<int64_t>(tracker->config.response_timeout_ms) * 1000;
  if (transport_client_send(tracker->main_client, request, length, static_cast<long>(timeout_us)) !=
      TRANSPORT_ERROR_NO_ERROR)
    return TRACKER_FAIL(tracker->logging, TRACKER_ERROR_CONNECTION_FAILED, "send_and_retrieve_response");
  tracker_error_t response_error = TRACKER_ERROR_NO_ERROR;
  const uint32_t transaction_id = tracker->request_counter;
  const tracker_error_t waited = TRACKER_FAIL(
      tracker->logging, process_until_response(tracker, timeout_us, transaction_id, response, &response_error),
      "send_and_retrieve_response");
  if (awaited_response_captured(response, transaction_id)) return response_error;
  return waited;
}

namespace {

// One pump pass over the main channel: what was pending when it began (at
// least one read, which also finds an ended stream), in bounded reads, until
// the socket is empty or the pass's budget is spent.
tracker_error_t pump_main_channel(tracker_t* tracker) {
  unsigned long pending = 0;
  transport_client_pending(tracker->main_client, &pending);
  const uint64_t end = sif_get_timestamp_us(tracker->sif) + kPumpBudgetUs;
  unsigned long left = pending ? pending : kReadSliceBytes;
  for (;;) {
    const unsigned long slice = left < kReadSliceBytes ? left : kReadSliceBytes;
    pump_context_t context{tracker, 0};
    if (transport_client_receive_at_most(tracker->main_client, slice, on_subscription_data, &context) !=
        TRANSPORT_ERROR_NO_ERROR)
      return TRACKER_FAIL(tracker->logging, TRACKER_ERROR_CONNECTION_FAILED, "tracker_process_data");
    // A short read emptied the socket.
    if (context.bytes < slice || context.bytes >= left) return TRACKER_ERROR_NO_ERROR;
    left -= context.bytes;
    if (sif_get_timestamp_us(tracker->sif) >= end) return TRACKER_ERROR_NO_ERROR;
  }
}

}  // namespace

}  // namespace kavri_tracker

using namespace kavri_tracker;

tracker_error_t tracker_process_data(tracker_t* tracker) {
  if (!tracker) return TRACKER_ERROR_INVALID_PARAMETER;
  if (on_connected_thread(tracker) || !tracker->mutex) return TRACKER_ERROR_NO_ERROR;
  if (sif_mutex_try_lock(tracker->mutex) != 1) return TRACKER_ERROR_NO_ERROR;
  const tracker_error_t result = connected(tracker) ? pump_main_channel(tracker) : TRACKER_ERROR_CONNECTION_FAILED;
  sif_mutex_unlock(tracker->mutex);
  return result;
}
