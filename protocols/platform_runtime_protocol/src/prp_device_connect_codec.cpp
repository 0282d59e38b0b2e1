// The device-connect request and response (command 1), whose sections grow
// with the protocol version.
#include <cstring>
#include <utility>

#include "flavor/flavor.h"
#include "protocols/platform_runtime_protocol/src/prp_command_codec.h"

namespace {

// Version 1 added the request's field of use and the response's four short
// device-info texts.
constexpr int32_t kVersionOne = 1;
// Sizes are in bytes, four to a word, and count word 0, which the code below leaves to the pair
// functions. 60 bytes hold words 0 to 14; 64 bytes add word 15, the field of use.
constexpr uint32_t kRequestSize = 64, kRequestSizeV0 = 60;
// 152 bytes hold words 0 to 37, and 168 bytes add words 38 to 41, one for each short device-info
// text.
constexpr uint32_t kResponseSize = 168, kResponseSizeV0 = 152;

template <typename Count>
bool over(Count count, uint32_t capacity) {
  // Widening to 64 unsigned bits makes a negative count of a signed type huge, so it fails the
  // same test: -1 becomes 2^64 - 1, which is above any 32-bit capacity.
  return static_cast<uint64_t>(count) > capacity;
}

// A list of 32-bit ids or values at words `index` (count) and `index` + 1 (offset).
template <typename Id>
prp_error_t write_ids(const prot_words_t& words, uint32_t index, const Id* ids, uint32_t count) {
  // Both directions move an id as one 32-bit word, so an id type of another size would be cut or
  // misread. Here it stops the build instead.
  static_assert(sizeof(Id) == 4);
  prot_list_t list;
  // The 4 is the element size in bytes. `count` must already be within the array behind `ids`,
  // since the loop below trusts it; response_fits checks this for the whole response.
  if (auto result = prot_begin_list(&words, index, count, 4, &list)) return result;
  for (uint32_t i = 0; i < count; ++i) {
    const prot_words_t element = prot_list_element(&list, i);
    prot_set_word(&element, 0, static_cast<uint32_t>(ids[i]));
  }
  return PRP_ERROR_NO_ERROR;
}

// Keeps at most `capacity` ids and stores how many it kept.
template <typename Id>
prp_error_t read_ids(const prp_read_pair_t& pair, const prp_words_t& words, uint32_t index, Id* ids,
                     uint32_t capacity, uint32_t& count) {
  // The count and offset words may belong to the fixed section or to a list element, so `words` is
  // passed separately from `pair`. read_compound_streams relies on this for its nested lists.
  prp_read_list_t list;
  if (auto result = prp_read_list(&pair, prp_read_word(&words, index), prp_read_word(&words, index + 1), 4, capacity,
                                  &list))
    return result;
  for (uint32_t i = 0; i < list.count; ++i) {
    const prp_words_t element = prp_read_list_element(&list, i);
    ids[i] = static_cast<Id>(prp_read_word(&element, 0));
  }
  // Stored last, so a list that fails to read leaves the previous count in place. Entries of `ids`
  // past the new count keep their old contents.
  count = list.count;
  return PRP_ERROR_NO_ERROR;
}

template <size_t N>
prp_error_t write_text(const prot_words_t& fixed, uint32_t index, const char (&text)[N]) {
  // N is deduced from the array, so the limit follows the field's declared size. N - 1 leaves the
  // final byte out of the text.
  return prot_put_text(&fixed, index, text, N - 1);
}

template <size_t N>
prp_error_t read_text(const prp_read_pair_t& pair, uint32_t index, char (&text)[N]) {
  // A text takes one word in the fixed section, its offset, where a list takes two. The full array
  // size is passed here, against N - 1 when writing.
  return prp_read_text(&pair, prp_read_word(&pair.fixed, index), text, N);
}

// Checks each count of the response against the size of its array before anything is written,
// because the write functions loop up to these counts without testing them again.
bool response_fits(const prp_command_device_connect_response_t& r) {
  if (over(r.property_get_count, PRP_CONNECT_PROPERTY_CAPACITY) ||
      over(r.property_set_count, PRP_CONNECT_PROPERTY_CAPACITY) ||
      over(r.property_notification_count, PRP_CONNECT_PROPERTY_CAPACITY) ||
      over(r.property_enumeration_count, PRP_CONNECT_PROPERTY_CAPACITY) ||
      over(r.stream_count, PRP_CONNECT_STREAM_CAPACITY) || over(r.command_count, PRP_CONNECT_COMMAND_CAPACITY) ||
      over(r.compound_stream_count, PRP_CONNECT_COMPOUND_STREAM_CAPACITY) ||
      over(r.reserved_value_count, PRP_CONNECT_RESERVED_VALUE_CAPACITY) ||
      over(r.reserved_short_value_count, PRP_CONNECT_RESERVED_SHORT_CAPACITY))
    return false;
  // Runs only after compound_stream_count itself has passed, since that count bounds the index
  // into compound_streams here.
  for (uint32_t k = 0; k < r.compound_stream_count; ++k)
    if (over(r.compound_streams[k].stream_count, PRP_CONNECT_STREAM_CAPACITY)) return false;
  return true;
}

// Each compound element is {compound stream, stream count, stream list
// offset}; the stream lists follow the element array, element by element.
prp_error_t write_compound_streams(const prot_words_t& fixed, const prp_command_device_connect_response_t& r) {
  // The whole array of 12-byte elements is begun before any stream list, which puts the nested
  // lists behind it. Two passes then fill it: the first sets word 0 of each element, the second
  // adds the lists.
  prot_list_t elements;
  if (auto result = prot_begin_list(&fixed, 15, r.compound_stream_count, 12, &elements)) return result;
  for (uint32_t k = 0; k < elements.count; ++k) {
    const prot_words_t element = prot_list_element(&elements, k);
    prot_set_word(&element, 0, r.compound_streams[k].compound_stream);
  }
  for (uint32_t k = 0; k < elements.count; ++k) {
    const prot_words_t element = prot_list_element(&elements, k);
    const prp_compound_stream_capability_t& compound = r.compound_streams[k];
    // The element takes the place of the fixed section, so the list's count and offset land in
    // words 1 and 2 of this element.
    if (auto result = write_ids(element, 1, compound.streams, compound.stream_count)) return result;
  }
  return PRP_ERROR_NO_ERROR;
}

// Mirrors write_compound_streams in a single pass, as each element already carries the count and
// offset of its streams. Both levels are cut to their capacities, and the outer count is stored
// only once all kept elements have been read.
prp_error_t read_compound_streams(const prp_read_pair_t& pair, prp_command_device_connect_response_t& r) {
  prp_read_list_t elements;
  if (auto result = prp_read_list(&pair, prp_read_word(&pair.fixed, 15), prp_read_word(&pair.fixed, 16), 12,
                                  PRP_CONNECT_COMPOUND_STREAM_CAPACITY, &elements))
    return result;
  for (uint32_t k = 0; k < elements.count; ++k) {
    const prp_words_t element = prp_read_list_element(&elements, k);
    prp_compound_stream_capability_t& compound = r.compound_streams[k];
    compound.compound_stream = prp_compound_stream_enum_t{prp_read_word(&element, 0)};
    if (auto result =
            read_ids(pair, element, 1, compound.streams, PRP_CONNECT_STREAM_CAPACITY, compound.stream_count))
      return result;
  }
  r.compound_stream_count = elements.count;
  return PRP_ERROR_NO_ERROR;
}

}  // namespace

// Writes the request as one section pair: the fixed words are set by index, while blocks and list
// elements go to the variable part in call order. Reordering the calls that write blocks therefore
// changes the bytes sent, even with the same indices.
prp_error_t write_device_connect_request(int32_t version, const prp_command_device_connect_request_t& request,
                                         prot_buffer_t* buffer) {
  // Tested before the pair is begun, so a request with too many blocks leaves the buffer
  // untouched.
  if (over(request.reserved_block_count, PRP_CONNECT_RESERVED_BLOCK_CAPACITY)) return PRP_ERROR_INTERNAL;
  prot_words_t fixed;
  if (auto result = prot_begin_pair(buffer, version >= kVersionOne ? kRequestSize : kRequestSizeV0, &fixed))
    return result;
  prot_set_word(&fixed, 1, static_cast<uint32_t>(request.subscription_client_id));
  // Variable data in this order: the reserved list and its blocks, the
  // reserved block, the process name, the path. An empty list still gets
  // the offset where it would start.
  prot_list_t blocks;
  if (auto result = prot_begin_list(&fixed, 2, request.reserved_block_count, 8, &blocks)) return result;
  for (uint32_t i = 0; i < blocks.count; ++i) {
    // Each list element is 8 bytes, the two words that a block reference takes, so the block
    // starts at word 0 of its element.
    if (auto result = write_block(prot_list_element(&blocks, i), 0, request.reserved_blocks[i])) return result;
  }
  if (auto result = write_block(fixed, 4, request.reserved_data)) return result;
  prot_set_word(&fixed, 6, request.client_version.major);
  prot_set_word(&fixed, 7, request.client_version.minor);
  prot_set_word(&fixed, 8, request.client_version.revision);
  prot_set_word(&fixed, 9, request.client_version.build);
  // Words 12 and 13 are filled before words 10 and 11 on purpose: the process name comes ahead of
  // the path in the variable data.
  if (auto result = write_block(fixed, 12, request.process_name)) return result;
  if (auto result = write_block(fixed, 10, request.path)) return result;
  prot_set_word(&fixed, 14, request.process_id);
  // Word 15 exists only in the 64-byte section; at version 0 the section ends with word 14.
  if (version >= kVersionOne) prot_set_word(&fixed, 15, request.field_of_use);
  return PRP_ERROR_NO_ERROR;
}

prp_error_t read_device_connect_request(int32_t version, prp_reader_t* reader,
                                        prp_command_device_connect_request_t& request) {
  prp_read_pair_t pair;
  // The shorter size is the minimum at every version, so a version 1 request with only 60 fixed
  // bytes is still accepted. The field of use is then guarded by its own size test below.
  if (auto result = prp_read_pair(reader, kRequestSizeV0, &pair)) return result;
  const prp_words_t& fixed = pair.fixed;
  request.subscription_client_id = static_cast<int32_t>(prp_read_word(&fixed, 1));
  prp_read_list_t blocks;
  if (auto result = prp_read_list(&pair, prp_read_word(&fixed, 2), prp_read_word(&fixed, 3), 8,
                                  PRP_CONNECT_RESERVED_BLOCK_CAPACITY, &blocks))
    return result;
  for (uint32_t i = 0; i < blocks.count; ++i) {
    if (auto result = read_block(pair, prp_read_list_element(&blocks, i), 0, request.reserved_blocks[i])) return result;
  }
  // Set after all kept blocks have been read, so the count never covers a block whose reading
  // failed.
  request.reserved_block_count = blocks.count;
  if (auto result = read_block(pair, fixed, 4, request.reserved_data)) return result;
  request.client_version = {prp_read_word(&fixed, 6), prp_read_word(&fixed, 7), prp_read_word(&fixed, 8),
                            prp_read_word(&fixed, 9)};
  if (auto result = read_block(pair, fixed, 10, request.path)) return result;
  if (auto result = read_block(pair, fixed, 12, request.process_name)) return result;
  request.process_id = prp_read_word(&fixed, 14);
  // The version alone does not prove that word 15 is present, because the pair was accepted from
  // 60 bytes up. With version 1 and a 60-byte section, field_of_use is not assigned here.
  if (version >= kVersionOne && fixed.size >= kRequestSize)
    request.field_of_use = prp_field_of_use_t{prp_read_word(&fixed, 15)};
  return PRP_ERROR_NO_ERROR;
}

prp_error_t write_device_connect_response(int32_t version, const prp_command_device_connect_response_t& r,
                                          prot_buffer_t* buffer) {
  // Must come first: the write calls below take the counts as they are, and a refusal at this
  // point leaves the buffer unchanged.
  if (!response_fits(r)) return PRP_ERROR_INTERNAL;
  prot_words_t fixed;
  if (auto result = prot_begin_pair(buffer, version >= kVersionOne ? kResponseSize : kResponseSizeV0, &fixed))
    return result;
  // Variable data in the order of the words that refer to it.
  if (auto result = write_text(fixed, 1, r.runtime_build_version)) return result;
  prot_set_flag(&fixed, 2, r.firmware_upgrade_in_progress);
  // Each list takes two words, count and offset, so the six id lists start at words 3, 5, 7, 9, 11
  // and 13, and the compound streams follow at 15.
  if (auto result = write_ids(fixed, 3, r.property_gets, r.property_get_count)) return result;
  if (auto result = write_ids(fixed, 5, r.property_sets, r.property_set_count)) return result;
  if (auto result = write_ids(fixed, 7, r.property_notifications, r.property_notification_count)) return result;
  if (auto result = write_ids(fixed, 9, r.property_enumerations, r.property_enumeration_count)) return result;
  if (auto result = write_ids(fixed, 11, r.streams, r.stream_count)) return result;
  if (auto result = write_ids(fixed, 13, r.commands, r.command_count)) return result;
  if (auto result = write_compound_streams(fixed, r)) return result;
  const prp_type_device_info_t& info = r.device_info;
  // Pointers to the arrays keep their length for write_text. The braced list needs pairs of one
  // type, so these five texts must have equal array sizes; a text of another size has to be
  // written outside the loop, as the internal texts are.
  for (const auto& [index, text] : {std::pair{17u, &info.serial_number}, std::pair{18u, &info.model},
                                    std::pair{19u, &info.generation}, std::pair{20u, &info.firmware_version},
                                    std::pair{21u, &info.fifth_text}}) {
    if (auto result = write_text(fixed, index, *text)) return result;
  }
  if (auto result = write_text(fixed, 22, r.device_info_internal.texts[0])) return result;
  if (auto result = write_text(fixed, 23, r.device_info_internal.texts[1])) return result;
  // The signed value travels as its 32-bit pattern, and the reader's cast back restores it: -1 is
  // sent as 0xFFFFFFFF.
  prot_set_word(&fixed, 24, static_cast<uint32_t>(r.geometry_mounting.value_1));
  // Fills words 25 to 32, directly before the reserved list at word 33.
  for (uint32_t i = 0; i < 8; ++i) prot_set_float(&fixed, 25 + i, r.geometry_mounting.values[i]);
  if (auto result = write_ids(fixed, 33, r.reserved_values, r.reserved_value_count)) return result;
  prot_set_word(&fixed, 35, r.reserved_value);
  if (auto result = write_ids(fixed, 36, r.reserved_short_values, r.reserved_short_value_count)) return result;
  // Texts 0 to 3 take words 38 to 41, which lie beyond the 152-byte section begun for version 0.
  if (version >= kVersionOne) {
    for (uint32_t i = 0; i < 4; ++i) {
      if (auto result = write_text(fixed, 38 + i, info.short_texts[i])) return result;
    }
  }
  return PRP_ERROR_NO_ERROR;
}

prp_error_t read_device_connect_response(int32_t version, prp_reader_t* reader,
                                         prp_command_device_connect_response_t& r) {
  prp_read_pair_t pair;
  // Asks only for the version 0 size, whatever the version, and leaves the longer section to the
  // size test at the end.
  if (auto result = prp_read_pair(reader, kResponseSizeV0, &pair)) return result;
  const prp_words_t& fixed = pair.fixed;
  if (auto result = read_text(pair, 1, r.runtime_build_version)) return result;
  r.firmware_upgrade_in_progress = prp_read_flag(&fixed, 2);
  // A list longer than the record's array is cut, not refused: read_ids keeps the first entries
  // and stores that smaller number. The other id lists of the response work the same way.
  if (auto result = read_ids(pair, fixed, 3, r.property_gets, PRP_CONNECT_PROPERTY_CAPACITY, r.property_get_count))
    return result;
  if (auto result = read_ids(pair, fixed, 5, r.property_sets, PRP_CONNECT_PROPERTY_CAPACITY, r.property_set_count))
    return result;
  if (auto result = read_ids(pair, fixed, 7, r.property_notifications, PRP_CONNECT_PROPERTY_CAPACITY,
                             r.property_notification_count))
    return result;
  if (auto result = read_ids(pair, fixed, 9, r.property_enumerations, PRP_CONNECT_PROPERTY_CAPACITY,
                             r.property_enumeration_count))
    return result;
  if (auto result = read_ids(pair, fixed, 11, r.streams, PRP_CONNECT_STREAM_CAPACITY, r.stream_count)) return result;
  if (auto result = read_ids(pair, fixed, 13, r.commands, PRP_CONNECT_COMMAND_CAPACITY, r.command_count))
    return result;
  if (auto result = read_compound_streams(pair, r)) return result;
  prp_type_device_info_t& info = r.device_info;
  for (const auto& [index, text] : {std::pair{17u, &info.serial_number}, std::pair{18u, &info.model},
                                    std::pair{19u, &info.generation}, std::pair{20u, &info.firmware_version},
                                    std::pair{21u, &info.fifth_text}}) {
    if (auto result = read_text(pair, index, *text)) return result;
  }
  if (auto result = read_text(pair, 22, r.device_info_internal.texts[0])) return result;
  if (auto result = read_text(pair, 23, r.device_info_internal.texts[1])) return result;
  r.geometry_mounting.value_1 = static_cast<int32_t>(prp_read_word(&fixed, 24));
  for (uint32_t i = 0; i < 8; ++i) r.geometry_mounting.values[i] = prp_read_float(&fixed, 25 + i);
  if (auto result = read_ids(pair, fixed, 33, r.reserved_values, PRP_CONNECT_RESERVED_VALUE_CAPACITY,
                             r.reserved_value_count))
    return result;
  r.reserved_value = prp_read_word(&fixed, 35);
  if (auto result = read_ids(pair, fixed, 36, r.reserved_short_values, PRP_CONNECT_RESERVED_SHORT_CAPACITY,
                             r.reserved_short_value_count))
    return result;
  // Both tests are needed: a version 1 response may carry just 152 fixed bytes, and words 38 to 41
  // need all 168. When either fails, the short texts are left as they were.
  if (version >= kVersionOne && fixed.size >= kResponseSize) {
    for (uint32_t i = 0; i < 4; ++i) {
      if (auto result = read_text(pair, 38 + i, info.short_texts[i])) return result;
    }
  }
  return PRP_ERROR_NO_ERROR;
}
