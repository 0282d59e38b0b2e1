// Legacy tracker packages, written with the wpk codec's writers only: a
// payload of typed fields and nodes, and a package of a 24-byte header and
// that payload. The tests and the legacy tracker peer build every package
// they send with these; the golden vlp packages check them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "wpk/libwpk.h"

namespace kavri_test {

inline constexpr uint32_t kPackageResponse = 'R';
inline constexpr uint32_t kPackageStream = 'S';
inline constexpr uint32_t kPackageNotification = 'N';

class LegacyPayload {
 public:
  LegacyPayload& u32(uint32_t value);
  LegacyPayload& s32(int32_t value);
  LegacyPayload& u64(uint64_t value);
  LegacyPayload& s64(int64_t value);
  LegacyPayload& fixed16x16(float value);
  LegacyPayload& text(const std::string& value);
  LegacyPayload& blob(const std::vector<uint8_t>& value);
  LegacyPayload& u32_array(const std::vector<uint32_t>& values);
  LegacyPayload& point3d(double x, double y, double z);
  // A configuration key node holding a text value.
  LegacyPayload& config_key_text(const std::string& name, const std::string& value);
  LegacyPayload& fixed16x16_array(const std::vector<float>& values);
  LegacyPayload& text_array(const std::vector<std::string>& values);
  LegacyPayload& u32_pair(uint32_t first, uint32_t second);
  // A list node of `count` elements; the elements follow as nodes of their own.
  LegacyPayload& list(uint32_t count, uint32_t value = 0);
  LegacyPayload& extension(uint32_t first, uint32_t second, const std::string& name, uint32_t third);
  LegacyPayload& key_value(uint32_t key, const std::string& value);
  // A stream sample's row node, then each column's id node before its value.
  LegacyPayload& row(uint32_t column_count);
  LegacyPayload& column(uint32_t id);
  // Any other field or node, by the codec's writer; `size` bounds its encoding.
  LegacyPayload& write(std::function<int(wpk_opq_t*)> writer, size_t size) { return add(std::move(writer), size); }

  bool empty() const { return writes_.empty(); }
  // The payload bytes, its zero prefix first; empty without fields.
  std::vector<uint8_t> bytes() const;

 private:
  LegacyPayload& add(std::function<int(wpk_opq_t*)> write, size_t size);
  std::vector<std::function<int(wpk_opq_t*)>> writes_;
  size_t size_ = 0;  // an upper bound of the encoded size
};

// A whole package: header words (big-endian) and the payload bytes as given.
std::vector<uint8_t> legacy_package(uint32_t package_type, uint32_t transaction_id, uint32_t message_id,
                                    uint32_t error_word, const std::vector<uint8_t>& payload);
inline std::vector<uint8_t> legacy_package(uint32_t package_type, uint32_t transaction_id, uint32_t message_id,
                                           uint32_t error_word = 0, const LegacyPayload& payload = {}) {
  return legacy_package(package_type, transaction_id, message_id, error_word, payload.bytes());
}
// A package whose payload the codec refuses: a prefix other than 0.
std::vector<uint8_t> malformed_package(uint32_t package_type, uint32_t transaction_id, uint32_t message_id);

}  // namespace kavri_test
