/*
 * Tests the grey-scale GIF encoder from two sides: tiny images must match bytes worked out by
 * hand, and larger ones must come back pixel for pixel from a separate decoder. Both go through
 * encode(), which copies and frees the encoder's buffer, and compare its start with header(),
 * which builds the 792 bytes before the image data. The larger images also have their sub-block
 * chain walked. A last test passes empty images and null pointers, where no data may come back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "kavri/kavri_orv_eye_image.h"
#include "tests/support/gif_decoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The encoder allocates the buffer and the caller releases it with free(). The length starts at
// 99, so a value the encoder failed to set would be noticed.
Bytes encode(const uint8_t* pixels, uint16_t width, uint16_t height) {
  void* data = nullptr;
  uint64_t length = 99;
  kavri_create_gray_scale_gif(pixels, width, height, &data, &length);
  Bytes out(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
  std::free(data);
  return out;
}

// Everything up to the LZW minimum code size, from the file layout table.
Bytes header(uint16_t width, uint16_t height) {
  // Sizes are stored low byte first: 640 is 0x0280 and becomes 0x80, 0x02.
  const uint8_t w0 = width & 0xFF, w1 = width >> 8, h0 = height & 0xFF, h1 = height >> 8;
  Bytes bytes = {'G', 'I', 'F', '8', '7', 'a', w0, w1, h0, h1, 0xF7, 0x00, 0x00};
  // Entry i of the colour table is the grey (i, i, i), so a pixel's value serves directly as its
  // colour index. With 13 bytes before the 768 of the table and 11 after, the header has 792.
  for (int i = 0; i < 256; ++i) bytes.insert(bytes.end(), 3, static_cast<uint8_t>(i));
  const Bytes descriptor = {0x2C, 0x00, 0x00, 0x00, 0x00, w0, w1, h0, h1, 0x00, 0x08};
  bytes.insert(bytes.end(), descriptor.begin(), descriptor.end());
  return bytes;
}

struct Vector {
  const char* name;
  Bytes pixels;
  uint16_t width, height;
  Bytes image_data;  // sub-blocks, terminator and trailer, by hand from the 9-bit codes
};

// Codes are packed from the lowest bit up. For "1x1", three 9-bit codes make 27 bits, which take 4
// bytes: 0x00, then 0x55 (the top bit of 256 plus 42 shifted left by one), 0x04 and 0x04. The 0x04
// in front is the sub-block's length.
TEST(GifEncoder, HandWrittenVectorsMatchByteForByte) {
  const Vector vectors[] = {
      // codes 256, 0, 258, 0, 257
      {"2x2 zeros", {0, 0, 0, 0}, 2, 2, {0x06, 0x00, 0x01, 0x08, 0x04, 0x10, 0x10, 0x00, 0x3B}},
      // codes 256, 42, 257: the end code flushes the partial last byte
      {"1x1", {42}, 1, 1, {0x04, 0x00, 0x55, 0x04, 0x04, 0x00, 0x3B}},
      // codes 256, 7, 258, 258, 257: the run 7 7 is found in the dictionary twice
      {"run of five", {7, 7, 7, 7, 7}, 5, 1, {0x06, 0x00, 0x0F, 0x08, 0x14, 0x18, 0x10, 0x00, 0x3B}},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.name);
    Bytes expected = header(v.width, v.height);
    expected.insert(expected.end(), v.image_data.begin(), v.image_data.end());
    EXPECT_EQ(encode(v.pixels.data(), v.width, v.height), expected);
  }
  // 792 bytes of header and 9 of image data.
  EXPECT_EQ(encode(vectors[0].pixels.data(), 2, 2).size(), 801u);
}

// Every sub-block but the last is full.
void expect_full_sub_blocks(const Bytes& gif) {
  // The header's length does not depend on the image size, so 1 x 1 serves for any image.
  size_t at = header(1, 1).size();
  while (at < gif.size() && gif[at] != 0) {
    const size_t length = gif[at];
    at += 1 + length;
    // A following length other than 0 means that this sub-block was not the last one.
    if (at < gif.size() && gif[at] != 0) {
      ASSERT_EQ(length, 255u) << "short sub-block before " << at;
    }
  }
  // The walk must end on the zero terminator with just the trailer byte after it. A failure here
  // returns from this helper only; the calling test goes on.
  ASSERT_EQ(at + 2, gif.size());
  EXPECT_EQ(gif[at + 1], 0x3B);
}

struct Image {
  const char* name;
  uint16_t width, height;
  Bytes pixels;
};

Image make(const char* name, uint16_t width, uint16_t height, uint8_t (*pixel)(uint32_t x, uint32_t y, uint32_t i)) {
  Image image{name, width, height, {}};
  // Widened first, because the product of two uint16_t is computed as int and could overflow.
  image.pixels.resize(size_t(width) * height);
  for (uint32_t y = 0, i = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x, ++i) image.pixels[i] = pixel(x, y, i);
  return image;
}

// Scrambles the pixel's index with wrapping 32-bit arithmetic and takes the top byte, so the noise
// is the same in every run.
uint8_t noise(uint32_t, uint32_t, uint32_t i) {
  uint32_t h = i * 2654435761u;
  h ^= h >> 15;
  return static_cast<uint8_t>(h * 2246822519u >> 24);
}

TEST(GifEncoder, StandardDecoderGivesBackThePixels) {
  const Image images[] = {
      // Fills the dictionary: codes widen to 12 bits and it restarts twice.
      make("256x256 cycling", 256, 256, [](uint32_t, uint32_t, uint32_t i) { return uint8_t(i); }),
      make("640x480 noisy", 640, 480, noise),
      make("640x480 smooth", 640, 480, [](uint32_t x, uint32_t y, uint32_t) { return uint8_t((x + 2 * y) / 7); }),
      make("1xN", 1, 5000, noise),
      make("Nx1", 5000, 1, [](uint32_t x, uint32_t, uint32_t) { return uint8_t(x / 3); }),
      make("widest row", 65535, 1, noise),
      make("one value", 300, 200, [](uint32_t, uint32_t, uint32_t) { return uint8_t(200); }),
  };
  for (const Image& image : images) {
    SCOPED_TRACE(image.name);
    const Bytes gif = encode(image.pixels.data(), image.width, image.height);
    // Fatal, since the next line reads the first 792 bytes.
    ASSERT_GT(gif.size(), header(1, 1).size());
    EXPECT_EQ(Bytes(gif.begin(), gif.begin() + 792), header(image.width, image.height));
    expect_full_sub_blocks(gif);
    const kavri_test::DecodedGif decoded = kavri_test::decode_gif(gif);
    ASSERT_EQ(decoded.error, 0);
    EXPECT_EQ(decoded.width, image.width);
    EXPECT_EQ(decoded.height, image.height);
    EXPECT_TRUE(decoded.pixels == image.pixels);
  }
}

TEST(GifEncoder, NothingToEncodeGivesNoData) {
  const uint8_t pixel = 1;
  struct Case {
    const char* name;
    const uint8_t* pixels;
    uint16_t width, height;
  } cases[] = {
      {"width 0, no pixels", nullptr, 0, 5},
      {"height 0, no pixels", nullptr, 5, 0},
      {"0 x 0", &pixel, 0, 0},
      {"no pixels", nullptr, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Any non-null address will do: the encoder must overwrite it with null, as it must the 7 with
    // 0.
    void* data = &data;
    uint64_t length = 7;
    kavri_create_gray_scale_gif(c.pixels, c.width, c.height, &data, &length);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0u);
  }
  void* data = &data;
  uint64_t length = 7;
  // With one output pointer missing, the other output is still cleared, although the image itself
  // is valid.
  kavri_create_gray_scale_gif(&pixel, 1, 1, nullptr, &length);
  EXPECT_EQ(length, 0u);
  kavri_create_gray_scale_gif(&pixel, 1, 1, &data, nullptr);
  EXPECT_EQ(data, nullptr);
}

}  // namespace
