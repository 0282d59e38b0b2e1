// Tree nodes: every kind against hand-written bytes, the prolog matching
// rules, configuration keys with values and nested keys, skipping, and the
// nesting limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/wpk/wpk_test_buffers.h"
#include "wpk/libwpk.h"

namespace {

using wpk_test::joined;
using wpk_test::Reading;
using wpk_test::wpk_golden;
using wpk_test::written_by;

std::vector<uint8_t> prolog_bytes(uint32_t count, uint32_t id) {
  const uint32_t word = count << 16 | id;
  return {5, 0, 0, 0, 4, uint8_t(word >> 24), uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word)};
}

const std::vector<uint8_t> kU32Field7 = {2, 0, 0, 0, 4, 0, 0, 0, 7};

wpk_confkey_t key(const char* name, uint32_t type) {
  wpk_confkey_t k{};
  k.name = name;
  k.values[0] = 1;
  k.values[1] = 2;
  k.values[2] = 3;
  k.value_type = type;
  return k;
}

TEST(WpkTree, NodesAgainstHandWrittenBytes) {
  wpk_confkey_t with_u32 = key("gain", WPK_CONFKEY_U32);
  with_u32.value.u32 = 42;
  wpk_confkey_t with_s32 = key("gain", WPK_CONFKEY_S32);
  with_s32.value.s32 = -1;
  wpk_confkey_t with_double = key("gain", WPK_CONFKEY_FIXED22X42);
  with_double.value.fixed22x42 = 0.5;
  wpk_confkey_t with_text = key("gain", WPK_CONFKEY_STRING);
  with_text.value.string = "abc";
  const wpk_point3d_t point{1, 2, 3};
  const wpk_calib_stim_point_t stimulus{{0.5f, 0.25f, 1.0f}, 3, 0.5f, 1.5f, -1, 2.0f, -0.5f};

  const struct {
    const char* file;
    std::function<int(sbuff_t*)> encode;
    wpk_test::Decoding decode;
  } cases[] = {
      {"point3d_1_2_3", [&](sbuff_t* b) { return tree_encode_point3d(b, &point); },
       [](sbuff_t* b, const std::vector<uint8_t>&) {
         wpk_point3d_t p{};
         ASSERT_EQ(tree_decode_point3d(b, &p), 0);
         EXPECT_EQ(p.x, 1.0);
         EXPECT_EQ(p.y, 2.0);
         EXPECT_EQ(p.z, 3.0);
       }},
      {"list_empty_12345", [](sbuff_t* b) { return tree_encode_list(b, 0, 12345); },
       [](sbuff_t* b, const std::vector<uint8_t>&) {
         uint32_t count = 99, value = 0;
         ASSERT_EQ(tree_decode_list(b, &count, &value), 0);
         EXPECT_EQ(count, 0u);
         EXPECT_EQ(value, 12345u);
       }},
      {"confkey_none", [](sbuff_t* b) { auto k = key("gain", WPK_CONFKEY_NONE); return tree_encode_confkey(b, &k); },
       [](sbuff_t* b, const std::vector<uint8_t>&) {
         wpk_confkey_t k{};
         ASSERT_EQ(tree_decode_confkey(b, &k), 0);
         EXPECT_STREQ(k.name, "gain");
         EXPECT_EQ(k.values[2], 3u);
         EXPECT_EQ(k.value_type, WPK_CONFKEY_NONE);
       }},
      {"confkey_u32", [&](sbuff_t* b) { return tree_encode_confkey(b, &with_u32); },
       [](sbuff_t* b, const std::vector<uint8_t>&) {
         wpk_confkey_t k{};
         ASSERT_EQ(tree_decode_confkey(b, &k), 0);
         EXPECT_EQ(k.value_type, WPK_CONFKEY_U32);
         EXPECT_EQ(k.value.u32, 42u);
       }},
      {"confkey_s32", [&](sbuff_t* b) { return tree_encode_confkey(b, &with_s32); },
       [](sbuff_t* b, const std::vector<uint8_t>&) {
         wpk_confkey_t k{};
         ASSERT_EQ(tree_decode_confkey(b, &k), 0);
         EXPECT_EQ(k.value_type, WPK_CONFKEY_S32);
         EXPECT_EQ(k.value.s32, -1);
       }},
      {"confkey_fixed22x42", [&](sbuff_t* b) { return tree_encode_confkey(b, &with_double); },
       [](sbuff_t* b, const std::vector<uint8_t>&) {
         wpk_confkey_t k{};
         ASSERT_EQ(tree_decode_confkey(b, &k), 0);
         EXPECT_EQ(k.value_type, WPK_CONFKEY_FIXED22X42);
         EXPECT_EQ(k.value.fixed22x42, 0.5);
       }},
      {"confkey_string", [&](sbuff_t* b) { return tree_encode_confkey(b, &with_text); },
       [](sbuff_t* b, const std::vector<uint8_t>&) {
         wpk_confkey_t k{};
         ASSERT_EQ(tree_decode_confkey(b, &k), 0);
         EXPECT_STREQ(k.name, "gain");
         EXPECT_EQ(k.value_type, WPK_CONFKEY_STRING);
         EXPECT_STREQ(k.value.string, "abc");
       }},
      {"calib_stim_point", [&](sbuff_t* b) { return tree_encode_calib_stim_point(b, &stimulus); },
       [&](sbuff_t* b, const std::vector<uint8_t>&) {
         wpk_calib_stim_point_t s{};
         ASSERT_EQ(tree_decode_calib_stim_point(b, &s), 0);
         EXPECT_EQ(std::memcmp(&s, &stimulus, sizeof s), 0);
       }},
  };
  for (const auto& c : cases) wpk_test::expect_golden_both_ways(std::string("nodes/") + c.file + ".bytes", c.encode, c.decode);
}

wpk_camera_mapping_t camera_mapping() {
  wpk_camera_mapping_t m{};
  m.first = -5;
  m.second = 0.5f;
  m.third = 0.25f;
  m.first_point = {1, 2, 3};
  for (int i = 0; i < 15; ++i) m.values[i] = i + 1;
  m.integers[0] = 10;
  m.integers[1] = 20;
  m.integers[2] = 30;
  m.array_count = 2;
  m.array[0] = 0.5;
  m.array[1] = -0.5;
  m.second_point = {4, 5, 6};
  m.third_point = {-1, -2, -3};
  m.last = 0.125;
  return m;
}

// The record compared member by member, through its bytes on the wire.
std::vector<uint8_t> bytes_of(const wpk_camera_mapping_t& mapping) {
  return written_by([&](sbuff_t* b) { return tree_encode_camera_mapping(b, &mapping); }).bytes;
}

TEST(WpkTree, CameraMappingWithTwentySixChildren) {
  const auto expected = wpk_golden("nodes/camera_mapping.bytes");
  const wpk_camera_mapping_t mapping = camera_mapping();
  const auto written = written_by([&](sbuff_t* b) { return tree_encode_camera_mapping(b, &mapping); });
  EXPECT_EQ(written.result, 0);
  EXPECT_EQ(written.bytes, expected);

  Reading reading(expected);
  wpk_camera_mapping_t decoded{};
  ASSERT_EQ(tree_decode_camera_mapping(&reading.buffer, &decoded), 0);
  EXPECT_EQ(bytes_of(decoded), expected);

  // A wrong child fails the node, and decoding goes on with the children
  // after it: with the last one wrong, the other 25 are all there.
  auto wrong_last = expected;
  wrong_last[wrong_last.size() - 13] = WPK_FIELD_S64;
  Reading last_reading(wrong_last);
  wpk_camera_mapping_t partial{};
  testing::internal::CaptureStdout();
  EXPECT_EQ(tree_decode_camera_mapping(&last_reading.buffer, &partial), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "E: Expected field type 4, but got 6\n");
  EXPECT_EQ(partial.last, 0.0);
  partial.last = mapping.last;
  EXPECT_EQ(bytes_of(partial), expected);

  // With the first one wrong, the rest of its field is read as the next
  // children: they fail too, but nothing stops the decoder or reads past the bytes.
  auto wrong_first = expected;
  wrong_first[9] = WPK_FIELD_U32;
  Reading first_reading(wrong_first);
  testing::internal::CaptureStdout();
  EXPECT_EQ(tree_decode_camera_mapping(&first_reading.buffer, &partial), -1);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed.rfind("E: Expected field type 1, but got 2\n", 0), 0u) << printed;
  EXPECT_GT(std::count(printed.begin(), printed.end(), '\n'), 1);
}

TEST(WpkTree, RowsAndColumnsAreWrittenAndReadByTheCaller) {
  const auto expected = wpk_golden("nodes/xds_row_two_columns.bytes");
  const wpk_point2d_f_t point{0.5f, -1.0f};
  const auto written = written_by([&](sbuff_t* b) {
    int result = tree_encode_xds_row(b, 2);
    result |= tree_encode_xds_column(b, 1);
    result |= field_encode_s64(b, 100);
    result |= tree_encode_xds_column(b, 2);
    result |= tree_encode_point2d_f(b, &point);
    return result;
  });
  EXPECT_EQ(written.result, 0);
  EXPECT_EQ(written.bytes, expected);

  Reading reading(expected);
  uint32_t columns = 0, first = 0, second = 0;
  int64_t value = 0;
  wpk_point2d_f_t decoded{};
  EXPECT_EQ(tree_decode_xds_row(&reading.buffer, &columns), 0);
  EXPECT_EQ(columns, 2u);
  EXPECT_EQ(tree_decode_xds_column(&reading.buffer, &first), 0);
  EXPECT_EQ(field_decode_s64(&reading.buffer, &value), 0);
  EXPECT_EQ(tree_decode_xds_column(&reading.buffer, &second), 0);
  EXPECT_EQ(tree_decode_point2d_f(&reading.buffer, &decoded), 0);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(value, 100);
  EXPECT_EQ(second, 2u);
  EXPECT_EQ(decoded.y, -1.0f);
  EXPECT_EQ(reading.buffer.available, 0u);
}

TEST(WpkTree, PrologsThatDoNotMatchFailBeforeTheChildren) {
  // A list prolog of no children: count 0 and a failure.
  Reading list(joined(prolog_bytes(0, WPK_NODE_LIST), kU32Field7));
  uint32_t count = 99, value = 0;
  EXPECT_EQ(tree_decode_list(&list.buffer, &count, &value), -1);
  EXPECT_EQ(count, 0u);

  // A point3d prolog of four children: whole-word match fails, nothing more read.
  auto four = wpk_golden("nodes/point3d_1_2_3.bytes");
  four[6] = 4;
  Reading point(four);
  wpk_point3d_t p{};
  EXPECT_EQ(tree_decode_point3d(&point.buffer, &p), -1);
  EXPECT_EQ(point.buffer.read_position, 9u);

  // A row matches by id only and takes its count from the word.
  Reading row(prolog_bytes(7, WPK_NODE_XDS_ROW));
  EXPECT_EQ(tree_decode_xds_row(&row.buffer, &count), 0);
  EXPECT_EQ(count, 7u);
}

TEST(WpkTree, ConfigurationKeysThatFailOrNest) {
  // Value type 7: the prolog of a key with a value and the four children, then -1.
  const auto bad = written_by([](sbuff_t* b) { auto k = key("gain", 7); return tree_encode_confkey(b, &k); });
  EXPECT_EQ(bad.result, -1);
  EXPECT_EQ(bad.bytes, wpk_golden("nodes/confkey_bad_type.bytes"));

  // Nested keys (one of them with a value and a key of its own) are consumed;
  // the key itself has no value.
  Reading nested(joined(wpk_golden("nodes/confkey_nested.bytes"), kU32Field7));
  wpk_confkey_t k{};
  k.value_type = 9;
  ASSERT_EQ(tree_decode_confkey(&nested.buffer, &k), 0);
  EXPECT_STREQ(k.name, "top");
  EXPECT_EQ(k.value_type, WPK_CONFKEY_NONE);
  uint32_t after = 0;
  EXPECT_EQ(field_decode_u32(&nested.buffer, &after), 0);
  EXPECT_EQ(after, 7u);

  Reading consumed(joined(wpk_golden("nodes/confkey_nested.bytes"), kU32Field7));
  EXPECT_EQ(consume_config_key(&consumed.buffer), 0);
  EXPECT_EQ(consumed.buffer.available, kU32Field7.size());

  // A fifth child that is neither a value nor a key fails.
  auto with_blob = wpk_golden("nodes/confkey_u32.bytes");
  with_blob[with_blob.size() - 9] = WPK_FIELD_BLOB;
  Reading blob(with_blob);
  EXPECT_EQ(tree_decode_confkey(&blob.buffer, &k), -1);
}

TEST(WpkTree, SkippingPassesOverExactlyOneFieldOrNode) {
  Reading row(joined(wpk_golden("nodes/xds_row_two_columns.bytes"), kU32Field7));
  ASSERT_EQ(tree_skip_next(&row.buffer), 0);
  EXPECT_EQ(row.buffer.available, kU32Field7.size());
  ASSERT_EQ(tree_skip_next(&row.buffer), 0);
  EXPECT_EQ(row.buffer.available, 0u);
  EXPECT_EQ(tree_skip_next(&row.buffer), -1);

  // The children of a node whose prolog was read.
  Reading point(joined(wpk_golden("nodes/point3d_1_2_3.bytes"), kU32Field7));
  uint32_t word = 0;
  ASSERT_EQ(field_decode_prolog(&point.buffer, &word), 0);
  EXPECT_EQ(tree_node_skip_next(&point.buffer, word), 0);
  EXPECT_EQ(point.buffer.available, kU32Field7.size());

  // A field longer than the bytes: fails with only its tag and length consumed.
  Reading long_field(std::vector<uint8_t>{0x15, 0, 0, 0, 9, 0, 0, 0, 5, 1, 2});
  EXPECT_EQ(tree_skip_next(&long_field.buffer), -1);
  EXPECT_EQ(long_field.buffer.read_position, 5u);
}

// `levels` nodes, each the only child of the one around it.
std::vector<uint8_t> nested_rows(int levels) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < levels; ++i) bytes = joined(bytes, prolog_bytes(i + 1 < levels ? 1 : 0, WPK_NODE_XDS_ROW));
  return bytes;
}

// `levels` configuration keys, each the fifth child of the one around it.
std::vector<uint8_t> nested_keys(int levels) {
  const std::vector<uint8_t> head = {0x14, 0, 0, 0, 5, 0, 0, 0, 1, 'k', 2, 0, 0, 0, 4, 0, 0, 0, 1,
                                     2,    0, 0, 0, 4, 0, 0, 0, 2, 2,   0, 0, 0, 4, 0, 0, 0, 3};
  std::vector<uint8_t> bytes;
  for (int i = 0; i < levels; ++i)
    bytes = joined(joined(bytes, prolog_bytes(i + 1 < levels ? 5 : 4, WPK_NODE_CONFKEY)), head);
  return bytes;
}

TEST(WpkTree, SixteenLevelsOfNestingAndNoMore) {
  for (const int levels : {16, 17}) {
    SCOPED_TRACE(levels);
    const int expected = levels <= WPK_MAX_NESTING ? 0 : -1;
    Reading rows(nested_rows(levels));
    EXPECT_EQ(tree_skip_next(&rows.buffer), expected);
    Reading keys(nested_keys(levels));
    EXPECT_EQ(tree_skip_next(&keys.buffer), expected);
    Reading consumed(nested_keys(levels));
    EXPECT_EQ(consume_config_key(&consumed.buffer), expected);
    Reading decoded(nested_keys(levels));
    wpk_confkey_t k{};
    EXPECT_EQ(tree_decode_confkey(&decoded.buffer, &k), expected);
  }
}

}  // namespace
