// Property value payloads (operations 2, 3 and 6, and the value inside a
// property-notifications-start response).
//
// Most values are a run of 32-bit fields that travel word for word; the
// table below gives each property's shape, and the few structured records
// have writers and readers of their own.
#include <cstddef>
#include <cstring>

#include "flavor/flavor.h"
#include "protocols/platform_runtime_protocol/src/prp_payload_codecs.h"
#include "protocols/platform_runtime_protocol/src/prp_word_runs.h"

namespace {

// Translates property values between the record union and the frame, in both directions from one
// table. The property id gives a shape and a size, these give the length of the fixed section, and
// the shape then picks how the section is filled or read. Writing settles refused ids, bad counts,
// the pairless property and the hardware record before the general writer runs; reading takes the
// pair first and then branches once. Both directions share the table and the section sizes, so a
// property changed there changes for writer and reader alike.
enum class shape : uint8_t {
  refused,    // no value record: the encoder refuses it, the decoder too
  no_pair,    // nothing on the wire at all
  words,      // `size` 32-bit fields in record order
  flag,       // one flag
  text,       // a text field of `size` bytes
  timed,      // a time stamp and a 32-bit value
  hardware,   // prp_property_hardware_configuration_t
  stimulus,   // prp_property_calibration_stimulus_points_t
};

// The size matters only for words and text; the other shapes have a set section length and carry 0
// here.
struct value_layout {
  shape kind;
  uint32_t size;  // words, or the text field's capacity
};

// Every value record sits at the start of the union, so a run of words or a
// text field can be reached from the union's address.
static_assert(sizeof(prp_property_display_area_t) == 9 * 4);
// A run of words is copied straight across the record, so these sizes also prove that there is no
// padding between the fields. A field added to one of these records needs the matching count in
// layout_of.
static_assert(sizeof(prp_property_lens_configuration_t) == 6 * 4);
static_assert(sizeof(prp_property_face_id_state_t) == 2 * 4);
static_assert(sizeof(prp_property_track_box_t) == 24 * 4);
static_assert(sizeof(prp_property_lens_configuration_extended_t) == 12 * 4);
static_assert(sizeof(prp_property_stimulus_point_t) == 9 * 4);
// Enabled eye, field of use and the output frequency travel as a run of one word, which holds only
// while these types are four bytes wide.
static_assert(sizeof(prp_field_of_use_t) == 4 && sizeof(float) == 4);
// Text shapes cast the union's address to a character pointer, so the text has to be the first
// thing in each record.
static_assert(offsetof(prp_property_device_name_t, text) == 0 && offsetof(prp_property_display_id_t, text) == 0 &&
              offsetof(prp_property_faults_t, text) == 0 && offsetof(prp_property_warnings_t, text) == 0 &&
              offsetof(prp_property_remote_camera_device_path_t, text) == 0);

// Decides the wire form of a property for both serialize_property and deserialize_property. An id
// that gets the flag or timed shape here also needs its own case in flag_of or timed_of, because
// their default branches would pick another property's member.
value_layout layout_of(prp_property_enum_t property) {
  switch (property) {
    // Zero words still means a pair: its section is four bytes long and carries no value, unlike
    // no_pair, which puts nothing in the frame.
    case PRP_PROPERTY_ENUM_INVALID: return {shape::words, 0};
    case PRP_PROPERTY_ENUM_DISPLAY_AREA: return {shape::words, 9};
    case PRP_PROPERTY_ENUM_POWER_SAVE_ACTIVE:
    case PRP_PROPERTY_ENUM_REMOTE_WAKE_ACTIVE:
    case PRP_PROPERTY_ENUM_DEVICE_PAUSED:
    case PRP_PROPERTY_ENUM_EXCLUSIVE_MODE:
    case PRP_PROPERTY_ENUM_CALIBRATION_ACTIVE: return {shape::flag, 0};
    case PRP_PROPERTY_ENUM_CALIBRATION_ID:
    case PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY:
    case PRP_PROPERTY_ENUM_FACE_ID_PARAMETERS:
    case PRP_PROPERTY_ENUM_ENABLED_EYE:
    case PRP_PROPERTY_ENUM_FIELD_OF_USE: return {shape::words, 1};
    case PRP_PROPERTY_ENUM_DEVICE_NAME:
    case PRP_PROPERTY_ENUM_DISPLAY_ID: return {shape::text, PRP_PROPERTY_NAME_CAPACITY};
    case PRP_PROPERTY_ENUM_LENS_CONFIGURATION: return {shape::words, 6};
    case PRP_PROPERTY_ENUM_USER_PRESENCE:
    case PRP_PROPERTY_ENUM_PRESENCE:
    case PRP_PROPERTY_ENUM_AMBIENT_LIGHT_LEVEL: return {shape::timed, 0};
    case PRP_PROPERTY_ENUM_HARDWARE_CONFIGURATION: return {shape::hardware, 0};
    case PRP_PROPERTY_ENUM_FACE_ID_STATE: return {shape::words, 2};
    case PRP_PROPERTY_ENUM_TRACK_BOX_COMBINED_GAZE: return {shape::words, 24};
    case PRP_PROPERTY_ENUM_CALIBRATION_STIMULUS_POINTS: return {shape::stimulus, 0};
    case PRP_PROPERTY_ENUM_FAULTS:
    case PRP_PROPERTY_ENUM_WARNINGS: return {shape::text, PRP_PROPERTY_STATE_TEXT_CAPACITY};
    case PRP_PROPERTY_ENUM_LENS_CONFIGURATION_EXTENDED: return {shape::words, 12};
    case PRP_PROPERTY_ENUM_REMOTE_CAMERA_LISTENER: return {shape::no_pair, 0};
    case PRP_PROPERTY_ENUM_REMOTE_CAMERA_DEVICE_PATH: return {shape::text, PRP_PROPERTY_DEVICE_PATH_CAPACITY};
#if KAVRI_LEAN
    case PRP_PROPERTY_ENUM_FACE_TYPE:
    case PRP_PROPERTY_ENUM_ILLUMINATION_MODE: return {shape::text, PRP_NAME_TEXT_CAPACITY};
#endif
    default: return {shape::refused, 0};  // 26, 28 (only enumerated) and unknown ids
  }
}

// Fixed-section size of each shape, which is also the decoder's minimum.
uint32_t fixed_size(value_layout layout) {
  // Word 0 of a section comes before the value, which is why fields start at word 1 and a run
  // costs four bytes extra. A lens configuration of 6 words gives 4 + 4 * 6 = 28 bytes.
  switch (layout.kind) {
    case shape::words: return 4 + 4 * layout.size;
    case shape::flag:
    case shape::text: return 8;
    // Word 0, the time stamp in words 1 and 2, and the value in word 3 make 16 bytes.
    case shape::timed: return 16;
    // Six words: word 0, count and offset of the cameras (1, 2), count and offset of the points
    // (3, 4), and the selector (5).
    case shape::hardware: return 24;
    case shape::stimulus: return 8 + 4 * 9 * PRP_STIMULUS_POINTS_CAPACITY;  // always 1160
    default: return 0;
  }
}

// ---- Hardware configuration --------------------------------------------
// A camera entry is 58 words: three values, eighteen 64-bit values, three
// values, the inner list (count, offset) and seven 64-bit values.

constexpr uint32_t kCameraEntrySize = 58 * 4;
// Word 42 holds the count of the inner list and word 43 its offset. Before them lie words 0 to 2,
// the 64-bit values in 3 to 38 and words 39 to 41; the seven tail values fill 44 to 57.
constexpr uint32_t kCameraValuesWord = 42;
constexpr uint32_t kPointSize = 3 * 8;

// Copying the bytes keeps the exact bit pattern, NaN payloads included, where a cast would convert
// the number.
uint64_t bits_of(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

double double_of(uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Both ends are included: with a capacity of 4, the counts 0 and 4 fit, while -1 and 5 do not.
template <typename Count>
bool fits(Count count, uint32_t capacity) {
  return count >= 0 && static_cast<uint64_t>(count) <= capacity;
}

bool counts_fit(const prp_property_hardware_configuration_t& hw) {
  // The camera count has to pass before the loop below uses it to index the fixed array.
  if (!fits(hw.camera_count, PRP_HARDWARE_CAMERA_CAPACITY) || !fits(hw.point_count, PRP_HARDWARE_POINT_CAPACITY))
    return false;
  for (int32_t k = 0; k < hw.camera_count; ++k)
    if (!fits(hw.cameras[k].value_count, PRP_HARDWARE_CAMERA_VALUE_CAPACITY)) return false;
  return true;
}

// Relies on counts_fit having passed, since the counts are cast to unsigned and index the record's
// arrays unchecked. Any step that cannot get its space ends the write with that result, leaving
// the pair incomplete.
prp_error_t write_hardware(const prp_property_hardware_configuration_t& hw, prot_buffer_t* buffer) {
  prot_words_t fixed;
  if (auto result = prot_begin_pair(buffer, 24, &fixed)) return result;
  const auto cameras = static_cast<uint32_t>(hw.camera_count);
  prot_list_t entries;
  // The list's count and offset belong to words 1 and 2 of the fixed section, where read_hardware
  // looks for them.
  if (auto result = prot_begin_list(&fixed, 1, cameras, kCameraEntrySize, &entries)) return result;
  for (uint32_t k = 0; k < cameras; ++k) {
    const prp_property_hardware_camera_t& camera = hw.cameras[k];
    const prot_words_t entry = prot_list_element(&entries, k);
    prot_set_word(&entry, 0, static_cast<uint32_t>(camera.value_1));
    prot_set_float(&entry, 1, camera.value_2);
    prot_set_float(&entry, 2, camera.value_3);
    // Each 64-bit value takes two words, so the last one (i = 17) starts at word 37 and ends at
    // word 38, right before value_4.
    for (uint32_t i = 0; i < 18; ++i) prot_set_u64(&entry, 3 + 2 * i, bits_of(camera.parameters[i]));
    prot_set_word(&entry, 39, static_cast<uint32_t>(camera.value_4));
    prot_set_word(&entry, 40, static_cast<uint32_t>(camera.value_5));
    prot_set_word(&entry, 41, static_cast<uint32_t>(camera.value_6));
    // Starts at 44 to step over the inner list's count and offset in words 42 and 43; those are
    // filled in the second pass.
    for (uint32_t i = 0; i < 7; ++i) prot_set_u64(&entry, 44 + 2 * i, bits_of(camera.tail[i]));
  }
  // The inner lists follow all entries, in entry order.
  for (uint32_t k = 0; k < cameras; ++k) {
    const prp_property_hardware_camera_t& camera = hw.cameras[k];
    const prot_words_t entry = prot_list_element(&entries, k);
    prot_list_t values;
    // Anchors the list in this camera's own entry instead of the fixed section, so each camera has
    // its own count and offset.
    if (auto result = prot_begin_list(&entry, kCameraValuesWord, static_cast<uint32_t>(camera.value_count), 8, &values))
      return result;
    for (uint32_t i = 0; i < values.count; ++i) {
      const prot_words_t value = prot_list_element(&values, i);
      prot_set_u64(&value, 0, bits_of(camera.values[i]));
    }
  }
  prot_list_t points;
  if (auto result = prot_begin_list(&fixed, 3, static_cast<uint32_t>(hw.point_count), kPointSize, &points))
    return result;
  for (uint32_t i = 0; i < points.count; ++i) {
    const prot_words_t point = prot_list_element(&points, i);
    prot_set_u64(&point, 0, bits_of(hw.points[i].x));
    prot_set_u64(&point, 2, bits_of(hw.points[i].y));
    prot_set_u64(&point, 4, bits_of(hw.points[i].z));
  }
  prot_set_word(&fixed, 5, static_cast<uint32_t>(hw.selector));
  return PRP_ERROR_NO_ERROR;
}

// Keeps the first 4 cameras and 40 points; a camera announcing more than 64
// values cannot be held and is refused.
prp_error_t read_hardware(const prp_read_pair_t& pair, prp_property_hardware_configuration_t& hw) {
  const prp_words_t* fixed = &pair.fixed;
  prp_read_list_t entries;
  // From here on entries.count is the number of cameras kept, not the number announced, so it can
  // index hw.cameras. Cameras beyond the capacity are not looked at, and neither are their value
  // counts.
  if (auto result = prp_read_list(&pair, prp_read_word(fixed, 1), prp_read_word(fixed, 2), kCameraEntrySize,
                                  PRP_HARDWARE_CAMERA_CAPACITY, &entries))
    return result;
  hw.camera_count = static_cast<int32_t>(entries.count);
  for (uint32_t k = 0; k < entries.count; ++k) {
    prp_property_hardware_camera_t& camera = hw.cameras[k];
    const prp_words_t entry = prp_read_list_element(&entries, k);
    camera.value_1 = static_cast<int32_t>(prp_read_word(&entry, 0));
    camera.value_2 = prp_read_float(&entry, 1);
    camera.value_3 = prp_read_float(&entry, 2);
    for (uint32_t i = 0; i < 18; ++i) camera.parameters[i] = double_of(prp_read_u64(&entry, 3 + 2 * i));
    camera.value_4 = static_cast<int32_t>(prp_read_word(&entry, 39));
    camera.value_5 = static_cast<int32_t>(prp_read_word(&entry, 40));
    camera.value_6 = static_cast<int32_t>(prp_read_word(&entry, 41));
    for (uint32_t i = 0; i < 7; ++i) camera.tail[i] = double_of(prp_read_u64(&entry, 44 + 2 * i));
    const uint32_t count = prp_read_word(&entry, kCameraValuesWord);
    // Tested on the announced count, before the list is read with the same capacity; 64 values
    // pass and 65 make the whole record invalid. Cameras read earlier stay in the record, so its
    // contents count only when the result is 0.
    if (count > PRP_HARDWARE_CAMERA_VALUE_CAPACITY) return PRP_ERROR_INVALID_DATA;
    prp_read_list_t values;
    if (auto result = prp_read_list(&pair, count, prp_read_word(&entry, kCameraValuesWord + 1), 8,
                                    PRP_HARDWARE_CAMERA_VALUE_CAPACITY, &values))
      return result;
    camera.value_count = static_cast<int32_t>(values.count);
    for (uint32_t i = 0; i < values.count; ++i) {
      const prp_words_t value = prp_read_list_element(&values, i);
      camera.values[i] = double_of(prp_read_u64(&value, 0));
    }
  }
  prp_read_list_t points;
  if (auto result = prp_read_list(&pair, prp_read_word(fixed, 3), prp_read_word(fixed, 4), kPointSize,
                                  PRP_HARDWARE_POINT_CAPACITY, &points))
    return result;
  // Stores the kept number of points, which keeps the count within the array even when more were
  // announced.
  hw.point_count = static_cast<int32_t>(points.count);
  for (uint32_t i = 0; i < points.count; ++i) {
    const prp_words_t point = prp_read_list_element(&points, i);
    hw.points[i].x = double_of(prp_read_u64(&point, 0));
    hw.points[i].y = double_of(prp_read_u64(&point, 2));
    hw.points[i].z = double_of(prp_read_u64(&point, 4));
  }
  hw.selector = static_cast<int32_t>(prp_read_word(fixed, 5));
  return PRP_ERROR_NO_ERROR;
}

// The flag and the time-stamped value of the properties that have them
// (Union is the union, const or not).
template <typename Union>
auto* flag_of(prp_property_enum_t property, Union* record) {
  // Every branch yields a pointer to bool, so the return type can be deduced. The default stands
  // for calibration_active and is right only for ids that layout_of marks as flags.
  switch (property) {
    case PRP_PROPERTY_ENUM_POWER_SAVE_ACTIVE: return &record->power_save_active;
    case PRP_PROPERTY_ENUM_REMOTE_WAKE_ACTIVE: return &record->remote_wake_active;
    case PRP_PROPERTY_ENUM_DEVICE_PAUSED: return &record->device_paused;
    case PRP_PROPERTY_ENUM_EXCLUSIVE_MODE: return &record->exclusive_mode;
    default: return &record->calibration_active;
  }
}

template <typename Union>
auto* timed_of(prp_property_enum_t property, Union* record) {
  // Works like flag_of: the default stands for ambient_light_level, so only ids with the timed
  // shape may come here.
  switch (property) {
    case PRP_PROPERTY_ENUM_USER_PRESENCE: return &record->user_presence;
    case PRP_PROPERTY_ENUM_PRESENCE: return &record->presence;
    default: return &record->ambient_light_level;
  }
}

// Handles the shapes whose value lies at fixed places in the section, plus text. Stimulus counts
// must already have been checked by serialize_property.
prp_error_t write_value(value_layout layout, prp_property_enum_t property, const prp_property_union_t* record,
                        prot_buffer_t* buffer) {
  prot_words_t fixed;
  if (auto result = prot_begin_pair(buffer, fixed_size(layout), &fixed)) return result;
  switch (layout.kind) {
    // The union's address serves as the address of the run, whichever member is in use, because
    // all members start there.
    case shape::words: write_word_run(fixed, 1, record, layout.size); return PRP_ERROR_NO_ERROR;
    case shape::flag: prot_set_flag(&fixed, 1, *flag_of(property, record)); return PRP_ERROR_NO_ERROR;
    // A device name has a capacity of 256, so the limit passed on is 255 and the reader, given the
    // full 256, has room for the terminator.
    case shape::text:
      // Only what the field can hold with its terminator leaves the record.
      return prot_put_text(&fixed, 1, reinterpret_cast<const char*>(record), layout.size - 1);
    case shape::timed: {
      const prp_property_timed_value_t* timed = timed_of(property, record);
      prot_set_u64(&fixed, 1, static_cast<uint64_t>(timed->timestamp));
      prot_set_word(&fixed, 3, timed->value);
      return PRP_ERROR_NO_ERROR;
    }
    case shape::stimulus: {
      const prp_property_calibration_stimulus_points_t& points = record->calibration_stimulus_points;
      prot_set_word(&fixed, 1, static_cast<uint32_t>(points.count));
      // Nine words per point: a count of 3 copies 27 words into words 2 to 28. The section keeps
      // its full length for 32 points whatever the count.
      write_word_run(fixed, 2, points.points, 9 * static_cast<uint32_t>(points.count));
      return PRP_ERROR_NO_ERROR;
    }
    default: return PRP_ERROR_INTERNAL;
  }
}

}  // namespace

// All refusals happen before a pair is begun, so a refused record leaves the buffer as it was.
// They are also the only results logged here; a failure from the writers below is passed up
// without a log entry. The version is not used, as no property value depends on it.
prp_error_t serialize_property(logging_setup setup, int32_t, prp_property_enum_t kind,
                               const prp_property_union_t* record, prot_buffer_t* buffer) {
  const value_layout layout = layout_of(kind);
  bool refused = layout.kind == shape::refused;
  if (layout.kind == shape::stimulus)
    refused = !fits(record->calibration_stimulus_points.count, PRP_STIMULUS_POINTS_CAPACITY);
  if (layout.kind == shape::hardware) refused = !counts_fit(record->hardware_configuration);
  if (refused) {
    PRP_LOG_ERROR(setup, PRP_ERROR_INTERNAL, "serialize_property");
    return PRP_ERROR_INTERNAL;
  }
  // Success without a pair; deserialize_property matches this by leaving its reader where it
  // stands.
  if (layout.kind == shape::no_pair) return PRP_ERROR_NO_ERROR;
  if (layout.kind == shape::hardware) return write_hardware(record->hardware_configuration, buffer);
  return write_value(layout, kind, record, buffer);
}

// Expects a zeroed record and fills only the member that belongs to the property. The setup is
// unnamed because readers do not log, and the version because the layouts are the same for all
// versions.
prp_error_t deserialize_property(logging_setup, int32_t, prp_property_enum_t kind, prp_reader_t* reader,
                                 prp_property_union_t* record) {
  const value_layout layout = layout_of(kind);
  if (layout.kind == shape::refused) return PRP_ERROR_INVALID_DATA;
  if (layout.kind == shape::no_pair) return PRP_ERROR_NO_ERROR;
  prp_read_pair_t pair;
  // Checking the minimum length once here is what lets the branches below read their fixed words
  // without further length checks.
  if (auto result = prp_read_pair(reader, fixed_size(layout), &pair)) return result;
  const prp_words_t& fixed = pair.fixed;
  switch (layout.kind) {
    case shape::words: read_word_run(fixed, 1, record, layout.size); return PRP_ERROR_NO_ERROR;
    case shape::flag: *flag_of(kind, record) = prp_read_flag(&fixed, 1); return PRP_ERROR_NO_ERROR;
    case shape::text:
      // Word 1 locates the text, which lies outside the fixed words; the capacity passed is that
      // of the record's field, terminator included.
      return prp_read_text(&pair, prp_read_word(&fixed, 1), reinterpret_cast<char*>(record), layout.size);
    case shape::timed: {
      prp_property_timed_value_t* timed = timed_of(kind, record);
      timed->timestamp = static_cast<int64_t>(prp_read_u64(&fixed, 1));
      timed->value = prp_read_word(&fixed, 3);
      return PRP_ERROR_NO_ERROR;
    }
    case shape::hardware: return read_hardware(pair, record->hardware_configuration);
    case shape::stimulus: {
      // The section holds exactly 32 points; a larger count cannot be true.
      const uint32_t count = prp_read_word(&fixed, 1);
      // Must come before the cast and the copy: 33 points would be 297 words, while the array and
      // the section hold 288. With 32 points the run ends exactly at the section's end, 2 + 288 =
      // 290 words or 1160 bytes.
      if (count > PRP_STIMULUS_POINTS_CAPACITY) return PRP_ERROR_INVALID_DATA;
      record->calibration_stimulus_points.count = static_cast<int32_t>(count);
      read_word_run(fixed, 2, record->calibration_stimulus_points.points, 9 * count);
      return PRP_ERROR_NO_ERROR;
    }
    // Refused and pairless properties have returned before the pair was read, so no shape from the
    // table ends up here.
    default: return PRP_ERROR_INVALID_DATA;
  }
}
