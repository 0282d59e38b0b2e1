/*
 * Answers timestamp requests with the device time it is handed, altered by the faults in force.
 * on_request() sends the answer at once or, under a delay, queues it in pending_; the caller then
 * uses next_due_us() to know when to call on_due(). Counted faults wear off one answer at a time,
 * while delay and refusal last until cleared.
 */
#include "tests/peers/legacy_tracker_peer/timesync_channel.h"

#include <algorithm>
#include <cstring>

namespace kavri_test {

namespace {

constexpr size_t kPacketSize = 18;
constexpr uint32_t kTimestampKind = 1;

}  // namespace

void write_timesync_fault(control::ControlWriter& writer, const LegacyTimesyncFault& fault) {
  writer.u32(static_cast<uint32_t>(fault.action)).u32(fault.count).u32(fault.delay_ms).i64(fault.device_us);
}

LegacyTimesyncFault read_timesync_fault(control::ControlReader& reader) {
  LegacyTimesyncFault fault;
  fault.action = static_cast<LegacyTimesyncFaultAction>(reader.u32());
  fault.count = reader.u32();
  fault.delay_ms = reader.u32();
  fault.device_us = reader.i64();
  return fault;
}

void TimesyncChannel::set_fault(const LegacyTimesyncFault& fault) {
  // Each action sets only its own state, so faults set one after another combine; `none` clears
  // them together. Answers already queued keep their due time.
  switch (fault.action) {
    case LegacyTimesyncFaultAction::none:
      silent_ = previous_ = short_ = other_kind_ = fixed_ = 0;
      delay_us_ = 0;
      refuse_ = false;
      break;
    case LegacyTimesyncFaultAction::silence: silent_ = fault.count; break;
    case LegacyTimesyncFaultAction::previous_sequence: previous_ = fault.count; break;
    case LegacyTimesyncFaultAction::short_answer: short_ = fault.count; break;
    case LegacyTimesyncFaultAction::other_kind: other_kind_ = fault.count; break;
    // Widened before multiplying, as a 32-bit product would wrap above 4,294,967 ms.
    case LegacyTimesyncFaultAction::late: delay_us_ = int64_t{fault.delay_ms} * 1000; break;
    case LegacyTimesyncFaultAction::refuse: refuse_ = true; break;
    case LegacyTimesyncFaultAction::fixed_time:
      fixed_ = fault.count;
      fixed_us_ = fault.device_us;
      break;
  }
}

bool TimesyncChannel::on_request(const Destination& from, const uint8_t* data, size_t length, int64_t device_us,
                                 int64_t now_us, const Sender& send) {
  uint32_t kind = 0;
  uint32_t sequence = 0;
  // Kind and sequence number take 8 bytes; anything after them is ignored.
  if (length < 8) return false;
  std::memcpy(&kind, data, 4);
  std::memcpy(&sequence, data + 4, 4);
  if (kind != kTimestampKind) return false;
  // Still reported as a request, though unanswered. Returning here leaves the other fault counts
  // for later answers.
  if (silent_ > 0) {
    --silent_;
    return true;
  }
  if (fixed_ > 0) {
    --fixed_;
    device_us = fixed_us_;
  }
  // Zeroed because the four fields fill only 16 of the 18 bytes; the last two go out as 0.
  uint8_t answer[kPacketSize]{};
  // 12,345,678 us becomes 12 seconds and 345,678 microseconds.
  const uint32_t seconds = static_cast<uint32_t>(device_us / 1000000);
  const uint32_t microseconds = static_cast<uint32_t>(device_us % 1000000);
  const uint32_t answer_kind = other_kind_ > 0 ? (--other_kind_, 2u) : kTimestampKind;
  // Uses up one count and yields the changed number. The subtraction is unsigned, so sequence 0
  // becomes 4,294,967,295.
  const uint32_t answer_sequence = previous_ > 0 ? (--previous_, sequence - 1) : sequence;
  std::memcpy(answer, &answer_kind, 4);
  std::memcpy(answer + 4, &answer_sequence, 4);
  std::memcpy(answer + 8, &seconds, 4);
  std::memcpy(answer + 12, &microseconds, 4);
  const size_t size = short_ > 0 ? (--short_, kPacketSize - 1) : kPacketSize;
  std::vector<uint8_t> bytes(answer, answer + size);
  // The answer is complete by now, so a delay moves only its sending; the time in it stays that of
  // the request.
  if (delay_us_ > 0)
    pending_.push_back({from, std::move(bytes), now_us + delay_us_});
  else
    send(from, bytes);
  return true;
}

int64_t TimesyncChannel::next_due_us() const {
  // -1 means that no answer is waiting.
  int64_t due = -1;
  for (const Pending& pending : pending_)
    if (due < 0 || pending.due_us < due) due = pending.due_us;
  return due;
}

void TimesyncChannel::on_due(int64_t now_us, const Sender& send) {
  // Due answers leave pending_ before any is sent, so the list is not being walked while `send`
  // runs. They go out in the order they were queued.
  std::vector<Pending> due;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->due_us <= now_us) {
      due.push_back(std::move(*it));
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  for (const Pending& pending : due) send(pending.to, pending.bytes);
}

}  // namespace kavri_test
