// The research layer's per-library tables. Included by code compiled once per
// library (kavri_flavored_objects).
#pragma once

#include "flavor/flavor.h"
#include "flavor/library_versions.h"

namespace kavri::research_flavor {

// Stream-error texts by error index; index 1 is never chosen. The lean library
// has 6 for a stream the device engine reports not available (status 203).
inline constexpr const char* error_texts[] = {
    "Connection Lost", "", "Not Supported", "Too Many Subscribers", "Internal Error", "User Error",
#if KAVRI_LEAN
    "Not available",
#endif
};
inline constexpr int error_connection_lost = 0;
inline constexpr int error_not_supported = 2;
inline constexpr int error_too_many_subscribers = 3;
inline constexpr int error_internal = 4;
inline constexpr int error_user = 5;
inline constexpr int error_not_available = flavor::lean ? 6 : error_internal;

// Stream-error sources by index; the lean library has no head-mounted gaze
// stream, and its last two sources are user position guide and eye openness.
inline constexpr const char* source_texts[] = {
    "User",
    "Stream Pump",
    "Gaze Data Subscription",
    "External Signal Subscription",
    "Time Synchronization Data Subscription",
    "Eye Image Subscription",
    "Notification Subscription",
#if KAVRI_LEAN
    "User Position Guide Subscription",
    "Eye Openness Subscription",
#else
    "HMD Gaze Data Subscription",
    "User Position Guide Subscription",
#endif
};

}  // namespace kavri::research_flavor

namespace kavri::research_flavor {

// The eye tracker's capability bits, queried in this order; the first query
// that fails ends the chain. The full library reads the user position guide
// support into a flag of its own after the chain.
enum class CapabilityQuery { capability, stream, internal_stream, lens_configuration_writable };
struct CapabilityStep {
  CapabilityQuery query;
  int number;
  int bit;
};
inline constexpr CapabilityStep capability_chain[] = {
    {CapabilityQuery::capability, 0, 1},
    {CapabilityQuery::stream, 6, 2},
    {CapabilityQuery::stream, 7, 4},
    {CapabilityQuery::stream, 5, 8},
#if KAVRI_LEAN
    {CapabilityQuery::stream, 8, 1024},
    {CapabilityQuery::capability, 1, 32},
    {CapabilityQuery::capability, 4, 256},
    {CapabilityQuery::internal_stream, 16, 512},
#else
    {CapabilityQuery::stream, 10, 16},
    {CapabilityQuery::stream, 9, 16},
    {CapabilityQuery::capability, 1, 32},
    {CapabilityQuery::capability, 4, 256},
    {CapabilityQuery::capability, 2, 64},
    {CapabilityQuery::internal_stream, 16, 512},
    {CapabilityQuery::lens_configuration_writable, 0, 128},
#endif
};
inline constexpr bool user_position_guide_flag = !flavor::lean;

}  // namespace kavri::research_flavor

namespace kavri::research_flavor {

// The SDK version each library reports.
#if KAVRI_LEAN
inline constexpr int sdk_version[4] = {KAVRI_RESEARCH2_VERSION};
#else
inline constexpr int sdk_version[4] = {KAVRI_RESEARCH_VERSION};
#endif
// The full library has the head-mounted gaze stream; the lean one starts its
// buffered pump module after the stream pump (and stops it after it).
inline constexpr bool has_hmd_gaze = !flavor::lean;
inline constexpr bool has_buffered_pump = flavor::lean;

}  // namespace kavri::research_flavor
