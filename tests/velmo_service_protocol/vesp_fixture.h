// A vesp context over the counting allocator, a receiver that keeps every
// frame, and the frame's payload checked against its header.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "protocols/velmo_service_protocol/src/service_protocol.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/flatbuffer_slots.h"
#include "tests/support/log_recorder.h"

namespace kavri_test {

struct FrameSink {
  std::vector<std::vector<uint8_t>> frames;
  static void receive(const void* frame, size_t size, void* user_data) {
    auto* bytes = static_cast<const uint8_t*>(frame);
    static_cast<FrameSink*>(user_data)->frames.emplace_back(bytes, bytes + size);
  }
};

inline uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// The payload behind a frame's header, after checking magic, length and check word.
inline std::vector<uint8_t> payload_of(const std::vector<uint8_t>& frame) {
  EXPECT_GE(frame.size(), 12u);
  if (frame.size() < 12) return {};
  const uint32_t length = le32(frame.data() + 4);
  EXPECT_EQ(le32(frame.data()), 0x70736576u);
  EXPECT_EQ(le32(frame.data() + 8), length ^ 0x70736576u);
  EXPECT_EQ(frame.size(), length + 12u);
  return {frame.begin() + 12, frame.end()};
}

class VespContext : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vesp_context_create(&context_, storage_, sizeof storage_, &record_, log_.setup()), VESP_ERROR_NO_ERROR);
  }
  void TearDown() override {
    if (context_) {
      EXPECT_EQ(vesp_context_destroy(context_), VESP_ERROR_NO_ERROR);
    }
    EXPECT_EQ(counter_.live(), 0u);
  }

  CountingAllocator counter_;
  vesp_alloc_t record_{&counter_, &CountingAllocator::allocate, &CountingAllocator::release};
  LogRecorder log_;
  alignas(8) uint8_t storage_[vesp_context_storage_size];
  vesp_context_t* context_ = nullptr;
  FrameSink sink_;
};

}  // namespace kavri_test
