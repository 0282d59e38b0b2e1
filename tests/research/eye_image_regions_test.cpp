/*
 * Checks how one diagnostics image sample is cut into separately packed eye image regions, and how
 * such a region becomes a GIF. A Sample builds the pixel block and its descriptors, cut() runs the
 * code under test, and collect() stores what the callback receives so it can be compared with the
 * slower reference() cut. The cutting tests cover packing, pixel size, rejected geometry and the
 * logging of skipped regions. The GIF test fills its region record by hand and needs no Sample.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "research/eye_image_regions.h"
#include "research/kavri_orv_internal.h"
#include "tests/support/failing_new.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Region {
  KavriOrvEyeImage record;
  Bytes data;
};

// Copies the bytes along with the record, so the checks made after the cut do not depend on how
// long the callback's memory lives. The context is the vector that cut() passes in.
void collect(KavriOrvEyeImage* region, void* context) {
  const auto* data = static_cast<const uint8_t*>(region->data);
  static_cast<std::vector<Region>*>(context)->push_back({*region, Bytes(data, data + region->data_size)});
}

struct Descriptor {
  int32_t source_id, position_1, position_2, width, height, stride, offset;
};

// A sample over a pixel block whose byte i is i * 7 + 3 (mod 256).
struct Sample {
  Bytes pixels;
  kavri_diagnostics_image_t image{};

  // image.data points into pixels, so the block must not be resized afterwards, and a copied
  // Sample would still point at the first one's block. image_count takes the full descriptor
  // count, even if fewer entries fit in the array.
  Sample(size_t block_size, int32_t bits, int32_t padding, std::vector<Descriptor> regions) : pixels(block_size) {
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + 3);
    image.device_time_stamp = 111;
    // Differs from the 333 that cut() passes, so a test can tell which of the two system times
    // ends up in the record.
    image.system_time_stamp = 222;
    image.value_a = static_cast<uint32_t>(bits);
    image.value_b = static_cast<uint32_t>(padding);
    image.image_count = static_cast<uint32_t>(regions.size());
    for (size_t i = 0; i < regions.size() && i < KAVRI_MAX_DIAGNOSTICS_IMAGES; ++i) {
      const Descriptor& d = regions[i];
      // The order of these words is the layout the cutter reads; swapping two would still compile.
      const int32_t words[7] = {d.source_id, d.position_1, d.position_2, d.width, d.height, d.stride, d.offset};
      for (int k = 0; k < 7; ++k) image.images[i].values[k] = static_cast<uint32_t>(words[k]);
    }
    image.image_type = 2;
    image.data_size = pixels.size();
    image.data = pixels.data();
  }

  // The region cut pixel by pixel, independently of the code under test.
  Bytes reference(const Descriptor& d, int bytes_per_pixel) const {
    // Stride counts pixels while offset counts bytes, so only the stride is scaled by the pixel
    // size. With width 3, stride 9, offset 100 and one byte per pixel, the fourth row starts at
    // 100 + 3 * 9 = 127.
    const int stride = d.stride ? d.stride : d.width;
    Bytes out;
    for (int y = 0; y < d.height; ++y)
      for (int x = 0; x < d.width * bytes_per_pixel; ++x)
        out.push_back(pixels[d.offset + size_t(y) * stride * bytes_per_pixel + x]);
    return out;
  }

  // Returns the number of regions skipped, whatever the cause; 0 means that none was.
  int cut(std::vector<Region>& regions) { return eye_image_cut_regions(image, 333, collect, &regions); }
};

TEST(EyeImageRegions, EveryRegionArrivesPackedInOrder) {
  const std::vector<Descriptor> descriptors = {
      {10, 1, 2, 4, 3, 0, 0},      // stride 0: the width
      {11, 5, 6, 3, 4, 9, 100},    // stride above the width
      {12, 7, 8, 16, 2, 16, 500},  // ends exactly at the block's end
  };
  // 532 is 500 + 2 * 16, so the third region uses the very last byte and a bounds check that is
  // off by one would reject it.
  Sample sample(532, 8, 0, descriptors);
  std::vector<Region> got;
  EXPECT_EQ(sample.cut(got), 0);
  ASSERT_EQ(got.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const KavriOrvEyeImage& r = got[i].record;
    const Descriptor& d = descriptors[i];
    EXPECT_EQ(r.region_index, i);
    EXPECT_EQ(r.source_id, d.source_id);
    EXPECT_EQ(r.position_value_1, d.position_1);
    EXPECT_EQ(r.position_value_2, d.position_2);
    EXPECT_EQ(r.width, d.width);
    EXPECT_EQ(r.height, d.height);
    EXPECT_EQ(r.device_time_stamp, 111);
    EXPECT_EQ(r.system_time_stamp, 333);
    EXPECT_EQ(r.bits_per_pixel, 8);
    EXPECT_EQ(r.padding_per_pixel, 0);
    EXPECT_EQ(r.type, KAVRI_ORV_EYE_IMAGE_TYPE_MULTI_ROI);
    // Gaps between rows are not counted: the second region spans 30 bytes of the block but arrives
    // as 3 * 4 = 12.
    EXPECT_EQ(r.data_size, uint64_t(d.width) * d.height);
    EXPECT_EQ(got[i].data, sample.reference(d, 1));
  }
  // The records carry position value 2 before value 1.
  EXPECT_LT(offsetof(KavriOrvEyeImage, position_value_2), offsetof(KavriOrvEyeImage, position_value_1));
}

TEST(EyeImageRegions, BytesPerPixelAndRegionCount) {
  struct Case {
    const char* name;
    int32_t bits, padding;
    uint32_t count;
    size_t regions;
    // The first region has 4 * 3 = 12 pixels, each taking (bits + padding) / 8 bytes in
    // whole-number division: 16 / 8 gives 24 bytes, 10 / 8 gives 12 and 4 / 8 gives 0.
    uint64_t first_size;
  } cases[] = {
      {"8 + 0: 1 byte", 8, 0, 1, 1, 12},
      {"12 + 4: 2 bytes", 12, 4, 1, 1, 24},
      {"10 + 0: rounded down to 1", 10, 0, 1, 1, 12},
      {"4 + 0: empty copies", 4, 0, 1, 1, 0},
      {"no regions", 8, 0, 0, 0, 0},
      {"count above 4: four", 8, 0, 9, 4, 12},
      {"negative count: none", 8, 0, 0xFFFFFFFF, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sample sample(64, c.bits, c.padding, {{1, 0, 0, 4, 3, 0, 0}, {2, 0, 0, 1, 1, 0, 0}, {3, 0, 0, 1, 1, 0, 0},
                                          {4, 0, 0, 1, 1, 0, 0}});
    // Set after construction so the count can disagree with the four descriptors present.
    // 0xFFFFFFFF is -1 when read as signed, and must yield no regions rather than be clamped to
    // four.
    sample.image.image_count = c.count;
    std::vector<Region> got;
    EXPECT_EQ(sample.cut(got), 0);
    ASSERT_EQ(got.size(), c.regions);
    if (got.empty()) continue;
    EXPECT_EQ(got[0].record.data_size, c.first_size);
    // Dividing by the 12 pixels recovers the bytes per pixel; 0 makes the reference empty too.
    EXPECT_EQ(got[0].data, sample.reference({1, 0, 0, 4, 3, 0, 0}, int(c.first_size / 12)));
    EXPECT_EQ(got.back().record.region_index, int(c.regions) - 1);
  }
}

TEST(EyeImageRegions, BadRegionsAreSkippedAndTheGoodOnesStillArrive) {
  const Descriptor good = {1, 0, 0, 4, 4, 0, 0};
  struct Case {
    const char* name;
    int32_t bits;
    // The first case ends at 229 + 3 * 8 + 4 = 257 in a block of 256. In the last one the rows end
    // at 99 + 100 = 199, inside the block, yet the copy would take 10000 bytes, so checking the
    // end position alone is not enough.
    Descriptor bad;
  } cases[] = {
      {"last row one byte past the block", 8, {2, 0, 0, 4, 4, 8, 229}},
      {"offset past the block", 8, {2, 0, 0, 1, 1, 0, 256}},
      {"negative width", 8, {2, 0, 0, -4, 4, 0, 0}},
      {"negative height", 8, {2, 0, 0, 4, -4, 0, 0}},
      {"negative stride", 8, {2, 0, 0, 4, 4, -4, 64}},
      {"negative offset", 8, {2, 0, 0, 4, 4, 0, -1}},
      {"size above 32 bits", 8, {2, 0, 0, 70000, 70000, 0, 0}},
      {"size above 64 bits", 0x7FFFFFF8, {2, 0, 0, 0x7FFFFFFF, 0x7FFFFFFF, 0, 0}},
      {"last row start above 64 bits", 0x7FFFFFF8, {2, 0, 0, 1, 0x7FFFFFFF, 0x7FFFFFFF, 0}},
      {"overlapping rows larger than the block", 8, {2, 0, 0, 100, 100, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With 2^29 bytes per pixel only empty regions fit the block.
    const Descriptor fits = c.bits == 8 ? good : Descriptor{1, 0, 0, 0, 4, 0, 0};
    // For the huge cases bits plus padding is 4294967280, which overflows a signed 32-bit sum. The
    // bad region sits between two good ones to show that cutting goes on after a skip.
    Sample sample(256, c.bits, c.bits == 8 ? 0 : 0x7FFFFFF8, {fits, c.bad, fits});
    std::vector<Region> got;
    EXPECT_EQ(sample.cut(got), 1);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].record.region_index, 0);
    // The index is the region's place in the sample, not a count of those delivered, so the
    // skipped one leaves a gap.
    EXPECT_EQ(got[1].record.region_index, 2);
    if (c.bits == 8) {
      EXPECT_EQ(got[1].data, sample.reference(good, 1));
    }
  }
  // Without pixel data only empty regions can be cut.
  Sample empty(256, 8, 0, {good, {2, 0, 0, 0, 5, 0, 0}});
  // data_size stays 256, so the first region would still pass a check on sizes alone.
  empty.image.data = nullptr;
  std::vector<Region> got;
  EXPECT_EQ(empty.cut(got), 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].record.region_index, 1);
  EXPECT_EQ(got[0].record.data_size, 0u);
}

// Guards lines, which is global because the logger callback has no context argument.
std::mutex lines_mutex;
std::vector<std::pair<int, std::string>> lines;
void keep_line(int64_t, int, int level, const char* text) {
  std::lock_guard lock(lines_mutex);
  lines.emplace_back(level, text);
}

// Regions outside the pixel data give one warning per sample; a region whose
// copy cannot be allocated gives an error line of its own that says so.
TEST(EyeImageRegions, OneLinePerSampleAndCause) {
  kavri_api_t* api = nullptr;
  ASSERT_EQ(kavri_api_create(&api, nullptr, nullptr), KAVRI_ERROR_NO_ERROR);
  kavri_orv_set_lifecycle_state(api, 1);
  kavri_orv_internal_initialize();
  ASSERT_EQ(set_logger(keep_line), KAVRI_ORV_STATUS_OK);
  // In 16 bytes, region 1 needs 81 and region 3 has a negative width, so two are outside. Region 2
  // needs 4 bytes and region 4 needs 1.
  Sample sample(16, 8, 0,
                {{1, 0, 0, 9, 9, 0, 0}, {2, 0, 0, 2, 2, 0, 0}, {3, 0, 0, -1, 1, 0, 0}, {4, 0, 0, 1, 1, 0, 0}});
  std::vector<Region> got;
  // Keeps the growth of got itself out of the stretch where allocations are made to fail.
  got.reserve(4);
  kavri_test::fail_nothrow_new_after(0);  // the copy of region 2, the first that fits
  EXPECT_EQ(sample.cut(got), 3);
  kavri_test::fail_nothrow_new_after(-1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].record.source_id, 4);
  kavri_orv_internal_terminate();  // delivers what was queued
  kavri_orv_set_lifecycle_state(nullptr, 0);
  kavri_api_destroy(api);
  std::lock_guard lock(lines_mutex);
  // The warning comes first although region 2 fails before region 3 is found to be outside, so the
  // lines follow the cause and not the order of the regions.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].first, 1);
  EXPECT_NE(lines[0].second.find("Skipped 2 of 4 eye image regions: outside the pixel data"), std::string::npos)
      << lines[0].second;
  EXPECT_EQ(lines[1].first, 0);
  EXPECT_NE(lines[1].second.find("Skipped 1 of 4 eye image regions: failed to allocate their copies of 4 bytes"),
            std::string::npos)
      << lines[1].second;
}

Bytes bytes_of(const KavriOrvEyeImageGif* gif) {
  const auto* data = static_cast<const uint8_t*>(gif->image_data);
  return Bytes(data, data + gif->image_size);
}

TEST(EyeImageRegions, GifOnlyForOneBytePixelsWithSixteenBitSides) {
  // Large enough to back the 65536-byte regions below, so a rejection there is due to the side
  // length and not to short data.
  Bytes pixels(70000, 9);
  KavriOrvEyeImage region{};
  region.device_time_stamp = 1;
  region.system_time_stamp = 2;
  region.bits_per_pixel = 8;
  region.width = 2;
  region.height = 3;
  region.type = 1;
  region.source_id = 4;
  region.data_size = 6;
  region.data = pixels.data();
  region.region_index = 3;
  region.position_value_2 = 5;
  region.position_value_1 = 6;

  KavriOrvEyeImageGif* gif = create_gif_image(&region);
  ASSERT_NE(gif, nullptr);
  void* expected = nullptr;
  uint64_t expected_size = 0;
  // The plain encoder gives the expected bytes. Its buffer is released with free, whereas the GIF
  // record goes back through release_gif_image.
  kavri_create_gray_scale_gif(pixels.data(), 2, 3, &expected, &expected_size);
  EXPECT_EQ(bytes_of(gif), Bytes(static_cast<uint8_t*>(expected), static_cast<uint8_t*>(expected) + expected_size));
  std::free(expected);
  EXPECT_EQ(gif->device_time_stamp, 1);
  EXPECT_EQ(gif->system_time_stamp, 2);
  EXPECT_EQ(gif->type, 1);
  EXPECT_EQ(gif->source_id, 4);
  EXPECT_EQ(gif->region_index, 3);
  EXPECT_EQ(gif->position_value_2, 5);
  EXPECT_EQ(gif->position_value_1, 6);
  release_gif_image(gif);

  struct Case {
    const char* name;
    int32_t bits, padding, width, height;
  } cannot[] = {
      {"under 8 bits: an empty copy", 4, 0, 2, 3},
      {"2 bytes per pixel", 12, 4, 2, 3},
      {"width above 16 bits", 8, 0, 65536, 1},
      {"height above 16 bits", 8, 0, 1, 65536},
      {"empty", 8, 0, 0, 3},
  };
  for (const Case& c : cannot) {
    SCOPED_TRACE(c.name);
    // Starts from the region that was just encoded and keeps data_size consistent with the new
    // shape, leaving the pixel format or the sides as the reason for null. 65536 is the first side
    // that does not fit GIF's 16-bit fields.
    KavriOrvEyeImage bad = region;
    bad.bits_per_pixel = c.bits;
    bad.padding_per_pixel = c.padding;
    bad.width = c.width;
    bad.height = c.height;
    bad.data_size = uint64_t(c.width) * c.height * ((c.bits + c.padding) / 8);
    EXPECT_EQ(create_gif_image(&bad), nullptr);
  }
  release_gif_image(nullptr);
}

}  // namespace
