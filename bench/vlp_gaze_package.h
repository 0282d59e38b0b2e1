// One legacy tracker gaze package with all 26 columns the gaze decoder
// knows (a payload of 1,107 bytes), written with the wpk codec.
#pragma once

#include <cstdint>
#include <vector>

#include "wpk/libwpk.h"

namespace kavri_bench {

// The whole package, or empty when it cannot be built.
inline std::vector<uint8_t> full_gaze_package() {
  std::vector<uint8_t> bytes(4096);
  wpk_opq_t queue;
  int result = wpk_opq_init(&queue, bytes.data(), static_cast<uint32_t>(bytes.size()));
  result |= wpk_opq_write_xds_row(&queue, 26);
  const auto column = [&](uint32_t id) { result |= wpk_opq_write_xds_column(&queue, id); };
  column(1);
  result |= wpk_opq_write_s64(&queue, 123456789);
  for (const uint32_t id : {2, 3, 4, 8, 9, 10, 23, 24}) {
    const wpk_point3d_t point{0.1 * id, -0.2, 600.0};
    column(id);
    result |= wpk_opq_write_point3d(&queue, &point);
  }
  for (const uint32_t id : {5, 11, 28}) {
    const wpk_point2d_t point{0.5, 0.25};
    column(id);
    result |= wpk_opq_write_point2d(&queue, &point);
  }
  for (const uint32_t id : {6, 12, 41, 43}) {
    column(id);
    result |= wpk_opq_write_f16x16(&queue, 3.5f);
  }
  for (const uint32_t id : {7, 13, 14, 17, 20, 21, 22, 27, 42, 44}) {
    column(id);
    result |= wpk_opq_write_u32(&queue, id);
  }
  uint32_t length = 0;
  result |= wpk_opq_payload_len(&queue, &length);
  const wpk_header_t header{'S', 0, 0, 1280, 0, length};
  result |= wpk_opq_write_header(&queue, &header);
  bytes.resize(result == 0 ? WPK_HEADER_SIZE + length : 0);
  return bytes;
}

}  // namespace kavri_bench
