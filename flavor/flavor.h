// Per-library constants. Code that includes this header is compiled once per
// library: KAVRI_LEAN is 0 for libkavri_research and 1 for libkavri_research2.
// Prefer `if constexpr (kavri::flavor::lean)` to preprocessor branches.
#pragma once

#include <cstdint>

#ifndef KAVRI_LEAN
#error "flavor.h is for flavored code: register the sources with kavri_flavored_objects"
#endif

// Each core defines the marker of its own flavor only, and every flavored
// object refers to its marker: an object of one flavor linked into the other
// library's core is an undefined reference, so mixing fails at link time.
#if KAVRI_LEAN
extern "C" const char kavri_flavor_marker_lean;
#define KAVRI_FLAVOR_MARKER kavri_flavor_marker_lean
#else
extern "C" const char kavri_flavor_marker_full;
#define KAVRI_FLAVOR_MARKER kavri_flavor_marker_full
#endif
namespace {
[[maybe_unused, gnu::used]] const char* const kavri_flavor_marker_ref = &KAVRI_FLAVOR_MARKER;
}

namespace kavri::flavor {

inline constexpr bool lean = KAVRI_LEAN != 0;

struct api_version {
  uint32_t major, minor, revision, build;
};
// Reported by kavri_get_api_version and sent as the client version when a
// device connects.
inline constexpr api_version version = lean ? api_version{5, 7, 0, 4} : api_version{4, 24, 0, 33};

// Number of ids of each PRP enumeration (highest value + 1).
inline constexpr uint32_t prp_stream_count = lean ? 39 : 36;
inline constexpr uint32_t prp_property_count = lean ? 31 : 28;
inline constexpr uint32_t prp_command_count = lean ? 41 : 35;

}  // namespace kavri::flavor
