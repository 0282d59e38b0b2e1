/*
 * Encodes and decodes single typed fields in an sbuff_t, each laid out as a tag byte, a u32 body
 * length and the body. Scalars and arrays go through templates over a Scalar description, which
 * pairs a tag and length with the buffer calls, while texts and blobs carry a u32 count of their
 * own inside the body. Encoders keep writing after a failed write and report -1 at the end.
 * Decoders stop at the first failure and do not rewind, so the caller finds the buffer wherever
 * reading stopped. Decoded texts and blobs point into the buffer's own memory, which must outlive
 * them.
 */
#include "wpk/fields.h"

#include <cstdio>
#include <cstring>

namespace {

// One scalar kind: its tag, body length and buffer operations.
template <class T, uint8_t Tag, uint32_t Length, int (*Write)(sbuff_t*, T), int (*Read)(sbuff_t*, T*)>
struct Scalar {
  using type = T;
  static constexpr uint8_t tag = Tag;
  static int write(sbuff_t* buffer, T value) { return Write(buffer, value); }
  static int read(sbuff_t* buffer, T* value) { return Read(buffer, value); }
  static constexpr uint32_t length = Length;
};

using S32 = Scalar<int32_t, WPK_FIELD_S32, 4, sbuff_write_s32, sbuff_read_s32>;
using U32 = Scalar<uint32_t, WPK_FIELD_U32, 4, sbuff_write_u32, sbuff_read_u32>;
using Fixed16 = Scalar<float, WPK_FIELD_FIXED16X16, 4, sbuff_write_fixed16x16, sbuff_read_fixed16x16>;
using Fixed42 = Scalar<double, WPK_FIELD_FIXED22X42, 8, sbuff_write_fixed22x42, sbuff_read_fixed22x42>;
using Prolog = Scalar<uint32_t, WPK_FIELD_PROLOG, 4, sbuff_write_u32, sbuff_read_u32>;
using S64 = Scalar<int64_t, WPK_FIELD_S64, 8, sbuff_write_s64, sbuff_read_s64>;
using U64 = Scalar<uint64_t, WPK_FIELD_U64, 8, sbuff_write_u64, sbuff_read_u64>;

// Every part is written even after one failed; the result is -1 if any did.
// The parts go out one statement after another: the operands of a `|` are
// evaluated in no set order, which would leave the byte order to the compiler.
int write_header(sbuff_t* buffer, uint8_t tag, uint32_t length) {
  int result = sbuff_write_u8(buffer, tag);
  result |= sbuff_write_u32(buffer, length);
  return result;
}

template <class K>
int encode_scalar(sbuff_t* buffer, typename K::type value) {
  int result = write_header(buffer, K::tag, K::length);
  result |= K::write(buffer, value);
  return result;
}

// The length must match the kind exactly: a U32 field announcing 8 bytes fails with its five
// header bytes consumed and the value not yet read.
template <class K>
int decode_scalar(sbuff_t* buffer, typename K::type* value) {
  uint32_t length = 0;
  if (field_decode_header(buffer, K::tag, &length) != 0) return -1;
  if (length != K::length) return -1;
  return K::read(buffer, value);
}

// The array kinds: (u32 n, then n elements). Elements announced without an
// array fail before anything is written, as a missing text does.
template <class K>
int encode_array(sbuff_t* buffer, uint8_t tag, const typename K::type* values, uint32_t n) {
  if (!values && n) return -1;
  // The body length includes the four bytes of the count, so three S32 values give 4 * 3 + 4 = 16.
  int result = write_header(buffer, tag, K::length * n + 4);
  result |= sbuff_write_u32(buffer, n);
  for (uint32_t i = 0; i < n; ++i) result |= K::write(buffer, values[i]);
  return result;
}

template <class K>
int decode_array(sbuff_t* buffer, uint8_t tag, typename K::type* values, uint32_t* count, uint32_t capacity) {
  uint32_t length = 0;
  uint32_t n = 0;
  if (field_decode_header(buffer, tag, &length) != 0 || sbuff_read_u32(buffer, &n) != 0) return -1;
  // With n = 5 and a capacity of 3, three elements are stored, the count becomes 3 and two more
  // are read into a throwaway. Reading the surplus leaves the buffer at the next field. The count
  // is set before the elements are read, so after a failure it may exceed what was filled in.
  const uint32_t kept = n < capacity ? n : capacity;
  *count = kept;
  for (uint32_t i = 0; i < kept; ++i)
    if (K::read(buffer, &values[i]) != 0) return -1;
  // The surplus is consumed and dropped; a short body fails at its end.
  typename K::type dropped{};
  for (uint32_t i = kept; i < n; ++i)
    if (K::read(buffer, &dropped) != 0) return -1;
  return 0;
}

// Reads a u32 count and n text bytes behind it, moves the text one byte
// towards the start (over the count's last byte) and ends it with a zero.
int take_text(sbuff_t* buffer, const char** text) {
  uint32_t n = 0;
  if (sbuff_read_u32(buffer, &n) != 0 || buffer->available < n) return -1;
  // The position is now just behind the count, so one byte back is the count's last byte. The
  // terminator needs a byte, and the one after the text may already belong to the next field. For
  // "abc" the letters move onto the count's last byte and the first two text bytes, and the zero
  // replaces the old "c". The count is overwritten, so the same text cannot be decoded twice from
  // these bytes.
  uint8_t* start = buffer->data + buffer->read_position - 1;
  // Source and destination overlap by all but one byte, which memcpy does not allow.
  std::memmove(start, start + 1, n);
  start[n] = 0;
  *text = reinterpret_cast<const char*>(start);
  // The text moved but its span on the wire did not, so the position advances by the original n
  // bytes.
  buffer->read_position += n;
  buffer->available -= n;
  return 0;
}

uint32_t text_length(const char* text) { return static_cast<uint32_t>(std::strlen(text)); }

int write_text(sbuff_t* buffer, const char* text, uint32_t n) {
  int result = sbuff_write_u32(buffer, n);
  result |= sbuff_write_data(buffer, text, n);
  return result;
}

}  // namespace

// A wrong tag is consumed, but its length is not, so the next decoder starts on the length bytes.
// The tree tests compare the printed message literally. Running out of bytes fails without a
// message.
int field_decode_header(sbuff_t* buffer, uint8_t expected_tag, uint32_t* length) {
  uint8_t tag = 0;
  if (sbuff_read_u8(buffer, &tag) != 0) return -1;
  if (tag != expected_tag) {
    std::printf("E: Expected field type %d, but got %d\n", expected_tag, tag);
    return -1;
  }
  return sbuff_read_u32(buffer, length);
}

// Kinds with equal body sizes, such as S32, U32 and the prolog, are told apart on the wire by the
// tag alone.
int field_encode_s32(sbuff_t* buffer, int32_t value) { return encode_scalar<S32>(buffer, value); }
int field_encode_u32(sbuff_t* buffer, uint32_t value) { return encode_scalar<U32>(buffer, value); }
int field_encode_fixed16x16(sbuff_t* buffer, float value) { return encode_scalar<Fixed16>(buffer, value); }
int field_encode_fixed22x42(sbuff_t* buffer, double value) { return encode_scalar<Fixed42>(buffer, value); }
int field_encode_prolog(sbuff_t* buffer, uint32_t word) { return encode_scalar<Prolog>(buffer, word); }
int field_encode_s64(sbuff_t* buffer, int64_t value) { return encode_scalar<S64>(buffer, value); }
int field_encode_u64(sbuff_t* buffer, uint64_t value) { return encode_scalar<U64>(buffer, value); }

int field_decode_s32(sbuff_t* buffer, int32_t* value) { return decode_scalar<S32>(buffer, value); }
int field_decode_u32(sbuff_t* buffer, uint32_t* value) { return decode_scalar<U32>(buffer, value); }
int field_decode_fixed16x16(sbuff_t* buffer, float* value) { return decode_scalar<Fixed16>(buffer, value); }
int field_decode_fixed22x42(sbuff_t* buffer, double* value) { return decode_scalar<Fixed42>(buffer, value); }
int field_decode_prolog(sbuff_t* buffer, uint32_t* word) { return decode_scalar<Prolog>(buffer, word); }
int field_decode_s64(sbuff_t* buffer, int64_t* value) { return decode_scalar<S64>(buffer, value); }
int field_decode_u64(sbuff_t* buffer, uint64_t* value) { return decode_scalar<U64>(buffer, value); }

int field_encode_string(sbuff_t* buffer, const char* text) {
  if (!text) return -1;
  const uint32_t n = text_length(text);
  // The terminating zero is not sent: "abc" has a body length of 7, four bytes of count and three
  // of text.
  int result = write_header(buffer, WPK_FIELD_STRING, n + 4);
  result |= write_text(buffer, text, n);
  return result;
}

int field_decode_string(sbuff_t* buffer, const char** text) {
  uint32_t length = 0;
  if (field_decode_header(buffer, WPK_FIELD_STRING, &length) != 0) return -1;
  return take_text(buffer, text);
}

// With null data only the header and count are written, still announcing n bytes, and that alone
// is not a failure.
int field_encode_blob(sbuff_t* buffer, const void* data, uint32_t n) {
  int result = write_header(buffer, WPK_FIELD_BLOB, n + 4);
  result |= sbuff_write_u32(buffer, n);
  if (data) result |= sbuff_write_data(buffer, data, n);
  return result;
}

// Hands out a pointer into the buffer instead of a copy. The size is stored before it is checked
// against the remaining bytes, so it can be set even when the result is -1.
int field_decode_blob(sbuff_t* buffer, const uint8_t** data, uint32_t* n) {
  uint32_t length = 0;
  if (field_decode_header(buffer, WPK_FIELD_BLOB, &length) != 0 || sbuff_read_u32(buffer, n) != 0) return -1;
  if (buffer->available < *n) return -1;
  *data = buffer->data + buffer->read_position;
  return sbuff_skip(buffer, *n);
}

int field_encode_s32_vector(sbuff_t* buffer, const int32_t* values, uint32_t n) {
  return encode_array<S32>(buffer, WPK_FIELD_S32_ARRAY, values, n);
}
int field_encode_u32_vector(sbuff_t* buffer, const uint32_t* values, uint32_t n) {
  return encode_array<U32>(buffer, WPK_FIELD_U32_ARRAY, values, n);
}
int field_encode_fixed16x16_vector(sbuff_t* buffer, const float* values, uint32_t n) {
  return encode_array<Fixed16>(buffer, WPK_FIELD_FIXED16X16_ARRAY, values, n);
}
int field_encode_fixed22x42_vector(sbuff_t* buffer, const double* values, uint32_t n) {
  return encode_array<Fixed42>(buffer, WPK_FIELD_FIXED22X42_ARRAY, values, n);
}

int field_decode_s32_vector(sbuff_t* buffer, int32_t* values, uint32_t* count, uint32_t capacity) {
  return decode_array<S32>(buffer, WPK_FIELD_S32_ARRAY, values, count, capacity);
}
int field_decode_u32_vector(sbuff_t* buffer, uint32_t* values, uint32_t* count, uint32_t capacity) {
  return decode_array<U32>(buffer, WPK_FIELD_U32_ARRAY, values, count, capacity);
}
int field_decode_fixed16x16_vector(sbuff_t* buffer, float* values, uint32_t* count, uint32_t capacity) {
  return decode_array<Fixed16>(buffer, WPK_FIELD_FIXED16X16_ARRAY, values, count, capacity);
}
int field_decode_fixed22x42_vector(sbuff_t* buffer, double* values, uint32_t* count, uint32_t capacity) {
  return decode_array<Fixed42>(buffer, WPK_FIELD_FIXED22X42_ARRAY, values, count, capacity);
}

int field_encode_string_vector(sbuff_t* buffer, const char* const* texts, uint32_t n) {
  if (!texts && n) return -1;
  uint32_t length = 4;
  // For "ab" and "c" this gives 4 + (4 + 2) + (4 + 1) = 15. A null entry adds only its count's
  // four bytes here, writes nothing below and turns the result into -1, while the texts after it
  // still go out.
  for (uint32_t i = 0; i < n; ++i) length += 4 + (texts[i] ? text_length(texts[i]) : 0);
  int result = write_header(buffer, WPK_FIELD_STRING_ARRAY, length);
  result |= sbuff_write_u32(buffer, n);
  for (uint32_t i = 0; i < n; ++i)
    result |= texts[i] ? write_text(buffer, texts[i], text_length(texts[i])) : -1;
  return result;
}

int field_decode_string_vector(sbuff_t* buffer, const char** texts, uint32_t* count, uint32_t capacity) {
  uint32_t length = 0;
  if (field_decode_header(buffer, WPK_FIELD_STRING_ARRAY, &length) != 0 || sbuff_read_u32(buffer, count) != 0)
    return -1;
  // Unlike the numeric arrays, too many texts fail instead of being dropped, and the count keeps
  // the announced number.
  if (*count > capacity) return -1;
  // Each text shifts only within its own count and bytes, so the count of the next one is still
  // intact when its turn comes.
  for (uint32_t i = 0; i < *count; ++i)
    if (take_text(buffer, &texts[i]) != 0) return -1;
  return 0;
}

// Reads through a copy of the buffer state, so the caller's position stays put and the field can
// still be decoded or skipped afterwards.
int field_peek_next(sbuff_t* buffer, field_peek_t* peek) {
  *peek = {};
  // Nine bytes is the smallest field the encoders here produce: tag, length and a four-byte body.
  if (buffer->available <= 8) return -1;
  sbuff_t copy = *buffer;
  uint8_t tag = 0;
  uint32_t length = 0;
  if (sbuff_read_u8(&copy, &tag) != 0 || sbuff_read_u32(&copy, &length) != 0) return -1;
  if (tag == WPK_FIELD_PROLOG) {
    uint32_t word = 0;
    if (sbuff_read_u32(&copy, &word) != 0) return -1;
    // The low 16 bits hold the node id and the next 12 the child count; the top four bits are
    // masked off. A word of 0x00030010 gives id 0x10 and three children.
    peek->node_id = static_cast<uint16_t>(word & 0xFFFF);
    peek->child_count = static_cast<uint16_t>((word >> 16) & 0x0FFF);
  }
  // Set last, so a failed peek leaves the whole result cleared.
  peek->tag = tag;
  return 0;
}
