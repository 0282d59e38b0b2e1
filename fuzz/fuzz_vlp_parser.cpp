// Arbitrary bytes through the legacy tracker protocol's package parser, as
// the tracker client feeds it: in chunks whose sizes the input picks, over
// the client's 12,000 bytes of parser memory. Every pointer of every value,
// column and list element it returns must lie in the parser's memory or in
// the current payload (checked here, not assumed). The same chunks then go
// through the tracker client's dispatcher awaiting the first header's
// transaction id: a captured response must lie wholly in the tracker's copy
// area and large blob buffer. The time-sync parser reads the same bytes.
// Every package parsed also goes through every stream and notification
// decoder, whose receivers read each byte they are lent.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "clients/velmo/src/core/legacy_vlp/tracker.h"
#include "clients/velmo/src/core/legacy_vlp/tracker_records.h"
#include "clients/velmo/src/core/legacy_vlp/vlp_parser.h"

namespace {

struct Region {
  const uint8_t* begin;
  const uint8_t* end;
  // Nothing to hold is held anywhere (an empty list may point nowhere).
  bool holds(const void* pointer, size_t n) const {
    if (n == 0) return true;
    const auto* p = static_cast<const uint8_t*>(pointer);
    return p >= begin && p <= end && n <= static_cast<size_t>(end - p);
  }
  // A text whose every byte up to its NUL lies in the region.
  bool holds_text(const char* text) const {
    if (!text || !holds(text, 1)) return false;
    return std::memchr(text, 0, static_cast<size_t>(end - reinterpret_cast<const uint8_t*>(text))) != nullptr;
  }
};

struct Where {
  Region memory;
  Region payload;
  // A captured response: copies hold what was decoded, blobs lie in either region.
  bool captured = false;
  void require(bool in_memory) const {
    if (!in_memory) std::abort();
  }
  void text(const char* text) const { require(memory.holds_text(text) || payload.holds_text(text)); }
};

void check_value(const Where& where, const vlp_value_t& value, bool in_row) {
  const auto& v = value.value;
  switch (value.type) {
    case VLP_VALUE_TYPE_STRING: where.text(v.string); break;
    case VLP_VALUE_TYPE_BLOB:
      where.require(where.payload.holds(v.blob.data, v.blob.size) ||
                    (where.captured && where.memory.holds(v.blob.data, v.blob.size)));
      break;
    case VLP_VALUE_TYPE_CONFIG_KEY:
      where.require(where.memory.holds(v.config_key, VLP_CONFIG_KEY_SIZE) && v.config_key[VLP_CONFIG_KEY_SIZE - 1] == 0);
      break;
    case VLP_VALUE_TYPE_FLOAT_ARRAY:
      where.require(v.float_array.count <= 10 &&
                    where.memory.holds(v.float_array.values,
                                       (where.captured ? v.float_array.count : 10) * sizeof(float)));
      break;
    case VLP_VALUE_TYPE_STRING_ARRAY:
      where.require(v.string_array.count <= 10 &&
                    where.memory.holds(v.string_array.values,
                                       (where.captured ? v.string_array.count : 10) * sizeof(char*)));
      for (uint32_t i = 0; i < v.string_array.count; ++i) where.text(v.string_array.values[i]);
      break;
    case VLP_VALUE_TYPE_ROW:
      where.require(!in_row && where.memory.holds(v.row.columns, size_t{v.row.count} * sizeof(vlp_column_t)));
      for (uint32_t i = 0; i < v.row.count; ++i) check_value(where, v.row.columns[i].value, true);
      break;
    default:
      if (const size_t size = vlp_list_element_size(value.type)) {
        where.require(where.memory.holds(v.list.elements, size_t{v.list.count} * size));
        // Texts of the records are bounded copies.
        if (value.type == VLP_VALUE_TYPE_KEY_VALUE_PAIRS || value.type == VLP_VALUE_TYPE_KEY_VALUE_LIST)
          for (uint32_t i = 0; i < v.list.count; ++i)
            where.require(std::memchr(static_cast<const vlp_key_value_t*>(v.list.elements)[i].value, 0,
                                      VLP_KEY_VALUE_TEXT_SIZE) != nullptr);
      }
      break;
  }
}

void check_package(const vlp_parser_t* parser, const uint8_t* memory, size_t size, const vlp_package_t& package) {
  const sbuff_t& payload = parser->queue.payload_reader;
  const Where where{{memory, memory + size}, {payload.data, payload.data + payload.size}};
  if (package.value_count < 0) std::abort();
  where.require(where.memory.holds(package.values, size_t(package.value_count) * sizeof(vlp_value_t)));
  for (int32_t i = 0; i < package.value_count; ++i) check_value(where, package.values[i], false);
}

void check_capture(const tracker_t* tracker, const vlp_package_t& package) {
  const Where where{{tracker->response_area, tracker->response_area + sizeof tracker->response_area},
                    {tracker->blob_buffer, tracker->blob_buffer + tracker->blob_capacity},
                    true};
  if (package.value_count < 0) std::abort();
  where.require(package.value_count == 0 ||
                where.memory.holds(package.values, size_t(package.value_count) * sizeof(vlp_value_t)));
  for (int32_t i = 0; i < package.value_count; ++i) check_value(where, package.values[i], false);
}

volatile uint8_t g_sink;

void touch(const void* data, uint64_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint8_t sum = 0;
  for (uint64_t i = 0; bytes && i < size; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  g_sink = sum;
}

// Receivers that read everything they are lent.
void receive_everything(tracker_config_t* config) {
  config->gaze = [](void*, const tracker_gaze_data_t* s) { return touch(s, sizeof *s), 1; };
  config->presence = [](void*, const tracker_presence_data_t* s) { return touch(s, sizeof *s), 1; };
  config->image = [](void*, const tracker_image_t* s, const void* d) { return touch(d, s->data_size), 1; };
  config->clean_ir = [](void*, const tracker_clean_ir_t* s, const void* d) { return touch(d, s->data_size), 1; };
  config->wearable = [](void*, const tracker_wearable_data_t* s) { return touch(s, sizeof *s), 1; };
  config->diagnostics_image = [](void*, const tracker_diagnostics_image_t* s, const void* d) {
    return touch(d, s->data_size), 1;
  };
  config->digital_syncport = [](void*, const tracker_digital_syncport_data_t* s) { return touch(s, sizeof *s), 1; };
  config->notification = [](void*, const tracker_notification_t* n) {
    if (n->value_type == TRACKER_NOTIFICATION_VALUE_TEXT && !std::memchr(n->value.text, 0, sizeof n->value.text))
      std::abort();
    return touch(n, sizeof *n), 1;
  };
  config->image_collection = [](void*, const tracker_image_collection_t* s, const void* d) {
    if (s->region_group_count < 0 || s->region_group_count > TRACKER_MAX_REGION_GROUPS || s->led_count < 0 ||
        s->led_count > TRACKER_MAX_LEDS)
      std::abort();
    return touch(d, s->data_size), 1;
  };
  config->custom = [](void*, const tracker_custom_data_t* s) { return touch(s->data, s->data_size), 1; };
}

// Every decoder on one parsed package, whatever its kind and stream.
void run_decoders(const vlp_package_t& package) {
  alignas(tracker_t) static uint8_t memory[sizeof(tracker_t)];
  auto* tracker = reinterpret_cast<tracker_t*>(memory);
  receive_everything(&tracker->config);
  kavri_tracker::process_gaze(tracker, package);
  kavri_tracker::process_wearable(tracker, package);
  kavri_tracker::process_image_collection(tracker, package);
  kavri_tracker::process_notification(tracker, package);
  for (uint32_t stream = 0; stream <= 12; ++stream) {
    vlp_package_t as_stream = package;
    as_stream.stream = stream;
    kavri_tracker::decode_stream(tracker, as_stream);
  }
}

// The chunks through the tracker's dispatcher, as a waiting request feeds it.
void dispatch_with_capture(const uint8_t* data, size_t size, uint8_t pick) {
  alignas(tracker_t) static uint8_t memory[sizeof(tracker_t)];
  std::memset(memory, 0, sizeof memory);
  auto* tracker = reinterpret_cast<tracker_t*>(memory);
  receive_everything(&tracker->config);
  if (vlp_parser_create(&tracker->parser, tracker->parser_memory, sizeof tracker->parser_memory, tracker_vlp_log,
                        tracker, tracker_vlp_alloc, tracker_vlp_free, tracker) != 0)
    std::abort();
  const uint32_t awaited =
      size >= 8 ? uint32_t{data[4]} << 24 | uint32_t{data[5]} << 16 | uint32_t{data[6]} << 8 | data[7] : 0;
  for (size_t at = 0; at < size;) {
    const size_t chunk = 1 + (static_cast<size_t>(data[at] ^ pick) * 7) % 3000;
    const size_t n = size - at < chunk ? size - at : chunk;
    if (vlp_parser_add_data(tracker->parser, data + at, n) != 0) std::abort();
    at += n;
    vlp_package_t package{};
    tracker_error_t error = TRACKER_ERROR_NO_ERROR;
    kavri_tracker::parse_all_added_data(tracker, awaited, &package, &error);
    if (package.kind == VLP_PACKAGE_KIND_R && package.transaction_id == awaited) {
      if (error == TRACKER_ERROR_NO_ERROR)
        check_capture(tracker, package);
      else if (package.values || package.value_count)
        std::abort();
    }
  }
  if (vlp_parser_destroy(tracker->parser) != 0) std::abort();
  kavri_tracker::release(tracker, tracker->parked_block);
  kavri_tracker::release(tracker, tracker->blob_buffer);
}

}  // namespace

// The codec's wrong-tag line goes to standard output, which libFuzzer does not use.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vlp_timesync_packet_t packet;
  vlp_timesync_parse(data, size, &packet);
  if (size >= VLP_TIMESYNC_PACKET_SIZE) vlp_timesync_parse(data, VLP_TIMESYNC_PACKET_SIZE, &packet);
  if (size == 0) return 0;

  static uint64_t memory[VLP_TRACKER_PARSER_MEMORY / sizeof(uint64_t)];
  const auto* bytes = reinterpret_cast<const uint8_t*>(memory);
  vlp_parser_t* parser = nullptr;
  if (vlp_parser_create(&parser, memory, sizeof memory, nullptr, nullptr, nullptr, nullptr, nullptr) != 0) std::abort();
  const uint8_t pick = data[size - 1];
  for (size_t at = 0; at < size;) {
    const size_t chunk = 1 + (static_cast<size_t>(data[at] ^ pick) * 13) % 2500;
    const size_t n = size - at < chunk ? size - at : chunk;
    if (vlp_parser_add_data(parser, data + at, n) != 0) std::abort();
    at += n;
    vlp_package_t package;
    for (int result; (result = vlp_parser_parse(parser, &package)) != VLP_PARSER_ERROR_NEED_MORE_DATA;)
      if (result == 0) {
        check_package(parser, bytes, sizeof memory, package);
        run_decoders(package);
      }
  }
  if (vlp_parser_destroy(parser) != 0) std::abort();
  dispatch_with_capture(data, size, pick);
  return 0;
}
