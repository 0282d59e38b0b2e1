// Records, or parts of records, that are plain runs of 32-bit fields travel
// word for word, bit for bit. Internal to the property and command codecs.
#pragma once

#include <cstdint>
#include <cstring>

#include "protocols/platform_runtime_protocol/src/prp_wire.h"

// Words `first` to `first` + `count` - 1 of `fixed` from the record's fields.
inline void write_word_run(const prot_words_t& fixed, uint32_t first, const void* record, uint32_t count) {
  const auto* bytes = static_cast<const uint8_t*>(record);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t word;
    std::memcpy(&word, bytes + 4 * i, sizeof word);
    prot_set_word(&fixed, first + i, word);
  }
}

// The record's fields from words `first` to `first` + `count` - 1 of `fixed`.
inline void read_word_run(const prp_words_t& fixed, uint32_t first, void* record, uint32_t count) {
  auto* bytes = static_cast<uint8_t*>(record);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t word = prp_read_word(&fixed, first + i);
    std::memcpy(bytes + 4 * i, &word, sizeof word);
  }
}
