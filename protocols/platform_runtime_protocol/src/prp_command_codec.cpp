// Command request and response payloads (operations 9 and 10). Each command's
// record has one of a few shapes; the device-connect pair lives in
// prp_device_connect_codec.cpp.
#include <cstddef>

#include "flavor/flavor.h"
#include "protocols/platform_runtime_protocol/src/prp_command_codec.h"
#include "protocols/platform_runtime_protocol/src/prp_word_runs.h"

namespace {

// A command id is turned into a shape once per call, and the size, the writer and the reader all
// follow from it. A new shape therefore needs a case in fixed_size and in the write and read
// functions of its direction. If they disagree, the two ends place fields at different words.
enum class shape : uint8_t {
  refused,              // no record: the encoder refuses the command, the decoder too
  words,                // `size` 32-bit fields at the start of the record (0: the size word alone)
  device_connect,
  value_and_data,       // a 32-bit value and a byte block (custom command)
  data,                 // a byte block
  text,                 // one text field of `size` bytes
  text_value,           // a text between two values
  notifications_start,  // the property id, then the property's value pair
  diagnostic_images,
  timestamp,
  logs,
};

// For shape::words, size sets both the wire size of the fixed part and the number of fields moved
// to or from the record, so it must not exceed the fields that the command's record really has.
struct command_layout {
  shape kind;
  uint32_t size;
};

// The records read as runs of words are plain 32-bit fields without padding.
static_assert(sizeof(prp_command_calibration_point_2d_t) == 2 * 4);
static_assert(sizeof(prp_command_calibration_point_3d_t) == 3 * 4);
static_assert(sizeof(prp_command_calibration_point_per_eye_2d_t) == 3 * 4);
static_assert(sizeof(prp_command_force_frame_sequence_request_t) == 2 * 4);
// An enum field is moved as one word, which holds only while these enums are 4 bytes wide.
static_assert(sizeof(prp_stream_enum_t) == 4 && sizeof(prp_property_enum_t) == 4 &&
              sizeof(prp_compound_stream_enum_t) == 4);

// Requests and responses have separate tables because one command often differs between them:
// calibration retrieve asks with no fields and is answered with a byte block, while calibration
// apply sends the block and gets an empty answer. The encoder and the decoder use the same table,
// so a change here moves both.
command_layout request_layout(prp_command_enum_t command) {
  switch (command) {
    case PRP_COMMAND_ENUM_INVALID:
    case PRP_COMMAND_ENUM_CALIBRATION_START:
    case PRP_COMMAND_ENUM_CALIBRATION_STOP:
    case PRP_COMMAND_ENUM_CALIBRATION_CLEAR:
    case PRP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY:
    case PRP_COMMAND_ENUM_CALIBRATION_RETRIEVE:
    case PRP_COMMAND_ENUM_DIAGNOSTIC_IMAGES_RETRIEVE:
    case PRP_COMMAND_ENUM_TIMESTAMP_GET:
    case PRP_COMMAND_ENUM_LOGS_RETRIEVE:
    // No fields, yet still a record: the fixed part is the 4-byte size word. The invalid command
    // is accepted in this form and not refused.
    case PRP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY_PER_EYE: return {shape::words, 0};
    case PRP_COMMAND_ENUM_DEVICE_CONNECT: return {shape::device_connect, 0};
    case PRP_COMMAND_ENUM_CUSTOM: return {shape::value_and_data, 0};
    case PRP_COMMAND_ENUM_STREAM_START:
    case PRP_COMMAND_ENUM_STREAM_STOP:
    case PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_START:
    case PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_STOP:
    case PRP_COMMAND_ENUM_CUSTOM_STREAM_START:
    case PRP_COMMAND_ENUM_CUSTOM_STREAM_STOP:
    case PRP_COMMAND_ENUM_COMPOUND_STREAM_START:
    case PRP_COMMAND_ENUM_COMPOUND_STREAM_STOP:
    case PRP_COMMAND_ENUM_FACE_ID_ENROLL_CLEAR:
    case PRP_COMMAND_ENUM_FACE_ID_ENROLL:
    case PRP_COMMAND_ENUM_SET_ALGO_BOX_MODE:
    case PRP_COMMAND_ENUM_ALGO_DEBUG_STREAM_START:
    // One field, 8 bytes in the fixed part with the size word.
    case PRP_COMMAND_ENUM_ALGO_DEBUG_STREAM_STOP: return {shape::words, 1};
    case PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_2D:
    case PRP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_2D:
    case PRP_COMMAND_ENUM_FORCE_FRAME_SEQUENCE: return {shape::words, 2};
    case PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_3D:
    case PRP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_3D:
    case PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_PER_EYE_2D:
    // Three fields, so 4 + 4 * 3 = 16 bytes in the fixed part.
    case PRP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_PER_EYE_2D: return {shape::words, 3};
    case PRP_COMMAND_ENUM_CALIBRATION_APPLY: return {shape::data, 0};
#if KAVRI_LEAN
    // These ids have a layout in the lean library only; elsewhere they reach the default and are
    // refused.
    case PRP_COMMAND_ENUM_VALUE_PAIR_36: return {shape::words, 2};
    case PRP_COMMAND_ENUM_DIAGNOSTICS_DATA_GET: return {shape::words, 1};
    case PRP_COMMAND_ENUM_TEXT_VALUE_38: return {shape::text_value, 0};
    case PRP_COMMAND_ENUM_CONFIGURATION_KEY_GET: return {shape::text, PRP_COMMAND_TEXT_CAPACITY};
#endif
    default: return {shape::refused, 0};  // 19, 20, 35, 40 (never on the wire) and unknown ids
  }
}

// Has to stay in step with what write_response and read_response handle, and with response_block
// for each command given shape::data.
command_layout response_layout(prp_command_enum_t command) {
  switch (command) {
    case PRP_COMMAND_ENUM_INVALID:
    case PRP_COMMAND_ENUM_CALIBRATION_START:
    case PRP_COMMAND_ENUM_CALIBRATION_STOP:
    case PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_2D:
    case PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_3D:
    case PRP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_2D:
    case PRP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_3D:
    case PRP_COMMAND_ENUM_CALIBRATION_CLEAR:
    case PRP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY:
    case PRP_COMMAND_ENUM_CALIBRATION_APPLY:
    case PRP_COMMAND_ENUM_FACE_ID_ENROLL_CLEAR:
    case PRP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_PER_EYE_2D:
    case PRP_COMMAND_ENUM_FORCE_FRAME_SEQUENCE:
    // Plain acknowledgements: the size word and nothing else.
    case PRP_COMMAND_ENUM_SET_ALGO_BOX_MODE: return {shape::words, 0};
    case PRP_COMMAND_ENUM_DEVICE_CONNECT: return {shape::device_connect, 0};
    case PRP_COMMAND_ENUM_CUSTOM: return {shape::value_and_data, 0};
    case PRP_COMMAND_ENUM_STREAM_START:
    case PRP_COMMAND_ENUM_STREAM_STOP:
    case PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_STOP:
    case PRP_COMMAND_ENUM_CUSTOM_STREAM_START:
    case PRP_COMMAND_ENUM_CUSTOM_STREAM_STOP:
    case PRP_COMMAND_ENUM_COMPOUND_STREAM_START:
    case PRP_COMMAND_ENUM_COMPOUND_STREAM_STOP:
    case PRP_COMMAND_ENUM_FACE_ID_ENROLL:
    case PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_PER_EYE_2D:
    case PRP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY_PER_EYE:
    case PRP_COMMAND_ENUM_ALGO_DEBUG_STREAM_START:
    // The per-eye calibration commands are not uniform: collect and compute answer with one word,
    // while discard is among the empty answers above.
    case PRP_COMMAND_ENUM_ALGO_DEBUG_STREAM_STOP: return {shape::words, 1};
    // The only response followed by a second pair, which is why it has a shape of its own and no
    // entry in fixed_size.
    case PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_START: return {shape::notifications_start, 0};
    case PRP_COMMAND_ENUM_CALIBRATION_RETRIEVE: return {shape::data, 0};
    case PRP_COMMAND_ENUM_DIAGNOSTIC_IMAGES_RETRIEVE: return {shape::diagnostic_images, 0};
    case PRP_COMMAND_ENUM_TIMESTAMP_GET: return {shape::timestamp, 0};
    case PRP_COMMAND_ENUM_LOGS_RETRIEVE: return {shape::logs, 0};
#if KAVRI_LEAN
    case PRP_COMMAND_ENUM_VALUE_PAIR_36:
    case PRP_COMMAND_ENUM_TEXT_VALUE_38: return {shape::words, 0};
    case PRP_COMMAND_ENUM_DIAGNOSTICS_DATA_GET: return {shape::data, 0};
    case PRP_COMMAND_ENUM_CONFIGURATION_KEY_GET: return {shape::text, PRP_COMMAND_TEXT_CAPACITY};
#endif
    default: return {shape::refused, 0};
  }
}

// Bytes of the fixed part, including the size word at index 0; fields therefore start at word 1.
// Writer and reader both take the number from here, so they cannot differ.
uint32_t fixed_size(command_layout layout) {
  switch (layout.kind) {
    case shape::words: return 4 + 4 * layout.size;
    // The size word and one word that locates the text.
    case shape::text: return 8;
    case shape::data:
    case shape::timestamp:
    case shape::diagnostic_images:
    // The size word plus two more: a block's length and offset, the two halves of the 64-bit
    // timestamp, or the two words that describe a list.
    case shape::logs: return 12;
    case shape::value_and_data:
    // The size word plus three: a value and a block's two words, or a text's word and two values.
    case shape::text_value: return 16;
    // The remaining shapes are handled before a size is asked for.
    default: return 0;
  }
}

// ---- Named blocks: diagnostic images and log files ------------------------
// Elements are {name offset, data length, data offset}; per element its name
// and then its data follow the element array.

constexpr uint32_t kNamedBlockSize = 12;

// Writes the list and then each entry's name and data, stopping at the first failure. Entry is the
// image or the log file record; both have a name array and a data block, so one function serves
// both.
template <typename Entry, size_t Capacity>
prp_error_t write_named_blocks(const prot_words_t& fixed, uint32_t count, const Entry (&entries)[Capacity]) {
  // A count beyond the array is refused when writing, whereas the reader cuts a longer list to the
  // array. Going on would read past the entries.
  if (count > Capacity) return PRP_ERROR_INTERNAL;
  prot_list_t list;
  if (auto result = prot_begin_list(&fixed, 1, count, kNamedBlockSize, &list)) return result;
  for (uint32_t i = 0; i < count; ++i) {
    const prot_words_t element = prot_list_element(&list, i);
    // List elements have no size word, so their fields start at index 0, unlike those of a fixed
    // part. The limit leaves out the name's terminator.
    if (auto result = prot_put_text(&element, 0, entries[i].name, sizeof entries[i].name - 1)) return result;
    if (auto result = write_block(element, 1, entries[i].data)) return result;
  }
  return PRP_ERROR_NO_ERROR;
}

// Keeps the first Capacity entries and at most `name_kept` characters of
// each name.
template <typename Entry, size_t Capacity>
prp_error_t read_named_blocks(const prp_read_pair_t& pair, size_t name_kept, Entry (&entries)[Capacity],
                              uint32_t& count) {
  prp_read_list_t list;
  // Capacity goes in as the limit, so that list.count can serve as the bound for entries below.
  if (auto result = prp_read_list(&pair, prp_read_word(&pair.fixed, 1), prp_read_word(&pair.fixed, 2),
                                  kNamedBlockSize, Capacity, &list))
    return result;
  for (uint32_t i = 0; i < list.count; ++i) {
    const prp_words_t element = prp_read_list_element(&list, i);
    // The size passed includes the terminator: keeping 9 characters passes 10.
    if (auto result = prp_read_text(&pair, prp_read_word(&element, 0), entries[i].name, name_kept + 1)) return result;
    if (auto result = read_block(pair, element, 1, entries[i].data)) return result;
  }
  // Set only after every entry was read. On an error the caller's count is not updated, though
  // some entries may already be filled.
  count = list.count;
  return PRP_ERROR_NO_ERROR;
}

// ---- Requests ------------------------------------------------------------

prp_error_t write_request(int32_t version, command_layout layout, const prp_command_request_union_t& r,
                          prot_buffer_t* buffer) {
  // Goes first because this record depends on the protocol version and begins its own pair; the
  // other shapes do not use version.
  if (layout.kind == shape::device_connect) return write_device_connect_request(version, r.device_connect, buffer);
  prot_words_t fixed;
  if (auto result = prot_begin_pair(buffer, fixed_size(layout), &fixed)) return result;
  switch (layout.kind) {
    // All members of a union start at the same address, so &r reaches whichever record the command
    // uses. A force-frame-sequence request has size 2, so its two fields go to words 1 and 2. With
    // size 0 nothing is taken from the record.
    case shape::words: write_word_run(fixed, 1, &r, layout.size); return PRP_ERROR_NO_ERROR;
    case shape::value_and_data:
      prot_set_word(&fixed, 1, r.custom.command_id);
      // The block takes words 2 and 3, after the command id in word 1.
      return write_block(fixed, 2, r.custom.data);
    case shape::data: return write_block(fixed, 1, r.calibration_apply.data);
#if KAVRI_LEAN
    case shape::text_value:
      // The text's word comes first on the wire although the text itself is written last; the two
      // values sit behind it in words 2 and 3. read_request has to use the same indexes.
      prot_set_word(&fixed, 2, r.text_value_38.value_1);
      prot_set_word(&fixed, 3, r.text_value_38.value_2);
      return prot_put_text(&fixed, 1, r.text_value_38.text, sizeof r.text_value_38.text - 1);
    case shape::text:
      return prot_put_text(&fixed, 1, r.configuration_key_get.text, sizeof r.configuration_key_get.text - 1);
#endif
    // Reached only if request_layout yields a shape that has no case here.
    default: return PRP_ERROR_INTERNAL;
  }
}

// The mirror of write_request: same shapes, same word indexes. On an error the record may be
// partly filled, so callers must not use it then.
prp_error_t read_request(int32_t version, command_layout layout, prp_reader_t* reader,
                         prp_command_request_union_t& r) {
  if (layout.kind == shape::device_connect) return read_device_connect_request(version, reader, r.device_connect);
  prp_read_pair_t pair;
  if (auto result = prp_read_pair(reader, fixed_size(layout), &pair)) return result;
  const prp_words_t& fixed = pair.fixed;
  switch (layout.kind) {
    // Writes exactly size fields from the start of the record; the rest of the union keeps what it
    // held. With size 0 the record is not changed at all.
    case shape::words: read_word_run(fixed, 1, &r, layout.size); return PRP_ERROR_NO_ERROR;
    case shape::value_and_data:
      r.custom.command_id = prp_read_word(&fixed, 1);
      return read_block(pair, fixed, 2, r.custom.data);
    case shape::data: return read_block(pair, fixed, 1, r.calibration_apply.data);
#if KAVRI_LEAN
    case shape::text_value:
      r.text_value_38.value_1 = prp_read_word(&fixed, 2);
      r.text_value_38.value_2 = prp_read_word(&fixed, 3);
      // The reader gets the whole field size, terminator included, while the writer passes one
      // less as its limit on characters.
      return prp_read_text(&pair, prp_read_word(&fixed, 1), r.text_value_38.text, sizeof r.text_value_38.text);
    case shape::text:
      return prp_read_text(&pair, prp_read_word(&fixed, 1), r.configuration_key_get.text,
                           sizeof r.configuration_key_get.text);
#endif
    // A shape without a case counts as bad input when reading, but as an internal error when
    // writing.
    default: return PRP_ERROR_INVALID_DATA;
  }
}

// ---- Responses -----------------------------------------------------------

// The block of the responses that are one byte block.
template <typename Union>
auto& response_block(prp_command_enum_t command, Union& r) {
#if KAVRI_LEAN
  // Shape and size alone do not tell these two commands apart, so the command picks the union
  // member. Union is deduced as const for the writer and as mutable for the reader, which lets
  // both share this choice.
  if (command == PRP_COMMAND_ENUM_DIAGNOSTICS_DATA_GET) return r.diagnostics_data_get;
#endif
  (void)command;
  // Any other command given shape::data in response_layout would end up in this member, so it
  // needs its own test above.
  return r.calibration_retrieve.data;
}

// Takes the command besides the layout because shape::data stands for more than one record; see
// response_block.
prp_error_t write_response(int32_t version, prp_command_enum_t command, command_layout layout,
                           const prp_command_response_union_t& r, prot_buffer_t* buffer) {
  if (layout.kind == shape::device_connect) return write_device_connect_response(version, r.device_connect, buffer);
  prot_words_t fixed;
  if (auto result = prot_begin_pair(buffer, fixed_size(layout), &fixed)) return result;
  switch (layout.kind) {
    case shape::words: write_word_run(fixed, 1, &r, layout.size); return PRP_ERROR_NO_ERROR;
    case shape::value_and_data:
      prot_set_word(&fixed, 1, r.custom.value);
      return write_block(fixed, 2, r.custom.data);
    case shape::data: return write_block(fixed, 1, response_block(command, r));
    case shape::timestamp:
      // The signed timestamp travels as its 64-bit pattern: -1 is sent as all ones, and the cast
      // in read_response turns it back into -1.
      prot_set_u64(&fixed, 1, static_cast<uint64_t>(r.timestamp_get.timestamp));
      return PRP_ERROR_NO_ERROR;
    case shape::diagnostic_images:
      // The count is checked against the array inside, so an oversized one gives an internal
      // error, which serialize_command_response logs.
      return write_named_blocks(fixed, r.diagnostic_images_retrieve.count, r.diagnostic_images_retrieve.images);
    case shape::logs: return write_named_blocks(fixed, r.logs_retrieve.count, r.logs_retrieve.logs);
#if KAVRI_LEAN
    case shape::text:
      return prot_put_text(&fixed, 1, r.configuration_key_get.text, sizeof r.configuration_key_get.text - 1);
#endif
    default: return PRP_ERROR_INTERNAL;
  }
}

// The mirror of write_response. Every variable part is reached through the pair that prp_read_pair
// sets up, so that step has to succeed before any field is read.
prp_error_t read_response(int32_t version, prp_command_enum_t command, command_layout layout, prp_reader_t* reader,
                          prp_command_response_union_t& r) {
  if (layout.kind == shape::device_connect) return read_device_connect_response(version, reader, r.device_connect);
  prp_read_pair_t pair;
  if (auto result = prp_read_pair(reader, fixed_size(layout), &pair)) return result;
  const prp_words_t& fixed = pair.fixed;
  switch (layout.kind) {
    case shape::words: read_word_run(fixed, 1, &r, layout.size); return PRP_ERROR_NO_ERROR;
    case shape::value_and_data:
      r.custom.value = prp_read_word(&fixed, 1);
      return read_block(pair, fixed, 2, r.custom.data);
    case shape::data: return read_block(pair, fixed, 1, response_block(command, r));
    case shape::timestamp:
      r.timestamp_get.timestamp = static_cast<int64_t>(prp_read_u64(&fixed, 1));
      return PRP_ERROR_NO_ERROR;
    case shape::diagnostic_images:
      // Image names keep 9 characters although their field has room for 15.
      return read_named_blocks(pair, PRP_DIAGNOSTIC_IMAGE_NAME_KEPT, r.diagnostic_images_retrieve.images,
                               r.diagnostic_images_retrieve.count);
    case shape::logs:
      // Unlike image names, log file names may fill their whole field; one byte is held back for
      // the terminator, which read_named_blocks adds again.
      return read_named_blocks(pair, PRP_TEXT_256_CAPACITY - 1, r.logs_retrieve.logs, r.logs_retrieve.count);
#if KAVRI_LEAN
    case shape::text:
      return prp_read_text(&pair, prp_read_word(&fixed, 1), r.configuration_key_get.text,
                           sizeof r.configuration_key_get.text);
#endif
    default: return PRP_ERROR_INVALID_DATA;
  }
}

// Two pairs: the property id, then the value as the property codec writes it
// (nothing for a property without a value record on the wire).
prp_error_t write_notifications_start(logging_setup setup, int32_t version,
                                      const prp_command_property_notifications_start_response_t& start,
                                      prot_buffer_t* buffer) {
  prot_words_t fixed;
  // 8 bytes: the size word and the property id.
  if (auto result = prot_begin_pair(buffer, 8, &fixed)) return result;
  prot_set_word(&fixed, 1, start.property);
  // Appends the value to the same buffer, right behind the first pair. The property decides the
  // form of the value, so start.property must match what start.value holds.
  return serialize_property(setup, version, start.property, &start.value, buffer);
}

prp_error_t read_notifications_start(logging_setup setup, int32_t version, prp_reader_t* reader,
                                     prp_command_property_notifications_start_response_t& start) {
  prp_read_pair_t pair;
  if (auto result = prp_read_pair(reader, 8, &pair)) return result;
  // The id has to be read before the value, because deserialize_property needs it to know what
  // follows. An unknown id is not checked here but passed on to the property codec.
  start.property = prp_property_enum_t{prp_read_word(&pair.fixed, 1)};
  // Continues with the same reader, now past the first pair. If this fails, start.property is
  // already set.
  return deserialize_property(setup, version, start.property, reader, &start.value);
}

}  // namespace

// Looks up the layout and writes the record, which must not be null. A refused command ends here
// with nothing written to the buffer.
prp_error_t serialize_command_request(logging_setup setup, int32_t version, prp_command_enum_t kind,
                                      const prp_command_request_union_t* record, prot_buffer_t* buffer) {
  const command_layout layout = request_layout(kind);
  const prp_error_t result =
      layout.kind == shape::refused ? PRP_ERROR_INTERNAL : write_request(version, layout, *record, buffer);
  // Only an internal error is logged, meaning a refused command or a record that cannot be
  // written; any other failure goes back to the caller unlogged.
  if (result == PRP_ERROR_INTERNAL) PRP_LOG_ERROR(setup, result, "serialize_command_request");
  return result;
}

prp_error_t deserialize_command_request(logging_setup, int32_t version, prp_command_enum_t kind,
                                        prp_reader_t* reader, prp_command_request_union_t* record) {
  const command_layout layout = request_layout(kind);
  // Returns before the reader or the record is touched. Decoding failures are reported by the
  // result alone, without a log entry.
  if (layout.kind == shape::refused) return PRP_ERROR_INVALID_DATA;
  return read_request(version, layout, reader, *record);
}

prp_error_t serialize_command_response(logging_setup setup, int32_t version, prp_command_enum_t kind,
                                       const prp_command_response_union_t* record, prot_buffer_t* buffer) {
  const command_layout layout = response_layout(kind);
  // The property codec logs its own refusals.
  if (layout.kind == shape::notifications_start)
    return write_notifications_start(setup, version, record->property_notifications_start, buffer);
  const prp_error_t result =
      layout.kind == shape::refused ? PRP_ERROR_INTERNAL : write_response(version, kind, layout, *record, buffer);
  if (result == PRP_ERROR_INTERNAL) PRP_LOG_ERROR(setup, result, "serialize_command_response");
  return result;
}

prp_error_t deserialize_command_response(logging_setup setup, int32_t version, prp_command_enum_t kind,
                                         prp_reader_t* reader, prp_command_response_union_t* record) {
  const command_layout layout = response_layout(kind);
  // Commands that are refused leave the reader where it was.
  if (layout.kind == shape::refused) return PRP_ERROR_INVALID_DATA;
  if (layout.kind == shape::notifications_start)
    return read_notifications_start(setup, version, reader, record->property_notifications_start);
  // The kind is passed along with the layout so that a byte block lands in the right member of the
  // union.
  return read_response(version, kind, layout, reader, *record);
}
