// The packet codec of the legacy tracker protocol. The input packet queue cuts
// a received byte stream into packets (24-byte header, then a payload that
// opens with a zero u16 and holds fields and nodes) and reads their payloads;
// the output packet queue builds one packet in caller memory. Results are 0
// and -1 unless stated; nothing here locks or logs, and nothing allocates but
// the input queue's buffer for a payload above 1024 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wpk/fields.h"
#include "wpk/sbuff.h"
#include "wpk/tree.h"

inline constexpr uint32_t WPK_HEADER_SIZE = 24;
inline constexpr uint32_t WPK_PAYLOAD_PREFIX_SIZE = 2;
inline constexpr uint32_t WPK_INLINE_PAYLOAD_SIZE = 1024;
inline constexpr uint32_t WPK_MINIMUM_MAX_PAYLOAD = 512;

// The six big-endian words that open every packet.
struct wpk_header_t {
  uint32_t package_type;
  uint32_t transaction_id;
  uint32_t reserved;
  uint32_t message_id;
  uint32_t error;
  uint32_t payload_length;  // bytes after the header, 0 without a payload
};

enum wpk_ipq_state_t : uint32_t {
  WPK_IPQ_STATE_START = 0,
  WPK_IPQ_STATE_HEADER = 1,
  WPK_IPQ_STATE_PAYLOAD = 2,
  WPK_IPQ_STATE_SKIP = 3,
};

enum wpk_ipq_result_t {
  WPK_IPQ_NEED_DATA = 0,
  WPK_IPQ_READY = 1,
  WPK_IPQ_ERROR = 2,    // payload of one byte, or a prefix other than 0
  WPK_IPQ_SKIPPED = 3,  // payload above the maximum (or not allocatable), passed over
};

typedef void* (*wpk_alloc_func_t)(void* user_data, size_t size);
typedef void (*wpk_free_func_t)(void* user_data, void* memory);

struct wpk_ipq_t {
  uint32_t state;  // wpk_ipq_state_t
  uint32_t input_remaining;
  uint32_t skipped;
  uint32_t max_payload_length;
  const uint8_t* input;
  uint8_t* allocated_payload;
  uint8_t inline_buffer[WPK_INLINE_PAYLOAD_SIZE];
  sbuff_t header_reader;
  sbuff_t payload_reader;
  wpk_header_t header;
  uint16_t payload_prefix;
  wpk_alloc_func_t alloc;
  wpk_free_func_t free;
  void* alloc_user_data;
};

struct wpk_opq_t {
  sbuff_t header_writer;
  sbuff_t payload_writer;
};

int wpk_init();
int wpk_exit();
const char* wpk_get_version();

// A maximum below 512 fails and leaves the queue untouched.
int wpk_ipq_init(wpk_ipq_t* queue, uint32_t max_payload_length);
// Refused when hooks or user data are set already, a payload buffer is held, or a hook is null.
int wpk_ipq_set_allocator(wpk_ipq_t* queue, wpk_alloc_func_t alloc, wpk_free_func_t free, void* user_data);
// Makes the bytes the pending run (they stay in the caller's memory until
// processed); whatever was left of the previous run is dropped.
int wpk_ipq_append(wpk_ipq_t* queue, const void* data, uint32_t length);
// Runs over the pending run until a packet completes or the run is used up.
wpk_ipq_result_t wpk_ipq_process(wpk_ipq_t* queue);
// Frees the payload buffer, if one was allocated.
int wpk_ipq_release(wpk_ipq_t* queue);
int wpk_ipq_skip_next(wpk_ipq_t* queue);
int wpk_ipq_peek_next(wpk_ipq_t* queue, field_peek_t* peek);
int wpk_get_header_from_raw_buffer(wpk_header_t* header, const void* buffer, uint32_t length);
// Sets the queue up to read one complete packet that the caller holds (and
// keeps alive); texts are made zero-terminated inside it.
int wpk_ipq_init_from_raw_buffer(wpk_ipq_t* queue, void* buffer, uint32_t length);

// Fails (and clears the queue) below 24 bytes or at exactly 25; with 24 the
// packet can only be a bare header.
int wpk_opq_init(wpk_opq_t* queue, void* buffer, uint32_t size);
// Bytes written to the payload plus the prefix, or 0 when nothing was written.
int wpk_opq_payload_len(wpk_opq_t* queue, uint32_t* length);
// Writes the header words into the first 24 bytes; once only.
int wpk_opq_write_header(wpk_opq_t* queue, const wpk_header_t* header);
int wpk_opq_write_mem(wpk_opq_t* queue, const void* data, uint32_t n);

// The typed reads and writes of a packet's payload: each forwards its
// arguments to one field or node function (fields.h, tree.h).
template <auto Codec>
struct wpk_forward;
template <class... A, int (*Codec)(sbuff_t*, A...)>
struct wpk_forward<Codec> {
  static int read(wpk_ipq_t* queue, A... arguments) { return Codec(&queue->payload_reader, arguments...); }
  static int write(wpk_opq_t* queue, A... arguments) { return Codec(&queue->payload_writer, arguments...); }
};

#define WPK_QUEUE_KIND(kind, decoder, encoder)                                  \
  inline constexpr auto& wpk_ipq_read_##kind = wpk_forward<decoder>::read;    \
  inline constexpr auto& wpk_opq_write_##kind = wpk_forward<encoder>::write;
WPK_QUEUE_KIND(s32, field_decode_s32, field_encode_s32)
WPK_QUEUE_KIND(u32, field_decode_u32, field_encode_u32)
WPK_QUEUE_KIND(s64, field_decode_s64, field_encode_s64)
WPK_QUEUE_KIND(u64, field_decode_u64, field_encode_u64)
WPK_QUEUE_KIND(f16x16, field_decode_fixed16x16, field_encode_fixed16x16)
WPK_QUEUE_KIND(f22x42, field_decode_fixed22x42, field_encode_fixed22x42)
WPK_QUEUE_KIND(string, field_decode_string, field_encode_string)
WPK_QUEUE_KIND(blob, field_decode_blob, field_encode_blob)
WPK_QUEUE_KIND(s32_arr, field_decode_s32_vector, field_encode_s32_vector)
WPK_QUEUE_KIND(u32_arr, field_decode_u32_vector, field_encode_u32_vector)
WPK_QUEUE_KIND(f16x16_arr, field_decode_fixed16x16_vector, field_encode_fixed16x16_vector)
WPK_QUEUE_KIND(f22x42_arr, field_decode_fixed22x42_vector, field_encode_fixed22x42_vector)
WPK_QUEUE_KIND(string_arr, field_decode_string_vector, field_encode_string_vector)
WPK_QUEUE_KIND(list, tree_decode_list, tree_encode_list)
WPK_QUEUE_KIND(u32_pair, tree_decode_u32_pair, tree_encode_u32_pair)
WPK_QUEUE_KIND(point2d, tree_decode_point2d, tree_encode_point2d)
WPK_QUEUE_KIND(point2d_f, tree_decode_point2d_f, tree_encode_point2d_f)
WPK_QUEUE_KIND(point3d, tree_decode_point3d, tree_encode_point3d)
WPK_QUEUE_KIND(point3d_f, tree_decode_point3d_f, tree_encode_point3d_f)
WPK_QUEUE_KIND(xds_row, tree_decode_xds_row, tree_encode_xds_row)
WPK_QUEUE_KIND(xds_column, tree_decode_xds_column, tree_encode_xds_column)
WPK_QUEUE_KIND(xds_stcol, tree_decode_xds_stcol, tree_encode_xds_stcol)
WPK_QUEUE_KIND(xds_sttype, tree_decode_xds_sttype, tree_encode_xds_sttype)
WPK_QUEUE_KIND(extension, tree_decode_extension, tree_encode_extension)
WPK_QUEUE_KIND(keyvaluepair, tree_decode_keyvaluepair, tree_encode_keyvaluepair)
WPK_QUEUE_KIND(confkey, tree_decode_confkey, tree_encode_confkey)
WPK_QUEUE_KIND(led_conf, tree_decode_led_conf, tree_encode_led_conf)
WPK_QUEUE_KIND(region_group_conf, tree_decode_region_group_conf, tree_encode_region_group_conf)
WPK_QUEUE_KIND(camera_mapping, tree_decode_camera_mapping, tree_encode_camera_mapping)
WPK_QUEUE_KIND(calib_stim_point, tree_decode_calib_stim_point, tree_encode_calib_stim_point)
WPK_QUEUE_KIND(log_entry, tree_decode_log_entry, tree_encode_log_entry)
#undef WPK_QUEUE_KIND
