// giflib reading back the GIFs the library writes (tests only).
#pragma once

#include <cstdint>
#include <vector>

namespace kavri_test {

struct DecodedGif {
  int error = 0;  // giflib's, or -1 when the file does not hold exactly one image
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;  // one byte per pixel, row by row
};

DecodedGif decode_gif(const std::vector<uint8_t>& gif);

}  // namespace kavri_test
