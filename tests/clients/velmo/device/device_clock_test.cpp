// The clock offset: the selection over the sample ring, and the offset learnt
// from the peer's device clock over the time-sync connection.
#include <cstdlib>

#include "clients/velmo/src/core/internal_device.h"
#include "tests/clients/velmo/device/device_fixture.h"

namespace {

using kavri_test::DeviceOnPeer;
using kavri_test::PrpChannel;

// Accepts a sample with host time after t1, round trip r and the given offset.
void accept(device_timesync_t* state, int64_t t1, int64_t r, int64_t offset) {
  const int64_t t0 = t1 - r;
  // Puts the device stamp offset below the midpoint, so midpoint minus device time gives offset
  // back: t1 100 000, r 6000 and offset 11 make t0 94 000, midpoint 97 000 and device time 96 989.
  const prp_client_timesync_data_t sample{t0, t1, (t0 + t1) / 2 - offset};
  device_timesync_accept(state, &sample);
}

// Adding the ring size keeps the dividend from going negative once write_index has wrapped below
// read_index. Equal indices read as empty, so a full ring has to leave one slot free.
int32_t stored(const device_timesync_t& state) {
  return (state.write_index - state.read_index + DEVICE_TIMESYNC_RING_SIZE) % DEVICE_TIMESYNC_RING_SIZE;
}

TEST(ClockSelection, FirstSampleGivesItsOffset) {
  device_timesync_t state{};
  // Midpoint 1400 minus device time 500 gives 900.
  const prp_client_timesync_data_t sample{1000, 1800, 500};
  device_timesync_accept(&state, &sample);
  EXPECT_EQ(state.offset, 900);
  // Halving truncates toward zero.
  const prp_client_timesync_data_t odd{-3, 0, 0};
  // -3 / 2 is -1 here, where flooring would give -2. The round trip of 3 µs beats the stored 800,
  // so this sample sets the offset.
  device_timesync_accept(&state, &odd);
  EXPECT_EQ(state.offset, -1);
}

TEST(ClockSelection, RoundTripsAboveSixMillisecondsAreDroppedOnceThereIsAnOffset) {
  device_timesync_t state{};
  accept(&state, 100'000, 6000, 11);
  EXPECT_EQ(state.offset, 11);
  accept(&state, 200'000, 6001, 22);
  EXPECT_EQ(state.offset, 11);
  // Still one: the slow sample is turned away before it reaches the ring, not merely outvoted.
  EXPECT_EQ(stored(state), 1);
}

// Without an offset a host stamp would be the device time itself: the first
// exchange counts however slow, and the next faster one replaces it.
TEST(ClockSelection, TheFirstExchangeCountsHoweverSlow) {
  device_timesync_t state{};
  device_timesync_reset(&state);
  accept(&state, 100'000, 10'000, 77);
  EXPECT_EQ(state.offset, 77);
  accept(&state, 110'000, 12'000, 88);
  EXPECT_EQ(state.offset, 77) << "slower than 6 ms once there is an offset";
  accept(&state, 120'000, 200, 99);
  EXPECT_EQ(state.offset, 99);
  // These are the 10 000 and 200 µs samples; the 12 000 one was not stored.
  EXPECT_EQ(stored(state), 2);
  device_timesync_reset(&state);
  accept(&state, 130'000, 9'000, 55);
  EXPECT_EQ(state.offset, 55) << "again after a reset";
}

// age is the host time in µs from the stored sample's t1 to the new one's; expected is 1 if the
// stored sample must win, 2 if the new one must.
struct AgeCase {
  int64_t age;
  int64_t expected;
};

TEST(ClockSelection, AStoredSampleCountsItsRoundTripOnceMorePerThirtyMilliseconds) {
  const AgeCase cases[] = {
      {29'999, 1},  // weight 100 < 250: the stored sample's offset
      {60'000, 2},  // weight 300 > 250: the new sample's
  };
  for (const AgeCase& c : cases) {
    SCOPED_TRACE(c.age);
    device_timesync_t state{};
    // The stored weight is (1 + age / 30 000) × round trip, with a whole-number quotient: 29 999
    // gives 1 × 100 and 60 000 gives 3 × 100, against 250 for the new sample.
    accept(&state, 1'000'000, 100, 1);
    accept(&state, 1'000'000 + c.age, 250, 2);
    EXPECT_EQ(state.offset, c.expected);
  }
  // Equal weights keep the newer sample.
  device_timesync_t state{};
  accept(&state, 1'000'000, 125, 1);
  accept(&state, 1'030'000, 250, 2);  // stored weight (1 + 1) × 125 = 250
  EXPECT_EQ(state.offset, 2);
}

TEST(ClockSelection, NothingPastThirtySecondsCountsNorAnythingOlder) {
  device_timesync_t state{};
  // By weight alone this one would win: (1 + 30 000 001 / 30 000) × 1 = 1001, below 5500. Only the
  // age limit keeps it out.
  accept(&state, 1'000'000, 1, 1);           // oldest, best round trip
  accept(&state, 1'000'001, 5000, 2);        // 30 000 000 µs before the last one
  accept(&state, 31'000'001, 5500, 3);
  EXPECT_EQ(state.offset, 3) << "the search stops at the first sample that is too old";
}

TEST(ClockSelection, TheRingKeepsTheLastTenSamples) {
  device_timesync_t state{};
  // Round trips fall from 1000 to 989 and the run spans 11 ms, so no sample gains weight by age
  // and the newest, offset 11, wins.
  for (int i = 0; i < 12; ++i) accept(&state, 1'000'000 + i * 1'000, 1000 - i, i);
  EXPECT_EQ(stored(state), 10);
  EXPECT_EQ(state.samples[state.read_index].offset, 2) << "the two oldest were dropped";
  EXPECT_EQ(state.offset, 11);
  device_timesync_reset(&state);
  EXPECT_EQ(stored(state), 0);
  EXPECT_EQ(state.offset, 0);
}

using DeviceClock = DeviceOnPeer;

TEST_F(DeviceClock, OffsetIsThePeersWithinTheRoundTrip) {
  constexpr int64_t kDeviceAhead = 987'654'321;
  // Has to precede create(), which already runs the clock exchanges. The offset is host minus
  // device time, so a device ahead gives a negative one.
  ASSERT_TRUE(peer.set_device_clock(kDeviceAhead, 0, 0));
  create();
  ASSERT_EQ(peer.requests(PrpChannel::timesync).size(), 4u);
  EXPECT_NEAR(static_cast<double>(device->timesync.offset), static_cast<double>(-kDeviceAhead),
              DEVICE_TIMESYNC_MAX_ROUND_TRIP_US);

  kavri_timesync_data_t data{};
  ASSERT_EQ(kavri_timesync(device, &data), KAVRI_ERROR_NO_ERROR) << log_text();
  EXPECT_LE(data.system_request_time_stamp, data.system_response_time_stamp);
  // The peer reads its clock between the two host stamps, so its stamp less the lead must fall
  // between them.
  EXPECT_GE(data.device_time_stamp, data.system_request_time_stamp + kDeviceAhead);
  EXPECT_LE(data.device_time_stamp, data.system_response_time_stamp + kDeviceAhead);
  int64_t now = 0;
  ASSERT_EQ(kavri_system_clock(capture.api, &now), KAVRI_ERROR_NO_ERROR);
  EXPECT_GE(now, data.system_response_time_stamp);
  EXPECT_EQ(kavri_update_timesync(device), KAVRI_ERROR_NO_ERROR);
  // Four from creation, one from kavri_timesync and one from kavri_update_timesync.
  EXPECT_EQ(peer.requests(PrpChannel::timesync).size(), 6u);
  EXPECT_EQ(kavri_timesync(device, nullptr), KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(kavri_system_clock(capture.api, nullptr), KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(kavri_system_clock(nullptr, &now), KAVRI_ERROR_INVALID_PARAMETER);
}

TEST_F(DeviceClock, AFailedExchangeIsReportedAndKeepsTheOffset) {
  create();
  const int64_t offset = device->timesync.offset;
  peer.stop();
  EXPECT_EQ(kavri_update_timesync(device), KAVRI_ERROR_INTERNAL);
  EXPECT_EQ(device->timesync.offset, offset);
  EXPECT_TRUE(logged(KAVRI_LOG_LEVEL_ERROR, {"DEVICE_ERROR_OPERATION_FAILED"})) << log_text();
  EXPECT_TRUE(logged(KAVRI_LOG_LEVEL_ERROR, {"KAVRI_ERROR_INTERNAL", "kavri_update_timesync"})) << log_text();
}

}  // namespace
