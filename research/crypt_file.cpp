// The magic of each kind of scrambled file.
#include "research/crypt_file.h"

#include <cstring>

namespace {

// Writes and recognises the four-byte header of scrambled files; a row's index is its kind, so new
// rows belong at the end.
constexpr unsigned char kMagic[][3] = {{0x0F, 0x21, 0x04}, {0x02, 0x9A, 0x1C}, {0xF4, 0x87, 0xD3}};
constexpr int kKinds = static_cast<int>(sizeof kMagic / sizeof kMagic[0]);

}  // namespace

int crypt_file_write_header(unsigned char* destination, int kind, int version) {
  if (!destination || kind < 0 || kind >= kKinds) return -1;
  std::memcpy(destination, kMagic[kind], sizeof kMagic[kind]);
  destination[3] = static_cast<unsigned char>(version);
  return 0;
}

KAVRI_EXPORT int crypt_file_read_header(const unsigned char* source, int* kind, int* version) KAVRI_NOEXCEPT {
  // Set before the checks, so a failed read leaves kind at -1; version is written only on a match.
  if (kind) *kind = -1;
  if (!source || !kind || !version) return -1;
  for (int k = 0; k < kKinds; ++k) {
    if (std::memcmp(source, kMagic[k], sizeof kMagic[k]) != 0) continue;
    *kind = k;
    *version = source[3];
    return 0;
  }
  return -1;
}
