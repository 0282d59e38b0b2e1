// Compound stream packages (operation 11): the section layout of every
// compound stream kind.
#include <cstddef>
#include <iterator>

#include "flavor/flavor.h"
#include "protocols/platform_runtime_protocol/src/prp_payload_codecs.h"
#include "protocols/platform_runtime_protocol/src/prp_record_layout.h"

namespace {

using namespace kavri::prp;

// Drives both encoding and decoding of compound stream payloads from one set of tables, so a
// changed entry alters both directions together. Each field entry ties a word position in the
// section to a byte offset in the record, and an optional last argument gives the first layout
// that carries it. The kind table joins those fields to a section size for each of four layouts.
// Both entry points look up the kind there, then hand the layout and the protocol version to the
// shared record writer or reader. The tables are constant, so calls share no changing state.
#define AT(record, member) offsetof(record, member)

// Word 0 of a section holds its length, so fields start at word 1, and the time takes words 1 and
// 2. Each eye then has a validity word and three value words: 3 to 6 for left, 7 to 10 for right.
// That makes 11 words, or 44 bytes.
constexpr record_field user_position_guide_fields[] = {
    time_field(1, AT(prp_stream_gaze_origin_t, timestamp)), flag_field(3, AT(prp_stream_gaze_origin_t, left_validity)),
    words_field(4, AT(prp_stream_gaze_origin_t, left), 3),  flag_field(7, AT(prp_stream_gaze_origin_t, right_validity)),
    words_field(8, AT(prp_stream_gaze_origin_t, right), 3),
};

// The combined gaze of the wearable records, from word `w` on.
#define COMBINED(record, w)                                                                                          \
  flag_field(w, AT(record, combined.gaze_origin_validity)), words_field(w + 1, AT(record, combined.gaze_origin), 3), \
      flag_field(w + 4, AT(record, combined.gaze_direction_validity)),                                               \
      words_field(w + 5, AT(record, combined.gaze_direction), 3)

// WEARABLE: each eye's extra group travels behind the combined block, from
// layout 1 on; the list, a validity and value from layout 2, two flags from 3.
#define WEARABLE_EYE(w, eye)                                                               \
  flag_field(w, AT(prp_compound_stream_wearable_t, eye.gaze_origin_validity)),             \
      words_field(w + 1, AT(prp_compound_stream_wearable_t, eye.gaze_origin), 3),          \
      flag_field(w + 4, AT(prp_compound_stream_wearable_t, eye.gaze_direction_validity)),  \
      words_field(w + 5, AT(prp_compound_stream_wearable_t, eye.gaze_direction), 3),       \
      flag_field(w + 8, AT(prp_compound_stream_wearable_t, eye.pupil_diameter_validity)),  \
      words_field(w + 9, AT(prp_compound_stream_wearable_t, eye.pupil_diameter), 1),       \
      flag_field(w + 10, AT(prp_compound_stream_wearable_t, eye.eye_openness_validity)),   \
      words_field(w + 11, AT(prp_compound_stream_wearable_t, eye.eye_openness), 1),        \
      flag_field(w + 12, AT(prp_compound_stream_wearable_t, eye.pupil_position_validity)), \
      words_field(w + 13, AT(prp_compound_stream_wearable_t, eye.pupil_position), 2)

// Later layouts only append words, so the positions of earlier fields never move. Layout 0 ends
// with the combined gaze at word 42: 43 words, 172 bytes. Layout 1 adds words 43 to 48 (196
// bytes), layout 2 words 49 to 52 (212), where the list takes two words, and layout 3 words 53 and
// 54 (220). A new field must go behind these, with a higher first layout, and the sizes in the
// kind table must follow.
constexpr record_field wearable_fields[] = {
    time_field(1, AT(prp_compound_stream_wearable_t, timestamp)),
    words_field(3, AT(prp_compound_stream_wearable_t, value_a), 1),
    words_field(4, AT(prp_compound_stream_wearable_t, value_b), 1),
    WEARABLE_EYE(5, left),
    WEARABLE_EYE(20, right),
    COMBINED(prp_compound_stream_wearable_t, 35),
    flag_field(43, AT(prp_compound_stream_wearable_t, left.extra_validity), 1),
    words_field(44, AT(prp_compound_stream_wearable_t, left.extra_values), 2, 1),
    flag_field(46, AT(prp_compound_stream_wearable_t, right.extra_validity), 1),
    words_field(47, AT(prp_compound_stream_wearable_t, right.extra_values), 2, 1),
    list_field(49, AT(prp_compound_stream_wearable_t, tracking_improvement_count),
               AT(prp_compound_stream_wearable_t, tracking_improvements), 1, PRP_WEARABLE_MAX_TRACKING_IMPROVEMENTS, 2),
    flag_field(51, AT(prp_compound_stream_wearable_t, extra_validity), 2),
    words_field(52, AT(prp_compound_stream_wearable_t, extra_value), 1, 2),
    flag_field(53, AT(prp_compound_stream_wearable_t, flag_1), 3),
    flag_field(54, AT(prp_compound_stream_wearable_t, flag_2), 3),
};
#undef WEARABLE_EYE

// One eye takes 8 words, w to w + 7, so the next block must start at w + 8. The openness validity
// is followed directly by the blink flag; no openness value is carried between them.
#define CONSUMER_EYE(w, eye)                                                                     \
  flag_field(w, AT(prp_compound_stream_wearable_consumer_t, eye.pupil_position_validity)),       \
      words_field(w + 1, AT(prp_compound_stream_wearable_consumer_t, eye.pupil_position), 2),    \
      flag_field(w + 3, AT(prp_compound_stream_wearable_consumer_t, eye.extra_validity)),        \
      words_field(w + 4, AT(prp_compound_stream_wearable_consumer_t, eye.extra_values), 2),      \
      flag_field(w + 6, AT(prp_compound_stream_wearable_consumer_t, eye.eye_openness_validity)), \
      flag_field(w + 7, AT(prp_compound_stream_wearable_consumer_t, eye.blink))

// The blocks must join without overlap: left starts at 3, right at 11, combined at 19 and the tail
// at 27. The last field is word 30, so 31 words give the 124 bytes in the kind table. No entry
// names a first layout, so one size serves every version.
constexpr record_field wearable_consumer_fields[] = {
    time_field(1, AT(prp_compound_stream_wearable_consumer_t, timestamp)),
    CONSUMER_EYE(3, left),
    CONSUMER_EYE(11, right),
    COMBINED(prp_compound_stream_wearable_consumer_t, 19),
    flag_field(27, AT(prp_compound_stream_wearable_consumer_t, extra_validity)),
    words_field(28, AT(prp_compound_stream_wearable_consumer_t, extra_value), 1),
    flag_field(29, AT(prp_compound_stream_wearable_consumer_t, flag_1)),
    flag_field(30, AT(prp_compound_stream_wearable_consumer_t, flag_2)),
};
#undef CONSUMER_EYE

// One eye takes 18 words, w to w + 17: left fills 3 to 20 and right 21 to 38, which puts the
// combined block at 39. Inserting a field here shifts every later position in the table.
#define ADVANCED_EYE(w, eye)                                                                        \
  flag_field(w, AT(prp_compound_stream_wearable_advanced_t, eye.gaze_origin_validity)),             \
      words_field(w + 1, AT(prp_compound_stream_wearable_advanced_t, eye.gaze_origin), 3),          \
      flag_field(w + 4, AT(prp_compound_stream_wearable_advanced_t, eye.gaze_direction_validity)),  \
      words_field(w + 5, AT(prp_compound_stream_wearable_advanced_t, eye.gaze_direction), 3),       \
      flag_field(w + 8, AT(prp_compound_stream_wearable_advanced_t, eye.pupil_diameter_validity)),  \
      words_field(w + 9, AT(prp_compound_stream_wearable_advanced_t, eye.pupil_diameter), 1),       \
      flag_field(w + 10, AT(prp_compound_stream_wearable_advanced_t, eye.pupil_position_validity)), \
      words_field(w + 11, AT(prp_compound_stream_wearable_advanced_t, eye.pupil_position), 2),      \
      flag_field(w + 13, AT(prp_compound_stream_wearable_advanced_t, eye.extra_validity)),          \
      words_field(w + 14, AT(prp_compound_stream_wearable_advanced_t, eye.extra_values), 2),        \
      flag_field(w + 16, AT(prp_compound_stream_wearable_advanced_t, eye.eye_openness_validity)),   \
      flag_field(w + 17, AT(prp_compound_stream_wearable_advanced_t, eye.blink))

// WEARABLE_ADVANCED: the second validity and value travel last, from layout 1 on.
constexpr record_field wearable_advanced_fields[] = {
    time_field(1, AT(prp_compound_stream_wearable_advanced_t, timestamp)),
    ADVANCED_EYE(3, left),
    ADVANCED_EYE(21, right),
    COMBINED(prp_compound_stream_wearable_advanced_t, 39),
    flag_field(47, AT(prp_compound_stream_wearable_advanced_t, extra_validity)),
    words_field(48, AT(prp_compound_stream_wearable_advanced_t, extra_value), 1),
    flag_field(49, AT(prp_compound_stream_wearable_advanced_t, flag_1)),
    flag_field(50, AT(prp_compound_stream_wearable_advanced_t, flag_2)),
    flag_field(51, AT(prp_compound_stream_wearable_advanced_t, second_validity), 1),
    words_field(52, AT(prp_compound_stream_wearable_advanced_t, second_value), 1, 1),
};
#undef ADVANCED_EYE
#undef COMBINED
#undef AT

// C++ has no arrays of length zero, so this holds one blank entry. The kind that uses it states a
// field count of 0 by hand, because std::size would give 1.
constexpr record_field no_fields[1] = {};

// The four sizes are section lengths in bytes for layouts 0 to 3, length word included, followed
// by the size of layout 0 again. A kind that stops growing repeats its last size: the advanced
// record goes from 204 to 212 with words 51 and 52 and stays there. The invalid kind is still a
// known one, with a section of just its length word.
constexpr kind_layout<prp_compound_stream_enum_t> compound_kinds[] = {
    {PRP_COMPOUND_STREAM_ENUM_INVALID, {{4, 4, 4, 4}, 4, no_fields, 0, nullptr, nullptr}},
    {PRP_COMPOUND_STREAM_ENUM_WEARABLE,
     {{172, 196, 212, 220}, 172, wearable_fields, std::size(wearable_fields), nullptr, nullptr}},
    {PRP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ, fixed_layout(44, user_position_guide_fields)},
    {PRP_COMPOUND_STREAM_ENUM_WEARABLE_CONSUMER, fixed_layout(124, wearable_consumer_fields)},
    {PRP_COMPOUND_STREAM_ENUM_WEARABLE_ADVANCED,
     {{204, 212, 212, 212}, 204, wearable_advanced_fields, std::size(wearable_advanced_fields), nullptr, nullptr}},
};

// Ties the hand-written positions to the hand-written sizes at compile time. For instance, a field
// at word 55 from layout 3 on would need 224 bytes, not 220, and stops the build.
static_assert(all_fields_fit(compound_kinds), "a compound stream field lies outside the section that carries it");

}  // namespace

// The record must hold the member that belongs to the kind, as nothing here can check it. The
// union is passed on untyped: its members all start at its own address, so the table's offsets
// apply to it directly.
prp_error_t serialize_compound_stream_package(logging_setup setup, int32_t version, prp_compound_stream_enum_t kind,
                                              const prp_compound_stream_union_t* record, prot_buffer_t* buffer) {
  // Null for a kind without a table entry, which the next line turns into an internal error.
  const record_layout* layout = find_layout(compound_kinds, kind);
  // An unlisted kind counts as an internal error because the caller chose it. Only that code is
  // logged below; other failures of the writer are returned silently.
  const prp_error_t result = layout ? write_record(*layout, version, record, buffer) : PRP_ERROR_INTERNAL;
  // The lean library's encoder writes these pairs inside prp_serialize_version.
  if (result == PRP_ERROR_INTERNAL)
    PRP_LOG_ERROR(setup, result, kavri::flavor::lean ? "prp_serialize_version" : "serialize_compound_stream_package");
  return result;
}

// The reader must already be past the header and kind pairs. The frame decoder clears the record
// before this call, so fields that an older layout doesn't carry have a zero to fall back on.
prp_error_t deserialize_compound_stream_package(logging_setup, int32_t version, prp_compound_stream_enum_t kind,
                                                prp_reader_t* reader, prp_compound_stream_union_t* record) {
  const record_layout* layout = find_layout(compound_kinds, kind);
  // Here the kind came from the received bytes, so an unlisted one is invalid data rather than an
  // internal error. Nothing is logged at this level; the frame decoder reports the failure once
  // for the whole frame.
  return layout ? read_record(*layout, version, reader, record) : PRP_ERROR_INVALID_DATA;
}
