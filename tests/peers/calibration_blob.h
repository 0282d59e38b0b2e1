// The calibration a simulated tracker computes, as the blob the client
// parses: the table offset N (i32), N filler bytes, the point count (i32),
// then 40 bytes per point: display x, y; left eye x, y, status, 4 filler
// bytes; right eye x, y, status, 4 filler bytes (host byte order). The eye
// positions follow from the display point, left (x/2, y/2) and right
// (x/2 + 0.5, y/2), so a test can predict the parse. Status 1 is "used",
// 0 "valid but not used", anything else "invalid".
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace kavri_test {

struct CalibrationBlobPoint {
  float x, y;
  int32_t left_status, right_status;
};

inline std::vector<uint8_t> calibration_blob(const std::vector<CalibrationBlobPoint>& points,
                                             int32_t table_offset = 0) {
  constexpr uint8_t kFiller = 0xEE;
  constexpr size_t kRecord = 40;
  const int32_t offset = table_offset > 0 ? table_offset : 0;
  const size_t table = 8 + static_cast<size_t>(offset);
  // Sized once, filler everywhere; the values are written in place.
  std::vector<uint8_t> blob(table + kRecord * points.size(), kFiller);
  const auto put = [&](size_t at, auto value) { std::memcpy(blob.data() + at, &value, sizeof value); };
  put(0, offset);
  put(table - 4, static_cast<int32_t>(points.size()));
  for (size_t i = 0; i < points.size(); ++i) {
    const CalibrationBlobPoint& point = points[i];
    const size_t at = table + kRecord * i;
    put(at, point.x);
    put(at + 4, point.y);
    put(at + 8, point.x / 2);
    put(at + 12, point.y / 2);
    put(at + 16, point.left_status);
    put(at + 24, point.x / 2 + 0.5f);
    put(at + 28, point.y / 2);
    put(at + 32, point.right_status);
  }
  return blob;
}

}  // namespace kavri_test
