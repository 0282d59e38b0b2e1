// Writes legacy tracker packages above the input queue's 1,024-byte inline
// buffer, and one whose values overflow the tracker client's values area,
// each alone and all back to back; and headers that announce payloads up to
// the parser's 256 MiB cap and one above it, followed by a few bytes. vlp_large_package_seeds <output directory>.
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "fuzz/wpk_seed_packet.h"


int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: vlp_large_package_seeds <output directory>\n";
    return 2;
  }
  const std::string directory = argv[1];
  // A custom stream sample carrying 3,000 bytes.
  const std::vector<uint8_t> block = kavri_fuzz::seed_pattern(3000);
  const auto custom = kavri_fuzz::wpk_packet('S', 0x501, 6000, 8192, [&](wpk_opq_t* q) {
    int result = wpk_opq_write_xds_row(q, 1);
    result |= wpk_opq_write_xds_column(q, 1);
    result |= wpk_opq_write_blob(q, block.data(), static_cast<uint32_t>(block.size()));
    return result;
  });
  // Properties (1330): 100 pairs of 100-character texts, more records than the
  // tracker client's values area holds.
  const std::string text(100, 'v');
  const auto properties = kavri_fuzz::wpk_packet('R', 0x502, 1330, 16384, [&](wpk_opq_t* q) {
    int result = 0;
    for (uint32_t key = 0; key < 100; ++key) {
      const wpk_keyvaluepair_t pair{key, text.c_str()};
      result |= wpk_opq_write_keyvaluepair(q, &pair);
    }
    return result;
  });
  std::vector<uint8_t> all = custom;
  all.insert(all.end(), properties.begin(), properties.end());
  const bool written = kavri_fuzz::write_seed(directory + "/large_custom_sample", custom) &&
                       kavri_fuzz::write_seed(directory + "/values_area_overflow", properties) &&
                       kavri_fuzz::write_seed(directory + "/two_large_packages", all);
  // Announced sizes: 2 KiB, 200 MB, the cap itself and one byte above it.
  bool announced = true;
  for (const uint32_t size : {2048u, 200u * 1000 * 1000, 256u << 20, (256u << 20) + 1}) {
    const auto packet = kavri_fuzz::wpk_announced_packet('R', 1330, size, 40);
    announced &= kavri_fuzz::write_seed(directory + "/announced_" + std::to_string(size), packet);
  }
  return written && announced ? 0 : 1;
}
