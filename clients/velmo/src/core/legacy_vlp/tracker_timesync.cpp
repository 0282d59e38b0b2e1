// Time-sync exchanges on the tracker's second channel, apart from the main
// channel so that an exchange never waits behind requests or stream data.
// An exchange takes no lock: it touches only the time-sync channel, its
// sequence counter, the URL and the logging route.
#include "clients/velmo/src/core/legacy_vlp/tracker_records.h"

namespace kavri_tracker {

namespace {

constexpr unsigned long kTimesyncChannelTimeoutUs = 100000;
constexpr long kTimesyncSendTimeoutUs = 100000;
// Applies when the config sets no timeout. With three tries, a silent tracker holds the caller for
// about 3 seconds.
constexpr uint64_t kTryTimeoutUs = 1000000;
constexpr int kTries = 3;

// State of one exchange, shared by tracker_timesync and its receive callback. Once taken is set, a
// packet of the right length has settled the exchange, and status tells whether it was good.
// Nothing resets status, so an exchange that has recorded an error cannot succeed.
struct timesync_context_t {
  tracker_t* tracker;
  tracker_error_t status;
  vlp_timesync_packet_t answer;
  bool taken;

  static bool on_timesync_data(const void* data, unsigned long length, void* user);
};

bool timesync_context_t::on_timesync_data(const void* data, unsigned long length, void* user) {
  auto* context = static_cast<timesync_context_t*>(user);
  // The first packet decides. Further ones are swallowed so that they cannot overwrite the answer.
  if (context->taken) return true;
  tracker_t* tracker = context->tracker;
  if (length != VLP_TIMESYNC_PACKET_SIZE) {
    context->status = TRACKER_FAIL(tracker->logging, TRACKER_ERROR_OPERATION_FAILED, "on_timesync_data");
    return false;
  }
  // Parsing comes first because sequence and kind mean something only in a filled answer. A wrong
  // sequence or kind also sets taken, which ends the tries instead of sending again.
  if (vlp_timesync_parse(data, length, &context->answer) != 0 ||
      context->answer.sequence != tracker->timesync_sequence || context->answer.kind != VLP_TIMESYNC_TIMESTAMP)
    context->status = TRACKER_FAIL(tracker->logging, TRACKER_ERROR_INTERNAL, "on_timesync_data");
  context->taken = true;
  return true;
}

// What is pending on an open channel (a late answer) is thrown away.
bool on_data_ensure_timesync_connected(const void*, unsigned long, void*) { return true; }

// The way out once sending has begun: disconnect_timesync runs before the error is reported, so a
// broken exchange does not leave its channel to the next one.
tracker_error_t failed(tracker_t* tracker, tracker_error_t error) {
  disconnect_timesync(tracker);
  return TRACKER_FAIL(tracker->logging, error, "tracker_timesync");
}

uint64_t try_timeout_us(const tracker_t* tracker) {
  // 0 in the config selects the default. Widening before the multiplication keeps 5000000 ms from
  // wrapping at 32 bits; it becomes 5000000000 us.
  return tracker->config.timesync_try_timeout_ms ? uint64_t{tracker->config.timesync_try_timeout_ms} * 1000
                                                 : kTryTimeoutUs;
}

}  // namespace

// Leaves the tracker with a usable channel or with a null client. The receive on an existing
// client both empties it and tests it; if that fails, the client is replaced.
tracker_error_t ensure_timesync_connected(tracker_t* tracker) {
  if (tracker->timesync_client) {
    if (transport_client_receive(tracker->timesync_client, on_data_ensure_timesync_connected, nullptr) ==
        TRANSPORT_ERROR_NO_ERROR)
      return TRACKER_ERROR_NO_ERROR;
    transport_client_destroy(tracker->timesync_client);
    // The new client is given the same storage inside the tracker, so the old one must be
    // destroyed first.
    tracker->timesync_client = nullptr;
  }
  if (transport_client_create(&tracker->timesync_client, tracker->config.url, TRANSPORT_MODE_LEGACY_TIMESYNC,
                              kTimesyncChannelTimeoutUs, nullptr, nullptr, nullptr, nullptr,
                              tracker->timesync_client_storage, sizeof tracker->timesync_client_storage,
                              tracker->logging) == TRANSPORT_ERROR_NO_ERROR)
    return TRACKER_ERROR_NO_ERROR;
  // A failed create may still have set the pointer. A failure to destroy that client is only
  // logged; the caller gets the error of the create.
  if (tracker->timesync_client && transport_client_destroy(tracker->timesync_client) != TRANSPORT_ERROR_NO_ERROR)
    TRACKER_FAIL(tracker->logging, TRACKER_ERROR_CONNECTION_FAILED, "ensure_timesync_connected");
  tracker->timesync_client = nullptr;
  return TRACKER_FAIL(tracker->logging, TRACKER_ERROR_CONNECTION_FAILED, "ensure_timesync_connected");
}

}  // namespace kavri_tracker

using namespace kavri_tracker;

tracker_error_t tracker_timesync(tracker_t* tracker, tracker_timesync_t* result) {
  if (!tracker) return TRACKER_ERROR_INVALID_PARAMETER;
  if (!result) return TRACKER_FAIL(tracker->logging, TRACKER_ERROR_INTERNAL, "tracker_timesync");
  if (ensure_timesync_connected(tracker) != TRACKER_ERROR_NO_ERROR)
    return TRACKER_FAIL(tracker->logging, TRACKER_ERROR_OPERATION_FAILED, "tracker_timesync");
  // One sequence number serves all tries, and each try sends the same bytes, so a late answer to
  // the first try still matches during the second.
  const uint32_t sequence = ++tracker->timesync_sequence;
  uint8_t request[32];
  const size_t length = vlp_timesync_timestamp(sequence, request, sizeof request);
  if (length == 0) return TRACKER_FAIL(tracker->logging, TRACKER_ERROR_INTERNAL, "tracker_timesync");
  // Taken once, before the first send. If the answer comes only on the second try, the span
  // between the two host times includes the first timeout.
  const auto request_host_time_us = static_cast<int64_t>(sif_get_timestamp_us(tracker->sif));
  timesync_context_t context{tracker, TRACKER_ERROR_NO_ERROR, {}, false};
  for (int attempt = 0; attempt < kTries && !context.taken; ++attempt) {
    if (transport_client_send(tracker->timesync_client, request, length, kTimesyncSendTimeoutUs) !=
        TRANSPORT_ERROR_NO_ERROR)
      return failed(tracker, TRACKER_ERROR_OPERATION_FAILED);
    transport_wait_object_t* channel = transport_client_get_wait_object(tracker->timesync_client);
    int ready = -1;
    const transport_error_t waited = transport_wait(&channel, 1, try_timeout_us(tracker), &ready);
    // Only a timeout leads to another try; other errors end the exchange.
    if (waited == TRANSPORT_ERROR_TIMED_OUT) continue;
    if (waited != TRANSPORT_ERROR_NO_ERROR) return failed(tracker, TRACKER_ERROR_OPERATION_FAILED);
    if (transport_client_receive(tracker->timesync_client, timesync_context_t::on_timesync_data, &context) !=
        TRANSPORT_ERROR_NO_ERROR)
      return failed(tracker, TRACKER_ERROR_OPERATION_FAILED);
  }
  if (!context.taken) return failed(tracker, TRACKER_ERROR_CONNECTION_FAILED);
  if (context.status != TRACKER_ERROR_NO_ERROR) return failed(tracker, TRACKER_ERROR_OPERATION_FAILED);
  // The result is written only from here on, so a failed call leaves it untouched.
  result->request_host_time_us = request_host_time_us;
  result->response_host_time_us = static_cast<int64_t>(sif_get_timestamp_us(tracker->sif));
  // Seconds are widened before scaling: 5 s and 250 us give 5000250.
  result->device_time_us =
      static_cast<int64_t>(uint64_t{context.answer.timestamp.seconds} * 1000000 + context.answer.timestamp.microseconds);
  return TRACKER_ERROR_NO_ERROR;
}
