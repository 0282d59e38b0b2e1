// Arbitrary descriptors of a device eye image cut into regions, each region
// also made into a GIF. Input: bits per pixel, padding, region count, the
// 4 x 7 descriptor words and the pixel block's size, as little-endian 32-bit
// words; the rest fills the block. The block is allocated at its exact size
// (up to 64 KiB), so that any read past it shows.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "research/eye_image_regions.h"

namespace {

constexpr size_t header_words = 3 + 4 * 7 + 1;
constexpr uint32_t largest_block = 1 << 16;

void receive(KavriOrvEyeImage* region, void* sum) {
  const auto* data = static_cast<const uint8_t*>(region->data);
  for (uint64_t i = 0; i < region->data_size; ++i) *static_cast<uint32_t*>(sum) += data[i];
  if (KavriOrvEyeImageGif* gif = create_gif_image(region)) {
    *static_cast<uint32_t*>(sum) += static_cast<uint32_t>(gif->image_size);
    release_gif_image(gif);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < header_words * 4) return 0;
  uint32_t words[header_words];
  std::memcpy(words, input, sizeof words);

  kavri_diagnostics_image_t image{};
  image.device_time_stamp = 1;
  image.value_a = words[0];
  image.value_b = words[1];
  image.image_count = words[2];
  for (int i = 0; i < KAVRI_MAX_DIAGNOSTICS_IMAGES; ++i)
    std::memcpy(image.images[i].values, &words[3 + 7 * i], sizeof image.images[i].values);
  image.image_type = 2;

  std::vector<uint8_t> block(std::min(words[header_words - 1], largest_block));
  const size_t rest = size - sizeof words;
  if (!block.empty()) std::memcpy(block.data(), input + sizeof words, std::min(rest, block.size()));
  image.data = block.empty() ? nullptr : block.data();
  image.data_size = block.size();

  uint32_t sum = 0;
  eye_image_cut_regions(image, 2, receive, &sum);
  return 0;
}
