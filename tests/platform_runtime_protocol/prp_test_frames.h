// Frames written word by word in tests, and a route that records log lines.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "protocols/platform_runtime_protocol/src/prp_deserialize.h"
#include "protocols/platform_runtime_protocol/src/prp_frame.h"

namespace kavri_test {

// A frame around `body` words: magic, body length, check word, then the words
// little-endian. The header is computed here, not by the encoder under test.
inline std::vector<uint8_t> frame_of(std::initializer_list<uint32_t> body) {
  std::vector<uint32_t> words{PRP_FRAME_MAGIC, static_cast<uint32_t>(body.size() * 4),
                              static_cast<uint32_t>(body.size() * 4) ^ PRP_FRAME_MAGIC};
  words.insert(words.end(), body);
  std::vector<uint8_t> bytes;
  for (const uint32_t word : words)
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(word >> shift));
  return bytes;
}

inline void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}

// The decoder writes what the message's operation and kind use and leaves
// the rest of the record alone: that rest is zeroed here, so that records
// compare whole while a fill left inside the used part still shows.
inline void zero_unused(prp_message_t& message) {
  const size_t used = prp_decoded_payload_size(&message);
  std::memset(reinterpret_cast<uint8_t*>(&message.payload) + used, 0, sizeof message.payload - used);
}

}  // namespace kavri_test
