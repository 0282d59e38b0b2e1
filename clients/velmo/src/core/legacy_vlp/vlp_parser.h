// The legacy tracker protocol's package parser and its time-sync packets.
// The parser cuts the main channel's byte stream into packages and decodes
// each into a vlp_package_t whose values lie in the caller's memory behind
// the parser's own 1,216 bytes (the values area) and in the package's
// payload; they stay valid until the next parse or destroy.
#pragma once

#include <cstddef>
#include <cstdint>

#include "clients/velmo/src/core/legacy_vlp/vlp_messages.h"
#include "wpk/libwpk.h"

enum vlp_parser_log_level_t {
  VLP_PARSER_LOG_ERROR = 0,
  VLP_PARSER_LOG_WARNING = 1,
  VLP_PARSER_LOG_INFO = 2,
  VLP_PARSER_LOG_DEBUG = 3,
  VLP_PARSER_LOG_TRACE = 4,
};

typedef void (*vlp_parser_log_func_t)(void* user_data, vlp_parser_log_level_t level, const char* text);

enum vlp_parser_error_t {
  VLP_PARSER_ERROR_NO_ERROR = 0,
  VLP_PARSER_ERROR_NEED_MORE_DATA = 1,
  VLP_PARSER_ERROR_FAILED = 2,
  VLP_PARSER_ERROR_NO_SPACE = 3,
  VLP_PARSER_ERROR_TIMESYNC_INVALID = 5,
  VLP_PARSER_ERROR_TIMESYNC_MISSING = 6,
  // 7 to 21: the tracker's error words (vlp_parser_error_from_protocol_error).
};

struct vlp_parser_t {
  wpk_ipq_t queue;
  uint8_t* values_area;
  size_t values_area_size;
  uint32_t data_pending;
  uint32_t package_held;
  vlp_parser_log_func_t log;
  void* log_user_data;
};

constexpr size_t VLP_PARSER_SIZE = 1216;
static_assert(sizeof(vlp_parser_t) <= VLP_PARSER_SIZE, "the parser's members take its first 1,216 bytes");

// Announced payloads above this are passed over (2), so the stream stays in step.
constexpr uint32_t VLP_PARSER_MAX_PAYLOAD = 256u << 20;

// The values area that the tracker client gives the parser (12,000 bytes of
// parser memory), and the widest gaze row it holds: all 26 columns the gaze
// decoder knows and ten unknown ones fit with room to spare.
constexpr size_t VLP_TRACKER_PARSER_MEMORY = 12000;
constexpr size_t VLP_TRACKER_VALUES_AREA = VLP_TRACKER_PARSER_MEMORY - VLP_PARSER_SIZE;
constexpr size_t VLP_WIDEST_ROW_IN_TRACKER_AREA = (VLP_TRACKER_VALUES_AREA - sizeof(vlp_value_t)) / sizeof(vlp_column_t);
static_assert(VLP_WIDEST_ROW_IN_TRACKER_AREA >= 2 * 36, "a full gaze row and ten unknown columns fit twice over");

// 0 with *out = memory, or 2 (size below 1,216, memory or out missing). The
// hooks, when both are given, allocate payloads above 1,024 bytes.
int vlp_parser_create(vlp_parser_t** out, void* memory, size_t size, vlp_parser_log_func_t log, void* log_user_data,
                      wpk_alloc_func_t alloc, wpk_free_func_t free, void* hook_user_data);
int vlp_parser_destroy(vlp_parser_t* parser);
// Hands over one received chunk, which must stay valid until parse gives 1;
// refused (2) while a chunk is pending.
int vlp_parser_add_data(vlp_parser_t* parser, const void* data, size_t length);
// Decodes the next package of the pending chunk: a vlp_parser_error_t, or a
// code 7 to 21 of the tracker's error word.
int vlp_parser_parse(vlp_parser_t* parser, vlp_package_t* out);
int vlp_parser_error_from_protocol_error(uint32_t error_word);

// Time-sync packets: 18 bytes in the host's byte order.
constexpr size_t VLP_TIMESYNC_PACKET_SIZE = 18;

enum vlp_timesync_kind_t : uint32_t {
  VLP_TIMESYNC_TIMESTAMP = 1,
  VLP_TIMESYNC_VERSION = 2,
};

struct vlp_timesync_packet_t {
  uint32_t kind;
  uint32_t sequence;
  union {
    struct {
      uint32_t seconds;
      uint32_t microseconds;
    } timestamp;
    uint8_t version[4];
  };
};

// 18, or 0 for a missing buffer or one below 18 bytes.
size_t vlp_timesync_timestamp(uint32_t sequence, void* buffer, size_t size);
size_t vlp_timesync_version(uint32_t sequence, void* buffer, size_t size);
// 0, 5 (not 18 bytes, or another kind) or 6 (data or out missing).
int vlp_timesync_parse(const void* data, size_t length, vlp_timesync_packet_t* out);
