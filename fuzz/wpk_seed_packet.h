// Building legacy tracker packets for the seeds that the build makes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "wpk/libwpk.h"

namespace kavri_fuzz {

// A packet of `type` and message id whose payload `write` fills (one write
// after another); stops the generator when it does not fit `capacity`.
template <class Write>
std::vector<uint8_t> wpk_packet(uint32_t type, uint32_t transaction_id, uint32_t message_id, size_t capacity,
                                Write write) {
  std::vector<uint8_t> bytes(capacity);
  wpk_opq_t queue;
  uint32_t length = 0;
  int result = wpk_opq_init(&queue, bytes.data(), static_cast<uint32_t>(bytes.size()));
  result |= write(&queue);
  result |= wpk_opq_payload_len(&queue, &length);
  const wpk_header_t header{type, transaction_id, 0, message_id, 0, length};
  result |= wpk_opq_write_header(&queue, &header);
  if (result != 0) {
    std::cerr << "cannot build a seed packet\n";
    std::exit(1);
  }
  bytes.resize(WPK_HEADER_SIZE + length);
  return bytes;
}

// A header announcing a payload of `announced` bytes, followed by only the
// first `given` bytes of it (the zero prefix, then a pattern): the queue must
// not take memory for what was announced and never came.
inline std::vector<uint8_t> wpk_announced_packet(uint32_t type, uint32_t message_id, uint32_t announced,
                                                 uint32_t given) {
  std::vector<uint8_t> bytes(WPK_HEADER_SIZE);
  const uint32_t words[] = {type, 0x601, 0, message_id, 0, announced};
  for (size_t i = 0; i < 6; ++i)
    for (size_t b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<uint8_t>(words[i] >> (24 - 8 * b));
  for (uint32_t i = 0; i < given; ++i) bytes.push_back(i < 2 ? 0 : static_cast<uint8_t>(i * 13));
  return bytes;
}

}  // namespace kavri_fuzz
