// Arbitrary bytes through a legacy tracker's input packet queue, in runs
// whose sizes the input picks, with every ready payload read by a fixed
// sequence of typed reads, peeks and skips until they stop making progress.
// Nothing may crash or read outside the payload; every text and blob handed
// out must lie inside it; payloads up to the inline buffer allocate nothing.
// The same reads run over each input held whole as one raw packet.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "wpk/libwpk.h"

namespace {

struct Hooks {
  size_t allocations = 0;
  static void* allocate(void* user, size_t size) {
    ++static_cast<Hooks*>(user)->allocations;
    return std::malloc(size);
  }
  static void release(void*, void* memory) { std::free(memory); }
};

// Stops the run when `pointer` + `n` bytes is not inside the payload.
void check_inside(const sbuff_t& payload, const void* pointer, size_t n) {
  const auto* p = static_cast<const uint8_t*>(pointer);
  if (p < payload.data || p + n > payload.data + payload.size) std::abort();
}

void check_text(const sbuff_t& payload, const char* text) { check_inside(payload, text, std::strlen(text) + 1); }

// One round of every kind of read; failures are expected and ignored.
void read_round(wpk_ipq_t* queue) {
  const sbuff_t& payload = queue->payload_reader;
  field_peek_t peek{};
  wpk_ipq_peek_next(queue, &peek);
  uint32_t u32 = 0, count = 0;
  int32_t s32 = 0;
  int64_t s64 = 0;
  uint64_t u64 = 0;
  float f16 = 0;
  double f42 = 0;
  wpk_ipq_read_u32(queue, &u32);
  wpk_ipq_read_s32(queue, &s32);
  wpk_ipq_read_s64(queue, &s64);
  wpk_ipq_read_u64(queue, &u64);
  wpk_ipq_read_f16x16(queue, &f16);
  wpk_ipq_read_f22x42(queue, &f42);
  const char* text = nullptr;
  if (wpk_ipq_read_string(queue, &text) == 0) check_text(payload, text);
  const uint8_t* blob = nullptr;
  if (wpk_ipq_read_blob(queue, &blob, &count) == 0) check_inside(payload, blob, count);
  int32_t s32s[8];
  uint32_t u32s[8];
  float f16s[8];
  double f42s[8];
  wpk_ipq_read_s32_arr(queue, s32s, &count, 8);
  wpk_ipq_read_u32_arr(queue, u32s, &count, 8);
  wpk_ipq_read_f16x16_arr(queue, f16s, &count, 8);
  wpk_ipq_read_f22x42_arr(queue, f42s, &count, 8);
  const char* texts[4];
  if (wpk_ipq_read_string_arr(queue, texts, &count, 4) == 0)
    for (uint32_t i = 0; i < count; ++i) check_text(payload, texts[i]);
  wpk_ipq_read_list(queue, &count, &u32);
  wpk_ipq_read_xds_row(queue, &count);
  wpk_ipq_read_xds_column(queue, &u32);
  wpk_keyvaluepair_t pair{};
  if (wpk_ipq_read_keyvaluepair(queue, &pair) == 0) check_text(payload, pair.value);
  wpk_confkey_t key{};
  if (wpk_ipq_read_confkey(queue, &key) == 0) {
    check_text(payload, key.name);
    if (key.value_type == WPK_CONFKEY_STRING) check_text(payload, key.value.string);
  }
  wpk_xds_stcol_t column{};
  if (wpk_ipq_read_xds_stcol(queue, &column) == 0) {
    check_text(payload, column.first_text);
    check_text(payload, column.second_text);
  }
  wpk_camera_mapping_t mapping{};
  if (wpk_ipq_read_camera_mapping(queue, &mapping) == 0 && mapping.array_count > WPK_CAMERA_MAPPING_ARRAY_CAPACITY)
    std::abort();
  wpk_calib_stim_point_t stimulus{};
  wpk_ipq_read_calib_stim_point(queue, &stimulus);
  wpk_log_entry_t entry{};
  if (wpk_ipq_read_log_entry(queue, &entry) == 0) check_text(payload, entry.text);
  wpk_ipq_skip_next(queue);
}

void read_payload(wpk_ipq_t* queue) {
  for (;;) {
    const uint32_t before = queue->payload_reader.read_position;
    read_round(queue);
    if (queue->payload_reader.read_position == before) return;
    if (queue->payload_reader.read_position > queue->payload_reader.size) std::abort();
  }
}

}  // namespace

// The wrong-tag line goes to standard output, which libFuzzer does not use:
// discarded, so that it neither slows the run nor fills the log.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Hooks hooks;
  wpk_ipq_t queue;
  if (wpk_ipq_init(&queue, 8192) != 0) std::abort();
  if (wpk_ipq_set_allocator(&queue, &Hooks::allocate, &Hooks::release, &hooks) != 0) std::abort();

  // Run sizes from 1 to 1786 bytes, picked by the last byte and the run's first.
  const uint8_t pick = data[size - 1];
  for (size_t at = 0; at < size;) {
    const size_t run = 1 + (static_cast<size_t>(data[at] ^ pick) * 7) % 1786;
    const size_t n = size - at < run ? size - at : run;
    wpk_ipq_append(&queue, data + at, static_cast<uint32_t>(n));
    at += n;
    for (;;) {
      const size_t allocations = hooks.allocations;
      const wpk_ipq_result_t result = wpk_ipq_process(&queue);
      if (result == WPK_IPQ_NEED_DATA) break;
      if (hooks.allocations != allocations && queue.header.payload_length <= WPK_INLINE_PAYLOAD_SIZE) std::abort();
      if (result == WPK_IPQ_READY) read_payload(&queue);
      wpk_ipq_release(&queue);
    }
  }
  wpk_ipq_release(&queue);

  // The whole input as one packet held by the caller.
  std::vector<uint8_t> copy(data, data + size);
  wpk_ipq_t raw;
  if (wpk_ipq_init_from_raw_buffer(&raw, copy.data(), static_cast<uint32_t>(copy.size())) == 0) read_payload(&raw);
  return 0;
}
