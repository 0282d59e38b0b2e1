#include "clients/velmo/src/core/repeated_lines.h"

#include <functional>
#include <string_view>

namespace {

// The texts a thread has seen lately, by hash: a pump pass fails in a few
// places at most, so a few slots suffice; the oldest makes room.
struct Seen {
  size_t hash = 0;
  uint64_t last_us = 0;
  uint64_t held_back = 0;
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
    if (!s.used || (oldest->used && s.last_us < oldest->last_us)) oldest = &s;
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
  if (found && now_us - s.last_us < kRepeatedLineIntervalUs) {
    ++s.held_back;
    return false;
  }
  *repeats = found ? s.held_back : 0;
  s = Seen{hash, now_us, 0, true};
  return true;
}
