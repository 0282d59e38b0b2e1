/*
 * Builds packages in two stages: a payload queues its fields as deferred writes with a running
 * size bound, and bytes() replays them in call order into one buffer of that bound.
 * legacy_package() then puts a header in front of the finished bytes. The field methods capture
 * their values by copy, so a payload can be encoded after the caller's arguments are gone, and
 * more than once. A codec call that fails makes the result empty.
 */
#include "tests/peers/legacy_tracker_peer/packages.h"

namespace kavri_test {

// Only queues the write, so a codec error shows up in bytes() and not at the call that added the
// field.
LegacyPayload& LegacyPayload::add(std::function<int(wpk_opq_t*)> write, size_t size) {
  writes_.push_back(std::move(write));
  // The 16 bytes are slack for what the codec adds to the bare value; a u32 counts 4 + 16 = 20.
  // size_ must not fall below the encoded length, because bytes() sizes its buffer from it once
  // and does not grow it.
  size_ += size + 16;
  return *this;
}

LegacyPayload& LegacyPayload::u32(uint32_t value) {
  return add([=](wpk_opq_t* q) { return wpk_opq_write_u32(q, value); }, 4);
}
LegacyPayload& LegacyPayload::s32(int32_t value) {
  return add([=](wpk_opq_t* q) { return wpk_opq_write_s32(q, value); }, 4);
}
LegacyPayload& LegacyPayload::u64(uint64_t value) {
  return add([=](wpk_opq_t* q) { return wpk_opq_write_u64(q, value); }, 8);
}
LegacyPayload& LegacyPayload::s64(int64_t value) {
  return add([=](wpk_opq_t* q) { return wpk_opq_write_s64(q, value); }, 8);
}
LegacyPayload& LegacyPayload::fixed16x16(float value) {
  return add([=](wpk_opq_t* q) { return wpk_opq_write_f16x16(q, value); }, 4);
}
// The extra byte counts the terminator. The codec gets a C string without a length, so the text
// ends at its first NUL.
LegacyPayload& LegacyPayload::text(const std::string& value) {
  return add([=](wpk_opq_t* q) { return wpk_opq_write_string(q, value.c_str()); }, value.size() + 1);
}
LegacyPayload& LegacyPayload::blob(const std::vector<uint8_t>& value) {
  return add([=](wpk_opq_t* q) { return wpk_opq_write_blob(q, value.data(), static_cast<uint32_t>(value.size())); },
             value.size());
}
LegacyPayload& LegacyPayload::u32_array(const std::vector<uint32_t>& values) {
  return add(
      [=](wpk_opq_t* q) { return wpk_opq_write_u32_arr(q, values.data(), static_cast<uint32_t>(values.size())); },
      values.size() * 4);
}
LegacyPayload& LegacyPayload::point3d(double x, double y, double z) {
  return add(
      [=](wpk_opq_t* q) {
        const wpk_point3d_t point{x, y, z};
        return wpk_opq_write_point3d(q, &point);
      },
      64);
}
LegacyPayload& LegacyPayload::config_key_text(const std::string& name, const std::string& value) {
  return add(
      [=](wpk_opq_t* q) {
        // Zeroed first, so members not set below are 0. The pointers refer to the strings captured
        // in the lambda, which live as long as the queued write.
        wpk_confkey_t key{};
        key.name = name.c_str();
        key.value_type = WPK_CONFKEY_STRING;
        key.value.string = value.c_str();
        return wpk_opq_write_confkey(q, &key);
      },
      name.size() + value.size() + 64);
}
LegacyPayload& LegacyPayload::fixed16x16_array(const std::vector<float>& values) {
  return add(
      [=](wpk_opq_t* q) { return wpk_opq_write_f16x16_arr(q, values.data(), static_cast<uint32_t>(values.size())); },
      values.size() * 4);
}
LegacyPayload& LegacyPayload::text_array(const std::vector<std::string>& values) {
  size_t size = 0;
  // Each string gets 8 bytes of slack of its own, as add() allows only one 16 for the whole array:
  // {"ab", "c"} counts 10 + 9 = 19 here and 35 in size_.
  for (const std::string& value : values) size += value.size() + 8;
  return add(
      [=](wpk_opq_t* q) {
        // The pointers are collected when the write runs, so they point into the captured copies;
        // collected outside the lambda, they would point at the caller's strings.
        std::vector<const char*> texts;
        for (const std::string& value : values) texts.push_back(value.c_str());
        return wpk_opq_write_string_arr(q, texts.data(), static_cast<uint32_t>(texts.size()));
      },
      size);
}
LegacyPayload& LegacyPayload::u32_pair(uint32_t first, uint32_t second) {
  return add(
      [=](wpk_opq_t* q) {
        const wpk_u32_pair_t pair{first, second};
        return wpk_opq_write_u32_pair(q, &pair);
      },
      32);
}
// Writes the list node alone. The caller must add as many elements as `count` says, since nothing
// here compares the two.
LegacyPayload& LegacyPayload::list(uint32_t count, uint32_t value) {
  return add([=](wpk_opq_t* q) { return wpk_opq_write_list(q, count, value); }, 16);
}
LegacyPayload& LegacyPayload::extension(uint32_t first, uint32_t second, const std::string& name, uint32_t third) {
  return add(
      [=](wpk_opq_t* q) {
        // The node takes `third` before the name, unlike the parameter list.
        const wpk_extension_t node{first, second, third, name.c_str()};
        return wpk_opq_write_extension(q, &node);
      },
      name.size() + 64);
}
LegacyPayload& LegacyPayload::key_value(uint32_t key, const std::string& value) {
  return add(
      [=](wpk_opq_t* q) {
        const wpk_keyvaluepair_t node{key, value.c_str()};
        return wpk_opq_write_keyvaluepair(q, &node);
      },
      value.size() + 32);
}
// `column_count` is written as given and must match the columns added after it.
LegacyPayload& LegacyPayload::row(uint32_t column_count) {
  return add([=](wpk_opq_t* q) { return wpk_opq_write_xds_row(q, column_count); }, 16);
}
LegacyPayload& LegacyPayload::column(uint32_t id) {
  return add([=](wpk_opq_t* q) { return wpk_opq_write_xds_column(q, id); }, 16);
}

std::vector<uint8_t> LegacyPayload::bytes() const {
  // Without fields there is not even a prefix, so the package's header gets payload length 0.
  if (writes_.empty()) return {};
  std::vector<uint8_t> packet(WPK_HEADER_SIZE + WPK_PAYLOAD_PREFIX_SIZE + size_);
  wpk_opq_t queue;
  if (wpk_opq_init(&queue, packet.data(), static_cast<uint32_t>(packet.size())) != 0) return {};
  // Stops at the first write that fails, so a partly encoded payload is not returned.
  for (const auto& write : writes_)
    if (write(&queue) != 0) return {};
  uint32_t length = 0;
  if (wpk_opq_payload_len(&queue, &length) != 0) return {};
  // Leaves out the header's space, which stays unwritten here, and cuts off the unused slack at
  // the end.
  return std::vector<uint8_t>(packet.begin() + WPK_HEADER_SIZE, packet.begin() + WPK_HEADER_SIZE + length);
}

std::vector<uint8_t> legacy_package(uint32_t package_type, uint32_t transaction_id, uint32_t message_id,
                                    uint32_t error_word, const std::vector<uint8_t>& payload) {
  // The codec writes only the header into this buffer. It is then cut back to the header and the
  // payload appended untouched, so the prefix sent is the one the payload brings, even a wrong
  // one.
  std::vector<uint8_t> package(WPK_HEADER_SIZE + WPK_PAYLOAD_PREFIX_SIZE + payload.size());
  wpk_opq_t queue;
  if (wpk_opq_init(&queue, package.data(), static_cast<uint32_t>(package.size())) != 0) return {};
  // The last word is the payload's length, counting its prefix.
  const wpk_header_t header{package_type, transaction_id, 0,
                            message_id,   error_word,     static_cast<uint32_t>(payload.size())};
  if (wpk_opq_write_header(&queue, &header) != 0) return {};
  package.resize(WPK_HEADER_SIZE);
  package.insert(package.end(), payload.begin(), payload.end());
  return package;
}

std::vector<uint8_t> malformed_package(uint32_t package_type, uint32_t transaction_id, uint32_t message_id) {
  // Encodes a valid field first, so that the prefix is the only thing wrong and the header's
  // length still fits. A payload without fields would have no prefix byte to change.
  std::vector<uint8_t> payload = LegacyPayload().u32(1).bytes();
  payload[0] = 0x01;
  return legacy_package(package_type, transaction_id, message_id, 0, payload);
}

}  // namespace kavri_test
