// The table-driven writer and reader of fixed C records.
#include "protocols/platform_runtime_protocol/src/prp_record_layout.h"

#include <algorithm>
#include <cstring>

namespace kavri::prp {

namespace {

// Unaligned-safe access to a record's fields by byte offset.
template <typename T>
T field_value(const void* record, uint16_t offset) {
  T value;
  std::memcpy(&value, static_cast<const uint8_t*>(record) + offset, sizeof value);
  return value;
}

// T comes from the argument unless the caller names it, and it decides how many bytes are written.
// Callers therefore name it where the deduced type is wider than the member.
template <typename T>
void set_field(void* record, uint16_t offset, T value) {
  std::memcpy(static_cast<uint8_t*>(record) + offset, &value, sizeof value);
}

// Version 7 gives layout 3 and version -1 gives layout 0, so the result is always a valid index
// into `sizes`.
int layout_for(int32_t version) { return std::clamp(version, 0, kLayouts - 1); }

prp_error_t write_list(const record_field& f, const void* record, const prot_words_t& fixed) {
  const uint32_t count = field_value<uint32_t>(record, f.offset);
  // A count beyond the record's own array: nothing behind the array is read.
  if (count > f.capacity) return PRP_ERROR_INTERNAL;
  prot_list_t list;
  // The element size is in bytes: a list of 9-word elements asks for 36 bytes each.
  if (auto result = prot_begin_list(&fixed, f.word, count, 4u * f.count, &list)) return result;
  for (uint32_t i = 0; i < count; ++i) {
    const prot_words_t element = prot_list_element(&list, i);
    // Elements lie back to back in the record, so the element type must be exactly `count` 32-bit
    // values without padding. With 9 words per element, word 1 of element 2 is read at `second` +
    // 4 * 19.
    for (uint32_t w = 0; w < f.count; ++w)
      prot_set_word(&element, w, field_value<uint32_t>(record, f.second + 4 * (i * f.count + w)));
  }
  return PRP_ERROR_NO_ERROR;
}

prp_error_t write_field(const record_field& f, const void* record, const prot_words_t& fixed) {
  switch (f.kind) {
    case field_kind::time:
      prot_set_u64(&fixed, f.word, field_value<uint64_t>(record, f.offset));
      return PRP_ERROR_NO_ERROR;
    case field_kind::flag:
      prot_set_flag(&fixed, f.word, field_value<uint8_t>(record, f.offset) != 0);
      return PRP_ERROR_NO_ERROR;
    // Reading each value as uint32_t moves the raw bits, so a float member passes through
    // unconverted.
    case field_kind::words:
      for (uint32_t w = 0; w < f.count; ++w)
        prot_set_word(&fixed, f.word + w, field_value<uint32_t>(record, f.offset + 4 * w));
      return PRP_ERROR_NO_ERROR;
    case field_kind::block:
      return prot_put_blob(&fixed, f.word, field_value<const void*>(record, f.offset),
                           field_value<uint64_t>(record, f.second));
    case field_kind::list:
      return write_list(f, record, fixed);
  }
  // Reached only by a kind outside the enumeration, since every enumerator returns above.
  return PRP_ERROR_INTERNAL;
}

prp_error_t read_field(const record_field& f, const prp_read_pair_t& pair, void* record) {
  const prp_words_t& fixed = pair.fixed;
  switch (f.kind) {
    case field_kind::time:
      set_field(record, f.offset, prp_read_u64(&fixed, f.word));
      return PRP_ERROR_NO_ERROR;
    case field_kind::flag:
      // The type is spelled out because the conditional is an int: deduced, it would store four
      // bytes over a one-byte member and its neighbours.
      set_field<uint8_t>(record, f.offset, prp_read_flag(&fixed, f.word) ? 1 : 0);
      return PRP_ERROR_NO_ERROR;
    case field_kind::words:
      for (uint32_t w = 0; w < f.count; ++w) set_field(record, f.offset + 4 * w, prp_read_word(&fixed, f.word + w));
      return PRP_ERROR_NO_ERROR;
    case field_kind::block: {
      const uint8_t* data;
      const uint32_t length = prp_read_word(&fixed, f.word);
      // The word holds the length and the next one the offset. `data` points to the bytes behind
      // the block; nothing is copied into the record.
      if (auto result = prp_read_blob(&pair, length, prp_read_word(&fixed, f.word + 1), &data)) return result;
      // An absent block has no length either, so nobody reads bytes behind null.
      set_field(record, f.offset, static_cast<const void*>(data));
      set_field<uint64_t>(record, f.second, data ? length : 0);
      return PRP_ERROR_NO_ERROR;
    }
    case field_kind::list: {
      prp_read_list_t list;
      // The capacity is passed along because the loop below stores `list.count` elements without a
      // bound of its own.
      if (auto result = prp_read_list(&pair, prp_read_word(&fixed, f.word), prp_read_word(&fixed, f.word + 1),
                                      4u * f.count, f.capacity, &list))
        return result;
      set_field(record, f.offset, list.count);
      for (uint32_t i = 0; i < list.count; ++i) {
        const prp_words_t element = prp_read_list_element(&list, i);
        for (uint32_t w = 0; w < f.count; ++w)
          set_field(record, f.second + 4 * (i * f.count + w), prp_read_word(&element, w));
      }
      return PRP_ERROR_NO_ERROR;
    }
  }
  return PRP_ERROR_INVALID_DATA;
}

}  // namespace

prp_error_t write_record(const record_layout& layout, int32_t version, const void* record, prot_buffer_t* buffer) {
  const int written = layout_for(version);
  prot_words_t fixed;
  if (auto result = prot_begin_pair(buffer, layout.sizes[written], &fixed)) return result;
  for (size_t i = 0; i < layout.field_count; ++i) {
    const record_field& f = layout.fields[i];
    // Only `since` counts when writing. A field with an `until` is still written in later layouts,
    // so its words stay filled there although readers of those layouts skip them.
    if (f.since > written) continue;
    if (auto result = write_field(f, record, fixed)) return result;
  }
  return layout.write_more ? layout.write_more(record, fixed, written) : PRP_ERROR_NO_ERROR;
}

prp_error_t read_record(const record_layout& layout, int32_t version, prp_reader_t* reader, void* record) {
  prp_read_pair_t pair;
  if (auto result = prp_read_pair(reader, layout.minimum, &pair)) return result;
  // Words of a later layout count only when the whole layout is there.
  int read = layout_for(version);
  while (read > 0 && pair.fixed.size < layout.sizes[read]) --read;
  // With sizes {40, 52, 52, 52}, a 40-byte section at version 3 steps down from layout 3 to 0,
  // while a 52-byte one stays at 3.
  for (size_t i = 0; i < layout.field_count; ++i) {
    const record_field& f = layout.fields[i];
    // A field with `until` 1 is taken from layout 0 only; the default of 255 lies above every
    // layout.
    if (f.since > read || read >= f.until) continue;
    // The first failure ends the read with earlier fields already stored, so the record is usable
    // only on success.
    if (auto result = read_field(f, pair, record)) return result;
  }
  return layout.read_more ? layout.read_more(pair, record, read) : PRP_ERROR_NO_ERROR;
}

}  // namespace kavri::prp
