// The package parser against hand-written packages of every kind, its chunk
// and memory states, the error words, and the time-sync packets.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "clients/velmo/src/core/legacy_vlp/vlp_parser.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/golden.h"

namespace {

using kavri_test::CountingAllocator;

// Loads a hand-written frame by its bare name; directory and extension are added here.
std::vector<uint8_t> received(const std::string& name) { return kavri_test::golden("vlp/received/" + name + ".frame"); }

// A parser over the tracker client's 12,000 bytes (or `size`), its log lines
// recorded and its payload buffers counted.
class VlpParser : public ::testing::Test {
 protected:
  void SetUp() override { create(VLP_TRACKER_PARSER_MEMORY); }
  // Destroying the parser has to release a payload buffer it still holds, so the live count is
  // read after the destroy. This runs after each test of the fixture and catches leaks on the
  // error paths too.
  void TearDown() override {
    EXPECT_EQ(vlp_parser_destroy(parser_), 0);
    EXPECT_EQ(counter_.live(), 0u);
  }
  // Replaces the parser, so a test can call it again to get another memory size. A failed ASSERT
  // in here leaves this helper but not the test that called it.
  void create(size_t size) {
    // The old parser lives inside `memory_`, so it has to be destroyed before the assign below
    // overwrites or frees that storage.
    if (parser_) vlp_parser_destroy(parser_);
    parser_ = nullptr;
    // 64-bit elements give the block 8-byte alignment. The extra element covers sizes that are not
    // a multiple of 8: 12,000 bytes become 1,501 elements, or 12,008 bytes, while the parser is
    // told `size`.
    memory_.assign(size / 8 + 1, 0);
    ASSERT_EQ(vlp_parser_create(&parser_, memory_.data(), size, &VlpParser::log, this, &CountingAllocator::allocate,
                                &CountingAllocator::release, &counter_),
              0);
  }
  // Static because the parser takes a plain function pointer; the fixture travels through the
  // context argument. The text is copied into a string, so it need not outlive the call.
  static void log(void* self, vlp_parser_log_level_t level, const char* text) {
    EXPECT_EQ(level, VLP_PARSER_LOG_ERROR);
    static_cast<VlpParser*>(self)->lines_.push_back(text);
  }
  // Adds the bytes (kept alive by the fixture) and parses them until the parser needs data.
  std::vector<int> parse_all(const std::vector<uint8_t>& bytes) {
    // When `chunks_` grows, the inner vectors are moved and their heap blocks stay where they are,
    // so pointers handed to the parser earlier remain valid.
    chunks_.push_back(bytes);
    EXPECT_EQ(vlp_parser_add_data(parser_, chunks_.back().data(), chunks_.back().size()), 0);
    std::vector<int> results;
    // An error does not end the loop, because the parser goes on to the next package after one.
    // The closing need-more-data result is recorded too, so two good packages give {0, 0, 1}.
    do results.push_back(vlp_parser_parse(parser_, &package_));
    while (results.back() != VLP_PARSER_ERROR_NEED_MORE_DATA);
    return results;
  }
  // The first result of parsing one package.
  int parse_one(const std::vector<uint8_t>& bytes) {
    chunks_.push_back(bytes);
    EXPECT_EQ(vlp_parser_add_data(parser_, chunks_.back().data(), chunks_.back().size()), 0);
    // Stops after one result, so the chunk may still count as pending. Callers parse once more and
    // expect need-more-data before they add the next chunk.
    return vlp_parser_parse(parser_, &package_);
  }
  // Checks nothing itself: the caller must know that the first value is a row with more than `i`
  // columns.
  const vlp_column_t& column(int i) const { return package_.values[0].value.row.columns[i]; }

  // Holds the parser itself and its values area, so it must not be resized while `parser_` is
  // alive.
  std::vector<uint64_t> memory_;
  std::vector<std::vector<uint8_t>> chunks_;
  CountingAllocator counter_;
  vlp_parser_t* parser_ = nullptr;
  // Filled anew by each parse. A payload buffer behind its pointers is released by the next parse,
  // so values have to be read before that.
  vlp_package_t package_{};
  std::vector<std::string> lines_;
};

// Feeds all frames to one parser in turn, so each case also shows that the one before left nothing
// behind.
TEST_F(VlpParser, ResponsesAndNotifications) {
  const struct {
    const char* file;
    int result;
    uint32_t kind;
    std::function<void(const vlp_package_t&)> check;
  } cases[] = {
      {"r1420_unit_information", 0, VLP_PACKAGE_KIND_R,
       [](const vlp_package_t& p) {
         EXPECT_EQ(p.transaction_id, 9u);
         // An ASSERT inside a check leaves the lambda alone; the loop then goes on with the next
         // case.
         ASSERT_EQ(p.value_count, 4);
         const char* texts[] = {"SN1", "M", "G5", "1.2.3"};
         for (int i = 0; i < 4; ++i) {
           EXPECT_EQ(p.values[i].type, VLP_VALUE_TYPE_STRING);
           EXPECT_STREQ(p.values[i].value.string, texts[i]);
         }
       }},
      {"r1330_malformed_third_pair", 0, VLP_PACKAGE_KIND_R,
       [](const vlp_package_t& p) {
         ASSERT_EQ(p.value_count, 1);
         EXPECT_EQ(p.values[0].type, VLP_VALUE_TYPE_KEY_VALUE_PAIRS);
         // The third pair is malformed. The two pairs before it are kept, and the package still
         // counts as decoded with result 0.
         ASSERT_EQ(p.values[0].value.list.count, 2u);
         const auto* pairs = static_cast<const vlp_key_value_t*>(p.values[0].value.list.elements);
         EXPECT_EQ(pairs[0].key, 1u);
         EXPECT_STREQ(pairs[0].value, "a");
         EXPECT_EQ(pairs[1].key, 2u);
         EXPECT_STREQ(pairs[1].value, "bc");
       }},
      {"r1310_config_key_600", 0, VLP_PACKAGE_KIND_R,
       [](const vlp_package_t& p) {
         ASSERT_EQ(p.value_count, 1);
         EXPECT_EQ(p.values[0].type, VLP_VALUE_TYPE_CONFIG_KEY);
         const auto* text = reinterpret_cast<const char*>(p.values[0].value.config_key);
         // The key comes back as 511 characters plus the terminator, 512 bytes in all.
         EXPECT_EQ(std::strlen(text), 511u);
         EXPECT_EQ(std::string(text, 12), "012345678901");
         // The text repeats the ten digits, so index 510 must hold '0' (510 mod 10 = 0). This
         // shows that the last character kept is still the right one.
         EXPECT_EQ(text[510], '0');
       }},
      {"n3110_paused", 0, VLP_PACKAGE_KIND_N,
       [](const vlp_package_t& p) {
         // Notifications get a number of their own, separate from the message id.
         EXPECT_EQ(p.notification, 15);
         ASSERT_EQ(p.value_count, 1);
         EXPECT_EQ(p.values[0].type, VLP_VALUE_TYPE_U32);
         EXPECT_EQ(p.values[0].value.u32, 1u);
       }},
      {"n9999_unknown", 0, VLP_PACKAGE_KIND_N,
       [](const vlp_package_t& p) {
         // An unknown notification is not an error: the result is 0, with notification 0 and no
         // values, so a client can ignore it.
         EXPECT_EQ(p.notification, 0);
         EXPECT_EQ(p.value_count, 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The malformed pair is the codec's wrong-tag line (a string expected, an s32 met).
    testing::internal::CaptureStdout();
    EXPECT_EQ(parse_one(received(c.file)), c.result);
    // This also ends the capture. It has to happen in each round, because the test library allows
    // one capture of stdout at a time.
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, std::string(c.file) == "r1330_malformed_third_pair" ? "E: Expected field type 20, but got 1\n" : "");
    EXPECT_EQ(package_.kind, c.kind);
    c.check(package_);
    // Drains the chunk. Without this, adding the next frame would be refused as still pending.
    EXPECT_EQ(vlp_parser_parse(parser_, &package_), VLP_PARSER_ERROR_NEED_MORE_DATA);
  }
  // The codec's complaint went to stdout and not through the log callback, so no line was
  // recorded.
  EXPECT_TRUE(lines_.empty());
}

TEST_F(VlpParser, ErrorWordsAreReportedAndLoggedOnce) {
  // The word in the frame is 0x20000508, which the table below maps to 17.
  EXPECT_EQ(parse_one(received("r1710_error_20000508")), 17);
  // The header fields are filled in even when the result is an error, so the caller can tell which
  // request failed.
  EXPECT_EQ(package_.transaction_id, 10u);
  EXPECT_EQ(package_.kind, VLP_PACKAGE_KIND_R);
  EXPECT_EQ(package_.value_count, 0);
  ASSERT_EQ(lines_.size(), 1u);
  // The text is compared as a whole, including the number in parentheses. The word appears in hex
  // without a 0x prefix.
  EXPECT_EQ(lines_[0], "vlp_parser.cpp(3431): error \"VLP protocol error\" (20000508) in function \"parse_message\"");
  EXPECT_EQ(vlp_parser_parse(parser_, &package_), VLP_PARSER_ERROR_NEED_MORE_DATA);

  // A word that is not in the table gives the general failure, and it is logged like the listed
  // ones.
  EXPECT_EQ(parse_one(received("r1710_error_unlisted")), VLP_PARSER_ERROR_FAILED);
  EXPECT_EQ(package_.transaction_id, 13u);
  EXPECT_EQ(lines_.size(), 2u);

  // The codes need a table and not arithmetic. After 0x20000509 (18) comes 0x20000510 (19), while
  // 0x2000050A between them is unlisted and gives 2. Several words share code 11.
  const struct {
    uint32_t word;
    int code;
  } words[] = {{0, 0},           {0x20000402, 7},  {0x2000040A, 8},  {0x20000407, 11}, {0x20000500, 9},
               {0x20000501, 10}, {0x20000502, 11}, {0x20000503, 12}, {0x20000504, 13}, {0x20000505, 14},
               {0x20000506, 15}, {0x20000507, 16}, {0x20000508, 17}, {0x20000509, 18}, {0x20000510, 19},
               {0x20000511, 11}, {0x20000514, 11}, {0x20000515, 20}, {0x20000516, 21}, {0x20000517, 2},
               {0x2000050A, 2},  {1, 2}};
  for (const auto& w : words) EXPECT_EQ(vlp_parser_error_from_protocol_error(w.word), w.code) << std::hex << w.word;
}

// Each sample has to give one value, a row, whose columns keep the order in which they were sent.
// `stream` is the stream index and not the message id: 6000 is 8 and 1286 is 9.
TEST_F(VlpParser, StreamSamples) {
  const struct {
    const char* file;
    int result;
    uint32_t stream;
    std::vector<uint32_t> types;  // of the columns, in order
  } cases[] = {
      {"s1280_gaze_1_15_2", 0, 1, {VLP_VALUE_TYPE_S64, VLP_VALUE_TYPE_NONE, VLP_VALUE_TYPE_POINT3D}},
      {"s1280_gaze_empty_row", 0, 1, {}},
      {"s1281_eye_image", 0, 2, {VLP_VALUE_TYPE_S64, VLP_VALUE_TYPE_U32, VLP_VALUE_TYPE_U32, VLP_VALUE_TYPE_U32, VLP_VALUE_TYPE_BLOB}},
      {"s1282_clean_ir", 0, 3, {VLP_VALUE_TYPE_S64, VLP_VALUE_TYPE_BLOB, VLP_VALUE_TYPE_S32}},
      {"s1284_presence", 0, 5, {VLP_VALUE_TYPE_S64, VLP_VALUE_TYPE_S32}},
      {"s1285_wearable", 0, 6, {VLP_VALUE_TYPE_S64, VLP_VALUE_TYPE_POINT3D, VLP_VALUE_TYPE_U32, VLP_VALUE_TYPE_FLOAT, VLP_VALUE_TYPE_POINT2D}},
      {"s1286_diagnostics_image", 0, 9, {VLP_VALUE_TYPE_S64, VLP_VALUE_TYPE_U32, VLP_VALUE_TYPE_BLOB}},
      {"s1287_digital_syncport", 0, 10, {VLP_VALUE_TYPE_S64, VLP_VALUE_TYPE_U32, VLP_VALUE_TYPE_U32}},
      {"s1288_image_collection", 0, 11, {VLP_VALUE_TYPE_S64, VLP_VALUE_TYPE_REGION_GROUP_LIST, VLP_VALUE_TYPE_LED_CONFIG_LIST, VLP_VALUE_TYPE_BLOB}},
      {"s6000_custom", 0, 8, {VLP_VALUE_TYPE_BLOB, VLP_VALUE_TYPE_NONE}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(parse_one(received(c.file)), c.result);
    EXPECT_EQ(package_.kind, VLP_PACKAGE_KIND_S);
    EXPECT_EQ(package_.stream, c.stream);
    ASSERT_EQ(package_.value_count, 1);
    ASSERT_EQ(package_.values[0].type, VLP_VALUE_TYPE_ROW);
    // Asserted before the loop, which would otherwise read past the columns that were decoded.
    ASSERT_EQ(package_.values[0].value.row.count, c.types.size());
    for (size_t i = 0; i < c.types.size(); ++i) EXPECT_EQ(package_.values[0].value.row.columns[i].value.type, c.types[i]) << i;
    // What the columns hold, where the sample shows something.
    const std::string file = c.file;
    if (file == "s1280_gaze_1_15_2") {
      // Column 15 has no decoded value, but it keeps its place and id in the row.
      EXPECT_EQ(column(1).id, 15u);
      // The column after the undecoded one still reads correctly, so the parser passed over
      // exactly the bytes of column 15.
      EXPECT_EQ(column(2).value.value.point3d.z, 3.0f);
    } else if (file == "s1282_clean_ir") {
      EXPECT_EQ(column(2).value.value.s32, 1);  // the marker, whatever was sent
    } else if (file == "s1285_wearable") {
      EXPECT_EQ(column(1).value.value.point3d.y, -1.0f);
      EXPECT_EQ(column(4).value.value.point2d.x, 0.75f);
    } else if (file == "s1288_image_collection") {
      // The elements come as an untyped pointer. The cast relies on the column type compared in
      // the loop above.
      const auto* groups = static_cast<const vlp_region_group_t*>(column(1).value.value.list.elements);
      ASSERT_EQ(column(1).value.value.list.count, 1u);
      EXPECT_EQ(groups[0].third, 1.5f);
      EXPECT_EQ(groups[0].rest[5], 7u);
      const auto* leds = static_cast<const vlp_led_config_t*>(column(2).value.value.list.elements);
      ASSERT_EQ(column(2).value.value.list.count, 1u);
      EXPECT_EQ(leds[0].level, 0.75f);
    } else if (file == "s6000_custom") {
      // The size is asserted first because the comparison reads two bytes; the blob is not treated
      // as terminated text.
      ASSERT_EQ(column(0).value.value.blob.size, 2u);
      EXPECT_EQ(std::memcmp(column(0).value.value.blob.data, "hi", 2), 0);
    }
    EXPECT_EQ(vlp_parser_parse(parser_, &package_), VLP_PARSER_ERROR_NEED_MORE_DATA);
  }
  // 1283 is a known stream without a decoder. Its package fails but is consumed, so the parser
  // asks for more data next.
  EXPECT_EQ(parse_all(received("s1283_no_decoder")), (std::vector<int>{VLP_PARSER_ERROR_FAILED, 1}));
  // A request (kind Q) carries nothing for the client to decode.
  EXPECT_EQ(parse_one(kavri_test::golden("vlp/requests/set_tracker_pause_state_1.frame")), VLP_PARSER_ERROR_FAILED);
  EXPECT_EQ(package_.kind, VLP_PACKAGE_KIND_Q);
  EXPECT_EQ(package_.transaction_id, 3u);
  EXPECT_EQ(vlp_parser_parse(parser_, &package_), VLP_PARSER_ERROR_NEED_MORE_DATA);
}

TEST_F(VlpParser, FullGazeRowInTheTrackerClientsMemory) {
  ASSERT_EQ(parse_one(received("s1280_gaze_full_row")), 0);
  EXPECT_EQ(counter_.allocations(), 1u);  // a payload of 1,107 bytes
  ASSERT_EQ(package_.values[0].value.row.count, 26u);
  for (uint32_t i = 0; i < 26; ++i) {
    const vlp_column_t& c = column(static_cast<int>(i));
    // Selects by column id and not by position, so the check does not depend on the order in the
    // frame. Columns without a case of their own must at least have been decoded.
    switch (c.id) {
      case 1: EXPECT_EQ(c.value.value.s64, 123456789); break;
      case 2: EXPECT_EQ(c.value.value.point3d.y, -2.0f); break;
      case 5: EXPECT_EQ(c.value.value.point2d.x, 1.25f); break;
      case 6: EXPECT_EQ(c.value.value.f, 3.0f); break;
      case 44: EXPECT_EQ(c.value.value.u32, 440u); break;
      default: EXPECT_NE(c.value.type, VLP_VALUE_TYPE_NONE) << c.id;
    }
  }
  EXPECT_EQ(vlp_parser_parse(parser_, &package_), VLP_PARSER_ERROR_NEED_MORE_DATA);
  EXPECT_EQ(counter_.live(), 0u);  // released by the next parse
}

TEST_F(VlpParser, MemoryAndChunkStates) {
  vlp_parser_t* other = nullptr;
  std::vector<uint64_t> small(VLP_PARSER_SIZE / 8);
  // One byte below the minimum is refused. No parser exists after that, so `other` needs no
  // destroy.
  EXPECT_EQ(vlp_parser_create(&other, small.data(), VLP_PARSER_SIZE - 1, nullptr, nullptr, nullptr, nullptr, nullptr),
            VLP_PARSER_ERROR_FAILED);

  // No values area: a package with values does not fit, one without does.
  create(VLP_PARSER_SIZE);
  // A package that does not fit is consumed all the same: one no-space result, then
  // need-more-data, and the parser stays usable for the next line.
  EXPECT_EQ(parse_all(received("r1420_unit_information")), (std::vector<int>{VLP_PARSER_ERROR_NO_SPACE, 1}));
  EXPECT_EQ(parse_all(received("s1280_gaze_1_15_2")), (std::vector<int>{VLP_PARSER_ERROR_NO_SPACE, 1}));
  EXPECT_EQ(parse_all(received("n9999_unknown")), (std::vector<int>{0, 1}));

  create(VLP_TRACKER_PARSER_MEMORY);
  const auto first = received("r1420_unit_information");
  EXPECT_EQ(vlp_parser_add_data(parser_, first.data(), first.size()), 0);
  // A chunk has to be parsed until the parser asks for more data before another one is accepted.
  // The refused call does not disturb the first chunk, which decodes below.
  EXPECT_EQ(vlp_parser_add_data(parser_, first.data(), first.size()), VLP_PARSER_ERROR_FAILED);  // still pending
  EXPECT_EQ(vlp_parser_parse(parser_, &package_), 0);
  EXPECT_EQ(vlp_parser_parse(parser_, &package_), 1);

  // Two packages in one chunk, then one handed over a byte at a time.
  std::vector<uint8_t> two = first;
  const auto second = received("n3110_paused");
  two.insert(two.end(), second.begin(), second.end());
  EXPECT_EQ(parse_all(two), (std::vector<int>{0, 0, 1}));
  int decoded = 0;
  // `byte` is a new variable in each round, so its address is good for that round alone. The inner
  // loop parses until need-more-data, after which the parser no longer needs it.
  for (const uint8_t byte : second) {
    ASSERT_EQ(vlp_parser_add_data(parser_, &byte, 1), 0);
    for (int result; (result = vlp_parser_parse(parser_, &package_)) != 1;) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(package_.notification, 15);
      ++decoded;
    }
  }
  // The package comes out once, after its last byte; the bytes before that give need-more-data.
  EXPECT_EQ(decoded, 1);
  EXPECT_EQ(vlp_parser_add_data(parser_, nullptr, 1), VLP_PARSER_ERROR_FAILED);
  EXPECT_EQ(vlp_parser_add_data(parser_, first.data(), 0), VLP_PARSER_ERROR_FAILED);
  EXPECT_EQ(vlp_parser_parse(nullptr, &package_), VLP_PARSER_ERROR_FAILED);
}

// An announced payload of 300 MiB is passed over without a buffer, and the
// package after it decodes.
TEST_F(VlpParser, PayloadAboveTheMaximumIsPassedOver) {
  // 300 MiB is 314,572,800 or 0x12C00000, so the two upper length bytes in the header are 0x12 and
  // 0xC0 and the lower two are 0.
  const uint32_t length = 300u << 20;
  std::vector<uint8_t> header = {0, 0, 0, 'R', 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x05, 0x8C, 0, 0, 0, 0,
                                 uint8_t(length >> 24), uint8_t(length >> 16), 0, 0};
  EXPECT_EQ(parse_all(header), (std::vector<int>{1}));
  const std::vector<uint8_t> mebibyte(1u << 20, 0);
  // 299 chunks of 1 MiB leave exactly 1 MiB of the payload outstanding. The same block is added
  // each time, so the test itself needs little memory.
  for (int i = 0; i < 299; ++i) {
    ASSERT_EQ(vlp_parser_add_data(parser_, mebibyte.data(), mebibyte.size()), 0);
    ASSERT_EQ(vlp_parser_parse(parser_, &package_), 1);
  }
  // The last MiB and the next package share a chunk, so the parser has to stop skipping in the
  // middle of it.
  std::vector<uint8_t> rest(mebibyte);
  const auto next = received("r1420_unit_information");
  rest.insert(rest.end(), next.begin(), next.end());
  // The oversized package is reported once, when its last byte has passed, and not when its header
  // is read.
  EXPECT_EQ(parse_all(rest), (std::vector<int>{VLP_PARSER_ERROR_FAILED, 0, 1}));
  // The count covers the whole test: the small package after the big one needed no buffer either.
  EXPECT_EQ(counter_.allocations(), 0u);
}

TEST(VlpTimesync, PacketsInHostOrder) {
  uint8_t buffer[18];
  EXPECT_EQ(vlp_timesync_timestamp(5, buffer, 17), 0u);
  EXPECT_EQ(vlp_timesync_timestamp(5, nullptr, 18), 0u);
  // With this fill, the trailing zeros expected below show that the builder writes all 18 bytes.
  std::memset(buffer, 0xEE, sizeof buffer);
  ASSERT_EQ(vlp_timesync_timestamp(5, buffer, 18), 18u);
  // Kind 1 and sequence 5 are 32-bit numbers with the lowest byte first, so the expected bytes
  // hold on a little-endian host.
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 18),
            (std::vector<uint8_t>{1, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_EQ(vlp_timesync_version(6, buffer, 18), 18u);
  EXPECT_EQ(buffer[0], 2);

  vlp_timesync_packet_t packet{};
  // Kind 1, sequence 9, then 0x10 = 16 seconds and 0x20 = 32 microseconds, and two bytes of zeros
  // up to 18.
  const uint8_t answer[18] = {1, 0, 0, 0, 9, 0, 0, 0, 0x10, 0, 0, 0, 0x20, 0, 0, 0, 0, 0};
  // A short packet is invalid, while a null packet or a null result is reported as missing.
  EXPECT_EQ(vlp_timesync_parse(answer, 17, &packet), VLP_PARSER_ERROR_TIMESYNC_INVALID);
  EXPECT_EQ(vlp_timesync_parse(answer, 18, nullptr), VLP_PARSER_ERROR_TIMESYNC_MISSING);
  EXPECT_EQ(vlp_timesync_parse(nullptr, 18, &packet), VLP_PARSER_ERROR_TIMESYNC_MISSING);
  ASSERT_EQ(vlp_timesync_parse(answer, 18, &packet), 0);
  EXPECT_EQ(packet.kind, 1u);
  EXPECT_EQ(packet.sequence, 9u);
  EXPECT_EQ(packet.timestamp.seconds, 16u);
  EXPECT_EQ(packet.timestamp.microseconds, 32u);
  // A version packet (kind 2) carries four version bytes from offset 8, where kind 1 has its
  // seconds. The elements not listed are zero.
  uint8_t version[18] = {2, 0, 0, 0, 3, 0, 0, 0, 1, 2, 3, 4};
  ASSERT_EQ(vlp_timesync_parse(version, 18, &packet), 0);
  EXPECT_EQ(packet.version[3], 4);
  // The bytes are otherwise unchanged, so it is the unknown kind 3 that makes the packet invalid.
  version[0] = 3;
  EXPECT_EQ(vlp_timesync_parse(version, 18, &packet), VLP_PARSER_ERROR_TIMESYNC_INVALID);
}

}  // namespace
