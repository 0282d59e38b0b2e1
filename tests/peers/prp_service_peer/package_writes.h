// Packages a test has the peer send on its subscription connections: the
// request as it crosses the control channel, and its cut into timed writes.
// The peer does not decode packages; it reads only the operation and kind
// words at their fixed places in a frame, and writes time stamps at the
// offsets the driver gives.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "tests/peers/control_protocol.h"
#include "tests/peers/prp_service_peer/fault_rules.h"

namespace kavri_test {

// Where the words sit in any frame: 12-byte header, header pair {12, id,
// operation} {4}, kind pair {8, kind} {4}, then the payload's fixed section.
constexpr uint32_t kFrameOperationOffset = 20;
constexpr uint32_t kFrameKindOffset = 32;
constexpr uint32_t kFramePayloadWord1Offset = 44;  // a time stamp's high word, or a custom / box id
constexpr uint32_t kSmallestPackage = 40;

struct PackageTemplate {
  std::vector<uint8_t> frame;
  int32_t stamp_offset = -1;  // -1: no time stamp to write
};

struct PackageRequest {
  std::vector<PackageTemplate> templates;
  int32_t count = 0;
  double rate_hz = 0;
  int32_t joined = 1;
  bool only_while_started = false;
  std::vector<uint64_t> split_at;
  int32_t client_id = -1;
  bool logged = true;
  bool stamp_at_write = false;
};

void write_package_request(control::ControlWriter& writer, const PackageRequest& request);
PackageRequest read_package_request(control::ControlReader& reader);

// Empty when the request is fine, else why it is refused.
const char* package_request_problem(const PackageRequest& request);

// The writes in order, each with its due time in µs after the request.
std::vector<std::pair<int64_t, Outgoing>> plan_package_writes(const PackageRequest& request);

// The start that a package needs under only_while_started: {start command, id}; {0, 0} for none.
std::pair<uint32_t, uint32_t> start_of_package(const std::vector<uint8_t>& frame);

// Where a package's device time stamp sits (the payload's first two words),
// or -1 for a frame that is not a package with one.
int32_t time_stamp_offset(const std::vector<uint8_t>& frame);

// Writes `device_us` as two 32-bit little-endian words, high half first.
void write_time_stamp(uint8_t* at, int64_t device_us);

}  // namespace kavri_test
