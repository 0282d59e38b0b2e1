// Tree nodes on a serialisation buffer: a node-prolog field whose word is
// child count << 16 | node id, then exactly that many children (fields or
// nodes). One encoder and decoder per node kind, generic skipping, and the
// configuration keys that may nest. Every function returns 0 or -1.
// Encoders write every child even after one failed; decoders go on after a
// failed child and fail the node. Texts in decoded records point into the
// buffer being read (see fields.h).
#pragma once

#include <cstdint>

#include "wpk/fields.h"

enum wpk_node_id_t : uint16_t {
  WPK_NODE_LIST = 256,
  WPK_NODE_XDS_ROW = 3000,
  WPK_NODE_XDS_COLUMN = 3001,
  WPK_NODE_XDS_STCOL = 5000,
  WPK_NODE_XDS_STTYPE = 5001,
  WPK_NODE_CONFKEY = 6000,
  WPK_NODE_POINT2D = 8000,
  WPK_NODE_POINT3D = 8001,
  WPK_NODE_POINT3D_F = 8002,
  WPK_NODE_POINT2D_F = 8003,
  WPK_NODE_EXTENSION = 9000,
  WPK_NODE_KEYVALUEPAIR = 10000,
  WPK_NODE_U32_PAIR = 11000,
  WPK_NODE_LED_CONF = 12000,
  WPK_NODE_REGION_GROUP_CONF = 13000,
  WPK_NODE_CAMERA_MAPPING = 13100,
  WPK_NODE_CALIB_STIM_POINT = 13200,
  WPK_NODE_LOG_ENTRY = 13300,
};

// Skipping and nested configuration keys accept this many levels of nodes
// inside nodes; deeper input fails instead of recursing further.
inline constexpr int WPK_MAX_NESTING = 16;

constexpr uint32_t wpk_prolog_word(uint32_t child_count, uint32_t node_id) { return child_count << 16 | node_id; }
constexpr uint16_t wpk_prolog_id(uint32_t word) { return static_cast<uint16_t>(word & 0xFFFF); }
constexpr uint16_t wpk_prolog_count(uint32_t word) { return static_cast<uint16_t>((word >> 16) & 0x0FFF); }

struct wpk_u32_pair_t {
  uint32_t first;
  uint32_t second;
};

struct wpk_point2d_t {
  double x, y;
};

struct wpk_point3d_t {
  double x, y, z;
};

struct wpk_point2d_f_t {
  float x, y;
};

struct wpk_point3d_f_t {
  float x, y, z;
};

// Wire order: id, first text, second text, value.
struct wpk_xds_sttype_t {
  uint32_t id;
  uint32_t value;
  const char* first_text;
  const char* second_text;
};

// Wire order: id, first text, second text, first value, second value.
struct wpk_xds_stcol_t {
  uint32_t id;
  uint32_t first_value;
  uint32_t second_value;
  const char* first_text;
  const char* second_text;
};

// Wire order: first, second, text, third.
struct wpk_extension_t {
  uint32_t first;
  uint32_t second;
  uint32_t third;
  const char* text;
};

struct wpk_keyvaluepair_t {
  uint32_t key;
  const char* value;
};

enum wpk_confkey_value_type_t : uint32_t {
  WPK_CONFKEY_NONE = 0,
  WPK_CONFKEY_U32 = 1,
  WPK_CONFKEY_S32 = 2,
  WPK_CONFKEY_FIXED22X42 = 3,
  WPK_CONFKEY_STRING = 4,
};

struct wpk_confkey_t {
  const char* name;
  uint32_t values[3];
  uint32_t value_type;  // wpk_confkey_value_type_t
  union {
    uint32_t u32;
    int32_t s32;
    double fixed22x42;
    const char* string;
  } value;
};

struct wpk_led_conf_t {
  uint32_t values[3];
  float level;
};

struct wpk_region_group_conf_t {
  uint32_t first;
  float second;
  float third;
  uint32_t rest[6];
};

struct wpk_calib_stim_point_t {
  wpk_point3d_f_t point;
  int32_t first;
  float second;
  float third;
  int32_t fourth;
  float fifth;
  float sixth;
};

struct wpk_log_entry_t {
  int64_t time;
  const char* text;
};

inline constexpr uint32_t WPK_CAMERA_MAPPING_ARRAY_CAPACITY = 64;

struct wpk_camera_mapping_t {
  int32_t first;
  float second;
  float third;
  wpk_point3d_t first_point;
  double values[15];
  int32_t integers[3];
  uint32_t array_count;
  double array[WPK_CAMERA_MAPPING_ARRAY_CAPACITY];
  wpk_point3d_t second_point;
  wpk_point3d_t third_point;
  double last;
};

// list: prolog of n + 1 children and the u32 value; the caller writes and
// reads the n elements. The decoder fails on a child count of 0.
int tree_encode_list(sbuff_t* buffer, uint32_t element_count, uint32_t value);
int tree_decode_list(sbuff_t* buffer, uint32_t* element_count, uint32_t* value);
// xds_row: prolog of n columns; the caller writes and reads the columns.
int tree_encode_xds_row(sbuff_t* buffer, uint32_t column_count);
int tree_decode_xds_row(sbuff_t* buffer, uint32_t* column_count);
// xds_column: prolog and the column id; the caller writes and reads the value.
int tree_encode_xds_column(sbuff_t* buffer, uint32_t column_id);
int tree_decode_xds_column(sbuff_t* buffer, uint32_t* column_id);

int tree_encode_u32_pair(sbuff_t* buffer, const wpk_u32_pair_t* node);
int tree_decode_u32_pair(sbuff_t* buffer, wpk_u32_pair_t* node);
int tree_encode_point2d(sbuff_t* buffer, const wpk_point2d_t* node);
int tree_decode_point2d(sbuff_t* buffer, wpk_point2d_t* node);
int tree_encode_point2d_f(sbuff_t* buffer, const wpk_point2d_f_t* node);
int tree_decode_point2d_f(sbuff_t* buffer, wpk_point2d_f_t* node);
int tree_encode_point3d(sbuff_t* buffer, const wpk_point3d_t* node);
int tree_decode_point3d(sbuff_t* buffer, wpk_point3d_t* node);
int tree_encode_point3d_f(sbuff_t* buffer, const wpk_point3d_f_t* node);
int tree_decode_point3d_f(sbuff_t* buffer, wpk_point3d_f_t* node);
int tree_encode_xds_sttype(sbuff_t* buffer, const wpk_xds_sttype_t* node);
int tree_decode_xds_sttype(sbuff_t* buffer, wpk_xds_sttype_t* node);
int tree_encode_xds_stcol(sbuff_t* buffer, const wpk_xds_stcol_t* node);
int tree_decode_xds_stcol(sbuff_t* buffer, wpk_xds_stcol_t* node);
int tree_encode_extension(sbuff_t* buffer, const wpk_extension_t* node);
int tree_decode_extension(sbuff_t* buffer, wpk_extension_t* node);
int tree_encode_keyvaluepair(sbuff_t* buffer, const wpk_keyvaluepair_t* node);
int tree_decode_keyvaluepair(sbuff_t* buffer, wpk_keyvaluepair_t* node);
// Child count 4 without a value, 5 with one; a value type above 4 writes the
// prolog and the four children and fails. The decoder reads one value, or
// consumes nested keys (value type 0).
int tree_encode_confkey(sbuff_t* buffer, const wpk_confkey_t* node);
int tree_decode_confkey(sbuff_t* buffer, wpk_confkey_t* node);
int tree_encode_led_conf(sbuff_t* buffer, const wpk_led_conf_t* node);
int tree_decode_led_conf(sbuff_t* buffer, wpk_led_conf_t* node);
int tree_encode_region_group_conf(sbuff_t* buffer, const wpk_region_group_conf_t* node);
int tree_decode_region_group_conf(sbuff_t* buffer, wpk_region_group_conf_t* node);
int tree_encode_camera_mapping(sbuff_t* buffer, const wpk_camera_mapping_t* node);
int tree_decode_camera_mapping(sbuff_t* buffer, wpk_camera_mapping_t* node);
int tree_encode_calib_stim_point(sbuff_t* buffer, const wpk_calib_stim_point_t* node);
int tree_decode_calib_stim_point(sbuff_t* buffer, wpk_calib_stim_point_t* node);
int tree_encode_log_entry(sbuff_t* buffer, const wpk_log_entry_t* node);
int tree_decode_log_entry(sbuff_t* buffer, wpk_log_entry_t* node);

// Skips the next field or the next whole node.
int tree_skip_next(sbuff_t* buffer);
// Skips the children of a node whose prolog word has just been read.
int tree_node_skip_next(sbuff_t* buffer, uint32_t word);
// Reads and drops one configuration key node, nested keys included.
int consume_config_key(sbuff_t* buffer);
