// Writes legacy tracker packets whose payloads pass the input queue's
// 1024-byte inline buffer (up to its fuzzing maximum of 8192 bytes) and one
// above that maximum, each alone and all back to back, so that the fuzzer
// starts from inputs that allocate and skip payloads.
// wpk_large_packet_seeds <output directory>.
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "fuzz/wpk_seed_packet.h"

namespace {

// A packet of fields: a blob of `blob_size` patterned bytes, a list of two
// key/value pairs, a configuration key with a nested key, and a camera mapping.
std::vector<uint8_t> packet(uint32_t transaction_id, uint32_t blob_size) {
  const std::vector<uint8_t> blob = kavri_fuzz::seed_pattern(blob_size);
  const wpk_keyvaluepair_t first{1, "first"};
  const wpk_keyvaluepair_t second{2, "second"};
  wpk_confkey_t inner{};
  inner.name = "inner";
  inner.value_type = WPK_CONFKEY_STRING;
  inner.value.string = "value";
  wpk_camera_mapping_t mapping{};
  mapping.array_count = 3;
  const char* texts[] = {"a", "bc"};
  return kavri_fuzz::wpk_packet('R', transaction_id, 1330, blob_size + 4096, [&](wpk_opq_t* q) {
    int result = wpk_opq_write_blob(q, blob.data(), blob_size);
    result |= wpk_opq_write_list(q, 2, 77);
    result |= wpk_opq_write_keyvaluepair(q, &first);
    result |= wpk_opq_write_keyvaluepair(q, &second);
    // A key of six children: the head, then a nested key and a u32.
    result |= wpk_opq_write_mem(q, "\x05\x00\x00\x00\x04\x00\x06\x17\x70", 9);
    result |= wpk_opq_write_string(q, "outer");
    for (int i = 0; i < 3; ++i) result |= wpk_opq_write_u32(q, 0);
    result |= wpk_opq_write_confkey(q, &inner);
    result |= wpk_opq_write_u32(q, 5);
    result |= wpk_opq_write_camera_mapping(q, &mapping);
    result |= wpk_opq_write_string_arr(q, texts, 2);
    return result;
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: wpk_large_packet_seeds <output directory>\n";
    return 2;
  }
  const std::string directory = argv[1];
  const auto allocated = packet(0x401, 1500);
  const auto largest = packet(0x402, 6000);
  const auto oversized = packet(0x403, 9000);
  const auto small = packet(0x404, 5);
  std::vector<uint8_t> all = allocated;
  for (const auto* next : {&largest, &oversized, &small}) all.insert(all.end(), next->begin(), next->end());
  const bool written = kavri_fuzz::write_seed(directory + "/allocated_payload", allocated) &&
                       kavri_fuzz::write_seed(directory + "/largest_payload", largest) &&
                       kavri_fuzz::write_seed(directory + "/oversized_payload", oversized) &&
                       kavri_fuzz::write_seed(directory + "/four_packets", all) &&
                       kavri_fuzz::write_seed(directory + "/announced_8192",
                                              kavri_fuzz::wpk_announced_packet('R', 1330, 8192, 40)) &&
                       kavri_fuzz::write_seed(directory + "/announced_8193",
                                              kavri_fuzz::wpk_announced_packet('R', 1330, 8193, 40));
  return written ? 0 : 1;
}
