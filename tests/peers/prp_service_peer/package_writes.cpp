/*
 * Turns a test's request for packages into timed writes: one side puts the request on the control
 * channel, the other reads it back, checks it and plans it. The check must pass before planning,
 * which takes a remainder by the number of templates and steps by the joined count, so a zero in
 * either would break it. Nothing is sent here and no state is kept between calls; holds, splits
 * and stamp places are marked in the returned writes.
 */
#include "tests/peers/prp_service_peer/package_writes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "protocols/platform_runtime_protocol/src/prp_enums.h"

namespace kavri_test {

namespace {

// A word that would run past the end reads as 0 instead of touching memory outside the frame.
uint32_t word_at(const std::vector<uint8_t>& frame, uint32_t offset) {
  if (offset + 4 > frame.size()) return 0;
  return static_cast<uint32_t>(frame[offset]) | static_cast<uint32_t>(frame[offset + 1]) << 8 |
         static_cast<uint32_t>(frame[offset + 2]) << 16 | static_cast<uint32_t>(frame[offset + 3]) << 24;
}

void put_word(uint8_t* at, uint32_t value) {
  for (int byte = 0; byte < 4; ++byte) at[byte] = static_cast<uint8_t>(value >> (8 * byte));
}

}  // namespace

// The order and width of the fields are the format: read_package_request takes them in the same
// order, so a change here needs its twin there.
void write_package_request(control::ControlWriter& writer, const PackageRequest& request) {
  writer.u32(static_cast<uint32_t>(request.templates.size()));
  for (const PackageTemplate& package : request.templates) writer.bytes(package.frame).i32(package.stamp_offset);
  writer.i32(request.count).f64(request.rate_hz).i32(request.joined).u32(request.only_while_started ? 1 : 0);
  writer.u32(static_cast<uint32_t>(request.split_at.size()));
  for (uint64_t offset : request.split_at) writer.i64(static_cast<int64_t>(offset));
  writer.i32(request.client_id).u32(request.logged ? 1 : 0).u32(request.stamp_at_write ? 1 : 0);
}

PackageRequest read_package_request(control::ControlReader& reader) {
  PackageRequest request;
  const uint32_t templates = reader.u32();
  // The reader is tested on each turn, so a damaged count cannot keep the loop filling the list
  // once reading has failed.
  for (uint32_t index = 0; index < templates && reader.ok(); ++index) {
    PackageTemplate package;
    package.frame = reader.bytes();
    package.stamp_offset = reader.i32();
    request.templates.push_back(std::move(package));
  }
  request.count = reader.i32();
  request.rate_hz = reader.f64();
  request.joined = reader.i32();
  request.only_while_started = reader.u32() != 0;
  const uint32_t splits = reader.u32();
  for (uint32_t index = 0; index < splits && reader.ok(); ++index) {
    request.split_at.push_back(static_cast<uint64_t>(reader.i64()));
  }
  request.client_id = reader.i32();
  request.logged = reader.u32() != 0;
  request.stamp_at_write = reader.u32() != 0;
  return request;
}

const char* package_request_problem(const PackageRequest& request) {
  if (request.templates.empty() || request.count <= 0) return "no packages";
  if (request.joined <= 0) return "joined must be at least 1";
  // NaN compares false with 0, so isfinite has to catch it. A rate of 0 is allowed and makes all
  // writes due at once.
  if (request.rate_hz < 0 || !std::isfinite(request.rate_hz)) return "bad rate";
  for (const PackageTemplate& package : request.templates) {
    if (package.frame.size() < kSmallestPackage) return "a frame too short to be a package";
    // The stamp takes 8 bytes, so offset 44 needs a frame of at least 52. A negative offset means
    // no stamp.
    if (package.stamp_offset >= 0 && static_cast<size_t>(package.stamp_offset) + 8 > package.frame.size()) {
      return "a time stamp outside its frame";
    }
  }
  return "";
}

std::vector<std::pair<int64_t, Outgoing>> plan_package_writes(const PackageRequest& request) {
  std::vector<std::pair<int64_t, Outgoing>> writes;
  uint64_t begin = 0;  // of the current write in the whole byte sequence
  // With count 5 and joined 2, the writes take packages 0-1, 2-3 and 4. At 100 Hz they are due at
  // 0, 20000 and 40000 µs, as the rate counts packages, not writes.
  for (int32_t first = 0; first < request.count; first += request.joined) {
    Outgoing write;
    write.package = request.logged;
    const int32_t end = std::min(request.count, first + request.joined);
    for (int32_t index = first; index < end; ++index) {
      const PackageTemplate& package = request.templates[static_cast<size_t>(index) % request.templates.size()];
      // The first package speaks for the whole write: the start it needs decides for all packages
      // joined to it.
      if (index == first) {
        write.operation = word_at(package.frame, kFrameOperationOffset);
        write.kind = word_at(package.frame, kFrameKindOffset);
        if (request.only_while_started) write.needs_started = start_of_package(package.frame);
      }
      if (package.stamp_offset >= 0) {
        // Taken before the frame is appended, while the size is still where this package begins:
        // after a 60-byte package, offset 44 becomes 104.
        write.stamp_at.push_back(static_cast<uint32_t>(write.bytes.size() + static_cast<size_t>(package.stamp_offset)));
      }
      write.bytes.insert(write.bytes.end(), package.frame.begin(), package.frame.end());
    }
    const uint64_t finish = begin + write.bytes.size();
    for (uint64_t offset : request.split_at) {
      // Split offsets count from the start of the whole sequence. With two writes of 100 bytes,
      // 100 holds the second before its first byte, 150 cuts it after 50 bytes, and 200 has no
      // effect.
      if (offset == begin) write.hold = true;
      if (offset > begin && offset < finish) write.split_at.push_back(static_cast<uint32_t>(offset - begin));
    }
    std::sort(write.split_at.begin(), write.split_at.end());
    write.split_at.erase(std::unique(write.split_at.begin(), write.split_at.end()), write.split_at.end());
    const int64_t due_us =
        request.rate_hz > 0 ? std::llround(static_cast<double>(first) * 1e6 / request.rate_hz) : 0;
    writes.emplace_back(due_us, std::move(write));
    begin = finish;
  }
  return writes;
}

std::pair<uint32_t, uint32_t> start_of_package(const std::vector<uint8_t>& frame) {
  const uint32_t kind = word_at(frame, kFrameKindOffset);
  switch (word_at(frame, kFrameOperationOffset)) {
    case PRP_OPERATION_ENUM_STREAM_PACKAGE:
      // Custom and algorithm-debug packages name their own stream in their first word.
      if (kind == PRP_STREAM_ENUM_CUSTOM) {
        return {PRP_COMMAND_ENUM_CUSTOM_STREAM_START, word_at(frame, kFramePayloadWord1Offset)};
      }
      if (kind == PRP_STREAM_ENUM_ALGO_DEBUG) {
        return {PRP_COMMAND_ENUM_ALGO_DEBUG_STREAM_START, word_at(frame, kFramePayloadWord1Offset)};
      }
      return {PRP_COMMAND_ENUM_STREAM_START, kind};
    case PRP_OPERATION_ENUM_COMPOUND_STREAM_PACKAGE:
      return {PRP_COMMAND_ENUM_COMPOUND_STREAM_START, kind};
    case PRP_OPERATION_ENUM_PROPERTY_NOTIFICATION:
      return {PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_START, kind};
    default:
      return {0, 0};
  }
}

int32_t time_stamp_offset(const std::vector<uint8_t>& frame) {
  // Both stamp words must fit, so a package shorter than 52 bytes counts as having none.
  if (frame.size() < kFramePayloadWord1Offset + 8) return -1;
  const uint32_t kind = word_at(frame, kFrameKindOffset);
  switch (word_at(frame, kFrameOperationOffset)) {
    case PRP_OPERATION_ENUM_STREAM_PACKAGE:
      // Every stream record leads with its time stamp but these.
      return kind == PRP_STREAM_ENUM_INVALID || kind == PRP_STREAM_ENUM_CUSTOM || kind == PRP_STREAM_ENUM_DEVICE_LOG ||
                     kind == PRP_STREAM_ENUM_ALGO_DEBUG
                 ? -1
                 : static_cast<int32_t>(kFramePayloadWord1Offset);
    case PRP_OPERATION_ENUM_COMPOUND_STREAM_PACKAGE:
      return kind == PRP_COMPOUND_STREAM_ENUM_INVALID ? -1 : static_cast<int32_t>(kFramePayloadWord1Offset);
    default:
      return -1;
  }
}

void write_time_stamp(uint8_t* at, int64_t device_us) {
  // Unsigned, so that the shift brings in zeros. A device time of 4294967298 gives the words 1 and
  // 2.
  const uint64_t value = static_cast<uint64_t>(device_us);
  put_word(at, static_cast<uint32_t>(value >> 32));
  put_word(at + 4, static_cast<uint32_t>(value));
}

}  // namespace kavri_test
