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
#include "wpk/libwpk.h"

namespace {

// A packet of fields: a blob of `blob_size` patterned bytes, a list of two
// key/value pairs, a configuration key with a nested key, and a camera mapping.
std::vector<uint8_t> packet(uint32_t transaction_id, uint32_t blob_size) {
  std::vector<uint8_t> bytes(blob_size + 4096);
  wpk_opq_t queue;
  const std::vector<uint8_t> blob = kavri_fuzz::seed_pattern(blob_size);
  const wpk_keyvaluepair_t first{1, "first"};
  const wpk_keyvaluepair_t second{2, "second"};
  wpk_confkey_t outer{};
  outer.name = "outer";
  wpk_confkey_t inner{};
  inner.name = "inner";
  inner.value_type = WPK_CONFKEY_STRING;
  inner.value.string = "value";
  wpk_camera_mapping_t mapping{};
  mapping.array_count = 3;
  const char* texts[] = {"a", "bc"};
  int result = wpk_opq_init(&queue, bytes.data(), static_cast<uint32_t>(bytes.size()));
  result |= wpk_opq_write_blob(&queue, blob.data(), blob_size);
  result |= wpk_opq_write_list(&queue, 2, 77) | wpk_opq_write_keyvaluepair(&queue, &first) |
            wpk_opq_write_keyvaluepair(&queue, &second);
  // A key of six children: the head, then a nested key and a u32.
  result |= wpk_opq_write_mem(&queue, "\x05\x00\x00\x00\x04\x00\x06\x17\x70", 9) |
            wpk_opq_write_string(&queue, outer.name) | wpk_opq_write_u32(&queue, 0) | wpk_opq_write_u32(&queue, 0) |
            wpk_opq_write_u32(&queue, 0) | wpk_opq_write_confkey(&queue, &inner) | wpk_opq_write_u32(&queue, 5);
  result |= wpk_opq_write_camera_mapping(&queue, &mapping) | wpk_opq_write_string_arr(&queue, texts, 2);
  uint32_t length = 0;
  result |= wpk_opq_payload_len(&queue, &length);
  const wpk_header_t header{'R', transaction_id, 0, 1330, 0, length};
  result |= wpk_opq_write_header(&queue, &header);
  if (result != 0) {
    std::cerr << "wpk_large_packet_seeds: cannot build a packet\n";
    std::exit(1);
  }
  bytes.resize(WPK_HEADER_SIZE + length);
  return bytes;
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
                       kavri_fuzz::write_seed(directory + "/four_packets", all);
  return written ? 0 : 1;
}
