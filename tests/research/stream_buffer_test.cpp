/*
 * Exercises the ring buffer that carries stream items from a producer to a consumer, first as a
 * template, then through the create, put, get, reset and destroy functions. A ring of N entries
 * holds N - 1 items; a put into a full one drops the oldest and says so. A get hands out a pointer
 * to the stored item with the user data of its put. Each slot has two banks and a get switches the
 * slot to the other, which keeps the handed-out item intact when the producer comes round to that
 * slot again.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "research/stream_buffer.h"
#include "research/stream_buffers.h"

namespace {

// Makes a distinct pointer from a number. The tests compare it and never read through it.
void* tag(uintptr_t n) { return reinterpret_cast<void*>(n); }

// Item i is i, stored with user data 1000 + i.
struct RingCase {
  const char* name;
  int capacity;  // a sample stream's or the eye images'
  int puts;
  // In each row this is what exceeds capacity - 1, and first_item is one more.
  int drops;       // puts that reported dropping the oldest
  int first_item;  // what the first get gives
  int held;        // how many gets give an item
};

constexpr int entries = stream_ring_entries;
// For the 4200 row with 2048 entries: 4200 - 2048 + 1 = 2153 drops, so the first get gives 2154
// and the 2047th gives 4200.
const RingCase ring_cases[] = {
    {"2047 of 2048 puts are all held", entries, entries - 1, 0, 1, entries - 1},
    {"the 2048th put drops the oldest", entries, entries, 1, 2, entries - 1},
    {"4200 puts keep the last 2047", entries, 4200, 4200 - entries + 1, 4200 - entries + 2, entries - 1},
    {"the eye image ring holds 3", 4, 3, 0, 1, 3},
    {"a fourth image drops the oldest", 4, 4, 1, 2, 3},
    {"one put", 4, 1, 0, 1, 1},
};

template <uint16_t N>
void run_ring_case(const RingCase& c) {
  auto buffer = std::make_unique<stream_buffer<int, N>>();
  int drops = 0;
  // All puts come before the first get, so the drops depend on the counts alone.
  for (int i = 1; i <= c.puts; ++i) drops += buffer->put(i, tag(1000 + i)) ? 1 : 0;
  EXPECT_EQ(drops, c.drops);
  int* item = nullptr;
  void* user_data = nullptr;
  for (int k = 0; k < c.held; ++k) {
    // Must be an ASSERT: after a failed first get, item would still be null when read below. It
    // leaves this helper only, and the next case still runs.
    ASSERT_TRUE(buffer->get(item, &user_data)) << "get " << k;
    EXPECT_EQ(*item, c.first_item + k);
    EXPECT_EQ(user_data, tag(1000 + c.first_item + k));
  }
  EXPECT_FALSE(buffer->get(item, &user_data));
}

TEST(StreamBuffer, RingCases) {
  for (const RingCase& c : ring_cases) {
    SCOPED_TRACE(c.name);
    // The ring size is a template argument, so it is chosen by branch; a row with a third capacity
    // would need a branch of its own.
    if (c.capacity == stream_ring_entries)
      run_ring_case<stream_ring_entries>(c);
    else
      run_ring_case<eye_image_ring_entries>(c);
  }
}

TEST(StreamBuffer, ResetEmptiesButKeepsTheBankSelectors) {
  auto buffer = std::make_unique<stream_buffer<int, 4>>();
  int* first = nullptr;
  void* user_data = nullptr;
  buffer->put(7, tag(1));
  ASSERT_TRUE(buffer->get(first, &user_data));  // slot 0 now names bank 1
  buffer->put(8, tag(2));
  buffer->reset();
  // The failed get must leave the earlier pointer usable: it still reads 7 below.
  EXPECT_FALSE(buffer->get(first, &user_data));
  EXPECT_EQ(*first, 7);

  buffer->put(9, tag(3));  // slot 0 again, bank 1
  int* second = nullptr;
  ASSERT_TRUE(buffer->get(second, &user_data));
  EXPECT_NE(second, first);
  EXPECT_EQ(*second, 9);
  EXPECT_EQ(user_data, tag(3));
  EXPECT_EQ(*first, 7);  // bank 0 untouched

  buffer->put(10, tag(4));  // slot 1, bank 0
  buffer->reset();
  buffer->put(11, tag(5));  // slot 0, bank 0 again after the second get flipped it
  int* third = nullptr;
  ASSERT_TRUE(buffer->get(third, &user_data));
  // Slot 0 is back at bank 0, so 11 has replaced 7: an item handed out lasts only until its slot
  // returns to the same bank.
  EXPECT_EQ(third, first);
  EXPECT_EQ(*third, 11);
}

TEST(StreamBuffer, AnItemHandedOutStaysIntactWhileTheProducerPuts) {
  stream_buffer_handle_t handle = gaze_buffer_create();
  ASSERT_NE(handle, nullptr);
  kavri_gaze_data_t sample{};
  sample.device_time_stamp = 1;
  gaze_buffer_put(handle, &sample, tag(1));
  kavri_gaze_data_t* held = nullptr;
  void* user_data = nullptr;
  ASSERT_EQ(gaze_buffer_get(handle, &held, &user_data), 1);

  // Puts as many items as the ring has entries, so the last one wraps round to the held item's
  // slot and must go into its other bank.
  std::thread producer([handle] {
    kavri_gaze_data_t next{};
    for (int i = 2; i <= stream_ring_entries + 1; ++i) {
      next.device_time_stamp = i;
      next.system_time_stamp = -i;
      gaze_buffer_put(handle, &next, tag(i));
    }
  });
  int64_t seen = 0;
  // The XOR is 0 while the stamp is 1, and the OR keeps any bit that ever differed.
  for (int i = 0; i < 1000; ++i) seen |= held->device_time_stamp ^ 1;  // read while the puts run
  producer.join();
  EXPECT_EQ(seen, 0);
  EXPECT_EQ(held->device_time_stamp, 1);
  EXPECT_EQ(held->system_time_stamp, 0);

  // As many puts as the ring has entries, after one get: all but the first are held.
  int gets = 0;
  // Item 2 was dropped to make room for the last put, so the gets start at 3.
  while (gaze_buffer_get(handle, &held, &user_data) == 1) {
    EXPECT_EQ(held->device_time_stamp, gets + 3);
    EXPECT_EQ(user_data, tag(gets + 3));
    ++gets;
  }
  EXPECT_EQ(gets, stream_ring_entries - 1);
  gaze_buffer_destroy(handle);
}

// One put more than fits gives exactly one drop per ring, and null user data is accepted.
TEST(StreamBuffer, WrappersReportDropsAndIgnoreNulls) {
  stream_buffer_handle_t gaze = gaze_buffer_create();
  stream_buffer_handle_t openness = eye_openness_buffer_create();
  ASSERT_NE(gaze, nullptr);
  ASSERT_NE(openness, nullptr);
  kavri_gaze_data_t sample{};
  kavri_absolute_eye_openness_t openness_sample{};
  int gaze_drops = 0;
  int openness_drops = 0;
  for (int i = 0; i < stream_ring_entries; ++i) {
    gaze_drops += gaze_buffer_put(gaze, &sample, nullptr);
    openness_drops += eye_openness_buffer_put(openness, &openness_sample, nullptr);
  }
  EXPECT_EQ(gaze_drops, 1);
  EXPECT_EQ(openness_drops, 1);
  // The ring is full here, so a put that went in would have returned 1.
  EXPECT_EQ(gaze_buffer_put(gaze, nullptr, nullptr), 0);
  EXPECT_EQ(gaze_buffer_put(nullptr, &sample, nullptr), 0);
  void* cell_null = nullptr;
  // The handle itself is not null, but the cell it points to holds null; that is ignored too.
  EXPECT_EQ(gaze_buffer_put(&cell_null, &sample, nullptr), 0);
  gaze_buffer_reset(&cell_null);
  gaze_buffer_reset(nullptr);
  kavri_gaze_data_t* item = nullptr;
  void* user_data = nullptr;
  // Items are still held, so these zeros come from the null arguments, not from an empty ring.
  EXPECT_EQ(gaze_buffer_get(gaze, nullptr, &user_data), 0);
  EXPECT_EQ(gaze_buffer_get(gaze, &item, nullptr), 0);
  EXPECT_EQ(gaze_buffer_get(nullptr, &item, &user_data), 0);
  gaze_buffer_reset(gaze);
  EXPECT_EQ(gaze_buffer_get(gaze, &item, &user_data), 0);
  gaze_buffer_destroy(gaze);
  eye_openness_buffer_destroy(openness);
  gaze_buffer_destroy(nullptr);
}

TEST(StreamBuffer, EyeImageRingKeepsThreeWholeImages) {
  stream_buffer_handle_t handle = eye_image_buffer_create();
  ASSERT_NE(handle, nullptr);
  auto image = std::make_unique<eye_image_t>();
  for (int i = 1; i <= 4; ++i) {
    image->image.device_time_stamp = i;
    // Marks the last pixel, which a copy cut short would miss. The one image is reused for all
    // puts, so the ring must store copies.
    image->pixels[eye_image_pixel_capacity - 1] = static_cast<uint8_t>(i);
    eye_image_buffer_put(handle, image.get(), tag(i));
  }
  eye_image_t* held = nullptr;
  void* user_data = nullptr;
  for (int i = 2; i <= 4; ++i) {
    ASSERT_EQ(eye_image_buffer_get(handle, &held, &user_data), 1);
    EXPECT_EQ(held->image.device_time_stamp, i);
    EXPECT_EQ(held->pixels[eye_image_pixel_capacity - 1], i);
    EXPECT_EQ(user_data, tag(i));
  }
  EXPECT_EQ(eye_image_buffer_get(handle, &held, &user_data), 0);
  eye_image_buffer_destroy(handle);
}

}  // namespace
