// Stream packages (operation 1): the section layout of every stream kind
// that travels in a package of its own.
#include <cstddef>
#include <cstring>
#include <iterator>

#include "flavor/flavor.h"
#include "protocols/platform_runtime_protocol/src/prp_payload_codecs.h"
#include "protocols/platform_runtime_protocol/src/prp_record_layout.h"

namespace {

using namespace kavri::prp;

// Record positions come from the struct itself, so moving a member changes no wire word. Two rules
// remain: a member copied as a run of words must stay contiguous, and offsets must fit the 16 bits
// that the field helpers narrow them to.
#define AT(record, member) offsetof(record, member)

// ---- Kinds whose fields the table says in full ----

constexpr record_field custom_fields[] = {
    words_field(1, AT(prp_stream_custom_t, custom_stream_id), 1),
    block_field(2, AT(prp_stream_custom_t, data), AT(prp_stream_custom_t, data_length)),
};

// The three rotation flags come together in words 7 to 9, ahead of the three rotation values in 10
// to 12. Word 12 is the last, so the section takes 13 words, or 52 bytes.
constexpr record_field headpose_fields[] = {
    time_field(1, AT(prp_stream_headpose_t, timestamp)),
    flag_field(3, AT(prp_stream_headpose_t, position_validity)),
    words_field(4, AT(prp_stream_headpose_t, position), 3),
    flag_field(7, AT(prp_stream_headpose_t, rotation_validity[0])),
    flag_field(8, AT(prp_stream_headpose_t, rotation_validity[1])),
    flag_field(9, AT(prp_stream_headpose_t, rotation_validity[2])),
    words_field(10, AT(prp_stream_headpose_t, rotation), 3),
};

// `x` and `y` have a row each, so the record need not keep them side by side. Two stream kinds
// share this table, and a change here alters both of them on the wire.
constexpr record_field gaze_point_fields[] = {
    time_field(1, AT(prp_stream_gaze_point_t, timestamp)),
    flag_field(3, AT(prp_stream_gaze_point_t, validity)),
    words_field(4, AT(prp_stream_gaze_point_t, x), 1),
    words_field(5, AT(prp_stream_gaze_point_t, y), 1),
};

// Each side is a flag followed by three values: left in words 3 to 6, right in words 7 to 10.
// Three stream kinds use this table with the same record type, so a field added for one of them
// would appear in all three.
constexpr record_field gaze_origin_fields[] = {
    time_field(1, AT(prp_stream_gaze_origin_t, timestamp)), flag_field(3, AT(prp_stream_gaze_origin_t, left_validity)),
    words_field(4, AT(prp_stream_gaze_origin_t, left), 3),  flag_field(7, AT(prp_stream_gaze_origin_t, right_validity)),
    words_field(8, AT(prp_stream_gaze_origin_t, right), 3),
};

// One eye of ADVANCED_GAZE from word `w` on; its track box validity travels
// at the end of the section (below).
#define ADVANCED_EYE(w, eye)                                                             \
  flag_field(w, AT(prp_stream_advanced_gaze_t, eye.gaze_origin_validity)),               \
      words_field(w + 1, AT(prp_stream_advanced_gaze_t, eye.gaze_origin), 3),            \
      words_field(w + 4, AT(prp_stream_advanced_gaze_t, eye.position_in_track_box), 3),  \
      flag_field(w + 7, AT(prp_stream_advanced_gaze_t, eye.gaze_point_validity)),        \
      words_field(w + 8, AT(prp_stream_advanced_gaze_t, eye.gaze_point), 3),             \
      words_field(w + 11, AT(prp_stream_advanced_gaze_t, eye.gaze_point_on_display), 2), \
      flag_field(w + 13, AT(prp_stream_advanced_gaze_t, eye.eyeball_center_validity)),   \
      words_field(w + 14, AT(prp_stream_advanced_gaze_t, eye.eyeball_center), 3),        \
      flag_field(w + 17, AT(prp_stream_advanced_gaze_t, eye.pupil_validity)),            \
      words_field(w + 18, AT(prp_stream_advanced_gaze_t, eye.pupil_diameter), 1)

// One eye takes 19 words, so the left starts at word 3, the right at 3 + 19 = 22, and the next
// free word is 41. That is where layout 0 ends, at 41 * 4 = 164 bytes. The two flags at words 41
// and 42 came in with layout 1 and bring it to 172 bytes.
constexpr record_field advanced_gaze_fields[] = {
    time_field(1, AT(prp_stream_advanced_gaze_t, timestamp)),
    ADVANCED_EYE(3, left),
    ADVANCED_EYE(22, right),
    flag_field(41, AT(prp_stream_advanced_gaze_t, left.position_in_track_box_validity), 1),
    flag_field(42, AT(prp_stream_advanced_gaze_t, right.position_in_track_box_validity), 1),
};
#undef ADVANCED_EYE

// The fixed section holds only count and offset of each list and length and offset of the data:
// words 9 and 10, 16 and 17, 18 and 19. The contents go to the variable section, in the order of
// these rows: regions of 36 bytes each, points of 16 bytes each, then the data.
constexpr record_field image_collection_fields[] = {
    time_field(1, AT(prp_stream_image_collection_t, timestamp)),
    words_field(3, AT(prp_stream_image_collection_t, image_values), 6),
    list_field(9, AT(prp_stream_image_collection_t, region_count), AT(prp_stream_image_collection_t, regions), 9,
               PRP_IMAGE_COLLECTION_MAX_REGIONS),
    words_field(11, AT(prp_stream_image_collection_t, extra_values), 5),
    list_field(16, AT(prp_stream_image_collection_t, point_count), AT(prp_stream_image_collection_t, points), 4,
               PRP_IMAGE_COLLECTION_MAX_POINTS),
    block_field(18, AT(prp_stream_image_collection_t, data), AT(prp_stream_image_collection_t, data_length)),
};

// Shared by the head position and head rotation kinds; the three values mean one or the other
// according to the kind alone.
constexpr record_field low_frequency_head_fields[] = {
    time_field(1, AT(prp_stream_low_frequency_head_t, timestamp)),
    flag_field(3, AT(prp_stream_low_frequency_head_t, validity)),
    words_field(4, AT(prp_stream_low_frequency_head_t, value), 3),
};

// Each face is copied as six consecutive words, so the face type must be exactly 24 bytes without
// padding. The count travels apart from the validity flag, and neither is checked against the
// other.
constexpr record_field multiple_faces_fields[] = {
    time_field(1, AT(prp_stream_multiple_faces_t, timestamp)),
    flag_field(3, AT(prp_stream_multiple_faces_t, validity)),
    list_field(4, AT(prp_stream_multiple_faces_t, face_count), AT(prp_stream_multiple_faces_t, faces), 6,
               PRP_MULTIPLE_FACES_MAX_FACES),
};

// Each image has two values of its own, followed by its length and offset. The rows also set the
// order of the bytes in the variable section: the first image, then the second.
constexpr record_field wearable_limited_image_fields[] = {
    time_field(1, AT(prp_stream_wearable_limited_image_t, timestamp)),
    words_field(3, AT(prp_stream_wearable_limited_image_t, value_a), 1),
    words_field(4, AT(prp_stream_wearable_limited_image_t, first_image_values), 2),
    block_field(6, AT(prp_stream_wearable_limited_image_t, first_image),
                AT(prp_stream_wearable_limited_image_t, first_image_length)),
    words_field(8, AT(prp_stream_wearable_limited_image_t, second_image_values), 2),
    block_field(10, AT(prp_stream_wearable_limited_image_t, second_image),
                AT(prp_stream_wearable_limited_image_t, second_image_length)),
};

// `groups` is copied as one run of nine words, 4 to 12, so it must stay nine contiguous 32-bit
// values in the record.
constexpr record_field wearable_foveated_fields[] = {
    time_field(1, AT(prp_stream_wearable_foveated_t, timestamp)),
    words_field(3, AT(prp_stream_wearable_foveated_t, tracking_state), 1),
    words_field(4, AT(prp_stream_wearable_foveated_t, groups), 9),
    words_field(13, AT(prp_stream_wearable_foveated_t, value_b), 1),
};

// Layout 0 carries words 3 and 4 and word 0 of the first image only; from
// layout 1 on the whole list follows, and readers take the images from it.
constexpr record_field diagnostics_image_fields[] = {
    time_field(1, AT(prp_stream_diagnostics_image_t, timestamp)),
    words_field(3, AT(prp_stream_diagnostics_image_t, value_a), 1),
    before_layout(1, words_field(4, AT(prp_stream_diagnostics_image_t, images[0].values[3]), 2)),
    before_layout(1, words_field(6, AT(prp_stream_diagnostics_image_t, images[0].values[0]), 1)),
    words_field(7, AT(prp_stream_diagnostics_image_t, image_type), 1),
    block_field(8, AT(prp_stream_diagnostics_image_t, data), AT(prp_stream_diagnostics_image_t, data_length)),
    words_field(10, AT(prp_stream_diagnostics_image_t, value_b), 1, 1),
    list_field(11, AT(prp_stream_diagnostics_image_t, image_count), AT(prp_stream_diagnostics_image_t, images), 7,
               PRP_DIAGNOSTICS_IMAGE_MAX_IMAGES, 1),
};

// Used by the primary and the secondary camera kind. The image bytes are not copied when reading:
// `data` points to where they were received.
constexpr record_field camera_image_fields[] = {
    time_field(1, AT(prp_stream_camera_image_t, timestamp)),
    words_field(3, AT(prp_stream_camera_image_t, values), 4),
    block_field(7, AT(prp_stream_camera_image_t, data), AT(prp_stream_camera_image_t, data_length)),
};

// The smallest of the tables with a time stamp and a run of values: words 3 to 5, which end the
// section at 24 bytes.
constexpr record_field proximity_fields[] = {
    time_field(1, AT(prp_stream_proximity_data_collection_t, timestamp)),
    words_field(3, AT(prp_stream_proximity_data_collection_t, values), 3),
};

// The data block travels before value B and the list.
constexpr record_field wearable_image_fields[] = {
    time_field(1, AT(prp_stream_wearable_image_t, timestamp)),
    words_field(3, AT(prp_stream_wearable_image_t, value_a), 1),
    block_field(4, AT(prp_stream_wearable_image_t, data), AT(prp_stream_wearable_image_t, data_length)),
    words_field(6, AT(prp_stream_wearable_image_t, value_b), 1),
    list_field(7, AT(prp_stream_wearable_image_t, image_count), AT(prp_stream_wearable_image_t, images), 5,
               PRP_WEARABLE_IMAGE_MAX_IMAGES),
};

// Each eye has its own flag and value, so one eye can be valid while the other is not.
constexpr record_field absolute_eye_openness_fields[] = {
    time_field(1, AT(prp_stream_absolute_eye_openness_t, timestamp)),
    flag_field(3, AT(prp_stream_absolute_eye_openness_t, left_validity)),
    words_field(4, AT(prp_stream_absolute_eye_openness_t, left_openness), 1),
    flag_field(5, AT(prp_stream_absolute_eye_openness_t, right_validity)),
    words_field(6, AT(prp_stream_absolute_eye_openness_t, right_openness), 1),
};

// There is no time stamp here; the id is in word 1, and the block's length and offset in words 2
// and 3 fill the 16-byte section.
constexpr record_field algo_debug_fields[] = {
    words_field(1, AT(prp_stream_algo_debug_t, algorithm_box_id), 1),
    block_field(2, AT(prp_stream_algo_debug_t, data), AT(prp_stream_algo_debug_t, data_length)),
};

// ---- What the tables cannot say ----

// Without the track box validities (layout 0) each eye takes its gaze
// origin validity.
prp_error_t read_advanced_gaze_more(const prp_read_pair_t&, void* record, int layout) {
  // Runs after the table's fields, which it needs: the gaze origin flags copied here must already
  // be in the record. `layout` is the one really read, so a 164-byte section gets this treatment
  // even at version 3.
  auto& r = *static_cast<prp_stream_advanced_gaze_t*>(record);
  if (layout < 1) {
    r.left.position_in_track_box_validity = r.left.gaze_origin_validity;
    r.right.position_in_track_box_validity = r.right.gaze_origin_validity;
  }
  return PRP_ERROR_NO_ERROR;
}

// Layout 0 describes exactly one image, from the words read into images[0].
prp_error_t read_diagnostics_image_more(const prp_read_pair_t&, void* record, int layout) {
  // Layout 0 has no count word, so without this line the record would report no images although
  // images[0] holds values 0, 3 and 4. Its other values stay as the caller zeroed them.
  if (layout < 1) static_cast<prp_stream_diagnostics_image_t*>(record)->image_count = 1;
  return PRP_ERROR_NO_ERROR;
}

// DEVICE_LOG: w1 count, w2 offset of the entries; each entry is a time stamp
// (two words) and the offset of its text in the same variable section, 0
// for none. The texts follow the entries.
constexpr uint32_t kLogEntrySize = 12;

prp_error_t write_device_log(const void* record, const prot_words_t& fixed, int) {
  const auto& log = *static_cast<const prp_stream_device_log_t*>(record);
  // Checked before anything is appended, since the loop below indexes `entries` by this count.
  if (log.entry_count > PRP_DEVICE_LOG_MAX_ENTRIES) return PRP_ERROR_INTERNAL;
  prot_list_t list;
  // The whole list is reserved before any text is appended, so the entries stay contiguous at 12
  // bytes each. Two entries take 24 bytes, and the texts come behind them.
  if (auto result = prot_begin_list(&fixed, 1, log.entry_count, kLogEntrySize, &list)) return result;
  for (uint32_t i = 0; i < log.entry_count; ++i) {
    const prot_words_t entry = prot_list_element(&list, i);
    prot_set_u64(&entry, 0, static_cast<uint64_t>(log.entries[i].timestamp));
    // The skip leaves word 2 untouched, so this depends on a new element starting out as zeros.
    if (log.entries[i].text == nullptr) continue;  // offset 0: no text
    if (auto result = prot_put_text(&entry, 2, log.entries[i].text, SIZE_MAX)) return result;
  }
  return PRP_ERROR_NO_ERROR;
}

// The texts stay in the frame: each must end inside the variable section.
prp_error_t read_device_log(const prp_read_pair_t& pair, void* record, int) {
  // The record must arrive zeroed: an entry without text gets no assignment below, and its pointer
  // is null only because of that.
  auto& log = *static_cast<prp_stream_device_log_t*>(record);
  prp_read_list_t list;
  // Word 1 is the count and word 2 the offset, both inside the 12-byte minimum of this kind. The
  // maximum is passed because the loop stores into `entries` without another check.
  if (auto result = prp_read_list(&pair, prp_read_word(&pair.fixed, 1), prp_read_word(&pair.fixed, 2), kLogEntrySize,
                                  PRP_DEVICE_LOG_MAX_ENTRIES, &list))
    return result;
  // Set before the texts are examined, so after an error the count may cover entries that were
  // never filled.
  log.entry_count = list.count;
  for (uint32_t i = 0; i < list.count; ++i) {
    const prp_words_t entry = prp_read_list_element(&list, i);
    log.entries[i].timestamp = static_cast<int64_t>(prp_read_u64(&entry, 0));
    const uint32_t offset = prp_read_word(&entry, 2);
    if (offset == 0) continue;
    // This also keeps the subtraction below from wrapping and leaves at least one byte to search.
    // With a variable section of 40 bytes, offset 40 is refused and offset 39 is accepted if that
    // last byte is the terminator.
    if (offset >= pair.variable_size) return PRP_ERROR_INVALID_DATA;
    const auto* text = pair.variable + offset;
    // The search stops at the end of the section. A text without a terminator is refused here,
    // because users of the record get a plain C string with no length.
    if (std::memchr(text, 0, pair.variable_size - offset) == nullptr) return PRP_ERROR_INVALID_DATA;
    // The pointer refers to the received bytes, so the record must not outlive them.
    log.entries[i].text = reinterpret_cast<const char*>(text);
  }
  return PRP_ERROR_NO_ERROR;
}

// C++ has no arrays of length zero, so kinds without table fields point here with a field count of
// 0. The one element is never read.
constexpr record_field no_fields[1] = {};

#if KAVRI_LEAN
// Built only into the lean library; its rows in the kind and size tables stand under the same
// condition.
constexpr record_field digital_sync_port_fields[] = {
    time_field(1, AT(prp_stream_digital_syncport_t, timestamp)),
    words_field(3, AT(prp_stream_digital_syncport_t, signal_value), 1),
};

// FACIAL_LANDMARKS_3D: the landmarks are four words each from w9; the flag is
// the last word, from layout 1 on.
constexpr uint32_t kFirstLandmarkWord = 9;

// The landmarks have no rows, as their flags alternate with their values; the two hooks below
// handle them. The last row still guards their room: it puts the flag directly behind the final
// landmark, so too large a landmark count fails the compile-time check.
constexpr record_field facial_landmarks_fields[] = {
    time_field(1, AT(prp_stream_facial_landmarks_3d_t, timestamp)),
    words_field(3, AT(prp_stream_facial_landmarks_3d_t, first_group), 3),
    words_field(6, AT(prp_stream_facial_landmarks_3d_t, second_group), 3),
    flag_field(kFirstLandmarkWord + 4 * PRP_FACIAL_LANDMARKS_3D_COUNT, AT(prp_stream_facial_landmarks_3d_t, flag), 1),
};

// Fills the gap that the table leaves between word 8 and the trailing flag. The landmarks are in
// every layout, so the layout argument is not used.
prp_error_t write_landmarks(const void* record, const prot_words_t& fixed, int) {
  const auto& r = *static_cast<const prp_stream_facial_landmarks_3d_t*>(record);
  for (uint32_t i = 0; i < PRP_FACIAL_LANDMARKS_3D_COUNT; ++i) {
    // Landmark 0 starts at word 9 and landmark 10 at word 49: one validity word, then three
    // coordinates. The 809 words of layout 0 have room for (809 - 9) / 4 = 200 of them.
    const uint32_t at = kFirstLandmarkWord + 4 * i;
    // Any non-zero validity is sent as 1, as for the flag fields of the tables.
    prot_set_flag(&fixed, at, r.landmarks[i].validity != 0);
    for (uint32_t w = 0; w < 3; ++w) prot_set_float(&fixed, at + 1 + w, r.landmarks[i].position[w]);
  }
  return PRP_ERROR_NO_ERROR;
}

// Mirror of write_landmarks and bound to the same word positions; change both together. No word is
// checked here, as the section minimum of 3236 bytes covers them all.
prp_error_t read_landmarks(const prp_read_pair_t& pair, void* record, int) {
  auto& r = *static_cast<prp_stream_facial_landmarks_3d_t*>(record);
  for (uint32_t i = 0; i < PRP_FACIAL_LANDMARKS_3D_COUNT; ++i) {
    const uint32_t at = kFirstLandmarkWord + 4 * i;
    // Normalised to 0 or 1, so a record read back may differ from the sender's if that held
    // another non-zero value.
    r.landmarks[i].validity = prp_read_flag(&pair.fixed, at) ? 1 : 0;
    for (uint32_t w = 0; w < 3; ++w) r.landmarks[i].position[w] = prp_read_float(&pair.fixed, at + 1 + w);
  }
  return PRP_ERROR_NO_ERROR;
}
#endif

#undef AT

// One row per kind with a section of its own. Where layouts differ, the row lists the four sizes,
// then the minimum a reader accepts, which equals the size of layout 0 so that older senders still
// get through. A new kind also needs a row at the same position in stream_record_sizes. Sizes
// count the leading size word, hence 4 bytes for the invalid kind, which carries nothing.
constexpr kind_layout<prp_stream_enum_t> stream_kinds[] = {
    {PRP_STREAM_ENUM_INVALID, {{4, 4, 4, 4}, 4, no_fields, 0, nullptr, nullptr}},
    {PRP_STREAM_ENUM_CUSTOM, fixed_layout(16, custom_fields)},
    {PRP_STREAM_ENUM_HEADPOSE, fixed_layout(52, headpose_fields)},
    {PRP_STREAM_ENUM_GAZE_POINT, fixed_layout(24, gaze_point_fields)},
    {PRP_STREAM_ENUM_GAZE_ORIGIN, fixed_layout(44, gaze_origin_fields)},
    {PRP_STREAM_ENUM_EYE_POSITION_NORMALIZED, fixed_layout(44, gaze_origin_fields)},
    {PRP_STREAM_ENUM_ADVANCED_GAZE,
     {{164, 172, 172, 172},
      164,
      advanced_gaze_fields,
      std::size(advanced_gaze_fields),
      nullptr,
      read_advanced_gaze_more}},
    {PRP_STREAM_ENUM_IMAGE_COLLECTION, fixed_layout(80, image_collection_fields)},
    {PRP_STREAM_ENUM_LOW_FREQUENCY_HEAD_POSITION, fixed_layout(28, low_frequency_head_fields)},
    {PRP_STREAM_ENUM_LOW_FREQUENCY_HEAD_ROTATION, fixed_layout(28, low_frequency_head_fields)},
    {PRP_STREAM_ENUM_MULTIPLE_FACES, fixed_layout(24, multiple_faces_fields)},
    {PRP_STREAM_ENUM_WEARABLE_LIMITED_IMAGE, fixed_layout(48, wearable_limited_image_fields)},
    {PRP_STREAM_ENUM_WEARABLE_FOVEATED, fixed_layout(56, wearable_foveated_fields)},
    {PRP_STREAM_ENUM_DIAGNOSTICS_IMAGE,
     {{40, 52, 52, 52},
      40,
      diagnostics_image_fields,
      std::size(diagnostics_image_fields),
      nullptr,
      read_diagnostics_image_more}},
    {PRP_STREAM_ENUM_SECONDARY_CAMERA_IMAGE, fixed_layout(36, camera_image_fields)},
    {PRP_STREAM_ENUM_PROXIMITY_DATA_COLLECTION, fixed_layout(24, proximity_fields)},
    {PRP_STREAM_ENUM_WEARABLE_ENTRANCE_PUPIL_POSITION, fixed_layout(44, gaze_origin_fields)},
    {PRP_STREAM_ENUM_PRIMARY_CAMERA_IMAGE, fixed_layout(36, camera_image_fields)},
    {PRP_STREAM_ENUM_RESPONSIVE_GAZE_POINT, fixed_layout(24, gaze_point_fields)},
    {PRP_STREAM_ENUM_WEARABLE_DIAGNOSTICS_IMAGE, fixed_layout(36, wearable_image_fields)},
    {PRP_STREAM_ENUM_WEARABLE_IMAGE, fixed_layout(36, wearable_image_fields)},
    {PRP_STREAM_ENUM_DEVICE_LOG, {{12, 12, 12, 12}, 12, no_fields, 0, write_device_log, read_device_log}},
    {PRP_STREAM_ENUM_ABSOLUTE_EYE_OPENNESS, fixed_layout(28, absolute_eye_openness_fields)},
    {PRP_STREAM_ENUM_ALGO_DEBUG, fixed_layout(16, algo_debug_fields)},
#if KAVRI_LEAN
    {PRP_STREAM_ENUM_DIGITAL_SYNC_PORT, fixed_layout(16, digital_sync_port_fields)},
    {PRP_STREAM_ENUM_FACIAL_LANDMARKS_3D,
     {{3236, 3240, 3240, 3240},
      3236,
      facial_landmarks_fields,
      std::size(facial_landmarks_fields),
      write_landmarks,
      read_landmarks}},
#endif
};

// Example: the flag at word 42 of the advanced gaze table ends at 4 * 43 = 172 bytes. That fits
// layout 1, but without its `since` of 1 it would be held against the 164 bytes of layout 0 and
// stop the build. Words used only by hooks are not covered.
static_assert(all_fields_fit(stream_kinds), "a stream field lies outside the section that carries it");

// The bytes of the record each kind fills: what decoding zeroes first.
constexpr struct {
  // Kinds that share a field table name the same record type here too, since the table's offsets
  // hold for that type only.
  prp_stream_enum_t kind;
  // In bytes; 0 for the invalid kind, which has no record to clear.
  size_t size;
} stream_record_sizes[] = {
    {PRP_STREAM_ENUM_INVALID, 0},
    {PRP_STREAM_ENUM_CUSTOM, sizeof(prp_stream_custom_t)},
    {PRP_STREAM_ENUM_HEADPOSE, sizeof(prp_stream_headpose_t)},
    {PRP_STREAM_ENUM_GAZE_POINT, sizeof(prp_stream_gaze_point_t)},
    {PRP_STREAM_ENUM_GAZE_ORIGIN, sizeof(prp_stream_gaze_origin_t)},
    {PRP_STREAM_ENUM_EYE_POSITION_NORMALIZED, sizeof(prp_stream_gaze_origin_t)},
    {PRP_STREAM_ENUM_ADVANCED_GAZE, sizeof(prp_stream_advanced_gaze_t)},
    {PRP_STREAM_ENUM_IMAGE_COLLECTION, sizeof(prp_stream_image_collection_t)},
    {PRP_STREAM_ENUM_LOW_FREQUENCY_HEAD_POSITION, sizeof(prp_stream_low_frequency_head_t)},
    {PRP_STREAM_ENUM_LOW_FREQUENCY_HEAD_ROTATION, sizeof(prp_stream_low_frequency_head_t)},
    {PRP_STREAM_ENUM_MULTIPLE_FACES, sizeof(prp_stream_multiple_faces_t)},
    {PRP_STREAM_ENUM_WEARABLE_LIMITED_IMAGE, sizeof(prp_stream_wearable_limited_image_t)},
    {PRP_STREAM_ENUM_WEARABLE_FOVEATED, sizeof(prp_stream_wearable_foveated_t)},
    {PRP_STREAM_ENUM_DIAGNOSTICS_IMAGE, sizeof(prp_stream_diagnostics_image_t)},
    {PRP_STREAM_ENUM_SECONDARY_CAMERA_IMAGE, sizeof(prp_stream_camera_image_t)},
    {PRP_STREAM_ENUM_PROXIMITY_DATA_COLLECTION, sizeof(prp_stream_proximity_data_collection_t)},
    {PRP_STREAM_ENUM_WEARABLE_ENTRANCE_PUPIL_POSITION, sizeof(prp_stream_gaze_origin_t)},
    {PRP_STREAM_ENUM_PRIMARY_CAMERA_IMAGE, sizeof(prp_stream_camera_image_t)},
    {PRP_STREAM_ENUM_RESPONSIVE_GAZE_POINT, sizeof(prp_stream_gaze_point_t)},
    {PRP_STREAM_ENUM_WEARABLE_DIAGNOSTICS_IMAGE, sizeof(prp_stream_wearable_image_t)},
    {PRP_STREAM_ENUM_WEARABLE_IMAGE, sizeof(prp_stream_wearable_image_t)},
    {PRP_STREAM_ENUM_DEVICE_LOG, sizeof(prp_stream_device_log_t)},
    {PRP_STREAM_ENUM_ABSOLUTE_EYE_OPENNESS, sizeof(prp_stream_absolute_eye_openness_t)},
    {PRP_STREAM_ENUM_ALGO_DEBUG, sizeof(prp_stream_algo_debug_t)},
#if KAVRI_LEAN
    {PRP_STREAM_ENUM_DIGITAL_SYNC_PORT, sizeof(prp_stream_digital_syncport_t)},
    {PRP_STREAM_ENUM_FACIAL_LANDMARKS_3D, sizeof(prp_stream_facial_landmarks_3d_t)},
#endif
};
// Compares the two tables row by row. Order matters as well as content, so a row added to only one
// of them, or in different places, fails.
constexpr bool sizes_follow_kinds() {
  // The lengths are compared first so that the loop can index both tables with one counter.
  if (std::size(stream_record_sizes) != std::size(stream_kinds)) return false;
  for (size_t i = 0; i < std::size(stream_kinds); ++i)
    if (stream_record_sizes[i].kind != stream_kinds[i].kind) return false;
  return true;
}
// Without this check a kind could be decoded while its size was looked up as 0, and its record
// would not be zeroed. The readers depend on zeroed records for absent texts and for fields a
// layout lacks.
static_assert(sizes_follow_kinds(), "every stream kind has its record size, in the same order");

}  // namespace

prp_error_t serialize_stream_package(logging_setup setup, int32_t version, prp_stream_enum_t kind,
                                     const prp_stream_union_t* record, prot_buffer_t* buffer) {
  // Kinds 12 to 18, 20, 21, 24, 25 and 35 (and 38 of the lean library) travel
  // only inside compound stream packages, or not at all: no layout.
  const record_layout* layout = find_layout(stream_kinds, kind);
  // The union goes in as an untyped pointer. That works because every union member starts at the
  // union's own address, so offsets taken from the kind's record type apply directly.
  const prp_error_t result = layout ? write_record(*layout, version, record, buffer) : PRP_ERROR_INTERNAL;
  // Running out of room is reported for two kinds only; for the others the code is returned
  // without a log entry, and the caller can retry with a larger buffer. Internal errors, such as a
  // kind without a layout or a list count above capacity, are logged for every kind.
  const bool logged =
      result == PRP_ERROR_INTERNAL ||
      (result == PRP_ERROR_BUFFER_TOO_SMALL &&
       (kind == PRP_STREAM_ENUM_WEARABLE_FOVEATED || kind == PRP_STREAM_ENUM_WEARABLE_ENTRANCE_PUPIL_POSITION));
  if (logged) PRP_LOG_ERROR(setup, result, "serialize_stream_package");
  return result;
}

// The caller zeroes the record first, with stream_record_size giving the number of bytes. Nothing
// is logged here, so the setup has no name; the result alone tells of a failure.
prp_error_t deserialize_stream_package(logging_setup, int32_t version, prp_stream_enum_t kind, prp_reader_t* reader,
                                       prp_stream_union_t* record) {
  const record_layout* layout = find_layout(stream_kinds, kind);
  // A kind without a layout is bad input when reading, whereas the writer treats it as an internal
  // error.
  return layout ? read_record(*layout, version, reader, record) : PRP_ERROR_INVALID_DATA;
}

size_t stream_record_size(prp_stream_enum_t kind) {
  for (const auto& entry : stream_record_sizes)
    if (entry.kind == kind) return entry.size;
  // An unlisted kind gives the same 0 as the invalid kind, so 0 does not tell whether a kind can
  // be decoded; deserialize_stream_package decides that.
  return 0;
}
