// What the simulated legacy tracker of the benchmarks answers when asked for
// its stream types (the listing, 1200) and their columns (1210).
#pragma once

#include <cstdint>
#include <vector>

#include "tests/peers/legacy_tracker_peer.h"
#include "wpk/libwpk.h"

namespace kavri_bench {

// One stream type per stream message id (1280 gaze, ...).
inline kavri_test::LegacyPayload legacy_stream_types(const std::vector<uint32_t>& messages) {
  kavri_test::LegacyPayload types;
  types.write([n = static_cast<uint32_t>(messages.size())](wpk_opq_t* q) { return wpk_opq_write_list(q, n, 0); }, 32);
  for (const uint32_t message : messages)
    types.write(
        [message](wpk_opq_t* q) {
          const wpk_xds_sttype_t node{message, 1, "stream", "text"};
          return wpk_opq_write_xds_sttype(q, &node);
        },
        128);
  return types;
}

inline kavri_test::LegacyPayload legacy_no_columns() {
  kavri_test::LegacyPayload columns;
  columns.write([](wpk_opq_t* q) { return wpk_opq_write_list(q, 0, 0); }, 32);
  return columns;
}

}  // namespace kavri_bench
