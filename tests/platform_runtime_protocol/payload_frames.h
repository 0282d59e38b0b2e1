// Helpers for the payload tests: encode and decode whole messages, edit
// golden frames word by word, and compare decoded records with expected ones.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "protocols/platform_runtime_protocol/src/prp_deserialize.h"
#include "protocols/platform_runtime_protocol/src/prp_serialize.h"
#include "tests/platform_runtime_protocol/prp_test_frames.h"
#include "tests/support/golden.h"
#include "tests/support/log_recorder.h"

namespace kavri_test {

inline constexpr int32_t kLatest = 0x7fffffff;
// Byte offset of the payload's fixed section in a frame: header 12, header
// pair 16, kind pair 12.
inline constexpr size_t kPayloadAt = 40;

struct Encoded {
  prp_error_t result;
  std::vector<uint8_t> bytes;
};

inline Encoded encode(int32_t version, const prp_message_t& message, size_t buffer_size = 16384,
                      logging_setup setup = LogRecorder().setup()) {
  std::vector<uint8_t> buffer(buffer_size);
  size_t frame_size = 0;
  prp_error_t result = prp_serialize_version(version, &message, buffer.size(), buffer.data(), &frame_size, setup);
  buffer.resize(result == PRP_ERROR_NO_ERROR ? frame_size : 0);
  return {result, buffer};
}

// The message lives on the heap: it is large, and tests keep several.
struct Decoded {
  prp_error_t result;
  size_t consumed;
  std::unique_ptr<prp_message_t> message;
};

inline Decoded decode(int32_t version, const std::vector<uint8_t>& frame, logging_setup setup = LogRecorder().setup()) {
  Decoded decoded{PRP_ERROR_INTERNAL, 0, std::make_unique<prp_message_t>()};
  std::memset(decoded.message.get(), 0xA5, sizeof(prp_message_t));  // the decoder must zero what it uses
  decoded.result =
      prp_deserialize_version(version, frame.data(), frame.size(), decoded.message.get(), &decoded.consumed, setup);
  if (decoded.result == PRP_ERROR_NO_ERROR) zero_unused(*decoded.message);
  return decoded;
}

inline uint32_t word_at(const std::vector<uint8_t>& frame, size_t offset) {
  uint32_t value;
  std::memcpy(&value, frame.data() + offset, 4);
  return value;
}

inline void set_word(std::vector<uint8_t>& frame, size_t offset, uint32_t value) {
  std::memcpy(frame.data() + offset, &value, 4);
}

// Word wN of the payload's fixed section.
inline size_t payload_word(uint32_t n) { return kPayloadAt + 4 * n; }

// Start of the payload's variable section.
inline size_t payload_variable(const std::vector<uint8_t>& frame) { return kPayloadAt + word_at(frame, kPayloadAt); }

// Drops the last `bytes` of the payload's fixed section and fixes the section
// size, the body length and the check word: the same frame as a peer that
// knows fewer words would send it.
inline std::vector<uint8_t> shrink_payload(std::vector<uint8_t> frame, uint32_t bytes) {
  const uint32_t fixed = word_at(frame, kPayloadAt);
  frame.erase(frame.begin() + kPayloadAt + fixed - bytes, frame.begin() + kPayloadAt + fixed);
  set_word(frame, kPayloadAt, fixed - bytes);
  const uint32_t body = word_at(frame, 4) - bytes;
  set_word(frame, 4, body);
  set_word(frame, 8, body ^ 0x5052504Bu);
  return frame;
}

// Checks that a decoded byte block holds the expected bytes, then points it
// where the expected record points, so the records can be compared whole.
template <typename Pointer>
void adopt_block(Pointer& decoded, Pointer expected, uint64_t length) {
  if (expected == nullptr || length == 0) {
    EXPECT_EQ(decoded, nullptr);
  } else {
    EXPECT_NE(decoded, nullptr);
    if (decoded != nullptr) {
      EXPECT_EQ(std::memcmp(decoded, expected, length), 0);
    }
  }
  decoded = expected;
}

// Compares two records byte by byte (padding included: both start zeroed) and
// names the first offset that differs.
inline void expect_same_bytes(const void* actual, const void* expected, size_t size) {
  const auto* a = static_cast<const uint8_t*>(actual);
  const auto* e = static_cast<const uint8_t*>(expected);
  for (size_t i = 0; i < size; ++i) {
    if (a[i] != e[i]) {
      ADD_FAILURE() << "records differ first at byte " << i << ": " << int(a[i]) << " instead of " << int(e[i]);
      return;
    }
  }
}

// A message as the golden frames carry it: transaction id 7.
inline prp_message_t package(prp_operation_enum_t operation, uint32_t kind) {
  prp_message_t m;
  prp_init_message(&m);
  m.transaction_id = 7;
  m.operation = operation;
  m.kind = kind;
  return m;
}

inline void set3(float* to, float a, float b, float c) {
  to[0] = a;
  to[1] = b;
  to[2] = c;
}

// One golden frame: the record it was written from and the versions that
// write exactly these bytes (none: the frame is only read), and the record
// it reads back as at the given versions.
struct GoldenCase {
  const char* file;
  prp_message_t (*written)();
  std::vector<int32_t> write_versions;
  prp_message_t (*read)();
  std::vector<int32_t> read_versions;
};

inline std::string golden_path(const std::string& folder, const char* file) {
  return "prp/" + folder + "/" + file + ".frame";
}

inline void expect_written_as_golden(const std::vector<GoldenCase>& cases, const std::string& folder) {
  for (const auto& c : cases) {
    if (c.written == nullptr) continue;
    const auto expected = golden(golden_path(folder, c.file));
    for (int32_t version : c.write_versions) {
      SCOPED_TRACE(std::string(c.file) + " written at version " + std::to_string(version));
      auto encoded = encode(version, c.written());
      ASSERT_EQ(encoded.result, PRP_ERROR_NO_ERROR);
      EXPECT_EQ(encoded.bytes, expected);
    }
  }
}

// `expect_same` compares a decoded message (whose blocks point into the
// frame, still alive during the call) with the expected one.
inline void expect_read_as_golden(const std::vector<GoldenCase>& cases, const std::string& folder,
                                  void (*expect_same)(const prp_message_t& decoded, const prp_message_t& expected)) {
  for (const auto& c : cases) {
    const auto bytes = golden(golden_path(folder, c.file));
    for (int32_t version : c.read_versions) {
      SCOPED_TRACE(std::string(c.file) + " read at version " + std::to_string(version));
      auto decoded = decode(version, bytes);
      ASSERT_EQ(decoded.result, PRP_ERROR_NO_ERROR);
      EXPECT_EQ(decoded.consumed, bytes.size());
      expect_same(*decoded.message, c.read());
    }
  }
}

inline bool logged(const LogRecorder& recorder, const std::string& message, const std::string& function) {
  for (const auto& entry : recorder.entries())
    if (entry.message.rfind(message, 0) == 0 && entry.meta("Function") == function) return true;
  return false;
}

}  // namespace kavri_test
