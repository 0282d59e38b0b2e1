/*
 * Runs scripted streams for each connection. subscribe() turns a script into a running entry,
 * on_due() writes the packages whose time has come, and next_due_us() tells the caller when to
 * call it again. The entry holds the connection's own progress (count sent and next due time),
 * while the content and rate stay in the script, looked up by message id. An entry goes when its
 * limit is reached, on unsubscribe, on drop, or when a write fails.
 */
#include "tests/peers/legacy_tracker_peer/streams.h"

#include <algorithm>

#include "tests/peers/legacy_tracker_peer/packages.h"

namespace kavri_test {

namespace {

// The stream message id, the first field of a subscription request.
uint32_t requested_stream(const std::vector<uint8_t>& payload) {
  // The codec's reader works on a whole package, so the payload gets a throwaway header, which is
  // not sent anywhere. A payload that cannot be read gives 0.
  std::vector<uint8_t> whole = legacy_package('Q', 0, 0, 0, payload);
  wpk_ipq_t queue{};
  uint32_t message_id = 0;
  if (wpk_ipq_init_from_raw_buffer(&queue, whole.data(), static_cast<uint32_t>(whole.size())) != 0 ||
      wpk_ipq_read_u32(&queue, &message_id) != 0)
    return 0;
  return message_id;
}

}  // namespace

void write_stream_script(control::ControlWriter& writer, const LegacyStreamScript& script) {
  writer.u32(script.message_id)
      .u32(script.rate_hz)
      .u32(script.per_write)
      .u32(script.limit)
      .u32(script.behind_answer)
      .u32(script.sequence_column)
      .u32(script.timestamp_column)
      .u32(script.extra_column_count)
      .bytes(script.extra_columns);
}

LegacyStreamScript read_stream_script(control::ControlReader& reader) {
  LegacyStreamScript script;
  script.message_id = reader.u32();
  script.rate_hz = reader.u32();
  // At least 1: with 0, on_due() would add no package, the due time would not advance, and its
  // loop would not end.
  script.per_write = std::max<uint32_t>(1, reader.u32());
  script.limit = reader.u32();
  script.behind_answer = reader.u32();
  script.sequence_column = reader.u32();
  script.timestamp_column = reader.u32();
  script.extra_column_count = reader.u32();
  script.extra_columns = reader.bytes();
  return script;
}

void write_device_clock(control::ControlWriter& writer, const DeviceClock& clock) {
  writer.i64(clock.offset_us).f64(clock.drift_ppm);
}

DeviceClock read_device_clock(control::ControlReader& reader) {
  DeviceClock clock;
  clock.offset_us = reader.i64();
  clock.drift_ppm = reader.f64();
  // The anchor is not sent over the channel; it is the reader's own monotonic time when the clock
  // arrives.
  clock.anchor_us = monotonic_us();
  return clock;
}

std::vector<uint8_t> PeerStreams::subscribe(int32_t connection, const std::vector<uint8_t>& payload, int64_t now_us) {
  const uint32_t message_id = requested_stream(payload);
  const auto found = scripts_.find(message_id);
  if (found == scripts_.end() || found->second.rate_hz == 0) return {};
  // A repeated subscription on the same connection changes nothing: the running stream keeps its
  // sequence and pace.
  for (const Running& running : running_)
    if (running.connection == connection && running.message_id == message_id) return {};
  const LegacyStreamScript& script = found->second;
  // Due at once, so without packages behind the answer the first one goes out at the next
  // on_due().
  Running running{connection, message_id, now_us, 0};
  std::vector<uint8_t> behind;
  // These packages count as sent and move the due time on. At 100 Hz with behind_answer 3,
  // on_due() continues with sequence number 3, due 30,000 us after the subscription.
  while (running.sent < script.behind_answer && (script.limit == 0 || running.sent < script.limit)) {
    const std::vector<uint8_t> one = next_package(running, script, now_us);
    behind.insert(behind.end(), one.begin(), one.end());
  }
  // A limit used up behind the answer leaves nothing to run: limit 2 with behind_answer 5 gives
  // two packages and no entry.
  if (script.limit == 0 || running.sent < script.limit) running_.push_back(running);
  return behind;
}

void PeerStreams::unsubscribe(int32_t connection, const std::vector<uint8_t>& payload) {
  const uint32_t message_id = requested_stream(payload);
  running_.erase(std::remove_if(running_.begin(), running_.end(),
                                [&](const Running& running) {
                                  return running.connection == connection && running.message_id == message_id;
                                }),
                 running_.end());
}

void PeerStreams::drop(int32_t connection) {
  running_.erase(std::remove_if(running_.begin(), running_.end(),
                                [&](const Running& running) { return running.connection == connection; }),
                 running_.end());
}

int64_t PeerStreams::next_due_us() const {
  // -1 means that no stream is running. A time already past means that on_due() has work now.
  int64_t due = -1;
  for (const Running& running : running_)
    if (due < 0 || running.due_us < due) due = running.due_us;
  return due;
}

std::vector<uint8_t> PeerStreams::package(const LegacyStreamScript& script, uint32_t sequence, int64_t host_us) const {
  // The row must announce exactly the columns that follow. The extra columns are raw bytes, so
  // their number comes from the script: a time stamp, no sequence and two extras give 3.
  const uint32_t count =
      script.extra_column_count + (script.timestamp_column ? 1 : 0) + (script.sequence_column ? 1 : 0);
  LegacyPayload head;
  head.row(count);
  if (script.timestamp_column) head.column(script.timestamp_column).s64(clock_.at(host_us));
  if (script.sequence_column) head.column(script.sequence_column).u32(sequence);
  std::vector<uint8_t> payload = head.bytes();
  // The extra columns are already encoded and carry no prefix; the one from head.bytes() serves
  // the whole payload.
  payload.insert(payload.end(), script.extra_columns.begin(), script.extra_columns.end());
  return legacy_package(kPackageStream, 0, script.message_id, 0, payload);
}

std::vector<uint8_t> PeerStreams::next_package(Running& running, const LegacyStreamScript& script,
                                               int64_t now_us) const {
  // Steps from the previous due time, not from now, so a late call does not shift the pace. The
  // division drops the remainder: 60 Hz steps by 16,666 us.
  running.due_us += 1000000 / script.rate_hz;
  return package(script, running.sent++, now_us);
}

void PeerStreams::on_due(int64_t now_us, const Writer& write) {
  std::vector<int32_t> failed;
  for (Running& running : running_) {
    const LegacyStreamScript& script = scripts_[running.message_id];
    // Catches up after a late call: at 100 Hz and one package per write, a call 35 ms after the
    // due time sends four, all stamped with the same now_us.
    while (running.due_us <= now_us && (script.limit == 0 || running.sent < script.limit)) {
      std::vector<uint8_t> bytes;
      // Each package in the group advances the due time, so grouping keeps the average rate: 4 per
      // write at 100 Hz is one write every 40 ms. The limit can shorten the last group; limit 10
      // goes out as 4, 4 and 2.
      for (uint32_t i = 0; i < script.per_write && (script.limit == 0 || running.sent < script.limit); ++i) {
        const std::vector<uint8_t> one = next_package(running, script, now_us);
        bytes.insert(bytes.end(), one.begin(), one.end());
      }
      if (!write(running.connection, bytes)) {
        // Only noted here, because erasing would disturb the loop over running_. The erase below
        // then removes all streams of that connection, not just this one.
        failed.push_back(running.connection);
        break;
      }
    }
  }
  running_.erase(std::remove_if(running_.begin(), running_.end(),
                                [&](const Running& running) {
                                  const LegacyStreamScript& script = scripts_[running.message_id];
                                  return (script.limit != 0 && running.sent >= script.limit) ||
                                         std::find(failed.begin(), failed.end(), running.connection) != failed.end();
                                }),
                 running_.end());
}

}  // namespace kavri_test
