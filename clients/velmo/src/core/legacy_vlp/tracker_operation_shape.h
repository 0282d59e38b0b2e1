// The one shape every device operation has: protocol gate, argument check,
// ownership scope, build, send and wait, shape check, copy. Each operation is
// a row (`member_t`) and the few lines that build its request and take its
// values.
#pragma once

#include <cstring>
#include <initializer_list>

#include "clients/velmo/src/core/legacy_vlp/tracker_operations.h"

// A request builder of the member's arguments: the builder call, given the
// transaction id, the send buffer and its size.
#define TRACKER_BUILD(call) [&](int32_t tid, void* buffer, int32_t size) { return call; }

namespace kavri_tracker {

struct member_t {
  const char* name;          // the function of its log lines
  uint32_t min_version = 0;  // below it: not supported, nothing sent or logged
  int64_t timeout_us = kRequestTimeoutUs;
  bool logged = true;  // a failed request gets a line of the operation's own
};

inline bool below_version(const tracker_t* tracker, const member_t& member) {
  return member.min_version != 0 && __atomic_load_n(&tracker->protocol_version, __ATOMIC_RELAXED) < member.min_version;
}

inline tracker_error_t fail(tracker_t* tracker, const member_t& member, tracker_error_t error) {
  return TRACKER_FAIL(tracker->logging, error, member.name);
}

// Sends 1 and 2 as given and any other selection as 3; reads answers alike.
inline uint32_t eye_selection(uint32_t eye) { return eye == 1 || eye == 2 ? eye : 3; }

// A text cut to its member: at most capacity - 1 characters and a NUL.
inline void copy_text(char* destination, size_t capacity, const char* text) {
  size_t length = 0;
  if (text)
    while (length + 1 < capacity && text[length]) ++length;
  if (length) std::memcpy(destination, text, length);
  destination[length] = '\0';
}

inline tracker_point3d_t point_of(const vlp_value_t& value) {
  return {value.value.point3d.x, value.value.point3d.y, value.value.point3d.z};
}

inline vlp_point3d_t wire_point(const tracker_point3d_t& point) { return {point.x, point.y, point.z}; }

// With the tracker held: builds the request (`build(tid, buffer, size)` gives
// its length, 0 when it does not fit), sends it and waits, then checks the
// answer against `expected` and hands its values to `take`, which gives the
// operation's result. Operations that change something expect nothing.
template <class Build, class Take>
tracker_error_t held_request(tracker_t* tracker, const member_t& member, Build build,
                             std::initializer_list<vlp_value_type_t> expected, Take take) {
  const uint32_t length = build(static_cast<int32_t>(next_transaction_id(tracker)), tracker->send_buffer,
                                static_cast<int32_t>(tracker->send_buffer_size));
  vlp_package_t response{};
  const tracker_error_t result =
      send_and_retrieve_response(tracker, tracker->send_buffer, length, &response, member.timeout_us);
  if (result != TRACKER_ERROR_NO_ERROR) return member.logged ? fail(tracker, member, result) : result;
  if (expected.size() == 0) return TRACKER_ERROR_NO_ERROR;
  if (validate_package(tracker, &response, expected.begin(), static_cast<uint32_t>(expected.size())) !=
      TRACKER_ERROR_NO_ERROR)
    return fail(tracker, member, TRACKER_ERROR_INTERNAL);
  return take(response.values);
}

template <class Build, class Take>
tracker_error_t request(tracker_t* tracker, const member_t& member, Build build,
                        std::initializer_list<vlp_value_type_t> expected, Take take) {
  scoped_tracker_ownership_t ownership(tracker);
  return held_request(tracker, member, build, expected, take);
}

// A request that changes something: its result only.
template <class Build>
tracker_error_t command(tracker_t* tracker, const member_t& member, Build build) {
  if (below_version(tracker, member)) return TRACKER_ERROR_NOT_SUPPORTED;
  return request(tracker, member, build, {}, [](const vlp_value_t*) { return TRACKER_ERROR_NO_ERROR; });
}

inline tracker_error_t no_values(const vlp_value_t*) { return TRACKER_ERROR_NO_ERROR; }

}  // namespace kavri_tracker
