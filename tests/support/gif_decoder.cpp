/*
 * Decodes a GIF held in memory with giflib. A callback feeds the library from the vector, and the
 * image's pixels are copied out before the library's own copy is freed.
 */
#include "tests/support/gif_decoder.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>

namespace kavri_test {
namespace {

struct Reader {
  const std::vector<uint8_t>* bytes;
  size_t at;
};

int read_from(GifFileType* file, GifByteType* into, int count) {
  auto* reader = static_cast<Reader*>(file->UserData);
  // Clamped to the bytes left, so a truncated file gives giflib a short read, not a read past the
  // vector.
  const size_t n = std::min<size_t>(static_cast<size_t>(count), reader->bytes->size() - reader->at);
  std::memcpy(into, reader->bytes->data() + reader->at, n);
  reader->at += n;
  return static_cast<int>(n);
}

}  // namespace

DecodedGif decode_gif(const std::vector<uint8_t>& gif) {
  DecodedGif decoded;
  Reader reader{&gif, 0};
  GifFileType* file = DGifOpen(&reader, read_from, &decoded.error);
  if (!file) return decoded;
  if (DGifSlurp(file) == GIF_OK && file->ImageCount == 1) {
    const SavedImage& image = file->SavedImages[0];
    decoded.width = image.ImageDesc.Width;
    decoded.height = image.ImageDesc.Height;
    decoded.pixels.assign(image.RasterBits, image.RasterBits + size_t(decoded.width) * decoded.height);
  } else {
    // Error can still be 0 when the file parsed but held, say, two images.
    decoded.error = file->Error ? file->Error : -1;
  }
  int close_error = 0;
  DGifCloseFile(file, &close_error);
  return decoded;
}

}  // namespace kavri_test
