#include "clients/velmo/src/core/repeated_lines.h"

#include <functional>
#include <string_view>

#include "logging/log_throttle.h"

namespace {

// The texts a thread has seen lately, by hash: a pump pass fails in a few
// places at most, so a few slots suffice; the oldest makes room.
struct Seen {
  size_t hash = 0;
  log_throttle_t throttle{};
  bool used = false;
};
constexpr size_t kSlots = 16;

thread_local int scope_depth = 0;
thread_local Seen seen[kSlots];

Seen& slot_for(size_t hash, bool* found) {
  Seen* oldest = &seen[0];
  for (Seen& s : seen) {
    if (s.used && s.hash == hash) {
      *found = true;
      return s;
    }
    if (!s.used || (oldest->used && s.throttle.next_line_us < oldest->throttle.next_line_us)) oldest = &s;
  }
  *found = false;
  return *oldest;
}

}  // namespace

RepeatedLinesCounted::RepeatedLinesCounted() { ++scope_depth; }
RepeatedLinesCounted::~RepeatedLinesCounted() { --scope_depth; }

bool repeated_lines_counted() { return scope_depth > 0; }

bool repeated_line_admit(const char* text, uint64_t now_us, uint64_t* repeats) {
  const size_t hash = std::hash<std::string_view>{}(text ? std::string_view(text) : std::string_view());
  bool found = false;
  Seen& s = slot_for(hash, &found);
  if (!found) s = Seen{hash, {}, true};
  log_throttle_count(&s.throttle);
  const uint64_t events = log_throttle_take(&s.throttle, static_cast<int64_t>(now_us));
  if (events == 0) return false;
  *repeats = events - 1;  // this line, and those held back since the last one
  return true;
}
