// Type-length-value fields on a serialisation buffer: a tag byte, a u32 body
// length and the body. Encoders append one whole field (the parts that fit
// stay written when one does not); decoders take one field. Both return 0 or
// -1. A decoder meeting the wrong tag prints one line on standard output.
// Decoded texts and blobs point into the buffer being read: texts are made
// zero-terminated there by moving them one byte towards its start.
#pragma once

#include <cstdint>

#include "wpk/sbuff.h"

enum wpk_field_tag_t : uint8_t {
  WPK_FIELD_S32 = 1,
  WPK_FIELD_U32 = 2,
  WPK_FIELD_FIXED16X16 = 3,
  WPK_FIELD_FIXED22X42 = 4,
  WPK_FIELD_PROLOG = 5,
  WPK_FIELD_S64 = 6,
  WPK_FIELD_U64 = 7,
  WPK_FIELD_STRING = 20,
  WPK_FIELD_BLOB = 21,
  WPK_FIELD_S32_ARRAY = 22,
  WPK_FIELD_U32_ARRAY = 23,
  WPK_FIELD_FIXED16X16_ARRAY = 24,
  WPK_FIELD_FIXED22X42_ARRAY = 25,
  WPK_FIELD_STRING_ARRAY = 26,
};

// The next field, as field_peek_next sees it; node id and child count only for a prolog.
struct field_peek_t {
  uint8_t tag;
  uint16_t node_id;
  uint16_t child_count;
};

int field_encode_s32(sbuff_t* buffer, int32_t value);
int field_encode_u32(sbuff_t* buffer, uint32_t value);
int field_encode_fixed16x16(sbuff_t* buffer, float value);
int field_encode_fixed22x42(sbuff_t* buffer, double value);
int field_encode_prolog(sbuff_t* buffer, uint32_t word);
int field_encode_s64(sbuff_t* buffer, int64_t value);
int field_encode_u64(sbuff_t* buffer, uint64_t value);
int field_encode_string(sbuff_t* buffer, const char* text);
// With null data only the header and the count are written; the caller
// appends the n bytes itself.
int field_encode_blob(sbuff_t* buffer, const void* data, uint32_t n);
int field_encode_s32_vector(sbuff_t* buffer, const int32_t* values, uint32_t n);
int field_encode_u32_vector(sbuff_t* buffer, const uint32_t* values, uint32_t n);
int field_encode_fixed16x16_vector(sbuff_t* buffer, const float* values, uint32_t n);
int field_encode_fixed22x42_vector(sbuff_t* buffer, const double* values, uint32_t n);
int field_encode_string_vector(sbuff_t* buffer, const char* const* texts, uint32_t n);

int field_decode_s32(sbuff_t* buffer, int32_t* value);
int field_decode_u32(sbuff_t* buffer, uint32_t* value);
int field_decode_fixed16x16(sbuff_t* buffer, float* value);
int field_decode_fixed22x42(sbuff_t* buffer, double* value);
int field_decode_prolog(sbuff_t* buffer, uint32_t* word);
int field_decode_s64(sbuff_t* buffer, int64_t* value);
int field_decode_u64(sbuff_t* buffer, uint64_t* value);
int field_decode_string(sbuff_t* buffer, const char** text);
int field_decode_blob(sbuff_t* buffer, const uint8_t** data, uint32_t* n);
// Numeric arrays keep min(n, capacity) elements and consume the rest.
int field_decode_s32_vector(sbuff_t* buffer, int32_t* values, uint32_t* count, uint32_t capacity);
int field_decode_u32_vector(sbuff_t* buffer, uint32_t* values, uint32_t* count, uint32_t capacity);
int field_decode_fixed16x16_vector(sbuff_t* buffer, float* values, uint32_t* count, uint32_t capacity);
int field_decode_fixed22x42_vector(sbuff_t* buffer, double* values, uint32_t* count, uint32_t capacity);
// A string array longer than the capacity fails.
int field_decode_string_vector(sbuff_t* buffer, const char** texts, uint32_t* count, uint32_t capacity);

// Reports the next field without consuming anything; fails below 9 bytes.
int field_peek_next(sbuff_t* buffer, field_peek_t* peek);

// Reads a field's tag and length, printing the wrong-tag line when the tag is
// not the expected one (for the node and skip code built on the fields).
int field_decode_header(sbuff_t* buffer, uint8_t expected_tag, uint32_t* length);
