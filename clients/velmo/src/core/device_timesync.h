// A device's clock state: the ring of recent clock samples and the offset
// that turns device time into host time, and one clock exchange.
#pragma once

#include <cstdint>

#include "clients/velmo/src/core/prp_client_front.h"
#include "clients/velmo/src/core/device_error.h"
#include "kavri/kavri.h"

#define DEVICE_TIMESYNC_RING_SIZE 11
// A round trip above this is not used for the offset once there is one.
#define DEVICE_TIMESYNC_MAX_ROUND_TRIP_US 6000
// Samples this old or older no longer count.
#define DEVICE_TIMESYNC_MAX_AGE_US 30000001
// A sample's round trip counts once more for every full step of its age.
#define DEVICE_TIMESYNC_AGE_STEP_US 30000

typedef struct device_timesync_sample_t {
  int64_t host_before;
  int64_t host_after;
  int64_t round_trip;
  int64_t device_time;
  int64_t offset;
} device_timesync_sample_t;

typedef struct device_timesync_t {
  device_timesync_sample_t samples[DEVICE_TIMESYNC_RING_SIZE];
  int32_t read_index;
  int32_t write_index;
  int64_t offset;
} device_timesync_t;

// Offset 0 and an empty ring.
void device_timesync_reset(device_timesync_t* state);
// Takes one measured sample into the ring and chooses the offset; a round
// trip above DEVICE_TIMESYNC_MAX_ROUND_TRIP_US leaves the state as it was,
// unless the ring is empty.
void device_timesync_accept(device_timesync_t* state, const prp_client_timesync_data_t* sample);
// One exchange over the client's time-sync connection, then accept. A failure
// is logged, translated and leaves the state unchanged.
device_error_t device_timesync(const kavri_api_t* api, device_timesync_t* state, prp_client_t* client,
                               prp_client_timesync_data_t* out);
