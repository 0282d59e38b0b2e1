/*
 * Turns bytes from a tracker connection into decoded packages, and builds and reads the small
 * fixed-size timesync packets. Bytes go into a wpk queue through vlp_parser_add_data, and
 * vlp_parser_parse takes one package at a time out of it, choosing a decoder by package kind:
 * responses and notifications follow the definition of their message id, stream samples follow a
 * column table. Decoded records are placed in the values area behind the parser object, which
 * starts afresh for each package, so a package's values last only until the next parse call.
 * Callers add data once, parse until VLP_PARSER_ERROR_NEED_MORE_DATA comes back, then add again.
 */
#include "clients/velmo/src/core/legacy_vlp/vlp_parser.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>

namespace {

// The values area, handed out front to back: value and column records first,
// then what lists and arrays point to.
struct Area {
  uint8_t* base;
  size_t size;
  size_t used;
  // `count` records of T, or null when they do not fit.
  template <class T>
  T* take(size_t count) {
    // Rounds the offset up to T's alignment: with 13 bytes used and an alignment of 8, the records
    // start at 16. Only the offset is rounded, so `base` must itself be aligned for the records.
    const size_t at = (used + alignof(T) - 1) / alignof(T) * alignof(T);
    // Dividing the room left, rather than multiplying `count`, keeps a huge count from the wire
    // from overflowing. A count of 0 gives a valid pointer, so null means no space and not an
    // empty list. `used` is unchanged on failure.
    if (at > size || count > (size - at) / sizeof(T)) return nullptr;
    used = at + count * sizeof(T);
    return reinterpret_cast<T*>(base + at);
  }
};

constexpr int kFailed = VLP_PARSER_ERROR_FAILED;
constexpr int kNoSpace = VLP_PARSER_ERROR_NO_SPACE;

// Cuts text that is too long: with a capacity of 64, an 80 character text keeps its first 63 bytes
// and gets a NUL. `capacity` must be at least 1 and `text` not null. Bytes after the NUL are left
// alone.
void copy_text(char* destination, size_t capacity, const char* text) {
  const size_t n = strnlen(text, capacity - 1);
  std::memcpy(destination, text, n);
  destination[n] = 0;
}

vlp_point3d_t narrowed(const wpk_point3d_t& p) {
  return {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)};
}

// The list types: a list node's count, then that many nodes, each copied into
// an element record placed in the area.
template <class Node, class Element>
int read_list(wpk_ipq_t* queue, Area& area, vlp_value_t& value, int (*read)(wpk_ipq_t*, Node*),
              void (*copy)(const Node&, Element&)) {
  // The count is the sender's, and the area is what limits it: all records are reserved before the
  // first node is read, so an excessive count ends in kNoSpace at once.
  uint32_t count = 0;
  uint32_t list_value = 0;
  if (wpk_ipq_read_list(queue, &count, &list_value) != 0) return kFailed;
  Element* elements = area.take<Element>(count);
  if (!elements) return kNoSpace;
  for (uint32_t i = 0; i < count; ++i) {
    Node node{};
    if (read(queue, &node) != 0) return kFailed;
    // The area still holds bytes of earlier packages, so each record is cleared before its copier
    // fills it; this also zeroes what follows a short text.
    elements[i] = Element{};
    copy(node, elements[i]);
  }
  // Set only once every node has decoded; after a failure the value keeps the empty list its
  // caller initialised.
  value.value.list = {count, elements};
  return 0;
}

void copy_stream_type(const wpk_xds_sttype_t& node, vlp_stream_type_t& element) {
  // An id missing from the stream table gives index 0, and the entry stays in the list.
  element.stream_index = vlp_stream_index(node.id);
  element.value = node.value;
  copy_text(element.first_text, sizeof element.first_text, node.first_text);
  copy_text(element.second_text, sizeof element.second_text, node.second_text);
}

void copy_stream_column(const wpk_xds_stcol_t& node, vlp_stream_column_t& element) {
  element.id = node.id;
  element.first_value = node.first_value;
  element.second_value = node.second_value;
  copy_text(element.first_text, sizeof element.first_text, node.first_text);
  copy_text(element.second_text, sizeof element.second_text, node.second_text);
}

void copy_extension(const wpk_extension_t& node, vlp_extension_t& element) {
  element.first = node.first;
  element.second = node.second;
  copy_text(element.text, sizeof element.text, node.text);
  element.third = node.third;
}

void copy_key_value(const wpk_keyvaluepair_t& node, vlp_key_value_t& element) {
  element.key = node.key;
  copy_text(element.value, sizeof element.value, node.value);
}

void copy_pair(const wpk_u32_pair_t& node, vlp_u32_pair_t& element) { element = {node.first, node.second}; }

void copy_led(const wpk_led_conf_t& node, vlp_led_config_t& element) {
  // The size comes from the destination, three 32-bit words, so the node's array must be at least
  // that long.
  std::memcpy(element.values, node.values, sizeof element.values);
  element.level = node.level;
}

void copy_region_group(const wpk_region_group_conf_t& node, vlp_region_group_t& element) {
  element.first = node.first;
  element.second = node.second;
  element.third = node.third;
  std::memcpy(element.rest, node.rest, sizeof element.rest);
}

// Key/value pairs run to the end of the payload; a pair that does not decode
// ends the list without an error.
int read_pairs(wpk_ipq_t* queue, Area& area, vlp_value_t& value) {
  // Stays null when there are no pairs, so an empty result is a count of 0 with a null pointer,
  // unlike read_list, whose pointer is set even then.
  vlp_key_value_t* first = nullptr;
  uint32_t count = 0;
  while (queue->payload_reader.available > 0) {
    const size_t before = area.used;
    // No count precedes the pairs, so records are taken one by one. They still form one array,
    // because nothing else is taken from the area between them and the record size is a multiple
    // of its alignment.
    vlp_key_value_t* element = area.take<vlp_key_value_t>(1);
    if (!element) return kNoSpace;
    wpk_keyvaluepair_t node{};
    if (wpk_ipq_read_keyvaluepair(queue, &node) != 0) {
      // Gives back the record reserved for the pair that failed, so that later values start right
      // behind the last good one.
      area.used = before;
      break;
    }
    *element = vlp_key_value_t{};
    copy_key_value(node, *element);
    if (!first) first = element;
    ++count;
  }
  value.value.list = {count, first};
  return 0;
}

int read_config_key(wpk_ipq_t* queue, Area& area, vlp_value_t& value) {
  wpk_confkey_t key{};
  // A key without a value counts as a failure, which leaves the switch below with the three
  // numeric types and text as its default.
  if (wpk_ipq_read_confkey(queue, &key) != 0 || key.value_type == WPK_CONFKEY_NONE) return kFailed;
  // The extra alignof(double) bytes leave room to move the start forward. If the address is 5 past
  // a multiple of 8, the block moves by 3 and its 512 bytes still lie inside what was taken.
  uint8_t* block = area.take<uint8_t>(VLP_CONFIG_KEY_SIZE + alignof(double));
  if (!block) return kNoSpace;
  // Aligned for the double a key may hold.
  block += (alignof(double) - reinterpret_cast<uintptr_t>(block) % alignof(double)) % alignof(double);
  std::memset(block, 0, VLP_CONFIG_KEY_SIZE);
  // The key's own value type is not stored in the result, so whoever reads the block must know
  // from the requested key whether it holds a number or text.
  switch (key.value_type) {
    case WPK_CONFKEY_U32: std::memcpy(block, &key.value.u32, sizeof key.value.u32); break;
    case WPK_CONFKEY_S32: std::memcpy(block, &key.value.s32, sizeof key.value.s32); break;
    case WPK_CONFKEY_FIXED22X42: std::memcpy(block, &key.value.fixed22x42, sizeof key.value.fixed22x42); break;
    default: copy_text(reinterpret_cast<char*>(block), VLP_CONFIG_KEY_SIZE, key.value.string); break;
  }
  value.value.config_key = block;
  return 0;
}

// Folds every non-zero wpk result into the parser's one general failure code.
int ok_or_failed(int wpk_result) { return wpk_result == 0 ? 0 : kFailed; }

// One value of a response or notification, by its definition's type.
int read_value(wpk_ipq_t* queue, Area& area, vlp_value_t& value) {
  auto& v = value.value;
  switch (value.type) {
    case VLP_VALUE_TYPE_U32: return ok_or_failed(wpk_ipq_read_u32(queue, &v.u32));
    case VLP_VALUE_TYPE_S32: return ok_or_failed(wpk_ipq_read_s32(queue, &v.s32));
    case VLP_VALUE_TYPE_U64: return ok_or_failed(wpk_ipq_read_u64(queue, &v.u64));
    case VLP_VALUE_TYPE_S64: return ok_or_failed(wpk_ipq_read_s64(queue, &v.s64));
    case VLP_VALUE_TYPE_FLOAT: return ok_or_failed(wpk_ipq_read_f16x16(queue, &v.f));
    // The pointer comes straight from the queue and the text is not copied into the area. This is
    // one reason a package stays held until the next parse call.
    case VLP_VALUE_TYPE_STRING: return ok_or_failed(wpk_ipq_read_string(queue, &v.string));
    case VLP_VALUE_TYPE_FLOAT_ARRAY: {
      // Ten slots are reserved whatever the sender's count, and the same 10 is passed to the
      // reader as its limit; the two must change together.
      float* elements = area.take<float>(10);
      if (!elements) return kNoSpace;
      v.float_array.values = elements;
      return ok_or_failed(wpk_ipq_read_f16x16_arr(queue, elements, &v.float_array.count, 10));
    }
    case VLP_VALUE_TYPE_STRING_ARRAY: {
      const char** elements = area.take<const char*>(10);
      if (!elements) return kNoSpace;
      v.string_array.values = elements;
      return ok_or_failed(wpk_ipq_read_string_arr(queue, elements, &v.string_array.count, 10));
    }
    case VLP_VALUE_TYPE_POINT3D: {
      wpk_point3d_t point{};
      if (wpk_ipq_read_point3d(queue, &point) != 0) return kFailed;
      v.point3d = narrowed(point);
      return 0;
    }
    case VLP_VALUE_TYPE_BLOB: {
      uint32_t size = 0;
      // The reader reports a 32-bit size while the union member is 64 bits wide, hence the local
      // variable. As with strings, the data is pointed to, not copied.
      if (wpk_ipq_read_blob(queue, &v.blob.data, &size) != 0) return kFailed;
      v.blob.size = size;
      return 0;
    }
    case VLP_VALUE_TYPE_CONFIG_KEY: return read_config_key(queue, area, value);
    case VLP_VALUE_TYPE_U32_PAIR: {
      wpk_u32_pair_t pair{};
      if (wpk_ipq_read_u32_pair(queue, &pair) != 0) return kFailed;
      v.u32_pair = {pair.first, pair.second};
      return 0;
    }
    case VLP_VALUE_TYPE_STREAM_TYPE_LIST: return read_list(queue, area, value, wpk_ipq_read_xds_sttype, copy_stream_type);
    case VLP_VALUE_TYPE_STREAM_COLUMN_LIST:
      return read_list(queue, area, value, wpk_ipq_read_xds_stcol, copy_stream_column);
    case VLP_VALUE_TYPE_EXTENSION_LIST: return read_list(queue, area, value, wpk_ipq_read_extension, copy_extension);
    case VLP_VALUE_TYPE_KEY_VALUE_LIST: return read_list(queue, area, value, wpk_ipq_read_keyvaluepair, copy_key_value);
    case VLP_VALUE_TYPE_U32_PAIR_LIST: return read_list(queue, area, value, wpk_ipq_read_u32_pair, copy_pair);
    case VLP_VALUE_TYPE_LED_CONFIG_LIST: return read_list(queue, area, value, wpk_ipq_read_led_conf, copy_led);
    case VLP_VALUE_TYPE_REGION_GROUP_LIST:
      return read_list(queue, area, value, wpk_ipq_read_region_group_conf, copy_region_group);
    case VLP_VALUE_TYPE_KEY_VALUE_PAIRS: return read_pairs(queue, area, value);
    default: return kFailed;
  }
}

// The values of a response or notification, by the definition of its message id.
int parse_response(wpk_ipq_t* queue, Area& area, vlp_package_t* package) {
  vlp_response_definition_t definition{};
  vlp_response_definition(queue->header.message_id, &definition);
  // The value records are taken first, so they sit together at the start of the area and list or
  // array contents land behind them. An id without a definition has 0 values and succeeds with an
  // empty package.
  vlp_value_t* values = area.take<vlp_value_t>(definition.value_count);
  if (!values) return kNoSpace;
  package->value_count = static_cast<int32_t>(definition.value_count);
  package->values = values;
  // Values have no tags to match them by: definition order must equal wire order. The first
  // failure ends the package, and since the count is already set, the values may be read only when
  // the result is 0.
  for (uint32_t i = 0; i < definition.value_count; ++i) {
    values[i] = vlp_value_t{};
    values[i].type = definition.value_types[i];
    if (const int result = read_value(queue, area, values[i]); result != 0) return result;
  }
  return 0;
}

// How a stream decoder reads a column's value.
enum class Column : uint8_t {
  SKIP,  // unknown: type 0, value skipped
  S64,
  U32,
  S32,
  FLOAT,
  BLOB,
  POINT3D,    // from a point3d node
  POINT3D_F,  // from a point3d_f node
  POINT2D,    // from a point2d node
  MARKER,     // value skipped, the column gets the s32 1
  REGION_GROUPS,
  LEDS,
};

// Highest column id in the tables below, reached by the gaze stream. A higher id in a table would
// index past the array during constant evaluation and so not compile, until this is raised.
constexpr uint32_t kMaxColumnId = 44;

struct ColumnGroup {
  Column kind;
  std::initializer_list<uint8_t> ids;
};

struct StreamDecoder {
  uint32_t message_id;
  Column columns[kMaxColumnId + 1]{};
  // Spreads the grouped ids into a table indexed by column id, so the lookup for each column of a
  // sample is a single array access.
  constexpr StreamDecoder(uint32_t id, std::initializer_list<ColumnGroup> groups) : message_id(id) {
    for (const ColumnGroup& group : groups)
      for (const uint8_t column : group.ids) columns[column] = group.kind;
  }
  // Ids come from the wire, so those above 44 are caught here and treated like unlisted ones.
  Column column(uint32_t id) const { return id <= kMaxColumnId ? columns[id] : Column::SKIP; }
};

// A column id has meaning only within its stream: id 5 is a 2D point in message 1280 but a blob in
// 1281. Id 15 is not listed for 1280, so there it is skipped, while in 1288 it is a blob.
constexpr StreamDecoder kStreamDecoders[] = {
    {1280,  // gaze
     {{Column::S64, {1}},
      {Column::POINT3D, {2, 3, 4, 8, 9, 10, 23, 24}},
      {Column::POINT2D, {5, 11, 28}},
      {Column::FLOAT, {6, 12, 41, 43}},
      {Column::U32, {7, 13, 14, 17, 20, 21, 22, 27, 42, 44}}}},
    {1281, {{Column::S64, {1}}, {Column::U32, {2, 3, 4}}, {Column::BLOB, {5}}}},  // eye image
    {1282, {{Column::S64, {1}}, {Column::U32, {2, 3, 4}}, {Column::BLOB, {5}}, {Column::MARKER, {6}}}},  // clean IR
    {1284, {{Column::S64, {1}}, {Column::S32, {2}}}},  // presence
    {1285,  // wearable
     {{Column::S64, {1}},
      {Column::POINT3D_F, {2, 4, 8, 10, 18, 20}},
      {Column::U32, {3, 5, 9, 11, 14, 15, 19, 21}},
      {Column::FLOAT, {6, 7, 12, 13}},
      {Column::POINT2D, {16, 17}}}},
    {1286, {{Column::S64, {1}}, {Column::U32, {2, 3, 4, 5, 6}}, {Column::BLOB, {7}}}},  // diagnostics image
    {1287, {{Column::S64, {1}}, {Column::U32, {2, 3}}}},                                // digital syncport
    {1288,  // image collection
     {{Column::S64, {1}},
      {Column::U32, {2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13}},
      {Column::REGION_GROUPS, {8}},
      {Column::LEDS, {14}},
      {Column::BLOB, {15}}}},
    {6000, {{Column::BLOB, {1}}}},  // custom
};

const StreamDecoder* stream_decoder(uint32_t message_id) {
  for (const StreamDecoder& decoder : kStreamDecoders)
    if (decoder.message_id == message_id) return &decoder;
  return nullptr;
}

// Sets the value's type from the column kind. Kinds that leave the switch by `break` share
// read_value's decoding; the others need a node reader or a result that read_value does not offer
// in that form.
int read_column(wpk_ipq_t* queue, Area& area, Column kind, vlp_value_t& value) {
  auto& v = value.value;
  switch (kind) {
    // The value has to be consumed even though it is dropped, or the next column id would be read
    // from the middle of this one. The column keeps its place in the row with type 0.
    case Column::SKIP: value.type = VLP_VALUE_TYPE_NONE; return ok_or_failed(wpk_ipq_skip_next(queue));
    case Column::MARKER:
      value.type = VLP_VALUE_TYPE_S32;
      v.s32 = 1;
      return ok_or_failed(wpk_ipq_skip_next(queue));
    case Column::S64: value.type = VLP_VALUE_TYPE_S64; break;
    case Column::U32: value.type = VLP_VALUE_TYPE_U32; break;
    case Column::S32: value.type = VLP_VALUE_TYPE_S32; break;
    case Column::FLOAT: value.type = VLP_VALUE_TYPE_FLOAT; break;
    case Column::BLOB: value.type = VLP_VALUE_TYPE_BLOB; break;
    case Column::POINT3D: {
      value.type = VLP_VALUE_TYPE_POINT3D;
      wpk_point3d_t point{};
      if (wpk_ipq_read_point3d(queue, &point) != 0) return kFailed;
      v.point3d = narrowed(point);
      return 0;
    }
    case Column::POINT3D_F: {
      value.type = VLP_VALUE_TYPE_POINT3D;
      // This node already holds floats, so its coordinates are copied without the narrowing that
      // the other point nodes need.
      wpk_point3d_f_t point{};
      if (wpk_ipq_read_point3d_f(queue, &point) != 0) return kFailed;
      v.point3d = {point.x, point.y, point.z};
      return 0;
    }
    case Column::POINT2D: {
      value.type = VLP_VALUE_TYPE_POINT2D;
      wpk_point2d_t point{};
      if (wpk_ipq_read_point2d(queue, &point) != 0) return kFailed;
      v.point2d = {static_cast<float>(point.x), static_cast<float>(point.y)};
      return 0;
    }
    case Column::REGION_GROUPS: value.type = VLP_VALUE_TYPE_REGION_GROUP_LIST; break;
    case Column::LEDS: value.type = VLP_VALUE_TYPE_LED_CONFIG_LIST; break;
  }
  return read_value(queue, area, value);
}

// A stream sample: one row value whose column records follow it in the area.
int parse_sample(wpk_ipq_t* queue, Area& area, vlp_package_t* package) {
  package->stream = vlp_stream_index(queue->header.message_id);
  const StreamDecoder* decoder = stream_decoder(queue->header.message_id);
  uint32_t count = 0;
  // The row node comes before the columns and gives their number. A stream without a decoder fails
  // as a whole, whereas an unknown column in a known stream is only skipped.
  if (!decoder || wpk_ipq_read_xds_row(queue, &count) != 0) return kFailed;
  vlp_value_t* row = area.take<vlp_value_t>(1);
  // Column records are reserved as one block before any value is decoded, so the LED and region
  // group lists inside columns are placed behind them.
  vlp_column_t* columns = row ? area.take<vlp_column_t>(count) : nullptr;
  if (!columns) return kNoSpace;
  *row = vlp_value_t{};
  row->type = VLP_VALUE_TYPE_ROW;
  row->value.row = {count, columns};
  package->value_count = 1;
  package->values = row;
  for (uint32_t i = 0; i < count; ++i) {
    columns[i] = vlp_column_t{};
    if (wpk_ipq_read_xds_column(queue, &columns[i].id) != 0) return kFailed;
    if (const int result = read_column(queue, area, decoder->column(columns[i].id), columns[i].value); result != 0)
      return result;
  }
  return 0;
}

struct Notification {
  uint32_t message_id;
  int32_t code;
  // Whether the payload is decoded through the response definition of the same message id; when
  // false, the payload is left unread and the package has no values.
  bool values;
};

constexpr Notification kNotifications[] = {
    {1040, 1, false}, {1050, 2, false}, {1240, 4, true},  {1250, 5, true},  {1260, 6, true},
    {1270, 7, true},  {1271, 8, false}, {1272, 9, false}, {1410, 10, false}, {1450, 11, true},
    {1640, 12, true}, {3020, 13, false}, {3030, 14, false}, {3110, 15, true}, {1680, 16, true},
    {3220, 17, true}, {3180, 18, true}, {3200, 19, true}, {3210, 20, true}, {3330, 21, true},
};

// An id missing from the table is not an error: the package is returned with notification code 0
// and no values.
int parse_notification(wpk_ipq_t* queue, Area& area, vlp_package_t* package) {
  for (const Notification& notification : kNotifications) {
    if (notification.message_id != queue->header.message_id) continue;
    package->notification = notification.code;
    return notification.values ? parse_response(queue, area, package) : 0;
  }
  return 0;
}

// Gives what follows the last forward slash, or the whole path when there is none.
constexpr const char* base_name(const char* path) {
  const char* name = path;
  for (const char* at = path; *at; ++at)
    if (*at == '/') name = at + 1;
  return name;
}

void log_func(const vlp_parser_t* parser, uint32_t error_word) {
  if (!parser->log) return;
  char text[256];
  const int n = std::snprintf(text, sizeof text, "%s(%i): error \"%s\" (%08x) in function \"%s\"", base_name(__FILE__),
                              3431, "VLP protocol error", error_word, "parse_message");
  // snprintf returns the length the full text needs, so above 255 the text was cut. Such a message
  // is dropped rather than logged in part, as is one that failed to format.
  if (n >= 1 && n <= 255) parser->log(parser->log_user_data, VLP_PARSER_LOG_ERROR, text);
}

}  // namespace

// Places the parser at the start of the caller's memory and uses all bytes after VLP_PARSER_SIZE
// as the values area. The caller keeps ownership and must keep the memory alive while the parser
// is used. `*out` is written only on success.
int vlp_parser_create(vlp_parser_t** out, void* memory, size_t size, vlp_parser_log_func_t log, void* log_user_data,
                      wpk_alloc_func_t alloc, wpk_free_func_t free, void* hook_user_data) {
  if (!out || !memory || size < VLP_PARSER_SIZE) return kFailed;
  auto* parser = static_cast<vlp_parser_t*>(memory);
  if (wpk_ipq_init(&parser->queue, VLP_PARSER_MAX_PAYLOAD) != 0) return kFailed;
  // The hooks count only as a pair; with just one of them given, the queue keeps its default
  // allocator.
  if (alloc && free && wpk_ipq_set_allocator(&parser->queue, alloc, free, hook_user_data) != 0) {
    wpk_ipq_release(&parser->queue);
    return kFailed;
  }
  parser->values_area = static_cast<uint8_t*>(memory) + VLP_PARSER_SIZE;
  parser->values_area_size = size - VLP_PARSER_SIZE;
  parser->data_pending = 0;
  parser->package_held = 0;
  parser->log = log;
  parser->log_user_data = log_user_data;
  *out = parser;
  return 0;
}

// Releases what the queue holds but not the memory given to vlp_parser_create, which remains the
// caller's to free.
int vlp_parser_destroy(vlp_parser_t* parser) {
  if (!parser) return kFailed;
  parser->package_held = 0;
  return wpk_ipq_release(&parser->queue) == 0 ? 0 : kFailed;
}

int vlp_parser_add_data(vlp_parser_t* parser, const void* data, size_t length) {
  // Refuses new data until vlp_parser_parse has reported that it needs more, so at most one added
  // block is outstanding. The length limit exists because the queue takes a 32-bit length.
  if (!parser || !data || length == 0 || length > std::numeric_limits<uint32_t>::max() || parser->data_pending)
    return kFailed;
  wpk_ipq_append(&parser->queue, data, static_cast<uint32_t>(length));
  parser->data_pending = 1;
  return 0;
}

int vlp_parser_parse(vlp_parser_t* parser, vlp_package_t* out) {
  if (!parser || !out) return kFailed;
  // The previous package is released only now, not when it was returned, because its texts and
  // blobs may still point into its payload. If the release fails, the flag stays set and the next
  // call tries again.
  if (parser->package_held) {
    if (wpk_ipq_release(&parser->queue) != 0) return kFailed;
    parser->package_held = 0;
  }
  *out = vlp_package_t{};
  // Gives a non-null pointer even for packages that carry no values.
  out->values = reinterpret_cast<const vlp_value_t*>(parser->values_area);
  wpk_ipq_t* queue = &parser->queue;
  switch (wpk_ipq_process(queue)) {
    case WPK_IPQ_NEED_DATA:
      // The queue has used up the added block, so vlp_parser_add_data may be called again. No
      // package is held in this case.
      parser->data_pending = 0;
      return VLP_PARSER_ERROR_NEED_MORE_DATA;
    case WPK_IPQ_READY: parser->package_held = 1; break;
    // Marked as held after a failure too, so that the next call releases the queue before
    // processing goes on.
    default: parser->package_held = 1; return kFailed;
  }
  out->transaction_id = queue->header.transaction_id;
  out->kind = vlp_package_kind_from_type(queue->header.package_type);
  // An error package is not decoded further. The transaction id and kind are already filled in, so
  // the caller can still tell which request failed.
  if (queue->header.error != 0) {
    log_func(parser, queue->header.error);
    return vlp_parser_error_from_protocol_error(queue->header.error);
  }
  // Starts again at offset 0, overwriting the values of the package before.
  Area area{parser->values_area, parser->values_area_size, 0};
  switch (out->kind) {
    case VLP_PACKAGE_KIND_R: return parse_response(queue, area, out);
    case VLP_PACKAGE_KIND_N: return parse_notification(queue, area, out);
    case VLP_PACKAGE_KIND_S: return parse_sample(queue, area, out);
    // Request packages, kinds L and C, and unknown type letters have no decoder here.
    default: return kFailed;
  }
}

// Several words share a result: 0x20000407, 0x20000502 and the range 0x20000511 to 0x20000514 all
// give 11. The numbering goes from 0x20000509 straight to 0x20000510, so 0x2000050A ends in the
// default.
int vlp_parser_error_from_protocol_error(uint32_t error_word) {
  if (error_word >= 0x20000511 && error_word <= 0x20000514) return 11;
  switch (error_word) {
    case 0: return 0;
    case 0x20000402: return 7;
    case 0x2000040A: return 8;
    case 0x20000407: return 11;
    case 0x20000500: return 9;
    case 0x20000501: return 10;
    case 0x20000502: return 11;
    case 0x20000503: return 12;
    case 0x20000504: return 13;
    case 0x20000505: return 14;
    case 0x20000506: return 15;
    case 0x20000507: return 16;
    case 0x20000508: return 17;
    case 0x20000509: return 18;
    case 0x20000510: return 19;
    case 0x20000515: return 20;
    case 0x20000516: return 21;
    default: return kFailed;
  }
}

namespace {

size_t timesync_request(uint32_t kind, uint32_t sequence, void* buffer, size_t size) {
  if (!buffer || size < VLP_TIMESYNC_PACKET_SIZE) return 0;
  auto* bytes = static_cast<uint8_t*>(buffer);
  // Clears the whole packet first, so everything after the two words is sent as zeros and not as
  // old buffer contents.
  std::memset(bytes, 0, VLP_TIMESYNC_PACKET_SIZE);
  // Kind goes at offset 0 and sequence at offset 4, in the machine's own byte order; memcpy lets
  // the buffer have any alignment. vlp_timesync_parse reads the same offsets.
  std::memcpy(bytes, &kind, 4);
  std::memcpy(bytes + 4, &sequence, 4);
  return VLP_TIMESYNC_PACKET_SIZE;
}

}  // namespace

size_t vlp_timesync_timestamp(uint32_t sequence, void* buffer, size_t size) {
  return timesync_request(VLP_TIMESYNC_TIMESTAMP, sequence, buffer, size);
}

size_t vlp_timesync_version(uint32_t sequence, void* buffer, size_t size) {
  return timesync_request(VLP_TIMESYNC_VERSION, sequence, buffer, size);
}

int vlp_timesync_parse(const void* data, size_t length, vlp_timesync_packet_t* out) {
  if (!data || !out) return VLP_PARSER_ERROR_TIMESYNC_MISSING;
  // The length must match exactly, so a longer buffer is refused as well as a short one.
  if (length != VLP_TIMESYNC_PACKET_SIZE) return VLP_PARSER_ERROR_TIMESYNC_INVALID;
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint32_t kind = 0;
  std::memcpy(&kind, bytes, 4);
  // Checked on a local copy, so a packet of another kind leaves `out` untouched.
  if (kind != VLP_TIMESYNC_TIMESTAMP && kind != VLP_TIMESYNC_VERSION) return VLP_PARSER_ERROR_TIMESYNC_INVALID;
  out->kind = kind;
  std::memcpy(&out->sequence, bytes + 4, 4);
  // Bytes 8 to 15 hold either a timestamp or, in the first four, a version. Only the fields of the
  // received kind are written, so callers must look at `kind` before reading them.
  if (kind == VLP_TIMESYNC_TIMESTAMP) {
    std::memcpy(&out->timestamp.seconds, bytes + 8, 4);
    std::memcpy(&out->timestamp.microseconds, bytes + 12, 4);
  } else {
    // Copies exactly four bytes and adds no terminator.
    std::memcpy(out->version, bytes + 8, 4);
  }
  return 0;
}
