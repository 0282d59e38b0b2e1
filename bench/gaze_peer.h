// The PRP service peer as a source of gaze data for the research benchmarks.
#pragma once

#include <cstdint>

#include "tests/peers/prp_service_peer.h"

namespace kavri_bench {

// The peer's device with the gaze data stream beside its own.
inline prp_command_device_connect_response_t gaze_device() {
  prp_command_device_connect_response_t device = kavri_test::PrpServicePeer::default_connect_response();
  device.streams[device.stream_count++] = PRP_STREAM_ENUM_ADVANCED_GAZE;
  return device;
}

// `count` gaze data packages with both eyes valid, at `rate_hz`, each stamped
// with the peer's device clock at its place on the rate's grid.
inline kavri_test::PrpPackages gaze_packages(const kavri_test::PrpServicePeer& peer, int32_t count, double rate_hz) {
  prp_stream_union_t record{};
  record.advanced_gaze.left.gaze_point_validity = 1;
  record.advanced_gaze.right.gaze_point_validity = 1;
  kavri_test::PrpPackages packages;
  packages.frames = {peer.stream_package(PRP_STREAM_ENUM_ADVANCED_GAZE, record)};
  packages.count = count;
  packages.rate_hz = rate_hz;
  return packages;
}

inline bool send_gaze(kavri_test::PrpServicePeer& peer, int32_t count, double rate_hz) {
  return peer.send_packages(gaze_packages(peer, count, rate_hz));
}

}  // namespace kavri_bench
