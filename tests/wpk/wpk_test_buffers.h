// Buffers for the codec tests: what an encoder wrote, and a reader over a
// copy of some bytes (decoders change texts in place).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/golden.h"
#include "wpk/libwpk.h"

namespace wpk_test {

// The bytes `encode` writes into a buffer of `capacity`, and its result.
struct Written {
  std::vector<uint8_t> bytes;
  int result;
};

inline Written written_by(const std::function<int(sbuff_t*)>& encode, uint32_t capacity = 4096) {
  std::vector<uint8_t> memory(capacity, 0xEE);
  sbuff_t buffer;
  sbuff_init_wr(&buffer, memory.data(), capacity);
  const int result = encode(&buffer);
  memory.resize(buffer.write_position);
  return {memory, result};
}

// Owns the bytes a reader reads.
struct Reading {
  explicit Reading(std::vector<uint8_t> source) : bytes(std::move(source)) {
    sbuff_init_rd(&buffer, bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  Reading(const Reading&) = delete;
  std::vector<uint8_t> bytes;
  sbuff_t buffer;
};

inline std::vector<uint8_t> wpk_golden(const std::string& name) { return kavri_test::golden("wpk/" + name); }

inline std::vector<uint8_t> joined(std::vector<uint8_t> first, const std::vector<uint8_t>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// `encode` writes exactly the golden bytes of `file` (under wpk/) and succeeds;
// `decode` takes them back (checking the values) and consumes all of them.
using Decoding = std::function<void(sbuff_t*, const std::vector<uint8_t>& bytes)>;
inline void expect_golden_both_ways(const std::string& file, const std::function<int(sbuff_t*)>& encode,
                                    const Decoding& decode) {
  SCOPED_TRACE(file);
  const auto expected = wpk_golden(file);
  const auto written = written_by(encode);
  EXPECT_EQ(written.result, 0);
  EXPECT_EQ(written.bytes, expected);
  Reading reading(expected);
  decode(&reading.buffer, reading.bytes);
  EXPECT_EQ(reading.buffer.available, 0u);  // the whole field or node, nothing more
}

}  // namespace wpk_test
