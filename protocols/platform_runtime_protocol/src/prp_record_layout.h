// How a fixed C record travels as one section pair: a table of its fields
// by wire word, so that one writer and one reader serve every stream and
// compound stream kind. Internal to the codec (C++).
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocols/platform_runtime_protocol/src/prp_wire.h"

namespace kavri::prp {

enum class field_kind : uint8_t {
  time,   // int64_t: two words, high first
  flag,   // uint8_t: one word, 0 or 1; any non-zero word reads as 1
  words,  // `count` consecutive 32-bit values, copied bit for bit
  block,  // const void* at `offset`, uint64_t length at `second`: {length, offset}
  list,   // uint32_t count at `offset`, `capacity` elements of `count` words at `second`: {count, offset}
};

inline constexpr uint8_t kAlways = 0xFF;

struct record_field {
  field_kind kind;
  uint8_t count = 1;
  uint16_t word = 0;        // w index of the field's first word
  uint16_t offset = 0;      // in the record
  uint16_t second = 0;      // in the record
  uint16_t capacity = 0;    // list elements the record holds
  uint8_t since = 0;        // first layout that carries the field
  uint8_t until = kAlways;  // readers take it only from layouts before this one
};

constexpr record_field time_field(uint16_t word, size_t offset) {
  return {field_kind::time, 2, word, static_cast<uint16_t>(offset)};
}
constexpr record_field flag_field(uint16_t word, size_t offset, uint8_t since = 0) {
  return {field_kind::flag, 1, word, static_cast<uint16_t>(offset), 0, 0, since};
}
constexpr record_field words_field(uint16_t word, size_t offset, uint8_t count, uint8_t since = 0) {
  return {field_kind::words, count, word, static_cast<uint16_t>(offset), 0, 0, since};
}
constexpr record_field block_field(uint16_t word, size_t pointer, size_t length) {
  return {field_kind::block, 2, word, static_cast<uint16_t>(pointer), static_cast<uint16_t>(length)};
}
constexpr record_field list_field(uint16_t word, size_t count, size_t first, uint8_t element_words, uint16_t capacity,
                                  uint8_t since = 0) {
  return {field_kind::list, element_words, word, static_cast<uint16_t>(count), static_cast<uint16_t>(first),
          capacity,         since};
}

// A field that readers take only from layouts before `until` (the words a
// later layout carries in a better place).
constexpr record_field before_layout(uint8_t until, record_field field) {
  field.until = until;
  return field;
}

// Layouts 0 to 3: the protocol version, capped at 3 (no record changes later).
inline constexpr int kLayouts = 4;

struct record_layout {
  uint32_t sizes[kLayouts];  // fixed section size of each layout
  uint32_t minimum;          // readers refuse shorter sections
  const record_field* fields;
  size_t field_count;
  // What the table cannot say (may be null). `layout` is the one written or
  // read; the hooks run after the table's fields.
  prp_error_t (*write_more)(const void* record, const prot_words_t& fixed, int layout);
  prp_error_t (*read_more)(const prp_read_pair_t& pair, void* record, int layout);
};

// A section that no version changes.
template <size_t N>
constexpr record_layout fixed_layout(uint32_t size, const record_field (&fields)[N]) {
  return {{size, size, size, size}, size, fields, N, nullptr, nullptr};
}

// True when every field lies inside the section of the first layout that
// carries it, and every list fits its words; checked at compile time.
constexpr bool fields_fit(const record_layout& layout) {
  for (size_t i = 0; i < layout.field_count; ++i) {
    const record_field& f = layout.fields[i];
    const uint32_t words = f.kind == field_kind::list || f.kind == field_kind::block ? 2 : f.count;
    if (f.since >= kLayouts || f.word == 0 || 4u * (f.word + words) > layout.sizes[f.since]) return false;
  }
  for (int v = 1; v < kLayouts; ++v)
    if (layout.sizes[v] < layout.sizes[v - 1]) return false;
  return layout.minimum >= 4 && layout.minimum <= layout.sizes[0];
}

// The layouts of one operation's kinds; a kind that is not listed has no record.
template <typename Kind>
struct kind_layout {
  Kind kind;
  record_layout layout;
};

template <typename Kind, size_t N>
constexpr const record_layout* find_layout(const kind_layout<Kind> (&kinds)[N], Kind kind) {
  for (const auto& k : kinds)
    if (k.kind == kind) return &k.layout;
  return nullptr;
}

template <typename Kind, size_t N>
constexpr bool all_fields_fit(const kind_layout<Kind> (&kinds)[N]) {
  for (const auto& k : kinds)
    if (!fields_fit(k.layout)) return false;
  return true;
}

// Appends the record's pair at `version`. 0, 5 (no room), or 1 for a list
// count above the record's capacity (the caller logs it).
prp_error_t write_record(const record_layout& layout, int32_t version, const void* record, prot_buffer_t* buffer);

// Reads the next pair into the zeroed record at `version`: the newest layout
// that both the version and the section's size allow. 0 or 4.
prp_error_t read_record(const record_layout& layout, int32_t version, prp_reader_t* reader, void* record);

}  // namespace kavri::prp
