/*
 * Encodes, decodes and skips nodes, each a prolog field giving an id and a child count, followed
 * by that many fields or nodes. Fixed kinds list their children once, and encode_node and
 * decode_node run that list with a writing or a reading visitor, so both directions keep the same
 * order. Lists, rows, columns and configuration keys are handled by hand, because their counts
 * vary or their callers supply some of the children. The skip functions walk nodes of any kind by
 * tag and count, down to a nesting limit. A failure part way leaves what was already written or
 * consumed, so the caller should give up the payload then.
 */
#include "wpk/tree.h"

namespace {

// Each fixed node kind: its prolog word and its children in wire order, given
// once to a visitor that either encodes or decodes them.
template <class R>
struct Node;

// Points of two or three coordinates, of either precision.
template <int Dimensions, uint16_t Id>
struct PointNode {
  // The count covers direct children only: a nested node or an array is one child, however many
  // values it holds. It must match the visitor calls below, since decode_node compares the whole
  // word.
  static constexpr uint32_t word = wpk_prolog_word(Dimensions, Id);
  template <class V, class T>
  static void children(V& v, T& n) {
    v(n.x);
    v(n.y);
    // Must be `if constexpr`, so that a record without a z still compiles.
    if constexpr (Dimensions == 3) v(n.z);
  }
};

// T is a const record when encoding and a plain one when decoding, so one list serves both. The
// order of the calls is the wire format: two children of the same type, if swapped, would still
// pass the tag checks and land in the wrong members.
template <>
struct Node<wpk_u32_pair_t> {
  static constexpr uint32_t word = wpk_prolog_word(2, WPK_NODE_U32_PAIR);
  template <class V, class T>
  static void children(V& v, T& n) {
    v(n.first);
    v(n.second);
  }
};

// The point kinds share one child list. The id tells them apart on the wire, and the type of the
// coordinates picks the field format.
template <>
struct Node<wpk_point2d_t> : PointNode<2, WPK_NODE_POINT2D> {};

template <>
struct Node<wpk_point3d_t> : PointNode<3, WPK_NODE_POINT3D> {};

template <>
struct Node<wpk_point2d_f_t> : PointNode<2, WPK_NODE_POINT2D_F> {};

template <>
struct Node<wpk_point3d_f_t> : PointNode<3, WPK_NODE_POINT3D_F> {};

template <>
struct Node<wpk_xds_sttype_t> {
  static constexpr uint32_t word = wpk_prolog_word(4, WPK_NODE_XDS_STTYPE);
  template <class V, class T>
  static void children(V& v, T& n) {
    v(n.id);
    v(n.first_text);
    v(n.second_text);
    v(n.value);
  }
};

template <>
struct Node<wpk_xds_stcol_t> {
  static constexpr uint32_t word = wpk_prolog_word(5, WPK_NODE_XDS_STCOL);
  template <class V, class T>
  static void children(V& v, T& n) {
    v(n.id);
    v(n.first_text);
    v(n.second_text);
    v(n.first_value);
    v(n.second_value);
  }
};

template <>
struct Node<wpk_extension_t> {
  static constexpr uint32_t word = wpk_prolog_word(4, WPK_NODE_EXTENSION);
  template <class V, class T>
  static void children(V& v, T& n) {
    v(n.first);
    v(n.second);
    v(n.text);
    v(n.third);
  }
};

template <>
struct Node<wpk_keyvaluepair_t> {
  static constexpr uint32_t word = wpk_prolog_word(2, WPK_NODE_KEYVALUEPAIR);
  template <class V, class T>
  static void children(V& v, T& n) {
    v(n.key);
    v(n.value);
  }
};

template <>
struct Node<wpk_led_conf_t> {
  static constexpr uint32_t word = wpk_prolog_word(4, WPK_NODE_LED_CONF);
  template <class V, class T>
  static void children(V& v, T& n) {
    // The loop has to supply three children, which with the level make the four in the prolog.
    for (auto& value : n.values) v(value);
    v(n.level);
  }
};

template <>
struct Node<wpk_region_group_conf_t> {
  static constexpr uint32_t word = wpk_prolog_word(9, WPK_NODE_REGION_GROUP_CONF);
  template <class V, class T>
  static void children(V& v, T& n) {
    v(n.first);
    v(n.second);
    v(n.third);
    // Three children come before this loop, so it has to supply the other six of nine.
    for (auto& value : n.rest) v(value);
  }
};

template <>
struct Node<wpk_camera_mapping_t> {
  static constexpr uint32_t word = wpk_prolog_word(26, WPK_NODE_CAMERA_MAPPING);
  template <class V, class T>
  static void children(V& v, T& n) {
    v(n.first);
    v(n.second);
    v(n.third);
    v(n.first_point);
    // Of the 26 children eight are visited singly, with each point and the array counting as one,
    // so these two loops must supply 18 between them.
    for (auto& value : n.values) v(value);
    for (auto& value : n.integers) v(value);
    // The array goes through its own visitor method because it needs the record's count and the
    // capacity as a bound.
    v.array(n.array, n.array_count, WPK_CAMERA_MAPPING_ARRAY_CAPACITY);
    v(n.second_point);
    v(n.third_point);
    v(n.last);
  }
};

template <>
struct Node<wpk_calib_stim_point_t> {
  static constexpr uint32_t word = wpk_prolog_word(7, WPK_NODE_CALIB_STIM_POINT);
  template <class V, class T>
  static void children(V& v, T& n) {
    // The point is a nested node with a prolog of its own, yet it counts as one of the seven
    // children.
    v(n.point);
    v(n.first);
    v(n.second);
    v(n.third);
    v(n.fourth);
    v(n.fifth);
    v(n.sixth);
  }
};

template <>
struct Node<wpk_log_entry_t> {
  static constexpr uint32_t word = wpk_prolog_word(2, WPK_NODE_LOG_ENTRY);
  template <class V, class T>
  static void children(V& v, T& n) {
    v(n.time);
    v(n.text);
  }
};

// Declared ahead because the visitors call these for nested nodes, while these in turn create the
// visitors.
template <class R>
int encode_node(sbuff_t* buffer, const R& node);
template <class R>
int decode_node(sbuff_t* buffer, R& node);

// Writes every child, remembering whether any failed.
struct Encoder {
  sbuff_t* buffer;
  // Results are 0 or -1, so OR-ing them keeps -1 once any child has failed.
  int result;
  // The C++ type of a member chooses its tag, so changing a member's type in a record changes the
  // wire format.
  void operator()(int32_t value) { result |= field_encode_s32(buffer, value); }
  void operator()(uint32_t value) { result |= field_encode_u32(buffer, value); }
  void operator()(int64_t value) { result |= field_encode_s64(buffer, value); }
  void operator()(float value) { result |= field_encode_fixed16x16(buffer, value); }
  void operator()(double value) { result |= field_encode_fixed22x42(buffer, value); }
  void operator()(const char* text) { result |= field_encode_string(buffer, text); }
  // Taken for types without an overload above, which must be records with a Node specialisation;
  // any other type fails to compile.
  template <class R>
  void operator()(const R& node) {
    result |= encode_node(buffer, node);
  }
  void array(const double* values, uint32_t count, uint32_t capacity) {
    // Never read past the record's array, whatever count the caller left there.
    result |= field_encode_fixed22x42_vector(buffer, values, count < capacity ? count : capacity);
  }
};

// Reads every child into the record, going on after one failed.
struct Decoder {
  sbuff_t* buffer;
  // After a failure the later members may hold unrelated or unchanged values, so a record is
  // usable only when this is still 0.
  int result;
  void operator()(int32_t& value) { result |= field_decode_s32(buffer, &value); }
  void operator()(uint32_t& value) { result |= field_decode_u32(buffer, &value); }
  void operator()(int64_t& value) { result |= field_decode_s64(buffer, &value); }
  void operator()(float& value) { result |= field_decode_fixed16x16(buffer, &value); }
  void operator()(double& value) { result |= field_decode_fixed22x42(buffer, &value); }
  void operator()(const char*& text) { result |= field_decode_string(buffer, &text); }
  template <class R>
  void operator()(R& node) {
    result |= decode_node(buffer, node);
  }
  void array(double* values, uint32_t& count, uint32_t capacity) {
    result |= field_decode_fixed22x42_vector(buffer, values, &count, capacity);
  }
};

template <class R>
int encode_node(sbuff_t* buffer, const R& node) {
  // The prolog's result seeds the visitor's, so a prolog that did not fit makes the whole node
  // fail even if smaller children fit after it.
  Encoder encoder{buffer, field_encode_prolog(buffer, Node<R>::word)};
  Node<R>::children(encoder, node);
  return encoder.result;
}

// A prolog that fails or is not the kind's whole word fails at once.
template <class R>
int decode_node(sbuff_t* buffer, R& node) {
  uint32_t word = 0;
  // Comparing the whole word rejects a known id with a different child count, so the fixed child
  // list never reads too few or too many. The prolog is consumed even when it does not match.
  if (field_decode_prolog(buffer, &word) != 0 || word != Node<R>::word) return -1;
  Decoder decoder{buffer, 0};
  Node<R>::children(decoder, node);
  return decoder.result;
}

// A prolog whose id (bits 0 to 15) is the expected one; the count is the word's.
int decode_prolog_id(sbuff_t* buffer, uint16_t id, uint32_t* word) {
  // For kinds whose child count varies: only the id is checked, and the caller takes the count
  // from the word.
  if (field_decode_prolog(buffer, word) != 0) return -1;
  return wpk_prolog_id(*word) == id ? 0 : -1;
}

// Declared ahead because skip_next and skip_children call each other.
int skip_children(sbuff_t* buffer, uint32_t word, int level);

// The next field or node; `level` is the number of nodes around it.
int skip_next(sbuff_t* buffer, int level) {
  uint8_t tag = 0;
  uint32_t length = 0;
  // Reads the header directly, since any tag is acceptable here and field_decode_header would want
  // an expected one.
  if (sbuff_read_u8(buffer, &tag) != 0 || sbuff_read_u32(buffer, &length) != 0) return -1;
  // Anything but a prolog is self-contained, so its length is enough to jump over it, arrays
  // included. A length beyond the available bytes fails.
  if (tag != WPK_FIELD_PROLOG) return sbuff_skip(buffer, length);
  uint32_t word = 0;
  if (sbuff_read_u32(buffer, &word) != 0) return -1;
  // A prolog's own body is only the word; the children follow as separate fields and are walked
  // one by one.
  return skip_children(buffer, word, level + 1);
}

// The children of a node at nesting `level` (1 for an outermost node).
int skip_children(sbuff_t* buffer, uint32_t word, int level) {
  // Bounds the recursion, so deeply nested input fails instead of exhausting the stack.
  if (level > WPK_MAX_NESTING) return -1;
  // A count larger than the data ends at the first child that cannot be read. A count of 0
  // consumes nothing more.
  for (uint32_t i = 0, count = wpk_prolog_count(word); i < count; ++i)
    if (skip_next(buffer, level) != 0) return -1;
  return 0;
}

// The name and the three u32 that open every configuration key.
int decode_confkey_head(sbuff_t* buffer, wpk_confkey_t& key) {
  // These are the first four children, which is why the code handling a key's value or nested keys
  // starts counting at 4.
  Decoder decoder{buffer, 0};
  decoder(key.name);
  for (auto& value : key.values) decoder(value);
  return decoder.result;
}

// Reads a key only to check and pass over it; the decoded head is thrown away. Unlike skip_next it
// insists on the key's id and on a well-formed head, here and in every key directly nested in it.
int consume_key(sbuff_t* buffer, int level) {
  if (level > WPK_MAX_NESTING) return -1;
  uint32_t word = 0;
  wpk_confkey_t key{};
  if (decode_prolog_id(buffer, WPK_NODE_CONFKEY, &word) != 0 || decode_confkey_head(buffer, key) != 0) return -1;
  for (uint32_t i = 4, count = wpk_prolog_count(word); i < count; ++i) {
    field_peek_t next{};
    if (field_peek_next(buffer, &next) != 0) return -1;
    const bool nested_key = next.tag == WPK_FIELD_PROLOG && next.node_id == WPK_NODE_CONFKEY;
    // Only the nested key is passed level + 1, because skip_next expects the number of nodes
    // around it and adds one itself on meeting a prolog.
    if ((nested_key ? consume_key(buffer, level + 1) : skip_next(buffer, level)) != 0) return -1;
  }
  return 0;
}

}  // namespace

// The value is itself a child, hence the + 1: three elements give a count of 4, and decoding takes
// the one off again. The caller appends the elements afterwards.
int tree_encode_list(sbuff_t* buffer, uint32_t element_count, uint32_t value) {
  int result = field_encode_prolog(buffer, wpk_prolog_word(element_count + 1, WPK_NODE_LIST));
  result |= field_encode_u32(buffer, value);
  return result;
}

int tree_decode_list(sbuff_t* buffer, uint32_t* element_count, uint32_t* value) {
  uint32_t word = 0;
  if (decode_prolog_id(buffer, WPK_NODE_LIST, &word) != 0) return -1;
  const uint32_t children = wpk_prolog_count(word);
  // Without children there is no value to read, and the subtraction below would wrap to a huge
  // element count.
  if (children == 0) {
    *element_count = 0;
    return -1;
  }
  *element_count = children - 1;
  return field_decode_u32(buffer, value);
}

// Writes the prolog alone; the caller must follow it with exactly column_count children, or
// readers lose their place.
int tree_encode_xds_row(sbuff_t* buffer, uint32_t column_count) {
  return field_encode_prolog(buffer, wpk_prolog_word(column_count, WPK_NODE_XDS_ROW));
}

int tree_decode_xds_row(sbuff_t* buffer, uint32_t* column_count) {
  uint32_t word = 0;
  if (decode_prolog_id(buffer, WPK_NODE_XDS_ROW, &word) != 0) return -1;
  *column_count = wpk_prolog_count(word);
  return 0;
}

// The prolog announces two children but only the id is written here; the caller must append the
// second.
int tree_encode_xds_column(sbuff_t* buffer, uint32_t column_id) {
  int result = field_encode_prolog(buffer, wpk_prolog_word(2, WPK_NODE_XDS_COLUMN));
  result |= field_encode_u32(buffer, column_id);
  return result;
}

int tree_decode_xds_column(sbuff_t* buffer, uint32_t* column_id) {
  uint32_t word = 0;
  if (field_decode_prolog(buffer, &word) != 0 || word != wpk_prolog_word(2, WPK_NODE_XDS_COLUMN)) return -1;
  // The column's second child stays in the buffer for the caller to decode or skip.
  return field_decode_u32(buffer, column_id);
}

// The value is an optional fifth child, so the count is settled from value_type before anything is
// written.
int tree_encode_confkey(sbuff_t* buffer, const wpk_confkey_t* node) {
  Encoder encoder{buffer,
                  field_encode_prolog(buffer, wpk_prolog_word(node->value_type == WPK_CONFKEY_NONE ? 4 : 5,
                                                              WPK_NODE_CONFKEY))};
  encoder(node->name);
  for (const auto value : node->values) encoder(value);
  switch (node->value_type) {
    case WPK_CONFKEY_NONE: break;
    case WPK_CONFKEY_U32: encoder(node->value.u32); break;
    case WPK_CONFKEY_S32: encoder(node->value.s32); break;
    case WPK_CONFKEY_FIXED22X42: encoder(node->value.fixed22x42); break;
    case WPK_CONFKEY_STRING: encoder(node->value.string); break;
    // By now the prolog and the first four children are in the buffer, so a failure here leaves an
    // incomplete node behind.
    default: return -1;
  }
  return encoder.result;
}

int tree_decode_confkey(sbuff_t* buffer, wpk_confkey_t* node) {
  // Set first, so that a key without a value, one holding nested keys, or one whose head fails
  // reports no value.
  node->value_type = WPK_CONFKEY_NONE;
  uint32_t word = 0;
  if (decode_prolog_id(buffer, WPK_NODE_CONFKEY, &word) != 0 || decode_confkey_head(buffer, *node) != 0) return -1;
  const uint32_t count = wpk_prolog_count(word);
  if (count <= 4) return 0;
  // The wire carries no separate value type: the tag of the fifth child decides it, so it is
  // peeked at before a decoder is chosen.
  field_peek_t next{};
  if (field_peek_next(buffer, &next) != 0) return -1;
  // At most one value: children beyond the fifth are not read.
  switch (next.tag) {
    case WPK_FIELD_S32: node->value_type = WPK_CONFKEY_S32; return field_decode_s32(buffer, &node->value.s32);
    case WPK_FIELD_U32: node->value_type = WPK_CONFKEY_U32; return field_decode_u32(buffer, &node->value.u32);
    case WPK_FIELD_FIXED22X42:
      node->value_type = WPK_CONFKEY_FIXED22X42;
      return field_decode_fixed22x42(buffer, &node->value.fixed22x42);
    case WPK_FIELD_STRING: node->value_type = WPK_CONFKEY_STRING; return field_decode_string(buffer, &node->value.string);
    case WPK_FIELD_PROLOG:
      // Nested keys are checked and passed over, not returned, and value_type stays
      // WPK_CONFKEY_NONE. Since consume_key accepts nothing else, all children from the fifth on
      // must then be keys.
      if (next.node_id != WPK_NODE_CONFKEY) return -1;
      for (uint32_t i = 4; i < count; ++i)
        if (consume_key(buffer, 2) != 0) return -1;
      return 0;
    default: return -1;
  }
}

// The starting levels differ by what has been read: 0 when nothing surrounds the next item, 1 when
// the caller has already taken an outermost node's prolog and passes its word.
int tree_skip_next(sbuff_t* buffer) { return skip_next(buffer, 0); }
int tree_node_skip_next(sbuff_t* buffer, uint32_t word) { return skip_children(buffer, word, 1); }
// The key about to be read is itself the outermost node, hence level 1.
int consume_config_key(sbuff_t* buffer) { return consume_key(buffer, 1); }

// Defines the public pair of functions for a fixed kind. A new kind needs a record named
// wpk_<kind>_t and a Node specialisation above, besides its line in the list below.
#define WPK_TREE_NODE(kind)                                                                                  \
  int tree_encode_##kind(sbuff_t* buffer, const wpk_##kind##_t* node) { return encode_node(buffer, *node); } \
  int tree_decode_##kind(sbuff_t* buffer, wpk_##kind##_t* node) { return decode_node(buffer, *node); }
WPK_TREE_NODE(u32_pair)
WPK_TREE_NODE(point2d)
WPK_TREE_NODE(point2d_f)
WPK_TREE_NODE(point3d)
WPK_TREE_NODE(point3d_f)
WPK_TREE_NODE(xds_sttype)
WPK_TREE_NODE(xds_stcol)
WPK_TREE_NODE(extension)
WPK_TREE_NODE(keyvaluepair)
WPK_TREE_NODE(led_conf)
WPK_TREE_NODE(region_group_conf)
WPK_TREE_NODE(camera_mapping)
WPK_TREE_NODE(calib_stim_point)
WPK_TREE_NODE(log_entry)
#undef WPK_TREE_NODE
