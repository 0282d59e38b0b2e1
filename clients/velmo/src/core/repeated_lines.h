// Lines that a pump pass logs again and again while a device stays away: the
// first of each text is logged, its repeats on the same thread are counted,
// and at most one line per text and second (the logging layer's throttle)
// goes out, with the count since the last one. A pump thread serves one
// device, so the count is per connection.
#pragma once

#include <cstddef>
#include <cstdint>

// While one lives on a thread, that thread's error and warning lines are
// counted as above; nested scopes are one scope.
class RepeatedLinesCounted {
 public:
  RepeatedLinesCounted();
  ~RepeatedLinesCounted();
  RepeatedLinesCounted(const RepeatedLinesCounted&) = delete;
  RepeatedLinesCounted& operator=(const RepeatedLinesCounted&) = delete;
};

// Whether this thread counts its repeated lines now.
bool repeated_lines_counted();

// Whether `text` goes out now; when it does, `*repeats` is how many times it
// was held back since its last line (0 for a first line).
bool repeated_line_admit(const char* text, uint64_t now_us, uint64_t* repeats);
