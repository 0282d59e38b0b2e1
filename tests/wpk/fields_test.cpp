// The serialisation buffer and the fields: hand-written bytes of every tag,
// in-place texts, arrays cut at their capacity, wrong tags and lengths, peeks,
// and the fixed-point encoders' ends of range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/wpk/wpk_test_buffers.h"
#include "wpk/libwpk.h"

namespace {

using wpk_test::Reading;
using wpk_test::wpk_golden;
using wpk_test::written_by;

// One row ties a field's encoder and decoder to the same file of bytes, so the two cannot drift
// together into a format of their own.
struct FieldCase {
  // Without directory and extension, which the loop at the end of the test adds.
  const char* file;
  std::function<int(sbuff_t*)> encode;
  // Decodes the field and checks the value; `bytes` are those being read.
  wpk_test::Decoding decode;
};

// Wraps a decoder of single values as a table entry. T is deduced from the decoder and from the
// expected value alike, so the literal must have the exact type: 7u for a uint32_t, int64_t{-2}
// for the 64-bit field.
template <class T>
wpk_test::Decoding decodes_to(int (*decode)(sbuff_t*, T*), T expected) {
  // Captures by value, because the entry runs long after the arguments of this call are gone.
  return [=](sbuff_t* buffer, const std::vector<uint8_t>&) {
    T value{};
    ASSERT_EQ(decode(buffer, &value), 0);
    EXPECT_EQ(value, expected);
  };
}

TEST(WpkFields, EveryTagAgainstHandWrittenBytes) {
  // The array encoders below capture these by reference, which is fine as the cases run before
  // this test returns.
  const int32_t s32s[] = {1, -1};
  const uint32_t u32s[] = {5};
  // Halves and quarters have an exact fixed-point form, so the decoded values can be compared with
  // plain equality.
  const float floats[] = {0.5f, -2.0f};
  const double doubles[] = {0.25};
  const char* texts[] = {"ab", "c"};
  // Both fixed16x16_tiny rows share one file: 65536 / 65537 is just under 1, and cutting towards
  // zero gives 0 for either sign. Rounding to nearest would give 1 and -1 instead. In the prolog
  // row 3 << 16 | 8001 is 0x00031F41, as 8001 is 0x1F41.
  const std::vector<FieldCase> cases = {
      {"s32_minus_2", [](sbuff_t* b) { return field_encode_s32(b, -2); }, decodes_to(field_decode_s32, -2)},
      {"u32_7", [](sbuff_t* b) { return field_encode_u32(b, 7); }, decodes_to(field_decode_u32, 7u)},
      {"fixed16x16_1_5", [](sbuff_t* b) { return field_encode_fixed16x16(b, 1.5f); },
       decodes_to(field_decode_fixed16x16, 1.5f)},
      {"fixed16x16_minus_1", [](sbuff_t* b) { return field_encode_fixed16x16(b, -1.0f); },
       decodes_to(field_decode_fixed16x16, -1.0f)},
      {"fixed16x16_tiny", [](sbuff_t* b) { return field_encode_fixed16x16(b, 1.0f / 65537.0f); },
       decodes_to(field_decode_fixed16x16, 0.0f)},
      {"fixed16x16_tiny", [](sbuff_t* b) { return field_encode_fixed16x16(b, -1.0f / 65537.0f); },
       decodes_to(field_decode_fixed16x16, 0.0f)},
      {"fixed22x42_1", [](sbuff_t* b) { return field_encode_fixed22x42(b, 1.0); },
       decodes_to(field_decode_fixed22x42, 1.0)},
      {"prolog_point3d", [](sbuff_t* b) { return field_encode_prolog(b, 3u << 16 | 8001); },
       decodes_to(field_decode_prolog, 0x00031F41u)},
      {"s64_minus_2", [](sbuff_t* b) { return field_encode_s64(b, -2); }, decodes_to(field_decode_s64, int64_t{-2})},
      {"u64_big", [](sbuff_t* b) { return field_encode_u64(b, 0x0102030405060708u); },
       decodes_to(field_decode_u64, uint64_t{0x0102030405060708u})},
      {"string_empty", [](sbuff_t* b) { return field_encode_string(b, ""); },
       [](sbuff_t* b, const std::vector<uint8_t>& bytes) {
         const char* text = nullptr;
         ASSERT_EQ(field_decode_string(b, &text), 0);
         // Tag, length and count take 1 + 4 + 4 bytes, so offset 8 is the last byte of the count.
         // For an empty text that byte is already the zero that ends it.
         EXPECT_EQ(reinterpret_cast<const uint8_t*>(text), bytes.data() + 8);
         EXPECT_STREQ(text, "");
       }},
      {"string_abc", [](sbuff_t* b) { return field_encode_string(b, "abc"); },
       [](sbuff_t* b, const std::vector<uint8_t>& bytes) {
         const char* text = nullptr;
         ASSERT_EQ(field_decode_string(b, &text), 0);
         // Moved over the count's last byte and ended with a zero in place.
         EXPECT_EQ(reinterpret_cast<const uint8_t*>(text), bytes.data() + 8);
         // The letters came in at offsets 9 to 11 and now stand at 8 to 10, with the zero at 11.
         // The explicit length 4 makes the comparison include that zero. As the count is
         // overwritten, the same bytes cannot be decoded a second time.
         EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 8), 4), std::string("abc\0", 4));
       }},
      {"blob_3",
       [](sbuff_t* b) {
         const uint8_t data[] = {0xDE, 0xAD, 0xBE};
         return field_encode_blob(b, data, 3);
       },
       [](sbuff_t* b, const std::vector<uint8_t>& bytes) {
         const uint8_t* data = nullptr;
         uint32_t n = 0;
         ASSERT_EQ(field_decode_blob(b, &data, &n), 0);
         EXPECT_EQ(n, 3u);
         // A blob needs no final zero, so its pointer goes to the data where it lies, just after
         // the 9 bytes of tag, length and count.
         EXPECT_EQ(data, bytes.data() + 9);
       }},
      {"s32_array", [&](sbuff_t* b) { return field_encode_s32_vector(b, s32s, 2); },
       [](sbuff_t* b, const std::vector<uint8_t>&) {
         int32_t values[4] = {};
         uint32_t count = 0;
         ASSERT_EQ(field_decode_s32_vector(b, values, &count, 4), 0);
         // The array has room for four; count tells how many were filled, and the rest is left out
         // of the comparison.
         EXPECT_EQ(std::vector<int32_t>(values, values + count), (std::vector<int32_t>{1, -1}));
       }},
      {"u32_array", [&](sbuff_t* b) { return field_encode_u32_vector(b, u32s, 1); },
       [](sbuff_t* b, const std::vector<uint8_t>&) {
         uint32_t values[4] = {};
         uint32_t count = 0;
         ASSERT_EQ(field_decode_u32_vector(b, values, &count, 4), 0);
         EXPECT_EQ(std::vector<uint32_t>(values, values + count), (std::vector<uint32_t>{5}));
       }},
      {"fixed16x16_array", [&](sbuff_t* b) { return field_encode_fixed16x16_vector(b, floats, 2); },
       [](sbuff_t* b, const std::vector<uint8_t>&) {
         float values[4] = {};
         uint32_t count = 0;
         ASSERT_EQ(field_decode_fixed16x16_vector(b, values, &count, 4), 0);
         EXPECT_EQ(std::vector<float>(values, values + count), (std::vector<float>{0.5f, -2.0f}));
       }},
      {"fixed22x42_array", [&](sbuff_t* b) { return field_encode_fixed22x42_vector(b, doubles, 1); },
       [](sbuff_t* b, const std::vector<uint8_t>&) {
         double values[4] = {};
         uint32_t count = 0;
         ASSERT_EQ(field_decode_fixed22x42_vector(b, values, &count, 4), 0);
         EXPECT_EQ(std::vector<double>(values, values + count), (std::vector<double>{0.25}));
       }},
      {"string_array", [&](sbuff_t* b) { return field_encode_string_vector(b, texts, 2); },
       [](sbuff_t* b, const std::vector<uint8_t>& bytes) {
         const char* values[2] = {};
         uint32_t count = 0;
         ASSERT_EQ(field_decode_string_vector(b, values, &count, 2), 0);
         // Must stop here on a mismatch, since the pointers read next would still be null.
         ASSERT_EQ(count, 2u);
         EXPECT_STREQ(values[0], "ab");
         EXPECT_STREQ(values[1], "c");
         // Each over the last byte of its own length.
         EXPECT_EQ(reinterpret_cast<const uint8_t*>(values[0]), bytes.data() + 12);
         // The first length fills offsets 9 to 12 and "ab" 13 to 14; the second length fills 15 to
         // 18 and "c" 19. Each text moves down by one and its zero lands on its own last byte, so
         // "ab" does not damage the length that follows it.
         EXPECT_EQ(reinterpret_cast<const uint8_t*>(values[1]), bytes.data() + 18);
       }},
  };
  for (const auto& c : cases) wpk_test::expect_golden_both_ways(std::string("fields/") + c.file + ".bytes", c.encode, c.decode);
}

// Values beyond the fixed-point ranges go out as the nearest end, a value
// that is not a number as 0 (the codec's own choice; the values inside the
// range keep their exact encoding above).
TEST(WpkFields, FixedPointEncodersSaturate) {
  // constexpr lets the lambda below use it without a capture.
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  const struct {
    const char* name;
    // These call the sbuff writers directly, so the expected bytes are the bare value, high byte
    // first, with no tag or length before it.
    std::function<int(sbuff_t*)> write;
    // The range is not symmetric: 32768 * 65536 is 2^31, one too many for a signed 32-bit value,
    // and becomes 0x7FFFFFFF, while -32768 gives exactly -2^31 and fits. With 22 integer bits the
    // wider format ends at 2^21, about 2.1 million, so 1e9 is beyond it too.
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"16x16 of 1e9", [](sbuff_t* b) { return sbuff_write_fixed16x16(b, 1e9f); }, {0x7F, 0xFF, 0xFF, 0xFF}},
      {"16x16 of -1e9", [](sbuff_t* b) { return sbuff_write_fixed16x16(b, -1e9f); }, {0x80, 0x00, 0x00, 0x00}},
      {"16x16 of 32768", [](sbuff_t* b) { return sbuff_write_fixed16x16(b, 32768.0f); }, {0x7F, 0xFF, 0xFF, 0xFF}},
      {"16x16 of -32768", [](sbuff_t* b) { return sbuff_write_fixed16x16(b, -32768.0f); }, {0x80, 0x00, 0x00, 0x00}},
      {"16x16 of infinity", [](sbuff_t* b) { return sbuff_write_fixed16x16(b, kInfinity); }, {0x7F, 0xFF, 0xFF, 0xFF}},
      {"16x16 of NaN", [](sbuff_t* b) { return sbuff_write_fixed16x16(b, std::nanf("")); }, {0, 0, 0, 0}},
      {"22x42 of 1e9", [](sbuff_t* b) { return sbuff_write_fixed22x42(b, 1e9); },
       {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"22x42 of -1e9", [](sbuff_t* b) { return sbuff_write_fixed22x42(b, -1e9); }, {0x80, 0, 0, 0, 0, 0, 0, 0}},
      {"22x42 of NaN", [](sbuff_t* b) { return sbuff_write_fixed22x42(b, std::nan("")); }, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto written = written_by(c.write);
    EXPECT_EQ(written.result, 0);
    EXPECT_EQ(written.bytes, c.bytes);
  }
}

TEST(WpkFields, ArraysKeepTheirCapacityAndConsumeTheRest) {
  const auto five = wpk_golden("fields/s32_array_5.bytes");
  Reading numbers(five);
  int32_t values[3] = {};
  uint32_t count = 0;
  EXPECT_EQ(field_decode_s32_vector(&numbers.buffer, values, &count, 3), 0);
  // The count reports the elements stored, not the five the field holds, so a caller cannot see
  // from it that the array was cut.
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(std::vector<int32_t>(values, values + 3), (std::vector<int32_t>{10, 20, 30}));
  // The two elements that found no room are still read past, which leaves the buffer at the start
  // of whatever field comes next.
  EXPECT_EQ(numbers.buffer.available, 0u);

  // String arrays are not cut: more elements than the capacity fail.
  Reading texts(wpk_golden("fields/string_array_5.bytes"));
  const char* pointers[3] = {};
  // Unlike numbers, a list of texts that does not fit is an error, so callers have to offer enough
  // pointers.
  EXPECT_EQ(field_decode_string_vector(&texts.buffer, pointers, &count, 3), -1);

  // A count beyond the bytes fails at the end of the bytes.
  auto cut = five;
  // Only the fifth element is damaged. The three that fit the capacity are whole, yet the call
  // fails, because the surplus has to be read as well.
  cut.resize(cut.size() - 1);
  Reading short_array(cut);
  EXPECT_EQ(field_decode_s32_vector(&short_array.buffer, values, &count, 3), -1);
}

TEST(WpkFields, EncodersWithoutDataOrElements) {
  // A blob with no data: tag, length and count; the caller appends the bytes.
  const auto blob = written_by([](sbuff_t* b) { return field_encode_blob(b, nullptr, 3); });
  EXPECT_EQ(blob.result, 0);
  // The length 7 counts the 4 bytes of the count and the 3 data bytes that are still to come. A
  // caller that does not append exactly those leaves a broken field.
  EXPECT_EQ(blob.bytes, (std::vector<uint8_t>{0x15, 0, 0, 0, 7, 0, 0, 0, 3}));
  const auto texts = written_by([](sbuff_t* b) { return field_encode_string_vector(b, nullptr, 0); });
  EXPECT_EQ(texts.result, 0);
  // A null array is accepted when the number is 0; the length 4 covers the count alone.
  EXPECT_EQ(texts.bytes, (std::vector<uint8_t>{0x1A, 0, 0, 0, 4, 0, 0, 0, 0}));
  // Elements announced without an array fail before anything is written, as a missing text does.
  for (const auto& missing : {written_by([](sbuff_t* b) { return field_encode_u32_vector(b, nullptr, 2); }),
                              written_by([](sbuff_t* b) { return field_encode_fixed22x42_vector(b, nullptr, 1); }),
                              written_by([](sbuff_t* b) { return field_encode_string_vector(b, nullptr, 1); })}) {
    EXPECT_EQ(missing.result, -1);
    // The check comes before the tag is written, so the buffer holds no half-written field after
    // this failure.
    EXPECT_TRUE(missing.bytes.empty());
  }
}

TEST(WpkFields, WritesThatDoNotFitChangeNothing) {
  uint8_t memory[8];
  sbuff_t buffer;
  sbuff_init_wr(&buffer, memory, sizeof memory);
  ASSERT_EQ(sbuff_write_data(&buffer, "12345", 5), 0);
  // A copy of the whole struct, so the comparison below notices a change in any member. Five of
  // the eight bytes are used, and the three left are too few for a u32.
  const sbuff_t before = buffer;
  EXPECT_EQ(sbuff_write_u32(&buffer, 1), -1);
  EXPECT_EQ(std::memcmp(&before, &buffer, sizeof buffer), 0);
  // A field that does not fit fails; the parts that fitted stay written.
  const auto partial = written_by([](sbuff_t* b) { return field_encode_u32(b, 7); }, 6);
  EXPECT_EQ(partial.result, -1);
  // Of the 6 bytes, tag and length take 5, and the value does not fit in the last one. The field
  // encoder does not roll back, so after a failure the caller must discard what was written.
  EXPECT_EQ(partial.bytes, (std::vector<uint8_t>{0x02, 0, 0, 0, 4}));
}

TEST(WpkFields, RefusedFieldsLeaveTheReadPositionWhereTheyStopped) {
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string printed;
    // Each read is whole or not at all. In the last case two bytes are left for a value of four,
    // so the position stays at 5, after tag and length, and does not move to 7.
    uint32_t read_position;
  } cases[] = {
      // A u32 decoder meeting an s32 field: one line, the tag consumed.
      {"wrong tag", wpk_golden("fields/s32_minus_2.bytes"), "E: Expected field type 2, but got 1\n", 1},
      // A u32 field of length 8: silent, tag and length consumed.
      {"wrong length", {0x02, 0, 0, 0, 8, 0, 0, 0, 7, 0, 0, 0, 0}, "", 5},
      {"no tag", {}, "", 0},
      {"short body", {0x02, 0, 0, 0, 4, 0, 0}, "", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reading reading(c.bytes);
    uint32_t value = 0;
    // The complaint about a wrong tag goes to standard output. googletest allows one capture at a
    // time, so each round has to fetch its text before the next begins.
    testing::internal::CaptureStdout();
    EXPECT_EQ(field_decode_u32(&reading.buffer, &value), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(reading.buffer.read_position, c.read_position);
  }
  // A text whose count runs past the bytes fails.
  Reading text(std::vector<uint8_t>{0x14, 0, 0, 0, 8, 0, 0, 0, 4, 'a', 'b', 'c'});
  const char* pointer = nullptr;
  // The count says 4 and only three letters follow, although length and count agree with each
  // other.
  EXPECT_EQ(field_decode_string(&text.buffer, &pointer), -1);
}

TEST(WpkFields, PeekConsumesNothing) {
  const auto u32 = wpk_golden("fields/u32_7.bytes");
  field_peek_t peek{};
  Reading eight(std::vector<uint8_t>(u32.begin(), u32.begin() + 8));
  // A peek needs 9 bytes: the tag, the length and the 4 bytes after it, where a prolog keeps its
  // node. One byte fewer fails.
  EXPECT_EQ(field_peek_next(&eight.buffer, &peek), -1);

  Reading nine(u32);
  ASSERT_EQ(field_peek_next(&nine.buffer, &peek), 0);
  EXPECT_EQ(peek.tag, 2);
  // Only a prolog names a node; for this u32 field the value 7 must not appear as one.
  EXPECT_EQ(peek.node_id, 0);
  EXPECT_EQ(nine.buffer.read_position, 0u);
  EXPECT_EQ(nine.buffer.available, 9u);

  Reading prolog(wpk_golden("fields/prolog_point3d.bytes"));
  ASSERT_EQ(field_peek_next(&prolog.buffer, &peek), 0);
  EXPECT_EQ(peek.tag, 5);
  EXPECT_EQ(peek.node_id, 8001);
  // The prolog's value 0x00031F41 is split in halves: the upper gives 3 children, the lower
  // 0x1F41, which is node 8001.
  EXPECT_EQ(peek.child_count, 3);
  // The prolog is still unread, so a caller can choose a decoder by node and let that decoder read
  // the field from its start.
  EXPECT_EQ(prolog.buffer.read_position, 0u);
}

}  // namespace
