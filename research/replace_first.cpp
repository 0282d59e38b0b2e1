/*
 * Builds the changed text in a fixed stack buffer and copies it back only when complete, so a
 * result that is too long leaves the caller's text as it was.
 */
#include "research/replace_first.h"

#include <cstring>

namespace {
constexpr size_t work_size = 264;
}

void replace_first(char* text, const char* pattern, const char* replacement) {
  if (!text || !pattern || !replacement || !*pattern) return;
  char* found = std::strstr(text, pattern);
  if (!found) return;
  const size_t before = static_cast<size_t>(found - text);
  const size_t pattern_length = std::strlen(pattern);
  const size_t replacement_length = std::strlen(replacement);
  const size_t after = std::strlen(found + pattern_length);
  // The terminator needs a byte too: 263 characters fit, 264 do not.
  if (before + replacement_length + after >= work_size) return;
  char work[work_size];
  std::memcpy(work, text, before);
  std::memcpy(work + before, replacement, replacement_length);
  std::memcpy(work + before + replacement_length, found + pattern_length, after + 1);
  std::memcpy(text, work, before + replacement_length + after + 1);
}
