// The frame accumulator: growth, bounds, and cutting a byte stream into frames.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocols/platform_runtime_protocol/src/prp_accumulator.h"
#include "protocols/platform_runtime_protocol/src/prp_deserialize.h"
#include "protocols/platform_runtime_protocol/src/prp_serialize.h"
#include "tests/platform_runtime_protocol/prp_test_frames.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/golden.h"
#include "tests/support/log_recorder.h"

namespace {

using kavri_test::CountingAllocator;
using kavri_test::frame_of;
using kavri_test::golden;

// Drives the frame accumulator through its C functions and compares its state fields with expected
// values. The fixture hands it a counting allocator, so a test can tell the inline buffer (no
// allocation) from a grown one, and TearDown can check that everything was released. The later
// tests join it to the decoder: a byte stream goes in by chunks, prp_deserialize reads from the
// front of the held bytes, and the size it reports is consumed before the next attempt. The chunk
// size must not change which messages come out.
class PrpAccumulator : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(prp_accumulator_init(&accumulator_, allocator()), PRP_ERROR_NO_ERROR); }
  void TearDown() override {
    // A test that has already called term arrives here without a buffer, and term then answers
    // PRP_ERROR_INVALID_PARAMETER, so the result is not checked.
    prp_accumulator_term(&accumulator_);
    // The counter serves every accumulator set up through allocator(), so a test that grows a
    // local one has to terminate it itself or this count stays above 0.
    EXPECT_EQ(counter_.live(), 0u);
  }
  prp_accumulator_alloc_t allocator() {
    return prp_accumulator_alloc_t{&counter_, &CountingAllocator::allocate, &CountingAllocator::release};
  }
  prp_error_t add(const std::vector<uint8_t>& bytes) {
    return prp_accumulator_add_data(&accumulator_, bytes.data(), bytes.size());
  }
  std::vector<uint8_t> held() const { return {accumulator_.data, accumulator_.data + accumulator_.used}; }

  CountingAllocator counter_;
  prp_accumulator_t accumulator_;
};

// A frame header announcing a frame of `frame_size` bytes, followed by zeros.
std::vector<uint8_t> frame_start(uint32_t frame_size, size_t bytes, uint32_t magic = PRP_FRAME_MAGIC) {
  // bytes must be at least 12 to hold the three header words. For frame_start(20000, 13) the body
  // word is 20000 - 12 = 19988, and one zero byte follows the header.
  std::vector<uint8_t> start(bytes, 0);
  const uint32_t body = frame_size - PRP_FRAME_HEADER_SIZE;
  kavri::prp::store_word(start.data(), magic);
  kavri::prp::store_word(start.data() + 4, body);
  // The check word uses the real magic even when another one was passed in, so such a header is
  // wrong in its first word alone.
  kavri::prp::store_word(start.data() + 8, body ^ PRP_FRAME_MAGIC);
  return start;
}

// Null pointers, a missing allocator function and a length of 0 give PRP_ERROR_INVALID_PARAMETER,
// while adding to a zeroed accumulator gives PRP_ERROR_INTERNAL. The order matters for other: the
// two refused init calls must leave it without a buffer, because the later add and term checks
// rely on that.
TEST_F(PrpAccumulator, RefusesBadArguments) {
  const uint8_t byte = 1;
  EXPECT_EQ(prp_accumulator_init(nullptr, allocator()), PRP_ERROR_INVALID_PARAMETER);
  prp_accumulator_t other{};
  EXPECT_EQ(prp_accumulator_init(&other, {&counter_, nullptr, &CountingAllocator::release}),
            PRP_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(prp_accumulator_init(&other, {&counter_, &CountingAllocator::allocate, nullptr}),
            PRP_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(prp_accumulator_add_data(&other, &byte, 1), PRP_ERROR_INTERNAL);  // never initialised
  EXPECT_EQ(prp_accumulator_add_data(nullptr, &byte, 1), PRP_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(prp_accumulator_add_data(&accumulator_, nullptr, 1), PRP_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(prp_accumulator_add_data(&accumulator_, &byte, 0), PRP_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(prp_accumulator_consume_data(nullptr, 0), PRP_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(prp_accumulator_clear(nullptr), PRP_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(prp_accumulator_term(nullptr), PRP_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(prp_accumulator_term(&other), PRP_ERROR_INVALID_PARAMETER);  // no buffer
}

// Consuming more than is held is refused and drops nothing; consuming 0 succeeds. From 1 to 5,
// consuming 2 leaves 3, 4, 5 at the start of the buffer, and consuming 3 more empties it.
TEST_F(PrpAccumulator, ConsumeMovesTheRestToTheFront) {
  ASSERT_EQ(add({1, 2, 3, 4, 5}), PRP_ERROR_NO_ERROR);
  EXPECT_EQ(prp_accumulator_consume_data(&accumulator_, 6), PRP_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(held(), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(prp_accumulator_consume_data(&accumulator_, 0), PRP_ERROR_NO_ERROR);
  EXPECT_EQ(prp_accumulator_consume_data(&accumulator_, 2), PRP_ERROR_NO_ERROR);
  EXPECT_EQ(held(), (std::vector<uint8_t>{3, 4, 5}));
  EXPECT_EQ(prp_accumulator_consume_data(&accumulator_, 3), PRP_ERROR_NO_ERROR);
  EXPECT_EQ(accumulator_.used, 0u);
  ASSERT_EQ(add({6, 7}), PRP_ERROR_NO_ERROR);
  EXPECT_EQ(prp_accumulator_clear(&accumulator_), PRP_ERROR_NO_ERROR);
  EXPECT_EQ(accumulator_.used, 0u);
  EXPECT_EQ(accumulator_.data, accumulator_.inline_buffer);
}

// A valid held header raises the growth target to the whole announced frame. In the second part 13
// + 8192 = 8205 bytes would fit in 16384, but the announced 20000 bytes take the capacity straight
// to 32768.
TEST_F(PrpAccumulator, GrowsToPowersOfTwoSizedByTrustedHeaders) {
  // 5000 bytes into a fresh accumulator: 8192.
  ASSERT_EQ(add(std::vector<uint8_t>(5000, 0)), PRP_ERROR_NO_ERROR);
  EXPECT_EQ(accumulator_.capacity, 8192u);
  EXPECT_EQ(counter_.allocations(), 1u);
  prp_accumulator_clear(&accumulator_);

  // A held header announcing 20000 bytes: the next growth takes 32768.
  ASSERT_EQ(add(frame_start(20000, 13)), PRP_ERROR_NO_ERROR);
  ASSERT_EQ(add(std::vector<uint8_t>(8192, 0)), PRP_ERROR_NO_ERROR);
  EXPECT_EQ(accumulator_.capacity, 32768u);
  EXPECT_EQ(accumulator_.used, 13u + 8192);
  EXPECT_EQ(counter_.live(), 1u);  // the 8192-byte buffer went back
  EXPECT_EQ(held(), [] {
    std::vector<uint8_t> expected = frame_start(20000, 13);
    expected.resize(13 + 8192, 0);
    return expected;
  }());
}

// The first two cases hold 13 + 5000 = 5013 bytes and end at 8192, although their headers announce
// far more. The third starts with 24 * 171 = 4104 bytes, just past the inline 4096, so its first
// add already grows the buffer and the second, reaching 9104, takes it to 16384.
TEST_F(PrpAccumulator, UntrustedHeadersDoNotSizeTheBuffer) {
  // Bytes that are not a trustworthy header grow the buffer by what is held
  // and what arrives, rounded up to a power of two, and no more.
  const struct {
    const char* name;
    std::vector<uint8_t> start;
    uint64_t capacity;
  } cases[] = {
      {"wrong magic", frame_start(1u << 30, 13, 0x12345678), 8192},
      {"frame above 256 MiB", frame_start(PRP_FRAME_MAX_SIZE + 4, 13), 8192},
      {"24-byte records", std::vector<uint8_t>(24 * 171, 0xEE), 16384},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prp_accumulator_t accumulator;
    ASSERT_EQ(prp_accumulator_init(&accumulator, allocator()), PRP_ERROR_NO_ERROR);
    std::vector<uint8_t> expected = c.start;
    expected.resize(c.start.size() + 5000, 1);
    ASSERT_EQ(prp_accumulator_add_data(&accumulator, c.start.data(), c.start.size()), PRP_ERROR_NO_ERROR);
    ASSERT_EQ(prp_accumulator_add_data(&accumulator, expected.data() + c.start.size(), 5000), PRP_ERROR_NO_ERROR);
    EXPECT_EQ(accumulator.capacity, c.capacity);
    EXPECT_EQ(std::vector<uint8_t>(accumulator.data, accumulator.data + accumulator.used), expected);
    prp_accumulator_term(&accumulator);
  }
}

// Three held bytes plus 5000 do not fit the inline 4096, so the add has to allocate, and
// fail_after(0) makes that request fail. The add must then take none of the new bytes and leave
// content and capacity as they were.
TEST_F(PrpAccumulator, FailedGrowthKeepsWhatIsHeld) {
  ASSERT_EQ(add({9, 8, 7}), PRP_ERROR_NO_ERROR);
  counter_.fail_after(0);
  EXPECT_EQ(add(std::vector<uint8_t>(5000, 0)), PRP_ERROR_INTERNAL);
  EXPECT_EQ(held(), (std::vector<uint8_t>{9, 8, 7}));
  EXPECT_EQ(accumulator_.capacity, 4096u);
}

// After term a further add answers PRP_ERROR_INTERNAL instead of falling back to the inline
// buffer.
TEST_F(PrpAccumulator, TermFreesAGrownBufferAndZeroes) {
  ASSERT_EQ(add(std::vector<uint8_t>(5000, 0)), PRP_ERROR_NO_ERROR);
  EXPECT_EQ(prp_accumulator_term(&accumulator_), PRP_ERROR_NO_ERROR);
  EXPECT_EQ(counter_.live(), 0u);
  EXPECT_EQ(accumulator_.capacity, 0u);
  EXPECT_EQ(accumulator_.data, nullptr);
  EXPECT_EQ(prp_accumulator_add_data(&accumulator_, "x", 1), PRP_ERROR_INTERNAL);
}

// A remote-camera enumeration of `cameras` elements, each with a 63-character
// name and a 259-character path but the last, whose path has `last_path`
// characters: 52 bytes of frame, 352 per element (28 + 64 + 260) and
// 92 + last_path rounded up for the last.
std::vector<uint8_t> camera_frame(uint32_t transaction_id, int cameras, size_t last_path) {
  // cameras must not exceed 15, the most remote cameras the encoder accepts. For camera_frame(22,
  // 12, 79) the size is 52 + 11 * 352 + 172 = 4096, the last element being 28 + 64 + 80.
  prp_message_t message;
  prp_init_message(&message);
  message.transaction_id = transaction_id;
  message.operation = PRP_OPERATION_ENUM_PROPERTY_ENUMERATION_RESPONSE;
  message.response_kind = PRP_PROPERTY_ENUM_REMOTE_CAMERA;
  message.element_count = cameras;
  for (int i = 0; i < cameras; ++i) {
    prp_enumerable_remote_camera_t& camera = message.payload.elements[i].remote_camera;
    camera.id = static_cast<uint64_t>(i) << 33 | 5;
    std::memset(camera.name, 'a' + i, 63);
    std::memset(camera.device_path, 'A' + i, i == cameras - 1 ? last_path : 259);
  }
  kavri_test::LogRecorder log;
  std::vector<uint8_t> frame(16384);
  size_t size = 0;
  EXPECT_EQ(prp_serialize(&message, frame.size(), frame.data(), &size, log.setup()), PRP_ERROR_NO_ERROR);
  frame.resize(size);
  return frame;
}

// Feeds `stream` in chunks of `chunk` bytes, decoding every whole frame as the
// receive side does, and returns the messages in order.
std::vector<prp_message_t> receive(prp_accumulator_t& accumulator, const std::vector<uint8_t>& stream,
                                   size_t chunk) {
  kavri_test::LogRecorder log;
  std::vector<prp_message_t> messages;
  for (size_t at = 0; at < stream.size(); at += chunk) {
    const size_t count = std::min(chunk, stream.size() - at);
    if (prp_accumulator_add_data(&accumulator, stream.data() + at, count) != PRP_ERROR_NO_ERROR) break;
    for (;;) {
      prp_message_t message;
      size_t consumed = 0;
      // Several frames can end within one chunk, so decoding repeats until no whole frame is left.
      // Malformed data stops the loop too; the log check at the end tells the two apart, since
      // incomplete data writes no line and invalid data writes one.
      if (prp_deserialize(accumulator.data, accumulator.used, &message, &consumed, log.setup()) != PRP_ERROR_NO_ERROR)
        break;
      // Needed before messages are compared by memcmp: message starts uninitialised, and fields
      // that its operation does not use may hold leftovers.
      kavri_test::zero_unused(message);
      messages.push_back(message);
      prp_accumulator_consume_data(&accumulator, consumed);
    }
  }
  EXPECT_EQ(log.size(), 0u);
  return messages;
}

// Feeds the stream in chunks and compares each message in place with the
// expected one (messages are large: no copies on this hot test path).
void expect_same_messages(prp_accumulator_t& accumulator, const std::vector<uint8_t>& stream, size_t chunk,
                          const std::vector<prp_message_t>& expected) {
  kavri_test::LogRecorder log;
  static prp_message_t message;
  size_t received = 0;
  for (size_t at = 0; at < stream.size(); at += chunk) {
    const size_t count = std::min(chunk, stream.size() - at);
    ASSERT_EQ(prp_accumulator_add_data(&accumulator, stream.data() + at, count), PRP_ERROR_NO_ERROR);
    size_t consumed = 0;
    while (prp_deserialize(accumulator.data, accumulator.used, &message, &consumed, log.setup()) ==
           PRP_ERROR_NO_ERROR) {
      // Guards the index into expected: a surplus message ends the function here rather than
      // reading past the vector.
      ASSERT_LT(received, expected.size());
      kavri_test::zero_unused(message);
      // The comparison covers unused fields as well, which works because the expected messages
      // went through zero_unused in receive.
      EXPECT_EQ(std::memcmp(&message, &expected[received], sizeof(prp_message_t)), 0) << "message " << received;
      ++received;
      prp_accumulator_consume_data(&accumulator, consumed);
    }
  }
  EXPECT_EQ(received, expected.size());
  EXPECT_EQ(log.size(), 0u);
}

TEST_F(PrpAccumulator, CutsAStreamIntoTheSameMessagesForEveryChunkSize) {
  const std::vector<std::vector<uint8_t>> frames = {
      golden("prp/frame/op05_property_get_request.frame"),
      golden("prp/frame/op08_enumeration_response_remote_camera.frame"),
      golden("prp/frame/op04_property_set_response.frame"),
      golden("prp/frame/op08_enumeration_response_frequencies.frame"),
      camera_frame(20, 11, 259),  // 3924 bytes
      golden("prp/frame/op00_invalid_operation.frame"),
      camera_frame(21, 11, 259),
      camera_frame(22, 12, 79),  // the stream ends in a frame of exactly 4096 bytes
  };
  ASSERT_EQ(frames[4].size(), 3924u);
  ASSERT_EQ(frames.back().size(), 4096u);
  std::vector<uint8_t> stream;
  std::vector<prp_message_t> expected;
  for (const auto& frame : frames) {
    kavri_test::append(stream, frame);
    expected.push_back(receive(accumulator_, frame, frame.size()).at(0));
  }

  // No frame is above 4096 bytes, and no more than one frame's remainder and
  // one chunk are ever held before the last frame: nothing is allocated.
  for (size_t chunk = 1; chunk <= 4096 - 3924; ++chunk) {
    // The bound of 4096 - 3924 = 172 keeps the worst case inline: 3923 bytes of an incomplete
    // camera frame plus a chunk of 172 make 4095. The last frame fills the 4096 bytes exactly, and
    // nothing follows it.
    SCOPED_TRACE(chunk);
    expect_same_messages(accumulator_, stream, chunk, expected);
    // A pass must end on a frame boundary, because leftover bytes would be read as the start of
    // the next pass.
    ASSERT_EQ(accumulator_.used, 0u);
  }
  EXPECT_EQ(counter_.allocations(), 0u);

  // Every chunk size, up to the whole stream at once, gives the same messages.
  for (size_t chunk = 4096 - 3924; chunk <= stream.size(); ++chunk) {
    SCOPED_TRACE(chunk);
    expect_same_messages(accumulator_, stream, chunk, expected);
    ASSERT_EQ(accumulator_.used, 0u);
  }
}

// The 5332-byte frame outgrows the inline buffer and takes the capacity to 8192. Consuming does
// not shrink it again, so the four passes share one allocation.
TEST_F(PrpAccumulator, FramesAbove4096BytesGrowTheBufferOnce) {
  const std::vector<uint8_t> large = camera_frame(30, 15, 259);  // 5332 bytes
  std::vector<uint8_t> stream = golden("prp/frame/op05_property_get_request.frame");
  kavri_test::append(stream, large);
  kavri_test::append(stream, large);
  kavri_test::append(stream, golden("prp/frame/op05_property_get_request.frame"));
  for (size_t chunk : {1, 7, 1000, 4096}) {
    SCOPED_TRACE(chunk);
    // With chunks of 4096 the held bytes peak at 8148: after the first small frame 4096 - 44 =
    // 4052 remain, and the next chunk is added to them. That still fits in 8192, so no second
    // growth follows.
    const std::vector<prp_message_t> messages = receive(accumulator_, stream, chunk);
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[1].element_count, 15);
    EXPECT_EQ(messages[2].transaction_id, 30u);
    EXPECT_EQ(messages[3].operation, PRP_OPERATION_ENUM_PROPERTY_GET_REQUEST);
  }
  EXPECT_EQ(counter_.allocations(), 1u);
  EXPECT_EQ(accumulator_.capacity, 8192u);
}

}  // namespace
