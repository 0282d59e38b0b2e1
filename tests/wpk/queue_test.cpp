// The packet queues: cutting a byte stream into packets however it arrives,
// refused and oversized payloads, the payload buffer and its hooks, and
// building packets in caller memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/counting_allocator.h"
#include "tests/wpk/wpk_test_buffers.h"
#include "wpk/libwpk.h"

namespace {

using kavri_test::CountingAllocator;
using wpk_test::joined;
using wpk_test::wpk_golden;

// A packet of message 1000 whose payload is the zero prefix and `length` - 2
// further bytes (not fields: the queue does not look into them).
std::vector<uint8_t> packet_of(uint32_t length, uint32_t transaction_id = 1) {
  std::vector<uint8_t> bytes = {0, 0, 0, 'R', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0xE8, 0, 0, 0, 0};
  for (const uint32_t word : {length}) {
    bytes.insert(bytes.end(), {uint8_t(word >> 24), uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word)});
  }
  bytes[7] = static_cast<uint8_t>(transaction_id);
  for (uint32_t i = 0; i < length; ++i) bytes.push_back(i < 2 ? 0 : static_cast<uint8_t>(i));
  return bytes;
}

// The counting allocator as the queue's hooks, remembering the sizes asked for.
struct SizedHooks {
  CountingAllocator counter;
  std::vector<size_t> sizes;
  static void* allocate(void* user, size_t size) {
    auto* self = static_cast<SizedHooks*>(user);
    self->sizes.push_back(size);
    return CountingAllocator::allocate(&self->counter, size);
  }
  static void release(void* user, void* memory) {
    CountingAllocator::release(&static_cast<SizedHooks*>(user)->counter, memory);
  }
};

class WpkInputQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(wpk_ipq_init(&queue_, 4096), 0);
    ASSERT_EQ(wpk_ipq_set_allocator(&queue_, &SizedHooks::allocate, &SizedHooks::release, &hooks_), 0);
  }
  void TearDown() override {
    wpk_ipq_release(&queue_);
    EXPECT_EQ(hooks_.counter.live(), 0u);
  }
  // The results of processing `bytes` as one run until it needs data.
  std::vector<int> results_of(const std::vector<uint8_t>& bytes) {
    wpk_ipq_append(&queue_, bytes.data(), static_cast<uint32_t>(bytes.size()));
    std::vector<int> results;
    for (;;) {
      results.push_back(wpk_ipq_process(&queue_));
      if (results.back() == WPK_IPQ_NEED_DATA) return results;
    }
  }

  wpk_ipq_t queue_;
  SizedHooks hooks_;
};

TEST(WpkCodec, InitAndVersion) {
  EXPECT_EQ(wpk_init(), 0);
  EXPECT_EQ(wpk_exit(), 0);
  EXPECT_STREQ(wpk_get_version(), "redacted");
  wpk_ipq_t queue;
  std::memset(&queue, 0xAB, sizeof queue);
  EXPECT_EQ(wpk_ipq_init(&queue, 511), -1);
  EXPECT_EQ(queue.state, 0xABABABABu);  // untouched
  EXPECT_EQ(wpk_ipq_init(&queue, 512), 0);
  EXPECT_EQ(queue.state, WPK_IPQ_STATE_START);
  EXPECT_EQ(queue.max_payload_length, 512u);
}

TEST_F(WpkInputQueue, GoldenPacketsAndTheirPayloads) {
  EXPECT_EQ(results_of(wpk_golden("packets/bare_header.frame")), (std::vector<int>{WPK_IPQ_READY, WPK_IPQ_NEED_DATA}));
  EXPECT_EQ(queue_.header.package_type, uint32_t{'Q'});
  EXPECT_EQ(queue_.header.transaction_id, 7u);
  EXPECT_EQ(queue_.header.message_id, 1000u);
  uint32_t value = 0;
  EXPECT_EQ(wpk_ipq_read_u32(&queue_, &value), -1);  // no payload to read

  EXPECT_EQ(results_of(wpk_golden("packets/one_u32.frame")), (std::vector<int>{WPK_IPQ_READY, WPK_IPQ_NEED_DATA}));
  EXPECT_EQ(queue_.header.payload_length, 11u);
  EXPECT_EQ(wpk_ipq_read_u32(&queue_, &value), 0);
  EXPECT_EQ(value, 7u);

  EXPECT_EQ(results_of(wpk_golden("packets/list_of_pairs.frame")), (std::vector<int>{WPK_IPQ_READY, WPK_IPQ_NEED_DATA}));
  uint32_t count = 0;
  field_peek_t peek{};
  ASSERT_EQ(wpk_ipq_peek_next(&queue_, &peek), 0);
  EXPECT_EQ(peek.node_id, WPK_NODE_LIST);
  ASSERT_EQ(wpk_ipq_read_list(&queue_, &count, &value), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(value, 5u);
  wpk_keyvaluepair_t pair{};
  ASSERT_EQ(wpk_ipq_skip_next(&queue_), 0);
  ASSERT_EQ(wpk_ipq_read_keyvaluepair(&queue_, &pair), 0);
  EXPECT_EQ(pair.key, 2u);
  EXPECT_STREQ(pair.value, "c");
  EXPECT_EQ(hooks_.counter.allocations(), 0u);
}

TEST_F(WpkInputQueue, PacketsArriveInAnyRuns) {
  // One byte per run: need data for every byte but the last.
  const auto packet = wpk_golden("packets/one_u32.frame");
  for (size_t i = 0; i < packet.size(); ++i) {
    wpk_ipq_append(&queue_, &packet[i], 1);
    EXPECT_EQ(wpk_ipq_process(&queue_), i + 1 < packet.size() ? WPK_IPQ_NEED_DATA : WPK_IPQ_READY) << i;
  }
  uint32_t value = 0;
  EXPECT_EQ(wpk_ipq_read_u32(&queue_, &value), 0);
  EXPECT_EQ(value, 7u);

  // Two packets in one run, then a third cut between two runs.
  const auto two = joined(packet, wpk_golden("packets/bare_header.frame"));
  EXPECT_EQ(results_of(two), (std::vector<int>{WPK_IPQ_READY, WPK_IPQ_READY, WPK_IPQ_NEED_DATA}));
  EXPECT_EQ(results_of({packet.begin(), packet.begin() + 25}), (std::vector<int>{WPK_IPQ_NEED_DATA}));
  EXPECT_EQ(results_of({packet.begin() + 25, packet.end()}), (std::vector<int>{WPK_IPQ_READY, WPK_IPQ_NEED_DATA}));
}

TEST_F(WpkInputQueue, RefusedPayloadsKeepTheStreamInStep) {
  const auto next = wpk_golden("packets/one_u32.frame");
  for (const char* file : {"packets/payload_of_one_byte.frame", "packets/bad_prefix.frame"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(results_of(joined(wpk_golden(file), next)),
              (std::vector<int>{WPK_IPQ_ERROR, WPK_IPQ_READY, WPK_IPQ_NEED_DATA}));
    EXPECT_EQ(queue_.header.transaction_id, 8u);
  }

  // Above the maximum: passed over once all its bytes are in, without a buffer.
  const auto oversized = packet_of(4097, 3);
  EXPECT_EQ(results_of({oversized.begin(), oversized.end() - 1}), (std::vector<int>{WPK_IPQ_NEED_DATA}));
  EXPECT_EQ(results_of(joined({oversized.end() - 1, oversized.end()}, next)),
            (std::vector<int>{WPK_IPQ_SKIPPED, WPK_IPQ_READY, WPK_IPQ_NEED_DATA}));
  EXPECT_EQ(hooks_.counter.allocations(), 0u);
}

TEST_F(WpkInputQueue, PayloadsAboveTheInlineBufferGrowAsTheirBytesArrive) {
  EXPECT_EQ(results_of(packet_of(1024)), (std::vector<int>{WPK_IPQ_READY, WPK_IPQ_NEED_DATA}));
  EXPECT_EQ(hooks_.counter.allocations(), 0u);

  EXPECT_EQ(results_of(packet_of(1025)), (std::vector<int>{WPK_IPQ_READY, WPK_IPQ_NEED_DATA}));
  EXPECT_EQ(hooks_.sizes, (std::vector<size_t>{1025}));
  EXPECT_EQ(queue_.payload_reader.available, 1023u);
  // No other hooks while the buffer is held.
  EXPECT_EQ(wpk_ipq_set_allocator(&queue_, &SizedHooks::allocate, &SizedHooks::release, nullptr), -1);
  EXPECT_EQ(wpk_ipq_release(&queue_), 0);
  EXPECT_EQ(hooks_.counter.live(), 0u);

  // Doubling from the inline buffer up to the announced length, each buffer
  // taken only once the one before is full; the bytes survive every move,
  // however the runs cut them.
  hooks_.sizes.clear();
  const auto packet = packet_of(4096, 5);
  for (size_t i = 0; i + 1 < packet.size(); i += 7) {
    const size_t n = std::min<size_t>(7, packet.size() - i - 1);
    EXPECT_EQ(results_of({packet.begin() + i, packet.begin() + i + n}), (std::vector<int>{WPK_IPQ_NEED_DATA}));
    if (i + n < 24 + 1024) {
      EXPECT_TRUE(hooks_.sizes.empty()) << i;
    }
    if (i + n < 24 + 2048) {
      EXPECT_LE(hooks_.sizes.size(), 1u) << i;
    }
  }
  EXPECT_EQ(results_of({packet.end() - 1, packet.end()}), (std::vector<int>{WPK_IPQ_READY, WPK_IPQ_NEED_DATA}));
  EXPECT_EQ(hooks_.sizes, (std::vector<size_t>{2048, 4096}));
  EXPECT_EQ(hooks_.counter.live(), 1u);
  ASSERT_EQ(queue_.payload_reader.available, 4094u);
  EXPECT_EQ(std::memcmp(queue_.payload_reader.data, packet.data() + 24, 4096), 0);
  EXPECT_EQ(wpk_ipq_release(&queue_), 0);

  // A buffer that cannot be had, at the first growth or a later one: the
  // packet is passed over like an oversized one and the stream stays in step.
  for (const long grown : {0L, 1L}) {
    SCOPED_TRACE(grown);
    hooks_.counter.fail_after(grown);
    EXPECT_EQ(results_of(joined(packet_of(3000, 4), wpk_golden("packets/one_u32.frame"))),
              (std::vector<int>{WPK_IPQ_SKIPPED, WPK_IPQ_READY, WPK_IPQ_NEED_DATA}));
    EXPECT_EQ(queue_.header.transaction_id, 8u);
    EXPECT_EQ(hooks_.counter.live(), 0u);
  }
}

// 24 bytes from a tracker reserve nothing: a header announcing 200 MB (under
// the parser's cap) followed by 10 bytes costs the inline buffer only.
TEST(WpkCodec, AnAnnouncedPayloadTakesMemoryOnlyForTheBytesThatCame) {
  SizedHooks hooks;
  wpk_ipq_t queue;
  ASSERT_EQ(wpk_ipq_init(&queue, 256u << 20), 0);
  ASSERT_EQ(wpk_ipq_set_allocator(&queue, &SizedHooks::allocate, &SizedHooks::release, &hooks), 0);
  auto packet = packet_of(10, 9);
  const uint32_t announced = 200u * 1000 * 1000;
  for (int i = 0; i < 4; ++i) packet[20 + i] = static_cast<uint8_t>(announced >> (24 - 8 * i));
  wpk_ipq_append(&queue, packet.data(), static_cast<uint32_t>(packet.size()));
  EXPECT_EQ(wpk_ipq_process(&queue), WPK_IPQ_NEED_DATA);
  // And once 5,000 bytes have come, a few kilobytes.
  const std::vector<uint8_t> more(4990, 1);
  wpk_ipq_append(&queue, more.data(), static_cast<uint32_t>(more.size()));
  EXPECT_EQ(wpk_ipq_process(&queue), WPK_IPQ_NEED_DATA);
  EXPECT_LT(hooks.counter.peak_bytes(), size_t{1} << 20);
  EXPECT_EQ(hooks.sizes, (std::vector<size_t>{2048, 4096, 8192}));
  EXPECT_EQ(wpk_ipq_release(&queue), 0);
  EXPECT_EQ(hooks.counter.live(), 0u);
}

TEST(WpkCodec, AllocatorHooksAreSetOnce) {
  SizedHooks hooks;
  wpk_ipq_t queue;
  ASSERT_EQ(wpk_ipq_init(&queue, 512), 0);
  EXPECT_EQ(wpk_ipq_set_allocator(&queue, nullptr, &SizedHooks::release, &hooks), -1);
  EXPECT_EQ(wpk_ipq_set_allocator(&queue, &SizedHooks::allocate, nullptr, &hooks), -1);
  EXPECT_EQ(wpk_ipq_set_allocator(&queue, &SizedHooks::allocate, &SizedHooks::release, &hooks), 0);
  EXPECT_EQ(wpk_ipq_set_allocator(&queue, &SizedHooks::allocate, &SizedHooks::release, &hooks), -1);

  // Without hooks the C heap holds a large payload until it is released.
  wpk_ipq_t plain;
  ASSERT_EQ(wpk_ipq_init(&plain, 4096), 0);
  const auto packet = packet_of(3000);
  wpk_ipq_append(&plain, packet.data(), static_cast<uint32_t>(packet.size()));
  EXPECT_EQ(wpk_ipq_process(&plain), WPK_IPQ_READY);
  EXPECT_NE(plain.allocated_payload, nullptr);
  EXPECT_EQ(wpk_ipq_release(&plain), 0);
  EXPECT_EQ(plain.allocated_payload, nullptr);
}

TEST(WpkCodec, RawBuffers) {
  wpk_header_t header{};
  auto packet = wpk_golden("packets/one_u32.frame");
  EXPECT_EQ(wpk_get_header_from_raw_buffer(&header, packet.data(), 23), -1);
  ASSERT_EQ(wpk_get_header_from_raw_buffer(&header, packet.data(), 24), 0);
  EXPECT_EQ(header.transaction_id, 8u);
  EXPECT_EQ(header.payload_length, 11u);

  wpk_ipq_t queue;
  EXPECT_EQ(wpk_ipq_init_from_raw_buffer(&queue, packet.data(), 25), -1);
  ASSERT_EQ(wpk_ipq_init_from_raw_buffer(&queue, packet.data(), 26), 0);
  EXPECT_EQ(queue.header.transaction_id, 8u);
  EXPECT_EQ(queue.payload_reader.available, 0u);
  ASSERT_EQ(wpk_ipq_init_from_raw_buffer(&queue, packet.data(), static_cast<uint32_t>(packet.size())), 0);
  uint32_t value = 0;
  EXPECT_EQ(wpk_ipq_read_u32(&queue, &value), 0);
  EXPECT_EQ(value, 7u);
}

TEST(WpkCodec, OutputQueueBuildsPacketsInCallerMemory) {
  const wpk_header_t header{'Q', 8, 0, 1000, 0, 0};
  uint8_t memory[64];
  wpk_opq_t queue;
  uint32_t length = 99;

  EXPECT_EQ(wpk_opq_init(&queue, memory, 25), -1);
  EXPECT_EQ(wpk_opq_init(&queue, memory, 23), -1);
  // 24 bytes: a bare header, no field fits.
  ASSERT_EQ(wpk_opq_init(&queue, memory, 24), 0);
  EXPECT_EQ(wpk_opq_write_u32(&queue, 7), -1);
  EXPECT_EQ(wpk_opq_payload_len(&queue, &length), 0);
  EXPECT_EQ(length, 0u);
  wpk_header_t bare = header;
  bare.transaction_id = 7;
  ASSERT_EQ(wpk_opq_write_header(&queue, &bare), 0);
  EXPECT_EQ(std::vector<uint8_t>(memory, memory + 24), wpk_golden("packets/bare_header.frame"));
  EXPECT_EQ(wpk_opq_write_header(&queue, &bare), -1);  // once only

  // 26 bytes: the prefix and nothing more; 35 bytes: one u32 field.
  ASSERT_EQ(wpk_opq_init(&queue, memory, 26), 0);
  EXPECT_EQ(wpk_opq_write_u32(&queue, 7), -1);
  std::memset(memory, 0xEE, sizeof memory);
  ASSERT_EQ(wpk_opq_init(&queue, memory, 35), 0);
  ASSERT_EQ(wpk_opq_write_u32(&queue, 7), 0);
  EXPECT_EQ(wpk_opq_write_mem(&queue, "x", 1), -1);
  ASSERT_EQ(wpk_opq_payload_len(&queue, &length), 0);
  EXPECT_EQ(length, 11u);
  wpk_header_t full = header;
  full.payload_length = length;
  ASSERT_EQ(wpk_opq_write_header(&queue, &full), 0);
  EXPECT_EQ(std::vector<uint8_t>(memory, memory + 24 + length), wpk_golden("packets/one_u32.frame"));
}

}  // namespace
