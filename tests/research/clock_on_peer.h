// The clock tests' fixture: a tracker on the PRP service peer whose device
// clock runs 5 s ahead and drifts, gaze the peer stamps with that clock, the
// time-synchronisation data a tracker hands out, and the check that no
// system stamp is at or before the one before it.
#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "research/kavri_time.h"
#include "tests/research/tracker_fixture.h"

namespace kavri_test {

inline constexpr int64_t offset_us = 5'000'000;

class ClockOnPeer : public ResearchOnPeer {
 protected:
  void SetUp() override {
    ResearchOnPeer::SetUp();
    anchor_us = static_cast<int64_t>(get_time_us());
    ASSERT_TRUE(peer.set_device_clock(offset_us, drift_ppm, anchor_us));
    prp_command_device_connect_response_t device = PrpServicePeer::default_connect_response();
    device.streams[device.stream_count++] = PRP_STREAM_ENUM_ADVANCED_GAZE;
    ASSERT_TRUE(start_peer(peer, "CLOCK1", device)) << peer.error();
  }
  static void options(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const auto& [name, value] : values) ASSERT_EQ(time_synchronization_set_global_option(name, value), 0) << name;
  }
  // The device clock runs 5 s ahead and drifts by this much.
  bool set_drift(double ppm) {
    drift_ppm = ppm;
    return peer.set_device_clock(offset_us, drift_ppm, anchor_us);
  }
  // The host time at which the peer's clock read `device`.
  int64_t true_host(int64_t device) const {
    const double k = drift_ppm / 1e6;
    return static_cast<int64_t>(std::llround((static_cast<double>(device - offset_us) + anchor_us * k) / (1 + k)));
  }
  // Gaze packages stamped with the device clock as the peer writes them;
  // not `logged`: the peer keeps no record of the writes (long recordings).
  void send_gaze(int32_t count, double rate_hz = 0, bool logged = true) {
    prp_stream_union_t record{};
    record.advanced_gaze.left.gaze_point_validity = 1;
    PrpPackages send;
    send.frames = {peer.stream_package(PRP_STREAM_ENUM_ADVANCED_GAZE, record)};
    send.count = count;
    send.rate_hz = rate_hz;
    send.logged = logged;
    ASSERT_TRUE(peer.send_packages(send)) << peer.error();
  }
  // The device's stream has been started: packages sent from now on arrive.
  bool stream_started() {
    return peer.wait_for([](const std::vector<PrpPeerEvent>& events) {
      return std::any_of(events.begin(), events.end(), [](const PrpPeerEvent& event) {
        return event.operation == PRP_OPERATION_ENUM_COMMAND_REQUEST &&
               event.request_kind == PRP_COMMAND_ENUM_STREAM_START;
      });
    });
  }
  // Measurements beyond the schedule: one made again for each the line did
  // not rest on (a round trip slowed by a busy machine), and `per_start` for
  // each time the schedule started again from a far faster one (a start's
  // worth: the ring at the initial interval, then the growth).
  static uint64_t extra_measurements(KavriOrvEyeTracker* tracker, uint64_t per_start) {
    return time_synchronization_eyetracker_kept_out(tracker) +
           per_start * time_synchronization_eyetracker_restarts(tracker);
  }
  std::vector<int64_t> timesync_request_times() {
    std::vector<int64_t> times;
    for (const PrpPeerEvent& event : peer.requests(PrpChannel::timesync)) times.push_back(event.host_time_us);
    return times;
  }
  // Connects and forgets the device engine's own clock exchanges.
  KavriOrvEyeTracker* connect_fresh() {
    KavriOrvEyeTracker* tracker = connect(peer.url());
    peer.requests(PrpChannel::timesync);
    peer.clear_events();
    return tracker;
  }

  PrpServicePeer peer;
  int64_t anchor_us = 0;
  double drift_ppm = 2000;  // 2 ms per second
};

// The time-synchronisation data a tracker hands out; `block` holds its callback.
struct Packages {
  std::mutex mutex;
  std::vector<KavriOrvTimeSynchronizationData> received;
  std::atomic<bool> block{false};
  std::atomic<bool> blocked{false};
  static void callback(KavriOrvTimeSynchronizationData* data, void* self) {
    auto* packages = static_cast<Packages*>(self);
    {
      std::lock_guard lock(packages->mutex);
      packages->received.push_back(*data);
    }
    while (packages->block) {
      packages->blocked = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    packages->blocked = false;
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return received.size();
  }
};

// One sample's device and system time stamps.
struct SampleStamps {
  int64_t device = 0;
  int64_t system = 0;
};

// The samples whose system stamp is at or before the one before them: how
// many, and the first with both samples' stamps and errors.
struct StepsBack {
  size_t count = 0;
  std::string first;
};

inline StepsBack steps_back(size_t samples, const std::function<SampleStamps(size_t)>& at,
                            const std::function<int64_t(int64_t)>& true_host) {
  StepsBack steps;
  for (size_t i = 1; i < samples; ++i) {
    const SampleStamps before = at(i - 1), sample = at(i);
    if (sample.system > before.system || steps.count++) continue;
    steps.first = "sample " + std::to_string(i) + ": device " + std::to_string(before.device) + " -> " +
                  std::to_string(sample.device) + ", system " + std::to_string(before.system) + " -> " +
                  std::to_string(sample.system) + ", errors " +
                  std::to_string(before.system - true_host(before.device)) + " -> " +
                  std::to_string(sample.system - true_host(sample.device));
  }
  return steps;
}

}  // namespace kavri_test
