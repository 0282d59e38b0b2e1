#include "clients/velmo/src/core/device_timesync.h"

#include "clients/velmo/src/core/internal_logging.h"

namespace {

int32_t next(int32_t index) { return (index + 1) % DEVICE_TIMESYNC_RING_SIZE; }
int32_t previous(int32_t index) { return (index + DEVICE_TIMESYNC_RING_SIZE - 1) % DEVICE_TIMESYNC_RING_SIZE; }

device_error_t device_error_from_prp(prp_error_enum_t error) {
  switch (error) {
    case PRP_ERROR_ENUM_NOT_SUPPORTED:
      return DEVICE_ERROR_NOT_SUPPORTED;
    case PRP_ERROR_ENUM_CONNECTION_FAILED:
      return DEVICE_ERROR_CONNECTION_FAILED;
    case PRP_ERROR_ENUM_OPERATION_FAILED:
      return DEVICE_ERROR_OPERATION_FAILED;
    case PRP_ERROR_ENUM_INVALID_PARAMETER:
      return DEVICE_ERROR_INVALID_PARAMETER;
    case PRP_ERROR_ENUM_ALLOCATION_FAILED:
      return DEVICE_ERROR_ALLOCATION_FAILED;
    case PRP_ERROR_ENUM_NOT_AVAILABLE:
      return DEVICE_ERROR_NOT_AVAILABLE;
    case PRP_ERROR_ENUM_CONNECTION_FAILED_DRIVER:
      return DEVICE_ERROR_CONNECTION_FAILED_DRIVER;
    default:
      return DEVICE_ERROR_INTERNAL;
  }
}

}  // namespace

void device_timesync_reset(device_timesync_t* state) {
  __atomic_store_n(&state->offset, int64_t{0}, __ATOMIC_RELAXED);  // read by the delivering thread
  state->write_index = state->read_index;
}

void device_timesync_accept(device_timesync_t* state, const prp_client_timesync_data_t* sample) {
  const int64_t t0 = sample->host_time_before_us;
  const int64_t t1 = sample->host_time_after_us;
  const int64_t round_trip = t1 - t0;
  // A slow exchange is still better than none: without one the offset is 0
  // and a host stamp would be the device time itself. A faster one replaces
  // it by the rule below.
  const bool empty = state->write_index == state->read_index;
  if (round_trip > DEVICE_TIMESYNC_MAX_ROUND_TRIP_US && !empty) return;
  const int64_t offset = (t0 + t1) / 2 - sample->device_time_us;

  const int32_t newest = state->write_index;
  state->samples[newest] = device_timesync_sample_t{t0, t1, round_trip, sample->device_time_us, offset};
  state->write_index = next(newest);
  if (state->write_index == state->read_index) state->read_index = next(state->read_index);

  // The shortest round trip wins, a sample's round trip counting once more
  // for every full step of its age; nothing past the age limit counts.
  int64_t chosen = offset;
  int64_t best = round_trip;
  for (int32_t index = previous(newest); index != previous(state->read_index); index = previous(index)) {
    const device_timesync_sample_t& stored = state->samples[index];
    const int64_t age = t1 - stored.host_after;
    if (age >= DEVICE_TIMESYNC_MAX_AGE_US) break;
    const int64_t weight = (age / DEVICE_TIMESYNC_AGE_STEP_US + 1) * stored.round_trip;
    if (weight < best) {
      best = weight;
      chosen = stored.offset;
    }
  }
  __atomic_store_n(&state->offset, chosen, __ATOMIC_RELAXED);
}

device_error_t device_timesync(const kavri_api_t* api, device_timesync_t* state, prp_client_t* client,
                               prp_client_timesync_data_t* out) {
  prp_client_timesync_data_t sample{};
  const prp_error_enum_t result = prp_client_timesync(client, &sample);
  if (result != PRP_ERROR_ENUM_NO_ERROR) {
    const device_error_t error = device_error_from_prp(result);
    INTERNAL_LOG_DEVICE_ERROR(api, error);
    return error;
  }
  device_timesync_accept(state, &sample);
  if (out) *out = sample;
  return DEVICE_ERROR_NO_ERROR;
}
