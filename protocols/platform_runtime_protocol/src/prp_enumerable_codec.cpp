// Elements of enumeration responses (operation 8): one section pair each.
#include <algorithm>
#include <iterator>

#include "flavor/flavor.h"
#include "protocols/platform_runtime_protocol/src/prp_payload_codecs.h"

namespace {

using element_t = prp_enumerable_property_union_t;

// How one property's elements travel and how many a response keeps.
struct element_codec {
  // The key find_codec searches by; the first row with a matching property is used.
  prp_property_enum_t property;
  uint32_t fixed_size;  // written, and the least a reader accepts
  uint32_t capacity;    // elements kept in the record
  // Fills the words of a section pair that serialize_enumerable_property has already begun with
  // fixed_size bytes, so it may set words only below fixed_size / 4.
  prp_error_t (*write)(const element_t&, const prot_words_t&);
  // Gets a pair already checked to hold at least fixed_size bytes, and is called only for elements
  // that the record keeps.
  prp_error_t (*read)(const prp_read_pair_t&, element_t&);
};

// The invalid property has no fields, yet each of its elements still travels as a pair with a
// 4-byte fixed section, so the number of elements survives.
prp_error_t write_nothing(const element_t&, const prot_words_t&) { return PRP_ERROR_NO_ERROR; }
// Leaves the element as it was; the caller still counts it as stored.
prp_error_t read_nothing(const prp_read_pair_t&, element_t&) { return PRP_ERROR_NO_ERROR; }

// The value sits in word 1, which gives the 8-byte fixed section in the table.
prp_error_t write_frequency(const element_t& element, const prot_words_t& fixed) {
  prot_set_float(&fixed, 1, element.advanced_gaze_output_frequency);
  return PRP_ERROR_NO_ERROR;
}

prp_error_t read_frequency(const prp_read_pair_t& pair, element_t& element) {
  element.advanced_gaze_output_frequency = prp_read_float(&pair.fixed, 1);
  return PRP_ERROR_NO_ERROR;
}

prp_error_t write_remote_camera(const element_t& element, const prot_words_t& fixed) {
  const prp_enumerable_remote_camera_t& camera = element.remote_camera;
  // The 64-bit id takes words 1 and 2, so the name starts at word 3. With the path in word 4 and
  // the flag in word 5, the section is six words, or 24 bytes.
  prot_set_u64(&fixed, 1, camera.id);
  if (auto result = prot_put_text(&fixed, 3, camera.name, sizeof camera.name)) return result;
  if (auto result = prot_put_text(&fixed, 4, camera.device_path, sizeof camera.device_path)) return result;
  prot_set_flag(&fixed, 5, camera.flag);
  return PRP_ERROR_NO_ERROR;
}

prp_error_t read_remote_camera(const prp_read_pair_t& pair, element_t& element) {
  prp_enumerable_remote_camera_t& camera = element.remote_camera;
  camera.id = prp_read_u64(&pair.fixed, 1);
  // Word 3 holds the offset of the name, not the text itself. A bad text ends the read with the id
  // already stored.
  if (auto result = prp_read_text(&pair, prp_read_word(&pair.fixed, 3), camera.name, sizeof camera.name))
    return result;
  if (auto result =
          prp_read_text(&pair, prp_read_word(&pair.fixed, 4), camera.device_path, sizeof camera.device_path))
    return result;
  camera.flag = prp_read_flag(&pair.fixed, 5);
  return PRP_ERROR_NO_ERROR;
}

#if KAVRI_LEAN
// Property 28: w1 the group id, then four words per entry (present flag, kind,
// two values), then one word per flag.
constexpr uint32_t landmark_group_entries_at = 2;
// The flags begin right after the last entry. Entry 0 takes words 2 to 5, entry 1 words 6 to 9,
// and so on.
constexpr uint32_t landmark_group_flags_at = landmark_group_entries_at + 4 * PRP_FACIAL_LANDMARK_GROUP_ENTRIES;
constexpr uint32_t landmark_group_size = 4 * (landmark_group_flags_at + PRP_FACIAL_LANDMARK_GROUP_FLAGS);
// Pins the section at 362 words, so a change to either array length cannot silently alter the wire
// layout.
static_assert(landmark_group_size == 1448);

prp_error_t write_landmark_group(const element_t& element, const prot_words_t& fixed) {
  const prp_enumerable_facial_landmark_group_t& group = element.facial_landmark_group;
  prot_set_word(&fixed, 1, group.group_id);
  for (uint32_t i = 0; i < PRP_FACIAL_LANDMARK_GROUP_ENTRIES; ++i) {
    // The reader computes the same position; the two must change together.
    const uint32_t at = landmark_group_entries_at + 4 * i;
    prot_set_flag(&fixed, at, group.entries[i].present);
    prot_set_word(&fixed, at + 1, group.entries[i].kind);
    prot_set_word(&fixed, at + 2, group.entries[i].value_1);
    prot_set_word(&fixed, at + 3, group.entries[i].value_2);
  }
  for (uint32_t i = 0; i < PRP_FACIAL_LANDMARK_GROUP_FLAGS; ++i)
    prot_set_flag(&fixed, landmark_group_flags_at + i, group.flags[i]);
  return PRP_ERROR_NO_ERROR;
}

// All fields lie in the fixed section, whose size the caller has checked, so nothing here can
// fail.
prp_error_t read_landmark_group(const prp_read_pair_t& pair, element_t& element) {
  prp_enumerable_facial_landmark_group_t& group = element.facial_landmark_group;
  group.group_id = prp_read_word(&pair.fixed, 1);
  for (uint32_t i = 0; i < PRP_FACIAL_LANDMARK_GROUP_ENTRIES; ++i) {
    const uint32_t at = landmark_group_entries_at + 4 * i;
    group.entries[i].present = prp_read_flag(&pair.fixed, at);
    group.entries[i].kind = prp_read_word(&pair.fixed, at + 1);
    group.entries[i].value_1 = prp_read_word(&pair.fixed, at + 2);
    group.entries[i].value_2 = prp_read_word(&pair.fixed, at + 3);
  }
  for (uint32_t i = 0; i < PRP_FACIAL_LANDMARK_GROUP_FLAGS; ++i)
    group.flags[i] = prp_read_flag(&pair.fixed, landmark_group_flags_at + i);
  return PRP_ERROR_NO_ERROR;
}

// Properties 29 and 30 share the name record.
prp_error_t write_name(const element_t& element, const prot_words_t& fixed) {
  // face_type serves both properties, so an illumination mode is written through this union member
  // too. That works only while the two members share one layout.
  return prot_put_text(&fixed, 1, element.face_type.text, sizeof element.face_type.text);
}

prp_error_t read_name(const prp_read_pair_t& pair, element_t& element) {
  return prp_read_text(&pair, prp_read_word(&pair.fixed, 1), element.face_type.text, sizeof element.face_type.text);
}
// Guards that sharing by size: a different size for the illumination member stops the build.
static_assert(sizeof(prp_enumerable_name_t) == sizeof(element_t::illumination_mode));
#endif

// One row per supported property; adding one needs its size, capacity and both functions. In a
// build without KAVRI_LEAN the last three rows are absent, and their properties are treated as
// unknown.
constexpr element_codec codecs[] = {
    {PRP_PROPERTY_ENUM_INVALID, 4, PRP_ENUMERATION_ELEMENT_CAPACITY, write_nothing, read_nothing},
    {PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, 8, PRP_ENUMERATION_FREQUENCY_CAPACITY, write_frequency,
     read_frequency},
    {PRP_PROPERTY_ENUM_REMOTE_CAMERA, 24, PRP_ENUMERATION_REMOTE_CAMERA_CAPACITY, write_remote_camera,
     read_remote_camera},
#if KAVRI_LEAN
    {PRP_PROPERTY_ENUM_FACIAL_LANDMARK_GROUPS, landmark_group_size, PRP_ENUMERATION_FACIAL_LANDMARK_GROUP_CAPACITY,
     write_landmark_group, read_landmark_group},
    {PRP_PROPERTY_ENUM_FACE_TYPE, 8, PRP_ENUMERATION_NAME_CAPACITY, write_name, read_name},
    {PRP_PROPERTY_ENUM_ILLUMINATION_MODE, 8, PRP_ENUMERATION_NAME_CAPACITY, write_name, read_name},
#endif
};

// Every kept element must fit the message's element array.
constexpr bool capacities_fit() {
  // Evaluated by the static_assert below, so a row with too large a capacity fails to compile and
  // never reaches the reader's loop.
  for (const element_codec& codec : codecs)
    if (codec.capacity > PRP_ENUMERATION_ELEMENT_CAPACITY) return false;
  return true;
}
static_assert(capacities_fit());

const element_codec* find_codec(prp_property_enum_t property) {
  const auto* codec = std::find_if(std::begin(codecs), std::end(codecs),
                                   [property](const element_codec& c) { return c.property == property; });
  // Null means that the property has no row; both callers test for it before using the codec.
  return codec == std::end(codecs) ? nullptr : codec;
}

}  // namespace

// Writes only the elements, one pair after another; the count is not written here, though the
// reader needs it as an argument.
prp_error_t serialize_enumerable_property(logging_setup setup, int32_t, prp_property_enum_t kind,
                                          const prp_enumerable_property_union_t* elements, int32_t count,
                                          prot_buffer_t* buffer) {
  const element_codec* codec = find_codec(kind);
  // The order matters: the codec is tested before its capacity is read, and the sign before the
  // cast. Too many elements are an error when writing, while the reader drops the excess.
  if (!codec || count < 0 || static_cast<uint32_t>(count) > codec->capacity) {
    PRP_LOG_ERROR(setup, PRP_ERROR_INTERNAL, "serialize_enumerable_property");
    return PRP_ERROR_INTERNAL;
  }
  for (int32_t i = 0; i < count; ++i) {
    prot_words_t fixed;
    if (auto result = prot_begin_pair(buffer, codec->fixed_size, &fixed)) return result;
    if (auto result = codec->write(elements[i], fixed)) return result;
  }
  return PRP_ERROR_NO_ERROR;
}

prp_error_t deserialize_enumerable_property(logging_setup, int32_t, prp_property_enum_t kind, uint32_t count,
                                            prp_reader_t* reader, prp_enumerable_property_union_t* elements,
                                            int32_t* stored) {
  const element_codec* codec = find_codec(kind);
  // An unknown property counts as invalid data on this side, and as an internal error when
  // writing.
  if (!codec) return PRP_ERROR_INVALID_DATA;
  // Every announced element must be there; those past the capacity are
  // skipped by their two size words.
  for (uint32_t i = 0; i < count; ++i) {
    prp_read_pair_t pair;
    if (auto result = prp_read_pair(reader, codec->fixed_size, &pair)) return result;
    // The pair above is read even for elements that are dropped, since that moves the reader on.
    // With a capacity of 4 and a count of 6, elements 4 and 5 are passed over and 4 is stored.
    if (i < codec->capacity)
      if (auto result = codec->read(pair, elements[i])) return result;
  }
  *stored = static_cast<int32_t>(std::min(count, codec->capacity));
  return PRP_ERROR_NO_ERROR;
}
