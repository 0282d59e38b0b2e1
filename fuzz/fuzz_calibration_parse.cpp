// Arbitrary bytes as calibration data handed to the parser, which walks the
// blob's point table. The first byte picks how far from an aligned address
// the blob starts (a retrieved blob need not be aligned); the rest is the blob.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kavri/kavri_config.h"

namespace {

kavri_api_t* api() {
  static kavri_api_t* created = [] {
    kavri_api_t* context = nullptr;
    const kavri_custom_log_t log{nullptr, [](void*, kavri_log_level_t, const char*) {}};
    if (kavri_api_create(&context, nullptr, &log) != KAVRI_ERROR_NO_ERROR) abort();
    return context;
  }();
  return created;
}

void receive(const kavri_calibration_point_data_t* point, void* sum) {
  // Touch every field, so that a point built from bytes outside the blob shows.
  uint32_t words[sizeof *point / 4];
  std::memcpy(words, point, sizeof words);
  for (uint32_t word : words) *static_cast<uint32_t*>(sum) += word;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t shift = data[0] % 4;
  // Exactly the blob's bytes on the heap, so that a read past its end is caught.
  auto* block = static_cast<uint8_t*>(std::malloc(shift + size - 1));
  std::memcpy(block + shift, data + 1, size - 1);
  uint32_t sum = 0;
  const kavri_error_t result = kavri_calibration_parse(api(), block + shift, size - 1, receive, &sum);
  if (result != KAVRI_ERROR_NO_ERROR && sum != 0) abort();  // a refused blob reports no point
  std::free(block);
  return 0;
}
