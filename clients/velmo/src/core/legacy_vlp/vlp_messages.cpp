/*
 * Builds the request packages sent to the tracker and tells which values each answer should carry,
 * both from the one table kMessages. A public builder wraps its arguments as Arg values and calls
 * build with a fixed message id; build finds the table row, has write_field write each field into
 * the caller's buffer, adds the header and returns the total length, or 0 on failure.
 * vlp_response_definition reads the response half of the same rows. Small lookups translate
 * package types, stream indexes and list element sizes. Nothing is kept between calls.
 */
#include "clients/velmo/src/core/legacy_vlp/vlp_messages.h"

#include <initializer_list>

namespace {

// How a request argument goes on the wire.
enum class Field : uint8_t {
  // The kind fixes both the wire format and the Arg member that write_field reads, so a row in the
  // table and the builder that uses it must agree on kind and order.
  U32,
  S32,
  F16,         // float as fixed16x16
  F22,         // float widened to double, as fixed22x42
  STRING,
  BLOB,
  U32_ARRAY,
  POINT3D,     // point3d node of three fixed22x42
  U32_PAIR,    // u32_pair node
  STREAM,      // u32: the message id of a stream index
  LIST_12345,  // an empty list holding 12345; takes no argument
};

// One value expected in an answer: its id and the type it must have. The order in a row is the
// order of the values.
struct ResponseValue {
  uint32_t id;
  vlp_value_type_t type;
};

// Rows 1031, 1081 and 1440 use all four. A row with five fields would not compile, because the
// constant evaluation of the table rejects a write past the array.
constexpr uint32_t kMaxFields = 4;

// One message: its request fields in wire order and its response values.
struct Message {
  uint32_t id;
  Field fields[kMaxFields]{};
  uint32_t field_count = 0;
  // Row 1400 lists eight values, so VLP_MAX_RESPONSE_VALUES cannot be less than 8.
  ResponseValue values[VLP_MAX_RESPONSE_VALUES]{};
  uint32_t value_count = 0;
  // Copies the two lists into the fixed arrays and counts them on the way, so the counts cannot
  // drift from what a row lists.
  constexpr Message(uint32_t message_id, std::initializer_list<Field> request, std::initializer_list<ResponseValue> response)
      : id(message_id) {
    for (const Field field : request) fields[field_count++] = field;
    for (const ResponseValue value : response) values[value_count++] = value;
  }
};

using F = Field;
// These short names are response types. In the table a plain U32 stands in the response list,
// while F::U32 is a request field; the two are different enums.
constexpr vlp_value_type_t U32 = VLP_VALUE_TYPE_U32;
constexpr vlp_value_type_t P3 = VLP_VALUE_TYPE_POINT3D;
constexpr vlp_value_type_t TEXT = VLP_VALUE_TYPE_STRING;

// The request catalogue, then the messages the tracker sends on its own.
constexpr Message kMessages[] = {
    {1000, {F::U32_ARRAY}, {{0, U32}}},
    {1010, {}, {}},
    {1011, {F::U32}, {}},
    {1020, {}, {}},
    {1030, {F::F22, F::F22, F::U32}, {}},
    {1031, {F::F22, F::F22, F::F22, F::U32}, {}},
    {1032, {F::F22, F::F22, F::U32}, {{52, U32}}},
    {1060, {}, {}},
    {1070, {}, {}},
    {1071, {}, {{52, U32}}},
    {1080, {F::F22, F::F22, F::U32}, {}},
    {1081, {F::F22, F::F22, F::F22, F::U32}, {}},
    {1100, {}, {{2, VLP_VALUE_TYPE_BLOB}}},
    {1110, {F::BLOB}, {}},
    {1200, {}, {{3, VLP_VALUE_TYPE_STREAM_TYPE_LIST}}},
    {1210, {F::STREAM}, {{4, VLP_VALUE_TYPE_STREAM_COLUMN_LIST}}},
    {1220, {F::STREAM, F::U32_ARRAY}, {}},
    {1230, {F::STREAM}, {}},
    {1310, {F::STRING}, {{32, VLP_VALUE_TYPE_CONFIG_KEY}}},
    {1330, {}, {{45, VLP_VALUE_TYPE_KEY_VALUE_PAIRS}}},
    {1350, {}, {{51, VLP_VALUE_TYPE_KEY_VALUE_LIST}}},
    {1400, {}, {{6, P3}, {6, P3}, {6, P3}, {6, P3}, {6, P3}, {6, P3}, {6, P3}, {6, P3}}},
    {1420, {}, {{7, TEXT}, {8, TEXT}, {9, TEXT}, {10, TEXT}}},
    {1430, {}, {{14, P3}, {15, P3}, {16, P3}}},
    {1440, {F::POINT3D, F::POINT3D, F::POINT3D, F::LIST_12345}, {}},
    {1460, {}, {{17, U32}}},
    {1470, {F::POINT3D, F::POINT3D}, {}},
    {1480, {}, {{19, P3}, {20, P3}}},
    {1485, {}, {{21, U32}}},
    {1490, {}, {{46, VLP_VALUE_TYPE_KEY_VALUE_PAIRS}}},
    {1500, {F::U32, F::U32}, {}},
    {1510, {F::U32}, {{41, VLP_VALUE_TYPE_BLOB}}},
    {1610, {}, {{23, VLP_VALUE_TYPE_FLOAT}}},
    {1620, {F::F16}, {}},
    {1630, {}, {{24, VLP_VALUE_TYPE_FLOAT_ARRAY}}},
    {1650, {}, {{47, VLP_VALUE_TYPE_U32_PAIR}}},
    {1660, {F::U32_PAIR}, {}},
    {1670, {}, {{48, VLP_VALUE_TYPE_U32_PAIR_LIST}}},
    {1700, {}, {{25, TEXT}}},
    {1710, {F::STRING}, {}},
    {1800, {F::U32}, {}},
    {1810, {}, {{26, VLP_VALUE_TYPE_EXTENSION_LIST}}},
    {1820, {}, {{27, VLP_VALUE_TYPE_EXTENSION_LIST}}},
    {1920, {}, {{40, U32}}},
    {1930, {F::U32}, {}},
    {2010, {}, {{34, TEXT}}},
    {2020, {F::STRING}, {}},
    {2030, {}, {{33, VLP_VALUE_TYPE_STRING_ARRAY}}},
    {2110, {}, {{35, U32}, {36, VLP_VALUE_TYPE_FLOAT}, {37, VLP_VALUE_TYPE_FLOAT}, {38, P3}, {39, P3}}},
    {3000, {}, {}},
    {3010, {}, {}},
    {3040, {}, {}},
    {3050, {}, {}},
    {3100, {F::U32}, {}},
    {3160, {F::U32}, {}},
    {3170, {}, {{50, U32}}},
    {3300, {}, {{55, TEXT}}},
    {3310, {F::STRING}, {}},
    {3320, {}, {{56, VLP_VALUE_TYPE_STRING_ARRAY}}},
    {3360, {F::S32, F::S32}, {}},
    {3361, {F::S32}, {}},
    {5000, {F::BLOB}, {{22, VLP_VALUE_TYPE_BLOB}}},
    // Without a builder.
    {1090, {}, {{1, VLP_VALUE_TYPE_UNDECODABLE}}},
    {1450, {}, {{14, P3}, {15, P3}, {16, P3}}},
    {1640, {}, {{23, VLP_VALUE_TYPE_FLOAT}}},
    {1680, {}, {{47, VLP_VALUE_TYPE_U32_PAIR}}},
    {3110, {}, {{31, U32}}},
    {3180, {}, {{50, U32}}},
    {3200, {}, {{53, TEXT}}},
    {3210, {}, {{54, TEXT}}},
    {3220, {}, {{49, U32}}},
    {3330, {}, {{55, TEXT}}},
};

// Searches from the top and returns the first match, so a second row with the same id would never
// be found. Unknown ids give null, which build turns into a length of 0 and
// vlp_response_definition into an empty definition.
const Message* message_of(uint32_t id) {
  for (const Message& message : kMessages)
    if (message.id == id) return &message;
  return nullptr;
}

// Entry i belongs to stream index i + 1. The ids are not in ascending order: index 7 is 1290,
// index 8 is 6000 and index 9 goes back to 1286. The two stream lookups below repeat the length
// 11, so a new entry means changing them as well.
constexpr uint32_t kStreamMessageIds[] = {1280, 1281, 1282, 1283, 1284, 1285, 1290, 6000, 1286, 1287, 1288};

// One request argument; the message's field kind says which member is meant.
union Arg {
  // Serves the U32 field and also STREAM, where it holds a stream index that is translated only
  // when written.
  uint32_t u32;
  int32_t s32;
  float f;
  const char* text;
  struct {
    const void* data;
    uint32_t n;
  } bytes;
  struct {
    const uint32_t* values;
    uint32_t n;
  } array;
  const vlp_point3d_t* point;
  vlp_u32_pair_t pair;
};

// Each of these helpers sets one union member. The compiler does not check that it is the one the
// field kind reads, so a builder must pick the helper that fits its table row: u for U32 and
// STREAM, f for both F16 and F22.
Arg u(uint32_t value) { return Arg{.u32 = value}; }
Arg s(int32_t value) { return Arg{.s32 = value}; }
Arg f(float value) { return Arg{.f = value}; }
Arg text(const char* value) { return Arg{.text = value}; }
Arg bytes(const void* data, uint32_t n) { return Arg{.bytes = {data, n}}; }
Arg array(const uint32_t* values, uint32_t n) { return Arg{.array = {values, n}}; }
Arg point(const vlp_point3d_t* value) { return Arg{.point = value}; }
Arg pair(uint32_t first, uint32_t second) { return Arg{.pair = {first, second}}; }
// Passed along with LIST_12345, which reads no argument.
const Arg none{};

// Appends one argument to the queue in the format of its field kind. 0 means success; any other
// result makes build give up on the request.
int write_field(wpk_opq_t* queue, Field field, const Arg& arg) {
  switch (field) {
    case Field::U32: return wpk_opq_write_u32(queue, arg.u32);
    case Field::S32: return wpk_opq_write_s32(queue, arg.s32);
    case Field::F16: return wpk_opq_write_f16x16(queue, arg.f);
    case Field::F22: return wpk_opq_write_f22x42(queue, static_cast<double>(arg.f));
    case Field::STRING: return wpk_opq_write_string(queue, arg.text);
    case Field::BLOB:
      // A request announcing bytes it does not carry would be sent as if whole.
      if (!arg.bytes.data && arg.bytes.n) return -1;
      return wpk_opq_write_blob(queue, arg.bytes.data, arg.bytes.n);
    case Field::U32_ARRAY: return wpk_opq_write_u32_arr(queue, arg.array.values, arg.array.n);
    case Field::POINT3D: {
      // A missing point fails the request, since its coordinates are read on the next line.
      if (!arg.point) return -1;
      const wpk_point3d_t widened{arg.point->x, arg.point->y, arg.point->z};
      return wpk_opq_write_point3d(queue, &widened);
    }
    case Field::U32_PAIR: {
      const wpk_u32_pair_t wire{arg.pair.first, arg.pair.second};
      return wpk_opq_write_u32_pair(queue, &wire);
    }
    // The wire carries the message id, not the index: index 3 is written as 1282. An index outside
    // 1 to 11 is written as 0 and does not fail here.
    case Field::STREAM: return wpk_opq_write_u32(queue, vlp_stream_message_id(arg.u32));
    case Field::LIST_12345: return wpk_opq_write_list(queue, 0, 12345);
  }
  // Reached only for a value that is not one of the enumerators.
  return -1;
}

// Builds the request of message `id` from `args` (one per field, in order).
uint32_t build(uint32_t id, int32_t tid, std::initializer_list<Arg> args, void* buffer, int32_t size,
               vlp_response_definition_t* def = nullptr) {
  // The steps run in a fixed order: look up the row, set up the queue, write the fields, then
  // write the header, which needs the finished payload length. Each failure returns 0, and by then
  // the buffer may already hold part of a request, so its content counts only when the result is
  // not 0.
  const Message* message = message_of(id);
  wpk_opq_t queue;
  // A negative size must be refused before the cast, which would turn -1 into 4294967295 and make
  // the buffer look huge.
  if (!message || !buffer || size < 0 || wpk_opq_init(&queue, buffer, static_cast<uint32_t>(size)) != 0) return 0;
  // Stays 0 for a message without fields; such a request is the header alone.
  uint32_t payload_length = 0;
  if (message->field_count > 0) {
    const Arg* arg = args.begin();
    for (uint32_t i = 0; i < message->field_count; ++i) {
      // LIST_12345 takes no entry from args. Message 1440 therefore has four fields but gets three
      // arguments, while in the other rows the two counts are equal.
      const bool takes_argument = message->fields[i] != Field::LIST_12345;
      if (write_field(&queue, message->fields[i], takes_argument && arg != args.end() ? *arg : none) != 0) return 0;
      if (takes_argument) ++arg;
    }
    if (wpk_opq_payload_len(&queue, &payload_length) != 0) return 0;
  }
  // The package carries the transaction id and message id given by the caller, and the payload
  // length measured above.
  const wpk_header_t header{VLP_PACKAGE_TYPE_REQUEST, static_cast<uint32_t>(tid), 0, id, 0, payload_length};
  if (wpk_opq_write_header(&queue, &header) != 0) return 0;
  // The definition is filled only once the request is complete, so after a failure it still holds
  // whatever the caller had in it.
  if (def) vlp_response_definition(id, def);
  // The number of bytes to send, header included.
  return WPK_HEADER_SIZE + payload_length;
}

}  // namespace

// The package type is a character code, so 'S', which is 83, gives VLP_PACKAGE_KIND_S. The match
// is exact: a lower-case letter or any other number is UNKNOWN.
uint32_t vlp_package_kind_from_type(uint32_t package_type) {
  switch (package_type) {
    case 'Q': return VLP_PACKAGE_KIND_Q;
    case 'R': return VLP_PACKAGE_KIND_R;
    case 'S': return VLP_PACKAGE_KIND_S;
    case 'L': return VLP_PACKAGE_KIND_L;
    case 'C': return VLP_PACKAGE_KIND_C;
    case 'N': return VLP_PACKAGE_KIND_N;
    default: return VLP_PACKAGE_KIND_UNKNOWN;
  }
}

// Stream indexes start at 1, hence the shift by one: index 1 gives 1280 and index 11 gives 1288.
// Index 0 and anything from 12 up give 0, which is not the id of a stream.
uint32_t vlp_stream_message_id(uint32_t stream_index) {
  return stream_index >= 1 && stream_index <= 11 ? kStreamMessageIds[stream_index - 1] : 0;
}

// The reverse of vlp_stream_message_id: 6000 gives 8. Since indexes start at 1, a result of 0 can
// only mean that the id belongs to no stream.
uint32_t vlp_stream_index(uint32_t message_id) {
  for (uint32_t i = 0; i < 11; ++i)
    if (kStreamMessageIds[i] == message_id) return i + 1;
  return 0;
}

// The size of one element in a decoded list, by value type. Both key-value types share one element
// struct. The result is 0 for types not named here, string and float arrays among them, so a
// caller must check for 0 before using it as a stride.
size_t vlp_list_element_size(uint32_t value_type) {
  switch (value_type) {
    case VLP_VALUE_TYPE_STREAM_TYPE_LIST: return sizeof(vlp_stream_type_t);
    case VLP_VALUE_TYPE_STREAM_COLUMN_LIST: return sizeof(vlp_stream_column_t);
    case VLP_VALUE_TYPE_EXTENSION_LIST: return sizeof(vlp_extension_t);
    case VLP_VALUE_TYPE_KEY_VALUE_PAIRS:
    case VLP_VALUE_TYPE_KEY_VALUE_LIST: return sizeof(vlp_key_value_t);
    case VLP_VALUE_TYPE_U32_PAIR_LIST: return sizeof(vlp_u32_pair_t);
    case VLP_VALUE_TYPE_LED_CONFIG_LIST: return sizeof(vlp_led_config_t);
    case VLP_VALUE_TYPE_REGION_GROUP_LIST: return sizeof(vlp_region_group_t);
    default: return 0;
  }
}

// Tells what the answer to a message should contain. An unknown id and a message whose answer has
// no values both give a count of 0, so the two cannot be told apart here. Entries past value_count
// are left as they were, and out must not be null.
void vlp_response_definition(uint32_t message_id, vlp_response_definition_t* out) {
  const Message* message = message_of(message_id);
  out->value_count = message ? message->value_count : 0;
  for (uint32_t i = 0; i < out->value_count; ++i) {
    out->value_ids[i] = message->values[i].id;
    out->value_types[i] = message->values[i].type;
  }
}

// clang-format off
uint32_t vlp_upgrade_channel_protocol(int32_t tid, const uint32_t* versions, uint32_t count, void* buffer, int32_t size, vlp_def_t* def) { return build(1000, tid, {array(versions, count)}, buffer, size, def); }
// With no fields in its row, this request is just the header, and the length returned on success
// is WPK_HEADER_SIZE.
uint32_t vlp_calibration_start(int32_t tid, void* buffer, int32_t size) { return build(1010, tid, {}, buffer, size); }
uint32_t vlp_calibration_start_enabled_eye(int32_t tid, uint32_t eye, void* buffer, int32_t size) { return build(1011, tid, {u(eye)}, buffer, size); }
uint32_t vlp_calibration_stop(int32_t tid, void* buffer, int32_t size) { return build(1020, tid, {}, buffer, size); }
// The coordinates are widened to double and written as fixed22x42, and the eye follows as a plain
// u32. The order of the arguments must stay that of row 1030.
uint32_t vlp_calibration_add_point(int32_t tid, float x, float y, uint32_t eye, void* buffer, int32_t size) { return build(1030, tid, {f(x), f(y), u(eye)}, buffer, size); }
uint32_t vlp_calibration_add_point_3d(int32_t tid, float x, float y, float z, uint32_t eye, void* buffer, int32_t size) { return build(1031, tid, {f(x), f(y), f(z), u(eye)}, buffer, size); }
// Takes the same arguments as message 1030, but its answer carries a u32 with id 52. There is no
// def parameter, so a caller that wants the definition has to ask vlp_response_definition for
// 1032.
uint32_t vlp_calibration_add_point_per_eye(int32_t tid, float x, float y, uint32_t eye, void* buffer, int32_t size) { return build(1032, tid, {f(x), f(y), u(eye)}, buffer, size); }
uint32_t vlp_calibration_clear(int32_t tid, void* buffer, int32_t size) { return build(1060, tid, {}, buffer, size); }
uint32_t vlp_calibration_calculate_and_set(int32_t tid, void* buffer, int32_t size) { return build(1070, tid, {}, buffer, size); }
// Like 1032, this answer has a u32 with id 52, and its definition has to be fetched separately.
uint32_t vlp_calibration_calculate_and_set_per_eye(int32_t tid, void* buffer, int32_t size) { return build(1071, tid, {}, buffer, size); }
uint32_t vlp_calibration_remove_point(int32_t tid, float x, float y, uint32_t eye, void* buffer, int32_t size) { return build(1080, tid, {f(x), f(y), u(eye)}, buffer, size); }
uint32_t vlp_calibration_remove_point_3d(int32_t tid, float x, float y, float z, uint32_t eye, void* buffer, int32_t size) { return build(1081, tid, {f(x), f(y), f(z), u(eye)}, buffer, size); }
uint32_t vlp_calibration_get_data(int32_t tid, void* buffer, int32_t size, vlp_def_t* def) { return build(1100, tid, {}, buffer, size, def); }
// Null data with a length above 0 gives 0, and no request is built.
uint32_t vlp_calibration_set_data(int32_t tid, const void* data, uint32_t length, void* buffer, int32_t size) { return build(1110, tid, {bytes(data, length)}, buffer, size); }
uint32_t vlp_xds_enumerate_stream_types(int32_t tid, void* buffer, int32_t size, vlp_def_t* def) { return build(1200, tid, {}, buffer, size, def); }
// Takes the stream index, not the message id or the public id; the STREAM field does the
// translation, so index 1 goes out as 1280.
uint32_t vlp_xds_enumerate_stream_type_columns(int32_t tid, uint32_t stream_index, void* buffer, int32_t size, vlp_def_t* def) { return build(1210, tid, {u(stream_index)}, buffer, size, def); }
// The stream comes first and the column ids after it. With index 2 and a count of 0, the payload
// is 1281 followed by an empty array.
uint32_t vlp_xds_subscribe(int32_t tid, uint32_t stream_index, const uint32_t* columns, uint32_t count, void* buffer, int32_t size) { return build(1220, tid, {u(stream_index), array(columns, count)}, buffer, size); }
uint32_t vlp_xds_unsubscribe(int32_t tid, uint32_t stream_index, void* buffer, int32_t size) { return build(1230, tid, {u(stream_index)}, buffer, size); }
// The answer is a single CONFIG_KEY value with id 32, whatever key is asked for.
uint32_t vlp_config_get_key(int32_t tid, const char* key, void* buffer, int32_t size, vlp_def_t* def) { return build(1310, tid, {text(key)}, buffer, size, def); }
uint32_t vlp_config_get_properties(int32_t tid, void* buffer, int32_t size, vlp_def_t* def) { return build(1330, tid, {}, buffer, size, def); }
uint32_t vlp_get_capabilities(int32_t tid, void* buffer, int32_t size, vlp_def_t* def) { return build(1350, tid, {}, buffer, size, def); }
// All eight points of the answer have id 6, so only their position tells them apart.
uint32_t vlp_info_get_head_movement_box(int32_t tid, void* buffer, int32_t size, vlp_def_t* def) { return build(1400, tid, {}, buffer, size, def); }
uint32_t vlp_info_get_unit_information(int32_t tid, void* buffer, int32_t size, vlp_def_t* def) { return build(1420, tid, {}, buffer, size, def); }
uint32_t vlp_xconfig_get(int32_t tid, void* buffer, int32_t size, vlp_def_t* def) { return build(1430, tid, {}, buffer, size, def); }
// Three points are passed, and the table adds the empty list as a fourth field. If one of the
// points is null, the result is 0.
uint32_t vlp_xconfig_set(int32_t tid, const vlp_point3d_t* top_left, const vlp_point3d_t* top_right, const vlp_point3d_t* bottom_left, void* buffer, int32_t size) { return build(1440, tid, {point(top_left), point(top_right), point(bottom_left)}, buffer, size); }
uint32_t vlp_info_xconfig_get_writable(int32_t tid, void* buffer, int32_t size, vlp_def_t* def) { return build(1460, tid, {}, buffer, size, def); }
// Both points are required, as a null one makes the build fail. Reading them back with 1480 gives
// two points with ids 19 and 20.
uint32_t vlp_lens_configuration_set(int32_t tid, const vlp_point3d_t* first, const vlp_point3d_t* second, void* buffer, int32_t size) { return build(1470, tid, {point(first), point(second)}, buffer, size); }
uint32_t vlp_lens_configuration_get(int32_t tid, void* buffer, int32_t size, vlp_def_t* def) { return build(1480, tid, {}, buffer, size, def); }
uint32_t vlp_info_lens_configuration_get_writable(int32_t tid, void* buffer, int32_t size, vlp_def_t* def) { return build(1485, tid, {}, buffer, size, def); }
// This answer and that of 1330 are both KEY_VALUE_PAIRS; the value id, 46 here and 45 there, tells
// them apart.
uint32_t vlp_info_get_status(int32_t tid, void* buffer, int32_t size, vlp_def_t* def) { return build(1490, tid, {}, buffer, size, def); }
uint32_t vlp_diagnostics_dump_images(int32_t tid, uint32_t first, uint32_t second, void* buffer, int32_t size) { return build(1500, tid, {u(first), u(second)}, buffer, size); }
uint32_t vlp_diagnostics_get_diag(int32_t tid, uint32_t value, void* buffer, int32_t size, vlp_def_t* def) { return build(1510, tid, {u(value)}, buffer, size, def); }
uint32_t vlp_framerate_get(int32_t tid, void* buffer, int32_t size, vlp_def_t* def) { return build(1610, tid, {}, buffer, size, def); }
// The only message that uses fixed16x16. The other float arguments go out as fixed22x42, so the
// two field kinds must not be swapped in the table.
uint32_t vlp_framerate_set(int32_t tid, float output_frequency, void* buffer, int32_t size) { return build(1620, tid, {f(output_frequency)}, buffer, size); }
uint32_t vlp_framerate_enumerate(int32_t tid, void* buffer, int32_t size, vlp_def_t* def) { return build(1630, tid, {}, buffer, size, def); }
uint32_t vlp_frequencies_get(int32_t tid, void* buffer, int32_t size, vlp_def_t* def) { return build(1650, tid, {}, buffer, size, def); }
// The pair is sent in the reverse of the parameter order: an output frequency of 60 with a paired
// frequency of 30 goes out as 30, then 60.
uint32_t vlp_frequencies_set(int32_t tid, uint32_t output_frequency, uint32_t paired_frequency, void* buffer, int32_t size) { return build(1660, tid, {pair(paired_frequency, output_frequency)}, buffer, size); }
// The answer is a list of pairs, with elements the size of vlp_u32_pair_t, whereas 1650 answers
// with one pair.
uint32_t vlp_frequencies_enumerate(int32_t tid, void* buffer, int32_t size, vlp_def_t* def) { return build(1670, tid, {}, buffer, size, def); }
uint32_t vlp_name_get(int32_t tid, void* buffer, int32_t size, vlp_def_t* def) { return build(1700, tid, {}, buffer, size, def); }
uint32_t vlp_name_set(int32_t tid, const char* name, void* buffer, int32_t size) { return build(1710, tid, {text(name)}, buffer, size); }
uint32_t vlp_extension_enable(int32_t tid, uint32_t extension, void* buffer, int32_t size) { return build(1800, tid, {u(extension)}, buffer, size); }
uint32_t vlp_extension_enumerate_available(int32_t tid, void* buffer, int32_t size, vlp_def_t* def) { return build(1810, tid, {}, buffer, size, def); }
// Has the same list type as 1810 but value id 27 instead of 26, so the answers to the two requests
// can be told apart.
uint32_t vlp_extension_enumerate_enabled(int32_t tid, void* buffer, int32_t size, vlp_def_t* def) { return build(1820, tid, {}, buffer, size, def); }
uint32_t vlp_lowblinkmode_get(int32_t tid, void* buffer, int32_t size, vlp_def_t* def) { return build(1920, tid, {}, buffer, size, def); }
uint32_t vlp_lowblinkmode_set(int32_t tid, uint32_t mode, void* buffer, int32_t size) { return build(1930, tid, {u(mode)}, buffer, size); }
uint32_t vlp_diode_config_get(int32_t tid, void* buffer, int32_t size, vlp_def_t* def) { return build(2010, tid, {}, buffer, size, def); }
uint32_t vlp_diode_config_set(int32_t tid, const char* mode, void* buffer, int32_t size) { return build(2020, tid, {text(mode)}, buffer, size); }
uint32_t vlp_diode_config_enumerate(int32_t tid, void* buffer, int32_t size, vlp_def_t* def) { return build(2030, tid, {}, buffer, size, def); }
// The answer mixes types: a u32, two floats and two points, with ids 35 to 39 in that order.
uint32_t vlp_geometry_mounting_get(int32_t tid, void* buffer, int32_t size, vlp_def_t* def) { return build(2110, tid, {}, buffer, size, def); }
uint32_t vlp_power_save_activate(int32_t tid, void* buffer, int32_t size) { return build(3000, tid, {}, buffer, size); }
uint32_t vlp_power_save_deactivate(int32_t tid, void* buffer, int32_t size) { return build(3010, tid, {}, buffer, size); }
uint32_t vlp_remote_wake_activate(int32_t tid, void* buffer, int32_t size) { return build(3040, tid, {}, buffer, size); }
uint32_t vlp_remote_wake_deactivate(int32_t tid, void* buffer, int32_t size) { return build(3050, tid, {}, buffer, size); }
// The state is written as the caller gives it; it is not reduced to 0 or 1.
uint32_t vlp_set_tracker_pause_state(int32_t tid, uint32_t paused, void* buffer, int32_t size) { return build(3100, tid, {u(paused)}, buffer, size); }
uint32_t vlp_combined_gaze_eye_selection_set(int32_t tid, uint32_t eye, void* buffer, int32_t size) { return build(3160, tid, {u(eye)}, buffer, size); }
uint32_t vlp_combined_gaze_eye_selection_get(int32_t tid, void* buffer, int32_t size, vlp_def_t* def) { return build(3170, tid, {}, buffer, size, def); }
uint32_t vlp_face_type_get(int32_t tid, void* buffer, int32_t size, vlp_def_t* def) { return build(3300, tid, {}, buffer, size, def); }
uint32_t vlp_face_type_set(int32_t tid, const char* face_type, void* buffer, int32_t size) { return build(3310, tid, {text(face_type)}, buffer, size); }
uint32_t vlp_face_type_enumerate(int32_t tid, void* buffer, int32_t size, vlp_def_t* def) { return build(3320, tid, {}, buffer, size, def); }
// Both numbers are signed on the wire, so they need s and not u; negative values are passed
// through.
uint32_t vlp_force_frame_sequence(int32_t tid, int32_t first, int32_t second, void* buffer, int32_t size) { return build(3360, tid, {s(first), s(second)}, buffer, size); }
uint32_t vlp_set_algo_box_mode(int32_t tid, int32_t mode, void* buffer, int32_t size) { return build(3361, tid, {s(mode)}, buffer, size); }
// Carries bytes that are not interpreted here, as a blob in the request and as a blob with id 22
// in the answer. As with 1110, null data is accepted only with a length of 0.
uint32_t vlp_custom_command(int32_t tid, const void* data, uint32_t length, void* buffer, int32_t size, vlp_def_t* def) { return build(5000, tid, {bytes(data, length)}, buffer, size, def); }
// clang-format on
